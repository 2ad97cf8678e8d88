// The fixtures of read_fixtures.h.
#include "read_fixtures.h"

namespace bmpline::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixel bytes of stored line y, rounded up to whole bytes but not padded: 5 pixels of 4 bits are
// 20 bits, so 3 bytes, and for y = 1 they are 14, 51, 88. Sums above 255 wrap.
Bytes rowOf(int width, int bits, int y) {
    Bytes row;
    for (int x = 0; x < (width * bits + 7) / 8; ++x) {
        row.push_back(static_cast<std::uint8_t>(x * 37 + y * 11 + 3));
    }
    return row;
}

// Uncompressed 5 x 3 image. buildBmp uses `pixelData` only when `rows` is empty, so a caller that
// switches to coded data must clear `rows` first.
BmpShape plainShape(int kind, int bits) {
    BmpShape s;
    s.headerKind = kind;
    s.width = 5;
    s.height = 3;
    s.bitCount = bits;
    for (int y = 0; y < 3; ++y) {
        s.rows.push_back(rowOf(5, bits, y));
    }
    return s;
}

// Three lines of width 5 with runs, absolute runs, a delta and end of bitmap.
const Bytes RLE8_LINES = {0x02, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x05, 0x09,
                          0x00, 0x00, 0x01, 0x07, 0x00, 0x02, 0x02, 0x00, 0x01, 0x08, 0x00, 0x01};
// A run alternates its two nibbles, so 05 AB is A B A B A. The last line codes C and D, skips one
// pixel by a delta, then codes E: its fifth pixel is never given.
const Bytes RLE4_LINES = {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00, 0x05, 0xAB, 0x00,
                          0x00, 0x02, 0xCD, 0x00, 0x02, 0x01, 0x00, 0x01, 0xE0, 0x00, 0x01};

BmpShape rleShape(int kind, int bits) {
    BmpShape s;
    s.headerKind = kind;
    s.width = 5;
    s.height = 3;
    s.bitCount = bits;
    s.compression = bits == 8 ? 1 : 2;
    s.pixelData = bits == 8 ? RLE8_LINES : RLE4_LINES;
    return s;
}

ReadFixture plainFixture(const std::string& name, const BmpShape& s) {
    const Bytes file = buildBmp(s);
    return {name, file, 1, false};
}

ReadFixture arrayFixture(const std::string& name, const BmpShape& s) {
    ArrayElement icon{.type = "CI", .bitmap = s};
    ArrayElement plain{.type = "BM", .bitmap = s};
    const Bytes file = buildArray({icon, plain});
    return {name, file, 2, true};
}

}  // namespace

// Order counts in threads_test.cpp: entry i goes to thread i % 4 and is paired with write case i %
// 5, so inserting an entry shifts the later ones.
std::vector<ReadFixture> readFixtures() {
    std::vector<ReadFixture> all;
    for (int kind : {16, 32, 64}) {
        for (int bits : {1, 4, 8, 24}) {
            all.push_back(
                plainFixture("kind" + std::to_string(kind) + "_" + std::to_string(bits) + "bit",
                             plainShape(kind, bits)));
        }
    }
    // No kind 32 here: the 12-byte core header has no compression field.
    for (int kind : {16, 64}) {
        for (int bits : {4, 8}) {
            all.push_back(
                plainFixture("kind" + std::to_string(kind) + "_rle" + std::to_string(bits),
                             rleShape(kind, bits)));
        }
    }
    for (int kind : {32, 64}) {
        const std::string form = kind == 32 ? "core" : "wide";
        for (int bits : {1, 4, 8, 24}) {
            all.push_back(arrayFixture("array_" + form + "_" + std::to_string(bits) + "bit",
                                       plainShape(kind, bits)));
        }
    }
    for (int bits : {4, 8}) {
        all.push_back(arrayFixture("array_wide_rle" + std::to_string(bits), rleShape(64, bits)));
    }
    // The newer variants: bit fields in and after the header, 2 and 16 bits,
    // shortened and longer headers, RLE24, Huffman 1D, a single colour icon.
    BmpShape fields = plainShape(16, 16);
    // Value 3 means bit fields under a Windows header but Huffman 1D under the OS/2 2.x one
    // further down.
    fields.compression = 3;
    fields.masks = {0xF800, 0x07E0, 0x001F};
    all.push_back(plainFixture("bitfields_after_header", fields));
    BmpShape v5 = plainShape(16, 32);
    v5.infoBytes = 124;
    v5.compression = 3;
    v5.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    all.push_back(plainFixture("v5_32bit", v5));
    all.push_back(plainFixture("2bit", plainShape(16, 2)));
    BmpShape shortOs2 = plainShape(64, 8);
    // 24 bytes end just after the image size field, so the resolution and colour counts are
    // absent.
    shortOs2.infoBytes = 24;
    all.push_back(plainFixture("os2_24_byte_header", shortOs2));
    BmpShape rle24 = plainShape(64, 24);
    rle24.rows.clear();
    rle24.compression = 4;
    // Two pixels of 1,2,3, then three absolute ones whose 9 bytes take a 0 to reach an even count;
    // five of 9,9,9; then a delta of 1,1 and end of bitmap, so the third line gets no pixel.
    rle24.pixelData = {0x02, 1, 2, 3,    0x00, 0x03, 4, 5, 6, 7, 8,    9,    10,   11, 12,
                       0,    0, 0, 0x05, 9,    9,    9, 0, 0, 0, 0x02, 0x01, 0x01, 0,  1};
    all.push_back(plainFixture("rle24", rle24));
    BmpShape huffman = plainShape(64, 1);
    huffman.rows.clear();
    huffman.compression = 3;
    // The all-black line matters: a coded line opens with a white run, so this one needs a white
    // run of length 0.
    huffman.pixelData = huffmanData({{0, 1, 1, 0, 0}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 1}});
    all.push_back(plainFixture("huffman", huffman));
    for (int kind : {32, 64}) {
        ArrayElement icon{.type = "CI", .bitmap = plainShape(kind, 4)};
        all.push_back({"single_icon_kind" + std::to_string(kind), buildSingle(icon), 1, false});
    }
    // RGBA delivery: icons read with their masks, bit fields with their alpha.
    for (int kind : {32, 64}) {
        const std::string form = kind == 32 ? "core" : "wide";
        ArrayElement colour{.type = "CP", .bitmap = plainShape(kind, 8)};
        // Two masks of 3 lines each, stacked, so twice the height of the colour bitmap.
        colour.mask = {.width = 5, .height = 6};
        for (int y = 0; y < 6; ++y) {
            colour.mask.rows.push_back(rowOf(5, 1, y));
        }
        ArrayElement mono{.type = "PT", .bitmap = plainShape(kind, 1)};
        // A one-bit pointer stacks both masks in its only bitmap, so its height must be even: the
        // 3 lines of plainShape get a fourth.
        mono.bitmap.height = 4;
        mono.bitmap.rows.push_back(rowOf(5, 1, 3));
        all.push_back({"alpha_single_pointer_" + form, buildSingle(colour), 1, false, true});
        all.push_back({"alpha_single_mono_" + form, buildSingle(mono), 1, false, true});
        ArrayElement plain{.type = "BM", .bitmap = plainShape(kind, 24)};
        all.push_back({"alpha_array_" + form, buildArray({colour, plain, mono}), 3, true, true});
    }
    BmpShape alphaFields = plainShape(16, 32);
    // Value 6 is bit fields with alpha: the plain 40-byte header is followed by four masks instead
    // of three.
    alphaFields.compression = 6;
    alphaFields.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    all.push_back({"alpha_bitfields_32bit", buildBmp(alphaFields), 1, false, true});
    BmpShape alpha16 = plainShape(16, 16);
    alpha16.infoBytes = 124;
    alpha16.compression = 3;
    alpha16.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    all.push_back({"alpha_bitfields_16bit_v5", buildBmp(alpha16), 1, false, true});
    return all;
}

}  // namespace bmpline::test
