// Writing: the module through IFFPUTLINE, the write() limit, and stb_image_write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "bench_support.h"

#ifdef BMPLINE_BENCH_STB
#include <stb/stb_image_write.h>
#endif

namespace bench {
namespace {

// The file's bytes in one write() loop to a truncated tmpfs file, as the
// module's default callbacks would create it.
void writeWholeFile(benchmark::State& state, const std::string& name) {
    const BenchImage& img = image(name);
    const std::string path = benchPath("limit-" + name + ".bmp");
    const std::size_t size = img.file.size();
    for (auto _ : state) {
        // Opening, truncating and closing are part of the timed work, and O_TRUNC makes each
        // iteration write into an empty file again instead of over the bytes of the last one.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::size_t done = 0;
        // A write() may take fewer bytes than offered, so the loop goes on from done; a failed
        // open skips it, and an error or a zero result ends it with done short of size.
        while (fd >= 0 && done < size) {
            const ssize_t put = ::write(fd, img.file.data() + done, size - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        // The order matters: close() runs only on a valid descriptor, and before done is compared,
        // so a short write still releases the descriptor.
        if (fd < 0 || ::close(fd) != 0 || done != size) {
            state.SkipWithError("write() of the file failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// expected bytes.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plain lines cost the same whatever they hold, so the host hands over a warm
// strip of WARM_LINES lines again and again; RLE takes the whole picture, as
// its runs depend on it.
constexpr int WARM_LINES = 16;

// The file the module must write when the host repeats the first lines.
std::vector<std::uint8_t> repeatedLinesFile(const BenchImage& img) {
    // BMP lines are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 is 4 words, so 16 bytes.
    const std::size_t lineBytes = (static_cast<std::size_t>(SIDE) * img.picture.bits + 31) / 32 * 4;
    // Counting back from the end finds the pixels whatever the length of headers and palette. It
    // holds only for uncompressed files that end with their last line.
    const std::size_t pixelsAt = img.file.size() - lineBytes * SIDE;
    std::vector<std::uint8_t> file(img.file.begin(),
                                   img.file.begin() + static_cast<std::ptrdiff_t>(pixelsAt));
    for (int y = 0; y < SIDE; ++y) {
        const auto from =
            img.file.begin() + static_cast<std::ptrdiff_t>(pixelsAt + (y % WARM_LINES) * lineBytes);
        file.insert(file.end(), from, from + static_cast<std::ptrdiff_t>(lineBytes));
    }
    return file;
}

void writeThroughModule(benchmark::State& state, const std::string& name, bool file) {
    const BenchImage& img = image(name);
    const std::string path = benchPath("out-" + name + ".bmp");
    const int warm = img.picture.compression == 0 ? WARM_LINES : 0;
    const std::vector<std::uint8_t> expected = warm != 0 ? repeatedLinesFile(img) : img.file;
    MemoryStream memory;
    memory.sink.resize(expected.size());  // no growth while timed
    // Target and flags go together: a path with no flags, or the memory stream's name with
    // IFF_OPEN_HOSTSTREAMS.
    const void* target = file ? static_cast<const void*>(path.c_str()) : memory.name();
    const std::uint16_t flags = file ? 0 : IFF_OPEN_HOSTSTREAMS;
    // One untimed write comes first so that its bytes can be checked; the timed loop then looks
    // only at success, which keeps the comparison out of the measurement.
    if (!writePicture(target, flags, img.picture, warm)) {
        state.SkipWithError("writing failed");
        return;
    }
    // The sink was sized in advance, so its vector length says nothing about what was written.
    // sinkSize is compared first, which also keeps memcmp within the expected bytes.
    const bool same =
        file ? fileBytes(path) == expected
             : memory.sinkSize == expected.size() &&
                   std::memcmp(memory.sink.data(), expected.data(), memory.sinkSize) == 0;
    if (!same) {
        state.SkipWithError("the written bytes are not the picture's");
        return;
    }
    for (auto _ : state) {
        if (!writePicture(target, flags, img.picture, warm)) {
            state.SkipWithError("writing failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // The picture's file size is right for repeated lines too, since repeatedLinesFile changes
    // contents but not length.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * img.file.size()));
}

#ifdef BMPLINE_BENCH_STB
void stbWrite(benchmark::State& state, bool file) {
    const BenchImage& img = image("24bit");
    const std::string path = benchPath("stb-24bit.bmp");
    struct Sink {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
    } sink;
    // Room beyond the picture's own file keeps reallocation out of the timing as long as the
    // output is at most 4096 bytes longer.
    sink.bytes.resize(img.file.size() + 4096);
    // The lambda captures nothing because stb_image_write takes a plain function pointer; the sink
    // arrives through context. The output comes in several pieces, each appended at size.
    auto append = [](void* context, void* data, int size) {
        auto* s = static_cast<Sink*>(context);
        // Growth doubles the needed size: with 1000 bytes held, 100 arriving and room for 1050,
        // the buffer becomes 2200.
        if (s->size + static_cast<std::size_t>(size) > s->bytes.size()) {
            s->bytes.resize(2 * (s->size + static_cast<std::size_t>(size)));
        }
        std::memcpy(s->bytes.data() + s->size, data, static_cast<std::size_t>(size));
        s->size += static_cast<std::size_t>(size);
    };
    std::size_t written = 0;
    for (auto _ : state) {
        int ok;
        if (file) {
            ok = stbi_write_bmp(path.c_str(), SIDE, SIDE, 3, img.picture.lines.data());
        } else {
            // Only the count is reset, so later iterations overwrite the same memory without
            // allocating.
            sink.size = 0;
            ok = stbi_write_bmp_to_func(append, &sink, SIDE, SIDE, 3, img.picture.lines.data());
        }
        if (ok == 0) {
            state.SkipWithError("stb_image_write failed");
            break;
        }
        // The file case counts the bench's own file size as the bytes written, the memory case
        // what the callback received.
        written = file ? img.file.size() : sink.size;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
#endif

}  // namespace

void registerWriteBenchmarks() {
    for (const std::string& name : imageNames()) {
        // The library keeps its own copies of the name and arguments, so the temporary string and
        // the loop variable may go before the benchmarks run. Real time is used so that waiting in
        // system calls counts.
        benchmark::RegisterBenchmark(writeLimitName(name).c_str(), writeWholeFile, name)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        const BenchImage& img = image(name);
        const bool rle = img.picture.compression != 0;
        // RLE is measured against writing the same picture uncompressed.
        const std::string plain = !rle ? name : img.picture.bits == 8 ? "8bit" : "4bit";
        const bool scene = name.find("scene") != std::string::npos;
        for (bool file : {true, false}) {
            const std::string caseName = "write/" + name + (file ? "/file" : "/memory");
            benchmark::RegisterBenchmark(caseName.c_str(), writeThroughModule, name, file)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            // Uncompressed files get 1.25, RLE files with "scene" in their name 3.0, and other RLE
            // files 0.
            const double target = !file ? 0 : !rle ? 1.25 : scene ? 3.0 : 0;
            if (file) {
                addRatio({"write",
                          caseName,
                          {writeLimitName(plain)},
                          target,
                          rle ? "write(uncompressed file)" : "write(file)"});
            } else {
                // The memory case is set against copying as many bytes as the uncompressed file
                // has, even when the RLE output is smaller.
                addRatio({"write",
                          caseName,
                          {memcpyLimitName(image(plain).file.size())},
                          0,
                          rle ? "memcpy(uncompressed file)" : "memcpy(file)"});
            }
        }
    }
#ifdef BMPLINE_BENCH_STB
    benchmark::RegisterBenchmark("peer/stb_image_write/24bit/file", stbWrite, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("peer/stb_image_write/24bit/memory", stbWrite, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // These pairs are joined by name alone, so both strings must match the registered names
    // exactly, including the "write/" + name + "/file" form built in the loop.
    addPeer({"peer/stb_image_write/24bit/file", "write/24bit/file"});
    addPeer({"peer/stb_image_write/24bit/memory", "write/24bit/memory"});
#endif
}

}  // namespace bench
