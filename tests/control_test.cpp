// IFFCONTROL: line size, palette transfers, layouts, resolutions, header kinds,
// and image count and choice in OS/2 bitmap arrays.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "iff_constants.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

// Exercises IFFCONTROL on in-memory streams: a MemoryHost supplies a file's bytes or collects
// written ones, an OpenHandle opens it in one mode, and a test sends control codes and checks the
// return code, the handle's record and, for writers, the bytes after close. Small helpers build
// the files and work out the expected values separately from the library. Order matters: the
// layout decides how many bytes a line or a palette transfer takes, so it is set first, and a
// writer's palette, resolution and header kind are fixed by its first line. Refused requests leave
// lastError at 0, while faults met during an image selection are recorded there.
constexpr std::uint16_t QUERY_PALETTE_SIZE = IFFC_PALETTE | IFFC_QUERYSIZE;
// The four base forms, then the same four with 4096 added, which marks the inverted variant.
constexpr std::int16_t ALL_LAYOUTS[] = {0, 1, 2, 3, 4096, 4097, 4098, 4099};

// Strips the inverted marker, so 4098 becomes 2 while 3 stays 3. Sizes and palette transfers
// depend on the base form alone, which lets the helpers below ignore inversion.
std::int16_t baseForm(std::int16_t layout) {
    return static_cast<std::int16_t>(layout >= 4096 ? layout - 4096 : layout);
}

// Palettes whose entries all differ in every byte, blue-green-red as on file.
std::vector<std::uint8_t> distinctPalette(int bitCount) {
    std::vector<std::uint8_t> bgr;
    // Within 256 entries no byte column repeats a value: multiplying by the odd number 7 modulo
    // 256 gives a different result for each i. Entry 40 is 40, 27, 215, since 40 * 7 + 3 = 283
    // wraps to 27. A swapped channel or a wrong entry therefore shows up.
    for (int i = 0; i < (1 << bitCount); ++i) {
        bgr.push_back(static_cast<std::uint8_t>(i));
        bgr.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        bgr.push_back(static_cast<std::uint8_t>(255 - i));
    }
    return bgr;
}

std::vector<std::uint8_t> fileWith(int bitCount, std::int32_t width = 4, std::int32_t height = 2) {
    BmpShape shape;
    shape.width = width;
    shape.height = height;
    shape.bitCount = bitCount;
    // A 24-bit file is built without a palette, which the refusal tests rely on.
    if (bitCount <= 8) {
        shape.paletteBgr = distinctPalette(bitCount);
    }
    return buildBmp(shape);
}

std::int16_t lineSize(std::int16_t handle) {
    // Starting from -1 exposes a call that reports success but stores nothing.
    std::int16_t size = -1;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
    return size;
}

// Gives 4 and 8 bits the palette class, 1 bit the bilevel class and 24 bits the RGB class, as a
// writer's description must state them.
std::int16_t classFor(int bitCount) { return bitCount == 1 ? 0 : bitCount == 24 ? 3 : 2; }

// The height is fixed at 2, so a test completes the image with two lines. The depth is given per
// sample: a 24-bit image is described as 8 bits in the RGB class.
IffImageDescription writerDescription(int bitCount, std::int16_t width = 4,
                                      std::int16_t compression = 0) {
    return describeImage(width, 2, classFor(bitCount),
                         static_cast<std::int16_t>(bitCount == 24 ? 8 : bitCount), compression);
}

// ----------------------------------------------------------------------------- line size

struct LineSizeCase {
    int bitCount;
    std::int16_t width;
    std::int16_t layout;
    std::int16_t atOpen;  // layout 3
    std::int16_t afterLayout;
};

// Packed sizes round up to whole bytes: 101 samples of 4 bits take 51 bytes and 13 samples of 1
// bit take 2. Unpacked layouts use a byte a sample, so the same lines take 101 and 13. A 24-bit
// line of 3 pixels is 9 bytes in either case, and 8-bit lines do not change.
constexpr LineSizeCase LINE_SIZES[] = {
    {8, 100, 0, 100, 100},   {8, 100, 1, 100, 100}, {8, 100, 4096, 100, 100}, {4, 101, 0, 101, 51},
    {4, 101, 4096, 101, 51}, {4, 101, 2, 101, 101}, {4, 101, 4099, 101, 101}, {24, 3, 0, 9, 9},
    {24, 3, 4096, 9, 9},     {1, 13, 0, 13, 2},     {1, 13, 4096, 13, 2},     {1, 13, 4097, 13, 13},
};

TEST(LineSize, FollowsTheLayoutOnAReadingHandle) {
    for (const LineSizeCase& c : LINE_SIZES) {
        SCOPED_TRACE(testing::Message()
                     << c.bitCount << " bits, width " << c.width << ", layout " << c.layout);
        // A new host and handle for each case, so that `atOpen` is measured before a layout has
        // been set.
        MemoryHost host(fileWith(c.bitCount, c.width));
        IffImageDescription description{};
        OpenHandle h(host, MODE_READ, description);
        ASSERT_GE(h, 0);
        EXPECT_EQ(lineSize(h), c.atOpen);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
        EXPECT_EQ(lineSize(h), c.afterLayout);
    }
}

// A host may size its line buffer before it sets a layout: a fresh writer
// answers the line of the default layout (3, a byte a sample), and a line of
// exactly that size, from a block of that size, is taken whole.
TEST(LineSize, AFreshWriterAnswersItsHostLineFromTheOpenOn) {
    // `atOpen` is the size under the default layout and `packed` the size once the packed layout
    // is set: 101 samples of 4 bits go from 101 to 51 bytes.
    struct Case {
        int bitCount;
        std::int16_t width;
        std::int16_t atOpen;
        std::int16_t packed;
    };
    for (const Case& c :
         {Case{4, 101, 101, 51}, Case{24, 5, 15, 15}, Case{1, 13, 13, 2}, Case{8, 7, 7, 7}}) {
        // Both writing modes must give the same sizes.
        for (const std::uint16_t mode : {MODE_WRITE, MODE_WRITE_RAW}) {
            SCOPED_TRACE(testing::Message()
                         << c.bitCount << " bits, width " << c.width << ", mode " << mode);
            MemoryHost host;
            IffImageDescription description = writerDescription(c.bitCount, c.width);
            OpenHandle h(host, mode, description);
            ASSERT_GE(h, 0);
            // The size has to be right before the first line is put, because the buffer below is
            // allocated from it.
            ASSERT_EQ(lineSize(h), c.atOpen);
            std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize(h)), 0x80);
            ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
            EXPECT_EQ(lineSize(h), c.atOpen) << "the first line changes nothing";
            // Unlike the palette, the resolution and the header kind, the layout may still change
            // after the first line has been written, and the line size follows at once.
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
            EXPECT_EQ(lineSize(h), c.packed);
        }
    }
}

// ----------------------------------------------------------------------------- layout

TEST(Layout, AcceptsOnlyTheFourFormsAndTheirInvertedCodes) {
    // An odd width of 101 at 4 bits makes the packed size, 51, differ clearly from the
    // byte-a-sample size, 101.
    MemoryHost host(fileWith(4, 101));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    for (std::int16_t layout : ALL_LAYOUTS) {
        SCOPED_TRACE(layout);
        EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
        EXPECT_EQ(h.record().sampleLayout, layout);
    }
    // Puts the handle in a known state, so each refusal below can be seen to leave both the stored
    // layout and the line size alone.
    ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
    // 4, 4095 and 4100 lie just outside the two accepted ranges, 0 to 3 and 4096 to 4099; the
    // negative values check that the sign is not dropped.
    for (std::int16_t refused : {4, 5, -1, 4095, 4100, 8192, 0x7FFF, -4096}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, refused, 0, nullptr), IFF_BADVALUE);
        EXPECT_EQ(h.record().sampleLayout, IFF_LAYOUT_PACKED);
        EXPECT_EQ(lineSize(h), 51);
    }
    // A refused layout is reported by the return code only and is not kept as the handle's last
    // error.
    EXPECT_EQ(h.record().lastError, 0);
}

// ----------------------------------------------------------------------------- palettes

// How a palette travels for a depth and layout: the first `entries` entries of
// the image, each repeated `repeat` times, then zero entries up to `total`.
struct Transfer {
    int entries;
    int repeat;
    int total;
};

// For 4 bits a spread layout repeats each of 16 entries 16 times to fill 256, while an index
// layout sends just the 16. For 1 bit the index layouts still send 256 entries, two real ones and
// 254 zero ones. Layout 8-bit transfers are the plain 256 in every case.
Transfer transferFor(int bitCount, std::int16_t layout) {
    // Base forms 2 and 3 spread the sample values over the full byte range, so the palette has to
    // be spread in the same way for a sample to find its colour.
    const bool spread = baseForm(layout) >= IFF_LAYOUT_LEFT;
    switch (bitCount) {
        case 1:
            return spread ? Transfer{2, 128, 256} : Transfer{2, 1, 256};
        case 4:
            return spread ? Transfer{16, 16, 256} : Transfer{16, 1, 16};
        default:
            return Transfer{256, 1, 256};
    }
}

TEST(Palette, SizeQueryIs48OnlyForFourBitIndexLayouts) {
    for (int bits : {1, 4, 8, 24}) {
        for (std::int16_t layout : ALL_LAYOUTS) {
            SCOPED_TRACE(testing::Message() << bits << " bits, layout " << layout);
            // 48 is 16 entries of 3 bytes and 768 is 256 entries of 3 bytes. The 24-bit case also
            // answers 768, although such a handle refuses the transfer itself.
            const std::int16_t expected =
                bits == 4 && (baseForm(layout) == 0 || baseForm(layout) == 1) ? 48 : 768;
            MemoryHost host(fileWith(bits));
            IffImageDescription description{};
            OpenHandle reader(host, MODE_READ, description);
            ASSERT_GE(reader, 0);
            MemoryHost out;
            IffImageDescription wanted = writerDescription(bits);
            OpenHandle writer(out, MODE_WRITE, wanted);
            ASSERT_GE(writer, 0);
            // A reader and a writer of the same depth must agree, so one expectation serves both.
            for (std::int16_t h : {reader.handle, writer.handle}) {
                ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
                std::int16_t size = 0;
                EXPECT_EQ(IFFCONTROL(h, QUERY_PALETTE_SIZE, 0, 0, &size), IFF_OK);
                EXPECT_EQ(size, expected);
            }
        }
    }
}

TEST(Palette, ReadingHandleSendsRedGreenBlueInTheLayoutsTransfer) {
    for (int bits : {1, 4, 8}) {
        for (std::int16_t layout : ALL_LAYOUTS) {
            SCOPED_TRACE(testing::Message() << bits << " bits, layout " << layout);
            MemoryHost host(fileWith(bits));
            IffImageDescription description{};
            OpenHandle h(host, MODE_READ, description);
            ASSERT_GE(h, 0);
            // The layout goes first, because it decides both the size answered and the shape of
            // the transfer.
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
            std::int16_t size = 0;
            ASSERT_EQ(IFFCONTROL(h, QUERY_PALETTE_SIZE, 0, 0, &size), IFF_OK);

            const Transfer t = transferFor(bits, layout);
            const std::vector<std::uint8_t> bgr = distinctPalette(bits);
            // Filled with zeros, so the entries the loop does not reach are already right: for 1
            // bit in an index layout that is all but the first 6 bytes.
            std::vector<std::uint8_t> expected(3 * static_cast<std::size_t>(t.total), 0);
            for (int i = 0; i < t.entries; ++i) {
                for (int k = 0; k < t.repeat; ++k) {
                    // Copy k of entry i goes to slot i * repeat + k. With 4 bits spread, copy 5 of
                    // entry 3 is slot 53, at byte 159.
                    const std::size_t at = 3 * static_cast<std::size_t>(i * t.repeat + k);
                    // The file holds blue, green, red and the host gets red, green, blue, so the
                    // first and third bytes trade places.
                    expected[at] = bgr[3 * i + 2];
                    expected[at + 1] = bgr[3 * i + 1];
                    expected[at + 2] = bgr[3 * i];
                }
            }
            EXPECT_EQ(size, static_cast<std::int16_t>(expected.size()));
            // The largest transfer is 768 bytes, which leaves at least 32 sentinel bytes to check.
            std::vector<std::uint8_t> data(800, 0xEE);  // sentinel past the transfer
            ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, data.data()), IFF_OK);
            EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + expected.size()),
                      expected);
            for (std::size_t i = expected.size(); i < data.size(); ++i) {
                // ASSERT stops at the first stray byte rather than reporting hundreds.
                ASSERT_EQ(data[i], 0xEE) << "written past the transfer at " << i;
            }
        }
    }
}

// The host's palette of `total` entries: entry j is red j, green 255 - j, blue j ^ 0x5A.
std::vector<std::uint8_t> hostPalette(int total) {
    std::vector<std::uint8_t> rgb;
    // The three channels of an entry follow different rules, so a stored entry shows both which
    // host entry it came from and whether its channels were swapped.
    for (int j = 0; j < total; ++j) {
        rgb.push_back(static_cast<std::uint8_t>(j));
        rgb.push_back(static_cast<std::uint8_t>(255 - j));
        rgb.push_back(static_cast<std::uint8_t>(j ^ 0x5A));
    }
    return rgb;
}

// Blue-green-red entries that setting `host` should leave: entry i takes host
// entry i * spacing.
std::vector<std::uint8_t> expectedStored(int bitCount, std::int16_t layout,
                                         const std::vector<std::uint8_t>& host) {
    const int entries = 1 << bitCount;
    // Spread layouts pick every 16th host entry for 4 bits and entries 0 and 128 for 1 bit; with 8
    // bits the spacing is 1 anyway. For example, 4-bit entry 3 comes from host entry 48, which is
    // red 48, green 207, blue 106.
    const int spacing = baseForm(layout) >= IFF_LAYOUT_LEFT ? 256 / entries : 1;
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < entries; ++i) {
        const std::size_t j = 3 * static_cast<std::size_t>(i * spacing);
        // Reverses the host's red, green, blue, so entry 3 in that example is stored as 106, 207,
        // 48.
        bgr.insert(bgr.end(), {host[j + 2], host[j + 1], host[j]});
    }
    return bgr;
}

TEST(Palette, SettingInModeThreeTakesTheLayoutsEntries) {
    for (int bits : {1, 4, 8}) {
        for (std::int16_t layout : ALL_LAYOUTS) {
            SCOPED_TRACE(testing::Message() << bits << " bits, layout " << layout);
            MemoryHost host(fileWith(bits));
            IffImageDescription description{};
            // This mode reads a file yet accepts settings: the same code that fills the host's
            // buffer in MODE_READ takes the palette from it here.
            OpenHandle h(host, MODE_READ_SET, description);
            ASSERT_GE(h, 0);
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
            // Exactly the transfer's bytes, so a read past them trips the sanitizer.
            const std::vector<std::uint8_t> given = hostPalette(transferFor(bits, layout).total);
            // The cast is needed because one data pointer serves both directions of the call and
            // is therefore not const.
            ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, const_cast<std::uint8_t*>(given.data())),
                      IFF_OK);
            const std::vector<std::uint8_t> expected = expectedStored(bits, layout, given);
            const std::uint8_t* palette = h.record().palette;
            // Stops before the comparison below reads through the pointer.
            ASSERT_NE(palette, nullptr);
            // Only the entries the depth has are compared, for instance 6 bytes for 1 bit, even
            // when the host handed over 768.
            EXPECT_EQ(std::vector<std::uint8_t>(palette, palette + expected.size()), expected);
        }
    }
}

TEST(Palette, SetOnAWriterReachesTheFileInBlueGreenRedOrder) {
    for (std::uint16_t mode : {MODE_WRITE, MODE_WRITE_RAW}) {
        for (int bits : {1, 4, 8}) {
            for (std::int16_t layout : ALL_LAYOUTS) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << bits << " bits, layout " << layout);
                MemoryHost host;
                IffImageDescription description = writerDescription(bits);
                OpenHandle h(host, mode, description);
                ASSERT_GE(h, 0);
                // Must precede the palette: the bytes taken from `given` depend on the layout in
                // force, and for 4 bits the buffer holds only 48 of them in an index layout.
                ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
                const std::vector<std::uint8_t> given =
                    hostPalette(transferFor(bits, layout).total);
                ASSERT_EQ(
                    IFFCONTROL(h, IFFC_PALETTE, 0, 0, const_cast<std::uint8_t*>(given.data())),
                    IFF_OK);
                // Putting zero lines with a null buffer is a valid call, so the palette can be
                // checked in the file without any pixels having been put.
                ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
                ASSERT_EQ(h.close(), IFF_OK);
                const std::vector<std::uint8_t> stored = expectedStored(bits, layout, given);
                std::vector<std::uint8_t> onFile;  // Windows header: entries of 4 bytes at 54
                // Each stored triple becomes four bytes on file, the last of them 0, so the
                // palette starts at 14 + 40 = 54 and takes 64 bytes for 16 entries.
                for (std::size_t i = 0; i < stored.size(); i += 3) {
                    onFile.insert(onFile.end(), {stored[i], stored[i + 1], stored[i + 2], 0});
                }
                const auto& file = host.bytes();
                // Checked first, as the iterators below must not go beyond the end of the file.
                ASSERT_GE(file.size(), 54 + onFile.size());
                EXPECT_EQ(
                    std::vector<std::uint8_t>(file.begin() + 54, file.begin() + 54 + onFile.size()),
                    onFile);
            }
        }
    }
}

// Once the first line has written the headers, the palette on file is fixed: a
// later transfer is refused, as a header-kind change is, and changes nothing.
TEST(Palette, SettingAfterTheHeadersAreWrittenIsRefused) {
    for (std::uint16_t mode : {MODE_WRITE, MODE_WRITE_RAW}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MemoryHost host;
        IffImageDescription description = writerDescription(4);
        OpenHandle h(host, mode, description);
        ASSERT_GE(h, 0);
        const std::vector<std::uint8_t> first = hostPalette(768);
        ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, const_cast<std::uint8_t*>(first.data())),
                  IFF_OK);
        // One line of four samples in the default layout, a byte for each sample even though the
        // image has 4 bits.
        const std::uint8_t lines[4] = {0x10, 0x20, 0x30, 0x40};
        ASSERT_EQ(IFFPUTLINE(h, 1, lines, 0), IFF_OK);
        // One constant byte throughout, so a transfer that was wrongly taken would change entries
        // on file.
        const std::vector<std::uint8_t> later(768, 0x5A);
        EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, const_cast<std::uint8_t*>(later.data())),
                  IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, 0);
        std::int16_t size = 0;
        // Asking for the size is no transfer, so it keeps working after the palette has been
        // fixed.
        EXPECT_EQ(IFFCONTROL(h, QUERY_PALETTE_SIZE, 0, 0, &size), IFF_OK) << "still answered";
        // The second line completes the image, which shows that the refusal did not stop the
        // writer.
        ASSERT_EQ(IFFPUTLINE(h, 1, lines, 0), IFF_OK);
        ASSERT_EQ(h.close(), IFF_OK);
        // No layout was set, so the default one applies and the stored colours are host entries 0,
        // 16, 32 and so on up to 240.
        const std::vector<std::uint8_t> stored = expectedStored(4, IFF_LAYOUT_SCALED, first);
        const auto& file = host.bytes();
        for (std::size_t i = 0; i < 16; ++i) {  // Windows header: entries of 4 bytes at 54
            SCOPED_TRACE(testing::Message() << "entry " << i);
            EXPECT_EQ(file[54 + 4 * i], stored[3 * i]);
            EXPECT_EQ(file[54 + 4 * i + 1], stored[3 * i + 1]);
            EXPECT_EQ(file[54 + 4 * i + 2], stored[3 * i + 2]);
        }
    }
}

TEST(Palette, RefusedWithoutAPaletteAndLeavesLastErrorAlone) {
    // Both reading modes refuse: one has no palette to send, the other no palette to set.
    for (std::uint16_t mode : {MODE_READ, MODE_READ_SET}) {
        SCOPED_TRACE(mode);
        MemoryHost host(fileWith(24));
        IffImageDescription description{};
        OpenHandle h(host, mode, description);
        ASSERT_GE(h, 0);
        std::vector<std::uint8_t> data(768, 0xEE);
        EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, data.data()), IFF_BADVALUE);
        // The sentinels show that a refused transfer leaves the host's buffer as it was.
        EXPECT_EQ(data, std::vector<std::uint8_t>(768, 0xEE));
        EXPECT_EQ(h.record().lastError, 0);
    }
    MemoryHost out;
    // A writer of a 24-bit image has no palette either and gives the same refusal.
    IffImageDescription rgb = writerDescription(24);
    OpenHandle w(out, MODE_WRITE, rgb);
    ASSERT_GE(w, 0);
    std::vector<std::uint8_t> data = hostPalette(256);
    EXPECT_EQ(IFFCONTROL(w, IFFC_PALETTE, 0, 0, data.data()), IFF_BADVALUE);
    EXPECT_EQ(w.record().lastError, 0);
}

// ----------------------------------------------------------------------------- resolution

// Both resolutions a reader finds in written bytes.
std::array<std::int32_t, 2> resolutionOnFile(const std::vector<std::uint8_t>& bytes) {
    MemoryHost back(bytes);
    IffImageDescription read{};
    OpenHandle r(back, MODE_READ, read);
    // Starts as zeros, which is what the caller gets if the file cannot be opened.
    std::array<std::int32_t, 2> got = {};
    // The function returns a value, so a plain check and the `if` below stand in for ASSERT.
    EXPECT_GE(r, 0);
    if (r >= 0) {
        EXPECT_EQ(IFFCONTROL(r, IFFC_RESOLUTION, 3, 0, got.data()), IFF_OK);
    }
    return got;
}

// The value is a bit mask, 1 for horizontal and 2 for vertical. Chosen resolutions are stored one
// after the other from the first slot, so 2 alone puts 96 in slot 0 and not in slot 1.
TEST(Resolution, ReadingHandleFillsTheChosenSlotsInOrder) {
    BmpShape shape;
    // One inch is 0.0254 m, so 72 dpi is 2834.6 and 96 dpi 3779.5 pixels per metre, both rounded
    // to the nearest whole number. Reading back has to round as well to reach 72 and 96.
    shape.xPelsPerMetre = 2835;  // 72 dpi
    shape.yPelsPerMetre = 3780;  // 96 dpi
    MemoryHost host(buildBmp(shape));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    struct Case {
        std::int16_t value;
        std::array<std::int32_t, 2> slots;
    };
    // A value that is neither expected resolution, so a slot the call should not touch is
    // recognisable.
    constexpr std::int32_t UNTOUCHED = -77;
    for (const Case& c : {Case{3, {72, 96}}, Case{1, {72, UNTOUCHED}}, Case{2, {96, UNTOUCHED}},
                          Case{0, {UNTOUCHED, UNTOUCHED}}}) {
        SCOPED_TRACE(c.value);
        std::array<std::int32_t, 2> slots = {UNTOUCHED, UNTOUCHED};
        EXPECT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, c.value, 0, slots.data()), IFF_OK);
        EXPECT_EQ(slots, c.slots);
    }

    // Equal resolutions must still fill both slots and not be merged into one.
    shape.xPelsPerMetre = shape.yPelsPerMetre = 2835;
    MemoryHost square(buildBmp(shape));
    IffImageDescription squareDescription{};
    OpenHandle s(square, MODE_READ, squareDescription);
    ASSERT_GE(s, 0);
    std::array<std::int32_t, 2> slots = {};
    EXPECT_EQ(IFFCONTROL(s, IFFC_RESOLUTION, 3, 0, slots.data()), IFF_OK);
    EXPECT_EQ(slots, (std::array<std::int32_t, 2>{72, 72}));
}

TEST(Resolution, CoreHeaderHasNoneToOffer) {
    BmpShape shape;
    // Kind 32 is the 12-byte core header, which has no resolution fields. The request is answered
    // as unsupported, not as a bad value, and the slots keep their contents.
    shape.headerKind = 32;
    MemoryHost host(buildBmp(shape));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    std::array<std::int32_t, 2> slots = {5, 5};
    EXPECT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, slots.data()), IFF_UNSUPPORTED);
    EXPECT_EQ(slots, (std::array<std::int32_t, 2>{5, 5}));
    EXPECT_EQ(h.record().lastError, 0);

    MemoryHost out;
    IffImageDescription gray = writerDescription(8);
    OpenHandle w(out, MODE_WRITE, gray);
    ASSERT_GE(w, 0);
    // A writer that has chosen the core header gives the same answer, even before anything is
    // written.
    ASSERT_EQ(IFFCONTROL(w, IFFC_BMPHEADER, IFF_HEADER_OS2, 0, nullptr), IFF_OK);
    EXPECT_EQ(IFFCONTROL(w, IFFC_RESOLUTION, 1, 0, slots.data()), IFF_UNSUPPORTED);
    EXPECT_EQ(w.record().lastError, 0);
}

// Pixels per metre of the Windows header a writer produced.
std::array<std::uint32_t, 2> writtenPixelsPerMetre(const std::vector<std::uint8_t>& file) {
    // The fields lie 24 and 28 bytes into the info header, which itself starts at 14. These
    // offsets suit the 40-byte Windows header only, not an array.
    return {readLe(file, 38, 4), readLe(file, 42, 4)};
}

TEST(Resolution, WriterTakesTheLowSixteenBitsUnsigned) {
    struct Case {
        const char* what;
        std::int16_t value;
        // What the host passes in; the next member is what the header must then hold, with 0 for a
        // resolution that was not chosen.
        std::array<std::int32_t, 2> slots;
        std::array<std::uint32_t, 2> pixelsPerMetre;
    };
    // Only the low half of a slot counts: 65836 - 65536 = 300 dpi, which is 11811 pixels per
    // metre. Rounding is to the nearest, so 150 dpi, 5905.5 before rounding, is written as 5906.
    // With value 2 the vertical resolution is taken from slot 0, so the 72 in slot 1 is ignored.
    const Case cases[] = {
        {"72 and 96 dpi", 3, {72, 96}, {2835, 3780}},
        {"upper half ignored: 65836 is 300", 1, {65836, 0}, {11811, 0}},
        {"vertical alone uses the first slot", 2, {300, 72}, {0, 11811}},
        {"nothing chosen", 0, {72, 72}, {0, 0}},
        {"32767 dpi, the most a reader keeps", 3, {32767, 0x7FFF0000 | 32767}, {1290039, 1290039}},
        {"150 and 600 dpi", 3, {150, 600}, {5906, 23622}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = writerDescription(8);
        OpenHandle h(host, MODE_WRITE, description);  // no header kind chosen: Windows
        ASSERT_GE(h, 0);
        // A copy, since the case is const and the control call takes a pointer that is not.
        std::array<std::int32_t, 2> slots = c.slots;
        ASSERT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, c.value, 0, slots.data()), IFF_OK);
        ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
        ASSERT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(writtenPixelsPerMetre(host.bytes()), c.pixelsPerMetre);
    }
}

// A reader takes 32768-65535 dpi for unknown, so a writer refuses them (in the
// low 16 bits that count) and keeps what it held; so does mode 3.
TEST(Resolution, SettingWhatAReaderTakesForUnknownIsRefused) {
    struct Case {
        const char* what;
        std::int16_t value;
        std::array<std::int32_t, 2> slots;
    };
    // The limit applies after the upper half is dropped: -1 becomes 65535, and 98304 - 65536 =
    // 32768. In the pair 72 and 40000 one bad slot refuses both, so the 72 must not be kept
    // either.
    const Case cases[] = {
        {"32768 horizontal", 1, {32768, 0}},        {"65535 vertical", 2, {65535, 0}},
        {"40000 beside a good 72", 3, {72, 40000}}, {"-1 is 65535", 1, {-1, 0}},
        {"98304 is 32768", 1, {98304, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription description = writerDescription(8);
        OpenHandle h(host, MODE_WRITE, description);
        ASSERT_GE(h, 0);
        // A known good setting first, so that "keeps what it held" can be told from "was reset";
        // 150 and 300 dpi appear on file as 5906 and 11811.
        std::array<std::int32_t, 2> kept = {150, 300};
        ASSERT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, kept.data()), IFF_OK);
        std::array<std::int32_t, 2> slots = c.slots;
        EXPECT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, c.value, 0, slots.data()), IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, 0);
        // No line is put in this test; closing the handle is enough to get the header with its
        // resolution into the file.
        ASSERT_EQ(h.close(), IFF_OK);
        EXPECT_EQ(writtenPixelsPerMetre(host.bytes()), (std::array<std::uint32_t, 2>{5906, 11811}));

        MemoryHost file(fileWith(8));
        IffImageDescription read{};
        OpenHandle r(file, MODE_READ_SET, read);
        ASSERT_GE(r, 0);
        ASSERT_EQ(IFFCONTROL(r, IFFC_RESOLUTION, 3, 0, kept.data()), IFF_OK);
        EXPECT_EQ(IFFCONTROL(r, IFFC_RESOLUTION, c.value, 0, slots.data()), IFF_BADVALUE);
        // This mode produces no file to inspect, so the values are checked in the handle's record.
        EXPECT_EQ(r.record().xResolution, 150);
        EXPECT_EQ(r.record().yResolution, 300);
    }
    // The largest that is kept reads back as set.
    MemoryHost host;
    IffImageDescription description = writerDescription(8);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    // The two ends of the usable range. 32767 dpi is written as 1290039 pixels per metre, which is
    // about 32766.99 dpi, and 1 dpi as 39, about 0.99 dpi, so both survive only if the reader
    // rounds to the nearest.
    std::array<std::int32_t, 2> largest = {32767, 1};
    ASSERT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, largest.data()), IFF_OK);
    ASSERT_EQ(h.close(), IFF_OK);
    EXPECT_EQ(resolutionOnFile(host.bytes()), largest);
}

// Once the first line has written the headers, the resolution on file is fixed,
// as the palette is: a later setting is refused and changes nothing.
TEST(Resolution, SettingAfterTheHeadersAreWrittenIsRefused) {
    // Kind 32 is left out because the core header holds no resolution. The other three are tried
    // because their files differ in where the headers lie.
    for (const std::int16_t kind : {16, 64, 65}) {
        for (const std::uint16_t mode : {MODE_WRITE, MODE_WRITE_RAW}) {
            if (mode == MODE_WRITE_RAW && kind != 16) {
                continue;  // mode 2 writes the Windows header alone
            }
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", mode " << mode);
            MemoryHost host;
            IffImageDescription description = writerDescription(8);
            OpenHandle h(host, mode, description);
            ASSERT_GE(h, 0);
            // Only this mode lets the host choose the kind; the other writing mode keeps the
            // Windows header.
            if (mode == MODE_WRITE) {
                ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
            }
            std::array<std::int32_t, 2> first = {72, 96};
            ASSERT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, first.data()), IFF_OK);
            // Two lines of 4 bytes, put one at a time so that the second setting falls between
            // them.
            const std::uint8_t lines[8] = {};
            ASSERT_EQ(IFFPUTLINE(h, 1, lines, 0), IFF_OK);
            std::array<std::int32_t, 2> later = {300, 300};
            EXPECT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, later.data()), IFF_BADVALUE);
            EXPECT_EQ(h.record().lastError, 0);
            ASSERT_EQ(IFFPUTLINE(h, 1, lines + 4, 0), IFF_OK);
            ASSERT_EQ(h.close(), IFF_OK);
            // Reading the file back, instead of peeking at fixed offsets, works for all three
            // header kinds.
            EXPECT_EQ(resolutionOnFile(host.bytes()), first);
        }
    }
}

TEST(Resolution, ModeThreeSetsTheHandlesValues) {
    MemoryHost host(fileWith(8));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ_SET, description);
    ASSERT_GE(h, 0);
    // The upper half is dropped here too, as in a writer: 65836 is stored as 300.
    std::array<std::int32_t, 2> slots = {65836, 150};
    ASSERT_EQ(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, slots.data()), IFF_OK);
    EXPECT_EQ(h.record().xResolution, 300);
    EXPECT_EQ(h.record().yResolution, 150);
    EXPECT_EQ(slots, (std::array<std::int32_t, 2>{65836, 150}));  // setting reports nothing back
}

// ----------------------------------------------------------------------------- header kind

TEST(HeaderKind, ReadingHandlesReportTheirFilesKind) {
    BmpShape plain;
    std::vector<std::pair<std::vector<std::uint8_t>, std::int16_t>> files;
    for (int kind : {16, 32, 64}) {
        plain.headerKind = kind;
        files.push_back({buildBmp(plain), static_cast<std::int16_t>(kind)});
    }
    ArrayElement element;
    element.bitmap.headerKind = 64;
    // Each element has a 64-byte header of its own, but the file as a whole must be reported as an
    // array, 65.
    files.push_back({buildArray({element, element}), 65});
    for (const auto& [bytes, kind] : files) {
        for (std::uint16_t mode : {MODE_READ, MODE_READ_SET}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", mode " << mode);
            MemoryHost host(bytes);
            IffImageDescription description{};
            OpenHandle h(host, mode, description);
            ASSERT_GE(h, 0);
            std::int16_t reported = 0;
            // The value 16 asks for the Windows header; a reading handle ignores the request and
            // just reports what the file has.
            EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, 16, 0, &reported), IFF_OK);
            EXPECT_EQ(reported, kind);
        }
    }
}

TEST(HeaderKind, ModeTwoReportsAndKeepsTheWindowsHeader) {
    MemoryHost host;
    IffImageDescription description = writerDescription(8);
    OpenHandle h(host, MODE_WRITE_RAW, description);
    ASSERT_GE(h, 0);
    std::int16_t reported = 0;
    // The request succeeds but changes nothing, so the host has to look at the reported kind to
    // learn that it did not get its choice.
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_OS2, 0, &reported), IFF_OK);
    EXPECT_EQ(reported, 16);
    ASSERT_EQ(IFFPUTLINE(h, 0, nullptr, 0), IFF_OK);
    ASSERT_EQ(h.close(), IFF_OK);
    // The info header begins with its own size: 40 is the Windows header, where a core header
    // would have 12.
    EXPECT_EQ(readLe(host.bytes(), 14, 4), 40u);  // Windows info header
}

TEST(HeaderKind, ModeOneRefusesUnknownKindsAndChangesAfterTheHeaders) {
    MemoryHost host;
    IffImageDescription description = writerDescription(8);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    // 40 and 12 are header sizes in bytes, not kinds, and 17 and 66 are neighbours of valid kinds.
    // The record must still show 16, the kind a new writer starts with.
    for (std::int16_t refused : {40, 0, 17, 12, 66, -16}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, refused, 0, nullptr), IFF_BADVALUE);
        EXPECT_EQ(h.record().headerKind, 16);
    }
    EXPECT_EQ(h.record().lastError, 0);
    // Before the first line a valid change is accepted; the same call is refused once the headers
    // have been written.
    ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_OS2V2, 0, nullptr), IFF_OK);
    const std::uint8_t lines[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(IFFPUTLINE(h, 1, lines, 0), IFF_OK);
    // Even going back to the kind the writer started with is refused, since the file already holds
    // another header.
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_WINDOWS, 0, nullptr), IFF_BADVALUE);
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_OS2, 0, nullptr), IFF_BADVALUE);
    ASSERT_EQ(IFFPUTLINE(h, 1, lines + 4, 0), IFF_OK);
    ASSERT_EQ(h.close(), IFF_OK);
    // Finished as the 64-byte header it was written with: offset 2 keeps 78 and
    // the image size (two lines of 4 bytes) sits at 34.
    const auto& file = host.bytes();
    // 14 + 64 bytes of headers are the 78 found at offset 2, and 256 palette entries of 4 bytes
    // bring the total to 1102 before the 8 pixel bytes.
    ASSERT_EQ(file.size(), 1102u + 8);
    EXPECT_EQ(readLe(file, 2, 4), 78u);
    EXPECT_EQ(readLe(file, 34, 4), 8u);
}

TEST(HeaderKind, CoreHeaderWritesRunLengthRequestsUncompressed) {
    MemoryHost host;
    IffImageDescription description = writerDescription(8, 4, /*compression=*/1);
    OpenHandle h(host, MODE_WRITE, description);
    ASSERT_GE(h, 0);
    // Choosing the core header switches compression off, because that header has no field to name
    // it. The switch back on the next line does not restore the request, so a host that wants run
    // lengths must not pass through this kind.
    ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_OS2, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_WINDOWS, 0, nullptr), IFF_OK);
    // Eight equal bytes would shrink under run-length coding, so finding them unchanged in the
    // file proves that they were written raw.
    const std::uint8_t lines[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    ASSERT_EQ(IFFPUTLINE(h, 2, lines, 0), IFF_OK);
    ASSERT_EQ(h.close(), IFF_OK);
    // Back to the Windows header, but compression stays off: two raw lines of 4.
    const auto& file = host.bytes();
    // 14 + 40 + 1024 = 1078 bytes come before the pixels in a Windows file with 256 palette
    // entries.
    ASSERT_EQ(file.size(), 1078u + 8);
    EXPECT_EQ(readLe(file, 30, 4), 0u);  // compression field
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 1078, file.end()),
              std::vector<std::uint8_t>(8, 5));
}

// ----------------------------------------------------------------------------- codes, handles

TEST(Control, UnknownCodesAreUnsupportedAndRecordNothing) {
    MemoryHost host(fileWith(8));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // Each call has an open handle and a valid data pointer, so the code is the only thing that
    // can be turned down.
    for (std::uint16_t code : {0, 4, 5, 6, 8, 9, 12, 0x4400, 0x4407, 0x8004, 0x7FFF}) {
        SCOPED_TRACE(code);
        std::int16_t data = 0;
        EXPECT_EQ(IFFCONTROL(h, code, 0, 0, &data), IFF_UNSUPPORTED);
    }
    EXPECT_EQ(h.record().lastError, 0);
}

TEST(Control, InvalidHandlesAreRefused) {
    MemoryHost host(fileWith(8));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // Picks a number within the valid range that is not in use: 3, or 2 if this test's own handle
    // happens to be 3. The other two, -1 and 4, lie outside the range.
    const std::int16_t empty = h.handle == 3 ? 2 : 3;  // the tests keep one handle open here
    for (std::int16_t handle : {std::int16_t{-1}, std::int16_t{4}, empty}) {
        SCOPED_TRACE(handle);
        std::int16_t data = 0;
        EXPECT_EQ(IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &data), IFF_INVALID);
        // Seeking checks the handle in the same way as the control call.
        EXPECT_EQ(IFFSEEK(handle, 0), IFF_INVALID);
    }
}

// ----------------------------------------------------------------------------- bitmap arrays

// Three elements that differ in everything the description carries.
std::vector<ArrayElement> threeElements() {
    ArrayElement gray;  // 5 x 3, 8-bit gray ramp: class 1
    gray.bitmap.headerKind = 64;
    gray.bitmap.width = 5;
    gray.bitmap.height = 3;
    // The first row listed is also the first line a read returns, as the expected values in
    // `element` state.
    gray.bitmap.rows = {{10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}, {30, 31, 32, 33, 34}};

    ArrayElement colour;  // 6 x 4, 4-bit colour, RLE4
    colour.bitmap.width = 6;
    colour.bitmap.height = 4;
    colour.bitmap.bitCount = 4;
    colour.bitmap.compression = 2;
    colour.bitmap.paletteBgr = distinctPalette(4);
    // Each group is one RLE4 line: a run of 6 pixels alternating between the two halves of `pair`,
    // then 0, 0 for end of line. The pair 0x12 gives 1, 2, 1, 2, 1, 2, which is the line read
    // first.
    for (std::uint8_t pair : {0x12, 0x34, 0x56, 0x78}) {
        colour.bitmap.pixelData.insert(colour.bitmap.pixelData.end(), {6, pair, 0, 0});
    }
    // The RLE code for the end of the bitmap.
    colour.bitmap.pixelData.insert(colour.bitmap.pixelData.end(), {0, 1});

    ArrayElement rgb;  // 7 x 2, 24-bit
    // A type other than the default for this element, which must be counted, selected and read
    // like its neighbours.
    rgb.type = "IC";
    rgb.bitmap.width = 7;
    rgb.bitmap.height = 2;
    rgb.bitmap.bitCount = 24;
    std::vector<std::uint8_t> row;
    // 7 pixels of 3 bytes make 21 bytes, numbered 100 to 120 so that each has its own value.
    for (int i = 0; i < 21; ++i) {
        row.push_back(static_cast<std::uint8_t>(100 + i));
    }
    rgb.bitmap.rows = {row, row};
    return {gray, colour, rgb};
}

// What the host should see for one element after opening or selecting it: the description's fields
// and the bytes of one line.
struct Described {
    std::int16_t width, height, colourClass, bitsPerSample, compression;
    std::vector<std::uint8_t> firstLine;  // in layout 1
};

// Expected values written out by hand to mirror `threeElements`; change the two together.
Described element(int index) {
    switch (index) {
        case 0:
            return {5, 3, 1, 8, 0, {10, 11, 12, 13, 14}};
        case 1:
            return {6, 4, 2, 4, 2, {1, 2, 1, 2, 1, 2}};
        default: {
            std::vector<std::uint8_t> rgb;
            for (int i = 0; i < 7; ++i) {
                // The file's bytes are blue, green, red, so the first pixel, 100, 101, 102,
                // reaches the host as 102, 101, 100.
                rgb.insert(rgb.end(), {static_cast<std::uint8_t>(102 + 3 * i),
                                       static_cast<std::uint8_t>(101 + 3 * i),
                                       static_cast<std::uint8_t>(100 + 3 * i)});
            }
            return {7, 2, 3, 8, 0, rgb};
        }
    }
}

// Call this straight after an open or a selection: it reads one line and compares it with the
// image's first. It also leaves the handle in the index layout and one line further on.
void expectDescribes(std::int16_t handle, const IffImageDescription& d, int index) {
    const Described want = element(index);
    EXPECT_EQ(d.width, want.width);
    EXPECT_EQ(d.height, want.height);
    EXPECT_EQ(d.colourClass, want.colourClass);
    EXPECT_EQ(d.bitsPerSample, want.bitsPerSample);
    EXPECT_EQ(d.compression, want.compression);
    EXPECT_EQ(d.accepted, 1);
    // In this layout each sample arrives as its own byte, so 4-bit indexes can be compared without
    // unpacking.
    ASSERT_EQ(IFFCONTROL(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    std::vector<std::uint8_t> line(want.firstLine.size());
    ASSERT_EQ(IFFGETLINE(handle, 1, line.data(), 0), IFF_OK);
    EXPECT_EQ(line, want.firstLine);
}

// Any other value still succeeds but counts 0. A file that is no array counts 1 for value 0, and
// the array counts its 3 elements.
TEST(ImageCount, CountsArrayElementsOnlyForValueZero) {
    MemoryHost array(buildArray(threeElements()));
    MemoryHost plain(fileWith(8));
    IffImageDescription description{};
    OpenHandle a(array, MODE_READ, description);
    ASSERT_GE(a, 0);
    IffImageDescription other{};
    OpenHandle p(plain, MODE_READ, other);
    ASSERT_GE(p, 0);
    struct Case {
        std::int16_t handle, value, count;
    };
    for (const Case& c : {Case{a, 0, 3}, Case{a, 1, 0}, Case{p, 0, 1}, Case{p, 7, 0}}) {
        std::int16_t count = -1;
        EXPECT_EQ(IFFCONTROL(c.handle, IFFC_IMAGECOUNT, c.value, 0, &count), IFF_OK);
        EXPECT_EQ(count, c.count);
    }
}

// A selection takes no description argument, yet the one passed to the open must be filled in
// again. The library thus writes to the host's structure after the open has returned, and that
// structure must live as long as the handle.
TEST(SelectImage, ReadsTheChosenElementAndDescribesItAgain) {
    MemoryHost host(buildArray(threeElements()));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    expectDescribes(h, description, 0);
    struct Step {
        // The index requested, followed by the element that should be found there.
        std::int32_t index;
        int element;
    };
    // Past the end and negative indexes walk off the chain and land on the first.
    for (const Step& s : {Step{2, 2}, Step{1, 1}, Step{3, 0}, Step{2, 2}, Step{-1, 0}, Step{0, 0},
                          Step{1, 1}, Step{100000, 0}}) {
        SCOPED_TRACE(s.index);
        // Fills the fields with -9, so a field the selection failed to rewrite cannot pass with
        // its previous value.
        IffImageDescription stale = describeImage(-9, -9, -9, -9, -9);
        description = stale;
        ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, s.index, nullptr), IFF_OK);
        expectDescribes(h, description, s.element);
    }
    std::int16_t count = 0, kind = 0;
    // Selecting an element must not change what is said about the file: it still has three images
    // and is still an array.
    ASSERT_EQ(IFFCONTROL(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
    ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, 0, 0, &kind), IFF_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(kind, 65);
    EXPECT_EQ(h.record().lastError, 0);
}

TEST(SelectImage, OnlyTheLowByteOfValueCounts) {
    MemoryHost host(buildArray(threeElements()));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // The low bytes are 0 or 1 here, so the upper byte makes no difference: 0x7F01 counts as 1.
    for (std::int16_t value : {0, 1, 0x100, 0x7F01}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, value, 1, nullptr), IFF_OK);
        EXPECT_EQ(description.width, 6);
    }
    // The low bytes are 2, 0xFF, 2 and 0xFF. Index 2 has width 7, so a width still at 6 shows that
    // the refused call selected nothing.
    for (std::int16_t value : {2, 0xFF, 0x1002, -1}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, value, 2, nullptr), IFF_BADVALUE);
        EXPECT_EQ(description.width, 6);
    }
    EXPECT_EQ(h.record().lastError, 0);
}

TEST(SelectImage, PlainOs2FilesReadTheirOneImageAgain) {
    // Kinds 32 and 64 are the OS/2 headers; a plain Windows file refuses the selection, as the
    // next test shows.
    for (int kind : {32, 64}) {
        SCOPED_TRACE(kind);
        BmpShape shape;
        shape.headerKind = kind;
        shape.rows = {{1, 2, 3, 4}, {5, 6, 7, 8}};
        MemoryHost host(buildBmp(shape));
        IffImageDescription description{};
        OpenHandle h(host, MODE_READ, description);
        ASSERT_GE(h, 0);
        std::uint8_t line[4];
        ASSERT_EQ(IFFGETLINE(h, 2, nullptr, 0), IFF_OK);
        // With one image, each index other than 0 runs off the end and lands on that same image.
        for (std::int32_t index : {1, 0, 7, -3}) {
            ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, index, nullptr), IFF_OK);
            EXPECT_EQ(h.record().currentLine, 0);
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            ASSERT_EQ(IFFGETLINE(h, 1, line, 0), IFF_OK);
            EXPECT_EQ(std::vector<std::uint8_t>(line, line + 4),
                      (std::vector<std::uint8_t>{1, 2, 3, 4}));
        }
    }
}

TEST(SelectImage, RefusedOnWindowsFilesAndWritingHandles) {
    MemoryHost host(fileWith(8));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // Refused with a valid index and value, so the cause is the file's kind.
    EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_BADVALUE);
    EXPECT_EQ(h.record().lastError, 0);

    MemoryHost out;
    IffImageDescription wanted = writerDescription(8);
    OpenHandle w(out, MODE_WRITE, wanted);
    ASSERT_GE(w, 0);
    ASSERT_EQ(IFFCONTROL(w, IFFC_BMPHEADER, IFF_HEADER_ARRAY, 0, nullptr), IFF_OK);
    const std::uint8_t line[4] = {1, 2, 3, 4};
    // Puts only the first of two lines, which leaves the image half written when the selection is
    // tried.
    ASSERT_EQ(IFFPUTLINE(w, 1, line, 0), IFF_OK);
    // Clears the log of stream calls, so that the check for an empty one covers the selection
    // alone.
    out.clearCalls();
    EXPECT_EQ(IFFCONTROL(w, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_BADVALUE);
    EXPECT_TRUE(out.calls.empty());  // the half-written file was not read back
    ASSERT_EQ(IFFPUTLINE(w, 1, line, 0), IFF_OK);
    ASSERT_EQ(w.close(), IFF_OK);
    // 14 bytes of array header, 14 of file header, 64 of info header and 1024 of palette make
    // 1116, followed by two lines of 4 bytes.
    EXPECT_EQ(out.bytes().size(), 1116u + 8);
}

// A failed selection leaves no image: lines and palette are refused until a
// selection succeeds again.
void expectNoImageUntilReselected(OpenHandle& h, IffImageDescription& description) {
    // 768 bytes are enough for a line of any of the three elements and for a full palette
    // transfer.
    std::vector<std::uint8_t> data(768);
    EXPECT_EQ(IFFGETLINE(h, 1, data.data(), 0), IFF_READFAILED);
    // Skipping lines without a buffer must be refused as well, or the position would move in an
    // image that is not there.
    EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_READFAILED);
    EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, data.data()), IFF_BADVALUE);
    // Recovery needs a working stream, so callers undo their fault or restore the bytes before
    // they come here.
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_OK);
    expectDescribes(h, description, 0);
    EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, data.data()), IFF_OK);
}

TEST(SelectImage, ReportsTheStreamFaultsOfTheWalk) {
    struct Case {
        const char* what;
        std::int32_t index;
        // Looks at a stream call and returns true for the one that should fail, matched by kind,
        // byte count or offset, and origin.
        std::function<bool(const StreamCall&)> fault;
        std::int16_t code;
    };
    // The cases follow the steps of a selection: back to the start of the file, a 4-byte read for
    // the next offset, then one 92-byte read of the chosen element's headers, 14 + 14 + 64.
    const Case cases[] = {
        {"rewind lands elsewhere", 1,
         [](const StreamCall& c) { return c.kind == 's' && c.count == 0 && c.origin == 0; },
         IFF_SEEKFAILED},
        {"next offset read short", 1,
         [](const StreamCall& c) { return c.kind == 'r' && c.count == 4; }, IFF_READFAILED},
        {"chosen header read short", 2,
         [](const StreamCall& c) { return c.kind == 'r' && c.count == 92; }, IFF_READFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(buildArray(threeElements()));
        IffImageDescription description{};
        OpenHandle h(host, MODE_READ, description);
        ASSERT_GE(h, 0);
        // Set only after the open, which walks the same chain and would otherwise fail first.
        host.failWhen = c.fault;
        EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, c.index, nullptr), c.code);
        // Unlike a refused value, a fault met in the stream is also kept as the handle's last
        // error.
        EXPECT_EQ(h.record().lastError, c.code);
        host.failWhen = nullptr;
        expectNoImageUntilReselected(h, description);
    }
}

TEST(SelectImage, AnElementTheReaderRefusesLeavesNoImage) {
    std::vector<ArrayElement> elements = threeElements();
    // The open succeeds all the same, as the chain is sound and the first element is the one it
    // describes.
    elements[1].bitmap.bitCount = 3;  // not a depth the reader knows
    // Compression is cleared so that it cannot be the reason for the refusal instead of the depth.
    elements[1].bitmap.compression = 0;
    elements[1].bitmap.pixelData.assign(64, 0);
    MemoryHost host(buildArray(elements));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_BADFORMAT);
    EXPECT_EQ(h.record().lastError, IFF_BADFORMAT);
    expectNoImageUntilReselected(h, description);
}

// The open walk checked the chain; these chains are broken after open, so only
// the selection's own bound can stop the walk.
TEST(SelectImage, WalkIsBoundedOnChainsBrokenAfterOpen) {
    const std::vector<std::uint8_t> file = buildArray(threeElements());
    // Each array header keeps the file offset of the next one 6 bytes in, so following two links
    // gives the second and third elements.
    const std::uint32_t second = readLe(file, 6, 4);
    const std::uint32_t third = readLe(file, second + 6, 4);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> breakChain;
        std::int32_t index;
    };
    // An index of -1 matches no element and so asks for a walk to the end of the chain. With a
    // loop there is no end, and even a huge positive index must not keep the walk going that long.
    const Case cases[] = {
        {"third leads back to the second, endless walk",
         [&](auto& f) { patchLe(f, third + 6, second, 4); }, -1},
        {"third leads back to the second, index far past the end",
         [&](auto& f) { patchLe(f, third + 6, second, 4); }, 2000000000},
        {"an element leads to itself", [&](auto& f) { patchLe(f, second + 6, second, 4); }, -1},
        {"offset past the end of the file",
         [&](auto& f) { patchLe(f, third + 6, static_cast<std::uint32_t>(f.size()) + 10, 4); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(file);
        IffImageDescription description{};
        OpenHandle h(host, MODE_READ, description);
        ASSERT_GE(h, 0);
        // Changes the bytes beneath the open handle, which has already accepted the chain as it
        // was.
        c.breakChain(host.data);
        EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, c.index, nullptr), IFF_BADFORMAT);
        // The original bytes are needed for the final selection in the helper to succeed.
        host.data = file;
        expectNoImageUntilReselected(h, description);
    }
}

// A chain of `elements` headers: the first a real 64-byte-header bitmap, the rest
// 14-byte links whose only content is the next offset.
std::vector<std::uint8_t> longChain(int elements) {
    ArrayElement first;
    first.bitmap.headerKind = 64;
    first.bitmap.rows = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    std::vector<std::uint8_t> file = buildArray({first});
    // Position of the link to fill in next, starting with the next-offset field of the first
    // header.
    std::size_t linkAt = 6;
    for (int i = 1; i < elements; ++i) {
        const std::size_t at = file.size();
        // The link is patched before the header is added, when the end of the file is the offset
        // the new header will have.
        patchLe(file, linkAt, static_cast<std::uint32_t>(at), 4);
        // The next offset stays 0 until another round fills it in, so the last link ends the
        // chain.
        file.insert(file.end(), {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        linkAt = at + 6;
    }
    return file;
}

TEST(SelectImage, WalkAllowsFourThousandNinetySixElementsAndNoMore) {
    // Exactly at the limit, so the open, the count and a walk over the whole chain must all
    // succeed.
    MemoryHost longest(longChain(4096));
    IffImageDescription description{};
    OpenHandle h(longest, MODE_READ, description);
    ASSERT_GE(h, 0);
    std::int16_t count = 0;
    ASSERT_EQ(IFFCONTROL(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
    EXPECT_EQ(count, 4096);
    // The index -1 forces the longest possible walk and then lands on the first element, the only
    // one with a real bitmap.
    EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, -1, nullptr), IFF_OK);
    EXPECT_EQ(description.width, 4);

    // One more link, added after open, makes the walk too long.
    const std::vector<std::uint8_t> tooLong = longChain(4097);
    longest.data = tooLong;
    EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, -1, nullptr), IFF_BADFORMAT);

    MemoryHost refused(tooLong);
    IffImageDescription other{};
    // The open applies the same limit, and reports the code negated to keep it apart from a
    // handle.
    EXPECT_EQ(IFFOPEN(refused.name(), HOST_STREAMS, &other), -IFF_BADFORMAT);
}

// Selecting the elements in turn reads each link once: the walk goes on from
// the element selected last, so element k + 1 after k costs what 1 after 0
// does, wherever k is. Going back walks from the first again.
TEST(SelectImage, SelectingTheNextElementCostsTheSameAnywhereInTheChain) {
    constexpr int ELEMENTS = 300;
    std::vector<ArrayElement> elements(ELEMENTS);
    for (int k = 0; k < ELEMENTS; ++k) {
        elements[k].bitmap.headerKind = 64;
        // Width and height together identify the element: k is 7 * (height - 1) + (width - 1). The
        // last one, k = 299, is 6 wide and 43 high.
        elements[k].bitmap.width = 1 + k % 7;
        elements[k].bitmap.height = 1 + k / 7;
        elements[k].bitmap.rows.assign(elements[k].bitmap.height,
                                       std::vector<std::uint8_t>(elements[k].bitmap.width, 0));
    }
    MemoryHost host(buildArray(elements));
    IffImageDescription description{};
    OpenHandle h(host, MODE_READ, description);
    ASSERT_GE(h, 0);
    // Selects an element, confirms by its size that it is the right one, and returns how many
    // reads and seeks that took. Clearing the log first keeps earlier selections out of the count.
    auto callsToSelect = [&](std::int32_t index) {
        host.clearCalls();
        EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, index, nullptr), IFF_OK);
        EXPECT_EQ(description.width, 1 + index % 7);
        EXPECT_EQ(description.height, 1 + index / 7);
        return host.callsOf('r') + host.callsOf('s');
    };
    // The open left element 0 selected, so this is the cost of a single step forward.
    const int first = callsToSelect(1);
    for (int k = 2; k < ELEMENTS; ++k) {
        SCOPED_TRACE(k);
        // Equality for each k proves that the walk resumes where it stopped; one that restarted
        // from the first element would cost more with each k.
        ASSERT_EQ(callsToSelect(k), first);
    }
    // Back to the first, then on to the last: one pass over the chain; and a
    // step back, which walks from the first again.
    callsToSelect(0);
    // Jumping over 298 elements may cost no more than 299 single steps.
    EXPECT_LE(callsToSelect(ELEMENTS - 1), first * (ELEMENTS - 1));
    // Here only the selected element is checked, not the cost, since going back begins again at
    // the start of the chain.
    callsToSelect(ELEMENTS - 2);
}

}  // namespace
