// The PNG encoder: rows packed, filtered and deflated in strips. Each strip is
// deflated on its own, primed with the 32 KiB of filtered bytes before it and
// ended with a sync flush, so the strips join into one zlib stream and can be
// compressed on several threads; the bytes do not depend on how many.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/png/png_io.h"

namespace bmpline::host {
namespace {

constexpr std::size_t WINDOW_BYTES = 32768;

// Bytes of a row as PNG stores it (samples below 8 bits packed, first in the
// top bits), and the distance to the corresponding byte of the pixel before.
std::size_t packedRowBytes(const ImageFormat& f) {
    return (static_cast<std::size_t>(f.width) * f.channels() * f.depth + 7) / 8;
}

std::size_t filterDistance(const ImageFormat& f) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(f.channels() * f.depth / 8));
}

void packRow(const ImageFormat& f, const std::uint8_t* samples, std::uint8_t* out) {
    if (f.depth >= 8) {
        std::memcpy(out, samples, f.rowBytes());
        return;
    }
    const std::size_t perByte = 8 / static_cast<std::size_t>(f.depth);
    const std::size_t count = static_cast<std::size_t>(f.width);
    for (std::size_t i = 0, at = 0; i < count; i += perByte, ++at) {
        unsigned byte = 0;
        for (std::size_t k = 0; k < perByte; ++k) {
            const unsigned v = i + k < count ? samples[i + k] : 0;
            byte |= v << (8 - f.depth * static_cast<int>(k + 1));
        }
        out[at] = static_cast<std::uint8_t>(byte);
    }
}

std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// out[i] = row[i] minus the filter's prediction; `prior` is the row above (zeros at the top).
void applyFilter(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t n, std::size_t step, std::uint8_t* out) {
    const std::size_t head = std::min(step, n);
    switch (filter) {
        case PngFilter::sub:
            std::memcpy(out, row, head);
            for (std::size_t i = step; i < n; ++i) out[i] = row[i] - row[i - step];
            return;
        case PngFilter::up:
            for (std::size_t i = 0; i < n; ++i) out[i] = row[i] - prior[i];
            return;
        case PngFilter::average:
            for (std::size_t i = 0; i < head; ++i) out[i] = row[i] - (prior[i] >> 1);
            for (std::size_t i = step; i < n; ++i)
                out[i] = row[i] - ((row[i - step] + prior[i]) >> 1);
            return;
        case PngFilter::paeth:
            for (std::size_t i = 0; i < head; ++i) out[i] = row[i] - prior[i];
            for (std::size_t i = step; i < n; ++i) {
                out[i] = row[i] - paeth(row[i - step], prior[i], prior[i - step]);
            }
            return;
        default:
            std::memcpy(out, row, n);
            return;
    }
}

// Bytes equal to the byte a pixel before: how flat the colour is.
std::size_t repeatedBytes(const std::uint8_t* row, std::size_t n, std::size_t step) {
    std::size_t same = 0;
    for (std::size_t i = step; i < n; ++i) same += row[i] == row[i - step] ? 1 : 0;
    return same;
}

std::uint64_t signedSum(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

// How well a row's bytes would code on their own: minus the sum of c log2 c
// over the counts c of each byte value, which plus n log2 n is their entropy
// in bits.
double entropyCost(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++counts[bytes[i]];
    double sum = 0;
    for (const std::uint32_t c : counts) {
        if (c > 1) sum += c * std::log2(static_cast<double>(c));
    }
    return -sum;
}

// Filter byte, then the filtered row: `out` holds n + 1 bytes. The adaptive
// choice takes the filter whose bytes, read as signed, sum smallest; the
// entropy choice the one whose bytes are the fewest bits coded on their own.
void filterRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
               std::size_t step, std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
    if (filter != PngFilter::adaptive && filter != PngFilter::entropy) {
        out[0] = static_cast<std::uint8_t>(filter);
        applyFilter(filter, row, prior, n, step, out + 1);
        return;
    }
    const auto cost = [filter](const std::uint8_t* bytes, std::size_t count) {
        return filter == PngFilter::adaptive ? static_cast<double>(signedSum(bytes, count))
                                             : entropyCost(bytes, count);
    };
    scratch.resize(n);
    double best = cost(row, n);
    PngFilter chosen = PngFilter::none;
    for (PngFilter f : {PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth}) {
        applyFilter(f, row, prior, n, step, scratch.data());
        const double sum = cost(scratch.data(), n);
        if (sum < best) {
            best = sum;
            chosen = f;
        }
    }
    out[0] = static_cast<std::uint8_t>(chosen);
    applyFilter(chosen, row, prior, n, step, out + 1);
}

// A strip: packed rows [firstRaw, end), whose last `rows` are the strip's
// own; the rows before them give the filter its prior and the dictionary.
struct Strip {
    std::vector<std::uint8_t> raw;
    std::vector<PngFilter> filters;  // the filter rule of each raw row
    PngMethod method;
    int firstRaw = 0;
    int firstRow = 0;
    int rows = 0;
    bool last = false;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t filteredBytes = 0;
    std::exception_ptr failure;
    bool done = false;
};

class Compressor {
   public:
    Compressor() {
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Compressor() { deflateEnd(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void run(Strip& strip, const ImageFormat& format);

   private:
    // Filters the strip's own rows with `filter` and deflates them.
    template <typename FilterInto>
    void compress(const Strip& strip, PngFilter filter, std::vector<std::uint8_t>& deflated,
                  uLong& adler, const FilterInto& filterInto);

    z_stream stream_{};
    bool fresh_ = true;
    std::vector<std::uint8_t> filtered_, context_, scratch_;
};

void Compressor::run(Strip& strip, const ImageFormat& format) {
    const std::size_t n = packedRowBytes(format), step = filterDistance(format);
    const std::vector<std::uint8_t> zeros(n, 0);
    auto rawRow = [&](int imageRow) {
        return strip.raw.data() + static_cast<std::size_t>(imageRow - strip.firstRaw) * n;
    };
    auto filterInto = [&](PngFilter filter, int imageRow, std::uint8_t* out) {
        filterRow(filter, rawRow(imageRow), imageRow == 0 ? zeros.data() : rawRow(imageRow - 1), n,
                  step, out, scratch_);
    };
    // The filtered rows before the strip, as the strips before made them.
    const int contextFirst = strip.firstRaw == 0 ? 0 : strip.firstRaw + 1;
    context_.resize(static_cast<std::size_t>(strip.firstRow - contextFirst) * (n + 1));
    for (int y = contextFirst; y < strip.firstRow; ++y) {
        filterInto(strip.filters[static_cast<std::size_t>(y - strip.firstRaw)], y,
                   context_.data() + static_cast<std::size_t>(y - contextFirst) * (n + 1));
    }
    filtered_.resize(static_cast<std::size_t>(strip.rows) * (n + 1));
    strip.filteredBytes = filtered_.size();
    compress(strip, strip.method.filter, strip.deflated, strip.adler, filterInto);
}

template <typename FilterInto>
void Compressor::compress(const Strip& strip, PngFilter filter, std::vector<std::uint8_t>& deflated,
                          uLong& adler, const FilterInto& filterInto) {
    const std::size_t stride = filtered_.size() / static_cast<std::size_t>(strip.rows);
    for (int i = 0; i < strip.rows; ++i) {
        filterInto(filter, strip.firstRow + i, filtered_.data() + static_cast<std::size_t>(i) * stride);
    }
    adler = adler32(1, filtered_.data(), static_cast<uInt>(filtered_.size()));

    // A stream just made is as a reset leaves it: a small picture's one strip
    // need not clear the 64 KiB hash table twice.
    if ((!fresh_ && deflateReset(&stream_) != Z_OK) ||
        deflateParams(&stream_, strip.method.level, strip.method.strategy) != Z_OK) {
        throw std::runtime_error("cannot set up deflate");
    }
    fresh_ = false;
    if (!context_.empty()) {
        const std::size_t use = std::min(WINDOW_BYTES, context_.size());
        deflateSetDictionary(&stream_, context_.data() + context_.size() - use,
                             static_cast<uInt>(use));
    }
    // Flat strips shrink to little, so the output starts small and grows.
    deflated.resize(filtered_.size() / 8 + 64);
    stream_.next_in = filtered_.data();
    stream_.avail_in = static_cast<uInt>(filtered_.size());
    std::size_t produced = 0;
    const int flush = strip.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream_.next_out = deflated.data() + produced;
        stream_.avail_out = static_cast<uInt>(deflated.size() - produced);
        const int rc = deflate(&stream_, flush);
        produced = deflated.size() - stream_.avail_out;
        if (rc == Z_STREAM_END ||
            (flush == Z_SYNC_FLUSH && stream_.avail_in == 0 && stream_.avail_out > 0)) {
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
        deflated.resize(deflated.size() * 2);
    }
    deflated.resize(produced);
    deflated.shrink_to_fit();
}

void putU32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

class PngFile {
   public:
    PngFile(const std::string& path, const std::string& shown) : shown_(shown) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            throw FileError(shown, std::string("cannot create: ") + std::strerror(errno));
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    }
    ~PngFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // A chunk whose data come in pieces, so that strips need no copying.
    void chunk(const char* type,
               std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts) {
        std::size_t length = 0;
        for (const auto& part : parts) length += part.second;
        std::uint8_t head[8];
        putU32(head, static_cast<std::uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        put(head, 8);
        for (const auto& part : parts) {
            crc = crc32(crc, part.first, static_cast<uInt>(part.second));
            put(part.first, part.second);
        }
        std::uint8_t tail[4];
        putU32(tail, static_cast<std::uint32_t>(crc));
        put(tail, 4);
    }
    void put(const std::uint8_t* bytes, std::size_t n) {
        if (n != 0 && std::fwrite(bytes, 1, n, file_) != n) failed_ = true;
    }
    void close() {
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0 || failed_) {
            throw FileError(shown_, "cannot write the file (disk full?)");
        }
    }

   private:
    std::string shown_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

int colourType(PixelKind kind) {
    switch (kind) {
        case PixelKind::indexed:
            return 3;
        case PixelKind::gray:
            return 0;
        case PixelKind::grayAlpha:
            return 4;
        case PixelKind::rgb:
            return 2;
        case PixelKind::rgba:
            return 6;
    }
    return 2;
}

void writeHeaderChunks(PngFile& out, const ImageFormat& f) {
    static const std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.put(SIGNATURE, 8);
    std::uint8_t ihdr[13] = {};
    putU32(ihdr, static_cast<std::uint32_t>(f.width));
    putU32(ihdr + 4, static_cast<std::uint32_t>(f.height));
    ihdr[8] = static_cast<std::uint8_t>(f.depth);
    ihdr[9] = static_cast<std::uint8_t>(colourType(f.kind));
    out.chunk("IHDR", {{ihdr, sizeof ihdr}});
    if (f.kind == PixelKind::indexed) {
        std::vector<std::uint8_t> plte, trns;
        const std::size_t entries = std::min<std::size_t>(f.palette.size(), 256);
        for (std::size_t i = 0; i < entries; ++i) {
            const PaletteEntry& e = f.palette[i];
            plte.insert(plte.end(), {e.r, e.g, e.b});
            if (e.a != 255) trns.resize(i + 1, 255);
            if (!trns.empty() && i < trns.size()) trns[i] = e.a;
        }
        if (plte.empty()) plte.resize(3);  // PLTE needs an entry
        out.chunk("PLTE", {{plte.data(), plte.size()}});
        if (!trns.empty()) out.chunk("tRNS", {{trns.data(), trns.size()}});
    } else if (f.transparentKey) {
        std::uint8_t key[6] = {};
        const int samples = f.kind == PixelKind::gray ? 1 : 3;
        for (int c = 0; c < samples; ++c) {
            key[2 * c] = static_cast<std::uint8_t>((*f.transparentKey)[c] >> 8);
            key[2 * c + 1] = static_cast<std::uint8_t>((*f.transparentKey)[c]);
        }
        out.chunk("tRNS", {{key, static_cast<std::size_t>(2 * samples)}});
    }
    if (f.xDpi > 0 && f.yDpi > 0) {
        auto ppm = [](int dpi) { return static_cast<std::uint32_t>((dpi * 10000LL + 127) / 254); };
        std::uint8_t phys[9] = {};
        putU32(phys, ppm(f.xDpi));
        putU32(phys + 4, ppm(f.yDpi));
        phys[8] = 1;  // per metre
        out.chunk("pHYs", {{phys, sizeof phys}});
    }
}

// Strips go to at most `threads` workers, one started for each strip handed
// over until there are that many; they come back in order.
class StripQueue {
   public:
    StripQueue(int threads, const ImageFormat& format)
        : format_(format), limit_(static_cast<std::size_t>(threads)) {
        grow();
    }
    ~StripQueue() {
        {
            const std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
            waiting_.clear();  // after a failure nobody waits for them
        }
        ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }
    void submit(Strip* strip) {
        {
            const std::lock_guard<std::mutex> held(lock_);
            waiting_.push_back(strip);
        }
        ready_.notify_one();
        if (++submitted_ > workers_.size()) grow();
    }
    bool empty() const { return workers_.empty(); }
    void wait(Strip& strip) {
        std::unique_lock<std::mutex> held(lock_);
        finished_.wait(held, [&] { return strip.done; });
    }

   private:
    void grow() {
        // Fewer threads than asked, when the system has no more to give.
        if (workers_.size() >= limit_) return;
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            limit_ = workers_.size();
        }
    }
    void work() {
        std::unique_ptr<Compressor> compressor;
        for (;;) {
            Strip* strip = nullptr;
            {
                std::unique_lock<std::mutex> held(lock_);
                ready_.wait(held, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                strip = waiting_.front();
                waiting_.pop_front();
            }
            try {
                if (!compressor) compressor = std::make_unique<Compressor>();
                compressor->run(*strip, format_);
            } catch (...) {
                strip->failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> held(lock_);
                strip->done = true;
            }
            finished_.notify_all();
        }
    }

    const ImageFormat& format_;
    std::mutex lock_;
    std::condition_variable ready_, finished_;
    std::deque<Strip*> waiting_;
    bool stopping_ = false;
    std::size_t limit_, submitted_ = 0;
    std::vector<std::thread> workers_;
};

// The second byte of a zlib header for a 32 KiB window: the level class in
// the top bits, then what makes the pair a multiple of 31.
std::uint8_t zlibFlags(int level) {
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned pair = 0x7800u | levelClass << 6;
    return static_cast<std::uint8_t>((pair + (31 - pair % 31) % 31) & 0xFF);
}

}  // namespace

PngEncoding defaultPngEncoding(const ImageFormat& format, bool paletteColours) {
    PngEncoding encoding;
    if (format.kind == PixelKind::indexed || format.depth < 8) {
        // Differences of palette indices mean nothing: indices go unfiltered.
        encoding.flat = encoding.varied = {PngFilter::none, 7, Z_DEFAULT_STRATEGY, {}};
    } else if (format.kind == PixelKind::gray || format.kind == PixelKind::grayAlpha) {
        encoding.flat = encoding.varied = {PngFilter::adaptive, 7, Z_DEFAULT_STRATEGY, {}};
    } else {
        // Flat colour repeats whole pixels, which long matches find unfiltered.
        // Varied colour: each row's own filter suits photographs, Average on
        // every row smooth noise; the first varied strip tries both. Colours
        // looked up in a palette (an icon's, RGBA through its mask) go as flat
        // colour whatever their repeats: on the corpus' icons a fifth smaller
        // than the trial, and one deflate in place of two.
        encoding.flat = {PngFilter::none, 9, Z_DEFAULT_STRATEGY, {}};
        encoding.varied = paletteColours
                              ? encoding.flat
                              : PngMethod{PngFilter::entropy, 8, Z_FILTERED, PngFilter::average};
    }
    return encoding;
}

void writePng(const std::string& path, const std::string& shownName, RowReader& rows, int threads) {
    writePng(path, shownName, rows, threads, defaultPngEncoding(rows.format()));
}

void writePng(const std::string& path, const std::string& shownName, RowReader& rows, int threads,
              const PngEncoding& encoding) {
    const ImageFormat& format = rows.format();
    PngFile out(path, shownName);
    writeHeaderChunks(out, format);

    const std::size_t n = packedRowBytes(format), step = filterDistance(format);
    const int stripRows =
        static_cast<int>(std::clamp<std::size_t>(encoding.stripBytes / (n + 1), 1, 1 << 20));
    // Rows before a strip that its dictionary and first filter need.
    const int contextRows = static_cast<int>((WINDOW_BYTES + n) / (n + 1)) + 1;
    std::vector<std::uint8_t> recent(static_cast<std::size_t>(contextRows) * n);
    std::vector<PngFilter> recentFilters(static_cast<std::size_t>(contextRows));

    // No more threads than strips: a small picture stays on this thread.
    const int strips = format.height / stripRows + (format.height % stripRows != 0);
    threads = std::max(1, std::min(threads, strips));
    // Strips of at most about 8 MiB wait for the workers, whatever their number.
    const std::size_t waitingStrips = std::clamp<std::size_t>(
        (std::size_t{8} << 20) / (static_cast<std::size_t>(stripRows) * n + 1), 2,
        2 * static_cast<std::size_t>(threads));
    std::deque<std::unique_ptr<Strip>> inFlight;  // outlives the queue's workers
    std::unique_ptr<StripQueue> queue;
    std::unique_ptr<Compressor> inline_;
    if (threads > 1) {
        queue = std::make_unique<StripQueue>(threads, format);
        if (queue->empty()) queue.reset();
    }
    if (!queue) {
        inline_ = std::make_unique<Compressor>();
    }
    // The varied strips' filter, once the first of them has tried both.
    std::optional<PngFilter> variedFilter;
    uLong adler = 1;
    bool first = true;
    auto emit = [&](Strip& strip) {
        if (queue) queue->wait(strip);
        if (strip.failure) std::rethrow_exception(strip.failure);
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filteredBytes));
        // The zlib header goes before the first strip, the Adler-32 after the last.
        const std::uint8_t header[2] = {0x78, zlibFlags(strip.method.level)};
        std::uint8_t trailer[4] = {};
        putU32(trailer, static_cast<std::uint32_t>(adler));
        out.chunk("IDAT", {{header, first ? 2u : 0u},
                           {strip.deflated.data(), strip.deflated.size()},
                           {trailer, strip.last ? 4u : 0u}});
        first = false;
    };

    for (int start = 0; start < format.height; start += stripRows) {
        auto strip = std::make_unique<Strip>();
        strip->firstRow = start;
        strip->rows = std::min(stripRows, format.height - start);
        strip->last = start + strip->rows == format.height;
        const int lead = std::min(contextRows, start);
        strip->firstRaw = start - lead;
        strip->raw.resize(static_cast<std::size_t>(lead + strip->rows) * n);
        for (int i = 0; i < lead; ++i) {
            const auto slot = static_cast<std::size_t>((strip->firstRaw + i) % contextRows);
            std::memcpy(strip->raw.data() + static_cast<std::size_t>(i) * n,
                        recent.data() + slot * n, n);
            strip->filters.push_back(recentFilters[slot]);
        }
        std::size_t repeats = 0;
        for (int i = 0; i < strip->rows; ++i) {
            std::uint8_t* packed = strip->raw.data() + static_cast<std::size_t>(lead + i) * n;
            packRow(format, rows.nextRow(), packed);
            repeats += repeatedBytes(packed, n, step);
        }
        const bool flat = repeats * 4 >= static_cast<std::size_t>(strip->rows) * n * 3;
        strip->method = flat ? encoding.flat : encoding.varied;
        if (!flat && strip->method.alternative && variedFilter) {
            strip->method.filter = *variedFilter;
            strip->method.alternative.reset();
        }
        const bool trial = strip->method.alternative.has_value();
        // A trial strip is compressed both ways at once, by a twin; the strips
        // after it wait for the choice, since their dictionary is its output.
        std::unique_ptr<Strip> twin;
        if (trial) {
            twin = std::make_unique<Strip>(*strip);
            twin->method.filter = *strip->method.alternative;
        }
        for (Strip* s : {strip.get(), twin.get()}) {
            if (s == nullptr) continue;
            if (!queue) {
                inline_->run(*s, format);
                s->done = true;
            } else {
                queue->submit(s);
            }
        }
        if (twin) {
            if (queue) {
                queue->wait(*strip);
                queue->wait(*twin);
            }
            if (twin->failure) strip->failure = twin->failure;
            if (twin->deflated.size() < strip->deflated.size()) {
                strip->deflated.swap(twin->deflated);
                strip->adler = twin->adler;
                strip->method.filter = twin->method.filter;
            }
            variedFilter = strip->method.filter;
        }
        for (int i = 0; i < strip->rows; ++i) {
            const auto slot = static_cast<std::size_t>((start + i) % contextRows);
            std::memcpy(recent.data() + slot * n,
                        strip->raw.data() + static_cast<std::size_t>(lead + i) * n, n);
            recentFilters[slot] = strip->method.filter;
        }
        if (!queue) {
            emit(*strip);
            continue;
        }
        inFlight.push_back(std::move(strip));
        while (inFlight.size() >= waitingStrips) {
            emit(*inFlight.front());
            inFlight.pop_front();
        }
    }
    for (; !inFlight.empty(); inFlight.pop_front()) emit(*inFlight.front());
    out.chunk("IEND", {});
    out.close();
}

}  // namespace bmpline::host
