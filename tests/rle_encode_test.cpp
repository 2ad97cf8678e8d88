// encodeRleBlock: the run choices of the RLE8 / RLE4 encoder, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bmpwrite/writer.h"
#include "core/record.h"
#include "rle_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t RLE8 = 1;
constexpr std::int32_t RLE4 = 2;
constexpr std::uint8_t UNTOUCHED = 0xEE;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// count bytes first, first + 1, ...: neighbours always differ.
Bytes counting(int count, int first = 0) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(first + i));
    }
    return out;
}

bmpline::HandleRecord encoderFor(std::int32_t compression, std::int16_t width) {
    bmpline::HandleRecord record{};
    record.compression = compression;
    record.width = width;
    record.storedBitCount = compression == RLE8 ? 8 : 4;
    record.storedLineBytes =
        static_cast<std::uint16_t>(bmpline::paddedLineBytes(width, record.storedBitCount));
    return record;
}

// Encodes the lines (each padded to the stored size with `pad`) as one block;
// checks that nothing lands past the bytes it reports.
Bytes encode(std::int32_t compression, std::int16_t width, const std::vector<Bytes>& lines,
             std::uint8_t pad = 0) {
    const bmpline::HandleRecord record = encoderFor(compression, width);
    Bytes block;
    for (Bytes line : lines) {
        line.resize(record.storedLineBytes, pad);
        block.insert(block.end(), line.begin(), line.end());
    }
    Bytes output(2 * block.size() + 2 * lines.size() + 16, UNTOUCHED);
    const std::uint16_t n = bmpline::encodeRleBlock(record, output.data(), block.data(),
                                                    static_cast<std::int16_t>(lines.size()));
    EXPECT_LE(n, output.size());
    for (std::size_t i = n; i < output.size(); ++i) {
        EXPECT_EQ(output[i], UNTOUCHED) << "written past the reported end at " << i;
    }
    output.resize(std::min<std::size_t>(n, output.size()));
    return output;
}

struct EncodeCase {
    const char* what;
    std::int32_t compression;
    std::int16_t width;
    std::vector<Bytes> lines;  // pixel bytes; pad bytes are added as garbage
    Bytes encoded;
};

// Lines without pad bytes encode exactly as the run rules say; lines with pad
// bytes encode their pixel bytes only, whatever the pad bytes hold.
TEST(EncodeRleBlock, ChoosesTheRunsOfTheRunRules) {
    // clang-format off
    const EncodeCase cases[] = {
        {"eight equal bytes", RLE8, 8, {Bytes(8, 0x41)},
         {0x05, 0x41, 0x00, 0x03, 0x41, 0x41, 0x41, 0x00, 0x00, 0x00}},
        {"eight different bytes", RLE8, 8, {counting(8, 1)},
         {0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00}},
        {"four equal bytes stay absolute", RLE8, 4, {Bytes(4, 5)},
         {0x00, 0x04, 5, 5, 5, 5, 0x00, 0x00}},
        {"a pair in the middle", RLE8, 8, {{0x0A, 0x0B, 0x0C, 0x0D, 0x0D, 0x0E, 0x0F, 0x10}},
         {0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00,  // absolute 3, padded
          0x02, 0x0D,                          // the pair
          0x00, 0x03, 0x0E, 0x0F, 0x10, 0x00,  // absolute 3, padded
          0x00, 0x00}},
        {"a pair three bytes from the end", RLE8, 8,
         {{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0E, 0x0F, 0x10}},
         {0x00, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x04, 0x0E, 0x0E, 0x0F, 0x10, 0x00, 0x00}},
        {"pairs", RLE8, 8, {{1, 1, 2, 2, 3, 3, 4, 4}},
         {0x02, 1, 0x02, 2, 0x00, 0x04, 3, 3, 4, 4, 0x00, 0x00}},
        {"sixteen equal bytes", RLE8, 16, {Bytes(16, 9)},
         {0x0D, 9, 0x00, 0x03, 9, 9, 9, 0x00, 0x00, 0x00}},
        {"a repeat, then different bytes", RLE8, 16, {Bytes(8, 9) + counting(8, 1)},
         {0x08, 9, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00}},
        {"a long repeat inside", RLE8, 12, {{1, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 6}},
         {0x02, 1, 0x00, 0x03, 2, 3, 4, 0x00, 0x04, 5, 0x00, 0x03, 5, 5, 6, 0x00, 0x00, 0x00}},
        {"RLE4, eight equal bytes", RLE4, 16, {Bytes(8, 0x12)},
         {0x0A, 0x12, 0x00, 0x06, 0x12, 0x12, 0x12, 0x00, 0x00, 0x00}},
        {"RLE4, a repeat then different bytes", RLE4, 16,
         {{0x11, 0x11, 0x11, 0x11, 0x22, 0x33, 0x44, 0x55}},
         {0x08, 0x11, 0x00, 0x08, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00}},
        {"two lines in one block", RLE8, 4, {Bytes(4, 5), Bytes(4, 6)},
         {0x00, 0x04, 5, 5, 5, 5, 0x00, 0x00, 0x00, 0x04, 6, 6, 6, 6, 0x00, 0x00}},
        // Width-exact lines: pad bytes are not pixels.
        {"width 5: three pad bytes left out", RLE8, 5, {counting(5, 1)},
         {0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x00, 0x00}},
        {"width 5, two lines at a stride of 8", RLE8, 5, {counting(5, 1), Bytes(5, 9)},
         {0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x00, 0x00,  //
          0x02, 9, 0x00, 0x03, 9, 9, 9, 0x00, 0x00, 0x00}},
        {"RLE4, width 7: the last run has 7 pixels", RLE4, 7, {{0x12, 0x34, 0x56, 0x70}},
         {0x00, 0x07, 0x12, 0x34, 0x56, 0x70, 0x00, 0x00}},
        {"RLE4, width 5", RLE4, 5, {{0x12, 0x34, 0x50}},
         {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00}},
        {"RLE4, width 9: a repeat, then 5 pixels", RLE4, 9, {{0x11, 0x11, 0x23, 0x45, 0x60}},
         {0x04, 0x11, 0x00, 0x05, 0x23, 0x45, 0x60, 0x00, 0x00, 0x00}},
        // Lines too short for an absolute run: one encoded run per byte.
        {"width 1", RLE8, 1, {{7}}, {0x01, 7, 0x00, 0x00}},
        {"width 2", RLE8, 2, {{7, 8}}, {0x01, 7, 0x01, 8, 0x00, 0x00}},
        {"width 2, equal bytes", RLE8, 2, {{7, 7}}, {0x01, 7, 0x01, 7, 0x00, 0x00}},
        {"width 3 is one absolute run", RLE8, 3, {{1, 2, 3}},
         {0x00, 0x03, 1, 2, 3, 0x00, 0x00, 0x00}},
        {"RLE4, width 1", RLE4, 1, {{0x50}}, {0x01, 0x50, 0x00, 0x00}},
        {"RLE4, width 2", RLE4, 2, {{0x56}}, {0x02, 0x56, 0x00, 0x00}},
        {"RLE4, width 3", RLE4, 3, {{0x56, 0x70}}, {0x02, 0x56, 0x01, 0x70, 0x00, 0x00}},
        {"RLE4, width 4", RLE4, 4, {{0x56, 0x78}}, {0x02, 0x56, 0x02, 0x78, 0x00, 0x00}},
        {"width 0: an end of line each", RLE8, 0, {{}, {}}, {0x00, 0x00, 0x00, 0x00}},
        {"no lines", RLE8, 8, {}, {}},
    };
    // clang-format on
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.compression, c.width, c.lines, /*pad=*/0xA7), c.encoded);
    }
}

// Runs never pass the count limit (255 bytes RLE8, 127 bytes RLE4); what is left
// after a full absolute run goes out as one encoded run per byte.
TEST(EncodeRleBlock, SplitsRunsAtTheCountLimit) {
    const Bytes eol = {0x00, 0x00};
    // clang-format off
    const EncodeCase cases[] = {
        {"255 different bytes: one full absolute run", RLE8, 255, {counting(255)},
         Bytes{0x00, 0xFF} + counting(255) + Bytes{0x00} + eol},
        {"256: the last byte on its own", RLE8, 256, {counting(256)},
         Bytes{0x00, 0xFF} + counting(255) + Bytes{0x00, 0x01, 0xFF} + eol},
        {"257: two bytes on their own", RLE8, 257, {counting(257)},
         Bytes{0x00, 0xFF} + counting(255) + Bytes{0x00, 0x01, 0xFF, 0x01, 0x00} + eol},
        {"258: three left make an absolute run", RLE8, 258, {counting(258)},
         Bytes{0x00, 0xFF} + counting(255) + Bytes{0x00, 0x00, 0x03, 0xFF, 0x00, 0x01, 0x00} +
             eol},
        {"256 ending in a pair: the run stops one short", RLE8, 256,
         {counting(255) + Bytes{254}},
         Bytes{0x00, 0xFE} + counting(254) + Bytes{0x01, 254, 0x01, 254} + eol},
        {"300 equal bytes", RLE8, 300, {Bytes(300, 7)},
         Bytes{0xFF, 7, 0x2A, 7, 0x00, 0x03, 7, 7, 7, 0x00} + eol},
        {"RLE4, 129 different bytes", RLE4, 258, {counting(129)},
         Bytes{0x00, 0xFE} + counting(127) + Bytes{0x00, 0x02, 127, 0x02, 128} + eol},
        {"RLE4, 129 bytes of an odd width", RLE4, 257, {counting(128) + Bytes{0x80}},
         Bytes{0x00, 0xFE} + counting(127) + Bytes{0x00, 0x02, 127, 0x01, 0x80} + eol},
        {"RLE4, 150 equal bytes", RLE4, 300, {Bytes(150, 0x12)},
         Bytes{0xFE, 0x12, 0x28, 0x12, 0x00, 0x06, 0x12, 0x12, 0x12, 0x00} + eol},
    };
    // clang-format on
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.compression, c.width, c.lines, /*pad=*/0xA7), c.encoded);
    }
}

// Any line, read back by a strict reader, gives its pixels back and costs at most
// twice its pixel bytes plus the end of line, the bound the block is sized on.
TEST(EncodeRleBlock, AnyLineReadsBackStrictlyWithinTheSizeBound) {
    std::mt19937 random(20240611);
    for (std::int32_t compression : {RLE8, RLE4}) {
        const bool rle4 = compression == RLE4;
        for (int trial = 0; trial < 1500; ++trial) {
            const auto width = static_cast<std::int16_t>(1 + random() % 700);
            const int bytes = rle4 ? (width + 1) / 2 : width;
            // Short runs over a small alphabet, so every kind of run and tail turns up.
            Bytes line;
            const int alphabet = 2 + static_cast<int>(random() % 6);
            while (static_cast<int>(line.size()) < bytes) {
                const auto value = static_cast<std::uint8_t>(random() % alphabet * 0x11);
                const int run = 1 + static_cast<int>(random() % (trial % 3 == 0 ? 300 : 4));
                line.insert(line.end(), static_cast<std::size_t>(run), value);
            }
            line.resize(static_cast<std::size_t>(bytes));
            if (rle4 && width % 2 != 0) {
                line.back() &= 0xF0;
            }
            SCOPED_TRACE(testing::Message()
                         << (rle4 ? "RLE4" : "RLE8") << ", width " << width << ", trial " << trial);
            const Bytes encoded = encode(compression, width, {line}, /*pad=*/0x5C);
            ASSERT_LE(encoded.size(), 2u * static_cast<std::size_t>(bytes) + 2);
            const bmpline::test::StrictRle read =
                bmpline::test::readRleStrictly(encoded + Bytes{0x00, 0x01}, width, rle4);
            ASSERT_EQ(read.fault, "");
            ASSERT_EQ(read.lines.size(), 1u);
            Bytes pixels;
            for (int k = 0; k < width; ++k) {
                const std::uint8_t b = line[static_cast<std::size_t>(rle4 ? k / 2 : k)];
                pixels.push_back(rle4 ? static_cast<std::uint8_t>(k % 2 == 0 ? b >> 4 : b & 0x0F)
                                      : b);
            }
            ASSERT_EQ(read.lines[0], pixels);
        }
    }
}

}  // namespace
