// IFFSEEK: any line of an uncompressed image, forward only through run-length data,
// and the mode rules.
#include <gtest/gtest.h>

#include <vector>

#include "bmp_builder.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

// How the modes treat IFFSEEK: 0 and 3 read and may seek, 1 writes and is refused, 2 writes and
// may seek as long as the data is uncompressed.
constexpr std::uint16_t MODE_READ = 0;
constexpr std::uint16_t MODE_WRITE = 1;
constexpr std::uint16_t MODE_WRITE_RAW = 2;
constexpr std::uint16_t MODE_READ_SET = 3;

// 20 lines of 5 pixels; stored lines of 8 bytes from offset 1078.
constexpr std::int16_t LINES = 20;
// File header, info header, and a palette of 256 entries of 4 bytes.
constexpr std::int32_t BITS_OFFSET = 14 + 40 + 1024;
// 5 pixel bytes rounded up to a multiple of 4.
constexpr std::int32_t STORED_LINE = 8;

std::vector<std::uint8_t> lineOf(int i) {
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1),
            static_cast<std::uint8_t>(i + 2), static_cast<std::uint8_t>(i + 3),
            static_cast<std::uint8_t>(i + 4)};
}

std::vector<std::uint8_t> uncompressedFile() {
    BmpShape shape;
    shape.width = 5;
    shape.height = LINES;
    for (int i = 0; i < LINES; ++i) {
        shape.rows.push_back(lineOf(10 * i));
    }
    return buildBmp(shape);
}

// Line i holds four pixels of value i (RLE8) or the pixel pair i, i+1 (RLE4).
std::vector<std::uint8_t> compressedFile(int bitCount) {
    // A line is one encoded run of four pixels followed by the end-of-line escape 0, 0. The data
    // closes with the end-of-bitmap escape 0, 1.
    BmpShape shape;
    shape.width = 4;
    shape.height = LINES;
    shape.bitCount = bitCount;
    shape.compression = bitCount == 8 ? 1 : 2;
    for (int i = 0; i < LINES; ++i) {
        const auto value =
            static_cast<std::uint8_t>(bitCount == 8 ? i : ((i % 16) << 4) | ((i + 1) % 16));
        shape.pixelData.insert(shape.pixelData.end(), {4, value, 0, 0});
    }
    shape.pixelData.insert(shape.pixelData.end(), {0, 1});
    return buildBmp(shape);
}

// The pixels of compressedFile's line i, one byte per pixel, which is why the RLE4 test selects
// the index layout before comparing.
std::vector<std::uint8_t> compressedLine(int bitCount, int i) {
    if (bitCount == 8) {
        return std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(i));
    }
    const auto a = static_cast<std::uint8_t>(i % 16), b = static_cast<std::uint8_t>((i + 1) % 16);
    return {a, b, a, b};
}

// Reads one line and so moves the handle on by one. A failed read is reported here, but the test
// goes on with whatever the buffer holds.
std::vector<std::uint8_t> nextLine(std::int16_t handle, std::size_t bytes) {
    std::vector<std::uint8_t> line(bytes);
    EXPECT_EQ(IFFGETLINE(handle, 1, line.data(), 0), IFF_OK);
    return line;
}

TEST(SeekUncompressed, VisitsLinesInAnyOrderWithOneSeekEach) {
    for (std::uint16_t mode : {MODE_READ, MODE_READ_SET}) {
        SCOPED_TRACE(mode);
        MemoryHost host(uncompressedFile());
        IffImageDescription description{};
        OpenHandle h(host, mode, description);
        ASSERT_GE(h, 0);
        for (std::int16_t line : {10, 3, 19, 0, 7, 7}) {
            SCOPED_TRACE(line);
            // The log is emptied on each round so that the count below covers this seek alone.
            host.clearCalls();
            ASSERT_EQ(IFFSEEK(h, line), IFF_OK);
            const std::int32_t target = BITS_OFFSET + line * STORED_LINE;
            ASSERT_EQ(host.calls.size(), 1u);
            EXPECT_EQ(host.calls[0].kind, 's');
            EXPECT_EQ(host.calls[0].count, target);
            EXPECT_EQ(host.calls[0].origin, 0);
            EXPECT_EQ(host.position, static_cast<std::size_t>(target));
            EXPECT_EQ(h.record().currentLine, line);
            EXPECT_EQ(nextLine(h, 5), lineOf(10 * line));
            EXPECT_EQ(h.record().currentLine, line + 1);
        }
    }
}

// The line number is taken as unsigned 16 bits before it is multiplied, so -1 gives 1078 + 65535 *
// 8 = 525358 and not a place before the pixels. The product needs 32 bits: the widest case reaches
// 786420054.
TEST(SeekUncompressed, TargetIsFormedUnsignedInThirtyTwoBits) {
    struct Case {
        const char* what;
        std::int16_t width;
        int bitCount;
        std::int16_t line;
        std::int32_t target;
    };
    const Case cases[] = {
        {"line -1 is line 65535", 5, 8, -1, 1078 + 65535 * 8},
        {"wide lines", 4000, 24, 32767, 54 + 32767 * 12000},
        {"wide lines, line -1", 4000, 24, -1, 54 + 65535 * 12000},
        {"past the height", 5, 8, 25, 1078 + 25 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two lines of height are enough, because the target follows from the line size and the
        // line number and is not held against the height.
        BmpShape shape;
        shape.width = c.width;
        shape.height = 2;
        shape.bitCount = c.bitCount;
        MemoryHost host(buildBmp(shape));
        IffImageDescription description{};
        OpenHandle h(host, MODE_READ, description);
        ASSERT_GE(h, 0);
        host.clearCalls();
        // Seeking past the end of the data succeeds; the missing pixels come to light in the read
        // that follows.
        EXPECT_EQ(IFFSEEK(h, c.line), IFF_OK);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].count, c.target);
        // The record keeps the number as the caller gave it, so -1 stays -1 although the offset
        // was formed from 65535.
        EXPECT_EQ(h.record().currentLine, c.line);
        // Nothing stands there: the line read fails, it does not crash.
        std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(c.width));
        EXPECT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_READFAILED);
    }
}

// Lines of 65532 bytes: line -1 (65535) lies past what a 32-bit offset holds.
// Formed in 32 bits the target wrapped to a place inside the headers, which
// the next line read then delivered as pixels.
TEST(SeekUncompressed, ATargetPastThirtyOneBitsIsASeekFailure) {
    BmpShape shape;
    shape.width = 21844;
    shape.height = 1;
    shape.bitCount = 24;
    MemoryHost host(buildBmp(shape));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    host.clearCalls();
    EXPECT_EQ(IFFSEEK(h, -1), IFF_SEEKFAILED);
    EXPECT_EQ(host.callsOf('s'), 0) << "no seek to a wrapped place";
    EXPECT_EQ(h.record().lastError, IFF_SEEKFAILED);
    // The farthest line that fits still goes to the stream.
    ASSERT_EQ(IFFSEEK(h, 32767), IFF_OK);
    // The log was last cleared before the refused seek, so a single call proves both that the
    // refusal never reached the stream and that it does not block later seeks. The offset here is
    // 2147287098, still under the limit.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].count, 54 + 32767 * 65532);
}

TEST(SeekUncompressed, AMissedPositionIsASeekFailure) {
    MemoryHost host(uncompressedFile());
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // The log holds the calls since the host was made, including any seeks done while opening, so
    // one more than its count picks out the next seek.
    host.failSeekAt = host.callsOf('s') + 1;
    EXPECT_EQ(IFFSEEK(h, 6), IFF_SEEKFAILED);
    EXPECT_EQ(h.record().lastError, IFF_SEEKFAILED);
    // The line number moves even though the seek failed. It does not prove where the stream
    // stands, and a new seek is needed before reading on.
    EXPECT_EQ(h.record().currentLine, 6);
    ASSERT_EQ(IFFSEEK(h, 4), IFF_OK);  // a later seek works again
    EXPECT_EQ(nextLine(h, 5), lineOf(40));
}

// Run-length lines have no fixed size, so a line is reached by decoding those before it, and there
// is no way back. Seeks to the current line, ahead and behind are tried in turn on one handle.
TEST(SeekCompressed, PassesLinesOverForwardsOnly) {
    for (int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        MemoryHost host(compressedFile(bits));
        IffImageDescription description{};
        OpenHandle h(host, MODE_READ, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);

        host.clearCalls();
        EXPECT_EQ(IFFSEEK(h, 0), IFF_OK);  // already there: nothing is read
        EXPECT_TRUE(host.calls.empty());

        ASSERT_EQ(IFFSEEK(h, 10), IFF_OK);
        EXPECT_EQ(h.record().currentLine, 10);
        EXPECT_EQ(nextLine(h, 4), compressedLine(bits, 10));

        EXPECT_EQ(IFFSEEK(h, 3), IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, IFF_BADVALUE);
        EXPECT_EQ(h.record().currentLine, 11);
        EXPECT_EQ(nextLine(h, 4), compressedLine(bits, 11));

        // An empty call log is not enough here, since the decoder could pass over a line using
        // data it already holds. The block line must stay the same as well.
        const std::int16_t blockLine = h.record().decoder.blockLine;
        host.clearCalls();
        EXPECT_EQ(IFFSEEK(h, 12), IFF_OK);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(h.record().decoder.blockLine, blockLine);  // no line was passed over

        ASSERT_EQ(IFFSEEK(h, 19), IFF_OK);
        EXPECT_EQ(nextLine(h, 4), compressedLine(bits, 19));
    }
}

TEST(SeekCompressed, PastTheLastLineReportsTheFailedLine) {
    MemoryHost host(compressedFile(8));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // A target past the height is not turned away as a bad value: the decoder runs until the data
    // ends and reports a read failure. An uncompressed image accepts such a seek.
    EXPECT_EQ(IFFSEEK(h, LINES + 5), IFF_READFAILED);
    // Stopped where the lines ran out (the end-of-bitmap escape may count as one).
    EXPECT_GE(h.record().currentLine, LINES);
    EXPECT_LT(h.record().currentLine, LINES + 5);
}

// Writes three lines, goes back to the middle one and replaces it. Since stored lines all have 8
// bytes, the new line covers the old one exactly and its neighbours must survive.
TEST(SeekWriting, ModeTwoRewritesAnUncompressedLine) {
    MemoryHost host;
    IffImageDescription description = describeImage(5, 3, 1, 8);
    OpenHandle h(host, MODE_WRITE_RAW, description);
    ASSERT_GE(h, 0);
    std::vector<std::uint8_t> lines;
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> line = lineOf(10 * i);
        lines.insert(lines.end(), line.begin(), line.end());
    }
    ASSERT_EQ(IFFPUTLINE(h, 3, lines.data(), 0), IFF_OK);
    host.clearCalls();
    ASSERT_EQ(IFFSEEK(h, 1), IFF_OK);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].count, BITS_OFFSET + STORED_LINE);
    const std::vector<std::uint8_t> replacement = {9, 8, 7, 6, 5};
    ASSERT_EQ(IFFPUTLINE(h, 1, replacement.data(), 0), IFF_OK);
    ASSERT_EQ(h.close(), IFF_OK);

    const auto& file = host.bytes();
    // Closing with the stream in the middle of the file must neither cut it off nor make it
    // longer.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(BITS_OFFSET + 3 * STORED_LINE));
    const std::vector<std::uint8_t> stored(file.begin() + BITS_OFFSET, file.end());
    EXPECT_EQ(stored, (std::vector<std::uint8_t>{0,  1,  2,  3,  4,  0, 0, 0,  //
                                                 9,  8,  7,  6,  5,  0, 0, 0,  //
                                                 20, 21, 22, 23, 24, 0, 0, 0}));
    EXPECT_EQ(readLe(file, 2, 4), 54u);  // mode 2 leaves the header-time sizes
    EXPECT_EQ(readLe(file, 34, 4), 0u);
}

TEST(SeekWriting, ModeTwoRefusesRunLengthData) {
    MemoryHost host;
    IffImageDescription description = describeImage(4, 2, 1, 8, /*compression=*/1);
    OpenHandle h(host, MODE_WRITE_RAW, description);
    ASSERT_GE(h, 0);
    const std::uint8_t line[4] = {5, 5, 5, 5};
    ASSERT_EQ(IFFPUTLINE(h, 1, line, 0), IFF_OK);
    host.clearCalls();
    EXPECT_EQ(IFFSEEK(h, 0), IFF_BADVALUE);
    EXPECT_EQ(h.record().lastError, IFF_BADVALUE);
    EXPECT_TRUE(host.calls.empty());
}

// A refused seek on a mode-1 handle is a recorded failure: the file is not finished.
TEST(SeekWriting, ModeOneRefusesAndTheFileIsNotFinished) {
    // The sizes tell how far writing got: a line of 4 pixels needs no padding and adds 4 bytes to
    // the 1078 of headers and palette, an encoded line still in its block adds none, and without a
    // line not even the headers exist.
    struct Case {
        const char* what;
        std::int16_t compression;
        int linesBefore;
        std::size_t fileBytes;  // headers and what reached the stream, nothing patched
    };
    const Case cases[] = {
        {"uncompressed, after a line", 0, 1, 1078 + 4},
        {"RLE8, the block is not written", 1, 1, 1078},
        {"before any line: no headers", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = describeImage(4, 2, 1, 8, c.compression);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        const std::uint8_t line[4] = {1, 2, 3, 4};
        if (c.linesBefore > 0) {
            ASSERT_EQ(IFFPUTLINE(h, 1, line, 0), IFF_OK);
        }
        EXPECT_EQ(IFFSEEK(h, 0), IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, IFF_BADVALUE);
        // Closing still succeeds and gives up the handle. The earlier failure shows in the file
        // instead: the waiting block is dropped and the size fields keep their first values.
        EXPECT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(h.handle, -1);
        const auto& file = host.bytes();
        ASSERT_EQ(file.size(), c.fileBytes);
        // Without headers there are no size fields to look at.
        if (!file.empty()) {
            // Offset 2 is the file size and offset 34 the image size. A finished file would not
            // keep 54 and 0 there.
            EXPECT_EQ(readLe(file, 2, 4), 54u);
            EXPECT_EQ(readLe(file, 34, 4), 0u);
        }
    }
}

}  // namespace
