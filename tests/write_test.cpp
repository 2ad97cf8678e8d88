// Writing BMP files: headers of every kind, lines, RLE blocks, finishing at close,
// and what happens when the host's stream refuses a write or a seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "open_handle.h"
#include "platform/memory.h"
#include "rle_check.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t MODE_READ = 0;
constexpr std::uint16_t MODE_WRITE = 1;
// A mode-2 handle still writes its held RLE lines and the end-of-bitmap escape at close, but
// leaves the size fields at their header-time values; a mode-1 close patches them.
// ModeTwoCloseWritesTheHeldLinesAndEndOfBitmap pins the difference.
constexpr std::uint16_t MODE_WRITE_RAW = 2;

// Taking the left operand by value lets a chain such as Bytes{'B', 'M'} + le32(70) + zeros(4) move
// one growing temporary along instead of copying it at each step. The left operand of the first +
// must already be a Bytes, which is why the golden files start with an explicit one.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low byte first, as BMP fields are stored; each cast keeps the lowest eight bits of the shifted
// value. For example le32(1086), which is 0x43E, gives 3E 04 00 00.
Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
// The parentheses select vector's count constructor; braces would mean a list of two elements, not
// n zero bytes.
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The writer's default gray ramp as the wide headers store it: entry i is
// i * step in blue, green and red, then a zero byte.
Bytes widePalette(int bitCount) {
    Bytes out;
    const int entries = 1 << bitCount;
    for (int i = 0; i < entries; ++i) {
        // The division is exact for the palette depths: the step is 255 for 1 bit, 17 for 4 bits
        // and 1 for 8 bits. The last entry is therefore 255 each time, and the cast loses nothing.
        // A 24-bit image has no palette, so this helper must not be called for it.
        const auto level = static_cast<std::uint8_t>(i * (255 / (entries - 1)));
        out.insert(out.end(), {level, level, level, 0});
    }
    return out;
}

// The offset must not exceed the file's size, or the iterator range is invalid.
Bytes tail(const Bytes& file, std::size_t from) {
    return Bytes(file.begin() + static_cast<long>(from), file.end());
}

// Writes `count` host lines in one call to a fresh mode-1 handle and closes it.
Bytes writeFile(IffImageDescription description, const Bytes& lines, std::uint16_t count,
                std::int16_t kind = 16, std::int16_t layout = 3) {
    MemoryHost host;
    OpenHandle h(host, MODE_WRITE, description);
    // Checks here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and
    // so cannot be used in a function that returns Bytes. A failing step is reported and the
    // function runs on to its end.
    EXPECT_GE(h, 0);
    // Header kind and layout are set before the first IFFPUTLINE, since that call writes the
    // headers and palette.
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    EXPECT_EQ(IFFPUTLINE(h, count, lines.data(), 0), IFF_OK);
    EXPECT_EQ(h.close(), IFF_OK);
    // Read after the close, so the result includes whatever finishing wrote: missing lines, the
    // last RLE block and the patched size fields.
    return host.bytes();
}

// Byte counts of the write calls in the order made, with seeks and other calls skipped. A test
// that runs clearCalls first sees just the writes of the step that follows, which is how the
// writes of close are told apart from those of the headers.
std::vector<std::int32_t> writeCounts(const MemoryHost& host) {
    std::vector<std::int32_t> counts;
    for (const StreamCall& c : host.calls) {
        if (c.kind == 'w') {
            counts.push_back(c.count);
        }
    }
    return counts;
}

// ----------------------------------------------------------------------------- golden files

TEST(WriteGolden, TwoByTwoGrayIs1086Bytes) {
    // The length is 14 + 40 + 256 * 4 = 1078 bytes before the pixels, plus two lines of 2 pixels
    // padded to 4 bytes each: 1086. The lines lie in the file in the order they were passed.
    const Bytes file = writeFile(describeImage(2, 2, 1, 8), {10, 20, 30, 40}, 2);
    const Bytes golden = Bytes{'B', 'M'} + le32(1086) + zeros(4) + le32(1078) +  // file header
                         le32(40) + le32(2) + le32(2) + le16(1) +
                         le16(8) +                           // info: 2 x 2, 1 plane, 8 bits
                         le32(0) + le32(8) +                 // uncompressed, 8 bytes of pixels
                         zeros(16) +                         // no resolution, colour counts 0
                         widePalette(8) +                    // gray ramp 0..255
                         Bytes{10, 20, 0, 0, 30, 40, 0, 0};  // two lines padded to 4
    EXPECT_EQ(file, golden);
}

TEST(WriteGolden, TwoByTwoRgbIs70BytesInBlueGreenRed) {
    // Each host triple is turned round, so 1, 2, 3 is stored as 3, 2, 1. A line is 2 * 3 = 6 bytes
    // padded to 8, giving 54 + 16 = 70 bytes in all.
    const Bytes file =
        writeFile(describeImage(2, 2, 3, 8), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2);
    const Bytes golden = Bytes{'B', 'M'} + le32(70) + zeros(4) + le32(54) +   //
                         le32(40) + le32(2) + le32(2) + le16(1) + le16(24) +  // 24 bits
                         le32(0) + le32(16) + zeros(16) +                     // no palette follows
                         Bytes{3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0};
    EXPECT_EQ(file, golden);
}

TEST(WriteGolden, BilevelLinesPackEightPixelsABytes) {
    // Layout 3 passes one scaled sample a byte, and packing to 1 bit keeps the top bit. The first
    // line, 255 and 0 by turns, becomes binary 10101010, or 0xAA, then three pad bytes. The pixels
    // start at 14 + 40 + 2 * 4 = 62.
    const Bytes lines = {255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes file = writeFile(describeImage(8, 2, 0, 1), lines, 2);
    const Bytes golden = Bytes{'B', 'M'} + le32(70) + zeros(4) + le32(62) +  //
                         le32(40) + le32(8) + le32(2) + le16(1) + le16(1) +  // 8 x 2, 1 bit
                         le32(0) + le32(8) + zeros(16) +                     //
                         Bytes{0, 0, 0, 0, 255, 255, 255, 0} +               // black, white
                         Bytes{0xAA, 0, 0, 0, 0x00, 0, 0, 0};
    EXPECT_EQ(file, golden);
}

TEST(WriteGolden, OneLineRle8File) {
    // Four equal pixels still go out as an absolute run: a repeat has to stop three bytes short of
    // the line's end, which leaves a repeat of one here, so the run rules take all four bytes
    // literally. The count is even, so no pad byte follows. That makes 6 bytes, 2 for end of line
    // and 2 for end of bitmap.
    const Bytes file = writeFile(describeImage(4, 1, 1, 8, 1), {5, 5, 5, 5}, 1);
    const Bytes golden = Bytes{'B', 'M'} + le32(1088) + zeros(4) + le32(1078) +  //
                         le32(40) + le32(4) + le32(1) + le16(1) + le16(8) +      //
                         le32(1) + le32(10) + zeros(16) +                        // RLE8, 10 bytes
                         widePalette(8) +                                        //
                         Bytes{0, 4, 5, 5, 5, 5, 0, 0,                           // absolute 4, EOL
                               0, 1};                                            // end of bitmap
    EXPECT_EQ(file, golden);
}

// A mode-1 file closed before any line, whether the first IFFPUTLINE passed no
// lines or never came, holds every line its header claims: it is the file of
// lines of index 0, run-length coded ones too (Pillow and ImageMagick refuse
// data that end before the last line).
TEST(WriteGolden, FilesClosedBeforeAnyLineHoldEveryLineAsIndexZero) {
    struct Case {
        const char* what;
        std::int16_t kind;
        IffImageDescription description;
    };
    const Case cases[] = {
        {"8 x 2 gray", 16, describeImage(8, 2, 1, 8)},
        {"bilevel, OS/2 1.x", 32, describeImage(9, 3, 0, 1)},
        {"RGB, OS/2 2.x", 64, describeImage(3, 2, 3, 8)},
        {"4 bits, array", 65, describeImage(5, 3, 2, 4)},
        {"RLE8 asked of OS/2 1.x, which writes it plain", 32, describeImage(4, 3, 1, 8, 1)},
        {"RLE8", 16, describeImage(4, 3, 1, 8, 1)},
        {"RLE4", 16, describeImage(5, 3, 1, 4, 2)},
        {"RLE8, OS/2 2.x", 64, describeImage(4, 3, 1, 8, 1)},
        {"RLE4, array", 65, describeImage(5, 3, 1, 4, 2)},
    };
    for (const Case& c : cases) {
        const IffImageDescription& shape = c.description;
        const std::size_t hostLine =
            static_cast<std::size_t>(shape.width) * (shape.colourClass == IFF_CLASS_RGB ? 3 : 1);
        const Bytes allZero =
            writeFile(shape, zeros(hostLine * static_cast<std::size_t>(shape.height)),
                      static_cast<std::uint16_t>(shape.height), c.kind);
        for (bool putsNothing : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (putsNothing ? ", count 0" : ", no call"));
            MemoryHost host;
            IffImageDescription description = shape;
            OpenHandle h(host, MODE_WRITE, description);
            ASSERT_GE(h, 0);
            ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, nullptr), IFF_OK);
            if (putsNothing) {
                ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
            }
            ASSERT_EQ(h.close(), IFF_OK);
            EXPECT_EQ(host.bytes(), allZero);

            MemoryHost back(host.bytes());
            IffImageDescription read{};
            OpenHandle r(back, MODE_READ, read);
            ASSERT_GE(r, 0);
            EXPECT_EQ(read.width, shape.width);
            EXPECT_EQ(read.height, shape.height);
            ASSERT_EQ(IFFCONTROL(r, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            Bytes got(hostLine * static_cast<std::size_t>(shape.height), 0xEE);
            EXPECT_EQ(IFFGETLINE(r, static_cast<std::uint16_t>(shape.height), got.data(), 0),
                      IFF_OK);
            EXPECT_EQ(got, zeros(got.size()));
        }
    }
    // By hand, 4 x 3 RLE8: three lines of an absolute run of four 0s and end of
    // line, then end of bitmap.
    MemoryHost host;
    IffImageDescription description = describeImage(4, 3, 1, 8, 1);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    ASSERT_EQ(h.close(), IFF_OK);
    const Bytes line = {0, 4, 0, 0, 0, 0, 0, 0};
    const Bytes golden = Bytes{'B', 'M'} + le32(1104) + zeros(4) + le32(1078) +  //
                         le32(40) + le32(4) + le32(3) + le16(1) + le16(8) +      //
                         le32(1) + le32(26) + zeros(16) +                        // RLE8, 26 bytes
                         widePalette(8) + line + line + line + Bytes{0, 1};
    EXPECT_EQ(host.bytes(), golden);
}

// ----------------------------------------------------------------------------- header kinds

// A 3 x 2 4-bit image at 72 x 96 dpi, two lines of 3 pixels, in each kind.
TEST(WriteGolden, HeadersOfEveryKind) {
    // Three 4-bit samples fill one and a half bytes: 1, 2, 3 become 0x12, 0x30 with the low half
    // of the second byte 0, and two pad bytes bring the line to 4.
    const Bytes pixels = {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0};
    // These 36 bytes follow the length field in both wide info headers: 4 + 36 = 40 for kind 16,
    // and 4 + 36 + 24 zero bytes = 64 for kinds 64 and 65. Resolution is stored in pixels per
    // metre: 72 / 0.0254 is about 2834.6, rounded to 2835, and 96 dpi gives 3780.
    const Bytes wideInfo = le32(3) + le32(2) + le16(1) + le16(4) +  // 3 x 2, 1 plane, 4 bits
                           le32(0) + le32(8) +                      // uncompressed, 8 bytes
                           le32(2835) + le32(3780) +                // 72 and 96 dpi
                           zeros(8);                                // colour counts
    // Core headers store palette entries of three bytes with no zero byte after them, so 16
    // entries take 48 bytes against 64 in the wide form.
    Bytes corePalette;
    for (int i = 0; i < 16; ++i) {
        corePalette.insert(corePalette.end(), 3, static_cast<std::uint8_t>(17 * i));
    }
    struct Case {
        std::int16_t kind;
        Bytes golden;
    };
    // The pixel offsets add up from the parts: 14 + 40 + 64 = 118, 14 + 12 + 48 = 74, 14 + 64 + 64
    // = 142, and 14 more for the array header makes 156. For kinds 64 and 65 the length field is
    // expected to hold the header sizes alone, 14 + 64 = 78, even after close. The array header's
    // 92 is 14 + 78.
    const Case cases[] = {
        {16, Bytes{'B', 'M'} + le32(126) + zeros(4) + le32(118) +  // file length, pixels at 118
                 le32(40) + wideInfo + widePalette(4) + pixels},
        {32, Bytes{'B', 'M'} + le32(82) + zeros(4) + le32(74) +      // file length, pixels at 74
                 le32(12) + le16(3) + le16(2) + le16(1) + le16(4) +  // no resolution fields
                 corePalette + pixels},
        {64, Bytes{'B', 'M'} + le32(78) + zeros(4) + le32(142) +  // keeps 78
                 le32(64) + wideInfo + zeros(24) + widePalette(4) + pixels},
        {65, Bytes{'B', 'A'} + le32(92) + le32(0) + le16(0) + le16(0) +  // one element
                 Bytes{'B', 'M'} + le32(78) + zeros(4) + le32(156) +     // offset from file start
                 le32(64) + wideInfo + zeros(24) + widePalette(4) + pixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        MemoryHost host;
        IffImageDescription description = describeImage(3, 2, 2, 4);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        // The first value is the horizontal resolution and the second the vertical. Two different
        // numbers are used so that swapping them would show in the golden bytes of the wide
        // headers; the core header has no field for either.
        std::int32_t dpi[2] = {72, 96};
        ASSERT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, nullptr), IFF_OK);
        // With the index layout each host byte is the sample itself, so the lines below can be
        // written as 1, 2, 3 and compared with the packed nibbles directly.
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
        const Bytes lines = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_OK);
        ASSERT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(host.bytes(), c.golden);
    }
}

TEST(WriteHeaders, PixelOffsetsOfEveryKindAndDepth) {
    struct Case {
        std::int16_t kind;
        std::uint32_t offsets[4];  // 1, 4, 8, 24 bits
    };
    // Each row is the size of its headers plus the palette: 54, 26, 78 or 92 bytes, then 2, 16 or
    // 256 entries of 4 bytes, or 3 bytes for kind 32. For example, kind 32 at 8 bits gives 26 +
    // 768 = 794. With 24 bits no palette follows, so the last column is the headers alone.
    const Case cases[] = {
        {16, {62, 118, 1078, 54}},
        {32, {32, 74, 794, 26}},
        {64, {86, 142, 1102, 78}},
        {65, {100, 156, 1116, 92}},
    };
    const int depths[] = {1, 4, 8, 24};
    for (const Case& c : cases) {
        for (int d = 0; d < 4; ++d) {
            const int bits = depths[d];
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << bits << " bits");
            // A 24-bit file is described as class 3 with 8 bits, not 24, so both the class and the
            // bits handed to describeImage are derived from the stored depth.
            const std::int16_t cls = bits == 1 ? 0 : bits == 24 ? 3 : 1;
            // Nine bytes cover the longest host line of the four depths, three pixels of three
            // bytes; the other depths read three.
            const Bytes line(9, 0);
            const Bytes file = writeFile(
                describeImage(3, 1, cls, static_cast<std::int16_t>(bits == 24 ? 8 : bits)), line, 1,
                c.kind);
            // Kind 65 puts 14 bytes of array header before the file header, which moves the offset
            // field from 10 to 24. The offset stored there still counts from the start of the
            // file.
            const std::size_t fileHeaderAt = c.kind == 65 ? 14 : 0;
            EXPECT_EQ(readLe(file, fileHeaderAt + 10, 4), c.offsets[d]);
            // One line of 3 pixels is 9 bytes padded to 12 at 24 bits, and at most 3 bytes padded
            // to 4 at the other depths.
            EXPECT_EQ(file.size(), c.offsets[d] + (bits == 24 ? 12 : 4));
        }
    }
}

// Each header goes out in one write, a wide palette in two writes an entry
// (the entry, then its zero byte), a core palette in one.
TEST(WriteHeaders, WriteCallsOfHeadersAndPalettes) {
    struct Case {
        const char* what;
        std::int16_t kind;
        IffImageDescription description;
        std::vector<std::int32_t> headerWrites;  // before the palette
        int paletteEntries;                      // wide: two writes each
        std::vector<std::int32_t> rest;          // palette of a core header, then the line
    };
    const Case cases[] = {
        {"array, 8 bits", 65, describeImage(4, 1, 1, 8), {14, 14, 64}, 256, {4}},
        {"Windows, 1 bit", 16, describeImage(4, 1, 0, 1), {14, 40}, 2, {4}},
        {"OS/2 2.x, 4 bits", 64, describeImage(4, 1, 2, 4), {14, 64}, 16, {4}},
        {"core, 8 bits", 32, describeImage(4, 1, 2, 8), {14, 12}, 0, {768, 4}},
        {"Windows, RGB", 16, describeImage(4, 1, 3, 8), {14, 40}, 0, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int32_t> expected = c.headerWrites;
        // Each wide entry counts as two writes, 3 bytes and then 1, so a 256-entry palette takes
        // 512 calls. The failure tests below compute their failing write numbers from this
        // pattern, so a change in how headers or palettes are written must be carried over there.
        for (int i = 0; i < c.paletteEntries; ++i) {
            expected.insert(expected.end(), {3, 1});
        }
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        MemoryHost host;
        IffImageDescription description = c.description;
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, nullptr), IFF_OK);
        // Four RGB pixels need 12 bytes; the narrower cases use the first 4 of them.
        const Bytes line(12, 0);
        ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
        // Taken before the handle is closed, because close would add the writes of the size
        // fields.
        EXPECT_EQ(writeCounts(host), expected);
    }
}

// Kinds 16 and 32 get the file length at 2; the wide kinds the image size at 34,
// or at 48 behind the array header.
TEST(WriteFinish, PatchesTheSizeFieldsOfEachKind) {
    struct Case {
        std::int16_t kind;
        std::size_t fileLength;
        std::vector<std::pair<std::size_t, std::uint32_t>> fields;
    };
    // 8-bit gray, 4 x 3: 12 bytes of pixels.
    const Case cases[] = {
        {16, 1078 + 12, {{2, 1090}, {34, 12}}},
        {32, 794 + 12, {{2, 806}}},
        {64, 1102 + 12, {{2, 78}, {34, 12}}},
        {65, 1116 + 12, {{2, 92}, {16, 78}, {48, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        MemoryHost host;
        IffImageDescription description = describeImage(4, 3, 1, 8);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, nullptr), IFF_OK);
        const Bytes lines(12, 0x77);
        ASSERT_EQ(IFFPUTLINE(h, 3, lines.data(), 0), IFF_OK);
        // From here the record holds just the calls made by close, so the writes can be counted
        // below.
        host.clearCalls();
        ASSERT_EQ(h.close(), IFF_OK);
        const Bytes& file = host.bytes();
        ASSERT_EQ(file.size(), c.fileLength);
        for (const auto& [at, value] : c.fields) {
            EXPECT_EQ(readLe(file, at, 4), value) << "field at " << at;
        }
        // Only the patched fields were written; the palette and pixels stand.
        const std::size_t patches = c.kind == 16 ? 2 : 1;
        EXPECT_EQ(writeCounts(host), std::vector<std::int32_t>(patches, 4));
        EXPECT_EQ(tail(file, file.size() - 12), lines);
        if (c.kind == 32) {
            // A core header has palette bytes where a wide one has the image size. The palette
            // starts at 26, so offset 34 is the last byte of entry 2, followed by the three bytes
            // of entry 3: 02 03 03 03. A patch meant for a wide header would overwrite them.
            EXPECT_EQ(readLe(file, 34, 4), 0x03030302u);  // palette entries 2 and 3, untouched
        }
    }
}

// ----------------------------------------------------------------------------- lines

TEST(WriteLines, CountZeroWritesTheHeadersOnceAndLaterNothing) {
    MemoryHost host;
    IffImageDescription description = describeImage(4, 2, 1, 8);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    // A count of 0 is valid with a null line pointer, and as the first call it still writes
    // headers and palette: 1078 bytes.
    ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
    EXPECT_EQ(host.bytes().size(), 1078u);
    host.clearCalls();
    ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
    EXPECT_TRUE(host.calls.empty());
}

TEST(WriteLines, SplittingTheCallsOrTheFourthArgumentChangesNothing) {
    // Both encodings are tried because they hold lines differently: uncompressed lines go out one
    // by one, while RLE lines wait in a block that here is written at close.
    for (std::int16_t compression : {0, 1}) {
        SCOPED_TRACE(compression);
        const Bytes lines = {1, 2, 3, 3, 3, 3, 4, 4, 9, 8, 7, 6, 5, 5, 5, 5};
        const IffImageDescription description = describeImage(8, 2, 2, 8, compression);
        const Bytes together = writeFile(description, lines, 2);

        // This handle sets neither header kind nor layout, whereas writeFile sets 16 and 3. Equal
        // files therefore also need the defaults to give the same bytes for this image.
        MemoryHost host;
        IffImageDescription d = description;
        OpenHandle h(host, MODE_WRITE, d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFPUTLINE(h, 1, lines.data(), 0x7FFF), IFF_OK);
        ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + 8, -1), IFF_OK);
        ASSERT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(host.bytes(), together);
    }
}

// A call that would pass the height, or passes lines from a null buffer, writes
// nothing, not even the headers of a first call, and is not a failure of the
// file: close still finishes it.
TEST(WriteLines, LinesBeyondTheHeightOrFromNoBufferAreRefusedAndWriteNothing) {
    for (const std::int16_t compression : {0, 1}) {
        SCOPED_TRACE(compression == 0 ? "uncompressed" : "RLE8");
        const IffImageDescription shape = describeImage(4, 2, 1, 8, compression);
        const Bytes lines = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const Bytes complete = writeFile(shape, lines, 2);

        MemoryHost host;
        IffImageDescription description = shape;
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        EXPECT_EQ(IFFPUTLINE(h, 3, lines.data(), 0), IFF_BADVALUE);
        EXPECT_EQ(IFFPUTLINE(h, 1, nullptr, 0), IFF_BADVALUE);
        EXPECT_EQ(host.callsOf('w'), 0) << "a refused first call writes no headers";
        ASSERT_EQ(IFFPUTLINE(h, 1, lines.data(), 0), IFF_OK);
        host.clearCalls();
        EXPECT_EQ(IFFPUTLINE(h, 2, lines.data() + 4, 0), IFF_BADVALUE);
        EXPECT_EQ(IFFPUTLINE(h, 1, nullptr, 0), IFF_BADVALUE);
        ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + 4, 0), IFF_OK);
        EXPECT_EQ(IFFPUTLINE(h, 1, lines.data() + 8, 0), IFF_BADVALUE);
        EXPECT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK) << "no line, nothing passed";
        EXPECT_EQ(h.record().lastError, 0) << "the refusal is not kept";
        ASSERT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(host.bytes(), complete);
    }
}

// A mode-1 file closed before its last line holds every line its header
// claims: it is the file whose missing lines were given as index 0, run-length
// coded ones too, and the size fields are true.
TEST(WriteLines, AFileClosedEarlyIsFinishedWithLinesOfIndexZero) {
    for (const std::int16_t kind : {16, 32, 64, 65}) {
        for (const std::int16_t compression : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", compression " << compression);
            const IffImageDescription shape = describeImage(5, 4, 2, 8, compression);
            const Bytes given = {9, 8, 7, 6, 5};
            const Bytes complete = writeFile(shape, given + zeros(15), 4, kind, IFF_LAYOUT_INDEX);

            MemoryHost host;
            IffImageDescription description = shape;
            OpenHandle h(host, MODE_WRITE, description);
            ASSERT_GE(h, 0);
            ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            ASSERT_EQ(IFFPUTLINE(h, 1, given.data(), 0), IFF_OK);
            ASSERT_EQ(h.close(), IFF_OK);
            EXPECT_EQ(host.bytes(), complete);
            if (compression != 0 && kind != 32) {
                // Each missing line ends with its own end of line, then end of bitmap.
                EXPECT_EQ(tail(host.bytes(), host.bytes().size() - 6), (Bytes{0, 0, 0, 0, 0, 1}));
            }

            // Read back: the given line, then three lines of 0.
            MemoryHost back(host.bytes());
            IffImageDescription read{};
            OpenHandle r(back, MODE_READ, read);
            ASSERT_GE(r, 0);
            ASSERT_EQ(IFFCONTROL(r, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            Bytes got(20);
            ASSERT_EQ(IFFGETLINE(r, 4, got.data(), 0), IFF_OK);
            EXPECT_EQ(got, given + zeros(15));
            Bytes past(5);
            EXPECT_EQ(IFFGETLINE(r, 1, past.data(), 0), IFF_READFAILED) << "no line beyond";
        }
    }
}

TEST(WriteLines, AFailedMissingLineLeavesTheFileUnfinished) {
    MemoryHost host;
    IffImageDescription description = describeImage(4, 3, 1, 8);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    const Bytes line = {1, 2, 3, 4};
    ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
    // The number is absolute, counted from the file's first write, so it is built from the writes
    // made so far. Plus 1 would be the first filler line, which succeeds here; plus 2 is the
    // second.
    host.failWriteAt = host.callsOf('w') + 2;  // the second missing line
    EXPECT_EQ(h.close(), IFF_WRITEFAILED);
    // The handle is released although close reports a failure. A failed last RLE block behaves
    // differently and keeps it, see AFailedLastBlockKeepsTheHandleForASecondClose.
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    // 54 (14 + 40) and 0 are what the headers held when first written. Patching them would claim
    // lines that are not in the file.
    EXPECT_EQ(readLe(host.bytes(), 2, 4), 54u) << "the size fields claim nothing";
    EXPECT_EQ(readLe(host.bytes(), 34, 4), 0u);
}

TEST(WriteLines, ReadingHandlesRefuseLinesAndWriteNothing) {
    BmpShape shape;
    shape.rows = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const Bytes original = buildBmp(shape);
    MemoryHost host(original);
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    host.clearCalls();
    const Bytes line = {9, 9, 9, 9};
    EXPECT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_BADVALUE);
    EXPECT_EQ(host.callsOf('w'), 0);
    EXPECT_EQ(host.bytes(), original);
    // The refused IFFPUTLINE must not move the reading position, so the next line read is the
    // first one.
    Bytes first(4);
    ASSERT_EQ(IFFGETLINE(h, 1, first.data(), 0), IFF_OK);  // still at the first line
    EXPECT_EQ(first, (Bytes{1, 2, 3, 4}));
}

// ----------------------------------------------------------------------------- RLE blocks

// Lines of `width` equal bytes per line, line i of value i + 1.
Bytes equalLines(int width, int count, int bitCount) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint8_t>(bitCount == 8 ? i + 1 : 17 * (i + 1));
        out.insert(out.end(), static_cast<std::size_t>(width), value);
    }
    return out;
}

// One encoded line of equal bytes b, split at the count limits as the runs rule
// it: 640 pixels RLE8 are 255 + 255 + 127 + an absolute 3; 640 pixels RLE4
// (320 bytes) are 127 + 127 + 63 bytes + an absolute 3.
Bytes encodedEqualLine(int bitCount, std::uint8_t b) {
    // Both forms come to 14 bytes: three repeats of 2 bytes, an absolute run of 2 + 3 bytes with a
    // pad byte because 3 is odd, and 2 for end of line. RLE4 counts pixels, hence 0xFE for 127
    // bytes and 0x06 for 3. The tests below rely on the 14 when they expect 8 * 14 or 2 * 14 + 2,
    // which is valid for 640 pixels and one-valued lines alone.
    if (bitCount == 8) {
        return {0xFF, b, 0xFF, b, 0x7F, b, 0x00, 0x03, b, b, b, 0x00, 0x00, 0x00};
    }
    return {0xFE, b, 0xFE, b, 0x7E, b, 0x00, 0x06, b, b, b, 0x00, 0x00, 0x00};
}

TEST(WriteRle, ABlockGoesOutWhenTheLineAfterItArrives) {
    struct Case {
        const char* what;
        int bitCount;
        int linesPerBlock;
    };
    // Width 640: the block holds 8 lines of RLE8, and 5 of RLE4 (a 640-byte host line).
    for (const Case& c : {Case{"RLE8", 8, 8}, Case{"RLE4", 4, 5}}) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        const int height = c.linesPerBlock + 2;
        IffImageDescription description = describeImage(640, static_cast<std::int16_t>(height), 1,
                                                        static_cast<std::int16_t>(c.bitCount), 1);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        const Bytes lines = equalLines(640, height, c.bitCount);
        ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
        host.clearCalls();
        for (int i = 0; i < c.linesPerBlock; ++i) {
            ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + 640 * i, 0), IFF_OK);
        }
        ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);  // a full block waits for a line
        EXPECT_TRUE(host.calls.empty());

        ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + 640 * c.linesPerBlock, 0), IFF_OK);
        Bytes block;
        for (int i = 0; i < c.linesPerBlock; ++i) {
            block = block + encodedEqualLine(c.bitCount, lines[640 * static_cast<std::size_t>(i)]);
        }
        ASSERT_EQ(writeCounts(host),
                  std::vector<std::int32_t>{static_cast<std::int32_t>(block.size())});
        EXPECT_EQ(host.bytes().size(), (c.bitCount == 8 ? 1078u : 118u) + block.size());
        EXPECT_EQ(tail(host.bytes(), host.bytes().size() - block.size()), block);

        ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + 640 * (c.linesPerBlock + 1), 0), IFF_OK);
        host.clearCalls();
        ASSERT_EQ(h.close(), IFF_OK);
        // The last block: the two lines still held, then end of bitmap; then the sizes.
        const std::vector<std::int32_t> closing = {2 * 14 + 2, 4, 4};
        EXPECT_EQ(writeCounts(host), closing);
        const Bytes& file = host.bytes();
        const Bytes last =
            encodedEqualLine(c.bitCount, lines[640 * static_cast<std::size_t>(c.linesPerBlock)]) +
            encodedEqualLine(c.bitCount,
                             lines[640 * static_cast<std::size_t>(c.linesPerBlock + 1)]) +
            Bytes{0, 1};
        EXPECT_EQ(tail(file, file.size() - last.size()), last);
        EXPECT_EQ(readLe(file, 2, 4), file.size());
    }
}

TEST(WriteRle, BlockSizeFollowsTheWidestLine) {
    struct Case {
        const char* what;
        std::int16_t width;
        int bitCount;
        std::int16_t layout;
        std::int16_t linesPerBlock;
    };
    const Case cases[] = {
        {"RLE8, 640", 640, 8, 3, 8},
        {"RLE4, 640-byte host line", 640, 4, 3, 5},
        {"RLE4, 1280 packed: both lines 640", 1280, 4, 0, 5},
        {"RLE8, 1996", 1996, 8, 3, 2},
        {"RLE4, 1999-byte host line", 1999, 4, 1, 1},
        {"RLE8, 3000: one line a block", 3000, 8, 3, 1},
        {"RLE4, 2000-byte host line: one line a block", 2000, 4, 3, 1},
        {"RLE8, widest", 32767, 8, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description =
            describeImage(c.width, 2, 1, static_cast<std::int16_t>(c.bitCount), 1);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
        ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
        EXPECT_EQ(h.record().write.linesPerBlock, c.linesPerBlock);
    }
}

// The costliest lines the runs rule allows (an absolute run of 3, then a pair),
// at widths the 12000-byte block cannot hold, go out and read back exactly.
TEST(WriteRle, LinesWiderThanTheBlockReadBackExactly) {
    struct Case {
        const char* what;
        std::int16_t width;
        int bitCount;
    };
    for (const Case& c : {Case{"RLE8, 3000", 3000, 8}, Case{"RLE8, widest", 32767, 8},
                          Case{"RLE4, 4001", 4001, 4}, Case{"RLE4, widest", 32767, 4}}) {
        SCOPED_TRACE(c.what);
        // Stored bytes in groups of five, a b c d d, neighbours otherwise different:
        // an absolute run of 3 and a pair, 8 encoded bytes for 5.
        auto storedByte = [](int u, int y) {
            // The first group is 0, 1, 2, 3, 3, the next 4, 5, 6, 7, 7. The three single bytes
            // become an absolute run with a pad byte, 6 bytes, and the pair a repeat of 2 bytes.
            // The cast wraps after 64 groups, from 255 to 0, so neighbours across groups still
            // differ. Adding y makes the three lines distinct, so a line written twice or out of
            // order would show.
            return static_cast<std::uint8_t>(4 * (u / 5) + std::min(u % 5, 3) + y);
        };
        Bytes lines;  // layout 1: one sample a byte
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // With 4 bits, pixels x and x + 1 share the stored byte x / 2, the even one in the
                // high nibble. At an odd width such as 4001 the last pixel uses a high nibble
                // alone.
                const std::uint8_t b = storedByte(c.bitCount == 8 ? x : x / 2, y);
                lines.push_back(c.bitCount == 8
                                    ? b
                                    : static_cast<std::uint8_t>(x % 2 == 0 ? b >> 4 : b & 0x0F));
            }
        }
        MemoryHost host;
        IffImageDescription description =
            describeImage(c.width, 3, 2, static_cast<std::int16_t>(c.bitCount), 1);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
        for (int y = 0; y < 3; ++y) {
            ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + static_cast<std::size_t>(y) * c.width, 0),
                      IFF_OK);
        }
        ASSERT_EQ(h.close(), IFF_OK);

        const Bytes& file = host.bytes();
        const std::uint32_t bitsOffset = readLe(file, 10, 4);
        // The data are checked twice: by the test's own strict decoder, which reports any fault in
        // the encoding, and further down by reading the file back through the library. A mistake
        // shared by the library's writer and reader would pass the second check but not the first.
        const StrictRle strict = readRleStrictly(tail(file, bitsOffset), c.width, c.bitCount == 4);
        ASSERT_EQ(strict.fault, "");
        ASSERT_EQ(strict.lines.size(), 3u);
        for (int y = 0; y < 3; ++y) {
            const auto from = lines.begin() + static_cast<long>(y) * c.width;
            ASSERT_EQ(strict.lines[static_cast<std::size_t>(y)], Bytes(from, from + c.width))
                << "line " << y;
        }
        // The image size must cover all the encoded data, escapes included, even though it went
        // out in several blocks.
        EXPECT_EQ(readLe(file, 34, 4), file.size() - bitsOffset);

        MemoryHost back(file);
        IffImageDescription read{};
        OpenHandle r(back, MODE_READ, read);
        ASSERT_GE(r, 0);
        ASSERT_EQ(IFFCONTROL(r, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
        Bytes again(lines.size());
        ASSERT_EQ(IFFGETLINE(r, 3, again.data(), 0), IFF_OK);
        EXPECT_EQ(again, lines);
    }
}

TEST(WriteRle, ModeTwoCloseWritesTheHeldLinesAndEndOfBitmap) {
    MemoryHost host;
    IffImageDescription description = describeImage(4, 1, 1, 8, 1);
    OpenHandle h(host, MODE_WRITE_RAW, description);
    ASSERT_GE(h, 0);
    const Bytes line = {5, 5, 5, 5};
    // The line stays in the block after this call; the data checked below reach the file during
    // close.
    ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
    ASSERT_EQ(h.close(), IFF_OK);
    const Bytes& file = host.bytes();
    ASSERT_EQ(file.size(), 1078u + 10);
    EXPECT_EQ(tail(file, 1078), (Bytes{0, 4, 5, 5, 5, 5, 0, 0, 0, 1}));
    EXPECT_EQ(readLe(file, 2, 4), 54u);  // mode 2 patches no size
    EXPECT_EQ(readLe(file, 34, 4), 0u);
}

// ----------------------------------------------------------------------------- failures

struct WriteFault {
    const char* what;
    std::int16_t kind;
    int failingWrite;  // counted from the first write of the file
};

// The headers are written once: a failure sticks, later lines write nothing, and
// close releases the handle without finishing the file.
TEST(WriteFailure, HeaderFailuresStickAndTheFileIsNotFinished) {
    // The write numbers follow the order pinned in WriteCallsOfHeadersAndPalettes. For kind 16 the
    // file header is 1, the info header 2, the first entry 3 and its zero byte 4. The array header
    // shifts these by one for kind 65. The last zero byte of 256 entries is 2 + 2 * 256 = 514, and
    // a core palette is a single write, the third.
    const WriteFault faults[] = {
        {"array header", 65, 1},          {"file header", 16, 1},
        {"array's file header", 65, 2},   {"info header", 16, 2},
        {"array's info header", 65, 3},   {"first palette entry", 16, 3},
        {"zero byte of an entry", 16, 4}, {"zero byte of the last entry", 64, 2 + 2 * 256},
        {"core palette", 32, 3},
    };
    for (const WriteFault& f : faults) {
        SCOPED_TRACE(f.what);
        MemoryHost host;
        host.failWriteAt = f.failingWrite;
        IffImageDescription description = describeImage(4, 2, 1, 8);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, f.kind, 0, nullptr), IFF_OK);
        const Bytes lines(8, 3);
        EXPECT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_WRITEFAILED);
        EXPECT_EQ(h.record().lastError, IFF_WRITEFAILED);
        // Equality means the failed write was the last one tried: neither the rest of the headers
        // nor a pixel line follows it.
        EXPECT_EQ(host.callsOf('w'), f.failingWrite);
        host.clearCalls();
        EXPECT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_WRITEFAILED);
        // Even a call without lines, which succeeds on a working handle, now returns the recorded
        // error.
        EXPECT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_WRITEFAILED);
        // The error was already reported by IFFPUTLINE, so close returns IFF_OK. It makes no write
        // and no seek, which leaves the file unfinished, yet the stream is closed and the handle
        // freed.
        EXPECT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(h.handle, -1);
        EXPECT_EQ(host.callsOf('w'), 0);
        EXPECT_EQ(host.callsOf('s'), 0);
        EXPECT_EQ(host.openStreams(), 0);
    }
}

TEST(WriteFailure, NoMemoryForTheLineBuffersSticks) {
    struct Case {
        const char* what;
        std::int16_t compression;
        int failingAllocation;
    };
    // An uncompressed file takes one line buffer, while RLE takes a block and then an output
    // buffer; the last case therefore fails when the block has already been obtained.
    for (const Case& c : {Case{"line buffer", 0, 1}, Case{"RLE block", 1, 1},
                          Case{"RLE output after the block", 1, 2}}) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = describeImage(4, 2, 1, 8, c.compression);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        const Bytes lines(8, 3);
        // Armed after the handle is open, so that the count starts with the allocations of
        // IFFPUTLINE: 1 makes the next one fail, 2 the one after it. Passing 0 below switches this
        // off again, so that later allocations succeed.
        bmpline::failAllocationAfter(c.failingAllocation);
        EXPECT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_NOMEMORY);
        bmpline::failAllocationAfter(0);
        EXPECT_EQ(h.record().lastError, IFF_NOMEMORY);
        // The buffers are requested after the headers have gone out, so the file already holds
        // 1078 bytes when the call fails. The later calls must add nothing to it.
        const std::size_t headers = host.bytes().size();
        EXPECT_EQ(headers, 1078u);
        EXPECT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_NOMEMORY);
        EXPECT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(h.handle, -1);
        EXPECT_EQ(host.bytes().size(), headers);
    }
}

TEST(WriteFailure, AFailedLineStopsTheCallAndTheFinishing) {
    MemoryHost host;
    host.failWriteAt = 2 + 2 * 256 + 2;  // headers, palette, then the second line
    IffImageDescription description = describeImage(4, 3, 1, 8);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    const Bytes lines = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    EXPECT_EQ(IFFPUTLINE(h, 3, lines.data(), 0), IFF_WRITEFAILED);
    EXPECT_EQ(h.record().lastError, IFF_WRITEFAILED);
    // The counter moves on per line written: the first line counts, the failed second does not.
    EXPECT_EQ(h.record().currentLine, 1);
    EXPECT_EQ(host.callsOf('w'), 2 + 2 * 256 + 2);  // the third line was not tried
    host.clearCalls();
    EXPECT_EQ(h.close(), IFF_OK);
    // Closing the stream is the one call allowed here. With an error recorded there are no filler
    // lines, no seeks and no size patches, so the fields below keep 54 and 0.
    EXPECT_TRUE(host.calls.size() == 1 && host.calls[0].kind == 'c');
    EXPECT_EQ(readLe(host.bytes(), 2, 4), 54u);
    EXPECT_EQ(readLe(host.bytes(), 34, 4), 0u);
}

TEST(WriteFailure, AFailedBlockIsWrittenAgainBeforeTheNextLine) {
    MemoryHost host;
    IffImageDescription description = describeImage(640, 20, 1, 8, 1);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    const Bytes lines = equalLines(640, 10, 8);
    ASSERT_EQ(IFFPUTLINE(h, 8, lines.data(), 0), IFF_OK);
    host.failWriteAt = host.callsOf('w') + 1;
    EXPECT_EQ(IFFPUTLINE(h, 1, lines.data() + 640 * 8, 0), IFF_WRITEFAILED);
    EXPECT_EQ(h.record().lastError, IFF_WRITEFAILED);
    EXPECT_EQ(h.record().write.blockLines, 8);  // the ninth line was not taken
    const std::size_t before = host.bytes().size();
    host.clearCalls();
    host.failWriteAt = 0;
    ASSERT_EQ(IFFPUTLINE(h, 1, lines.data() + 640 * 8, 0), IFF_OK);
    ASSERT_EQ(writeCounts(host), std::vector<std::int32_t>{8 * 14});
    EXPECT_EQ(h.record().write.blockLines, 1);
    EXPECT_GT(host.bytes().size(), before);
    host.clearCalls();
    EXPECT_EQ(h.close(), IFF_OK);  // not finished: the recorded failure stands
    EXPECT_EQ(host.callsOf('w'), 0);
}

// A block that fails while close finishes the file keeps the handle: the last
// block of the lines given, or one of the missing lines of index 0 (640 pixels
// of RLE8 fill a block every 8 lines).
TEST(WriteFailure, AFailedBlockAtCloseKeepsTheHandleForASecondClose) {
    struct Case {
        const char* what;
        std::int16_t width, height;
        std::uint16_t given;
    };
    for (const Case& c :
         {Case{"the last block", 4, 3, 3}, Case{"a block of missing lines", 640, 20, 1}}) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = describeImage(c.width, c.height, 1, 8, 1);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        const Bytes lines(static_cast<std::size_t>(c.width) * c.given, 6);
        ASSERT_EQ(IFFPUTLINE(h, c.given, lines.data(), 0), IFF_OK);
        host.failWriteAt = host.callsOf('w') + 1;
        const std::int16_t handle = h.handle;
        EXPECT_EQ(h.close(), IFF_WRITEFAILED);
        ASSERT_NE(bmpline::lookupHandle(handle), nullptr);
        EXPECT_EQ(h.record().lastError, IFF_WRITEFAILED);
        EXPECT_EQ(host.openStreams(), 1);
        std::int16_t size = 0;
        EXPECT_EQ(IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &size), IFF_OK);  // still a live handle

        host.clearCalls();
        EXPECT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(bmpline::lookupHandle(handle), nullptr);
        EXPECT_EQ(host.openStreams(), 0);
        EXPECT_EQ(host.callsOf('w'), 0);  // no second try at finishing
    }
}

TEST(WriteFailure, AFailedSizeFieldStillReleasesTheHandle) {
    struct Case {
        const char* what;
        std::int16_t kind;
        int patchWrite;  // 1: the first size written at close
        std::size_t intactAt;
        std::uint32_t intactValue;
    };
    // The intact field shows how far the damage goes. In the first row the file length fails and
    // the image size is nevertheless patched to 2 * 4 = 8, so one failed patch does not stop the
    // other. In the second the file length, 1078 + 8 = 1086, was already in place. The last two
    // rows check header values that close does not patch.
    const Case cases[] = {
        {"file length", 16, 1, 34, 8},
        {"image size", 16, 2, 2, 1086},
        {"core file length", 32, 1, 10, 794},
        {"array image size", 65, 1, 2, 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = describeImage(2, 2, 1, 8);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, nullptr), IFF_OK);
        const Bytes lines = {1, 2, 3, 4};
        ASSERT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_OK);
        host.failWriteAt = host.callsOf('w') + c.patchWrite;
        EXPECT_EQ(h.close(), IFF_WRITEFAILED);
        // All lines are already in the file at this point, so the handle is released in spite of
        // the error, unlike after a failed last block.
        EXPECT_EQ(h.handle, -1);
        EXPECT_EQ(host.openStreams(), 0);
        EXPECT_EQ(readLe(host.bytes(), c.intactAt, 4), c.intactValue);
    }
}

// A seek that does not reach a size field writes nothing there or anywhere else.
TEST(WriteFailure, AMissedSeekWhileFinishingWritesNothingAstray) {
    struct Case {
        const char* what;
        std::int16_t compression;
        std::int32_t missedField;
    };
    const Case cases[] = {
        {"to the file length", 0, 2},
        {"to the image size", 0, 34},
        {"RLE, to the file length", 1, 2},
        {"RLE, to the image size", 1, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = describeImage(2, 2, 1, 8, c.compression);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        const Bytes lines = {1, 2, 3, 4};
        ASSERT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_OK);
        // Matches the seek by its target, counted from the start of the file, not by its number
        // among the calls. The test thus does not depend on the order in which the two fields are
        // visited.
        host.failWhen = [&](const StreamCall& call) {
            return call.kind == 's' && call.count == c.missedField && call.origin == 0;
        };
        EXPECT_EQ(h.close(), IFF_SEEKFAILED);
        EXPECT_EQ(h.handle, -1);
        EXPECT_EQ(host.openStreams(), 0);
        // The stream stayed where it was, so a stray write would have landed past
        // the pixels: the file keeps its length and its pixels, the missed field its
        // header-time value, and the other field is either patched right or not at all.
        const Bytes& file = host.bytes();
        // RLE lines of two bytes are too short for an absolute run, which needs three, so each
        // pixel goes out as a run of one: 1 1, 1 2, then end of line. That is 14 bytes with end of
        // bitmap, against 8 uncompressed.
        const Bytes pixels = c.compression == 0 ? Bytes{1, 2, 0, 0, 3, 4, 0, 0}
                                                : Bytes{1, 1, 1, 2, 0, 0, 1,
                                                        3, 1, 4, 0, 0, 0, 1};  // + end of bitmap
        ASSERT_EQ(file.size(), 1078 + pixels.size());
        EXPECT_EQ(tail(file, 1078), pixels);
        const std::uint32_t length = static_cast<std::uint32_t>(file.size());
        // Whether the other field is still patched after a missed seek is left open on purpose in
        // these checks; either its header-time value or the right final one is accepted, but
        // nothing else.
        if (c.missedField == 2) {
            EXPECT_EQ(readLe(file, 2, 4), 54u);
            EXPECT_TRUE(readLe(file, 34, 4) == 0 || readLe(file, 34, 4) == pixels.size());
        } else {
            EXPECT_EQ(readLe(file, 34, 4), 0u);
            EXPECT_TRUE(readLe(file, 2, 4) == 54 || readLe(file, 2, 4) == length);
        }
    }
}

}  // namespace
