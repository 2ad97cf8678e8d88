// Writes the seed inputs of both fuzz targets: small files of every header
// kind, depth and compression (RLE with deltas and escapes, bitmap arrays with
// CI and CP elements), each followed by the read target's option bytes, and
// image descriptions for the write target.
// Usage: fuzz_seed_maker FUZZ_CORPUS_DIR   (writes read/ and write/ in it)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_builder.h"

namespace {

namespace fs = std::filesystem;
using bmpline::test::ArrayElement;
using bmpline::test::BmpShape;
using bmpline::test::buildArray;
using bmpline::test::buildBmp;
using Bytes = std::vector<std::uint8_t>;

void save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The read target's option bytes: layout, image, seek line, fault kind,
// fault ordinal, short-by, line-by-line flag. Fault kind 6 is none.
Bytes withOptions(Bytes file, int layout, int image = 0, int seekLine = 0, int fault = 6,
                  int faultAt = 0, int shortBy = 0, int lineByLine = 0) {
    const Bytes options = {
        static_cast<std::uint8_t>(layout),   static_cast<std::uint8_t>(image),
        static_cast<std::uint8_t>(seekLine), static_cast<std::uint8_t>(fault),
        static_cast<std::uint8_t>(faultAt),  static_cast<std::uint8_t>(faultAt >> 8),
        static_cast<std::uint8_t>(shortBy),  static_cast<std::uint8_t>(lineByLine)};
    file.insert(file.end(), options.begin(), options.end());
    return file;
}

std::vector<Bytes> rowsFor(int width, int height, int bitCount) {
    const int bytes = (width * bitCount + 7) / 8;
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        for (int x = 0; x < bytes; ++x) {
            row.push_back(static_cast<std::uint8_t>(x * 29 + y * 71 + 5));
        }
        rows.push_back(row);
    }
    return rows;
}

// RLE8 lines of width 8: runs, an absolute run with its pad, a delta that
// moves down a line, and an early end of bitmap.
const Bytes RLE8_DATA = {
    0x03, 0x07, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00,  // 07 07 07 01 02 03
    0x00, 0x02, 0x02, 0x01,                                      // delta: 2 right, 1 down
    0x02, 0x09, 0x00, 0x00,                                      // 09 09 from column 2
    0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01,              // then end of bitmap
};
// RLE4 lines of width 9: runs that start on odd pixels, absolute runs with
// and without a pad byte, a delta within the line.
const Bytes RLE4_DATA = {
    0x05, 0x12, 0x00, 0x00,                          // 1 2 1 2 1
    0x01, 0xA0, 0x04, 0x12, 0x00, 0x00,              // A 1 2 1 2
    0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00,  // 1 2 3 4 5
    0x01, 0xA0, 0x00, 0x03, 0x12, 0x30, 0x00, 0x02, 0x02, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x01,
};

void makeReadSeeds(const fs::path& dir) {
    int layout = 0;
    for (int kind : {16, 32, 64}) {
        for (int bits : {1, 4, 8, 24}) {
            BmpShape s;
            s.headerKind = kind;
            s.width = 5 + bits % 7;
            s.height = 3;
            s.bitCount = bits;
            s.xPelsPerMetre = 2835;
            s.yPelsPerMetre = 3780;
            s.rows = rowsFor(s.width, s.height, bits);
            save(dir, "plain-" + std::to_string(kind) + "-" + std::to_string(bits) + ".bmp",
                 withOptions(buildBmp(s), layout % 8, 0, 1, 6, 0, 0, layout % 2));
            ++layout;
        }
    }
    for (int kind : {16, 64}) {
        BmpShape rle8;
        rle8.headerKind = kind;
        rle8.width = 8;
        rle8.height = 5;
        rle8.compression = 1;
        rle8.pixelData = RLE8_DATA;
        save(dir, "rle8-" + std::to_string(kind) + ".bmp", withOptions(buildBmp(rle8), 3, 0, 2));
        BmpShape rle4 = rle8;
        rle4.width = 9;
        rle4.bitCount = 4;
        rle4.compression = 2;
        rle4.pixelData = RLE4_DATA;
        save(dir, "rle4-" + std::to_string(kind) + ".bmp",
             withOptions(buildBmp(rle4), 1, 0, 0, 6, 0, 0, 1));
    }
    // A wide RLE8 line: more than half the block, so the block holds one line.
    BmpShape wide;
    wide.width = 7000;
    wide.height = 2;
    wide.compression = 1;
    wide.pixelData = {0xFF, 0x11, 0xFF, 0x22, 0x00, 0x00, 0x00, 0x05,
                      1,    2,    3,    4,    5,    0x00, 0x00, 0x01};
    save(dir, "rle8-wide.bmp", withOptions(buildBmp(wide), 2));

    BmpShape topDown;
    topDown.width = 3;
    topDown.height = -2;
    topDown.rows = rowsFor(3, 2, 8);
    save(dir, "top-down.bmp", withOptions(buildBmp(topDown), 3, 0, 1));

    // Claims far more than the file holds.
    BmpShape huge;
    huge.width = 32767;
    huge.height = 32767;
    huge.bitCount = 4;
    huge.compression = 2;
    huge.pixelData = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    save(dir, "huge-rle4.bmp", withOptions(buildBmp(huge), 0));
    huge.bitCount = 8;
    huge.compression = 0;
    huge.pixelData = Bytes(40, 0x5A);
    save(dir, "huge-plain.bmp", withOptions(buildBmp(huge), 1));

    for (bool wideForm : {false, true}) {
        const int kind = wideForm ? 64 : 32;
        std::vector<ArrayElement> elements;
        for (const char* type : {"CI", "BM", "CP", "IC", "PT"}) {
            ArrayElement e;
            e.type = type;
            e.bitmap.headerKind = kind;
            e.bitmap.width = 4;
            e.bitmap.height = 4;
            e.bitmap.bitCount = std::string(type) == "IC" || std::string(type) == "PT" ? 1 : 4;
            e.bitmap.rows = rowsFor(4, 4, e.bitmap.bitCount);
            elements.push_back(e);
        }
        const std::string form = wideForm ? "wide" : "core";
        for (int image = 0; image < 5; ++image) {
            save(dir, "array-" + form + "-" + std::to_string(image) + ".bmp",
                 withOptions(buildArray(elements), image + 3, image, 1, 6, 0, 0, image % 2));
        }
        // The same array ending in a cycle back to its second element.
        Bytes cyclic = buildArray(elements);
        std::size_t last = 0;
        for (std::size_t at = 0; at + 10 <= cyclic.size();) {
            last = at;
            const std::uint32_t next = bmpline::test::readLe(cyclic, at + 6, 4);
            if (next == 0) {
                break;
            }
            at = next;
        }
        bmpline::test::patchLe(cyclic, last + 6, bmpline::test::readLe(cyclic, 6, 4), 4);
        save(dir, "array-" + form + "-cycle.bmp", withOptions(cyclic, 3, -1));
    }

    // Stream and memory faults at a few points of an RLE read and an array read.
    BmpShape faulty;
    faulty.compression = 1;
    faulty.width = 8;
    faulty.height = 5;
    faulty.pixelData = RLE8_DATA;
    const Bytes rleFile = buildBmp(faulty);
    for (int fault = 1; fault <= 5; ++fault) {
        for (int at : {1, 3, 260}) {
            save(dir, "fault-" + std::to_string(fault) + "-" + std::to_string(at) + ".bmp",
                 withOptions(rleFile, 3, 0, 0, fault, at - 1, 255));
        }
    }
}

// The write target's bytes: class, kind, flags, layout, width (2), height,
// line-count adjust, chunk, seek probe, two resolutions (3 each), fault kind,
// fault ordinal (2), extras, a raw description (class, bits, compression,
// width (2), height); then 768 palette bytes when the flags ask, then pixels.
constexpr std::size_t FAULT_AT = 16;
constexpr std::size_t EXTRAS_AT = 19;

Bytes writeSeed(int imageClass, int kind, int flags, int layout, int width, int height, int chunk,
                const Bytes& pixels) {
    Bytes b = {static_cast<std::uint8_t>(imageClass),
               static_cast<std::uint8_t>(kind),
               static_cast<std::uint8_t>(flags),
               static_cast<std::uint8_t>(layout),
               static_cast<std::uint8_t>(width - 1),
               static_cast<std::uint8_t>((width - 1) >> 8),
               static_cast<std::uint8_t>(height - 1),
               1,
               static_cast<std::uint8_t>(chunk),
               3,
               72,
               0,
               0,
               0x2C,
               0x01,
               0,
               0,
               0,
               0,
               0,
               1,
               1,
               0,
               4,
               0,
               2};
    if ((flags & 0x08) != 0) {
        for (int i = 0; i < 768; ++i) {
            b.push_back(static_cast<std::uint8_t>(255 - i / 3));
        }
    }
    // A loop, not insert: GCC 12 at -O2 sees a false out-of-bounds memmove there.
    for (const std::uint8_t byte : pixels) {
        b.push_back(byte);
    }
    return b;
}

void makeWriteSeeds(const fs::path& dir) {
    Bytes pixels;
    for (int i = 0; i < 96; ++i) {
        pixels.push_back(static_cast<std::uint8_t>(i % 5 == 0 ? 0x40 : i * 53));
    }
    int n = 0;
    for (int imageClass = 0; imageClass < 6; ++imageClass) {
        for (int kind = 0; kind < 4; ++kind) {
            for (int rle : {0, 1, 3}) {
                const int flags = rle | (n % 3 == 0 ? 0x08 : 0) | (n % 4 == 1 ? 0x10 : 0) |
                                  (n % 5 == 2 ? 0x20 : 0) | (n % 7 == 3 ? 0x04 : 0);
                save(
                    dir, "write-" + std::to_string(n) + ".bin",
                    writeSeed(imageClass, kind, flags, n % 8, 5 + n % 9, 3 + n % 4, n % 8, pixels));
                ++n;
            }
        }
    }
    // Lines too wide for two in the block, and one with a run pattern that
    // encodes to 1.6 times its bytes.
    Bytes costly;
    for (int i = 0; i < 200; ++i) {
        const auto v = static_cast<std::uint8_t>(4 * i);
        costly.insert(costly.end(),
                      {v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2),
                       static_cast<std::uint8_t>(v + 3), static_cast<std::uint8_t>(v + 3)});
    }
    save(dir, "write-wide-rle8.bin", writeSeed(4, 0, 0x41, 1, 32000, 2, 1, costly));
    save(dir, "write-wide-rle4.bin", writeSeed(2, 3, 0x43, 1, 12000, 2, 1, costly));
    save(dir, "write-wide-rgb.bin", writeSeed(5, 2, 0x40, 3, 21844, 2, 1, costly));
    save(dir, "write-too-wide-rgb.bin", writeSeed(5, 2, 0x40, 3, 21845, 2, 1, costly));
    // Faults: a short write, a wrong seek at close, a failing close and open, a
    // failing allocation; writing goes on after the failure in every other one.
    for (int fault = 0; fault < 10; ++fault) {
        Bytes b = writeSeed(3, fault % 4, 0x81, 3, 9, 3, 2, pixels);
        b[FAULT_AT] = static_cast<std::uint8_t>(fault % 5 + (fault == 5 ? 31 << 3 : 0));
        b[FAULT_AT + 1] = static_cast<std::uint8_t>(fault * 7);
        b[EXTRAS_AT] = static_cast<std::uint8_t>(fault % 2);
        save(dir, "write-fault-" + std::to_string(fault) + ".bin", b);
    }
    // Descriptions the writer must refuse: class 4, 4-bit bilevel, RGB at 4
    // bits, width 0, height -1, compression 3.
    const std::uint8_t refused[][6] = {{5, 8, 0, 4, 0, 2},    {1, 4, 0, 4, 0, 2},
                                       {4, 4, 0, 4, 0, 2},    {2, 8, 0, 0, 0, 2},
                                       {2, 8, 0, 4, 0, 0xFF}, {2, 8, 3, 4, 0, 2}};
    for (const auto& raw : refused) {
        Bytes b = writeSeed(4, 0, 0, 1, 4, 2, 1, pixels);
        b[EXTRAS_AT] = 0x02;
        std::copy(std::begin(raw), std::end(raw), b.begin() + EXTRAS_AT + 1);
        save(dir, "write-refused-" + std::to_string(&raw - refused) + ".bin", b);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FUZZ_CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "read");
    fs::create_directories(root / "write");
    makeReadSeeds(root / "read");
    makeWriteSeeds(root / "write");
    return 0;
}
