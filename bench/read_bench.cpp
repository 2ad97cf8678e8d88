// Reading: the module through IFFGETLINE, the copy limits, and peer decoders.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "bench_support.h"

#ifdef BMPLINE_BENCH_STB
#include <stb/stb_image.h>
#endif
#ifdef BMPLINE_BENCH_GDK_PIXBUF
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif
#ifdef BMPLINE_BENCH_WUFFS
#include "wuffs_read.h"
#endif

namespace bench {
namespace {

// The whole file in one read() loop, into a buffer that stays mapped.
void readWholeFile(benchmark::State& state, const std::string& path, std::size_t size) {
    // Allocated outside the loop, so the timed part holds only open, read and close.
    AlignedBuffer buffer(size);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        // read() may deliver less than asked, so the loop goes on from `done`. An error or an
        // early end of file leaves it, and the size test below then reports the failure.
        while (fd >= 0 && done < size) {
            const ssize_t got = ::read(fd, buffer.bytes + done, size - done);
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        // The order matters: a failed open skips close(), while an open descriptor is closed even
        // when the read came up short.
        if (fd < 0 || ::close(fd) != 0 || done != size) {
            state.SkipWithError("read() of the file failed");
            break;
        }
        // Makes the compiler treat the buffer as used and memory as changed, so it cannot drop or
        // merge the work of separate iterations.
        benchmark::DoNotOptimize(buffer.bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The limit for moving `size` bytes. It stands for both delivering the output and fetching the
// file, which is why file sizes and output sizes share these cases.
void copyBytes(benchmark::State& state, std::size_t size) {
    AlignedBuffer from(size), to(size);
    for (auto _ : state) {
        std::memcpy(to.bytes, from.bytes, size);
        benchmark::DoNotOptimize(to.bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Where the module reads from: the default callbacks on the tmpfs file, a host
// table over the file's bytes in memory, or those bytes read in place.
enum class Source { file, memory, memopen };

// One combination to measure. Its fields also make up the case's name in readCaseName, so two
// cases that differ in any field get different names.
struct ReadCase {
    std::string image;
    Source source;
    int layout;
    int linesPerCall;
};

// Opens, takes every line into the reused host buffer, closes. With `collect`
// the lines are kept for checking.
bool readImage(const ReadCase& c, const void* name, std::uint16_t flags, AlignedBuffer& host,
               std::vector<std::uint8_t>* collect) {
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(name, flags, &d);
    // A negative handle means the open failed, so there is nothing to close. From here on failures
    // only clear `ok`, and control still reaches IFFCLOSE.
    if (h < 0) {
        return false;
    }
    bool ok = d.width == SIDE && d.height == SIDE &&
              IFFCONTROL(h, IFFC_LAYOUT, static_cast<std::int16_t>(c.layout), 0, nullptr) == IFF_OK;
    std::int16_t lineBytes = 0;
    ok = ok && IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes) == IFF_OK;
    // The length comes back in a signed 16-bit value; going through uint16_t keeps lengths above
    // 32767 right. 40000, for instance, would be held as -25536 and becomes 40000 again.
    const std::size_t hostLine = static_cast<std::uint16_t>(lineBytes);
    for (int y = 0; y < SIDE && ok; y += c.linesPerCall) {
        // The last call takes only what is left when linesPerCall does not divide SIDE. With 64 it
        // does: 4096 lines take 64 full calls.
        const int n = std::min(c.linesPerCall, SIDE - y);
        ok = IFFGETLINE(h, static_cast<std::uint16_t>(n), host.bytes, 0) == IFF_OK;
        // Every call writes from the start of `host`, so lines to be checked must be copied out
        // before the next call overwrites them.
        if (ok && collect != nullptr) {
            collect->insert(collect->end(), host.bytes, host.bytes + hostLine * n);
        }
    }
    benchmark::DoNotOptimize(host.bytes);
    benchmark::ClobberMemory();
    // IFFCLOSE stands first in the condition so that the handle is closed even after a failed
    // line; with `ok` in front it would be skipped.
    return IFFCLOSE(h) == IFF_OK && ok;
}

// Reads the picture once untimed and compares every line, then times the same readImage without
// collecting. A case that delivers wrong pixels therefore never gets a time.
void readThroughModule(benchmark::State& state, const ReadCase& c) {
    const BenchImage& img = image(c.image);
    // The buffer is sized from the bench's own line length, not from the module's answer, and must
    // hold linesPerCall lines because each call fills it from the start.
    const std::size_t hostLine =
        static_cast<std::size_t>(hostLineBytesFor(img.picture.bits, c.layout));
    AlignedBuffer host(hostLine * static_cast<std::size_t>(c.linesPerCall));
    // Set up for every source but used only for Source::memory. Stream and `inPlace` point into
    // the image's bytes and must outlive all the reads below, since `name` may be the address of
    // either.
    MemoryStream memory;
    memory.source = img.file.data();
    memory.sourceSize = img.file.size();
    const IffMemory inPlace{img.file.data(), img.file.size()};
    // What this pointer refers to depends on the source: a path, a stream table or an IffMemory.
    // The flags below must be chosen by the same cases, for they tell the module how to take it.
    const void* name = c.source == Source::file     ? static_cast<const void*>(img.path.c_str())
                       : c.source == Source::memory ? memory.name()
                                                    : &inPlace;
    const std::uint16_t flags = c.source == Source::file     ? IFF_MODE_READ
                                : c.source == Source::memory ? IFF_MODE_READ | IFF_OPEN_HOSTSTREAMS
                                                             : IFF_MODE_READ | IFF_OPEN_MEMORY;
    // Filled by the checking pass only; the timed passes give null, so copying the lines aside
    // costs them nothing.
    std::vector<std::uint8_t> lines;
    if (!readImage(c, name, flags, host, &lines) ||
        lines != expectedHostLines(img.picture, c.layout)) {
        state.SkipWithError("the module's lines differ from the picture");
        return;
    }
    for (auto _ : state) {
        if (!readImage(c, name, flags, host, nullptr)) {
            state.SkipWithError("reading failed");
            break;
        }
    }
    // Counts the bytes delivered to the host, not those of the file, so compressed and plain
    // pictures of the same line size have comparable rates.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hostLine * SIDE));
}

// One line per call on a 1-pixel-wide image: the cost of a call itself.
void narrowLines(benchmark::State& state) {
    // The largest value a signed 16-bit number can hold; many lines make the seek back to the
    // start rare.
    constexpr int LINES = 32767;
    // A static, because the benchmark library may call this function several times while it
    // settles the iteration count; the file is written just once. If writing throws, the next call
    // tries again.
    static const std::string path = [] {
        std::string p = benchPath("narrow.bmp");
        IffImageDescription d{};
        d.width = 1;
        d.height = LINES;
        d.colourClass = IFF_CLASS_PALETTE;
        d.bitsPerSample = 8;
        const std::int16_t h = IFFOPEN(p.c_str(), IFF_MODE_WRITE, &d);
        bool ok = h >= 0 && IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr) == IFF_OK;
        for (int y = 0; y < LINES && ok; ++y) {
            const auto v = static_cast<std::uint8_t>(y * 7);
            ok = IFFPUTLINE(h, 1, &v, 0) == IFF_OK;
        }
        // An opened file is closed even when a line failed, and closing must succeed before the
        // path is handed out for reading.
        if (h < 0 || IFFCLOSE(h) != IFF_OK || !ok) {
            throw std::runtime_error("cannot write the narrow image");
        }
        return p;
    }();
    IffImageDescription d{};
    // Opened once, outside the timed loop, so the measured time is that of IFFGETLINE and not of
    // opening.
    const std::int16_t h = IFFOPEN(path.c_str(), IFF_MODE_READ, &d);
    if (h < 0 || IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr) != IFF_OK) {
        state.SkipWithError("cannot open the narrow image");
        return;
    }
    std::uint8_t pixel = 0;
    int line = 0;
    bool ok = true;
    for (auto _ : state) {
        if (line == LINES) {
            ok = ok && IFFSEEK(h, 0) == IFF_OK;
            line = 0;
        }
        // Called apart from the `ok` chain, so each iteration makes its call and `line` keeps step
        // with the file even after a mismatch.
        const bool got = IFFGETLINE(h, 1, &pixel, 0) == IFF_OK;
        ok = ok && got && pixel == static_cast<std::uint8_t>(line * 7);
        ++line;
        benchmark::DoNotOptimize(pixel);
    }
    // Errors are gathered in `ok` and reported here, which keeps error handling out of the short
    // loop being timed.
    if (IFFCLOSE(h) != IFF_OK || !ok) {
        state.SkipWithError("a narrow line came back wrong");
    }
    // One item is one call, so the items rate is calls per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#ifdef BMPLINE_BENCH_STB
// Decodes the whole file from memory in each iteration, allocation and release included. The final
// 0 asks stb_image for the file's own channel count rather than a conversion.
void stbRead(benchmark::State& state, const std::string& name) {
    const BenchImage& img = image(name);
    std::size_t produced = 0;
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(img.file.data(), static_cast<int>(img.file.size()),
                                                &w, &h, &channels, 0);
        if (pixels == nullptr || w != SIDE || h != SIDE) {
            state.SkipWithError(
                (std::string("stb_image cannot read it: ") + stbi_failure_reason()).c_str());
            stbi_image_free(pixels);
            break;
        }
        // Taken from what stb_image returned, so the rate follows its channel count: three
        // channels make 4096 * 4096 * 3 = 50331648 bytes.
        produced = static_cast<std::size_t>(w) * h * channels;
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
}
#endif

#ifdef BMPLINE_BENCH_GDK_PIXBUF
void gdkPixbufRead(benchmark::State& state, const std::string& name) {
    const BenchImage& img = image(name);
    std::size_t produced = 0;
    for (auto _ : state) {
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
        // The chain stops at the first step that fails, so `error` is set at most once and later
        // steps do not run on a failed loader.
        bool ok = loader != nullptr &&
                  gdk_pixbuf_loader_write(loader, img.file.data(), img.file.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
        // The loader owns this pixbuf and no reference is taken, so its size and pixels must be
        // read before the loader is released below.
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        ok = pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == SIDE &&
             gdk_pixbuf_get_height(pixbuf) == SIDE;
        if (ok) {
            produced = static_cast<std::size_t>(gdk_pixbuf_get_byte_length(pixbuf));
            benchmark::DoNotOptimize(gdk_pixbuf_read_pixels(pixbuf));
        }
        if (loader != nullptr) {
            g_object_unref(loader);
        }
        if (!ok) {
            std::string why = "gdk-pixbuf cannot read it";
            // `error` stays null when decoding worked but the size is not SIDE by SIDE; the
            // general message is then all there is.
            if (error != nullptr) {
                why += std::string(": ") + error->message;
                g_error_free(error);
            }
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
}
#endif

#ifdef BMPLINE_BENCH_WUFFS
// Whole pictures, top line first. Checked against the picture where wuffs
// delivers what the module does: indices, or red, green, blue of 16-, 24- and
// 32-bit. wuffs widens 5 and 6 bits by repeating their top bits, the module
// by scaling to 0..255, so 16-bit channels may differ by 1.
bool wuffsMatches(const BenchImage& img, WuffsTarget target, const std::uint8_t* pixels) {
    // True here means "not compared": BGRA output, and RGB made from a palette picture, have no
    // counterpart in the expected lines.
    if (target == WUFFS_TO_BGRA || (target == WUFFS_TO_RGB && img.picture.bits != 24)) {
        return true;
    }
    // rfind with position 0 tests for a prefix, so both 16-bit images get the tolerance and the
    // others must match exactly.
    const int slack = img.name.rfind("16bit", 0) == 0 ? 1 : 0;
    const std::vector<std::uint8_t> expected = expectedHostLines(img.picture, IFF_LAYOUT_INDEX);
    const std::size_t line = expected.size() / SIDE;
    for (std::size_t y = 0; y < SIDE; ++y) {  // the files are stored bottom line first
        const std::uint8_t* want = expected.data() + (SIDE - 1 - y) * line;
        for (std::size_t x = 0; x < line; ++x) {
            // Both bytes are promoted to int before the subtraction, so a difference below zero
            // does not wrap and abs() sees its true size.
            if (std::abs(pixels[y * line + x] - want[x]) > slack) {
                return false;
            }
        }
    }
    return true;
}

void wuffsRead(benchmark::State& state, const std::string& name, WuffsTarget target) {
    const BenchImage& img = image(name);
    constexpr std::size_t PALETTE = 1024;  // wuffs keeps an indexed picture's palette first
    // Room for the palette and four bytes a pixel, the widest output: 1024 + 67108864 = 67109888
    // bytes. One buffer thus serves all three targets.
    AlignedBuffer out(PALETTE + std::size_t{4} * SIDE * SIDE);
    // An untimed decode that gives the expected byte count, with 0 meaning failure, and the pixels
    // to check. The timed loop then only compares the count.
    const std::size_t produced =
        wuffsDecode(img.file.data(), img.file.size(), target, out.bytes, out.size);
    if (produced == 0) {
        state.SkipWithError("wuffs cannot read it");
        return;
    }
    // Only the indexed output has the palette in front, so only there do the pixels begin 1024
    // bytes in.
    if (!wuffsMatches(img, target, out.bytes + (target == WUFFS_TO_INDICES ? PALETTE : 0))) {
        state.SkipWithError("wuffs' pixels differ from the picture");
        return;
    }
    for (auto _ : state) {
        if (wuffsDecode(img.file.data(), img.file.size(), target, out.bytes, out.size) != produced) {
            state.SkipWithError("wuffs failed");
            break;
        }
        benchmark::DoNotOptimize(out.bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
}
#endif

// Gives names such as "read/8bit/file/L1/64lines". Ratios and peers find a case by this text, so
// they must build it here too. SOURCES follows the order of the enum Source.
std::string readCaseName(const ReadCase& c) {
    static const char* const SOURCES[] = {"/file", "/memory", "/memopen"};
    return "read/" + c.image + SOURCES[static_cast<int>(c.source)] + "/L" +
           std::to_string(c.layout) + "/" + std::to_string(c.linesPerCall) + "lines";
}

// The targets of the reads, by image and layout: from memory only for 16-bit
// bit fields, whose cost is their conversion.
double readTarget(const std::string& image, int layout, bool file) {
    // Tested before `file`, so the two 16-bit images get 2.0 with every source and layout.
    if (image.rfind("16bit", 0) == 0) {
        return 2.0;
    }
    if (image == "32bit" || !file) {
        return 0;  // 32-bit is held to the 24-bit read instead (below)
    }
    if (image == "8bit" || image == "24bit") {
        return layout == IFF_LAYOUT_INDEX ? 1.3 : 0;
    }
    // Lines in the packed layout are only reported; both other layouts are held to twice the
    // limit.
    if (image == "4bit" || image == "1bit") {
        return layout == IFF_LAYOUT_PACKED ? 0 : 2.0;
    }
    if (layout == IFF_LAYOUT_PACKED || image.rfind("huffman", 0) == 0) {
        return 0;  // Huffman is held to instructions per pixel (bench/run.sh)
    }
    static const std::map<std::string, double> rle = {
        {"rle8-scene", 6}, {"rle8-noise", 5}, {"rle4-scene", 7}, {"rle4-noise", 10}};
    // Reached only for the run-length images read from the file. at() throws for a name without an
    // entry, so a new compressed image needs its target in this table or registration fails.
    return rle.at(image);
}

}  // namespace

void registerReadBenchmarks() {
    // A set, because many cases share an output size and the copy case is named by its size alone;
    // each size must be registered once.
    std::set<std::size_t> copySizes;
    std::vector<std::string> names = imageNames();
    names.insert(names.end(), readOnlyImageNames().begin(), readOnlyImageNames().end());
    for (const std::string& name : names) {
        // Asking for the image here builds it during registration, so no timed case pays for
        // making a picture.
        const BenchImage& img = image(name);
        benchmark::RegisterBenchmark(readLimitName(name).c_str(), readWholeFile, img.path,
                                     img.file.size())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        copySizes.insert(img.file.size());
        // True for any compression, the Huffman pages included, not only for run lengths.
        const bool rle = img.picture.compression != 0;
        // 24-bit lines are red, green, blue in every layout: one layout says it all.
        const std::vector<int> layouts =
            img.picture.bits == 24
                ? std::vector<int>{IFF_LAYOUT_INDEX}
                : std::vector<int>{IFF_LAYOUT_INDEX, IFF_LAYOUT_SCALED, IFF_LAYOUT_PACKED};
        for (Source source : {Source::file, Source::memory, Source::memopen}) {
            const bool file = source == Source::file;
            for (int layout : layouts) {
                for (int lines : {1, 64}) {
                    const ReadCase c{name, source, layout, lines};
                    const std::string caseName = readCaseName(c);
                    benchmark::RegisterBenchmark(caseName.c_str(), readThroughModule, c)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                    const std::size_t output =
                        static_cast<std::size_t>(hostLineBytesFor(img.picture.bits, layout)) * SIDE;
                    copySizes.insert(output);
                    std::vector<std::string> limits;
                    std::string label;
                    // The limit is the least work the case can do. Compressed files and bytes read
                    // in place count only the output copy; a plain file adds read(), and the
                    // stream table adds a memcpy of the file's size.
                    if (rle || source == Source::memopen) {
                        limits = {memcpyLimitName(output)};
                        label = "memcpy(out)";
                    } else if (file) {
                        limits = {readLimitName(name), memcpyLimitName(output)};
                        label = "read(file)+memcpy(out)";
                    } else {
                        limits = {memcpyLimitName(img.file.size()), memcpyLimitName(output)};
                        label = "memcpy(file)+memcpy(out)";
                    }
                    // The target depends on `file`, so the memory and memopen cases get 0,
                    // reported only, except for the 16-bit images.
                    addRatio({"read", caseName, limits, readTarget(name, layout, file), label});
                    if (source == Source::memopen) {
                        // Lent bytes against the same bytes through a host's table.
                        addRatio({"read",
                                  caseName,
                                  {readCaseName({name, Source::memory, layout, lines})},
                                  0,
                                  "host table"});
                    }
                }
            }
        }
        if (name.rfind("huffman", 0) == 0) {
            continue;  // no peer reads OS/2 Huffman 1D
        }
        // Peers are held against the module's index layout at one line per call, one name for each
        // source; the peer must be slower than all three.
        const std::string moduleFile = readCaseName({name, Source::file, IFF_LAYOUT_INDEX, 1});
        const std::string moduleMemory = readCaseName({name, Source::memory, IFF_LAYOUT_INDEX, 1});
        const std::string moduleInPlace =
            readCaseName({name, Source::memopen, IFF_LAYOUT_INDEX, 1});
#ifdef BMPLINE_BENCH_STB
        const std::string stb = "peer/stb_image/" + name;
        benchmark::RegisterBenchmark(stb.c_str(), stbRead, name)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        addPeer({stb, moduleFile});
        addPeer({stb, moduleMemory});
        addPeer({stb, moduleInPlace});
#endif
#ifdef BMPLINE_BENCH_GDK_PIXBUF
        // registerLoaderBenchmarks pairs its memory cases with this same name, so a change here
        // must be made there as well.
        const std::string gdk = "peer/gdk-pixbuf/" + name;
        benchmark::RegisterBenchmark(gdk.c_str(), gdkPixbufRead, name)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        addPeer({gdk, moduleFile});
        addPeer({gdk, moduleMemory});
        addPeer({gdk, moduleInPlace});
#endif
#ifdef BMPLINE_BENCH_WUFFS
        // From memory, the same output on both sides: indices where the file
        // has a palette (wuffs' own indexed format), else red, green, blue. Its
        // other outputs run too, reported only.
        const bool palette = img.picture.bits <= 8;
        std::vector<std::pair<const char*, WuffsTarget>> targets = {{"rgb", WUFFS_TO_RGB},
                                                                    {"bgra", WUFFS_TO_BGRA}};
        if (palette) {
            // Put in front, so for palette pictures the indexed output is registered before the
            // two converted ones.
            targets.insert(targets.begin(), {"indices", WUFFS_TO_INDICES});
        }
        for (const auto& [label, target] : targets) {
            const std::string wuffs = "peer/wuffs/" + name + "/" + label;
            benchmark::RegisterBenchmark(wuffs.c_str(), wuffsRead, name, target)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            // Only the output of the same kind as the module's becomes a peer, against reading in
            // place with 1 and with 64 lines per call.
            if (target == (palette ? WUFFS_TO_INDICES : WUFFS_TO_RGB)) {
                addPeer({wuffs, moduleInPlace});
                addPeer({wuffs, readCaseName({name, Source::memopen, IFF_LAYOUT_INDEX, 64})});
            }
        }
#endif
    }
    // Runs after the loop over the images because only then is the set of sizes complete. The
    // limit names given to addRatio above refer to these cases.
    for (std::size_t size : copySizes) {
        benchmark::RegisterBenchmark(memcpyLimitName(size).c_str(), copyBytes, size)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // 32-bit pixels with the default masks against the 24-bit read of the same
    // picture: a third more bytes to read, the same bytes delivered.
    for (Source source : {Source::file, Source::memory, Source::memopen}) {
        // Four bytes a pixel against three is 4/3, about 1.33 times the file, so 1.5 leaves a
        // little room. Only the file case has a target.
        addRatio({"read",
                  readCaseName({"32bit", source, IFF_LAYOUT_INDEX, 1}),
                  {readCaseName({"24bit", source, IFF_LAYOUT_INDEX, 1})},
                  source == Source::file ? 1.5 : 0,
                  "24-bit read"});
    }
    // 16-bit bit fields against the copy of the lines they deliver alone.
    for (const std::string name : {"16bit-555", "16bit-565"}) {
        for (Source source : {Source::file, Source::memory, Source::memopen}) {
            // The limit is 3 * 4096 * 4096 = 50331648 bytes, three for each pixel. It has a time
            // only because a copy case of that size is registered above.
            addRatio({"read",
                      readCaseName({name, source, IFF_LAYOUT_INDEX, 1}),
                      {memcpyLimitName(std::size_t{3} * SIDE * SIDE)},
                      0,
                      "memcpy(out)"});
        }
    }
    // Registered by hand, as its image is not among the named ones. The same text must stand in
    // addPerCall, which holds one call to 100 nanoseconds.
    benchmark::RegisterBenchmark("read/narrow/file/L1/1lines", narrowLines)->UseRealTime();
    addPerCall({"read/narrow/file/L1/1lines", 100});
}

}  // namespace bench
