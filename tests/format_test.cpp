// The format library on bytes alone: every prefix of a few headers, each
// refusal with its field and value, and the same verdicts from the module's
// reader over those bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format/header.h"
#include "iff.h"
#include "memory_host.h"

namespace {

using bmpline::arrayForm;
using bmpline::Coding;
using bmpline::FileHeaders;
using bmpline::FileKind;
using bmpline::HeaderField;
using bmpline::Refusal;
using bmpline::StoredImage;
using bmpline::Verdict;
using bmpline::test::ArrayElement;
using bmpline::test::BmpShape;
using bmpline::test::buildArray;
using bmpline::test::buildBmp;
using bmpline::test::buildSingle;
using bmpline::test::HOST_STREAMS;
using bmpline::test::MemoryHost;
using bmpline::test::patchLe;

// The parser gets the first `prefix` bytes but the size of the whole file, so bytes not yet handed
// over can be told apart from bytes the file lacks. `prefix` must not exceed the file's size, as
// the span is built without a check.
std::unique_ptr<FileHeaders> parse(const std::vector<std::uint8_t>& file, std::size_t prefix) {
    auto headers = std::make_unique<FileHeaders>();
    bmpline::parseFileHeaders(std::span(file.data(), prefix), file.size(), *headers);
    return headers;
}

// IFFOPEN gives either a handle from 0 up or a negated error code. Negating a failure again lets
// callers compare it with the positive IFF_ constants, and a successful open is closed at once, so
// a loop over many files leaves no handle behind.
std::int16_t openCode(const std::vector<std::uint8_t>& file) {
    MemoryHost host(file);
    IffImageDescription description{};
    const std::int16_t rc = IFFOPEN(host.name(), HOST_STREAMS, &description);
    if (rc >= 0) {
        IFFCLOSE(rc);
        return IFF_OK;
    }
    return static_cast<std::int16_t>(-rc);
}

// The masks are the 5-6-5 split. With `infoBytes` 0 the builder writes its default 40-byte header
// and the three masks follow as 12 more bytes; with 56 the masks lie inside the header, so the
// headers end at 70 instead of 66.
BmpShape bitfields16(int infoBytes) {
    return {.infoBytes = infoBytes,
            .bitCount = 16,
            .compression = 3,
            .masks = {0xF800, 0x07E0, 0x001F}};
}

// A colour icon carries two bitmaps with headers of their own: the 1-bit mask comes first, then
// the colour bitmap. The mask is twice as tall, 4 lines to 2, and the tests expect the colour
// bitmap's size and bit depth, not the mask's.
ArrayElement colourIcon(int headerKind) {
    return {.type = "CI",
            .bitmap = {.headerKind = headerKind, .width = 4, .height = 2, .bitCount = 4},
            .mask = {.headerKind = headerKind, .width = 4, .height = 4, .bitCount = 1}};
}

// Files whose headers end where the format puts them: `headersEnd` is where
// the first image's palette starts, worked out by hand.
struct Whole {
    const char* what;
    std::vector<std::uint8_t> file;
    FileKind kind;
    int elements;
    // Counted from the start of the file, including an array's own header and, for a colour icon,
    // the mask's headers and palette that come before the colour headers.
    std::uint64_t headersEnd;
    std::int32_t width, height;
    int bitCount;
    Coding coding;
    // Red, green, blue, alpha. All zero where the bit depth uses no masks; a 32-bit file without
    // stored masks still expects the default ones.
    std::uint32_t masks[4];
};

// The sums follow the layout on disk. The wide icon is 14 + 64 for the mask's headers, 8 for its
// two 4-byte palette entries and 14 + 64 for the colour headers, 164 in all. In the core array, 14
// bytes of array header come first and the two mask entries take 3 bytes each, hence the 6.
std::vector<Whole> wholeFiles() {
    return {
        {"Windows, 8 bits",
         buildBmp({.width = 5, .height = 3}),
         FileKind::plain,
         1,
         14 + 40,
         5,
         3,
         8,
         Coding::none,
         {}},
        {"OS/2 core, 1 bit",
         buildBmp({.headerKind = 32, .width = 9, .bitCount = 1}),
         FileKind::plain,
         1,
         14 + 12,
         9,
         2,
         1,
         Coding::none,
         {}},
        {"OS/2 2.x cut to 16 bytes, top-down 24 bits",
         buildBmp({.headerKind = 64, .infoBytes = 16, .height = -2, .bitCount = 24}),
         FileKind::plain,
         1,
         14 + 16,
         4,
         -2,
         24,
         Coding::none,
         {}},
        {"16-bit bit fields after a 40-byte header",
         buildBmp(bitfields16(0)),
         FileKind::plain,
         1,
         14 + 40 + 12,
         4,
         2,
         16,
         Coding::bitfields,
         {0xF800, 0x07E0, 0x001F, 0}},
        {"16-bit bit fields inside a 56-byte header",
         buildBmp(bitfields16(56)),
         FileKind::plain,
         1,
         14 + 56,
         4,
         2,
         16,
         Coding::bitfields,
         {0xF800, 0x07E0, 0x001F, 0}},
        {"32 bits, default masks",
         buildBmp({.bitCount = 32}),
         FileKind::plain,
         1,
         14 + 40,
         4,
         2,
         32,
         Coding::none,
         {0xFF0000, 0xFF00, 0xFF, 0}},
        {"single colour icon, wide",
         buildSingle(colourIcon(64)),
         FileKind::plain,
         1,
         14 + 64 + 8 + 14 + 64,
         4,
         2,
         4,
         Coding::none,
         {}},
        {"array of a core colour icon and a bitmap",
         buildArray({colourIcon(32), {.bitmap = {.headerKind = 32, .bitCount = 8}}}),
         FileKind::array,
         2,
         14 + 14 + 12 + 6 + 14 + 12,
         4,
         2,
         4,
         Coding::none,
         {}},
    };
}

// For the array, the count covers both elements while every other value belongs to the first one,
// here the icon's colour bitmap.
TEST(FormatParse, WholeHeadersGiveWhatTheyStore) {
    for (const Whole& c : wholeFiles()) {
        SCOPED_TRACE(c.what);
        const auto headers = parse(c.file, c.file.size());
        EXPECT_EQ(headers->form.kind, c.kind);
        EXPECT_FALSE(headers->truncated);
        EXPECT_TRUE(bmpline::accepted(headers->verdict));
        EXPECT_EQ(headers->elementCount, c.elements);
        const StoredImage& image = headers->first;
        EXPECT_TRUE(image.complete);
        // Once an image is complete, `bytesNeeded` stops being a request for more and is the end
        // of its headers. That is why it can be compared with the sum worked out by hand.
        EXPECT_EQ(image.bytesNeeded, c.headersEnd);
        EXPECT_EQ(image.colour.width, c.width);
        EXPECT_EQ(image.colour.height, c.height);
        EXPECT_EQ(image.colour.bitCount, c.bitCount);
        EXPECT_EQ(image.coding, c.coding);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(image.masks[i], c.masks[i]) << "mask " << i;
        }
    }
}

// Cut anywhere, the parse says it is short until it holds every header,
// never refuses for bytes it lacks, and reads only the fields it holds.
TEST(FormatParse, EveryPrefixIsShortUntilItHoldsTheHeaders) {
    for (const Whole& c : wholeFiles()) {
        SCOPED_TRACE(c.what);
        const auto whole = parse(c.file, c.file.size());
        const bool array = c.kind == FileKind::array;
        // The width follows the 14-byte file header and the 4-byte header size, and takes 2 bytes
        // in a core header, 4 in the others. Among the files that reach the width check, the 1-bit
        // one is the only one with a core header, so its bit count stands in for that. Its width
        // ends at 20, that of the 8-bit Windows file at 22.
        const std::size_t widthEnd = (array ? 14 : 0) + 14 + 4 + (c.bitCount == 1 ? 2 : 4);
        // Both ends count: 0 is the empty prefix and the last round holds the whole file.
        for (std::size_t n = 0; n <= c.file.size(); ++n) {
            SCOPED_TRACE("prefix " + std::to_string(n));
            const auto cut = parse(c.file, n);
            // This is the need of the whole file, not of the first image: an array stays short
            // until the headers of its last element are held too.
            EXPECT_EQ(cut->truncated, n < whole->bytesNeeded);
            if (cut->truncated) {
                // A request must go beyond what is held, or a caller reading on demand would never
                // advance. It must also stay within the final need, so that no more is asked for
                // than the headers take.
                EXPECT_GT(cut->bytesNeeded, n);
                EXPECT_LE(cut->bytesNeeded, whole->bytesNeeded);
            }
            EXPECT_TRUE(bmpline::accepted(cut->verdict));
            const bool icon = bmpline::isColourIconType(whole->first.type);
            // An icon is left out because its colour width sits in the second set of headers,
            // behind the mask's palette, where `widthEnd` does not point.
            if (n >= bmpline::FORM_BYTES && !icon) {
                // A field held in part reads as 0, not as its low bytes. With 21 bytes of the
                // 8-bit file, three of the four width bytes are there and the width is still 0;
                // with 22 it is 5.
                EXPECT_EQ(cut->first.colour.width, n >= widthEnd ? c.width : 0);
            }
            if (!cut->truncated) {
                EXPECT_EQ(cut->elementCount, whole->elementCount);
                EXPECT_EQ(cut->first.colour.bitsOffset, whole->first.colour.bitsOffset);
                EXPECT_EQ(cut->first.bytesNeeded, whole->first.bytesNeeded);
            }
        }
    }
}

// The reader asks for the pieces the parse names, one after another: the
// first headers, a colour icon's mask palette, its colour headers, the masks.
TEST(FormatParse, PiecesFollowOneAnother) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        // Each number is a total from the start of the file, not the length of a piece. The icon
        // asks for 14 + 64 = 78, then 8 bytes of mask palette to 86, then 14 + 64 more to 164. The
        // 52-byte header has room for three masks, so only the 4-byte alpha mask is fetched after
        // it, from 66 to 70.
        std::vector<std::uint64_t> pieces;
    };
    const Case cases[] = {
        {"colour icon", buildSingle(colourIcon(64)), {78, 86, 164}},
        {"bit fields after the header", buildBmp(bitfields16(0)), {54, 66}},
        {"alpha bit fields after a 52-byte header",
         buildBmp({.infoBytes = 52,
                   .bitCount = 32,
                   .compression = 6,
                   .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}),
         {66, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bmpline::FileForm form = bmpline::parseFileForm(c.file);
        std::vector<std::uint64_t> asked;
        std::uint64_t held = form.headerBytes;
        asked.push_back(held);
        // The loop ends only when the image is complete, so it leans on two things: each request
        // is larger than the last, and none goes past the end of the file, since the span is cut
        // from the vector unchecked.
        while (true) {
            const StoredImage image = bmpline::parseImage(std::span(c.file.data(), held), form, 0);
            if (image.complete) {
                break;
            }
            held = image.bytesNeeded;
            asked.push_back(held);
        }
        EXPECT_EQ(asked, c.pieces);
    }
}

// One row is a file the parser accepts plus one patch that spoils it, with the verdict expected
// afterwards. A row with 0 bytes is refused as built.
struct RefusalCase {
    const char* what;
    std::vector<std::uint8_t> file;
    std::size_t offset;  // 0 and 0 bytes: no patch
    std::uint32_t value;
    int bytes;
    Refusal reason;
    HeaderField field;
    // Signed and 64 bits wide, so that a width of -3 and an unsigned mask or file offset both fit.
    // In the chain length row, -1 means that the value is not compared.
    std::int64_t stored;
};

// The rows add the field's place in the info header: width at 4, height at 8, bit count at 14,
// compression at 16, and the red, green, blue and alpha masks at 40, 44, 48 and 52.
constexpr std::size_t INFO = 14;  // a plain file's info header

// One-pixel core bitmaps keep the file small even with thousands of elements.
std::vector<std::uint8_t> longChain(int elements) {
    std::vector<ArrayElement> chain(
        static_cast<std::size_t>(elements),
        {.bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 1}});
    return buildArray(chain);
}

std::vector<RefusalCase> refusals() {
    // The builder's defaults give 4 by 2 pixels at 8 bits. Rows on this file change one field
    // each, so the refusal can come from nothing else.
    const std::vector<std::uint8_t> plain = buildBmp({});
    // The pair 0, 1 is RLE8's end of bitmap, which makes this the shortest complete coded data.
    const std::vector<std::uint8_t> rle8 = buildBmp({.compression = 1, .pixelData = {0, 1}});
    const std::vector<std::uint8_t> array =
        buildArray({{.bitmap = {.headerKind = 32}}, {.bitmap = {.headerKind = 32}}});
    // An array header holds the offset of the next element at byte 6, so this is where the second
    // element starts. The cycle row writes that same offset into the second element's own field,
    // which makes it point at itself.
    const std::uint32_t second = bmpline::test::readLe(array, 6, 4);
    // Some rows need their numbers worked out. Green 0x0FE0 shares bit 0x0800 with red 0xF800. A
    // mask of 0xF00F is two runs, and 0x7F0000 is seven bits, not a byte. At 16 bits, 22,000
    // pixels take only 44,000 stored bytes but 66,000 once delivered as three bytes each.
    // Compression 3 and 4 depend on the header: bit fields and JPEG in a Windows one, Huffman 1D
    // and RLE24 in an OS/2 2.x one.
    return {
        {"type", plain, 0, 'X' | 'Y' << 8, 2, Refusal::type, HeaderField::type, 'X' | 'Y' << 8},
        {"header size 41", plain, INFO, 41, 4, Refusal::headerSize, HeaderField::infoHeaderSize,
         41},
        {"header size 128", plain, INFO, 128, 4, Refusal::headerSize, HeaderField::infoHeaderSize,
         128},
        {"width 0", plain, INFO + 4, 0, 4, Refusal::width, HeaderField::width, 0},
        {"width -3", plain, INFO + 4, 0xFFFFFFFD, 4, Refusal::width, HeaderField::width, -3},
        {"width 32768", plain, INFO + 4, 32768, 4, Refusal::width, HeaderField::width, 32768},
        {"height 0", plain, INFO + 8, 0, 4, Refusal::height, HeaderField::height, 0},
        {"height -32769", plain, INFO + 8, 0xFFFF7FFF, 4, Refusal::height, HeaderField::height,
         -32769},
        {"compression 7", plain, INFO + 16, 7, 4, Refusal::compression, HeaderField::compression,
         7},
        {"JPEG", plain, INFO + 16, 4, 4, Refusal::foreignData, HeaderField::compression, 4},
        {"PNG", plain, INFO + 16, 5, 4, Refusal::foreignData, HeaderField::compression, 5},
        {"7 bits", plain, INFO + 14, 7, 2, Refusal::bitCount, HeaderField::bitCount, 7},
        {"64 bits", plain, INFO + 14, 64, 2, Refusal::bitCount, HeaderField::bitCount, 64},
        {"RLE4 on 8 bits", plain, INFO + 16, 2, 4, Refusal::compressionBits,
         HeaderField::compression, 2},
        {"bit fields on 8 bits", plain, INFO + 16, 3, 4, Refusal::compressionBits,
         HeaderField::compression, 3},
        {"alpha bit fields on 24 bits", buildBmp({.bitCount = 24}), INFO + 16, 6, 4,
         Refusal::compressionBits, HeaderField::compression, 6},
        {"RLE24 in a Windows header", buildBmp({.bitCount = 24}), INFO + 16, 4, 4,
         Refusal::foreignData, HeaderField::compression, 4},
        {"Huffman 1D on 4 bits", buildBmp({.headerKind = 64, .bitCount = 4}), INFO + 16, 3, 4,
         Refusal::compressionBits, HeaderField::compression, 3},
        {"RLE8 top-down", rle8, INFO + 8, 0xFFFFFFFE, 4, Refusal::codedTopDown, HeaderField::height,
         -2},
        {"masks overlap", buildBmp(bitfields16(0)), INFO + 44, 0x0FE0, 4, Refusal::masks,
         HeaderField::greenMask, 0x0FE0},
        {"mask not one run", buildBmp(bitfields16(0)), INFO + 40, 0xF00F, 4, Refusal::masks,
         HeaderField::redMask, 0xF00F},
        {"alpha mask over blue", buildBmp(bitfields16(56)), INFO + 52, 0x0001, 4, Refusal::masks,
         HeaderField::alphaMask, 1},
        {"24-bit masks twice one byte",
         buildBmp({.bitCount = 24, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}}), INFO + 44,
         0xFF, 4, Refusal::masks24, HeaderField::greenMask, 0xFF},
        {"24-bit masks not whole bytes",
         buildBmp({.bitCount = 24, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}}), INFO + 48,
         0x7F0000, 4, Refusal::masks24, HeaderField::blueMask, 0x7F0000},
        {"24-bit lines of 90,000 bytes", buildBmp({.bitCount = 24}), INFO + 4, 30000, 4,
         Refusal::lineBytes, HeaderField::width, 30000},
        {"16-bit lines delivered as 66,000 bytes", buildBmp({.bitCount = 16}), INFO + 4, 22000, 4,
         Refusal::lineBytes, HeaderField::width, 22000},
        {"next element past the end", array, 6, static_cast<std::uint32_t>(array.size()), 4,
         Refusal::elementPastEnd, HeaderField::nextElement,
         static_cast<std::int64_t>(array.size())},
        {"second element back to the first's next", array, second + 6, second, 4,
         Refusal::chainCycle, HeaderField::nextElement, second},
        {"4097 elements", longChain(4097), 0, 0, 0, Refusal::chainLength, HeaderField::nextElement,
         -1},
    };
}

TEST(FormatCheck, EachRefusalNamesItsFieldAndValue) {
    // The case is taken by value because the patch writes into its file.
    for (RefusalCase c : refusals()) {
        SCOPED_TRACE(c.what);
        if (c.bytes != 0) {
            patchLe(c.file, c.offset, c.value, c.bytes);
        }
        const auto headers = parse(c.file, c.file.size());
        const Verdict& v = headers->verdict;
        EXPECT_EQ(v.reason, c.reason) << bmpline::refusalText(v.reason);
        EXPECT_EQ(v.field, c.field) << bmpline::fieldName(v.field);
        // Negative values are real for widths and heights, so -1 switches the comparison off for
        // the chain length row alone.
        if (c.stored >= 0 || c.reason != Refusal::chainLength) {
            EXPECT_EQ(v.value, c.stored);
        }
        // The reader refuses the same bytes, however it reads them.
        EXPECT_EQ(openCode(c.file), IFF_BADFORMAT);
    }
}

TEST(FormatCheck, TheUnpatchedFilesAreRead) {
    for (const RefusalCase& c : refusals()) {
        // A row without a patch is already refused as built, so it has no good form to test.
        if (c.bytes == 0) {
            continue;
        }
        SCOPED_TRACE(c.what);
        // If a base file were bad in itself, the refusal test could pass for the wrong reason.
        // This shows that the patch alone turns each file away.
        EXPECT_TRUE(bmpline::accepted(parse(c.file, c.file.size())->verdict));
        EXPECT_EQ(openCode(c.file), IFF_OK);
    }
    // The longest chain still accepted, one element short of the refused 4097.
    EXPECT_TRUE(bmpline::accepted(parse(longChain(4096), longChain(4096).size())->verdict));
}

TEST(FormatCheck, ReasonsAndFieldsHaveTextsOfTheirOwn) {
    std::set<std::string> reasons;
    // The loop covers the reasons up to `chainLength`; one added after it would go untested until
    // this bound moves. The fields below end at `nextElement` in the same way, and start at 1,
    // leaving out value 0.
    for (int r = 0; r <= static_cast<int>(Refusal::chainLength); ++r) {
        const std::string text = bmpline::refusalText(static_cast<Refusal>(r));
        EXPECT_NE(text, "?");
        // `insert` reports false for a text already in the set, so two reasons sharing one wording
        // fail here.
        EXPECT_TRUE(reasons.insert(text).second) << text;
    }
    std::set<std::string> fields;
    for (int f = 1; f <= static_cast<int>(HeaderField::nextElement); ++f) {
        const std::string name = bmpline::fieldName(static_cast<HeaderField>(f));
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "?");
        EXPECT_TRUE(fields.insert(name).second) << name;
    }
    EXPECT_STREQ(bmpline::refusalText(Refusal::bitCount),
                 "bits per pixel not 1, 2, 4, 8, 16, 24, 32");
    EXPECT_STREQ(bmpline::fieldName(HeaderField::bitCount), "bitCount");
}

// Stored entries stop at the pixels, the next element and the file's end; an
// offset inside the headers or the first entry is taken as none at all.
TEST(FormatPalette, EntriesStopAtTheNextStructure) {
    struct Case {
        const char* what;
        int bitCount;
        std::uint32_t bitsOffset;
        std::uint32_t nextElement;
        std::uint64_t fileBytes;
        std::uint32_t entries;
        bool misplaced;
    };
    // The palette of a plain file with a 40-byte header starts at 14 + 40.
    constexpr std::uint32_t AT = 54;
    // Entries take 4 bytes and only whole ones count: a file ending 41 bytes after the palette's
    // start holds 10. The nearest limit wins, so a next element at 8 gives 2 entries although the
    // pixels lie at 400. An offset exactly at the palette's start is valid and leaves 0 entries,
    // while one 2 bytes further on is ignored and leaves all 256.
    const Case cases[] = {
        {"full palette", 4, AT + 64, 0, 1000, 16, false},
        {"pixels after 3 entries", 8, AT + 12, 0, 1000, 3, false},
        {"pixels at the palette's start", 8, AT, 0, 1000, 0, false},
        {"offset 0", 8, 0, 0, 2000, 256, true},
        {"offset inside the first entry", 8, AT + 2, 0, 2000, 256, true},
        {"next element first", 8, AT + 400, AT + 8, 1000, 2, false},
        {"file ends first", 8, AT + 1024, 0, AT + 41, 10, false},
        {"no palette at 24 bits", 24, AT + 64, 0, 1000, 0, false},
    };
    const bmpline::FileForm form = bmpline::plainForm(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image is filled in by hand with just the fields these cases vary, so no header bytes
        // are parsed here.
        StoredImage image{};
        image.type = bmpline::TYPE_BITMAP;
        image.colour.bitCount = static_cast<std::uint16_t>(c.bitCount);
        image.colour.bitsOffset = c.bitsOffset;
        image.nextElement = c.nextElement;
        const bmpline::PaletteSpan span = bmpline::paletteOf(form, image, AT, 0, c.fileBytes);
        EXPECT_EQ(span.entries, c.entries);
        // The span ends after the last whole entry, not at the limit that cut it: 54 + 40 for the
        // file that ends at 54 + 41. Without entries it ends where it starts.
        EXPECT_EQ(span.end, AT + 4 * c.entries);
        EXPECT_EQ(bmpline::pixelsInsideHeaders(form, image, AT), c.misplaced);
    }
}

TEST(FormatForm, ArraysTakeTheirFormFromTheFirstElement) {
    const auto core = buildArray({{.bitmap = {.headerKind = 32}}});
    const auto wide = buildArray({{.bitmap = {.headerKind = 64}}});
    EXPECT_FALSE(bmpline::parseFileForm(core).wideHeader);
    EXPECT_EQ(bmpline::parseFileForm(core).headerBytes, arrayForm(false).headerBytes);
    // The array's own 14 bytes come before the element's file header and info header, so the first
    // read is 40 bytes for a core element and 92 for a wide one.
    EXPECT_EQ(bmpline::parseFileForm(core).headerBytes, 14 + 14 + 12);
    EXPECT_TRUE(bmpline::parseFileForm(wide).wideHeader);
    EXPECT_EQ(bmpline::parseFileForm(wide).headerBytes, 14 + 14 + 64);
}

}  // namespace
