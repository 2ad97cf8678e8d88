// One read or write of a 4096 x 4096 image through the module, for measuring
// memory (/usr/bin/time -v, the heap's own counters) and instructions
// (callgrind). Prints what it measured; bench/run.sh drives it.
//
//   bmpline_probe make DIR                 the bench's images, as DIR/<name>.bmp
//   bmpline_probe read FILE LAYOUT LINES [STOP]   every line (or the first STOP), LINES per call
//   bmpline_probe write FILE BITS RLE [STOP]      a picture made line by line
//   bmpline_probe idle BYTES               only a host buffer: the baseline
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

std::size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The largest heap growth seen since `base`.
struct HeapPeak {
    std::size_t base = heapInUse();
    std::size_t peak = 0;
    void sample() {
        const std::size_t now = heapInUse();
        if (now > base && now - base > peak) {
            peak = now - base;
        }
    }
};

int make(const char* directory) {
    std::vector<std::string> names = bench::imageNames();
    names.insert(names.end(), bench::readOnlyImageNames().begin(),
                 bench::readOnlyImageNames().end());
    for (const std::string& name : names) {
        const bench::BenchImage& img = bench::image(name);
        std::ofstream out(std::string(directory) + "/" + name + ".bmp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(img.file.data()),
                  static_cast<std::streamsize>(img.file.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s.bmp\n", directory, name.c_str());
            return 1;
        }
    }
    return 0;
}

int read(const char* path, int layout, int linesPerCall, int stop) {
    IffImageDescription d{};
    HeapPeak heap;
    const std::int16_t h = IFFOPEN(path, IFF_MODE_READ, &d);
    if (h < 0) {
        std::fprintf(stderr, "open failed: %d\n", -h);
        return 1;
    }
    heap.sample();
    std::int16_t lineBytes = 0;
    if (IFFCONTROL(h, IFFC_LAYOUT, static_cast<std::int16_t>(layout), 0, nullptr) != IFF_OK ||
        IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes) != IFF_OK) {
        std::fprintf(stderr, "layout %d refused\n", layout);
        return 1;
    }
    const std::size_t hostBytes = static_cast<std::size_t>(static_cast<std::uint16_t>(lineBytes)) *
                                  static_cast<std::size_t>(linesPerCall);
    std::vector<std::uint8_t> host(hostBytes);
    heap.base += hostBytes;  // the host's buffer is not the module's
    std::uint32_t sum = 0;
    const int lines = stop > 0 ? std::min<int>(stop, d.height) : d.height;
    for (int y = 0; y < lines; y += linesPerCall) {
        const int n = std::min(linesPerCall, lines - y);
        if (IFFGETLINE(h, static_cast<std::uint16_t>(n), host.data(), 0) != IFF_OK) {
            std::fprintf(stderr, "line %d failed\n", y);
            return 1;
        }
        sum += host[0];
        heap.sample();
    }
    if (IFFCLOSE(h) != IFF_OK) {
        return 1;
    }
    std::printf("read %s: %d x %d, host buffer %zu bytes, module heap peak %zu bytes (check %u)\n",
                path, d.width, d.height, hostBytes, heap.peak, sum);
    return 0;
}

int write(const char* path, int bits, int rle, int stop) {
    IffImageDescription d{};
    d.width = bench::SIDE;
    d.height = bench::SIDE;
    d.colourClass = bits == 24 ? IFF_CLASS_RGB : bits == 1 ? IFF_CLASS_BILEVEL : IFF_CLASS_PALETTE;
    d.bitsPerSample = static_cast<std::int16_t>(bits == 24 ? 8 : bits);
    d.compression = static_cast<std::int16_t>(rle);
    const std::size_t lineBytes = bits == 24 ? 3 * bench::SIDE : bench::SIDE;
    std::vector<std::uint8_t> line(lineBytes);
    HeapPeak heap;  // after the host's line, so that is not counted
    const std::int16_t h = IFFOPEN(path, IFF_MODE_WRITE, &d);
    if (h < 0 || IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr) != IFF_OK) {
        std::fprintf(stderr, "open failed: %d\n", -h);
        return 1;
    }
    const int mask = bits == 24 ? 0xFF : (1 << bits) - 1;
    // With STOP the image is declared whole but only its first lines are given.
    const int lines = stop > 0 ? std::min(stop, bench::SIDE) : bench::SIDE;
    for (int y = 0; y < lines; ++y) {
        for (std::size_t x = 0; x < lineBytes; ++x) {
            line[x] = static_cast<std::uint8_t>((x / 37 + static_cast<std::size_t>(y) / 11) & mask);
        }
        if (IFFPUTLINE(h, 1, line.data(), 0) != IFF_OK) {
            std::fprintf(stderr, "line %d failed\n", y);
            return 1;
        }
        heap.sample();
    }
    if (IFFCLOSE(h) != IFF_OK) {
        std::fprintf(stderr, "close failed\n");
        return 1;
    }
    std::printf("write %s: %d bits%s, host line %zu bytes, module heap peak %zu bytes\n", path,
                bits, rle ? " RLE" : "", lineBytes, heap.peak);
    return 0;
}

int idle(std::size_t bytes) {
    std::vector<std::uint8_t> host(bytes, 1);
    std::printf("idle: host buffer %zu bytes (check %u)\n", bytes, host[bytes / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "make" && argc == 3) {
        return make(argv[2]);
    }
    if (what == "read" && (argc == 5 || argc == 6)) {
        return read(argv[2], std::atoi(argv[3]), std::max(1, std::atoi(argv[4])),
                    argc == 6 ? std::atoi(argv[5]) : 0);
    }
    if (what == "write" && (argc == 5 || argc == 6)) {
        return write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                     argc == 6 ? std::atoi(argv[5]) : 0);
    }
    if (what == "idle" && argc == 3) {
        return idle(static_cast<std::size_t>(std::atol(argv[2])));
    }
    std::fprintf(stderr,
                 "usage: bmpline_probe make DIR | read FILE LAYOUT LINES [STOP] | "
                 "write FILE BITS RLE [STOP] | idle BYTES\n");
    return 2;
}
