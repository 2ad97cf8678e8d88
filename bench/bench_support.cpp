/*
 * Supplies the benchmarks with repeatable test pictures, BMP files made from them, in-memory
 * streams and the lists of comparisons to report. image() ties these together: it draws a picture,
 * encodes it through the module or with code of its own, saves the file in a temporary directory
 * and caches the result by name. The in-memory streams are five callbacks sharing a table of four
 * open slots, through which the module can read and write without touching a disk.
 * expectedHostLines() turns a picture into the bytes a reader should deliver in a given layout.
 * The add functions collect rows that the matching getters later hand to whoever prints them.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "bmp_builder.h"

namespace bench {
namespace {

// Numerical Recipes' LCG: the same pictures on every machine and run.
struct Rng {
    std::uint32_t state;
    // The multiplication wraps modulo 2^32, as unsigned arithmetic does. The low bits of such a
    // generator repeat after short periods, so the shift drops the lowest eight and leaves a
    // 24-bit result.
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // n must be positive; the result lies in 0 to n - 1.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// Fills columns x0 up to but not including x1 of line y. Clipping happens here, so the callers may
// pass boxes and discs that reach past any edge, and a span wholly outside draws nothing.
void fillSpan(std::vector<std::uint8_t>& levels, int y, int x0, int x1, std::uint8_t v) {
    if (y < 0 || y >= SIDE) {
        return;
    }
    x0 = std::max(x0, 0);
    x1 = std::min(x1, SIDE);
    if (x0 < x1) {
        std::memset(levels.data() + static_cast<std::size_t>(y) * SIDE + x0, v,
                    static_cast<std::size_t>(x1 - x0));
    }
}

// A flat-shaded scene: a sky graded by line, boxes and discs in flat colours,
// and a band of foliage where runs are short. Mostly long runs, some short.
std::vector<std::uint8_t> sceneLevels() {
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(SIDE) * SIDE);
    for (int y = 0; y < SIDE; ++y) {
        fillSpan(levels, y, 0, SIDE, static_cast<std::uint8_t>(y * 256 / SIDE));
    }
    // The fixed seed and the order of the below() calls together determine the scene. Adding,
    // removing or reordering a call changes every shape after it, and with it the files and the
    // timings.
    Rng rng{1};
    for (int i = 0; i < 48; ++i) {
        const int x0 = rng.below(SIDE), y0 = rng.below(SIDE);
        const int w = 40 + rng.below(700), h = 40 + rng.below(700);
        const auto v = static_cast<std::uint8_t>(rng.below(256));
        for (int y = y0; y < y0 + h; ++y) {
            fillSpan(levels, y, x0, x0 + w, v);
        }
    }
    for (int i = 0; i < 48; ++i) {
        const int cx = rng.below(SIDE), cy = rng.below(SIDE), r = 20 + rng.below(380);
        const auto v = static_cast<std::uint8_t>(rng.below(256));
        for (int dy = -r; dy <= r; ++dy) {
            int half = 0;
            // Finds the widest half-chord still inside the circle. With r = 20 and dy = 12 it
            // stops at 16, since 16 * 16 + 12 * 12 = 400 = r * r, and the span covers 2 * 16 + 1 =
            // 33 pixels.
            while ((half + 1) * (half + 1) + dy * dy <= r * r) {
                ++half;
            }
            fillSpan(levels, cy + dy, cx - half, cx + half + 1, v);
        }
    }
    for (int y = 2600; y < 3000; ++y) {
        for (int x = 0; x < SIDE;) {
            // Runs of 2 to 11 pixels in one of eight levels from 64 to 92. The last run may pass
            // the right edge, where fillSpan cuts it.
            const int run = 2 + rng.below(10);
            fillSpan(levels, y, x, x + run, static_cast<std::uint8_t>(64 + 4 * rng.below(8)));
            x += run;
        }
    }
    return levels;
}

// Lines are kept in the index layout: three bytes per pixel at 24 bits, otherwise one byte per
// sample whatever the depth. writePicture and expectedHostLines both start from this form.
Picture makePicture(int bits, int compression, bool noise) {
    Picture p;
    p.bits = bits;
    p.compression = compression;
    p.hostLineBytes = hostLineBytesFor(bits, IFF_LAYOUT_INDEX);
    p.lines.resize(static_cast<std::size_t>(p.hostLineBytes) * SIDE);
    Rng rng{7};
    if (noise) {
        // Keeps each noise byte within the depth: at 4 bits the mask is 15, at 1 bit it is 1.
        const int mask = bits == 24 ? 0xFF : (1 << bits) - 1;
        for (std::uint8_t& b : p.lines) {
            b = static_cast<std::uint8_t>(rng.next() & static_cast<std::uint32_t>(mask));
        }
        return p;
    }
    const std::vector<std::uint8_t> levels = sceneLevels();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::uint8_t v = levels[i];
        // Reduces one scene to every depth. A level of 200 becomes 200, 55, 100 at 24 bits, 200 at
        // 8 bits, 12 at 4 bits and 1 at 1 bit.
        switch (bits) {
            case 24:
                p.lines[3 * i] = v;
                p.lines[3 * i + 1] = static_cast<std::uint8_t>(255 - v);
                p.lines[3 * i + 2] = static_cast<std::uint8_t>(v / 2);
                break;
            case 8:
                p.lines[i] = v;
                break;
            case 4:
                p.lines[i] = static_cast<std::uint8_t>(v >> 4);
                break;
            default:
                p.lines[i] = v >= 128 ? 1 : 0;
                break;
        }
    }
    return p;
}

void saveFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure, and close is checked too because it can report an error
    // that write did not.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::close(fd) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The callbacks receive only a small number, so this table leads from it back to the stream. The
// index is the handle, and a null entry is a free slot.
MemoryStream* openStreams[4] = {};

MemoryStream* streamOf(std::int16_t stream) {
    return stream >= 0 && stream < 4 ? openStreams[stream] : nullptr;
}

std::int16_t memoryOpen(const void* name, std::int16_t flags, std::int16_t) {
    // The table is the stream's first member, so its address is the stream's.
    auto* s = reinterpret_cast<MemoryStream*>(const_cast<void*>(name));
    // Takes the lowest free slot and rewinds the stream; with all four in use the open fails with
    // -1.
    for (std::int16_t i = 0; i < 4; ++i) {
        if (openStreams[i] == nullptr) {
            openStreams[i] = s;
            s->position = 0;
            // Only the recorded length goes back to zero. The sink keeps its storage, so writing
            // the same stream again need not grow it again.
            if ((flags & 0x0200) != 0) {
                s->sinkSize = 0;
            }
            return i;
        }
    }
    return -1;
}

// Frees the slot but leaves the stream's data alone, which is why image() can still take the
// sink's bytes after the module has closed it.
std::int16_t memoryClose(std::int16_t stream) {
    if (streamOf(stream) == nullptr) {
        return -1;
    }
    openStreams[stream] = nullptr;
    return 0;
}

std::uint16_t memoryRead(std::int16_t stream, void* buffer, std::uint16_t count) {
    MemoryStream* s = streamOf(stream);
    if (s == nullptr) {
        return 0xFFFF;
    }
    // A seek may have moved the position past the end, and the unsigned subtraction would then
    // wrap, so that case counts as nothing left. The caller gets a short count near the end and 0
    // at it.
    const std::size_t left = s->position < s->sourceSize ? s->sourceSize - s->position : 0;
    const std::size_t n = std::min<std::size_t>(count, left);
    std::memcpy(buffer, s->source + s->position, n);
    s->position += n;
    return static_cast<std::uint16_t>(n);
}

std::uint16_t memoryWrite(std::int16_t stream, const void* buffer, std::uint16_t count) {
    MemoryStream* s = streamOf(stream);
    if (s == nullptr) {
        return 0xFFFF;
    }
    if (s->sink.size() < s->position + count) {
        // sink.size() is the storage and sinkSize the length written. Doubling keeps the number of
        // reallocations low: with 100 bytes of storage, 20 bytes written at position 90 grow it to
        // max(200, 110) = 200, while sinkSize becomes 110.
        s->sink.resize(std::max(2 * s->sink.size(), s->position + count));
    }
    std::memcpy(s->sink.data() + s->position, buffer, count);
    s->position += count;
    // The maximum matters after a seek backwards: rewriting earlier bytes must not shorten the
    // stream.
    s->sinkSize = std::max(s->sinkSize, s->position);
    return count;
}

std::int32_t memorySeek(std::int16_t stream, std::int32_t offset, std::int16_t origin) {
    MemoryStream* s = streamOf(stream);
    if (s == nullptr) {
        return -1;
    }
    // A stream with a source measures its end from that source; one without measures from what has
    // been written.
    const std::size_t end = s->source != nullptr ? s->sourceSize : s->sinkSize;
    // Worked out in 64 bits so that a negative result can be seen and refused with the position
    // unchanged. Origins other than 1 and 2 count from the start.
    std::int64_t target = offset;
    if (origin == 1) {
        target += static_cast<std::int64_t>(s->position);
    } else if (origin == 2) {
        target += static_cast<std::int64_t>(end);
    }
    if (target < 0) {
        return -1;
    }
    s->position = static_cast<std::size_t>(target);
    return static_cast<std::int32_t>(target);
}

// A static inside the function is constructed on first use, so rows can be added at any time
// without depending on the order in which globals are initialised. The two functions below do the
// same.
std::vector<RatioRow>& ratioRows() {
    static std::vector<RatioRow> rows;
    return rows;
}
std::vector<PeerRow>& peerRows() {
    static std::vector<PeerRow> rows;
    return rows;
}
std::vector<PerCallRow>& perCallRows() {
    static std::vector<PerCallRow> rows;
    return rows;
}

}  // namespace

AlignedBuffer::AlignedBuffer(std::size_t n) : size(n) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes round up to 128. A
    // request for 0 still allocates 64, so bytes is a real pointer, while size keeps the number
    // asked for.
    const std::size_t rounded = (n + 63) / 64 * 64;
    bytes = static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded == 0 ? 64 : rounded));
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    // Writing the whole block touches its pages now, so a first-use page fault does not land in a
    // later measurement.
    std::memset(bytes, 0x5A, rounded);
}

AlignedBuffer::~AlignedBuffer() { std::free(bytes); }

MemoryStream::MemoryStream()
    : procs{memoryOpen, memoryClose, memoryRead, memoryWrite, memorySeek} {}

int hostLineBytesFor(int bits, int layout) {
    if (layout == IFF_LAYOUT_PACKED) {
        // Rounds a partial last byte up: 9 pixels of 1 bit would need (9 + 7) / 8 = 2 bytes.
        return (SIDE * bits + 7) / 8;
    }
    return bits == 24 ? 3 * SIDE : SIDE;
}

std::vector<std::uint8_t> expectedHostLines(const Picture& picture, int layout) {
    if (picture.bits == 24 || layout == IFF_LAYOUT_INDEX || picture.bits == 8) {
        return picture.lines;  // RGB in every layout; 8-bit samples are themselves
    }
    const int maxSample = (1 << picture.bits) - 1;
    if (layout == IFF_LAYOUT_SCALED) {
        std::vector<std::uint8_t> scaled(picture.lines.size());
        for (std::size_t i = 0; i < scaled.size(); ++i) {
            // Stretches the samples to the full byte range. The division is exact for 4 bits and 1
            // bit: 12 of 15 gives 204, and 1 of 1 gives 255.
            scaled[i] = static_cast<std::uint8_t>(picture.lines[i] * 255 / maxSample);
        }
        return scaled;
    }
    // Packed: first pixel in the most significant bits.
    const int lineBytes = hostLineBytesFor(picture.bits, IFF_LAYOUT_PACKED);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(lineBytes) * SIDE, 0);
    const int perByte = 8 / picture.bits;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            // At 4 bits the shifts alternate between 4 and 0; at 1 bit they run from 7 down to 0.
            // The OR relies on the buffer starting at zero and on samples that fit their depth.
            const int shift = 8 - picture.bits * (x % perByte + 1);
            packed[static_cast<std::size_t>(y) * lineBytes + x / perByte] |=
                static_cast<std::uint8_t>(picture.lines[static_cast<std::size_t>(y) * SIDE + x]
                                          << shift);
        }
    }
    return packed;
}

// Writes SIDE lines through the module and returns true only if every step succeeded. A positive
// warmLines repeats just the first that many picture lines, so the source stays small enough to
// remain in cache. A headerKind of 0 leaves the module's own choice in place.
bool writePicture(const void* name, std::uint16_t flags, const Picture& picture, int warmLines,
                  int headerKind) {
    IffImageDescription d{};
    d.width = SIDE;
    d.height = SIDE;
    d.colourClass = picture.bits == 24  ? IFF_CLASS_RGB
                    : picture.bits == 1 ? IFF_CLASS_BILEVEL
                                        : IFF_CLASS_PALETTE;
    d.bitsPerSample = static_cast<std::int16_t>(picture.bits == 24 ? 8 : picture.bits);
    d.compression = static_cast<std::int16_t>(picture.compression);
    const std::int16_t h = IFFOPEN(name, static_cast<std::uint16_t>(IFF_MODE_WRITE | flags), &d);
    if (h < 0) {
        return false;
    }
    // The picture's lines are in the index layout, so the module has to be told before the first
    // line goes in.
    bool ok = IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr) == IFF_OK;
    if (headerKind != 0) {
        ok = ok && IFFCONTROL(h, IFFC_BMPHEADER, static_cast<std::int16_t>(headerKind), 0,
                              nullptr) == IFF_OK;
    }
    const int cycle = warmLines > 0 ? warmLines : SIDE;
    for (int y = 0; y < SIDE && ok; ++y) {
        const std::uint8_t* line =
            picture.lines.data() + static_cast<std::size_t>(y % cycle) * picture.hostLineBytes;
        ok = IFFPUTLINE(h, 1, line, 0) == IFF_OK;
    }
    // IFFCLOSE stands on the left so that it runs even after a failed line; the other way round,
    // the handle would stay open.
    return IFFCLOSE(h) == IFF_OK && ok;
}

// image() reads the depth, the compression and the noise choice out of these names, so a new one
// has to follow the same pattern.
const std::vector<std::string>& imageNames() {
    static const std::vector<std::string> names = {
        "8bit", "24bit", "4bit", "1bit", "rle8-scene", "rle8-noise", "rle4-scene", "rle4-noise"};
    return names;
}

// Files that image() builds without the module's writer, each with a branch of its own there.
const std::vector<std::string>& readOnlyImageNames() {
    static const std::vector<std::string> names = {"32bit", "16bit-555", "16bit-565",
                                                   "huffman-dither", "huffman-text"};
    return names;
}

namespace {

// Appends the lowest byte first, as BMP fields are stored: 0x1234 in two bytes gives 0x34, 0x12.
void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Pixels of whole channel masks, as the read-only files store them.
struct MaskedFormat {
    int bytes;                  // per pixel
    bool storedMasks;           // compression 3 and the masks after the header
    std::uint32_t masks[3];     // red, green, blue
    std::uint32_t spare;        // bits of no channel, set so a reader taking them would show
};

// The picture in a masked format, with the 40-byte header: each channel keeps
// its top bits, and the picture becomes what a reader must deliver for them.
std::vector<std::uint8_t> maskedFile(Picture& rgb, const MaskedFormat& format) {
    const std::uint32_t masksBytes = format.storedMasks ? 12 : 0;
    // 54 is the 14-byte file header plus the 40-byte info header; stored masks push the pixels on
    // to 66.
    const std::uint32_t offset = 54 + masksBytes;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(format.bytes) * SIDE * SIDE;
    std::vector<std::uint8_t> file = {'B', 'M'};
    putLe(file, offset + pixelBytes, 4);
    putLe(file, 0, 4);
    putLe(file, offset, 4);
    for (const std::uint32_t field : {40u, std::uint32_t{SIDE}, std::uint32_t{SIDE}}) {
        putLe(file, field, 4);
    }
    putLe(file, 1, 2);
    putLe(file, static_cast<std::uint32_t>(8 * format.bytes), 2);
    for (const std::uint32_t field :
         {format.storedMasks ? 3u : 0u, pixelBytes, 2835u, 2835u, 0u, 0u}) {
        putLe(file, field, 4);
    }
    for (std::uint32_t i = 0; i < masksBytes / 4; ++i) {
        putLe(file, format.masks[i], 4);
    }
    file.reserve(file.size() + pixelBytes);
    // Nothing is added after a row, although BMP rows are padded to four bytes, so bytes * SIDE
    // has to be a multiple of 4.
    for (std::uint8_t* p = rgb.lines.data(); p != rgb.lines.data() + rgb.lines.size(); p += 3) {
        std::uint32_t pixel = format.spare;
        for (int c = 0; c < 3; ++c) {
            // Width and position both come from the mask, which must be contiguous and at most 8
            // bits wide: 0x07E0 has 6 bits starting at bit 5. A green of 200 is cut to 200 >> 2 =
            // 50 and stored as 50 << 5.
            const int bits = std::popcount(format.masks[c]);
            const std::uint32_t maximum = (1u << bits) - 1;
            const std::uint32_t value = p[c] >> (8 - bits);
            pixel |= value << std::countr_zero(format.masks[c]);
            // Replaces the original channel with the stored value scaled back to 0 to 255 and
            // rounded to nearest. The green 50 of 63 becomes (12750 + 31) / 63 = 202, so the
            // picture no longer holds 200.
            p[c] = static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
        }
        putLe(file, pixel, format.bytes);
    }
    return file;
}

// 1-bit pages for Huffman 1D, white 0 and black 1. The dithered one is the
// scene through an 8 x 8 ordered dither: runs of one to a few pixels, the
// decoder's worst case. The text one has lines of glyph strokes between margins
// and blank space between the lines, as a scanned letter has.
Picture huffmanPicture(bool dither) {
    Picture p;
    p.bits = 1;
    p.compression = 3;
    p.hostLineBytes = SIDE;
    p.lines.assign(static_cast<std::size_t>(SIDE) * SIDE, 0);
    if (dither) {
        const std::vector<std::uint8_t> levels = sceneLevels();
        for (int y = 0; y < SIDE; ++y) {
            for (int x = 0; x < SIDE; ++x) {
                int t = 0;  // the Bayer threshold: bits of x ^ y and y interleaved, reversed
                // Bit 0 goes in first and so ends up most significant, which sets neighbouring
                // pixels far apart. At x = 1, y = 0 the steps give 2, 8, 32, and the pixel is
                // black for levels below 4 * 32 + 2 = 130. Thresholds run from 2 to 254.
                for (int bit = 0; bit < 3; ++bit) {
                    t = t << 2 | ((x ^ y) >> bit & 1) << 1 | (y >> bit & 1);
                }
                const std::size_t i = static_cast<std::size_t>(y) * SIDE + x;
                p.lines[i] = levels[i] < 4 * t + 2 ? 1 : 0;
            }
        }
        return p;
    }
    Rng rng{11};
    for (int y = 0; y < SIDE; ++y) {
        // Each group of 48 lines has 30 with strokes and 18 blank.
        if (y % 48 >= 30 || y < 200 || y >= SIDE - 200) {
            continue;  // between lines of text, and the page's margins
        }
        std::uint8_t* line = p.lines.data() + static_cast<std::size_t>(y) * SIDE;
        // A stroke is at most 4 pixels and starts before the right margin, so the memset stays
        // inside the line. One gap in six, on average, is a wide one of 20 to 31 pixels; the
        // others are 1 to 10.
        for (int x = 300 + rng.below(8); x < SIDE - 300;) {
            const int stroke = 1 + rng.below(4);
            std::memset(line + x, 1, static_cast<std::size_t>(stroke));
            x += stroke + (rng.below(6) == 0 ? 20 + rng.below(12) : 1 + rng.below(10));
        }
    }
    return p;
}

}  // namespace

// Builds an image on first request and returns the cached one afterwards. References into a
// std::map survive later insertions, so callers may keep the result while other images are built.
const BenchImage& image(const std::string& name) {
    static std::map<std::string, BenchImage> built;
    if (auto found = built.find(name); found != built.end()) {
        return found->second;
    }
    BenchImage img;
    img.name = name;
    // The default masks for 32 and 16 bits, then 5-6-5 stored after the header.
    static const std::map<std::string, MaskedFormat> masked = {
        {"32bit", {4, false, {0xFF0000, 0xFF00, 0xFF}, 0xA5000000}},
        {"16bit-555", {2, false, {0x7C00, 0x03E0, 0x001F}, 0x8000}},
        {"16bit-565", {2, true, {0xF800, 0x07E0, 0x001F}, 0}},
    };
    if (const auto format = masked.find(name); format != masked.end()) {
        // maskedFile also changes the picture it is given, so img.picture afterwards holds what a
        // reader should deliver, not the scene as drawn.
        img.picture = makePicture(24, 0, false);
        img.file = maskedFile(img.picture, format->second);
        img.path = benchPath(name + ".bmp");
        saveFile(img.path, img.file);
        return built.emplace(name, std::move(img)).first->second;
    }
    if (name.rfind("huffman", 0) == 0) {
        img.picture = huffmanPicture(name == "huffman-dither");
        // huffmanData takes one vector per line, so the flat picture is split up first.
        std::vector<std::vector<std::uint8_t>> lines;
        for (int y = 0; y < SIDE; ++y) {
            const auto first = img.picture.lines.begin() + static_cast<std::ptrdiff_t>(y) * SIDE;
            lines.emplace_back(first, first + SIDE);
        }
        img.file = bmpline::test::buildBmp({.headerKind = 64,
                                            .width = SIDE,
                                            .height = SIDE,
                                            .bitCount = 1,
                                            .compression = 3,
                                            .paletteBgr = {255, 255, 255, 0, 0, 0},
                                            .pixelData = bmpline::test::huffmanData(lines)});
        img.path = benchPath(name + ".bmp");
        saveFile(img.path, img.file);
        return built.emplace(name, std::move(img)).first->second;
    }
    const bool rle = name.rfind("rle", 0) == 0;
    // atoi stops at the first letter, so "24bit" gives 24; for the rle names the digit after the
    // prefix decides.
    const int bits = rle ? (name[3] == '8' ? 8 : 4) : std::atoi(name.c_str());
    img.picture = makePicture(bits, rle ? 1 : 0, name.find("noise") != std::string::npos);
    MemoryStream sink;
    if (!writePicture(sink.name(), IFF_OPEN_HOSTSTREAMS, img.picture)) {
        throw std::runtime_error("the module could not write " + name);
    }
    // Copies only sinkSize bytes, as the vector behind the sink may be longer after doubling.
    img.file.assign(sink.sink.begin(),
                    sink.sink.begin() + static_cast<std::ptrdiff_t>(sink.sinkSize));
    img.path = benchPath(name + ".bmp");
    saveFile(img.path, img.file);
    return built.emplace(name, std::move(img)).first->second;
}

const std::string& benchDirectory() {
    static const std::string directory = [] {
        std::string parent = "/tmp";
        if (const char* chosen = std::getenv("BMPLINE_BENCH_DIR"); chosen != nullptr) {
            parent = chosen;
        } else if (::access("/dev/shm", W_OK) == 0) {
            parent = "/dev/shm";  // tmpfs: writes cost no disk, reads come from memory
        }
        // mkdtemp replaces the six X characters in place, so the string has to be writable, and it
        // creates a new directory on each run.
        std::string pattern = parent + "/bmpline-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a directory under " + parent);
        }
        return pattern;
    }();
    // Registered after the name exists, so it runs before the name is destroyed.
    static const bool removedAtExit = std::atexit(removeBenchDirectory) == 0;
    static_cast<void>(removedAtExit);
    return directory;
}

std::string benchPath(const std::string& leaf) { return benchDirectory() + "/" + leaf; }

// The error_code overload reports a failed removal without throwing. That matters at exit, where
// an exception leaving the handler would terminate the program.
void removeBenchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(benchDirectory(), ignored);
}

// The report finds a limit by its exact name, so registering a limit and listing it in a ratio row
// should both go through these helpers.
std::string readLimitName(const std::string& image) { return "limit/read/" + image; }
std::string writeLimitName(const std::string& image) { return "limit/write/" + image; }
std::string memcpyLimitName(std::size_t bytes) {
    char text[40];
    // Whole mebibytes get the short form: 4194304 gives "limit/memcpy/4MiB", while 1500 gives
    // "limit/memcpy/1500B".
    if (bytes % (1 << 20) == 0) {
        std::snprintf(text, sizeof text, "limit/memcpy/%zuMiB", bytes >> 20);
    } else {
        std::snprintf(text, sizeof text, "limit/memcpy/%zuB", bytes);
    }
    return text;
}

void addRatio(RatioRow row) { ratioRows().push_back(std::move(row)); }
const std::vector<RatioRow>& ratios() { return ratioRows(); }
void addPeer(PeerRow row) { peerRows().push_back(std::move(row)); }
const std::vector<PeerRow>& peers() { return peerRows(); }
void addPerCall(PerCallRow row) { perCallRows().push_back(std::move(row)); }
const std::vector<PerCallRow>& perCalls() { return perCallRows(); }

}  // namespace bench
