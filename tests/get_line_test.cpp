// IFFGETLINE: stored order, host layouts and line sizes, skipping, and the failures of reading.
#include <gtest/gtest.h>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "module_reset.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Fills buffers before a call. None of the expected pixel bytes has this value, so a byte written
// too far, or one left out, shows up in the comparison.
constexpr std::uint8_t UNTOUCHED = 0xEE;
// Added to a base layout to get its inverted form.
constexpr std::int16_t INV = IFF_LAYOUT_INVERTED;

// The tests count on the first open giving handle 0, and those that open files in a loop close
// each one so that the next open gets 0 again.
class GetLine : public ModuleTest {
   protected:
    // The mode is joined with the flag for the host's streams; the cast is needed because `|`
    // widens both to int.
    std::int16_t open(const MemoryHost& host, std::uint16_t mode = 0) {
        return IFFOPEN(host.name(), static_cast<std::uint16_t>(mode | HOST_STREAMS), &description);
    }
    // Filled by an open for reading, but read by an open for writing, so a writing test must set
    // it first.
    IffImageDescription description{};
};

// Four 3-pixel 8-bit lines 1 2 3, 4 5 6, ...: stored lines of 4 bytes.
Bytes fourLines() {
    return buildBmp(
        {.width = 3, .height = 4, .rows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}});
}

// The same four lines as RLE8 absolute runs.
Bytes fourRleLines() {
    // Each line is 0, 3 and three literal pixels, then a 0 that pads the odd run to an even
    // length, then 0, 0 for the end of the line. The last line ends with 0, 1, the end of the
    // bitmap, instead.
    return buildBmp({.width = 3,
                     .height = 4,
                     .compression = 1,
                     .pixelData = {0, 3, 1, 2, 3, 0, 0, 0, 0, 3, 4,  5,  6,  0, 0, 0,
                                   0, 3, 7, 8, 9, 0, 0, 0, 0, 3, 10, 11, 12, 0, 0, 1}});
}

int readCalls(const MemoryHost& host) { return host.callsOf('r'); }

TEST_F(GetLine, UncompressedLinesComeInStoredOrderOneReadEach) {
    MemoryHost host(fourLines());
    const std::int16_t h = open(host);
    ASSERT_EQ(h, 0);
    // Drops the calls made while opening, so the counts below cover the pixel lines alone.
    host.clearCalls();
    for (std::uint8_t i = 0; i < 4; ++i) {
        Bytes line(4, UNTOUCHED);
        ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
        EXPECT_EQ(line,
                  (Bytes{static_cast<std::uint8_t>(3 * i + 1), static_cast<std::uint8_t>(3 * i + 2),
                         static_cast<std::uint8_t>(3 * i + 3), UNTOUCHED}))
            << "line " << int{i} << ", its pad byte not delivered";
        EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, i + 1);
    }
    ASSERT_EQ(readCalls(host), 4);
    for (const StreamCall& call : host.calls) {
        // Three pixels are padded to a multiple of 4 on disk. The pad byte is read along with its
        // line, though the buffer check above shows it is not passed on.
        EXPECT_EQ(call.count, 4) << "a whole stored line per read";
    }
}

TEST_F(GetLine, ACountOfZeroTakesNothing) {
    // The coded file goes through the same checks because its lines have no fixed place in the
    // file: a decoder that ran ahead would show in the next line.
    for (const Bytes& file : {fourLines(), fourRleLines()}) {
        MemoryHost host(file);
        const std::int16_t h = open(host);
        ASSERT_EQ(h, 0);
        host.clearCalls();
        Bytes line(4, UNTOUCHED);
        EXPECT_EQ(IFFGETLINE(h, 0, line.data(), 0), IFF_OK);
        EXPECT_EQ(line, Bytes(4, UNTOUCHED));
        EXPECT_EQ(host.calls.size(), 0u);
        EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, 0);
        // The first line still comes first, so the empty request has not moved the position.
        ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
        EXPECT_EQ(line, (Bytes{1, 2, 3, UNTOUCHED}));
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(GetLine, ANullBufferSkipsLinesAndCountsThem) {
    for (const Bytes& file : {fourLines(), fourRleLines()}) {
        MemoryHost host(file);
        const std::int16_t h = open(host);
        ASSERT_EQ(h, 0);
        // Skipped lines must move the reader as delivered ones do. The next request therefore
        // gives line three, 7 8 9, from both files.
        EXPECT_EQ(IFFGETLINE(h, 2, nullptr, 0), IFF_OK);
        EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, 2);
        Bytes line(3, UNTOUCHED);
        ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
        EXPECT_EQ(line, (Bytes{7, 8, 9}));
        // Skipping the last line is no failure: the count reaches the height of 4 and the call
        // still succeeds.
        EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_OK);
        EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, 4);
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(GetLine, SplitRequestsDeliverTheSameLinesAsOne) {
    std::vector<Bytes> stored;
    for (int i = 0; i < 12; ++i) {
        // Every line differs from the others in both pixels, so a line lost or repeated where the
        // requests meet cannot go unnoticed.
        stored.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(100 + i)});
    }
    Bytes rle;
    for (const Bytes& row : stored) {
        rle.insert(rle.end(), {1, row[0], 1, row[1], 0, 0});
    }
    rle.insert(rle.end(), {0, 1});
    const Bytes files[] = {
        buildBmp({.width = 2, .height = 12, .rows = stored}),
        buildBmp({.width = 2, .height = 12, .compression = 1, .pixelData = rle})};
    for (const Bytes& file : files) {
        MemoryHost once(file), split(file);
        Bytes whole(20, UNTOUCHED), parts(20, UNTOUCHED);
        const std::int16_t a = open(once);
        const std::int16_t b = open(split);
        ASSERT_EQ(IFFGETLINE(a, 10, whole.data(), 0), IFF_OK);
        ASSERT_EQ(IFFGETLINE(b, 5, parts.data(), 0), IFF_OK);
        // Five lines of two bytes are already in place, so the second half starts at byte 10.
        ASSERT_EQ(IFFGETLINE(b, 5, parts.data() + 10, 0), IFF_OK);
        EXPECT_EQ(whole, parts);
        EXPECT_EQ(whole[0], 0);
        EXPECT_EQ(whole[19], 109);
        ASSERT_EQ(IFFCLOSE(a), IFF_OK);
        ASSERT_EQ(IFFCLOSE(b), IFF_OK);
    }
}

TEST_F(GetLine, TwentyFourBitPixelsArriveRedGreenBlueInEveryLayout) {
    MemoryHost host(buildBmp({.width = 2,
                              .height = 2,
                              .bitCount = 24,
                              .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}));
    // The layouts rearrange or invert packed pixels of lower depth; at 24 bits even the inverted
    // ones leave the values alone. The file stores blue, green, red, so 1 2 3 arrives as 3 2 1
    // each time.
    for (const int layout : {0, 1, 2, 3, INV + 0, INV + 1, INV + 2, INV + 3}) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        const std::int16_t h = open(host);
        ASSERT_EQ(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, static_cast<std::int16_t>(layout), 0, nullptr),
                  IFF_OK);
        std::int16_t size = 0;
        ASSERT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
        EXPECT_EQ(size, 6);
        // Two lines of 6 bytes and 2 guard bytes. Stored lines are padded to 8, but the second
        // delivered line starts right at byte 6.
        Bytes lines(14, UNTOUCHED);
        ASSERT_EQ(IFFGETLINE(h, 2, lines.data(), 0), IFF_OK);
        EXPECT_EQ(lines, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, UNTOUCHED, UNTOUCHED}));
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(GetLine, InvertedLayoutsTakeTheLineSizeOfTheirBaseForm) {
    struct Case {
        const char* what;
        int bits;
        std::int32_t width;
        std::int16_t layout;
        std::int16_t lineBytes;
    };
    // Packed lines round up to whole bytes: 13 pixels of 1 bit take 2 bytes, 5 pixels of 4 bits
    // take 3. The other layouts give each pixel a byte, and 24 bits always takes three per pixel.
    // Inverting changes none of these sizes.
    const Case cases[] = {
        {"24 bits packed", 24, 3000, 0, 9000},
        {"24 bits scaled", 24, 3000, 3, 9000},
        {"24 bits packed inverted", 24, 3000, INV, 9000},
        {"24 bits scaled inverted", 24, 3000, 3 + INV, 9000},
        {"1 bit packed", 1, 13, 0, 2},
        {"1 bit index", 1, 13, 1, 13},
        {"1 bit left", 1, 13, 2, 13},
        {"1 bit scaled", 1, 13, 3, 13},
        {"1 bit packed inverted", 1, 13, INV, 2},
        {"1 bit index inverted", 1, 13, 1 + INV, 13},
        {"1 bit scaled inverted", 1, 13, 3 + INV, 13},
        {"4 bits packed", 4, 5, 0, 3},
        {"4 bits packed inverted", 4, 5, INV, 3},
        {"4 bits left inverted", 4, 5, 2 + INV, 5},
        {"8 bits packed inverted", 8, 5, INV, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No rows are given since only the size is asked for and no line is read.
        MemoryHost host(buildBmp({.width = c.width, .height = 1, .bitCount = c.bits}));
        const std::int16_t h = open(host);
        ASSERT_EQ(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
        std::int16_t size = 0;
        ASSERT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
        EXPECT_EQ(size, c.lineBytes);
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(GetLine, EachLayoutFillsExactlyItsLineSize) {
    // 13 pixels of 1 bit, 1010 0101 1100 1: two lines taken in one call.
    const Bytes row = {0xA5, 0xC8};
    const Bytes index = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1};
    const auto map = [&](std::uint8_t zero, std::uint8_t one) {
        Bytes out;
        for (const std::uint8_t v : index) {
            out.push_back(v != 0 ? one : zero);
        }
        return out;
    };
    struct Case {
        std::int16_t layout;
        Bytes line;
    };
    // The packed inverted line flips whole bytes, padding included: 0xC8 becomes 0x37, with its
    // last three bits set. Unpacked, a 1 becomes 1 as an index, 128 moved to the top bit and 255
    // when scaled.
    const Case cases[] = {
        {0, row},         {INV, {0x5A, 0x37}},    {1, map(0, 1)},   {1 + INV, map(1, 0)},
        {2, map(0, 128)}, {2 + INV, map(128, 0)}, {3, map(0, 255)}, {3 + INV, map(255, 0)},
    };
    MemoryHost host(buildBmp({.width = 13, .height = 2, .bitCount = 1, .rows = {row, row}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout);
        const std::int16_t h = open(host);
        ASSERT_EQ(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
        // Two lines and three guard bytes. A line size too large would leave a gap between the
        // lines, and one too small would let the second overwrite the first.
        Bytes lines(2 * c.line.size() + 3, UNTOUCHED);
        ASSERT_EQ(IFFGETLINE(h, 2, lines.data(), 0), IFF_OK);
        Bytes expected = c.line;
        expected.insert(expected.end(), c.line.begin(), c.line.end());
        expected.insert(expected.end(), 3, UNTOUCHED);
        EXPECT_EQ(lines, expected);
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(GetLine, TwoHandlesReadInTurnEachGetTheirOwnLayout) {
    // 4-bit lines 0x3C, 0x5A: scaled 51 204 / 85 170, as indices 3 12 / 5 10.
    const Bytes file = buildBmp(
        {.width = 2, .height = 4, .bitCount = 4, .rows = {{0x3C}, {0x5A}, {0x3C}, {0x5A}}});
    MemoryHost first(file), second(file);
    IffImageDescription d1{}, d2{};
    // This handle never sets a layout, so it also shows that scaled is the default. A 4-bit value
    // is scaled by 17: 3 gives 51 and 12 gives 204.
    const std::int16_t scaled = IFFOPEN(first.name(), HOST_STREAMS, &d1);
    const std::int16_t index = IFFOPEN(second.name(), HOST_STREAMS, &d2);
    ASSERT_EQ(IFFCONTROL(index, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    const Bytes scaledLines[] = {{51, 204}, {85, 170}};
    const Bytes indexLines[] = {{3, 12}, {5, 10}};
    // Taking turns line by line would expose any layout or position shared between the two
    // handles.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i);
        Bytes a(2), b(2);
        ASSERT_EQ(IFFGETLINE(scaled, 1, a.data(), 0), IFF_OK);
        ASSERT_EQ(IFFGETLINE(index, 1, b.data(), 0), IFF_OK);
        EXPECT_EQ(a, scaledLines[i % 2]);
        EXPECT_EQ(b, indexLines[i % 2]);
    }
    EXPECT_EQ(IFFCLOSE(scaled), IFF_OK);
    EXPECT_EQ(IFFCLOSE(index), IFF_OK);
}

TEST_F(GetLine, TheLayoutMayChangeBetweenLines) {
    MemoryHost host(
        buildBmp({.width = 2, .height = 3, .bitCount = 4, .rows = {{0x3C}, {0x3C}, {0x3C}}}));
    const std::int16_t h = open(host);
    Bytes line(2);
    ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
    EXPECT_EQ(line, (Bytes{51, 204}));
    ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_LEFT + INV, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
    // The index is inverted before it moves to the high bits: 3 becomes 12 and then 192, and 12
    // becomes 3 and then 48. Inverting the finished byte 48 would give 207 instead.
    EXPECT_EQ(line, (Bytes{192, 48}));
    ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
    // Both pixels now fit in one byte, so the second must be reset to show that it is not written.
    line.assign(2, UNTOUCHED);
    ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
    EXPECT_EQ(line, (Bytes{0x3C, UNTOUCHED}));
}

TEST_F(GetLine, AFileEndingAfterItsPixelsDeliversTheRestThenFails) {
    MemoryHost host(fourLines());
    const std::int16_t h = open(host);
    Bytes lines(9, UNTOUCHED);
    // Takes three of the four lines, so the next request for three can be met by one line only.
    ASSERT_EQ(IFFGETLINE(h, 3, lines.data(), 0), IFF_OK);
    lines.assign(9, UNTOUCHED);
    EXPECT_EQ(IFFGETLINE(h, 3, lines.data(), 0), IFF_READFAILED);
    EXPECT_EQ(lines, (Bytes{10, 11, 12, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED,
                            UNTOUCHED}));
    // The count includes the line delivered before the failure, so a caller can tell from it how
    // far the read got.
    EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, 4);
    EXPECT_EQ(bmpline::lookupHandle(h)->lastError, IFF_READFAILED);
    EXPECT_EQ(IFFCLOSE(h), IFF_OK) << "a failure recorded earlier does not fail the close";
}

TEST_F(GetLine, AShortReadOfAStoredLineFailsAfterTheLinesBeforeIt) {
    MemoryHost host(fourLines());
    const std::int16_t h = open(host);
    ASSERT_EQ(h, 0);
    // Reads are counted from the host's start, those of the open included. Each uncompressed line
    // takes one read, so the first line is the next one and the second is two ahead.
    host.failReadAt = host.callsOf('r') + 2;  // the second line
    Bytes lines(9, UNTOUCHED);
    EXPECT_EQ(IFFGETLINE(h, 3, lines.data(), 0), IFF_READFAILED);
    // Only the line before the failure is checked; what the rest of the buffer holds is not laid
    // down here.
    EXPECT_EQ(Bytes(lines.begin(), lines.begin() + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, 1);
    EXPECT_EQ(bmpline::lookupHandle(h)->lastError, IFF_READFAILED);
}

TEST_F(GetLine, AWritingHandleIsRefusedAndUntouched) {
    for (const std::uint16_t mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MemoryHost host;
        // An open for writing takes the image's size and class from the description, so it is
        // filled in beforehand.
        description = describeImage(3, 2, IFF_CLASS_GRAY, 8);
        const std::int16_t h = open(host, mode);
        ASSERT_EQ(h, 0);
        host.clearCalls();
        Bytes line(3, UNTOUCHED);
        EXPECT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_BADVALUE);
        EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_BADVALUE);
        EXPECT_EQ(line, Bytes(3, UNTOUCHED));
        EXPECT_EQ(host.calls.size(), 0u);
        // The refusal is returned but not recorded on the handle, and the writer's stage stays
        // where the open left it. A stray read thus cannot spoil the writing that follows.
        EXPECT_EQ(bmpline::lookupHandle(h)->lastError, 0);
        EXPECT_EQ(bmpline::lookupHandle(h)->write.stage, bmpline::WRITER_HEADERS_PENDING);
        const Bytes put = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(IFFPUTLINE(h, 2, put.data(), 0), IFF_OK) << "the handle still writes";
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(GetLine, ModeThreeAndTopDownFilesReadLikeAnyOther) {
    MemoryHost host(fourLines());
    // Asserting handle 0 is what allows the calls below to pass a literal 0.
    ASSERT_EQ(open(host, 3), 0);
    Bytes line(3);
    ASSERT_EQ(IFFGETLINE(0, 1, line.data(), 0), IFF_OK);
    EXPECT_EQ(line, (Bytes{1, 2, 3}));
    ASSERT_EQ(IFFCLOSE(0), IFF_OK);

    MemoryHost topDown(buildBmp({.width = 3, .height = -2, .rows = {{1, 2, 3}, {4, 5, 6}}}));
    ASSERT_EQ(open(topDown), 0);
    // The negative height reaches the caller unchanged. Since lines are not reordered, its sign is
    // how the caller learns that the first line is the top one.
    EXPECT_EQ(description.height, -2);
    Bytes lines(6);
    ASSERT_EQ(IFFGETLINE(0, 2, lines.data(), 0), IFF_OK);
    EXPECT_EQ(lines, (Bytes{1, 2, 3, 4, 5, 6})) << "stored order, never flipped";
}

}  // namespace
