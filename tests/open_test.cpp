// Opening files for reading: header variants, bitmap arrays, refusals and every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/handles.h"
#include "bmp_builder.h"
#include "bmpread/reader.h"
#include "memory_host.h"
#include "module_reset.h"
#include "platform/memory.h"

using namespace bmpline::test;
using bmpline::HandleRecord;
using Bytes = std::vector<std::uint8_t>;

namespace {

// File offsets of the Windows header fields (file header 14 bytes, then the info header).
constexpr std::size_t INFO_SIZE_AT = 14;
// These offsets hold for the 40-byte header and the longer ones that begin like it. A core header
// packs 16-bit fields closer together, so the core cases patch offsets 18, 20 and 24 as literals,
// 2 bytes each.
constexpr std::size_t WIDTH_AT = 18;
constexpr std::size_t HEIGHT_AT = 22;
constexpr std::size_t BIT_COUNT_AT = 28;
constexpr std::size_t COMPRESSION_AT = 30;
constexpr std::size_t COLOURS_USED_AT = 46;
constexpr std::size_t BITS_OFFSET_AT = 10;
// Counted from the start of the element, not of the file: an element at offset 100 has this field
// at 106.
constexpr std::size_t NEXT_ELEMENT_AT = 6;  // in a bitmap-array element

class ReaderOpen : public ModuleTest {
   protected:
};

std::int16_t openFrom(const MemoryHost& host, IffImageDescription& d, std::uint16_t mode = 0) {
    return IFFOPEN(host.name(), static_cast<std::uint16_t>(mode | HOST_STREAMS), &d);
}

// A refused open has closed what it opened and freed its slot.
void expectNothingLeftOpen(const MemoryHost& host) {
    // Looking at slot 0 alone is enough, because these tests hold one handle at a time and their
    // successful opens return 0. A stream count above 0 means that an error path returned without
    // closing.
    EXPECT_EQ(host.openStreams(), 0);
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
}

// Makes the host's seek callback report a wrong position for the seeks a rule picks.
struct SeekMisreport {
    // The callback is a plain function with no context argument, so the saved callback and the
    // rule are static. They serve one host at a time: a second install replaces both.
    static inline IffSeekProc original = nullptr;
    static inline std::function<bool(std::int32_t, std::int16_t)> picks;
    static std::int32_t seek(std::int16_t stream, std::int32_t offset, std::int16_t origin) {
        // The real seek runs first and only the reported position is moved by 1, so the stream
        // does stand where it was sent. The fault shows only to a caller that compares the
        // returned position with the requested one.
        const std::int32_t at = original(stream, offset, origin);
        return picks(offset, origin) ? at + 1 : at;
    }
    static void install(MemoryHost& host, std::function<bool(std::int32_t, std::int16_t)> rule) {
        // The old callback must be saved before it is replaced. Installing twice on one host would
        // save seek itself as the original, and the next call would recurse without end.
        original = host.procs.seekProc;
        picks = std::move(rule);
        host.procs.seekProc = seek;
    }
};

// A palette of 2^bits entries, blue = i, green = 2i, red = 3i: never gray.
std::vector<std::uint8_t> colourPalette(int bits) {
    // Each value keeps its low 8 bits, so 3 * i wraps from i = 86 on. With 4 bits nothing wraps:
    // entry 15 is 15, 30, 45.
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < (1 << bits); ++i) {
        bgr.insert(bgr.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                               static_cast<std::uint8_t>(3 * i)});
    }
    return bgr;
}

// A 3-element array whose first element is a colour icon (a 5 x 3 4-bit colour
// bitmap behind a 1-bit mask of all ones), then an 8-bit and a 24-bit bitmap.
std::vector<std::uint8_t> iconArray(int headerKind, const char* type = "CI") {
    // The first colour row holds the indices 1 to 5, one in each nibble, while the mask is all
    // ones, so pixels taken from the wrong bitmap are noticed. The mask is 6 lines high, twice the
    // icon. The other two elements differ in size and depth, so the description tells which
    // element was read.
    ArrayElement icon{.type = type};
    icon.bitmap = {.headerKind = headerKind,
                   .width = 5,
                   .height = 3,
                   .bitCount = 4,
                   .paletteBgr = colourPalette(4),
                   .rows = {{0x12, 0x34, 0x50}, {}, {}}};
    icon.mask = {.headerKind = headerKind,
                 .width = 5,
                 .height = 6,
                 .bitCount = 1,
                 .rows = std::vector<std::vector<std::uint8_t>>(6, {0xFF})};
    ArrayElement gray{.bitmap = {.headerKind = headerKind, .width = 3, .height = 1}};
    ArrayElement rgb{.bitmap = {.headerKind = headerKind, .width = 1, .height = 1, .bitCount = 24}};
    return buildArray({icon, gray, rgb});
}

// One file and what the open must find in it. bitsOffset counts from the start of the file, in
// arrays too. headerBytes is the fixed part alone: 14 + 40, 14 + 12 or 14 + 64, and 14 more for an
// array element's own header, which makes 40 (core) or 92 (wide). Palettes and an icon's mask do
// not enter it, so an icon array has the same value as a plain one.
struct Variant {
    const char* what;
    std::vector<std::uint8_t> file;
    std::int16_t headerKind, wideHeader, headerBytes, imageCount;
    std::int32_t bitsOffset;
    std::int16_t width, height, colourClass, bitsPerSample, compression;
};

TEST_F(ReaderOpen, EveryHeaderVariantIsRecognisedAndDescribed) {
    const Variant variants[] = {
        // bitsOffset: headers, then 2^bits palette entries of 4 (wide) or 3 (core) bytes.
        {"Windows 40-byte header, 8 bits", buildBmp({.width = 5, .height = 3}), 16, 1, 54, 1,
         54 + 1024, 5, 3, IFF_CLASS_GRAY, 8, 0},
        {"OS/2 core header, 4 bits",
         buildBmp({.headerKind = 32, .width = 6, .height = 2, .bitCount = 4}), 32, 0, 26, 1,
         26 + 48, 6, 2, IFF_CLASS_GRAY, 4, 0},
        {"OS/2 2.x 64-byte header, 24 bits",
         buildBmp({.headerKind = 64, .width = 3, .height = 4, .bitCount = 24}), 64, 1, 78, 1, 78, 3,
         4, IFF_CLASS_RGB, 8, 0},
        {"OS/2 2.x 64-byte header, RLE8",
         buildBmp({.headerKind = 64, .compression = 1, .pixelData = {4, 1, 0, 0, 4, 2, 0, 1}}), 64,
         1, 78, 1, 78 + 1024, 4, 2, IFF_CLASS_GRAY, 8, 2},
        {"core bitmap array of one 1-bit bitmap",
         buildArray({{.bitmap = {.headerKind = 32, .width = 9, .bitCount = 1}}}), 65, 0, 40, 1,
         40 + 6, 9, 2, IFF_CLASS_BILEVEL, 1, 0},
        // The pixel arrays follow all element headers: 14 + 14 + 64 + 1024, then 92.
        {"wide bitmap array of two bitmaps",
         buildArray({{.bitmap = {.headerKind = 64, .width = 3, .height = 1}},
                     {.bitmap = {.headerKind = 64, .width = 2, .bitCount = 24}}}),
         65, 1, 92, 2, 1116 + 92, 3, 1, IFF_CLASS_GRAY, 8, 0},
        // Element 1: 14 + (14 + 12 + 6 mask) + (14 + 12 + 48) = 120; element 2 adds
        // 14 + 14 + 12 + 768; element 3 adds 40; then the mask's 6 lines of 4 bytes.
        {"core array led by a colour icon", iconArray(32), 65, 0, 40, 3, 120 + 808 + 40 + 24, 5, 3,
         IFF_CLASS_PALETTE, 4, 0},
        // Element 1: 14 + (14 + 64 + 8) + (14 + 64 + 64) = 242; then 1116 and 92.
        {"wide array led by a colour icon", iconArray(64), 65, 1, 92, 3, 242 + 1116 + 92 + 24, 5, 3,
         IFF_CLASS_PALETTE, 4, 0},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        MemoryHost host(v.file);
        IffImageDescription d{};
        const std::int16_t h = openFrom(host, d);
        ASSERT_EQ(h, 0);
        const HandleRecord& r = *bmpline::lookupHandle(h);
        EXPECT_EQ(r.headerKind, v.headerKind);
        EXPECT_EQ(r.wideHeader, v.wideHeader);
        EXPECT_EQ(r.read.headerBytes, v.headerBytes);
        EXPECT_EQ(r.read.imageCount, v.imageCount);
        EXPECT_EQ(r.bitsOffset, v.bitsOffset);
        EXPECT_EQ(host.position, static_cast<std::size_t>(v.bitsOffset));
        EXPECT_EQ(d.width, v.width);
        EXPECT_EQ(d.height, v.height);
        EXPECT_EQ(d.colourClass, v.colourClass);
        EXPECT_EQ(d.bitsPerSample, v.bitsPerSample);
        EXPECT_EQ(d.compression, v.compression);
        EXPECT_EQ(d.accepted, 1);
        EXPECT_EQ(r.currentLine, 0);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

// Both types run in both header forms because the part to pass over differs in size: the mask's
// headers and palette take 14 + 12 + 6 = 32 bytes in the core form and 14 + 64 + 8 = 86 in the
// wide one. A wrong step would land the reader inside another header.
TEST_F(ReaderOpen, AColourIconOrPointerYieldsItsColourBitmapAndPassesOverTheMask) {
    for (const char* type : {"CI", "CP"}) {
        for (const int kind : {32, 64}) {
            SCOPED_TRACE(testing::Message() << type << (kind == 32 ? ", core" : ", wide"));
            MemoryHost host(iconArray(kind, type));
            IffImageDescription d{};
            const std::int16_t h = openFrom(host, d);
            ASSERT_EQ(h, 0);
            const HandleRecord& r = *bmpline::lookupHandle(h);
            ASSERT_NE(r.palette, nullptr);
            // 16 entries of 3 bytes make 48. The record keeps the order blue, green, red and drops
            // the fourth byte that a wide entry has in the file, so both forms compare equal to
            // one palette.
            const std::vector<std::uint8_t> palette(r.palette, r.palette + 48);
            EXPECT_EQ(palette, colourPalette(4));
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            std::uint8_t line[5] = {};
            ASSERT_EQ(IFFGETLINE(h, 1, line, 0), IFF_OK);
            EXPECT_EQ(std::vector<std::uint8_t>(line, line + 5),
                      (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        }
    }
}

TEST_F(ReaderOpen, TheFirstElementsSizeFieldDecidesTheArrayForm) {
    // Offset 16: the size field of the first element's file header.
    struct Case {
        const char* what;
        int headerKind;
        std::uint32_t sizeField;
        std::int16_t wideHeader, headerBytes;
    };
    const Case cases[] = {
        {"78: wide", 64, 78, 1, 92},
        {"26: core", 32, 26, 0, 40},
        {"0: core", 32, 0, 0, 40},
        {"12345: core", 32, 12345, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> file = buildArray(
            {{.bitmap = {.headerKind = c.headerKind, .width = 3, .height = 2, .bitCount = 24}}});
        patchLe(file, 16, c.sizeField, 4);
        MemoryHost host(file);
        IffImageDescription d{};
        ASSERT_EQ(openFrom(host, d), 0);
        EXPECT_EQ(bmpline::lookupHandle(0)->wideHeader, c.wideHeader);
        EXPECT_EQ(bmpline::lookupHandle(0)->read.headerBytes, c.headerBytes);
        EXPECT_EQ(d.width, 3);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
}

struct Patch {
    const char* what;
    std::vector<std::uint8_t> file;
    std::size_t offset;
    std::uint32_t value;
    int bytes;
};

TEST_F(ReaderOpen, RefusesImagesItCannotReadWithBadFormat) {
    const std::vector<std::uint8_t> pal8 = buildBmp({.width = 4, .height = 2});
    const std::vector<std::uint8_t> pal4 = buildBmp({.width = 4, .height = 2, .bitCount = 4});
    const std::vector<std::uint8_t> pal1 = buildBmp({.width = 4, .height = 2, .bitCount = 1});
    const std::vector<std::uint8_t> rgb = buildBmp({.width = 4, .height = 2, .bitCount = 24});
    const std::vector<std::uint8_t> rgb16 = buildBmp({.width = 4, .height = 2, .bitCount = 16});
    const std::vector<std::uint8_t> os2rgb =
        buildBmp({.headerKind = 64, .width = 4, .height = 2, .bitCount = 24});
    const std::vector<std::uint8_t> os2mono =
        buildBmp({.headerKind = 64, .width = 4, .height = 2, .bitCount = 1});
    const std::vector<std::uint8_t> huffman =
        buildBmp({.headerKind = 64, .width = 4, .height = 2, .bitCount = 1, .compression = 3});
    const std::vector<std::uint8_t> rle24 =
        buildBmp({.headerKind = 64, .width = 4, .height = 2, .bitCount = 24, .compression = 4});
    const std::vector<std::uint8_t> rle8 =
        buildBmp({.width = 4, .height = 2, .compression = 1, .pixelData = {0, 1}});
    const std::vector<std::uint8_t> core = buildBmp({.headerKind = 32, .width = 4, .height = 2});
    // Red 0xF800, green 0x07E0, blue 0x001F after the 40-byte header.
    const std::vector<std::uint8_t> fields16 = buildBmp({.width = 4,
                                                         .height = 2,
                                                         .bitCount = 16,
                                                         .compression = 3,
                                                         .masks = {0xF800, 0x07E0, 0x001F}});
    const std::vector<std::uint8_t> fields32 =
        buildBmp({.infoBytes = 56,
                  .width = 4,
                  .height = 2,
                  .bitCount = 32,
                  .compression = 3,
                  .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}});
    const std::vector<std::uint8_t> fields24 = buildBmp({.infoBytes = 124,
                                                         .width = 4,
                                                         .height = 2,
                                                         .bitCount = 24,
                                                         .compression = 3,
                                                         .masks = {0xFF0000, 0xFF00, 0xFF, 0},
                                                         .pixelData = Bytes(24, 0)});
    constexpr std::size_t MASKS_AT = 54;  // info-header offset 40
    const Patch patches[] = {
        {"type MB", pal8, 0, 'M' | 'B' << 8, 2},
        {"type BB", pal8, 0, 'B' | 'B' << 8, 2},
        {"type of zeros", pal8, 0, 0, 2},
        {"info header 0", pal8, INFO_SIZE_AT, 0, 4},
        {"info header 8", pal8, INFO_SIZE_AT, 8, 4},
        {"info header 18 (not a multiple of 4)", pal8, INFO_SIZE_AT, 18, 4},
        {"info header 66", pal8, INFO_SIZE_AT, 66, 4},
        {"info header 68", pal8, INFO_SIZE_AT, 68, 4},
        {"info header 128", pal8, INFO_SIZE_AT, 128, 4},
        {"info header 65576 (40 in the low half)", pal8, INFO_SIZE_AT, 65576, 4},
        {"0 bits per pixel", pal8, BIT_COUNT_AT, 0, 2},
        {"3 bits per pixel", pal8, BIT_COUNT_AT, 3, 2},
        {"64 bits per pixel", pal8, BIT_COUNT_AT, 64, 2},
        {"bit fields on 8 bits", pal8, COMPRESSION_AT, 3, 4},
        {"JPEG", rgb, COMPRESSION_AT, 4, 4},
        {"PNG", rgb, COMPRESSION_AT, 5, 4},
        {"alpha bit fields on 8 bits", pal8, COMPRESSION_AT, 6, 4},
        {"compression 7", rgb16, COMPRESSION_AT, 7, 4},
        {"compression 65537", pal8, COMPRESSION_AT, 65537, 4},
        {"RLE4 on 8 bits", pal8, COMPRESSION_AT, 2, 4},
        {"RLE8 on 4 bits", pal4, COMPRESSION_AT, 1, 4},
        {"RLE4 on 1 bit", pal1, COMPRESSION_AT, 2, 4},
        {"RLE8 on 24 bits", rgb, COMPRESSION_AT, 1, 4},
        {"RLE4 on 24 bits", rgb, COMPRESSION_AT, 2, 4},
        {"RLE8 on 16 bits", rgb16, COMPRESSION_AT, 1, 4},
        {"OS/2 Huffman on 24 bits", os2rgb, COMPRESSION_AT, 3, 4},
        {"OS/2 RLE24 on 1 bit", os2mono, COMPRESSION_AT, 4, 4},
        {"OS/2 compression 6", os2rgb, COMPRESSION_AT, 6, 4},
        {"OS/2 Huffman top-down", huffman, HEIGHT_AT, 0xFFFFFFFE, 4},
        {"OS/2 RLE24 top-down", rle24, HEIGHT_AT, 0xFFFFFFFE, 4},
        {"negative height with RLE8", rle8, HEIGHT_AT, 0xFFFFFFFE, 4},
        {"red mask of two runs", fields16, MASKS_AT, 0xF000 | 0x0100, 4},
        {"green mask overlapping red", fields16, MASKS_AT + 4, 0x0FE0, 4},
        {"alpha mask overlapping blue", fields32, MASKS_AT + 12, 0xFF0000FF, 4},
        {"alpha mask of two runs", fields32, MASKS_AT + 12, 0x0F000000 | 0x80000000, 4},
        // 24-bit masks are the pixel's three bytes in some order, and nothing else.
        {"24-bit green mask repeating red", fields24, MASKS_AT + 4, 0xFF0000, 4},
        {"24-bit red mask of 5 bits", fields24, MASKS_AT, 0xF80000, 4},
        {"24-bit red mask of two bytes", fields24, MASKS_AT, 0xFFFF00, 4},
        {"24-bit red mask beyond the pixel", fields24, MASKS_AT, 0xFF000000, 4},
        {"24-bit red mask straddling two bytes", fields24, MASKS_AT, 0xFF000, 4},
        {"24-bit blue mask 0", fields24, MASKS_AT + 8, 0, 4},
        {"24-bit alpha mask", fields24, MASKS_AT + 12, 0xFF000000, 4},
        {"alpha bit fields on 24 bits", fields24, COMPRESSION_AT, 6, 4},
        {"width 0", pal8, WIDTH_AT, 0, 4},
        {"width -4", pal8, WIDTH_AT, 0xFFFFFFFC, 4},
        {"height 0", pal8, HEIGHT_AT, 0, 4},
        {"core width 0", core, 18, 0, 2},
        {"core width 32768", core, 18, 0x8000, 2},
        {"core height 0", core, 20, 0, 2},
        {"core 3 bits per pixel", core, 24, 3, 2},
        {"24-bit line of 65536 bytes", buildBmp({.width = 21845, .height = 1, .bitCount = 24}), 0,
         'B' | 'M' << 8, 2},
        {"32-bit line of 65536 bytes", buildBmp({.width = 16384, .height = 1, .bitCount = 32}), 0,
         'B' | 'M' << 8, 2},
        {"16-bit host line of 65538 bytes", buildBmp({.width = 21846, .height = 1, .bitCount = 16}),
         0, 'B' | 'M' << 8, 2},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<std::uint8_t> file = p.file;
        patchLe(file, p.offset, p.value, p.bytes);
        MemoryHost host(file);
        IffImageDescription d{};
        d.accepted = 9;
        EXPECT_EQ(openFrom(host, d), -IFF_BADFORMAT);
        EXPECT_EQ(d.accepted, 0) << "refused before the description was filled";
        expectNothingLeftOpen(host);
    }
}

// Dimensions are 16-bit: a wide-form field that does not fit is refused, not
// cut to its low 16 bits (which made 65537 a width of 1).
TEST_F(ReaderOpen, WideDimensionsOutsideSixteenBitsAreRefused) {
    struct Case {
        std::int32_t width, height;
        bool opens;
    };
    // Cut to 16 bits, 65536 would be a height of 0, and 32768 would turn negative, which as a
    // height means top-down. The cases that open sit at the ends of the range: 32767 for both
    // fields, and -32768 for the height alone, because a negative width is refused.
    const Case cases[] = {
        {65537, 1, false},     {3000000, 1509949441, false},
        {32768, 1, false},     {1, 32768, false},
        {1, -32769, false},    {1, 65536, false},
        {1, INT32_MIN, false}, {INT32_MAX, 1, false},
        {32767, 1, true},      {1, 32767, true},
        {1, -32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // One bit a pixel keeps the line short (32767 pixels take 4096 bytes), so the limit on
        // line length cannot answer in place of the dimension check. The pixel data stay those of
        // a 1 x 1 image, which is enough because opening does not read uncompressed lines.
        std::vector<std::uint8_t> file = buildBmp({.width = 1, .height = 1, .bitCount = 1});
        patchLe(file, WIDTH_AT, static_cast<std::uint32_t>(c.width), 4);
        patchLe(file, HEIGHT_AT, static_cast<std::uint32_t>(c.height), 4);
        MemoryHost host(file);
        IffImageDescription d{};
        const std::int16_t h = openFrom(host, d);
        if (!c.opens) {
            EXPECT_EQ(h, -IFF_BADFORMAT);
            expectNothingLeftOpen(host);
            continue;
        }
        ASSERT_EQ(h, 0);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

// Core headers store unsigned 16-bit sizes: 32768 and over is no top-down
// height or negative width but a size the module cannot hold, in every place
// the core header is used. Read as signed, 1 x 32769 opened as 1 x -32767.
TEST_F(ReaderOpen, CoreSizesOver32767AreRefusedNotReadAsNegative) {
    const ArrayElement plain{.bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 1}};
    const ArrayElement icon{.type = "CI", .bitmap = plain.bitmap};
    const ArrayElement mono{.type = "IC", .bitmap = plain.bitmap};
    const std::vector<std::uint8_t> array = buildArray({plain, plain});
    struct Place {
        const char* what;
        std::vector<std::uint8_t> file;
        std::size_t widthAt;  // the core width field; the height follows it
        std::int32_t image;   // selected after the open
    };
    const Place places[] = {
        {"plain file", buildBmp(plain.bitmap), 18, 0},
        {"colour icon's bitmap", buildSingle(icon), 14 + 12 + 6 + 18, 0},
        {"mono icon", buildSingle(mono), 18, 0},
        {"first array element", array, 14 + 18, 0},
        {"second array element", array, readLe(array, NEXT_ELEMENT_AT, 4) + 14 + 18, 1},
    };
    struct Size {
        std::uint16_t width, height;
        bool opens;
    };
    const Size sizes[] = {
        {1, 32767, true},  {32767, 1, true},  {1, 32768, false}, {1, 32769, false},
        {1, 65535, false}, {32768, 1, false}, {65535, 1, false},
    };
    for (const Place& p : places) {
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << p.what << ", " << s.width << " x " << s.height);
            std::vector<std::uint8_t> file = p.file;
            patchLe(file, p.widthAt, s.width, 2);
            patchLe(file, p.widthAt + 2, s.height, 2);
            MemoryHost host(file);
            IffImageDescription d{};
            std::int16_t rc = openFrom(host, d);
            if (p.image != 0) {
                ASSERT_EQ(rc, 0);
                rc = IFFCONTROL(0, IFFC_SELECTIMAGE, 0, p.image, nullptr);
                static_cast<void>(IFFCLOSE(0));
            }
            if (!s.opens) {
                EXPECT_EQ(rc, p.image != 0 ? IFF_BADFORMAT : -IFF_BADFORMAT);
                expectNothingLeftOpen(host);
                continue;
            }
            EXPECT_EQ(rc, p.image != 0 ? IFF_OK : 0);
            EXPECT_EQ(d.width, s.width);
            EXPECT_EQ(d.height, s.height) << "bottom-up";
            if (p.image == 0) {
                EXPECT_EQ(IFFCLOSE(0), IFF_OK);
            }
        }
    }
}

// Two line lengths are checked because they differ. The stored line is padded to 4 bytes; the host
// line is not, and takes 3 bytes a pixel at 16, 24 and 32 bits. So 3 pixels of 16 bits are 6 bytes
// stored as 8 but delivered as 9, and 16383 pixels of 32 bits are 65532 stored but 49149
// delivered. A top-down image keeps its negative height in the description.
TEST_F(ReaderOpen, PassesOnWhatItDoesNotRefuse) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::int16_t width, height;
        std::uint16_t storedLineBytes, hostLineBytes;
    };
    const Case cases[] = {
        {"top-down uncompressed", buildBmp({.width = 4, .height = -2}), 4, -2, 4, 4},
        {"top-down 16 bits", buildBmp({.width = 3, .height = -2, .bitCount = 16}), 3, -2, 8, 9},
        {"24-bit line of 65532 bytes", buildBmp({.width = 21844, .height = 1, .bitCount = 24}),
         21844, 1, 65532, 65532},
        {"32-bit line of 65532 bytes", buildBmp({.width = 16383, .height = 1, .bitCount = 32}),
         16383, 1, 65532, 49149},
        {"16-bit host line of 65535 bytes", buildBmp({.width = 21845, .height = 1, .bitCount = 16}),
         21845, 1, 43692, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        ASSERT_EQ(openFrom(host, d), 0);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(bmpline::lookupHandle(0)->storedLineBytes, c.storedLineBytes);
        EXPECT_EQ(bmpline::lookupHandle(0)->hostLineBytes, c.hostLineBytes);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
}

// The parts of the icon file end at 14, 40 (mask headers), 46 (mask palette) and 72 (colour
// headers), so 44 and 60 cut the last two. Three masks need 12 bytes after offset 54, and 62
// leaves two of them. A cut in the image's own palette is not listed, because entries the file
// does not hold are read as 0 and the open succeeds.
TEST_F(ReaderOpen, ShortFilesFailWithReadFailed) {
    const std::vector<std::uint8_t> pal8 = buildBmp({.width = 4, .height = 2});
    const std::vector<std::uint8_t> core8 = buildBmp({.headerKind = 32, .width = 4, .height = 2});
    const std::vector<std::uint8_t> fields = buildBmp({.width = 4,
                                                       .height = 2,
                                                       .bitCount = 32,
                                                       .compression = 3,
                                                       .masks = {0xFF, 0xFF00, 0xFF0000}});
    ArrayElement icon{.type = "CI"};
    icon.bitmap = {.headerKind = 32, .width = 2, .height = 1, .bitCount = 4};
    const std::vector<std::uint8_t> iconFile = buildArray({icon});
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& file;
        std::size_t keep;
    };
    const Case cases[] = {
        {"empty", pal8, 0},
        {"just BM", pal8, 2},
        {"19 bytes of a BM file", pal8, 19},
        {"19 bytes of a BA file", iconFile, 19},
        {"cut in the info header", pal8, 30},
        {"cut in the core info header", core8, 24},
        // Icon: 14 array, 14 + 12 mask headers, 6 mask palette, 14 + 12 colour headers.
        {"cut in the icon's mask palette", iconFile, 44},
        {"cut in the icon's colour headers", iconFile, 60},
        {"cut in the masks after the header", fields, 54 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(std::vector<std::uint8_t>(
            c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        IffImageDescription d{};
        EXPECT_EQ(openFrom(host, d), -IFF_READFAILED);
        expectNothingLeftOpen(host);
    }
}

// A 24-bit image has no palette, so its open is short: read the start, read the header, fill the
// description, seek to the pixels at 14 + 40 = 54. The faults hit these steps in turn, and
// accepted becomes 1 only when the last one fails.
TEST_F(ReaderOpen, StreamFaultsGiveTheirCodesAndCloseTheStream) {
    const std::vector<std::uint8_t> rgb = buildBmp({.width = 2, .height = 2, .bitCount = 24});
    const std::vector<std::uint8_t> array =
        buildArray({{.bitmap = {.headerKind = 32, .width = 2, .height = 2, .bitCount = 24}},
                    {.bitmap = {.headerKind = 32, .width = 2, .height = 2, .bitCount = 24}}});
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& file;
        std::function<void(MemoryHost&)> fault;
        std::int16_t result;
        std::int16_t accepted;  // 1 once the description was filled
    };
    const Case cases[] = {
        {"open callback fails", rgb, [](MemoryHost& h) { h.failOpenAt = 1; }, -IFF_OPENFAILED, 0},
        {"first read short", rgb, [](MemoryHost& h) { h.failReadAt = 1; }, -IFF_READFAILED, 0},
        {"header read short", rgb, [](MemoryHost& h) { h.failReadAt = 2; }, -IFF_READFAILED, 0},
        {"seek to the pixels misreported", rgb,
         [](MemoryHost& h) {
             SeekMisreport::install(h, [](std::int32_t offset, std::int16_t origin) {
                 return origin == 0 && offset == 54;
             });
         },
         -IFF_SEEKFAILED, 1},
        {"array rewind misreported", array,
         [](MemoryHost& h) {
             // The reader follows the chain of elements first and then goes back to offset 0 for
             // the first one. Nothing has been described by then, so accepted is 0.
             SeekMisreport::install(h, [](std::int32_t offset, std::int16_t origin) {
                 return origin == 0 && offset == 0;
             });
         },
         -IFF_SEEKFAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        c.fault(host);
        IffImageDescription d{};
        d.accepted = 9;
        EXPECT_EQ(openFrom(host, d), c.result);
        EXPECT_EQ(d.accepted, c.accepted);
        expectNothingLeftOpen(host);
    }
}

TEST_F(ReaderOpen, NoMemoryForPaletteOrBuffersGivesNoMemory) {
    // Allocations in order: the handle record, the palette, then the line buffer,
    // or for RLE the byte buffer and then the block.
    const std::vector<std::uint8_t> pal8 = buildBmp({.width = 4, .height = 2});
    const std::vector<std::uint8_t> rgb = buildBmp({.width = 4, .height = 2, .bitCount = 24});
    const std::vector<std::uint8_t> rle8 =
        buildBmp({.width = 4, .height = 2, .compression = 1, .pixelData = {0, 1}});
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& file;
        int failing;
    };
    // The number counts allocations from 1. A 24-bit image has no palette, so its line buffer
    // comes second and not third; an RLE8 image has record, palette, byte buffer and block, so the
    // block is fourth. Adding or moving an allocation in the open shifts these numbers.
    const Case cases[] = {
        {"palette", pal8, 2},         {"line buffer", pal8, 3}, {"24-bit line buffer", rgb, 2},
        {"RLE byte buffer", rle8, 3}, {"RLE block", rle8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        // Armed right before the open and set back to 0 right after it, so that the count covers
        // the open alone.
        bmpline::failAllocationAfter(c.failing);
        EXPECT_EQ(openFrom(host, d), -IFF_NOMEMORY);
        bmpline::failAllocationAfter(0);
        expectNothingLeftOpen(host);
    }
}

TEST_F(ReaderOpen, TheOpenCallbackGetsTheTableTheReadFlagsAndPermission) {
    // Modes 0 and 3 both open for reading, and the callback must get the same flags and permission
    // for either.
    for (const std::uint16_t mode : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MemoryHost host(buildBmp({.bitCount = 24}));
        IffImageDescription d{};
        ASSERT_EQ(openFrom(host, d, mode), 0);
        EXPECT_EQ(host.openName, host.name());
        EXPECT_EQ(host.openFlags, static_cast<std::int16_t>(0x8000));
        EXPECT_EQ(host.openPermission, 0x1B6);
        EXPECT_EQ(host.callsOf('o'), 1);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
}

// Offsets of the elements of an array, followed from the first element's next field.
std::vector<std::uint32_t> elementOffsets(const std::vector<std::uint8_t>& file) {
    // The first element lies at 0, so 0 is free to mark the end of the chain. There is no guard
    // against loops here: call this only on an intact array, before its next fields are patched.
    std::vector<std::uint32_t> offsets{0};
    for (std::uint32_t next = readLe(file, NEXT_ELEMENT_AT, 4); next != 0;
         next = readLe(file, next + NEXT_ELEMENT_AT, 4)) {
        offsets.push_back(next);
    }
    return offsets;
}

TEST_F(ReaderOpen, TheArrayWalkRefusesCyclesAndOffsetsPastTheEnd) {
    const ArrayElement element{
        .bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 24}};
    const std::vector<std::uint8_t> three = buildArray({element, element, element});
    const std::vector<std::uint32_t> at = elementOffsets(three);
    ASSERT_EQ(at.size(), 3u);
    const auto length = static_cast<std::uint32_t>(three.size());
    struct Case {
        const char* what;
        std::size_t patchAt;
        std::uint32_t next;
        std::int16_t result;
    };
    // An offset equal to the file length is already one past the last byte, hence a bad format.
    // With length - 8 the element starts inside the file, but its next field begins 6 bytes
    // further on and has only 2 of its 4 bytes left, so the result is a failed read.
    const Case cases[] = {
        {"third element leads back to the second", at[2] + NEXT_ELEMENT_AT, at[1], -IFF_BADFORMAT},
        {"second element leads to itself", at[1] + NEXT_ELEMENT_AT, at[1], -IFF_BADFORMAT},
        {"next offset at the end of the file", NEXT_ELEMENT_AT, length, -IFF_BADFORMAT},
        {"next offset past the end", at[1] + NEXT_ELEMENT_AT, length + 100, -IFF_BADFORMAT},
        {"next offset far past the end", NEXT_ELEMENT_AT, 0xFFFFFFF0, -IFF_BADFORMAT},
        // The next field of an element 8 bytes before the end is cut off.
        {"next offset read short", NEXT_ELEMENT_AT, length - 8, -IFF_READFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> file = three;
        patchLe(file, c.patchAt, c.next, 4);
        MemoryHost host(file);
        IffImageDescription d{};
        EXPECT_EQ(openFrom(host, d), c.result);
        expectNothingLeftOpen(host);
    }
}

// One readable element, then `elements - 1` bare array headers chained after it.
std::vector<std::uint8_t> longChain(int elements) {
    // Bare 14-byte headers are enough for the later elements: the open takes its image from the
    // first one and only follows the next fields of the others to count them.
    std::vector<std::uint8_t> file =
        buildArray({{.bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 24}}});
    std::size_t nextAt = NEXT_ELEMENT_AT;
    for (int i = 1; i < elements; ++i) {
        // Link first, append second: file.size() is where the new header will start, so it goes
        // into the previous next field, and nextAt then moves to the field of the header about to
        // be added. After a first element of n bytes the link is n and nextAt becomes n + 6. The
        // last header keeps 0, which ends the chain.
        patchLe(file, nextAt, static_cast<std::uint32_t>(file.size()), 4);
        nextAt = file.size() + NEXT_ELEMENT_AT;
        file.insert(file.end(), {'B', 'A', 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    return file;
}

TEST_F(ReaderOpen, ArraysOfUpTo4096ElementsAreWalked) {
    MemoryHost longest(longChain(4096));
    IffImageDescription d{};
    ASSERT_EQ(openFrom(longest, d), 0);
    EXPECT_EQ(bmpline::lookupHandle(0)->read.imageCount, 4096);
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(IFFCLOSE(0), IFF_OK);

    MemoryHost tooLong(longChain(4097));
    EXPECT_EQ(openFrom(tooLong, d), -IFF_BADFORMAT);
    expectNothingLeftOpen(tooLong);
}

TEST_F(ReaderOpen, ResolutionsAreConvertedToDotsPerInch) {
    struct Case {
        const char* what;
        int headerKind;
        std::int32_t xPels, yPels;
        std::int32_t xDpi, yDpi;
    };
    // 11811 * 254 + 5000 is 3004994, which gives 300; 20 gives 10080 and so just reaches 1.
    // 2000000 would come to 50800, above 32767, and is reported as 0. The core header has no
    // resolution fields, so both values are 0 whatever the builder is given.
    const Case cases[] = {
        {"Windows", 16, 2835, 3780, 72, 96},
        {"OS/2 2.x", 64, 11811, 20, 300, 1},
        {"core: no fields", 32, 2835, 3780, 0, 0},
        {"negative and too large: unknown", 16, -2835, 2000000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(buildBmp({.headerKind = c.headerKind,
                                  .bitCount = 24,
                                  .xPelsPerMetre = c.xPels,
                                  .yPelsPerMetre = c.yPels}));
        IffImageDescription d{};
        ASSERT_EQ(openFrom(host, d), 0);
        EXPECT_EQ(bmpline::lookupHandle(0)->xResolution, c.xDpi);
        EXPECT_EQ(bmpline::lookupHandle(0)->yResolution, c.yDpi);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
    // (ppm * 254 + 5000) / 10000, truncated toward zero; what falls outside
    // 0..32767 dpi is reported as 0, not wrapped.
    const std::pair<std::int32_t, std::int16_t> conversions[] = {
        {0, 0},           {19, 0},      {20, 1},    {2835, 72}, {3780, 96},     {11811, 300},
        {1290059, 32767}, {1290060, 0}, {-2835, 0}, {-20, 0},   {INT32_MAX, 0}, {INT32_MIN, 0},
    };
    // An inch is 0.0254 metres, and adding 5000 rounds to the nearest whole number. At the upper
    // edge 1290059 gives 327679986 / 10000 = 32767, while 1290060 gives 32768 and so 0. INT32_MAX
    // * 254 does not fit in 32 bits, so the product needs a wider type.
    for (const auto& [ppm, dpi] : conversions) {
        EXPECT_EQ(bmpline::pixelsPerMetreToDpi(ppm), dpi) << ppm << " pixels per metre";
    }
}

TEST_F(ReaderOpen, StoredLinesArePaddedToFourBytes) {
    struct Case {
        int bits;
        std::int32_t width;
        std::uint16_t stored;
    };
    // Bits are rounded up to whole bytes and then to a multiple of 4. 33 pixels of 1 bit need 5
    // bytes, stored as 8; 7 pixels of 24 bits need 21, stored as 24; 8 pixels of 4 bits need
    // exactly 4 and get no padding.
    const Case cases[] = {{8, 6000, 6000}, {8, 6001, 6004}, {1, 33, 8}, {1, 1, 4},
                          {24, 7, 24},     {4, 9, 8},       {4, 8, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " pixels of " << c.bits << " bits");
        MemoryHost host(buildBmp({.width = c.width, .height = 1, .bitCount = c.bits}));
        IffImageDescription d{};
        ASSERT_EQ(openFrom(host, d), 0);
        EXPECT_EQ(bmpline::lookupHandle(0)->storedLineBytes, c.stored);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
}

TEST_F(ReaderOpen, RleBlocksHoldWhatFitsInHalfOfTwelveThousandBytesAndAtLeastOneLine) {
    struct Case {
        std::int32_t width;
        int bits;
        std::uint32_t compression;
        std::int16_t linesPerBlock;
    };
    const Case cases[] = {
        {100, 8, 1, 60}, {200, 4, 2, 60}, {4, 8, 1, 1500},
        {6000, 8, 1, 1}, {6001, 8, 1, 1}, {20000, 8, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " pixels of " << c.bits << " bits");
        MemoryHost host(buildBmp({.width = c.width,
                                  .height = 1,
                                  .bitCount = c.bits,
                                  .compression = c.compression,
                                  .pixelData = {0, 1}}));
        IffImageDescription d{};
        ASSERT_EQ(openFrom(host, d), 0);
        const HandleRecord& r = *bmpline::lookupHandle(0);
        EXPECT_EQ(r.decoder.linesPerBlock, c.linesPerBlock);
        EXPECT_EQ(r.decoder.linesInBlock, 0);
        EXPECT_EQ(r.decoder.blockLine, 0);
        EXPECT_EQ(r.decoder.heldBytes, 0);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
}

TEST_F(ReaderOpen, ThePaletteHasTwoToTheBitsEntriesAndThePixelsAreFoundByTheirOffset) {
    // Colours-used says 5, yet all 16 entries are read; 8 stray bytes sit before the pixels.
    BmpShape shape{.width = 4,
                   .height = 1,
                   .bitCount = 4,
                   .paletteBgr = colourPalette(4),
                   .pixelData = {9, 9, 9, 9, 9, 9, 9, 9, 0xAB, 0xCD, 0, 0}};
    std::vector<std::uint8_t> file = buildBmp(shape);
    // A reader that went by this field would leave entries 5 to 15 unfilled and fail the palette
    // comparison below.
    patchLe(file, COLOURS_USED_AT, 5, 4);
    // Moves the offset from 54 + 64 = 118 to 126, past the eight 9s. Pixels taken right after the
    // palette would come out as 0, 9, 0, 9 and not as 10, 11, 12, 13.
    patchLe(file, BITS_OFFSET_AT, readLe(file, BITS_OFFSET_AT, 4) + 8, 4);
    MemoryHost host(file);
    IffImageDescription d{};
    ASSERT_EQ(openFrom(host, d), 0);
    const HandleRecord& r = *bmpline::lookupHandle(0);
    EXPECT_EQ(std::vector<std::uint8_t>(r.palette, r.palette + 48), colourPalette(4));
    ASSERT_EQ(IFFCONTROL(0, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    std::uint8_t line[4] = {};
    ASSERT_EQ(IFFGETLINE(0, 1, line, 0), IFF_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(line, line + 4),
              (std::vector<std::uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(IFFCLOSE(0), IFF_OK);

    MemoryHost rgb(buildBmp({.bitCount = 24}));
    ASSERT_EQ(openFrom(rgb, d), 0);
    EXPECT_EQ(bmpline::lookupHandle(0)->palette, nullptr) << "24-bit images have no palette";
    EXPECT_EQ(IFFCLOSE(0), IFF_OK);
}

TEST_F(ReaderOpen, EveryPrefixOfAFileOpensOrFailsWithACode) {
    const std::vector<std::uint8_t> fixtures[] = {
        buildBmp({.width = 5, .height = 2, .rows = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}}),
        buildBmp(
            {.headerKind = 32, .width = 3, .height = 2, .bitCount = 4, .rows = {{0x12, 0x30}, {}}}),
        buildBmp({.width = 4,
                  .height = 2,
                  .compression = 1,
                  .pixelData = {4, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}}),
        buildBmp({.width = 5,
                  .height = 2,
                  .bitCount = 4,
                  .compression = 2,
                  .pixelData = {5, 0x12, 0, 0, 0, 1}}),
        iconArray(32),
        buildBmp({.infoBytes = 124,
                  .width = 3,
                  .height = 2,
                  .bitCount = 16,
                  .compression = 3,
                  .masks = {0xF800, 0x07E0, 0x001F, 0},
                  .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}),
        buildBmp({.width = 3,
                  .height = 2,
                  .bitCount = 32,
                  .compression = 6,
                  .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
                  .rows = {Bytes(12, 5), Bytes(12, 6)}}),
        buildBmp({.headerKind = 64,
                  .width = 3,
                  .height = 2,
                  .bitCount = 24,
                  .compression = 4,
                  .pixelData = {2, 1, 2, 3, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}}),
        buildBmp({.headerKind = 64,
                  .width = 5,
                  .height = 2,
                  .bitCount = 1,
                  .compression = 3,
                  .pixelData = huffmanData({{1, 1, 0, 0, 1}, {0, 0, 0, 0, 0}})}),
        buildSingle({.type = "CI", .bitmap = {.headerKind = 64, .width = 2, .height = 2}}),
        buildSingle({.type = "IC",
                     .bitmap = {.headerKind = 32,
                                .width = 3,
                                .height = 4,
                                .bitCount = 1,
                                .rows = {{0x40}, {0x80}, {0x20}, {0xC0}}}}),
        buildBmp({.infoBytes = 124,
                  .width = 2,
                  .height = 2,
                  .bitCount = 16,
                  .compression = 3,
                  .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
                  .rows = {{1, 2, 3, 4}, {5, 6, 7, 8}}}),
    };
    // A cut file may run short, fail a seek, or turn into an impossible format, for example when
    // an array's next offset now lies past the end. Any other code from the open fails the test.
    const std::int16_t knownFailures[] = {-IFF_BADFORMAT, -IFF_READFAILED, -IFF_SEEKFAILED};
    for (const std::vector<std::uint8_t>& full : fixtures) {
        // The bound is inclusive, so the empty file and the whole file are both tried, and a cut
        // falls once after every byte of the headers, masks, palettes and coded runs between.
        for (std::size_t keep = 0; keep <= full.size(); ++keep) {
            // Each prefix as stored, and with RGBA delivery asked for: icons then
            // read their masks too.
            for (const bool alpha : {false, true}) {
                SCOPED_TRACE(testing::Message() << keep << " of " << full.size() << " bytes"
                                                << (alpha ? ", alpha on" : ""));
                MemoryHost host(std::vector<std::uint8_t>(
                    full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep)));
                IffImageDescription d{};
                const std::int16_t h = openFrom(host, d);
                if (h < 0) {
                    EXPECT_NE(std::find(std::begin(knownFailures), std::end(knownFailures), h),
                              std::end(knownFailures));
                    expectNothingLeftOpen(host);
                    continue;
                }
                if (alpha) {
                    // A refusal of RGBA is accepted like a grant; after either answer lines must
                    // still be readable or fail with a code, and the handle must close.
                    const std::int16_t rc = IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr);
                    EXPECT_TRUE(rc == IFF_OK || rc == IFF_UNSUPPORTED || rc == IFF_BADFORMAT) << rc;
                }
                // The widest fixture has 5 pixels, at most 4 bytes each with alpha, so a line
                // needs 20 of these 32 bytes.
                std::vector<std::uint8_t> line(4 * 8);
                // The fixtures have 2 to 4 lines, so for most of them these reads go past the last
                // line, and in cut files past the data. The loop goes on after a failed read to
                // show that the handle still answers with a code.
                for (int i = 0; i < 4; ++i) {
                    const std::int16_t rc = IFFGETLINE(h, 1, line.data(), 0);
                    ASSERT_TRUE(rc == IFF_OK || rc == IFF_READFAILED) << rc;
                }
                EXPECT_EQ(IFFCLOSE(h), IFF_OK);
            }
        }
    }
}

}  // namespace
