// Writes the seed inputs of both fuzz targets: small files of every header
// kind and size, depth and compression (RLE8/4/24 with deltas and escapes,
// Huffman 1D, bit fields, bitmap arrays with CI and CP elements, single icons),
// each followed by the read target's option bytes, and image descriptions for
// the write target.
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
// fault ordinal, short-by, flags (1 line by line, 2 RGBA delivery). Fault
// kind 6 is none.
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

    // Windows headers beyond 40 bytes, bit fields after a 40-byte header or in
    // the header, with and without alpha, and the default masks.
    struct Fields {
        const char* name;
        int infoBytes, bits;
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
    };
    const Fields fields[] = {
        {"v2-32", 52, 32, 3, {0xFF000000, 0x00FF0000, 0x0000FF00}},
        {"v3-16-alpha", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"v4-16-565", 108, 16, 3, {0xF800, 0x07E0, 0x001F, 0}},
        {"v5-32-1010102", 124, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        {"40-16-fields", 0, 16, 3, {0x7C00, 0x03E0, 0x001F}},
        {"40-32-alpha-fields", 0, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
        {"40-16", 0, 16, 0, {}},
        {"40-32", 0, 32, 0, {}},
        {"v5-8", 124, 8, 0, {}},
        {"40-2", 0, 2, 0, {}},
    };
    for (const Fields& f : fields) {
        BmpShape s;
        s.infoBytes = f.infoBytes;
        s.width = 7;
        s.height = f.bits == 32 ? -3 : 3;
        s.bitCount = f.bits;
        s.compression = f.compression;
        s.masks = f.masks;
        s.rows = rowsFor(s.width, 3, f.bits);
        save(dir, "fields-" + std::string(f.name) + ".bmp",
             withOptions(buildBmp(s), layout % 8, 0, 2, 6, 0, 0, layout % 2));
        ++layout;
    }
    // OS/2 2.x headers cut short: the fields past their size read as 0.
    for (int infoBytes : {16, 20, 24, 36, 60}) {
        BmpShape s;
        s.headerKind = 64;
        s.infoBytes = infoBytes;
        s.width = 6;
        s.height = 2;
        s.bitCount = infoBytes == 20 ? 8 : 4;
        s.compression = infoBytes == 20 ? 1 : 0;
        if (s.compression != 0) {
            s.pixelData = {0x03, 0x07, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
        } else {
            s.rows = rowsFor(6, 2, 4);
        }
        save(dir, "os2-short-" + std::to_string(infoBytes) + ".bmp",
             withOptions(buildBmp(s), layout++ % 8, 0, 1));
    }
    // OS/2 RLE24: runs of a pixel, absolute runs with and without a pad byte, a
    // delta and an early end of bitmap.
    BmpShape rle24;
    rle24.headerKind = 64;
    rle24.width = 6;
    rle24.height = 4;
    rle24.bitCount = 24;
    rle24.compression = 4;
    rle24.pixelData = {
        0x02, 1,    2,    3,    0x00, 0x03, 4,    5, 6, 7, 8,    9,    10, 11, 12, 0x00,  // pad
        0x00, 0x00, 0x00, 0x04, 1,    1,    1,    2, 2, 2, 3,    3,    3,  4,  4,  4,
        0x00, 0x00, 0x00, 0x02, 0x02, 0x01, 0x01, 9, 9, 9, 0x00, 0x01,
    };
    save(dir, "rle24.bmp", withOptions(buildBmp(rle24), 1, 0, 2, 6, 0, 0, 1));
    // OS/2 Huffman 1D: lines with makeup codes, then the end of the data; and
    // the same data damaged in its second line.
    BmpShape huffman;
    huffman.headerKind = 64;
    huffman.width = 150;
    huffman.height = 3;
    huffman.bitCount = 1;
    huffman.compression = 3;
    std::vector<std::vector<std::uint8_t>> mono(3, std::vector<std::uint8_t>(150, 0));
    std::fill(mono[0].begin() + 3, mono[0].begin() + 70, 1);
    std::fill(mono[1].begin(), mono[1].begin() + 1, 1);
    std::fill(mono[1].begin() + 140, mono[1].end(), 1);
    for (std::size_t x = 0; x < 150; x += 3) {
        mono[2][x] = 1;
    }
    huffman.pixelData = bmpline::test::huffmanData(mono);
    save(dir, "huffman.bmp", withOptions(buildBmp(huffman), 3, 0, 1));
    huffman.pixelData[12] ^= 0xFF;
    save(dir, "huffman-damaged.bmp", withOptions(buildBmp(huffman), 0, 0, 0, 6, 0, 0, 1));
    // Single icons and pointers, not in an array, in both forms.
    for (const char* type : {"CI", "CP", "IC", "PT"}) {
        for (int kind : {32, 64}) {
            ArrayElement e;
            e.type = type;
            e.bitmap.headerKind = kind;
            e.bitmap.width = 5;
            e.bitmap.height = 6;
            e.bitmap.bitCount = std::string(type) == "IC" || std::string(type) == "PT" ? 1 : 8;
            e.bitmap.rows = rowsFor(5, 6, e.bitmap.bitCount);
            save(dir, "single-" + std::string(type) + "-" + std::to_string(kind) + ".bmp",
                 withOptions(bmpline::test::buildSingle(e), layout++ % 8, 1, 1));
        }
    }

    // RGBA delivery: icons and pointers with masks of every case, alone and in
    // an array, alpha bit fields, and faults while the masks are read.
    constexpr int ALPHA = 2;
    std::vector<ArrayElement> icons;
    for (const char* type : {"CI", "CP", "IC", "PT"}) {
        for (int kind : {32, 64}) {
            const bool mono = std::string(type) == "IC" || std::string(type) == "PT";
            ArrayElement e;
            e.type = type;
            e.bitmap.headerKind = kind;
            e.bitmap.width = 5;
            e.bitmap.height = mono ? 6 : 3;
            e.bitmap.bitCount = mono ? 1 : kind == 32 ? 4 : 24;
            e.bitmap.rows = rowsFor(5, e.bitmap.height, e.bitmap.bitCount);
            if (!mono) {
                e.mask = {.width = 5, .height = 6, .rows = rowsFor(5, 6, 1)};
            }
            save(dir, "alpha-" + std::string(type) + "-" + std::to_string(kind) + ".bmp",
                 withOptions(bmpline::test::buildSingle(e), 1 + layout % 3, 0, 1, 6, 0, 0,
                             ALPHA + layout % 2));
            ++layout;
            if (kind == 32) {
                icons.push_back(e);
            }
        }
    }
    ArrayElement plain;
    plain.bitmap = {.headerKind = 32, .width = 3, .height = 2, .rows = rowsFor(3, 2, 8)};
    icons.insert(icons.begin() + 1, plain);
    for (int image = 0; image < 5; ++image) {
        save(dir, "alpha-array-" + std::to_string(image) + ".bmp",
             withOptions(buildArray(icons), 1 + image % 3, image, 0, 6, 0, 0, ALPHA));
    }
    for (const Fields& f : fields) {
        if (f.masks.size() == 4 && f.masks[3] != 0) {
            BmpShape s;
            s.infoBytes = f.infoBytes;
            s.width = 7;
            s.height = 3;
            s.bitCount = f.bits;
            s.compression = f.compression;
            s.masks = f.masks;
            s.rows = rowsFor(s.width, 3, f.bits);
            save(dir, "alpha-fields-" + std::string(f.name) + ".bmp",
                 withOptions(buildBmp(s), 3, 0, 1, 6, 0, 0, ALPHA + 1));
        }
    }
    const Bytes alphaIcon = bmpline::test::buildSingle(icons.front());
    for (int fault = 2; fault <= 5; ++fault) {
        for (int at : {6, 12}) {
            save(dir, "alpha-fault-" + std::to_string(fault) + "-" + std::to_string(at) + ".bmp",
                 withOptions(alphaIcon, 3, 0, 0, fault, at - 1, 1, ALPHA));
        }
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

// A piece of a compact read input (read_fuzzer.cpp): bytes, how often they
// repeat, and a 32-bit field in them that grows by `step` with every copy.
struct Piece {
    Bytes bytes;
    std::uint32_t count = 1;
    std::uint8_t fieldAt = 255;
    std::uint16_t step = 0;
};

// Bytes written once, as pieces of at most 255.
std::vector<Piece> once(const Bytes& bytes) {
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 255) {
        const auto end = bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 255));
        pieces.push_back({Bytes(bytes.begin() + static_cast<long>(at), end)});
    }
    return pieces;
}

Bytes compact(const std::vector<std::vector<Piece>>& parts) {
    Bytes out = {'X', 'P'};
    for (const std::vector<Piece>& part : parts) {
        for (const Piece& p : part) {
            out.push_back(static_cast<std::uint8_t>(p.bytes.size()));
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
            for (int i = 0; i < 4; ++i) {
                out.push_back(static_cast<std::uint8_t>(p.count >> (8 * i)));
            }
            out.insert(out.end(), {p.fieldAt, static_cast<std::uint8_t>(p.step),
                                   static_cast<std::uint8_t>(p.step >> 8)});
        }
    }
    return out;
}

// Compact inputs for files of megabytes, named `large-*`: sums a file controls
// just short of where a 32-bit counter would overflow or a limit bites, so
// that a mutated count crosses it.
void makeLargeReadSeeds(const fs::path& dir) {
    using bmpline::test::bits;
    const std::string eol = "000000000001";
    const std::string endOfData = eol + eol + eol + eol + eol + eol;
    BmpShape huffman;
    huffman.headerKind = 64;
    huffman.width = 8;
    huffman.height = 2;
    huffman.bitCount = 1;
    huffman.compression = 3;
    huffman.paletteBgr = {255, 255, 255, 0, 0, 0};
    const Bytes huffmanHeaders = buildBmp(huffman);
    // An EOL ending on a byte, then pairs of makeup codes of 2560 (three bytes):
    // 800,000 of them, 2.05 x 10^9 pixels, a white or a black run.
    const Piece makeups = {{0x01, 0xF0, 0x1F}, 400000};
    const Bytes alignedEol = bits("0000" + eol);
    save(dir, "large-huffman-white-makeups.bin",
         withOptions(compact({once(huffmanHeaders),
                              once(alignedEol),
                              {makeups},
                              once(bits("00110101" + std::string("11") + endOfData))}),
                     1));
    save(dir, "large-huffman-black-makeups.bin",
         withOptions(compact({once(huffmanHeaders),
                              once(bits("0000" + eol + "00110101")),
                              {makeups},
                              once(bits("0000110111" + endOfData))}),
                     1));

    // RLE at the widest lines: deltas right and down adding up past the width
    // and the height, runs adding up past the line.
    BmpShape rle;
    rle.width = 32767;
    rle.height = 32767;
    rle.bitCount = 8;
    rle.compression = 1;
    save(dir, "large-rle8-deltas-past-the-image.bin",
         withOptions(compact({once(buildBmp(rle)),
                              {{{0, 2, 255, 0}, 200}},
                              once({5, 7, 0, 0}),
                              {{{0, 2, 0, 255}, 200}},
                              once({3, 9, 0, 1})}),
                     1));
    rle.bitCount = 4;
    rle.compression = 2;
    save(dir, "large-rle4-runs-past-the-line.bin",
         withOptions(compact({once(buildBmp(rle)),
                              {{{255, 0x12}, 100000}},
                              {{{0, 3, 0x34, 0x50, 0, 0}, 1000}},
                              once({0, 1})}),
                     1));
    rle.headerKind = 64;
    rle.width = 21844;  // the widest 24-bit line
    rle.height = 8;
    rle.bitCount = 24;
    rle.compression = 4;
    Bytes absolute = {0, 80};  // 80 pixels, 240 bytes
    for (int i = 0; i < 240; ++i) {
        absolute.push_back(static_cast<std::uint8_t>(i));
    }
    save(dir, "large-rle24-runs-past-the-line.bin",
         withOptions(compact({once(buildBmp(rle)),
                              {{{255, 1, 2, 3}, 100}},
                              once({0, 0}),
                              {{absolute, 300}},
                              once({0, 1})}),
                     2));

    // Bitmap-array chains of bare element headers after one readable element,
    // each leading to the next: 4096 elements (the limit) and 5000.
    const Bytes first =
        buildArray({{.bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 24}}});
    for (const std::uint32_t elements : {4096u, 5000u}) {
        Bytes head = first;
        bmpline::test::patchLe(head, 6, static_cast<std::uint32_t>(first.size()), 4);
        const std::uint32_t next = static_cast<std::uint32_t>(first.size()) + 14;
        const Bytes end = {'B', 'A', 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // next offset 0
        Bytes bare = end;
        bmpline::test::patchLe(bare, 6, next, 4);
        save(dir, "large-array-chain-of-" + std::to_string(elements) + ".bin",
             withOptions(compact({once(head), {{bare, elements - 2, 6, 14}}, once(end)}), 3, 100));
    }
}

// Inputs at the edges of each newer decoder, kept as regressions: each named
// after the fault it would show.
void makeReadRegressions(const fs::path& dir) {
    auto options = [](Bytes file, int image = 0) {
        return withOptions(file, 3, image, 0, 6, 0, 0, 1);
    };
    std::vector<std::vector<std::uint8_t>> mono(2, std::vector<std::uint8_t>(20, 0));
    std::fill(mono[0].begin() + 5, mono[0].end(), 1);
    BmpShape huffman;
    huffman.headerKind = 64;
    huffman.width = 20;
    huffman.height = 3;
    huffman.bitCount = 1;
    huffman.compression = 3;
    // The first line's data, then a second line whose runs pass the width.
    huffman.pixelData = bmpline::test::huffmanData(mono, false);
    std::vector<std::vector<std::uint8_t>> wider(1, std::vector<std::uint8_t>(40, 0));
    const Bytes past = bmpline::test::huffmanData(wider, false);
    huffman.pixelData.insert(huffman.pixelData.end(), past.begin(), past.end());
    save(dir, "huffman-run-past-the-line-written-outside-its-slot.bmp", options(buildBmp(huffman)));
    // Fill zeros from the line's start to the end of the data.
    huffman.pixelData = bmpline::test::huffmanData({mono[0]}, false);
    huffman.pixelData.insert(huffman.pixelData.end(), 300, 0);
    save(dir, "huffman-fill-to-the-end-of-the-data-never-ends.bmp", options(buildBmp(huffman)));

    BmpShape rle24;
    rle24.headerKind = 64;
    rle24.width = 4;
    rle24.height = 2;
    rle24.bitCount = 24;
    rle24.compression = 4;
    // An encoded run cut after its first pixel byte.
    rle24.pixelData = {0x02, 1, 2, 3, 0x00, 0x00, 0x03, 9};
    save(dir, "rle24-run-cut-inside-its-pixel-read-past-the-data.bmp", options(buildBmp(rle24)));
    // An absolute run of 9 pixels in a line of 4.
    rle24.pixelData = {0x00, 0x09};
    for (int i = 0; i < 27; ++i) {
        rle24.pixelData.push_back(static_cast<std::uint8_t>(i));
    }
    rle24.pixelData.insert(rle24.pixelData.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    save(dir, "rle24-absolute-run-past-the-line-written-outside-its-slot.bmp",
         options(buildBmp(rle24)));

    // A 32-bit mask: the channel's maximum does not fit 32 bits plus one.
    BmpShape fields;
    fields.width = 3;
    fields.height = 1;
    fields.bitCount = 32;
    fields.compression = 3;
    fields.masks = {0, 0xFFFFFFFF, 0};
    fields.rows = {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 1, 0, 0, 0}};
    save(dir, "bitfields-32-bit-mask-overflows-the-scale.bmp", options(buildBmp(fields)));
    // Alpha bit fields with a 52-byte header: the alpha mask follows the header.
    fields.infoBytes = 52;
    fields.compression = 6;
    fields.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    save(dir, "bitfields-alpha-mask-after-a-52-byte-header-read-as-palette.bmp",
         options(buildBmp(fields)));

    // 2-bit lines of 5 pixels widened in place: the last byte must not spill.
    BmpShape twoBit;
    twoBit.width = 5;
    twoBit.height = 2;
    twoBit.bitCount = 2;
    twoBit.rows = rowsFor(5, 2, 2);
    save(dir, "two-bit-odd-width-widened-past-the-line-buffer.bmp", options(buildBmp(twoBit)));

    // A single pointer's hotspot stands where an array's next offset would.
    ArrayElement pointer;
    pointer.type = "CP";
    pointer.bitmap.headerKind = 32;
    pointer.bitmap.width = 4;
    pointer.bitmap.height = 4;
    pointer.bitmap.bitCount = 4;
    pointer.bitmap.rows = rowsFor(4, 4, 4);
    Bytes single = bmpline::test::buildSingle(pointer);
    bmpline::test::patchLe(single, 6, 0x00100010, 4);
    save(dir, "single-pointer-hotspot-walked-as-a-chain.bmp", options(single, 1));
}

}  // namespace

// The icon target: a header kind, elements (type, class, flags, size, hotspot,
// display size) and their pixels; every type at every colour class, alone and
// in arrays, and a 32-bit image with alpha.
Bytes iconElement(int type, int imageClass, int flags, int width, int height, int hotspot) {
    Bytes e = {static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(imageClass),
               static_cast<std::uint8_t>(flags),
               static_cast<std::uint8_t>(width),
               static_cast<std::uint8_t>(height),
               static_cast<std::uint8_t>(hotspot),
               0,
               static_cast<std::uint8_t>(hotspot / 2),
               0,
               32,
               0,
               32,
               0};
    if ((flags & 0x04) != 0) {
        for (int i = 0; i < 768; ++i) {
            e.push_back(static_cast<std::uint8_t>(i * 37));
        }
    }
    return e;
}

Bytes iconPixels(std::size_t count, int seed) {
    Bytes pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i] =
            static_cast<std::uint8_t>((i * 131 + static_cast<std::size_t>(seed) * 7) ^ (i >> 3));
    }
    return pixels;
}

void makeIconSeeds(const fs::path& dir) {
    constexpr int ALPHA = 0x02;
    constexpr int PALETTE = 0x04;
    int n = 0;
    for (int kind : {1, 2}) {  // OS/2 core, OS/2 2.x: single icons and pointers
        for (int type = 1; type <= 4; ++type) {
            for (int imageClass = 0; imageClass < 6; ++imageClass) {
                Bytes seed = {static_cast<std::uint8_t>(kind)};
                const Bytes e = iconElement(type, imageClass, ALPHA, 15 + type, 9 + imageClass, 3);
                seed.insert(seed.end(), e.begin(), e.end());
                const Bytes pixels = iconPixels(4 * 24 * 18, n);
                seed.insert(seed.end(), pixels.begin(), pixels.end());
                save(dir, "icon-" + std::to_string(n++) + ".bin", seed);
            }
        }
    }
    // Arrays of four: icons beside plain bitmaps, palettes given, settings late;
    // elements with the 2.x and the core header.
    for (int a = 0; a < 6; ++a) {
        Bytes seed = {static_cast<std::uint8_t>(a % 2 == 0 ? 3 : 0x83), 3};  // 2.x, core
        for (int k = 0; k < 4; ++k) {
            const int flags = ALPHA | (k == a % 4 ? PALETTE : 0) | ((a + k) % 6) << 3;
            const Bytes e =
                iconElement((a + k) % 5, (a * 2 + k) % 6, flags, 8 + 9 * k, 5 + 7 * a, k);
            seed.insert(seed.end(), e.begin(), e.end());
        }
        const Bytes pixels = iconPixels(40000, a);
        seed.insert(seed.end(), pixels.begin(), pixels.end());
        save(dir, "icon-array-" + std::to_string(a) + ".bin", seed);
    }
    Bytes windows = {0};
    const Bytes e = iconElement(0, 5, ALPHA, 7, 5, 0);
    windows.insert(windows.end(), e.begin(), e.end());
    const Bytes pixels = iconPixels(4 * 7 * 5, 99);
    windows.insert(windows.end(), pixels.begin(), pixels.end());
    save(dir, "icon-alpha-bitmap.bin", windows);
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FUZZ_CORPUS_DIR [FUZZ_REGRESSIONS_DIR]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "read");
    fs::create_directories(root / "write");
    fs::create_directories(root / "icon");
    makeReadSeeds(root / "read");
    makeLargeReadSeeds(root / "read");
    makeWriteSeeds(root / "write");
    makeIconSeeds(root / "icon");
    if (argc == 3) {
        const fs::path regressions = argv[2];
        fs::create_directories(regressions / "read");
        makeReadRegressions(regressions / "read");
    }
    return 0;
}
