// The header variants beyond the classic three: Windows headers of 52 to 124
// bytes, OS/2 2.x headers cut short, 2-bit images, single icons and pointers,
// and palettes that store fewer entries than the depth allows.
#include <gtest/gtest.h>

#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2^bits entries, blue = i + 1, green = 2i, red = 3i: never gray, entry 0 not black.
Bytes colourPalette(int bits) {
    Bytes bgr;
    for (int i = 0; i < (1 << bits); ++i) {
        bgr.insert(bgr.end(), {static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(2 * i),
                               static_cast<std::uint8_t>(3 * i)});
    }
    return bgr;
}

Bytes held(const bmpline::HandleRecord& r, int entries) {
    return Bytes(r.palette, r.palette + 3 * entries);
}

Bytes indexLines(std::int16_t h, int lines, std::size_t bytes) {
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    Bytes got(bytes * static_cast<std::size_t>(lines));
    EXPECT_EQ(IFFGETLINE(h, static_cast<std::uint16_t>(lines), got.data(), 0), IFF_OK);
    return got;
}

// The Windows headers longer than 40 bytes read like it: kind 16, the palette
// right after the header, whatever their colour-space fields hold.
TEST(HeaderVariants, LongerWindowsHeadersReadLikeTheFortyByteOne) {
    for (const int infoBytes : {52, 56, 108, 124}) {
        SCOPED_TRACE(testing::Message() << infoBytes << "-byte header");
        Bytes file = buildBmp({.infoBytes = infoBytes,
                               .width = 3,
                               .height = 2,
                               .xPelsPerMetre = 2835,
                               .yPelsPerMetre = 3780,
                               .paletteBgr = colourPalette(8),
                               .rows = {{1, 2, 3}, {4, 5, 6}}});
        for (int at = 14 + 56; at < 14 + infoBytes; ++at) {
            file[static_cast<std::size_t>(at)] = 0xC5;  // colour space, gamma, profile
        }
        MemoryHost host(file);
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        const bmpline::HandleRecord& r = h.record();
        EXPECT_EQ(r.headerKind, 16);
        EXPECT_EQ(r.wideHeader, 1);
        EXPECT_EQ(r.read.headerBytes, 14 + infoBytes);
        EXPECT_EQ(r.bitsOffset, 14 + infoBytes + 1024);
        EXPECT_EQ(r.xResolution, 72);
        EXPECT_EQ(r.yResolution, 96);
        EXPECT_EQ(held(r, 256), colourPalette(8));
        EXPECT_EQ(d.width, 3);
        EXPECT_EQ(d.colourClass, IFF_CLASS_PALETTE);
        EXPECT_EQ(indexLines(h, 2, 3), (Bytes{1, 2, 3, 4, 5, 6}));
        std::int16_t kind = 0;
        EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, 0, 0, &kind), IFF_OK);
        EXPECT_EQ(kind, 16);
    }
}

// An OS/2 2.x header may stop after any field from the 16th byte on; the fields
// it does not store are 0, though the palette's bytes follow in their place.
TEST(HeaderVariants, ShortOs2HeadersLeaveTheFieldsTheyDoNotStoreAtZero) {
    struct Case {
        int infoBytes;
        std::int32_t xDpi, yDpi;
        std::int16_t compression;
    };
    const Case cases[] = {
        {16, 0, 0, 0},   {20, 0, 0, 2},   {24, 0, 0, 2},   {28, 72, 0, 2},
        {32, 72, 96, 2}, {36, 72, 96, 2}, {60, 72, 96, 2}, {64, 72, 96, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.infoBytes << "-byte header");
        // A palette whose first entry, read as a compression, would say RLE8.
        Bytes palette = colourPalette(8);
        palette[0] = 1;
        const bool rle = c.infoBytes >= 20;
        MemoryHost host(buildBmp({.headerKind = 64,
                                  .infoBytes = c.infoBytes,
                                  .width = 4,
                                  .height = 1,
                                  .compression = rle ? 1u : 0u,
                                  .xPelsPerMetre = 2835,
                                  .yPelsPerMetre = 3780,
                                  .paletteBgr = palette,
                                  .pixelData = rle ? Bytes{4, 9, 0, 1} : Bytes{9, 9, 9, 9}}));
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        const bmpline::HandleRecord& r = h.record();
        EXPECT_EQ(r.headerKind, 64);
        EXPECT_EQ(r.read.headerBytes, 14 + c.infoBytes);
        EXPECT_EQ(r.xResolution, c.xDpi);
        EXPECT_EQ(r.yResolution, c.yDpi);
        EXPECT_EQ(d.compression, c.compression);
        EXPECT_EQ(held(r, 256), palette);
        EXPECT_EQ(indexLines(h, 1, 4), (Bytes{9, 9, 9, 9}));
    }
}

// 2-bit pixels come as a 4-bit image, so every host that reads 4 bits reads
// them: 16 palette entries, the last 12 black, and 4-bit samples in each layout.
TEST(HeaderVariants, TwoBitImagesAreDeliveredAsFourBitOnes) {
    const Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Samples 0 1 2 3 3 2 1 on a line of 7: 0x1B, 0xE4.
    MemoryHost host(buildBmp({.width = 7,
                              .height = 2,
                              .bitCount = 2,
                              .paletteBgr = palette,
                              .rows = {{0x1B, 0xE4}, {0xFF, 0xFC}}}));
    IffImageDescription d{};
    OpenHandle h(host, 0, d);
    ASSERT_GE(h, 0);
    EXPECT_EQ(d.bitsPerSample, 4);
    EXPECT_EQ(d.colourClass, IFF_CLASS_PALETTE);
    EXPECT_EQ(h.record().storedLineBytes, 4);
    struct Layout {
        std::int16_t code;
        std::size_t lineBytes;
        Bytes first;
    };
    const Layout layouts[] = {
        {IFF_LAYOUT_PACKED, 4, {0x01, 0x23, 0x32, 0x10}},
        {IFF_LAYOUT_INDEX, 7, {0, 1, 2, 3, 3, 2, 1}},
        {IFF_LAYOUT_LEFT, 7, {0, 16, 32, 48, 48, 32, 16}},
        {IFF_LAYOUT_SCALED, 7, {0, 17, 34, 51, 51, 34, 17}},
        {IFF_LAYOUT_INVERTED + IFF_LAYOUT_INDEX, 7, {15, 14, 13, 12, 12, 13, 14}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << "layout " << l.code);
        ASSERT_EQ(IFFSEEK(h, 0), IFF_OK);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, l.code, 0, nullptr), IFF_OK);
        std::int16_t size = 0;
        ASSERT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
        ASSERT_EQ(static_cast<std::size_t>(size), l.lineBytes);
        Bytes line(l.lineBytes);
        ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
        if (l.code == IFF_LAYOUT_PACKED) {
            line[3] &= 0xF0;  // the bits past the last pixel carry nothing
        }
        EXPECT_EQ(line, l.first);
    }
    // The palette transfer: red, green, blue of the 4 stored entries, then 12 zeros.
    ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    std::int16_t size = 0;
    ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &size), IFF_OK);
    EXPECT_EQ(size, 48);
    Bytes transfer(48, 0xEE);
    ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, transfer.data()), IFF_OK);
    Bytes expected = {30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100};
    expected.resize(48, 0);
    EXPECT_EQ(transfer, expected);
}

// A single icon or pointer reads as the same element of an array would: the
// colour bitmap of "CI" and "CP", the 1-bit bitmap itself of "IC" and "PT".
// Where the mask bitmap lies is kept for reading it with the image.
TEST(HeaderVariants, SingleIconsAndPointersReadAsArrayElementsWould) {
    for (const char* type : {"CI", "CP", "IC", "PT"}) {
        for (const int kind : {32, 64}) {
            SCOPED_TRACE(testing::Message() << type << ", kind " << kind);
            const bool colour = type[0] == 'C';
            ArrayElement element{.type = type};
            element.bitmap = {.headerKind = kind,
                              .width = 5,
                              .height = colour ? 3 : 6,
                              .bitCount = colour ? 4 : 1,
                              .paletteBgr = colour ? colourPalette(4) : Bytes{0, 0, 0, 9, 9, 9},
                              .rows = colour ? std::vector<Bytes>{{0x12, 0x34, 0x50}, {}, {}}
                                             : std::vector<Bytes>(6, Bytes{0xA8})};
            const Bytes file = buildSingle(element);
            MemoryHost host(file);
            IffImageDescription d{};
            OpenHandle h(host, 0, d);
            ASSERT_GE(h, 0);
            const bmpline::HandleRecord& r = h.record();
            EXPECT_EQ(r.headerKind, kind);
            EXPECT_EQ(r.read.imageCount, 1);
            EXPECT_EQ(r.imageType, type[0] | type[1] << 8);
            EXPECT_EQ(d.width, 5);
            EXPECT_EQ(d.height, colour ? 3 : 6);
            EXPECT_EQ(d.bitsPerSample, colour ? 4 : 1);
            // The mask's pixels: its own offset field, at twice the icon's height.
            EXPECT_EQ(r.icon.maskBitsOffset, static_cast<std::int32_t>(readLe(file, 10, 4)));
            EXPECT_EQ(r.icon.maskWidth, 5);
            EXPECT_EQ(r.icon.maskHeight, 6);
            if (colour) {
                EXPECT_NE(r.icon.maskBitsOffset, r.bitsOffset);
                EXPECT_EQ(held(r, 16), colourPalette(4));
                EXPECT_EQ(indexLines(h, 1, 5), (Bytes{1, 2, 3, 4, 5}));
            } else {
                EXPECT_EQ(r.icon.maskBitsOffset, r.bitsOffset);
                EXPECT_EQ(indexLines(h, 1, 5), (Bytes{1, 0, 1, 0, 1}));
            }
        }
    }
}

// Bytes 6-9 of a single pointer hold its hotspot, not a next-element offset:
// selecting any image reads the one image again.
TEST(HeaderVariants, SelectingInASinglePointerReadsItAgain) {
    ArrayElement pointer{.type = "CP"};
    pointer.bitmap = {.headerKind = 32, .width = 2, .height = 1, .bitCount = 8, .rows = {{7, 8}}};
    Bytes file = buildSingle(pointer);
    patchLe(file, 6, 0x00100008, 4);  // hotspot (8, 16)
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, 0, d);
    ASSERT_GE(h, 0);
    for (const std::int32_t index : {1, 0, -1, 5}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, index, nullptr), IFF_OK);
        EXPECT_EQ(d.width, 2);
        EXPECT_EQ(indexLines(h, 1, 2), (Bytes{7, 8}));
    }
}

// Many writers store only the entries used. The palette then holds what is
// stored before the pixels and before the end of the file; the rest are 0,
// not pixel bytes, and everything that looks at the palette sees those zeros.
TEST(HeaderVariants, APaletteHoldsOnlyTheEntriesStored) {
    const Bytes ramp = grayPalette(4);  // 0, 17, ..., 255: a 4-bit gray image when whole
    struct Case {
        const char* what;
        int stored;       // entries the file holds before the pixels
        int pixelsAfter;  // pixel offset moved this many bytes past the palette
        std::int16_t colourClass;
    };
    const Case cases[] = {
        {"all 16 stored", 16, 0, IFF_CLASS_GRAY},
        {"15 stored: the last entry 0", 15, 0, IFF_CLASS_PALETTE},
        {"15 stored, 3 stray bytes: no 16th entry", 15, 3, IFF_CLASS_PALETTE},
        {"none stored", 0, 0, IFF_CLASS_PALETTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole ramp written, then the entries past `stored` taken out.
        Bytes file = buildBmp({.width = 2, .height = 1, .bitCount = 4, .rows = {{0xF1}}});
        const auto paletteEnd = static_cast<long>(54 + 4 * c.stored);
        file.erase(file.begin() + paletteEnd, file.begin() + 54 + 64);
        file.insert(file.begin() + paletteEnd, static_cast<std::size_t>(c.pixelsAfter), 0x77);
        patchLe(file, 10, static_cast<std::uint32_t>(paletteEnd + c.pixelsAfter), 4);
        MemoryHost host(file);
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        EXPECT_EQ(d.colourClass, c.colourClass);
        Bytes expected(ramp.begin(), ramp.begin() + 3 * c.stored);
        expected.resize(48, 0);
        EXPECT_EQ(held(h.record(), 16), expected);
        EXPECT_EQ(indexLines(h, 1, 2), (Bytes{15, 1}));
    }
    // A pixel offset inside the headers bounds nothing; the end of the file does.
    Bytes cut = buildBmp({.width = 2,
                          .height = 1,
                          .paletteBgr = Bytes(ramp.begin(), ramp.begin() + 9),
                          .fullPalette = false});
    patchLe(cut, 10, 20, 4);
    MemoryHost host(cut);
    IffImageDescription d{};
    OpenHandle h(host, 0, d);
    ASSERT_GE(h, 0) << "the file ends in the palette: no longer a failure";
    Bytes expected(ramp.begin(), ramp.begin() + 9);
    expected.resize(768, 0);
    EXPECT_EQ(held(h.record(), 256), expected);
}

// A pixel offset inside the headers, or one cutting the palette's first entry,
// points at no pixel data: the pixels start right after the palette, which
// reads as it would with a sound offset. Before, header bytes came as pixels.
TEST(HeaderVariants, PixelOffsetsInsideTheHeadersMeanRightAfterThePalette) {
    const Bytes row = {1, 2, 3, 4};  // an index or a byte a pixel, 4 bytes at every depth used
    const BmpShape pal8{.width = 4, .height = 1, .paletteBgr = colourPalette(8), .rows = {row}};
    const BmpShape core4{.headerKind = 32,
                         .width = 8,
                         .height = 1,
                         .bitCount = 4,
                         .paletteBgr = colourPalette(4),
                         .rows = {{0x01, 0x02, 0x03, 0x04}}};
    const BmpShape fields16{.width = 2,
                            .height = 1,
                            .bitCount = 16,
                            .compression = 3,
                            .masks = {0xF800, 0x07E0, 0x001F},
                            .rows = {row}};
    const BmpShape rgb{.width = 1, .height = 1, .bitCount = 24, .rows = {{1, 2, 3}}};
    const ArrayElement mono{.type = "IC",
                            .bitmap = {.width = 32,
                                       .height = 1,
                                       .bitCount = 1,
                                       .paletteBgr = {0, 0, 0, 9, 9, 9},
                                       .rows = {row}}};
    struct Case {
        const char* what;
        Bytes file;
        std::size_t offsetAt;  // the pixel offset field
        std::uint32_t offset;
    };
    const Case cases[] = {
        {"8 bits, offset 0", buildBmp(pal8), 10, 0},
        {"8 bits, offset 6", buildBmp(pal8), 10, 6},
        {"8 bits, offset 16", buildBmp(pal8), 10, 16},
        {"8 bits, offset 53: the headers' last byte", buildBmp(pal8), 10, 53},
        {"8 bits, offset 56: inside the first entry", buildBmp(pal8), 10, 56},
        {"8 bits, offset 57: inside the first entry", buildBmp(pal8), 10, 57},
        {"core 4 bits, offset 28: inside the first entry", buildBmp(core4), 10, 28},
        {"16-bit bit fields, offset 56: inside the masks", buildBmp(fields16), 10, 56},
        {"24 bits, offset 0", buildBmp(rgb), 10, 0},
        {"24 bits, offset 53", buildBmp(rgb), 10, 53},
        {"a one-element array, offset 0", buildArray({{.bitmap = pal8}}), 14 + 10, 0},
        {"a mono icon, offset 6", buildSingle(mono), 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.file;
        const std::uint32_t afterPalette = readLe(file, c.offsetAt, 4);
        patchLe(file, c.offsetAt, c.offset, 4);
        MemoryHost sound(c.file);
        MemoryHost host(file);
        IffImageDescription soundDescription{};
        IffImageDescription d{};
        OpenHandle reference(sound, 0, soundDescription);
        OpenHandle h(host, 0, d);
        ASSERT_GE(reference, 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(h.record().bitsOffset, static_cast<std::int32_t>(afterPalette));
        EXPECT_EQ(h.record().icon.maskBitsOffset, reference.record().icon.maskBitsOffset);
        if (reference.record().palette != nullptr) {
            const int entries = 1 << reference.record().hostBitCount;
            EXPECT_EQ(held(h.record(), entries), held(reference.record(), entries));
        }
        const std::size_t lineBytes = reference.record().hostLineBytes;
        EXPECT_EQ(indexLines(h, 1, lineBytes), indexLines(reference, 1, lineBytes));
    }
}

// An offset past the headers is where the pixels are, whatever lies between.
TEST(HeaderVariants, APixelOffsetPastTheHeadersIsKept) {
    for (const int gap : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << gap << " stray bytes");
        Bytes file = buildBmp({.width = 1, .height = 1, .bitCount = 24, .rows = {{1, 2, 3}}});
        file.insert(file.begin() + 54, static_cast<std::size_t>(gap), 0x77);
        patchLe(file, 10, static_cast<std::uint32_t>(54 + gap), 4);
        MemoryHost host(file);
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        EXPECT_EQ(h.record().bitsOffset, 54 + gap);
        EXPECT_EQ(indexLines(h, 1, 3), (Bytes{3, 2, 1}));
    }
}

// A palette never runs into the structure after it: entries an OS/2 element
// does not store are 0, not bytes of the next element's header or of pixel
// data elsewhere; a whole palette is read as ever.
TEST(HeaderVariants, APaletteEndsAtTheNextStructure) {
    const Bytes whole = colourPalette(4);
    const Bytes five(whole.begin(), whole.begin() + 15);
    Bytes fiveThenZeros = five;
    fiveThenZeros.resize(48, 0);
    const BmpShape shortPalette{.headerKind = 32,
                                .width = 2,
                                .height = 1,
                                .bitCount = 4,
                                .paletteBgr = five,
                                .fullPalette = false,
                                .rows = {{0x12}}};
    BmpShape wholePalette = shortPalette;
    wholePalette.paletteBgr = whole;
    const ArrayElement shortBitmap{.bitmap = shortPalette};
    const ArrayElement wholeBitmap{.bitmap = wholePalette};
    const ArrayElement shortIcon{.type = "CI",
                                 .bitmap = shortPalette,
                                 .mask = {.width = 2, .height = 2, .rows = {{0xFF}, {0xFF}}}};
    BmpShape wide = shortPalette;
    wide.headerKind = 64;
    struct Case {
        const char* what;
        Bytes file;
        std::int32_t image;
        Bytes palette;  // the 16 entries held
    };
    const Case cases[] = {
        {"core element before another", buildArray({shortBitmap, wholeBitmap}), 0, fiveThenZeros},
        {"wide element before another", buildArray({{.bitmap = wide}, wholeBitmap}), 0,
         fiveThenZeros},
        {"colour icon element before another", buildArray({shortIcon, wholeBitmap}), 0,
         fiveThenZeros},
        {"whole palette after a short one", buildArray({shortBitmap, wholeBitmap}), 1, whole},
        {"whole palette before a short one", buildArray({wholeBitmap, shortBitmap}), 0, whole},
        {"last element: its pixels follow", buildArray({wholeBitmap, shortBitmap}), 1,
         fiveThenZeros},
        {"single colour icon: its mask's pixels follow", buildSingle(shortIcon), 0, fiveThenZeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        if (c.image != 0) {
            ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, c.image, nullptr), IFF_OK);
        }
        EXPECT_EQ(held(h.record(), 16), c.palette);
        EXPECT_EQ(indexLines(h, 1, 2), (Bytes{1, 2}));
    }
}

}  // namespace
