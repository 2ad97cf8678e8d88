// IFFC_BMPALPHA: icons, pointers and alpha bit fields delivered as red, green,
// blue, alpha; what the code refuses and what it leaves alone; the setting
// across selection, seeking and line counting; icons whose masks are damaged.
// IFFC_BMPHOTSPOT: the icons' and pointers' other field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two settings the control accepts. PaletteBitmapWritersAndOtherValuesAreRefused checks that
// others, such as 2 and -1, come back as IFF_BADVALUE.
constexpr std::int16_t ON = 1;
constexpr std::int16_t OFF = 0;

// Hands back the control's code unchecked, since about as much here depends on refusals as on
// successes. The control also rewrites the description the handle was opened with, so a test that
// needs the old one copies it first.
std::int16_t alpha(std::int16_t handle, std::int16_t value) {
    return IFFCONTROL(handle, IFFC_BMPALPHA, value, 0, nullptr);
}

// Asks for the size under the current setting, layout and image, so it has to be asked again after
// a change to one of them. It uses EXPECT because gtest's ASSERT macros cannot stand in a function
// that returns a value; on failure the result is 0.
std::uint16_t lineSize(std::int16_t handle) {
    std::uint16_t size = 0;
    EXPECT_EQ(IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
    return size;
}

// Reads one line into a buffer of exactly the size the handle reports. The 0xEE filling makes
// bytes the call left alone stand out in a comparison. The buffer is returned after an expected
// failure too, and callers that only want the code checked drop it.
Bytes nextLine(std::int16_t handle, std::int16_t expected = IFF_OK) {
    Bytes line(static_cast<std::size_t>(lineSize(handle)), 0xEE);
    EXPECT_EQ(IFFGETLINE(handle, 1, line.data(), 0), expected);
    return line;
}

// Entry i is blue i, green 7i + 3, red 255 - i: red, green, blue, alpha
// (255 - i, 7i + 3, i, 255) when delivered.
Bytes distinctPalette(int bits) {
    Bytes bgr;
    for (int i = 0; i < (1 << bits); ++i) {
        // Green wraps at 256: entry 200 has 7 * 200 + 3 = 1403, stored as 123. Blue alone already
        // tells the entries apart, and the three channels differ in nearly every entry, so swapped
        // channels show up.
        bgr.insert(bgr.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(7 * i + 3),
                               static_cast<std::uint8_t>(255 - i)});
    }
    return bgr;
}

// Has to stay in step with distinctPalette: it repeats that formula in delivered order, with the
// alpha of a pixel the AND mask lets through.
Bytes opaqueEntry(int i) {
    return {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(7 * i + 3),
            static_cast<std::uint8_t>(i), 255};
}

Bytes join(std::initializer_list<Bytes> pixels) {
    Bytes all;
    for (const Bytes& p : pixels) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The two results of an AND bit of 1, where the icon's own colour plays no part: XOR 0 gives
// TRANSPARENT, XOR 1 gives BLACK, which is opaque.
const Bytes TRANSPARENT = {0, 0, 0, 0};
const Bytes BLACK = {0, 0, 0, 255};

// A 4 x 2 icon's mask, stored bottom line first: XOR masks of icon lines 0
// and 1 (the picture's lower half), then their AND masks (the upper half).
// Icon line 0 meets every case: AND 0 with XOR 0 and 1, AND 1 with XOR 0 and 1.
const std::vector<Bytes> MASK_ROWS = {
    {0x50},  // XOR, icon line 0: 0 1 0 1
    {0xC0},  // XOR, icon line 1: 1 1 0 0
    {0x30},  // AND, icon line 0: 0 0 1 1
    {0xA0},  // AND, icon line 1: 1 0 1 0
};

// A "CI" or "CP" of 4 x 2, 4-bit colours 1-4 on line 0 and 5-8 on line 1.
ArrayElement colourIcon(const std::string& type, int headerKind) {
    // The mask is twice the colour bitmap's height because it stacks the XOR and AND halves. Two
    // 4-bit indices share a byte, high half first, so 0x12 0x34 is the pixels 1, 2, 3, 4. A
    // headerKind of 32 is the core form and 64 the wide one.
    ArrayElement icon{.type = type};
    icon.bitmap = {.headerKind = headerKind,
                   .width = 4,
                   .height = 2,
                   .bitCount = 4,
                   .paletteBgr = distinctPalette(4),
                   .rows = {{0x12, 0x34}, {0x56, 0x78}}};
    icon.mask = {.headerKind = headerKind, .width = 4, .height = 4, .rows = MASK_ROWS};
    return icon;
}

const Bytes COLOUR_LINE_0 = join({opaqueEntry(1), opaqueEntry(2), TRANSPARENT, BLACK});
const Bytes COLOUR_LINE_1 = join({BLACK, opaqueEntry(6), TRANSPARENT, opaqueEntry(8)});

// An "IC" or "PT": the 4 x 4 mask is the bitmap itself, with two colours.
const Bytes MONO_PALETTE = {10, 20, 30, 40, 50, 60};  // blue, green, red
// The palette's stored blue, green, red 10, 20, 30 turned round to red, green, blue, with opaque
// alpha added.
const Bytes MONO_0 = {30, 20, 10, 255};
const Bytes MONO_1 = {60, 50, 40, 255};

// There is no separate colour bitmap, so the stored height of 4 counts both mask halves and the
// icon itself is 2 lines high. The XOR bits double as the colour indices.
ArrayElement monoIcon(const std::string& type, int headerKind) {
    return {.type = type,
            .bitmap = {.headerKind = headerKind,
                       .width = 4,
                       .height = 4,
                       .bitCount = 1,
                       .paletteBgr = MONO_PALETTE,
                       .rows = MASK_ROWS}};
}

const Bytes MONO_LINE_0 = join({MONO_0, MONO_1, TRANSPARENT, BLACK});
const Bytes MONO_LINE_1 = join({BLACK, MONO_1, TRANSPARENT, MONO_0});

// One file and what it must deliver. The name goes into SCOPED_TRACE, so a failure in a loop tells
// which case it came from.
struct IconCase {
    std::string what;
    Bytes file;
    std::int16_t iconHeight;
    Bytes line0;
    Bytes line1;
};

// Sixteen files: two header forms, four types, each alone and inside an array. The expected lines
// depend only on whether the type is a colour or a mono one, so neither the header form nor the
// container may change a pixel.
std::vector<IconCase> iconCases() {
    std::vector<IconCase> all;
    for (int kind : {32, 64}) {
        const std::string form = kind == 32 ? " core" : " wide";
        for (const char* type : {"CI", "CP"}) {
            const ArrayElement icon = colourIcon(type, kind);
            all.push_back(
                {type + form + " single", buildSingle(icon), 2, COLOUR_LINE_0, COLOUR_LINE_1});
            all.push_back({type + form + " in an array", buildArray({icon}), 2, COLOUR_LINE_0,
                           COLOUR_LINE_1});
        }
        for (const char* type : {"IC", "PT"}) {
            const ArrayElement icon = monoIcon(type, kind);
            all.push_back(
                {type + form + " single", buildSingle(icon), 2, MONO_LINE_0, MONO_LINE_1});
            all.push_back(
                {type + form + " in an array", buildArray({icon}), 2, MONO_LINE_0, MONO_LINE_1});
        }
    }
    return all;
}

TEST(Alpha, IconsAndPointersFollowTheMaskRule) {
    for (const IconCase& c : iconCases()) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        // Copied before the switch, because the control writes the new form into the same
        // description. Compression is the field compared with it: it keeps its stored value
        // although the lines now arrive as RGBA.
        const IffImageDescription stored = d;
        ASSERT_EQ(alpha(h, ON), IFF_OK);
        EXPECT_EQ(d.width, 4);
        EXPECT_EQ(d.height, c.iconHeight);
        EXPECT_EQ(d.colourClass, IFF_CLASS_RGB);
        EXPECT_EQ(d.bitsPerSample, 8);
        EXPECT_EQ(d.compression, stored.compression);
        EXPECT_EQ(d.accepted, 1);
        // Four pixels of four bytes each, whatever the stored depth.
        EXPECT_EQ(lineSize(h), 16);
        EXPECT_EQ(nextLine(h), c.line0);
        EXPECT_EQ(nextLine(h), c.line1);
        nextLine(h, IFF_READFAILED);  // the icon has two lines
    }
}

// With the AND bits all 0 the mask changes nothing, which leaves the unpacking of each depth as
// the thing tested.
TEST(Alpha, ColourBitmapsOfEveryDepthShowThroughTheMask) {
    // An opaque mask over a 3 x 1 colour bitmap: the colours as stored.
    struct Depth {
        int bits;
        Bytes row;
        Bytes expected;
        std::vector<std::uint32_t> masks = {};  // bit fields, in a V5 header
    };
    // In the 1-bit row 0x40 is 0 1 0 and five padding bits; in the 2-bit row 0x1B is 0 1 2 and one
    // pixel of padding. Plain 24-bit pixels are stored blue first, so 1 2 3 becomes 3 2 1. The
    // last case puts red in byte 0, blue in byte 1 and green in byte 2, so the same bytes become 1
    // 3 2.
    const Depth depths[] = {
        {1, {0x40}, join({opaqueEntry(0), opaqueEntry(1), opaqueEntry(0)})},
        {2, {0x1B}, join({opaqueEntry(0), opaqueEntry(1), opaqueEntry(2)})},
        {8, {200, 7, 255}, join({opaqueEntry(200), opaqueEntry(7), opaqueEntry(255)})},
        {24, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}},
        {24,
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {1, 3, 2, 255, 4, 6, 5, 255, 7, 9, 8, 255},
         {0xFF, 0xFF0000, 0xFF00, 0}},
    };
    for (const Depth& depth : depths) {
        SCOPED_TRACE(depth.bits);
        ArrayElement icon{.type = "CI"};
        icon.bitmap = {
            .headerKind = 32, .width = 3, .height = 1, .bitCount = depth.bits, .rows = {depth.row}};
        // Only the case with masks needs a header that has room for them, so it leaves the core
        // form for a 124-byte one with compression 3, bit fields. Its alpha mask is 0, yet the
        // request succeeds, because an icon takes its alpha from the AND mask.
        if (!depth.masks.empty()) {
            icon.bitmap.headerKind = 16;
            icon.bitmap.infoBytes = 124;
            icon.bitmap.compression = 3;
            icon.bitmap.masks = depth.masks;
        }
        // Deeper bitmaps store colours rather than indices, so they get no palette.
        if (depth.bits <= 8) {
            icon.bitmap.paletteBgr = distinctPalette(depth.bits);
        }
        MemoryHost host(buildSingle(icon));  // the builder's mask is all 0: opaque
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(alpha(h, ON), IFF_OK);
        EXPECT_EQ(nextLine(h), depth.expected);
    }
}

TEST(Alpha, TopDownBitmapsPairTheirLinesByPicturePosition) {
    // The colour bitmap stored top line first, the mask bottom-up as usual:
    // delivered line 0 is then the picture's top line, icon line 1 above.
    ArrayElement icon = colourIcon("CI", 64);
    // A negative height means the top line is stored first. The rows are swapped along with it, so
    // the picture is the same as colourIcon's and only the storage order differs. Pairing lines by
    // their stored number would put the wrong mask line on each.
    icon.bitmap.height = -2;
    icon.bitmap.rows = {{0x56, 0x78}, {0x12, 0x34}};
    MemoryHost host(buildSingle(icon));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    EXPECT_EQ(d.height, -2);
    EXPECT_EQ(nextLine(h), COLOUR_LINE_1);
    EXPECT_EQ(nextLine(h), COLOUR_LINE_0);
}

TEST(Alpha, BitFieldAlphaIsScaledLikeTheColours) {
    struct Case {
        const char* what;
        BmpShape shape;
        Bytes expected;
    };
    // Fields are cut from little-endian pixels and stretched to 0-255. The bytes 0x23 0xF1 make
    // 0xF123: alpha 15 gives 255, and 1, 2, 3 give 17, 34, 51. A 1-bit alpha becomes 0 or 255. A
    // 2-bit alpha of 1 becomes 85, a third of 255, and a 10-bit 0x3FF becomes 255. Eight-bit
    // fields pass unchanged.
    const Case cases[] = {
        {"16 bits 4-4-4-4, V5 header",
         {.infoBytes = 124,
          .width = 2,
          .height = 1,
          .bitCount = 16,
          .compression = 3,
          .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
          .rows = {{0x23, 0xF1, 0xBC, 0x7A}}},
         {17, 34, 51, 255, 170, 187, 204, 119}},
        {"16 bits 5-5-5-1, V4 header",
         {.infoBytes = 108,
          .width = 2,
          .height = 1,
          .bitCount = 16,
          .compression = 3,
          .masks = {0x7C00, 0x03E0, 0x001F, 0x8000},
          .rows = {{0x1F, 0x80, 0x00, 0x7C}}},
         {0, 0, 255, 255, 255, 0, 0, 0}},
        {"32 bits, compression 6 after a 40-byte header",
         {.width = 2,
          .height = 1,
          .bitCount = 32,
          .compression = 6,
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
          .rows = {{1, 2, 3, 4, 5, 6, 7, 8}}},
         {3, 2, 1, 4, 7, 6, 5, 8}},
        {"32 bits 10-10-10-2, 56-byte header",
         {.infoBytes = 56,
          .width = 2,
          .height = 1,
          .bitCount = 32,
          .compression = 3,
          .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
          .rows = {{0xFF, 0x03, 0x00, 0x40, 0x00, 0x00, 0xF0, 0xFF}}},
         {0, 0, 255, 85, 255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(buildBmp(c.shape));
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(alpha(h, ON), IFF_OK);
        EXPECT_EQ(d.colourClass, IFF_CLASS_RGB);
        // There is no mask stacked in a plain bitmap, so the height is not halved as a mono icon's
        // is.
        EXPECT_EQ(d.height, 1);
        EXPECT_EQ(lineSize(h), 8);
        EXPECT_EQ(nextLine(h), c.expected);
    }
}

// ---------------------------------------------------------------------------- refusals

struct Refusal {
    // A file that opens and reads well as stored but whose request for RGBA has to fail with the
    // given code.
    const char* what;
    Bytes file;
    std::int16_t code;
};

// Changes one header field of a finished icon and nothing else, so the pixel data and the other
// headers still belong to a good file. The position counts from the start of the file, where a
// single icon's mask headers lie.
Bytes withMaskField(const ArrayElement& icon, std::size_t at, std::uint32_t value, int bytes) {
    Bytes file = buildSingle(icon);
    patchLe(file, at, value, bytes);
    return file;
}

std::vector<Refusal> refusals() {
    // The info header follows the 14-byte file header. In the core form width is at +4, height at
    // +6 and bits per pixel at +10, two bytes each; in the wide form compression is at +16, four
    // bytes.
    constexpr std::size_t MASK_INFO = 14;  // a single icon's mask info header
    const ArrayElement core = colourIcon("CI", 32);
    const ArrayElement wide = colourIcon("CI", 64);
    // A well-formed RLE4 stream, so the compression is the only ground for refusal: a run of four
    // pixels 1 2 1 2, end of line, a run of four 5 6 5 6, end of bitmap.
    ArrayElement rleColour = wide;
    rleColour.bitmap.rows.clear();
    rleColour.bitmap.compression = 2;
    rleColour.bitmap.pixelData = {4, 0x12, 0, 0, 4, 0x56, 0, 1};
    // Three lines cannot be split into two equal halves. The spare row goes too, so that the rows
    // match the height.
    ArrayElement oddMono = monoIcon("IC", 32);
    oddMono.bitmap.height = 3;
    oddMono.bitmap.rows.pop_back();
    ArrayElement deepMono = monoIcon("PT", 32);
    deepMono.bitmap.bitCount = 4;
    deepMono.bitmap.paletteBgr = distinctPalette(4);
    // 16384 pixels of four bytes make 65536, one more than the 16-bit line size can tell. As
    // stored, the line is 32768 bytes and can be read.
    BmpShape wide16{.infoBytes = 124,
                    .width = 16384,
                    .height = 1,
                    .bitCount = 16,
                    .compression = 3,
                    .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
                    .pixelData = Bytes(32768, 0)};
    // Two kinds of refusal: IFF_UNSUPPORTED where the image or its mask is in a form that RGBA
    // delivery does not cover, IFF_BADFORMAT where a mask does not match its icon or the delivered
    // line would be too long. The height 65532 would be -4 if read as a signed 16-bit number,
    // which is why it is tried against an icon that needs 4.
    return {
        {"8-bit bitmap", buildBmp({.width = 2, .height = 1, .rows = {{1, 2}}}), IFF_UNSUPPORTED},
        {"RLE8 bitmap",
         buildBmp({.width = 4, .height = 1, .compression = 1, .pixelData = {4, 9, 0, 1}}),
         IFF_UNSUPPORTED},
        {"32 bits without bit fields, V5 header",
         buildBmp(
             {.infoBytes = 124, .width = 1, .height = 1, .bitCount = 32, .rows = {{1, 2, 3, 4}}}),
         IFF_UNSUPPORTED},
        {"32 bits, bit fields with an alpha mask of 0",
         buildBmp({.width = 1,
                   .height = 1,
                   .bitCount = 32,
                   .compression = 6,
                   .masks = {0xFF0000, 0xFF00, 0xFF, 0},
                   .rows = {{1, 2, 3, 4}}}),
         IFF_UNSUPPORTED},
        {"24 bits, bit fields",
         buildBmp({.infoBytes = 124,
                   .width = 1,
                   .height = 1,
                   .bitCount = 24,
                   .compression = 3,
                   .masks = {0xFF, 0xFF00, 0xFF0000, 0},
                   .rows = {{1, 2, 3}}}),
         IFF_UNSUPPORTED},
        {"plain bitmap in an array",
         buildArray({{.bitmap = {.headerKind = 32, .width = 2, .height = 1, .rows = {{1, 2}}}}}),
         IFF_UNSUPPORTED},
        {"colour icon with an RLE4 colour bitmap", buildSingle(rleColour), IFF_UNSUPPORTED},
        {"colour icon with a compressed mask", withMaskField(wide, MASK_INFO + 16, 3, 4),
         IFF_UNSUPPORTED},
        {"mask of 4 bits", withMaskField(core, MASK_INFO + 10, 4, 2), IFF_BADFORMAT},
        {"mask narrower than the icon", withMaskField(core, MASK_INFO + 4, 3, 2), IFF_BADFORMAT},
        {"mask not twice the icon's height", withMaskField(core, MASK_INFO + 6, 3, 2),
         IFF_BADFORMAT},
        {"mask of height 0", withMaskField(core, MASK_INFO + 6, 0, 2), IFF_BADFORMAT},
        // Core sizes are unsigned: no top-down mask of 4 lines.
        {"core mask of height 65532", withMaskField(core, MASK_INFO + 6, 65532, 2),
         IFF_BADFORMAT},
        {"mono icon of odd height", buildSingle(oddMono), IFF_BADFORMAT},
        {"mono pointer of 4 bits", buildSingle(deepMono), IFF_BADFORMAT},
        {"RGBA line of 65536 bytes", buildBmp(wide16), IFF_BADFORMAT},
    };
}

TEST(Alpha, RefusalsChangeNothing) {
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        // A second handle on the same file, which is never asked for alpha, supplies the first
        // line the refused handle must still deliver.
        MemoryHost untouchedHost(c.file);
        IffImageDescription untouched{};
        OpenHandle plain(untouchedHost, IFF_MODE_READ, untouched);
        ASSERT_GE(plain, 0);
        const Bytes firstLine = nextLine(plain);

        MemoryHost host(c.file);
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        const IffImageDescription before = d;
        EXPECT_EQ(alpha(h, ON), c.code);
        EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0) << "the description changed";
        // A refused control answers through its return value only; the handle does not go into an
        // error state, and the read that follows still works.
        EXPECT_EQ(h.record().lastError, 0);
        EXPECT_EQ(nextLine(h), firstLine);
        EXPECT_EQ(alpha(h, OFF), IFF_OK) << "off is always possible";
    }
}

TEST(Alpha, PaletteBitmapWritersAndOtherValuesAreRefused) {
    // A plain palette bitmap has no alpha to store: RGBA lines are refused, as stored accepted.
    for (std::uint16_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        MemoryHost host;
        IffImageDescription d = describeImage(4, 2, IFF_CLASS_PALETTE, 8);
        OpenHandle h(host, mode, d);
        ASSERT_GE(h, 0);
        // The writer's lines stay at one byte a pixel, hence a line size of 4 for a width of 4.
        // Turning the setting off succeeds, as it asks for nothing new.
        EXPECT_EQ(alpha(h, ON), IFF_BADVALUE);
        EXPECT_EQ(lineSize(h), 4);
        EXPECT_EQ(alpha(h, OFF), IFF_OK);
        EXPECT_EQ(alpha(h, 2), IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, 0);
    }
    MemoryHost host(buildSingle(colourIcon("CI", 32)));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    // 256 and 257 would turn into 0 and 1 if the value were cut to a byte, so they check that all
    // 16 bits are looked at.
    for (std::int16_t value : {2, -1, 256, 257}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(alpha(h, value), IFF_BADVALUE);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.colourClass, IFF_CLASS_PALETTE);
        // Still one index byte for each of the four pixels, though the file packs two into a byte.
        EXPECT_EQ(lineSize(h), 4);
    }
    // Mode 3 reads as mode 0 does.
    MemoryHost again(buildSingle(colourIcon("CI", 32)));
    OpenHandle settable(again, 3, d);
    ASSERT_GE(settable, 0);
    EXPECT_EQ(alpha(settable, ON), IFF_OK);
}

TEST(Alpha, EveryLayoutButPackedDeliversRgba) {
    MemoryHost host(buildSingle(colourIcon("CP", 32)));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    for (std::int16_t layout : {1, 2, 3, 4097, 4098, 4099}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
        ASSERT_EQ(IFFSEEK(h, 0), IFF_OK);
        EXPECT_EQ(lineSize(h), 16);
        EXPECT_EQ(nextLine(h), COLOUR_LINE_0);
    }
    ASSERT_EQ(IFFSEEK(h, 0), IFF_OK);
    for (std::int16_t layout : {0, 4096}) {
        SCOPED_TRACE(layout);
        // The layout itself is accepted while alpha is on; the refusal comes from the read. A read
        // without a buffer is refused in the same way, and the caller's buffer keeps its filling.
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
        Bytes line(16, 0xEE);
        EXPECT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_BADVALUE);
        EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_BADVALUE);
        EXPECT_EQ(line, Bytes(16, 0xEE));
        EXPECT_EQ(h.record().currentLine, 0);
    }
}

TEST(Alpha, ThePaletteTravelsAsForTheImagesOwnDepth) {
    for (const IconCase& c : iconCases()) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        for (std::int16_t layout : {1, 3}) {
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
            // Room for 256 colours of three bytes. Both buffers start with the same filling, so
            // bytes that neither call writes compare equal and the comparison covers just what was
            // delivered.
            Bytes off(768, 1);
            Bytes on(768, 1);
            std::int16_t sizeOff = 0;
            std::int16_t sizeOn = 0;
            ASSERT_EQ(alpha(h, OFF), IFF_OK);
            ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, off.data()), IFF_OK);
            ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &sizeOff), IFF_OK);
            ASSERT_EQ(alpha(h, ON), IFF_OK);
            ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, on.data()), IFF_OK);
            ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &sizeOn), IFF_OK);
            EXPECT_EQ(on, off);
            EXPECT_EQ(sizeOn, sizeOff);
        }
    }
    // A 24-bit icon has no palette of its own, and turning alpha on does not make one up: the
    // request is refused.
    ArrayElement rgb{
        .type = "CI",
        .bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 24, .rows = {{1, 2, 3}}}};
    MemoryHost host(buildSingle(rgb));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    Bytes palette(768);
    EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette.data()), IFF_BADVALUE);
}

TEST(Alpha, TurningItOnOrOffDescribesTheImageAgainAndStartsItsLinesAgain) {
    MemoryHost host(buildArray({monoIcon("IC", 32)}));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    const Bytes stored0 = nextLine(h);  // the mask's first stored line, as indices
    // The byte 0x50 unpacked to one index a pixel. With alpha off, a mono icon is read as its
    // whole mask, four lines with the XOR half first.
    EXPECT_EQ(stored0, (Bytes{0, 1, 0, 1}));
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(nextLine(h), MONO_LINE_0);
    EXPECT_EQ(alpha(h, ON), IFF_OK) << "asking again";
    EXPECT_EQ(nextLine(h), MONO_LINE_1) << "the same form goes on where it was";
    ASSERT_EQ(alpha(h, OFF), IFF_OK);
    // All of the form comes back, not just the height: class, bits per sample, line size and the
    // position at the first stored line.
    EXPECT_EQ(d.height, 4);
    EXPECT_EQ(d.colourClass, IFF_CLASS_BILEVEL);
    EXPECT_EQ(d.bitsPerSample, 1);
    EXPECT_EQ(lineSize(h), 4);
    EXPECT_EQ(nextLine(h), stored0);
    for (int i = 1; i < 4; ++i) {
        nextLine(h);
    }
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    EXPECT_EQ(nextLine(h), MONO_LINE_0);
}

TEST(Alpha, SelectionKeepsTheSetting) {
    ArrayElement plain{.type = "BM",
                       .bitmap = {.headerKind = 32, .width = 3, .height = 1, .rows = {{7, 8, 9}}}};
    // The plain bitmap sits between icons on purpose: it has no RGBA form, so passing through it
    // shows whether the setting outlives an image it cannot apply to.
    MemoryHost host(
        buildArray({colourIcon("CI", 32), plain, monoIcon("IC", 32), colourIcon("CP", 32)}));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_OK);
    EXPECT_EQ(d.colourClass, IFF_CLASS_GRAY);  // the builder's palette is the gray ramp
    EXPECT_EQ(lineSize(h), 3);
    // Selecting the plain bitmap succeeded with the setting on, and its lines come as stored.
    // Asking for alpha here is refused, yet the setting survives that as well: the next icon
    // selected arrives as RGBA without another request.
    EXPECT_EQ(alpha(h, ON), IFF_UNSUPPORTED);
    EXPECT_EQ(nextLine(h), (Bytes{7, 8, 9}));
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 2, nullptr), IFF_OK);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.colourClass, IFF_CLASS_RGB);
    EXPECT_EQ(nextLine(h), MONO_LINE_0);
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 3, nullptr), IFF_OK);
    EXPECT_EQ(nextLine(h), COLOUR_LINE_0);
    // Off carries over in the same way, so the mono icon selected next is back to its four stored
    // lines.
    ASSERT_EQ(alpha(h, OFF), IFF_OK);
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 2, nullptr), IFF_OK);
    EXPECT_EQ(d.height, 4);
    EXPECT_EQ(d.colourClass, IFF_CLASS_BILEVEL);
}

TEST(Alpha, SeekingAndLineCountingFollowTheIconsHeight) {
    MemoryHost host(buildSingle(monoIcon("PT", 64)));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    ASSERT_EQ(IFFSEEK(h, 1), IFF_OK);
    EXPECT_EQ(nextLine(h), MONO_LINE_1);
    ASSERT_EQ(IFFSEEK(h, 0), IFF_OK);
    Bytes lines(3 * 16, 0xEE);
    // Asks for three lines of a two-line icon. The two that exist are delivered, 32 bytes, the
    // third part of the buffer is left alone, and currentLine stops at 2, which tells the caller
    // how far the call got.
    EXPECT_EQ(IFFGETLINE(h, 3, lines.data(), 0), IFF_READFAILED);
    EXPECT_EQ(Bytes(lines.begin(), lines.begin() + 32), join({MONO_LINE_0, MONO_LINE_1}));
    EXPECT_EQ(Bytes(lines.begin() + 32, lines.end()), Bytes(16, 0xEE));
    EXPECT_EQ(h.record().currentLine, 2);
    // The seek to -1 itself succeeds; it is the read there that fails. The seek to 0 makes the
    // handle usable again.
    ASSERT_EQ(IFFSEEK(h, -1), IFF_OK);
    nextLine(h, IFF_READFAILED);
    ASSERT_EQ(IFFSEEK(h, 0), IFF_OK);
    EXPECT_EQ(IFFGETLINE(h, 2, nullptr, 0), IFF_OK);  // passed over
    EXPECT_EQ(h.record().currentLine, 2);
}

// ---------------------------------------------------------------------------- damaged masks

TEST(Alpha, DamagedMasksGiveResultCodes) {
    constexpr std::size_t MASK_BITS_OFFSET = 10;  // in a single icon's mask file header
    struct Case {
        const char* what;
        Bytes file;
        std::int16_t firstLine;  // the line read first
        std::int16_t result;
    };
    const Bytes whole = buildSingle(colourIcon("CI", 32));
    // Where the mask's lines start in the undamaged file, needed to copy them for the truncated
    // case.
    const std::uint32_t maskAt = readLe(whole, MASK_BITS_OFFSET, 4);
    // Changes only the offset in the header. The mask's lines stay where they were, so the handle
    // must follow the offset rather than expect them behind the headers.
    auto maskMovedTo = [&](std::uint32_t offset) {
        Bytes file = whole;
        patchLe(file, MASK_BITS_OFFSET, offset, 4);
        return file;
    };
    // The mask's lines moved to the end of the file and cut inside the last,
    // the AND mask of icon line 1.
    Bytes truncated = maskMovedTo(static_cast<std::uint32_t>(whole.size()));
    truncated.insert(truncated.end(), whole.begin() + maskAt, whole.begin() + maskAt + 4 * 4 - 2);
    const Case cases[] = {
        {"mask lines past the end of the file",
         maskMovedTo(static_cast<std::uint32_t>(whole.size() + 100)), 0, IFF_READFAILED},
        {"mask lines at offset -1", maskMovedTo(0xFFFFFFFF), 0, IFF_SEEKFAILED},
        {"a mask line past the 32-bit offsets", maskMovedTo(0x7FFFFFFD), 1, IFF_SEEKFAILED},
        {"mask cut inside its last line, first line", truncated, 0, IFF_OK},
        {"mask cut inside its last line, second line", truncated, 1, IFF_READFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        // Turning alpha on succeeds for each of these files: the mask's lines are not read until
        // an image line needs them, so the damage shows at the read.
        ASSERT_EQ(alpha(h, ON), IFF_OK);
        ASSERT_EQ(IFFSEEK(h, c.firstLine), IFF_OK);
        const Bytes line = nextLine(h, c.result);
        if (c.result == IFF_OK) {
            EXPECT_EQ(line, COLOUR_LINE_0);
        }
        EXPECT_EQ(h.record().lastError, c.result);
        // A failed read does not spoil the close, which answers for itself.
        EXPECT_EQ(h.close(), IFF_OK);
    }
}

// An icon cut by a byte lacks a line of the mask or of the colour bitmap that
// its top line needs; a line passed over without a buffer is read and checked
// as a delivered one is, so both ways fail at that line.
TEST(Alpha, LinesPassedOverAreReadAndCheckedToo) {
    for (const IconCase& c : iconCases()) {
        for (const bool delivered : {false, true}) {
            SCOPED_TRACE(c.what + (delivered ? ", delivered" : ", passed over"));
            MemoryHost host(Bytes(c.file.begin(), c.file.end() - 1));
            IffImageDescription d{};
            OpenHandle h(host, IFF_MODE_READ, d);
            ASSERT_GE(h, 0);
            ASSERT_EQ(alpha(h, ON), IFF_OK);
            Bytes line(16, 0xEE);
            std::uint8_t* const into = delivered ? line.data() : nullptr;
            EXPECT_EQ(IFFGETLINE(h, 1, into, 0), IFF_OK);
            EXPECT_EQ(IFFGETLINE(h, 1, into, 0), IFF_READFAILED);
            EXPECT_EQ(h.record().lastError, IFF_READFAILED);
            // Only lines that succeeded are counted, so the position stays at the one that failed.
            EXPECT_EQ(h.record().currentLine, 1);
            ASSERT_EQ(IFFSEEK(h, 0), IFF_OK);
            // The same in a single call for two lines: the first is passed over and counted, then
            // the call fails at the second.
            EXPECT_EQ(IFFGETLINE(h, 2, nullptr, 0), IFF_READFAILED);
            EXPECT_EQ(h.record().currentLine, 1);
        }
    }
}

TEST(Alpha, ASelectionWhoseMaskDoesNotFitFailsAndLeavesNoImage) {
    // Three stored lines again, which cannot be halved, but now met by a selection while alpha is
    // already on.
    ArrayElement odd = monoIcon("IC", 32);
    odd.bitmap.height = 3;
    odd.bitmap.rows.pop_back();
    MemoryHost host(buildArray({colourIcon("CI", 32), odd}));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(alpha(h, ON), IFF_OK);
    EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_BADFORMAT);
    // Unlike a refused request for alpha, a failed selection is recorded in lastError, because it
    // leaves the handle without an image: reads fail and the palette is refused until another
    // selection succeeds.
    EXPECT_EQ(h.record().lastError, IFF_BADFORMAT);
    nextLine(h, IFF_READFAILED);
    Bytes palette(768);
    EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette.data()), IFF_BADVALUE);
    // The setting can still be changed; the next selection follows it.
    ASSERT_EQ(alpha(h, OFF), IFF_OK);
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_OK);
    // With alpha off the same element is an ordinary bilevel bitmap of three lines, so only its
    // RGBA form was at fault.
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.colourClass, IFF_CLASS_BILEVEL);
    ASSERT_EQ(alpha(h, ON), IFF_BADFORMAT);
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_OK);
    EXPECT_EQ(d.colourClass, IFF_CLASS_PALETTE) << "the refusal left the setting off";
}

// One helper for both directions. On a reading handle the -99s are overwritten by the answer, so a
// field left unfilled shows; on a writing handle they are the hotspot being set.
std::int16_t hotspot(std::int16_t handle, std::int16_t (&xy)[2]) {
    xy[0] = xy[1] = -99;
    return IFFCONTROL(handle, IFFC_BMPHOTSPOT, 0, 0, xy);
}

// Element k's hotspot is stored as (10 + k, 20 + k); a colour icon's second
// file header (its colour bitmap's) holds another, which is not the one told.
TEST(Hotspot, IconsAndPointersTellTheirFirstFileHeadersFields) {
    const ArrayElement plain{.type = "BM", .bitmap = {.headerKind = 32, .rows = {{1, 2, 3, 4}}}};
    for (int kind : {32, 64}) {
        SCOPED_TRACE(kind);
        // Element 0 is the plain bitmap, 1 and 2 are the colour types, 3 and 4 the mono ones. The
        // checks on k below rely on this order.
        std::vector<ArrayElement> elements = {plain};
        for (const char* type : {"CI", "CP", "IC", "PT"}) {
            elements.push_back(type[0] == 'C' ? colourIcon(type, kind) : monoIcon(type, kind));
        }
        elements[0].bitmap.headerKind = kind;
        // A colour icon's colour bitmap headers follow the mask's headers and palette.
        const std::size_t colourHeaderAt = 14 + (kind == 32 ? 12 + 2 * 3 : 64 + 2 * 4);
        Bytes array = buildArray(elements);
        std::vector<Bytes> singles;
        std::size_t element = 0;
        for (int k = 0; k < static_cast<int>(elements.size()); ++k) {
            Bytes single = buildSingle(elements[static_cast<std::size_t>(k)]);
            // The same fields are patched in both files. In the array each element has a 14-byte
            // header of its own before the bitmap's file header; the single file starts with the
            // file header. The hotspot is at +6 and +8 of it, two bytes each.
            for (auto [file, at] : {std::pair{&array, element + 14}, std::pair{&single, std::size_t{0}}}) {
                patchLe(*file, at + 6, static_cast<std::uint32_t>(10 + k), 2);
                patchLe(*file, at + 8, static_cast<std::uint32_t>(20 + k), 2);
                // Decoy values of 77 and 88 in the colour bitmap's header, so reading the wrong
                // one of the two headers gives a visibly different answer.
                if (k == 1 || k == 2) {
                    patchLe(*file, at + colourHeaderAt + 6, 77, 2);
                    patchLe(*file, at + colourHeaderAt + 8, 88, 2);
                }
            }
            singles.push_back(single);
            // The element header's field at +6 holds the file offset of the next element, which
            // spares the test from working out element sizes.
            element = readLe(array, element + 6, 4);
        }
        MemoryHost host(array);
        IffImageDescription d{};
        OpenHandle h(host, IFF_MODE_READ, d);
        ASSERT_GE(h, 0);
        // Each icon in turn, and the plain bitmap after one: no field is left over.
        for (int k : {1, 2, 3, 4, 0, 2}) {
            SCOPED_TRACE(k);
            std::int16_t xy[2];
            ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, k, nullptr), IFF_OK);
            // The plain bitmap, chosen right after a pointer, has to be refused rather than answer
            // with the fields of the icon before it.
            EXPECT_EQ(hotspot(h, xy), k == 0 ? IFF_UNSUPPORTED : IFF_OK);
            if (k != 0) {
                EXPECT_EQ(xy[0], 10 + k);
                EXPECT_EQ(xy[1], 20 + k);
            }
            MemoryHost alone(singles[static_cast<std::size_t>(k)]);
            OpenHandle single(alone, IFF_MODE_READ, d);
            ASSERT_GE(single, 0);
            EXPECT_EQ(hotspot(single, xy), k == 0 ? IFF_UNSUPPORTED : IFF_OK);
            if (k != 0) {
                EXPECT_EQ(xy[0], 10 + k);
                EXPECT_EQ(xy[1], 20 + k);
                ASSERT_EQ(alpha(single, ON), IFF_OK);  // delivery does not change it
                EXPECT_EQ(hotspot(single, xy), IFF_OK);
                EXPECT_EQ(xy[1], 20 + k);
            }
        }
    }
}

// Writing handles set the hotspot (their round trips are in icon_write_test),
// until the first line; null data is refused on both sides.
TEST(Hotspot, WritersSetItUntilTheFirstLineAndNullDataIsRefused) {
    for (std::uint16_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        MemoryHost host;
        IffImageDescription d = describeImage(4, 2, IFF_CLASS_PALETTE, 8);
        OpenHandle h(host, mode, d);
        ASSERT_GE(h, 0);
        std::int16_t xy[2];
        EXPECT_EQ(hotspot(h, xy), IFF_OK);
        // The helper's filling has arrived in the handle's record, which shows that on a writer
        // the call stores the caller's values.
        EXPECT_EQ(h.record().icon.hotspotX, -99);
        EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHOTSPOT, 0, 0, nullptr), IFF_BADVALUE);
        const Bytes line(4, 0);
        // The first line ends the time in which the hotspot can be set. The later attempt is
        // refused without touching lastError, so writing can go on.
        ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
        EXPECT_EQ(hotspot(h, xy), IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, 0);
    }
    // The reading side, with an image that does have a hotspot: the null pointer is then the only
    // reason to refuse.
    MemoryHost host(buildSingle(monoIcon("PT", 32)));
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHOTSPOT, 0, 0, nullptr), IFF_BADVALUE);
    EXPECT_EQ(h.record().lastError, 0);
}

}  // namespace
