// RLE8 / RLE4 decoding through tiny files: runs, escapes, deltas, blocks and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "api/handles.h"
#include "bmp_builder.h"
#include "bmpread/reader.h"
#include "memory_host.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Buffers are filled with this before a request, so a byte the decoder did not write differs from
// a pixel decoded as 0. No expected line in these tests contains 0xEE; keep it so when adding
// cases.
constexpr std::uint8_t UNTOUCHED = 0xEE;

// The bit count alone picks the compression: 1 for 8 bits, 2 for anything else. The data go in as
// given, with no end of bitmap added, so a test that wants one must supply it.
Bytes rleFile(std::int32_t width, std::int32_t height, int bits, Bytes data) {
    return buildBmp({.width = width,
                     .height = height,
                     .bitCount = bits,
                     .compression = bits == 8 ? 1u : 2u,
                     .pixelData = std::move(data)});
}

// The left side is a copy, so b can safely be the same vector as the argument for a. In a chain
// such as x + y + z the intermediate results are passed on without being copied again.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Encoded runs of `value` covering `pixels`, at most `longest` pixels each.
Bytes runs(int pixels, std::uint8_t value, int longest = 255) {
    Bytes out;
    // The last run takes what is left: 7000 pixels give 27 runs of 255 and one of 115. `longest`
    // must be 1 to 255, since a count of 256 would be cast to 0 and read as an escape. No pixels
    // give no bytes.
    for (; pixels > 0; pixels -= longest) {
        out.push_back(static_cast<std::uint8_t>(std::min(pixels, longest)));
        out.push_back(value);
    }
    return out;
}

// A count byte of 0 marks an escape, and the byte after it says which: 0 ends the line, 1 ends the
// bitmap, 2 is a delta followed by its right and down bytes, and 3 or more is an absolute run of
// that many pixels. The tables below spell these out byte by byte.
const Bytes END_OF_LINE = {0, 0};
const Bytes END_OF_BITMAP = {0, 1};

// An RLE image opened through a memory host, lines taken in the packed layout,
// which for these depths is the stored line without its pad bytes.
struct RleImage {
    // A failed open does not stop the constructor: the handle stays negative and lineBytes 0, so a
    // test has to check the handle before it relies on the image.
    explicit RleImage(Bytes file) : host(std::move(file)) {
        handle = IFFOPEN(host.name(), HOST_STREAMS, &description);
        if (handle >= 0) {
            EXPECT_EQ(IFFCONTROL(handle, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
            // Rounded up to whole bytes: 5 pixels of 4 bits are 20 bits, and (20 + 7) / 8 gives 3
            // bytes, the last one half used.
            lineBytes =
                static_cast<std::size_t>((description.width * description.bitsPerSample + 7) / 8);
        }
    }
    // A copy would hold the same handle, and both destructors would try to close it.
    RleImage(const RleImage&) = delete;
    RleImage& operator=(const RleImage&) = delete;
    ~RleImage() {
        // The lookup skips a handle that is no longer open. Closing happens in the destructor
        // body, while the host member still exists; members are destroyed only afterwards.
        if (handle >= 0 && bmpline::lookupHandle(handle) != nullptr) {
            static_cast<void>(IFFCLOSE(handle));
        }
    }
    // The buffer is reset on each call, so what it holds afterwards comes from this request alone:
    // UNTOUCHED throughout means nothing was delivered.
    std::int16_t next(Bytes& line) {
        line.assign(lineBytes, UNTOUCHED);
        return IFFGETLINE(handle, 1, line.data(), 0);
    }
    // Dereferences the lookup without checking it, so it may be called only while the handle is
    // open.
    bmpline::HandleRecord& record() const { return *bmpline::lookupHandle(handle); }

    MemoryHost host;
    IffImageDescription description{};
    std::int16_t handle = -1;
    std::size_t lineBytes = 0;
};

// Reads the expected lines, then expects the next request to fail.
void expectLinesThenEnd(RleImage& image, const std::vector<Bytes>& expected) {
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // case.
    ASSERT_GE(image.handle, 0);
    Bytes line;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i);
        ASSERT_EQ(image.next(line), IFF_OK);
        EXPECT_EQ(line, expected[i]);
        // currentLine counts the lines delivered, so after the line with index 0 it is 1.
        EXPECT_EQ(image.record().currentLine, static_cast<std::int16_t>(i + 1));
    }
    // The position is kept to show that the failing request does not advance it. With an empty
    // `expected` the loop above is skipped and the very first request has to fail.
    const std::int16_t taken = image.record().currentLine;
    EXPECT_EQ(image.next(line), IFF_READFAILED);
    EXPECT_EQ(image.record().lastError, IFF_READFAILED);
    EXPECT_EQ(image.record().currentLine, taken);
}

// There is no height here: the tests pass lines.size() as the height, so each case must list every
// line of its image, those left at 0 included.
struct Case {
    const char* what;
    int bits;
    std::int32_t width;
    Bytes data;
    std::vector<Bytes> lines;
};

TEST(RleDecode, RunsAndEscapesGiveTheirBytes) {
    // Absolute runs are padded to an even number of bytes: 3 RLE8 pixels need a pad byte, and so
    // do 5 RLE4 pixels, which fill 3 bytes. An RLE4 run starts with its high nibble wherever it
    // lands: after the odd pixel A, four pixels of 0x12 are 1, 2, 1, 2, which gives A1 21 20.
    const Case cases[] = {
        {"RLE8 encoded run", 8, 3, {3, 7, 0, 1}, {{7, 7, 7}}},
        {"RLE8 absolute run of 3 and its pad byte",
         8,
         4,
         {0, 3, 1, 2, 3, 0, 0, 0, 2, 5, 0, 1},
         {{1, 2, 3, 0}, {5, 5, 0, 0}}},
        {"RLE8 absolute run of 4, no pad",
         8,
         4,
         {0, 4, 1, 2, 3, 4, 0, 0, 1, 9, 0, 1},
         {{1, 2, 3, 4}, {9, 0, 0, 0}}},
        {"RLE8 runs side by side",
         8,
         6,
         {2, 1, 0, 3, 7, 8, 9, 0, 1, 4, 0, 1},
         {{1, 1, 7, 8, 9, 4}}},
        {"end of bitmap ends the last line", 8, 2, {2, 1, 0, 0, 2, 2, 0, 1}, {{1, 1}, {2, 2}}},
        {"RLE4 05 12 at the start of a line", 4, 6, {5, 0x12, 0, 1}, {{0x12, 0x12, 0x10}}},
        {"RLE4 run after an odd pixel swaps nibbles",
         4,
         6,
         {1, 0xA0, 4, 0x12, 0, 1},
         {{0xA1, 0x21, 0x20}}},
        {"RLE4 absolute run of 5 and its pad byte",
         4,
         6,
         {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 0x77, 0, 1},
         {{0x12, 0x34, 0x50}, {0x77, 0, 0}}},
        {"RLE4 absolute run of 3 after an odd pixel",
         4,
         6,
         {1, 0xA0, 0, 3, 0x12, 0x30, 0, 0, 1, 0xF0, 0, 1},
         {{0xA1, 0x23, 0}, {0xF0, 0, 0}}},
        {"RLE4 run ending odd leaves a zero low nibble",
         4,
         5,
         {1, 0xA0, 2, 0xBC, 0, 1},
         {{0xAB, 0xC0, 0}}},
        {"RLE4 absolute run of 4 after an odd pixel",
         4,
         6,
         {1, 0xA0, 0, 4, 0x12, 0x34, 0, 1},
         {{0xA1, 0x23, 0x40}}},
        {"RLE4 on an odd width", 4, 5, {5, 0x12, 0, 1}, {{0x12, 0x12, 0x10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RleImage image(rleFile(c.width, static_cast<std::int32_t>(c.lines.size()), c.bits, c.data));
        expectLinesThenEnd(image, c.lines);
    }
}

TEST(RleDecode, RunsNeverReachBeyondTheirLine) {
    // Pixels past the edge are dropped, but their bytes must still be consumed. With width 3, {0,
    // 5, 1, 2, 3, 4, 5, 0} draws 1, 2, 3 and has to skip 4, 5 and the pad; stopping at the edge
    // would take 4, 5 for a new run. The rest of a run does not wrap to the next line either,
    // which starts clean after its end of line.
    const Case cases[] = {
        {"RLE8 encoded run past the end",
         8,
         4,
         {10, 5, 0, 0, 2, 6, 0, 1},
         {{5, 5, 5, 5}, {6, 6, 0, 0}}},
        {"RLE8 absolute run past the end",
         8,
         3,
         {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9, 0, 1},
         {{1, 2, 3}, {9, 0, 0}}},
        {"RLE4 encoded run past the end",
         4,
         3,
         {7, 0x12, 0, 0, 1, 0x30, 0, 1},
         {{0x12, 0x10}, {0x30, 0}}},
        {"RLE4 absolute run past the end",
         4,
         3,
         {0, 6, 0x12, 0x34, 0x56, 0, 0, 0, 1, 0xF0, 0, 1},
         {{0x12, 0x30}, {0xF0, 0}}},
        {"RLE4 odd-start run past the end",
         4,
         3,
         {1, 0xA0, 9, 0x12, 0, 0, 1, 0xF0, 0, 1},
         {{0xA1, 0x20}, {0xF0, 0}}},
        {"runs after the line is full",
         8,
         2,
         {2, 1, 3, 9, 0, 3, 4, 4, 4, 0, 0, 0, 1, 2, 0, 1},
         {{1, 1}, {2, 0}}},
        {"a delta past the right edge", 8, 4, {1, 5, 0, 2, 9, 0, 1, 6, 0, 1}, {{5, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RleImage image(rleFile(c.width, static_cast<std::int32_t>(c.lines.size()), c.bits, c.data));
        expectLinesThenEnd(image, c.lines);
    }
}

TEST(RleDecode, DeltasMoveRightAndDownOverPixelsOfZero) {
    const Case cases[] = {
        {"right by 3", 8, 6, {1, 5, 0, 2, 3, 0, 1, 6, 0, 1}, {{5, 0, 0, 0, 6, 0}}},
        {"right 1, down 2",
         8,
         4,
         {2, 1, 0, 2, 1, 2, 1, 9, 0, 0, 4, 3, 0, 1},
         {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 9}, {3, 3, 3, 3}}},
        {"down 1 at the start of a line", 8, 2, {0, 2, 0, 1, 2, 4, 0, 1}, {{0, 0}, {4, 4}}},
        {"RLE4 right to an odd pixel",
         4,
         8,
         {1, 0xA0, 0, 2, 2, 0, 3, 0xBC, 0, 1},
         {{0xA0, 0x0B, 0xCB, 0}}},
        {"RLE4 down from an odd pixel",
         4,
         4,
         {1, 0xA0, 0, 2, 2, 1, 1, 0xB0, 0, 1},
         {{0xA0, 0}, {0, 0x0B}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RleImage image(rleFile(c.width, static_cast<std::int32_t>(c.lines.size()), c.bits, c.data));
        expectLinesThenEnd(image, c.lines);
    }
}

TEST(RleDecode, LinesPassedOverByADeltaCrossBlockBoundaries) {
    // 2000-byte lines: three to a block. Down 5 from line 0 passes lines 1-4 and
    // lands in the second block at pixel 5 + 3.
    RleImage image(rleFile(2000, 7, 8, Bytes{5, 1, 0, 2, 3, 5, 2, 7} + END_OF_BITMAP));
    ASSERT_EQ(image.record().decoder.linesPerBlock, 3);
    std::vector<Bytes> expected(7, Bytes(2000, 0));
    std::fill_n(expected[0].begin(), 5, 1);
    expected[5][8] = expected[5][9] = 7;
    expectLinesThenEnd(image, expected);
}

TEST(RleDecode, EndOfBitmapLeavesLinesOfZeroUpToTheHeight) {
    // After an end of bitmap the missing lines are delivered as zeros with IFF_OK, here four of
    // them, and only the sixth request fails. Data that merely stop are treated differently; see
    // the cut cases below.
    RleImage image(rleFile(4, 5, 8, {2, 4, 0, 1}));
    expectLinesThenEnd(image,
                       {{4, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
}

// Writers end the last line with end of line and then end of bitmap: that empty
// line lies beyond the height and is not delivered; within the height it is.
TEST(RleDecode, EndOfBitmapAfterTheLastLineAddsNoLine) {
    RleImage lastLine(
        rleFile(4, 2, 8, Bytes{4, 7} + END_OF_LINE + Bytes{4, 8} + END_OF_LINE + END_OF_BITMAP));
    expectLinesThenEnd(lastLine, {{7, 7, 7, 7}, {8, 8, 8, 8}});
    RleImage earlier(rleFile(4, 3, 8, Bytes{4, 7} + END_OF_LINE + END_OF_BITMAP));
    expectLinesThenEnd(earlier, {{7, 7, 7, 7}, {0, 0, 0, 0}, {0, 0, 0, 0}});
}

// Data that end before the end of bitmap while lines remain are damage: the
// line they cut comes with what the data hold of it (the rest 0), and its call
// fails, the last line as any other; so do all later calls, touching nothing.
struct Cut {
    const char* what;
    int bits;
    std::int32_t width, height;
    Bytes data;
    std::vector<Bytes> whole;  // the lines before the cut
    Bytes cut;                 // the line cut, as far as the data hold it; empty: none
};

void expectCut(RleImage& image, const Cut& c) {
    ASSERT_GE(image.handle, 0);
    Bytes line;
    for (std::size_t i = 0; i < c.whole.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i);
        ASSERT_EQ(image.next(line), IFF_OK);
        EXPECT_EQ(line, c.whole[i]);
    }
    // Counts lines delivered, to be compared with currentLine below.
    auto taken = static_cast<std::int16_t>(c.whole.size());
    if (!c.cut.empty()) {
        // The cut line fails and is delivered all the same: its bytes are in the buffer and
        // currentLine moves past it. A caller that looks only at the return code would miss it.
        EXPECT_EQ(image.next(line), IFF_READFAILED) << "the line cut";
        EXPECT_EQ(line, c.cut);
        EXPECT_EQ(image.record().lastError, IFF_READFAILED);
        // The increment carries over to the loop below, which expects the position to stay at this
        // raised count. EXPECT_EQ evaluates its arguments once, so the count rises by one.
        EXPECT_EQ(image.record().currentLine, ++taken) << "it was delivered";
    }
    // Asked twice to show that the failure lasts and that neither the buffer nor the position
    // changes any more.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(image.next(line), IFF_READFAILED) << "after the cut";
        EXPECT_EQ(line, Bytes(image.lineBytes, UNTOUCHED));
        EXPECT_EQ(image.record().currentLine, taken);
    }
}

// In {6, 1, 0, 0, 2, 2, 0, 5, 9, 8} the second line gets 2, 2 and then an absolute run of 5 of
// which only 9, 8 are held, giving {2, 2, 9, 8, 0, 0}. With {0, 3, 1, 2, 3} the width decides: at
// 4 the line lacks a pixel and is cut, while at 3 it is full and counts as whole, as a later test
// shows. An empty last field means the data stop between lines, so no partial line is delivered.
const Cut CUTS[] = {
    {"ends after an end of line",
     8,
     4,
     6,
     {4, 1, 0, 0, 4, 2, 0, 0},
     {{1, 1, 1, 1}, {2, 2, 2, 2}},
     {}},
    {"ends inside a line", 8, 4, 6, {4, 1, 0, 0, 2, 2}, {{1, 1, 1, 1}}, {2, 2, 0, 0}},
    {"ends inside a unit", 8, 4, 6, {4, 1, 0, 0, 2, 2, 0}, {{1, 1, 1, 1}}, {2, 2, 0, 0}},
    {"ends inside a delta", 8, 4, 6, {4, 1, 0, 0, 1, 2, 0, 2, 1}, {{1, 1, 1, 1}}, {2, 0, 0, 0}},
    {"ends inside the last line", 8, 4, 2, {4, 1, 0, 0, 2, 2}, {{1, 1, 1, 1}}, {2, 2, 0, 0}},
    {"ends inside the only line", 8, 4, 1, {3, 5}, {}, {5, 5, 5, 0}},
    {"ends inside the last line's delta", 8, 4, 1, {1, 5, 0, 2}, {}, {5, 0, 0, 0}},
    {"ends inside an absolute run: the pixels held stay",
     8,
     6,
     3,
     {6, 1, 0, 0, 2, 2, 0, 5, 9, 8},
     {Bytes(6, 1)},
     {2, 2, 9, 8, 0, 0}},
    {"ends inside an absolute run of the last line",
     8,
     8,
     1,
     {0, 6, 1, 2, 3},
     {},
     {1, 2, 3, 0, 0, 0, 0, 0}},
    {"ends before an absolute run's pad byte, a pixel short of the line",
     8,
     4,
     1,
     {0, 3, 1, 2, 3},
     {},
     {1, 2, 3, 0}},
    {"ends before an absolute run's pixels", 8, 4, 1, {1, 5, 0, 3}, {}, {5, 0, 0, 0}},
    {"RLE4 ends inside a line", 4, 4, 6, {4, 0x12, 0, 0, 3, 0x34}, {{0x12, 0x12}}, {0x34, 0x30}},
    {"RLE4 absolute run cut, even start", 4, 6, 1, {0, 5, 0x12, 0x34}, {}, {0x12, 0x34, 0}},
    {"RLE4 absolute run cut, odd start",
     4,
     7,
     1,
     {1, 0xA0, 0, 5, 0x12, 0x34},
     {},
     {0xA1, 0x23, 0x40, 0}},
};

TEST(RleDecode, DataCutOffFailTheLineTheyCut) {
    for (const Cut& c : CUTS) {
        SCOPED_TRACE(c.what);
        RleImage image(rleFile(c.width, c.height, c.bits, c.data));
        expectCut(image, c);
    }
}

// A request for several lines delivers them up to the cut and fails, whether
// the lines pass through the block or are decoded straight into the host's
// buffer; passing lines over without a buffer (IFFSEEK) fails at the cut too.
TEST(RleDecode, EveryWayOfTakingLinesFailsAtTheCut) {
    // 2000-byte lines, three to a block; the last is cut after 1000 pixels.
    const Bytes data = runs(2000, 1) + END_OF_LINE + runs(2000, 2) + END_OF_LINE + runs(1000, 3);
    const Bytes expected = Bytes(2000, 1) + Bytes(2000, 2) + Bytes(1000, 3) + Bytes(1000, 0);
    // Adding 0 promotes the constant, so that both entries of the braced list have the same type,
    // as the loop requires.
    for (const int layout : {0 + IFF_LAYOUT_PACKED, IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERTED}) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        RleImage image(rleFile(2000, 3, 8, data));
        ASSERT_EQ(image.record().decoder.linesPerBlock, 3);
        ASSERT_EQ(
            IFFCONTROL(image.handle, IFFC_LAYOUT, static_cast<std::int16_t>(layout), 0, nullptr),
            IFF_OK);
        Bytes lines(3 * 2000, UNTOUCHED);
        // One request for all three lines has to fill the whole buffer, the zeros of the cut line
        // included, although it returns a failure.
        EXPECT_EQ(IFFGETLINE(image.handle, 3, lines.data(), 0), IFF_READFAILED);
        Bytes shown = expected;
        if (layout != IFF_LAYOUT_PACKED) {
            for (std::uint8_t& sample : shown) {
                // Inversion turns a sample s into 255 - s, and that covers the undrawn half of the
                // cut line too: its zeros are expected as 255.
                sample = static_cast<std::uint8_t>(255 - sample);
            }
        }
        EXPECT_EQ(lines, shown);
        EXPECT_EQ(image.record().currentLine, 3);
        EXPECT_EQ(image.record().lastError, IFF_READFAILED);
    }
    {
        SCOPED_TRACE("seeking to the cut line, then reading it");
        RleImage image(rleFile(2000, 3, 8, data));
        ASSERT_EQ(IFFSEEK(image.handle, 2), IFF_OK);
        Bytes line;
        EXPECT_EQ(image.next(line), IFF_READFAILED);
        EXPECT_EQ(line, Bytes(1000, 3) + Bytes(1000, 0));
    }
    for (const std::int16_t target : {3, 5}) {
        SCOPED_TRACE(testing::Message() << "seeking past the cut line to " << target);
        RleImage image(rleFile(2000, 3, 8, data));
        EXPECT_EQ(IFFSEEK(image.handle, target), IFF_READFAILED);
        EXPECT_EQ(image.record().currentLine, 3);
        EXPECT_EQ(image.record().lastError, IFF_READFAILED);
    }
}

// A line whose pixels are all drawn is whole, whatever of its escapes the data
// lack; so the last line needs no end of bitmap (writers may leave it out).
TEST(RleDecode, DataEndingWithTheLastPixelOfTheImageAreWhole) {
    // What counts is whether the position has reached the width. In {0, 5, 1, 2, 3, 4} at width 3
    // the line is full after 3, so the missing fifth pixel does not matter. A delta counts as
    // well: 2 pixels and 2 to the right reach column 4 of 4.
    const Case cases[] = {
        {"the last line's end of line, no end of bitmap",
         8,
         4,
         {4, 1, 0, 0, 4, 2, 0, 0},
         {{1, 1, 1, 1}, {2, 2, 2, 2}}},
        {"no escape after the last pixel", 8, 4, {4, 1, 0, 0, 4, 2}, {{1, 1, 1, 1}, {2, 2, 2, 2}}},
        {"the last end of line cut after a byte",
         8,
         4,
         {4, 1, 0, 0, 4, 2, 0},
         {{1, 1, 1, 1}, {2, 2, 2, 2}}},
        {"an absolute run to the end, its pad byte cut", 8, 3, {0, 3, 1, 2, 3}, {{1, 2, 3}}},
        {"an absolute run past the end, cut after the line's pixels",
         8,
         3,
         {0, 5, 1, 2, 3, 4},
         {{1, 2, 3}}},
        {"RLE4 absolute run to the end, cut", 4, 3, {0, 5, 0x12, 0x34}, {{0x12, 0x30}}},
        {"a delta to the end", 8, 4, {2, 7, 0, 2, 2, 0}, {{7, 7, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RleImage image(rleFile(c.width, static_cast<std::int32_t>(c.lines.size()), c.bits, c.data));
        expectLinesThenEnd(image, c.lines);
    }
}

TEST(RleDecode, ASingleRequestForMoreLinesThanTheDataHoldStillDeliversThem) {
    RleImage image(rleFile(4, 5, 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0}));
    Bytes lines(5 * 4, UNTOUCHED);
    // The data hold three whole lines of an image of five. The call fails, yet those three lines
    // stand in the buffer and are counted.
    EXPECT_EQ(IFFGETLINE(image.handle, 5, lines.data(), 0), IFF_READFAILED);
    EXPECT_EQ(image.record().currentLine, 3);
    EXPECT_EQ(Bytes(lines.begin(), lines.begin() + 12),
              (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    EXPECT_EQ(IFFGETLINE(image.handle, 1, lines.data(), 0), IFF_READFAILED);
    EXPECT_EQ(image.record().currentLine, 3);
    // The block must be left empty after the failure, so that a later request finds no old lines
    // in it to deliver.
    EXPECT_EQ(image.record().decoder.linesInBlock, 0);
    EXPECT_EQ(image.record().decoder.blockLine, 0);
}

TEST(RleDecode, NoDataAtAllGivesReadFailed) {
    RleImage image(rleFile(4, 2, 8, {}));
    ASSERT_GE(image.handle, 0);
    // Calls the block decoder directly: it returns the number of lines it finished, 0 here, and
    // records the error itself. The request through the handle below must then fail too.
    EXPECT_EQ(bmpline::decodeRleBlock(image.record(), image.record().decoder.block,
                                      image.record().decoder.linesPerBlock),
              0);
    EXPECT_EQ(image.record().lastError, IFF_READFAILED);
    expectLinesThenEnd(image, {});
}

TEST(RleDecode, ABlockCallCountsTheLinesEachEscapeFinishes) {
    {
        SCOPED_TRACE("end of line then end of bitmap: two lines");
        RleImage image(rleFile(4, 5, 8, {4, 7, 0, 0, 0, 1}));
        bmpline::HandleRecord& r = image.record();
        ASSERT_EQ(bmpline::decodeRleBlock(r, r.decoder.block, r.decoder.linesPerBlock), 2);
        EXPECT_EQ(Bytes(r.decoder.block, r.decoder.block + 8), (Bytes{7, 7, 7, 7, 0, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("the tenth line ends with end of bitmap");
        Bytes data;
        for (int i = 0; i < 9; ++i) {
            data = data + Bytes{100, 5} + END_OF_LINE;
        }
        RleImage image(rleFile(100, 70, 8, data + Bytes{100, 6} + END_OF_BITMAP));
        bmpline::HandleRecord& r = image.record();
        ASSERT_EQ(r.decoder.linesPerBlock, 60);
        // 60 lines are asked for and the image has 70, but the count stops at the line that the
        // end of bitmap closes. The next check looks at the last pixel of that tenth line.
        EXPECT_EQ(bmpline::decodeRleBlock(r, r.decoder.block, 60), 10);
        EXPECT_EQ(r.decoder.block[9 * 100 + 99], 6);
    }
}

TEST(RleDecode, SixtyLinesComeFromOneBlockAndTheRefillTopsUpTheHeldBytes) {
    // 120 lines of 100 pixels, each an absolute run: 2 + 100 + 2 bytes per line.
    Bytes data;
    for (int line = 0; line < 120; ++line) {
        data = data + Bytes{0, 100} + Bytes(100, static_cast<std::uint8_t>(line + 1)) + END_OF_LINE;
    }
    RleImage image(rleFile(100, 120, 8, data + END_OF_BITMAP));
    ASSERT_EQ(image.record().decoder.linesPerBlock, 60);
    // Picks the byte counts of the read calls, in order, out of all the calls the host has logged.
    const auto readsAsked = [&] {
        std::vector<std::int32_t> counts;
        for (const StreamCall& call : image.host.calls) {
            if (call.kind == 'r') {
                counts.push_back(call.count);
            }
        }
        return counts;
    };
    // Drops the calls made while opening, so that the log holds only refills.
    image.host.clearCalls();
    Bytes line;
    ASSERT_EQ(image.next(line), IFF_OK);
    // The pixel data are 120 * 104 + 2 = 12482 bytes, more than the 12000 asked for, so a second
    // refill is needed later.
    EXPECT_EQ(readsAsked(), (std::vector<std::int32_t>{12000}));
    EXPECT_EQ(image.record().decoder.linesInBlock, 60);
    // linesInBlock is how many lines were decoded, blockLine how many of them have been handed
    // out.
    EXPECT_EQ(image.record().decoder.blockLine, 1);
    for (int i = 1; i < 60; ++i) {
        ASSERT_EQ(image.next(line), IFF_OK);
        EXPECT_EQ(line, Bytes(100, static_cast<std::uint8_t>(i + 1)));
    }
    EXPECT_EQ(readsAsked().size(), 1u) << "lines 2 to 60 come from the block";
    image.host.clearCalls();
    ASSERT_EQ(image.next(line), IFF_OK);
    EXPECT_EQ(line, Bytes(100, 61));
    EXPECT_EQ(image.record().decoder.blockLine, 1) << "the 61st line starts the next block";
    // Line 114 starts with 12000 - 114 * 104 = 144 bytes held: fewer than two lines.
    const std::vector<std::int32_t> asked = readsAsked();
    ASSERT_FALSE(asked.empty());
    // A refill keeps the bytes not yet used and asks only for the room left, 11856 bytes, even
    // though the data have just 482 more.
    EXPECT_EQ(asked.front(), 12000 - 144);
    for (int i = 61; i < 120; ++i) {
        ASSERT_EQ(image.next(line), IFF_OK);
        EXPECT_EQ(line, Bytes(100, static_cast<std::uint8_t>(i + 1)));
    }
}

TEST(RleDecode, LinesTooWideForTwoInABlockAreStillRead) {
    struct Wide {
        const char* what;
        int bits;
        std::int32_t width;
        Bytes data;
        std::vector<Bytes> lines;
    };
    // 13001 pixels of 4 bits take 6501 bytes. The last byte holds a single pixel, so its low
    // nibble is 0. Runs of 255 would break this pattern: the next run would start at an odd pixel
    // with nibble 1 again.
    Bytes oddRle4(6501, 0x12);
    oddRle4.back() = 0x10;
    const Wide cases[] = {
        {"RLE8, 7000 pixels",
         8,
         7000,
         runs(7000, 1) + END_OF_LINE + Bytes{0, 3, 10, 11, 12, 0} + runs(6997, 2) + END_OF_BITMAP,
         {Bytes(7000, 1), Bytes{10, 11, 12} + Bytes(6997, 2)}},
        {"RLE8, 20000 pixels",
         8,
         20000,
         runs(19999, 3) + Bytes{1, 4} + END_OF_BITMAP,
         {Bytes(19999, 3) + Bytes{4}}},
        // Runs of 254 keep the nibble order from one run to the next.
        {"RLE4, 13001 pixels", 4, 13001, runs(13001, 0x12, 254) + END_OF_BITMAP, {oddRle4}},
    };
    for (const Wide& c : cases) {
        SCOPED_TRACE(c.what);
        RleImage image(rleFile(c.width, static_cast<std::int32_t>(c.lines.size()), c.bits, c.data));
        ASSERT_GE(image.handle, 0);
        // A line too wide for two to fit still gets a block of its own, so every request for a
        // line here needs a new decode.
        EXPECT_EQ(image.record().decoder.linesPerBlock, 1);
        expectLinesThenEnd(image, c.lines);
    }
}

TEST(RleDecode, ALineFillingItsWholeBlockTakesNoPixelMore) {
    // 12004-byte lines: the block is exactly one line, so a write past it leaves the buffer.
    RleImage image(rleFile(12004, 2, 8,
                           runs(12004, 5) + Bytes{255, 9} + Bytes{0, 4, 1, 2, 3, 4} + END_OF_LINE +
                               runs(12000, 6) + Bytes{0, 255} + Bytes(256, 7) + END_OF_BITMAP));
    ASSERT_EQ(image.record().decoder.linesPerBlock, 1);
    expectLinesThenEnd(image, {Bytes(12004, 5), Bytes(12000, 6) + Bytes(4, 7)});
}

TEST(RleDecode, NoSlotShowsBytesOfAnEarlierBlock) {
    // Lines 0-2 are all 0x0F; lines 3-5, decoded into the same slots, reach one pixel.
    Bytes data;
    for (int i = 0; i < 3; ++i) {
        data = data + runs(2000, 0x0F) + END_OF_LINE;
    }
    data =
        data + Bytes{1, 5} + END_OF_LINE + Bytes{1, 5} + END_OF_LINE + Bytes{1, 5} + END_OF_BITMAP;
    RleImage image(rleFile(2000, 6, 8, data));
    ASSERT_EQ(image.record().decoder.linesPerBlock, 3);
    // Only pixel 0 is drawn in these lines. If the slots were not cleared before reuse, pixels 1
    // to 1999 would still show 0x0F.
    Bytes reached(2000, 0);
    reached[0] = 5;
    const Bytes full(2000, 0x0F);
    expectLinesThenEnd(image, {full, full, full, reached, reached, reached});
}

TEST(RleDecode, HeldBytesBeyondTheDataAreNeverRead) {
    // The byte buffer is full of earlier lines when the last, short refill arrives;
    // a run cut off by the end of the data must not pick those up.
    Bytes data;
    for (int line = 0; line < 120; ++line) {
        data = data + Bytes{0, 100} + Bytes(100, static_cast<std::uint8_t>(line + 1)) + END_OF_LINE;
    }
    RleImage image(rleFile(100, 130, 8, data + Bytes{5, 0xAA, 0, 100, 0xBB, 0xBB}));
    Bytes line;
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(image.next(line), IFF_OK);
    }
    EXPECT_EQ(image.next(line), IFF_READFAILED);
    EXPECT_EQ(line, Bytes(5, 0xAA) + Bytes({0xBB, 0xBB}) + Bytes(93, 0));
    EXPECT_EQ(image.record().currentLine, 121);
}

// Reads from the pixel data on follow a script: a number caps the bytes delivered,
// -1 fails with 0xFFFF, the default callbacks' failure value.
struct ScriptedReads {
    // The state is static because the read callback takes no pointer to an object. So one script
    // is active at a time, and install replaces the previous one.
    static inline IffReadProc original = nullptr;
    static inline const MemoryHost* host = nullptr;
    static inline std::size_t from = 0;
    static inline std::deque<int> script;
    static std::uint16_t read(std::int16_t stream, void* buffer, std::uint16_t count) {
        // Reads that start before the pixel data pass through and use up no step, so the headers
        // load normally. Once the script is empty, reads pass through as well.
        if (host->position >= from && !script.empty()) {
            const int step = script.front();
            script.pop_front();
            if (step < 0) {
                // The original callback is not called, so the host's position stays put and a
                // later read can still fetch the same bytes.
                return 0xFFFF;
            }
            count = static_cast<std::uint16_t>(std::min<int>(count, step));
        }
        return original(stream, buffer, count);
    }
    // Install it once per host: a second call would save `read` itself as the original, and it
    // would then call itself without end. The host must outlive the reads.
    static void install(MemoryHost& on, std::size_t pixelsAt, std::deque<int> steps) {
        original = on.procs.readProc;
        host = &on;
        from = pixelsAt;
        script = std::move(steps);
        on.procs.readProc = read;
    }
};

TEST(RleDecode, AFailedRefillNeitherAddsNorDropsHeldBytes) {
    const Bytes file = rleFile(4, 3, 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1});
    MemoryHost host(file);
    // The first refill brings one line and a half; the next one fails.
    ScriptedReads::install(host, readLe(file, 10, 4), {6, -1});
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    ASSERT_EQ(h, 0);
    Bytes lines(12, UNTOUCHED);
    EXPECT_EQ(IFFGETLINE(h, 3, lines.data(), 0), IFF_OK);
    EXPECT_EQ(lines, (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
}

TEST(RleDecode, DamagedDataGivesCodesNeverACrash) {
    // The same bytes are tried at both depths, where they mean different pixel counts. No
    // particular lines are expected, only that reading ends with the right code.
    const Bytes damaged[] = {
        {0, 255},                                                // absolute run with no pixels
        {0, 2, 5},                                               // delta cut short
        {0, 2, 0, 255, 0, 2, 0, 255, 0, 2, 0, 255, 1, 1, 0, 1},  // deltas far below the image
        {0, 2, 255, 255, 0, 2, 255, 255},
        {255, 1, 255, 1, 255, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // many empty lines
        Bytes(300, 0),
        Bytes(301, 0xFF),
        {0, 3, 1},
    };
    for (const int bits : {8, 4}) {
        for (const Bytes& data : damaged) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << data.size() << " bytes");
            RleImage image(rleFile(5, 3, bits, data));
            ASSERT_GE(image.handle, 0);
            Bytes line;
            std::int16_t rc = IFF_OK;
            // The limit keeps the test from running forever if the decoder never reported an end.
            // With a height of 3, the fourth request should fail at the latest.
            for (int i = 0; i < 2000 && rc == IFF_OK; ++i) {
                rc = image.next(line);
            }
            EXPECT_EQ(rc, IFF_READFAILED) << "the data end at last";
        }
    }
}

// ----------------------------------------------------------------------------- OS/2 RLE24

// RLE24 takes the RLE8 escapes with pixels of three bytes, stored blue, green,
// red: an encoded run is its count and one pixel; an absolute run's pixels are
// padded to an even byte count.
Bytes rle24File(std::int32_t width, std::int32_t height, Bytes data) {
    // Compression 4 means RLE24 under this OS/2 header; in a Windows header the same number stands
    // for something else. The two values belong together.
    return buildBmp({.headerKind = 64,
                     .width = width,
                     .height = height,
                     .bitCount = 24,
                     .compression = 4,
                     .pixelData = std::move(data)});
}

// Lines as red, green, blue until one fails; the failing code is kept.
std::vector<Bytes> rgbLines(const Bytes& file, int most, std::int16_t& stop) {
    MemoryHost host(file);
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    EXPECT_GE(h, 0);
    std::vector<Bytes> lines;
    // If the open fails, stop keeps IFF_OK, so the callers' check for IFF_READFAILED fails as well
    // and an empty result cannot pass for a finished file.
    stop = IFF_OK;
    if (h < 0) {
        return lines;
    }
    EXPECT_EQ(d.colourClass, IFF_CLASS_RGB);
    // The description uses its own numbering: the file's compression 4 is reported as 2.
    EXPECT_EQ(d.compression, 2);
    for (int i = 0; i < most && stop == IFF_OK; ++i) {
        Bytes line(3 * static_cast<std::size_t>(d.width), UNTOUCHED);
        stop = IFFGETLINE(h, 1, line.data(), 0);
        // A failing line is dropped even if it was partly filled; the test of cut data below
        // therefore calls IFFGETLINE itself.
        if (stop == IFF_OK) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    return lines;
}

TEST(Rle24Decode, RunsAndEscapesGiveTheirPixels) {
    struct Case24 {
        const char* what;
        std::int32_t width, height;
        Bytes data;
        std::vector<Bytes> lines;
    };
    // Stored 1, 2, 3 is blue, green, red and comes out as 3, 2, 1. Padding counts bytes, not
    // pixels: 3 pixels are 9 bytes and need a pad, 4 are 12 and need none. In the last case the
    // absolute run draws 2 of its 3 pixels, but all 9 bytes and the pad must be skipped to reach
    // the end of bitmap.
    const Case24 cases[] = {
        {"encoded run", 2, 1, {2, 1, 2, 3, 0, 1}, {{3, 2, 1, 3, 2, 1}}},
        {"absolute run of 3: 9 bytes and a pad",
         3,
         2,
         {0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1, 5, 5, 5, 0, 1},
         {{3, 2, 1, 6, 5, 4, 9, 8, 7}, {5, 5, 5, 0, 0, 0, 0, 0, 0}}},
        {"absolute run of 4: 12 bytes, no pad",
         4,
         2,
         {0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 7, 7, 7, 0, 1},
         {{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, {7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"a delta passes pixels over as 0",
         3,
         1,
         {1, 1, 1, 1, 0, 2, 1, 0, 1, 2, 2, 2, 0, 1},
         {{1, 1, 1, 0, 0, 0, 2, 2, 2}}},
        {"early end of bitmap: the rest is 0",
         1,
         3,
         {1, 4, 5, 6, 0, 1},
         {{6, 5, 4}, {0, 0, 0}, {0, 0, 0}}},
        {"runs past the line are cut there",
         2,
         2,
         {5, 1, 2, 3, 0, 0, 0, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 0, 0, 1},
         {{3, 2, 1, 3, 2, 1}, {4, 4, 4, 5, 5, 5}}},
    };
    for (const Case24& c : cases) {
        SCOPED_TRACE(c.what);
        std::int16_t stop = IFF_OK;
        // 8 is more than the height of any case here, so the loop goes on to the request that
        // fails instead of stopping at its limit.
        EXPECT_EQ(rgbLines(rle24File(c.width, c.height, c.data), 8, stop), c.lines);
        EXPECT_EQ(stop, IFF_READFAILED);
    }
}

// Data that end inside a run's pixel or an absolute run fail the line they cut,
// which keeps the whole pixels held, in an earlier line as in the last.
TEST(Rle24Decode, DataCutInsideAPixelFailTheLineKeepingWhatIsHeld) {
    struct Cut24 {
        Bytes data;
        Bytes line;
    };
    // A pixel counts only when all three of its bytes are held. In the second case 1, 2, 3 is
    // drawn and the lone 4 is dropped; in the third, 7, 8 are dropped the same way, leaving that
    // pixel 0.
    const Cut24 cuts[] = {
        {{1, 9, 9, 9, 2, 1}, {9, 9, 9, 0, 0, 0, 0, 0, 0}},  // an encoded run's pixel cut
        {{1, 9, 9, 9, 0, 3, 1, 2, 3, 4}, {9, 9, 9, 3, 2, 1, 0, 0, 0}},  // an absolute run of 3
        {{0, 3, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 6, 5, 4, 0, 0, 0}},  // ... cut in its last pixel
    };
    // With height 2 the cut falls in an earlier line, with height 1 in the last; the result must
    // be the same.
    for (const std::int32_t height : {2, 1}) {
        for (const Cut24& c : cuts) {
            SCOPED_TRACE(testing::Message() << c.data.size() << " bytes, height " << height);
            MemoryHost host(rle24File(3, height, c.data));
            IffImageDescription d{};
            const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
            ASSERT_GE(h, 0);
            Bytes line(9, UNTOUCHED);
            EXPECT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_READFAILED);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        }
    }
}

}  // namespace
