// 16- and 32-bit pixels through files: default masks, bit fields in and after
// the header, and the scaling of channels of every width to 8 bits; 24-bit
// bit fields, whose masks are the pixel's bytes in some order.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "channel_rule.h"
#include "convert/convert.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixels of every value a channel can hold at the low end, the high end and
// between, as little-endian bytes of `bits` bits.
std::vector<std::uint32_t> somePixels(int bits, int count) {
    // The first four pixels are fixed: 0, all ones, 1 and 0x55555555, so both ends of every
    // channel and an alternating bit pattern are there whatever the masks. The rest come from a
    // generator with a fixed seed.
    std::vector<std::uint32_t> pixels;
    std::uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The low bits of this generator repeat after a few steps (bit 0 merely alternates), and a
        // 16-bit pixel keeps only the low half. Folding in the state shifted by 7 brings better
        // mixed bits down into it.
        std::uint32_t v = i < 4 ? (i == 0   ? 0u
                                   : i == 1 ? 0xFFFFFFFFu
                                   : i == 2 ? 1u
                                            : 0x55555555u)
                                : state ^ (state >> 7);
        // Only 16-bit pixels are cut to size here. A 24-bit pixel keeps a top byte that pixelBytes
        // never writes; that does no harm as long as the masks used with it stay within the low 24
        // bits.
        pixels.push_back(bits == 16 ? v & 0xFFFF : v);
    }
    return pixels;
}

// Writes the low `bits` / 8 bytes of each pixel, lowest first and with no row padding: 0x00123456
// at 24 bits becomes 56 34 12. `bits` has to be a multiple of 8.
Bytes pixelBytes(const std::vector<std::uint32_t>& pixels, int bits) {
    Bytes out;
    for (const std::uint32_t p : pixels) {
        for (int i = 0; i < bits / 8; ++i) {
            out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
        }
    }
    return out;
}

// One file to build and the masks its pixels must be decoded with. The two mask lists are apart
// because they can differ: the file may hold an alpha mask that is not delivered, or masks that
// the compression value 0 leaves unused.
struct Variant {
    const char* what;
    int infoBytes;
    int bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> fileMasks;     // as written
    std::vector<std::uint32_t> channelMasks;  // red, green, blue as read
};

// In the 24-bit entries a mask tells where a channel's byte lies in the file: 0xFF is the first
// byte, 0xFF00 the second, 0xFF0000 the third. Blue-red-green thus has red 0xFF00, green 0xFF0000
// and blue 0xFF.
const Variant VARIANTS[] = {
    {"16 bits, default 5-5-5 (top bit not a channel)", 0, 16, 0, {}, {0x7C00, 0x03E0, 0x001F}},
    {"32 bits, default 8-8-8 (spare byte not a channel)", 0, 32, 0, {}, {0xFF0000, 0xFF00, 0xFF}},
    {"16 bits, 5-6-5 after a 40-byte header",
     0,
     16,
     3,
     {0xF800, 0x07E0, 0x001F},
     {0xF800, 0x07E0, 0x001F}},
    {"16 bits, 2-3-1 odd widths", 0, 16, 3, {0x0030, 0x000E, 0x0001}, {0x0030, 0x000E, 0x0001}},
    {"16 bits, 3-10-3: a channel wider than 8 bits",
     0,
     16,
     3,
     {0xE000, 0x1FF8, 0x0007},
     {0xE000, 0x1FF8, 0x0007}},
    {"32 bits, 10-10-10 in a V5 header with alpha",
     124,
     32,
     3,
     {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
     {0x3FF00000, 0x000FFC00, 0x000003FF}},
    {"32 bits, 7-18-7",
     0,
     32,
     3,
     {0xFE000000, 0x01FFFF80, 0x0000007F},
     {0xFE000000, 0x01FFFF80, 0x0000007F}},
    {"32 bits, bytes in the top 24 bits (xbgr), a V2 header",
     52,
     32,
     3,
     {0xFF000000, 0x00FF0000, 0x0000FF00},
     {0xFF000000, 0x00FF0000, 0x0000FF00}},
    {"32 bits, one 32-bit channel and two empty ones",
     0,
     32,
     3,
     {0, 0xFFFFFFFF, 0},
     {0, 0xFFFFFFFF, 0}},
    {"32 bits, 1-bit channels", 0, 32, 3, {0x4, 0x2, 0x1}, {0x4, 0x2, 0x1}},
    {"32 bits, alpha bit fields after a 40-byte header",
     0,
     32,
     6,
     {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
     {0x00FF0000, 0x0000FF00, 0x000000FF}},
    {"16 bits, 4-4-4-4 in a V3 header",
     56,
     16,
     3,
     {0x0F00, 0x00F0, 0x000F, 0xF000},
     {0x0F00, 0x00F0, 0x000F}},
    {"32 bits, default masks in a V4 header: its masks are not used",
     108,
     32,
     0,
     {0xFF, 0xFF00, 0xFF0000, 0},
     {0xFF0000, 0xFF00, 0xFF}},
    // 24 bits: the bytes in each of their six orders, in every header that holds masks.
    {"24 bits, blue-green-red (the plain order) in a V5 header",
     124,
     24,
     3,
     {0xFF0000, 0xFF00, 0xFF, 0},
     {0xFF0000, 0xFF00, 0xFF}},
    {"24 bits, red-green-blue after a 40-byte header",
     0,
     24,
     3,
     {0xFF, 0xFF00, 0xFF0000},
     {0xFF, 0xFF00, 0xFF0000}},
    {"24 bits, blue-red-green in a V2 header",
     52,
     24,
     3,
     {0xFF00, 0xFF0000, 0xFF},
     {0xFF00, 0xFF0000, 0xFF}},
    {"24 bits, green-red-blue in a V3 header",
     56,
     24,
     3,
     {0xFF00, 0xFF, 0xFF0000, 0},
     {0xFF00, 0xFF, 0xFF0000}},
    {"24 bits, red-blue-green in a V4 header",
     108,
     24,
     3,
     {0xFF, 0xFF0000, 0xFF00, 0},
     {0xFF, 0xFF0000, 0xFF00}},
    {"24 bits, green-blue-red in a V5 header",
     124,
     24,
     3,
     {0xFF0000, 0xFF, 0xFF00, 0},
     {0xFF0000, 0xFF, 0xFF00}},
};

// Every layout delivers red, green, blue: 3 bytes a pixel, whatever the layout.
TEST(Bitfields, ChannelsAreScaledToEightBitsInEveryLayout) {
    // An odd width makes rows of 74 bytes at 16 bits and 111 at 24, neither a multiple of the 4
    // bytes that BMP rows are padded to, so a reader that took padding for pixels would fail on
    // the second line.
    constexpr int WIDTH = 37;
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.what);
        const std::vector<std::uint32_t> pixels = somePixels(v.bits, 2 * WIDTH);
        const Bytes stored = pixelBytes(pixels, v.bits);
        // The pixels make exactly two rows, so half the bytes is one row. The rows go to the
        // builder in the order in which `expected` lists them, and the first half has to come back
        // as the first line.
        const std::size_t lineBytes = stored.size() / 2;
        MemoryHost host(buildBmp(
            {.infoBytes = v.infoBytes,
             .width = WIDTH,
             .height = 2,
             .bitCount = v.bits,
             .compression = v.compression,
             .masks = v.fileMasks,
             .rows = {Bytes(stored.begin(), stored.begin() + static_cast<long>(lineBytes)),
                      Bytes(stored.begin() + static_cast<long>(lineBytes), stored.end())}}));
        Bytes expected;
        for (const std::uint32_t p : pixels) {
            for (const std::uint32_t mask : v.channelMasks) {
                // Built from channelMasks, never from fileMasks, in the order red, green, blue for
                // each pixel. This is what makes the V4 entry with compression 0 fail if its
                // header masks were applied.
                expected.push_back(scaledChannel(p, mask));
            }
        }
        for (const std::int16_t layout : {0, 1, 2, 3, 4096, 4099}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout);
            IffImageDescription d{};
            // A new handle for each layout, so that every pass reads from the first line and no
            // layout setting carries over from the pass before.
            OpenHandle h(host, 0, d);
            ASSERT_GE(h, 0);
            EXPECT_EQ(d.colourClass, IFF_CLASS_RGB);
            EXPECT_EQ(d.bitsPerSample, 8);
            EXPECT_EQ(d.compression, 0);
            // The layout is set before the line size is asked for and before any line is read, so
            // both answers below are given under it.
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
            std::int16_t size = 0;
            ASSERT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
            // 3 * 37 = 111 bytes, the same for every stored depth and every layout in the list.
            EXPECT_EQ(size, 3 * WIDTH);
            // Two lines of 111 bytes, fetched by the single call below, so the step from one line
            // to the next is tested along with the pixels.
            Bytes got(6 * WIDTH);
            ASSERT_EQ(IFFGETLINE(h, 2, got.data(), 0), IFF_OK);
            EXPECT_EQ(got, expected);
            std::uint8_t palette[768];
            EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette), IFF_BADVALUE) << "no palette";
        }
    }
}

// The masks stay in the handle for the reader of alpha to come, alpha included.
TEST(Bitfields, TheMasksAreKeptInTheRecord) {
    // `shape` describes the file, and the four masks are what the open handle's record must hold
    // afterwards. An alpha of 0 stands for a file that gives no alpha mask.
    struct Case {
        const char* what;
        BmpShape shape;
        std::uint32_t red, green, blue, alpha;
    };
    const Case cases[] = {
        {"16-bit default", {.bitCount = 16}, 0x7C00, 0x03E0, 0x001F, 0},
        {"32-bit default", {.bitCount = 32}, 0xFF0000, 0xFF00, 0xFF, 0},
        {"alpha bit fields",
         {.bitCount = 32, .compression = 6, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
         0xFF,
         0xFF00,
         0xFF0000,
         0xFF000000},
        {"bit fields in a V5 header",
         {.infoBytes = 124, .bitCount = 16, .compression = 3, .masks = {0xF00, 0xF0, 0xF, 0xF000}},
         0xF00,
         0xF0,
         0xF,
         0xF000},
        {"RGB bit fields after a 40-byte header: no alpha",
         {.bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
         0xF800,
         0x07E0,
         0x001F,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(buildBmp(c.shape));
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        EXPECT_EQ(h.record().read.redMask, c.red);
        EXPECT_EQ(h.record().read.greenMask, c.green);
        EXPECT_EQ(h.record().read.blueMask, c.blue);
        EXPECT_EQ(h.record().read.alphaMask, c.alpha);
        // The record keeps two depths: that of the pixels in the file, and the 24 bits (three
        // channels of 8) that the caller receives. The second is the same for 16-bit and 32-bit
        // files.
        EXPECT_EQ(h.record().storedBitCount, c.shape.bitCount);
        EXPECT_EQ(h.record().hostBitCount, 24);
    }
}

TEST(Bitfields, TheUsualLayoutsMatchTheGeneralRule) {
    // The byte-picking paths against the scaling rule on the same pixels, with
    // alpha and without; the last layouts take the general path.
    struct Layout {
        int depth;
        bmpline::ChannelMasks masks;
    };
    // The fourth layout differs from the first only in its alpha, 7 bits instead of a whole byte.
    // Pixel 0x55555555 holds 85 out of 127 there, whereas copying the byte would give 85 out of
    // 255, so a path that checks only the colour masks before picking bytes is caught.
    const Layout layouts[] = {
        {32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
        {32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
        {32, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}},
        {32, {0xFF0000, 0xFF00, 0xFF, 0x7F000000}},
        {32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
        {16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {24, {0xFF, 0xFF00, 0xFF0000, 0}},
        {24, {0xFF00, 0xFF0000, 0xFF, 0}},
        {24, {0xFF0000, 0xFF00, 0xFF, 0}},
    };
    for (const Layout& layout : layouts) {
        const bmpline::ChannelMasks& m = layout.masks;
        SCOPED_TRACE(testing::Message()
                     << std::hex << m.red << " " << m.green << " " << m.blue << " " << m.alpha);
        const std::vector<std::uint32_t> pixels = somePixels(layout.depth, 100);
        const Bytes source = pixelBytes(pixels, layout.depth);
        // Room for exactly 100 pixels of 3 and of 4 bytes. The 0xEE filler makes a pixel that was
        // skipped show up as a mismatch wherever the rule wants another value.
        Bytes rgb(300, 0xEE);
        Bytes rgba(400, 0xEE);
        bmpline::unpackBitfields(rgb.data(), source.data(), 100, layout.depth, m);
        bmpline::unpackBitfieldsRgba(rgba.data(), source.data(), 100, layout.depth, m);
        // Same order as the output bytes, so the index c serves both as the channel and as the
        // offset within a pixel.
        const std::uint32_t channels[] = {m.red, m.green, m.blue, m.alpha};
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            for (std::size_t c = 0; c < 4; ++c) {
                const std::uint8_t want = scaledChannel(pixels[i], channels[c]);
                // The three-byte output has no alpha; at c = 3 the index would already point at
                // the red of the next pixel.
                if (c < 3) {
                    ASSERT_EQ(rgb[3 * i + c], want) << "pixel " << i << " channel " << c;
                }
                ASSERT_EQ(rgba[4 * i + c], want) << "pixel " << i << " channel " << c;
            }
        }
    }
}

// 16-bit pixels whose channels fit in 8 bits take a path of their own; every
// stored value against the rule, in lines that end inside and between chunks.
TEST(Bitfields, SixteenBitChannelsMatchTheRuleForEveryValue) {
    const bmpline::ChannelMasks masks[] = {
        {0x7C00, 0x03E0, 0x001F, 0x8000},  // 1-5-5-5
        {0xF800, 0x07E0, 0x001F, 0},       // 5-6-5
        {0x001F, 0x07E0, 0xF800, 0},       // 5-6-5, blue on top
        {0x0F00, 0x00F0, 0x000F, 0xF000},  // 4-4-4-4
        {0xE0, 0x1C, 0x03, 0xFF00},        // 3-3-2 and 8 bits of alpha
        {0xFF00, 0x00FF, 0, 0},            // two whole bytes, no blue
        {0x8000, 0x0001, 0x0100, 0x7E00},  // single bits, 6-bit alpha
        {0x7F00, 0x00FE, 0x0001, 0},       // 7, 7 and 1 bits
        {0x1F0000, 0x03E0, 0x001F, 0},     // red above the pixel: always 0
        {0x03FF, 0xFC00, 0, 0},            // 10 bits: the general path
    };
    constexpr int ALL = 65536;
    // The pixel count is passed as a 16-bit signed number, so 65536 pixels cannot go in one call.
    // Lines of 4099 make 16 calls, the last with 65536 - 15 * 4099 = 4051 pixels. Both lengths
    // leave 3 over when divided by 16, so lines don't end on a round chunk.
    constexpr int LINE = 4099;
    Bytes source;
    // Pixel number v has the value v, low byte first. The checking loop relies on this when it
    // uses v both as the pixel and as its index in the output.
    for (std::uint32_t v = 0; v < ALL; ++v) {
        source.push_back(static_cast<std::uint8_t>(v));
        source.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (const bmpline::ChannelMasks& m : masks) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << m.red << " " << m.green << " " << m.blue << " " << m.alpha);
        Bytes rgb(3 * ALL, 0xEE);
        Bytes rgba(4 * ALL, 0xEE);
        for (int start = 0; start < ALL; start += LINE) {
            const auto n = static_cast<std::int16_t>(std::min(LINE, ALL - start));
            const std::size_t at = static_cast<std::size_t>(start);
            // `start` counts pixels, so it is scaled by 2 for the source and by 3 or 4 for the
            // output. The lines then lie end to end, and a call that wrote too little or too much
            // would disturb what its neighbours leave.
            bmpline::unpackBitfields(rgb.data() + 3 * at, source.data() + 2 * at, n, 16, m);
            bmpline::unpackBitfieldsRgba(rgba.data() + 4 * at, source.data() + 2 * at, n, 16, m);
        }
        const std::uint32_t channels[] = {m.red, m.green, m.blue, m.alpha};
        for (std::uint32_t v = 0; v < ALL; ++v) {
            for (std::size_t c = 0; c < 4; ++c) {
                const std::uint8_t want = scaledChannel(v, channels[c]);
                if (c < 3) {
                    ASSERT_EQ(rgb[3 * v + c], want) << "value " << v << " channel " << c;
                }
                ASSERT_EQ(rgba[4 * v + c], want) << "value " << v << " channel " << c;
            }
        }
    }
}

// Lines of 16 pixels and more take the widest path the processor has, and
// lines shorter than that the portable one: every line of 1 to 70 pixels in
// one call against the same pixels one call each, for every run of bits a
// channel can be (the others random runs beside it), with and without alpha.
// Nothing past the line is written.
TEST(Bitfields, SixteenBitLinesMatchPixelByPixelForEveryMask) {
    std::uint32_t state = 2027;
    // Masks and pixel bytes draw from this one state, so an extra draw anywhere changes all the
    // cases after it. The shift drops the low 8 bits, which repeat soonest.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // A run of `bits` ones starting at bit `shift`: runOf(5, 6) is 0x3F << 5 = 0x07E0. The highest
    // run asked for here, 16 bits at shift 16, is 0xFFFF0000 and still fits the result.
    const auto runOf = [](int shift, int bits) {
        return static_cast<std::uint32_t>(((std::uint64_t{1} << bits) - 1) << shift);
    };
    constexpr int WIDEST = 70;
    constexpr std::uint8_t UNTOUCHED = 0xEE;
    for (int tested = 0; tested < 4; ++tested) {
        // Shifts up to 16 are meant to go beyond the pixel: 8 bits at shift 12 is 0xFF000, half of
        // it above bit 15, and at shift 16 the whole run is. Such masks must give the same result
        // on every path too.
        for (int shift = 0; shift <= 16; ++shift) {
            for (int bits = 0; bits <= 16; ++bits) {
                std::uint32_t channels[4] = {};
                channels[tested] = bits == 0 ? 0 : runOf(shift, bits);
                std::uint32_t taken = channels[tested];
                for (int c = 0; c < 4; ++c) {
                    if (c == tested) {
                        continue;
                    }
                    // A run of 1 to 8 bits starting somewhere in bits 0 to 15, so it can also
                    // reach above the pixel.
                    const std::uint32_t other =
                        runOf(static_cast<int>(next() % 16), 1 + static_cast<int>(next() % 8));
                    // Channels must not share bits. A run that collides is dropped and not drawn
                    // again, which leaves that channel with an empty mask. When the tested run is
                    // 0xFFFF, every other run starts inside it, so all three others are empty.
                    if ((other & taken) == 0) {
                        channels[c] = other;
                        taken |= other;
                    }
                }
                const bmpline::ChannelMasks m = {channels[0], channels[1], channels[2],
                                                 channels[3]};
                SCOPED_TRACE(testing::Message() << std::hex << m.red << " " << m.green << " "
                                                << m.blue << " " << m.alpha);
                for (int width = 1; width <= WIDEST; ++width) {
                    SCOPED_TRACE(testing::Message() << "width " << std::dec << width);
                    const auto n = static_cast<std::int16_t>(width);
                    const auto count = static_cast<std::size_t>(width);
                    Bytes source(2 * count);
                    for (std::uint8_t& b : source) {
                        b = static_cast<std::uint8_t>(next());
                    }
                    // `out` is the number of bytes written for each pixel and also picks the
                    // function: 3 without alpha, 4 with it. Both are run on the same source bytes.
                    for (const std::size_t out : {std::size_t{3}, std::size_t{4}}) {
                        const auto unpack =
                            out == 3 ? bmpline::unpackBitfields : bmpline::unpackBitfieldsRgba;
                        // Eight pixels of spare room, 24 or 32 bytes, follow the line. A wide
                        // store that runs over the end lands there and is seen by the last check.
                        Bytes whole(out * (count + 8), UNTOUCHED);
                        Bytes single(out * count, UNTOUCHED);
                        unpack(whole.data(), source.data(), n, 16, m);
                        for (std::size_t i = 0; i < count; ++i) {
                            // With a width of 1 each pixel takes the path for short lines,
                            // whatever the width of the line being tested. This shows only that
                            // the paths agree; it is the test before this one that ties the values
                            // to scaledChannel.
                            unpack(single.data() + out * i, source.data() + 2 * i, 1, 16, m);
                        }
                        // `whole` is longer than `single` because of the spare room, so only the
                        // pixels of the line are compared here and the rest is left to the next
                        // check.
                        ASSERT_TRUE(std::equal(single.begin(), single.end(), whole.begin()))
                            << out << " bytes a pixel";
                        ASSERT_TRUE(std::all_of(whole.begin() + static_cast<long>(single.size()),
                                                whole.end(),
                                                [](std::uint8_t b) { return b == UNTOUCHED; }))
                            << "written past the line, " << out << " bytes a pixel";
                    }
                }
            }
        }
    }
}

}  // namespace
