// Read-side sample conversion: unpackLine in every form, swapTriples.
#include <gtest/gtest.h>

#include <array>

#include "convert/convert.h"
#include "iff.h"
#include "iff_constants.h"

using bmpline::test::INV;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Fill for destination buffers. Bytes that still hold it after a call show where the conversion
// stopped writing.
constexpr std::uint8_t UNTOUCHED = 0xEE;

// Converts into a buffer filled with UNTOUCHED; gives the whole buffer.
Bytes unpack(const Bytes& source, std::int16_t pixels, std::int16_t depth, std::int16_t layout,
             std::size_t room = 64) {
    // The room must exceed what the line can produce, because only stores inside this buffer show
    // up in a comparison. Returning all of it, not just the converted bytes, exposes both a line
    // that ends early and one that runs on.
    Bytes destination(room, UNTOUCHED);
    bmpline::unpackLine(destination.data(), source.data(), pixels, depth, layout);
    return destination;
}

// Builds the counterpart of what unpack returns: the bytes that must be written, then fill up to
// the same room. An empty list therefore means that nothing may be written at all. The room must
// not be smaller than the list, since resize would cut the expectation short.
Bytes followedByUntouched(Bytes expected, std::size_t room = 64) {
    expected.resize(room, UNTOUCHED);
    return expected;
}

struct Line {
    const char* what;
    // The layout is a form from 0 to 3 (packed, index, left-justified, scaled), plus INV when the
    // samples are to be complemented.
    std::int16_t depth, layout, pixels;
    Bytes source, expected;
};

// Each row works out by hand. For "2 bits scaled", 0x1B is 00 01 10 11, so samples 0 to 3 times 85
// give 0, 85, 170, 255. At 12 bits a sample keeps its top eight bits: AB CD EF holds 0xABC and
// 0xDEF, giving 0xAB and 0xDE, and an odd last pixel is expected to stay unwritten. Packed rows
// count bytes, not pixels: 5 pixels of 4 bits take 3 bytes. Zero or negative pixel counts write
// nothing.
TEST(UnpackLine, HandWorkedLines) {
    const Line lines[] = {
        {"0 pixels, packed", 8, 0, 0, {1, 2}, {}},
        {"0 pixels, 1 bit scaled", 1, 3, 0, {0xFF}, {}},
        {"-1 pixels, 4 bits index", 4, 1, -1, {0xFF}, {}},
        {"-1 pixels, packed", 8, 0, -1, {0xFF}, {}},
        {"1 bit scaled, spare bits ignored", 1, 3, 3, {0xA0}, {255, 0, 255}},
        {"1 bit index over two bytes", 1, 1, 10, {0xA5, 0xC0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
        {"1 bit left", 1, 2, 3, {0xA0}, {128, 0, 128}},
        {"1 bit scaled inverted", 1, 3 + INV, 3, {0xA0}, {0, 255, 0}},
        {"2 bits index", 2, 1, 4, {0x1B}, {0, 1, 2, 3}},
        {"2 bits left", 2, 2, 4, {0x1B}, {0, 64, 128, 192}},
        {"2 bits scaled", 2, 3, 4, {0x1B}, {0, 85, 170, 255}},
        {"2 bits scaled inverted", 2, 3 + INV, 4, {0x1B}, {255, 170, 85, 0}},
        {"2 bits, 5 pixels", 2, 1, 5, {0x1B, 0xC0}, {0, 1, 2, 3, 3}},
        {"4 bits index", 4, 1, 2, {0x3C}, {3, 12}},
        {"4 bits left", 4, 2, 2, {0x3C}, {48, 192}},
        {"4 bits scaled", 4, 3, 2, {0x3C}, {51, 204}},
        {"4 bits index inverted", 4, 1 + INV, 2, {0x3C}, {12, 3}},
        {"4 bits left inverted", 4, 2 + INV, 2, {0x3C}, {192, 48}},
        {"4 bits scaled inverted", 4, 3 + INV, 2, {0x3C}, {204, 51}},
        {"4 bits, 3 pixels", 4, 1, 3, {0x3C, 0x5F}, {3, 12, 5}},
        {"6 bits index, 3 pixels", 6, 1, 3, {0x04, 0x30, 0xC0}, {1, 3, 3}},
        {"6 bits index, 4 pixels", 6, 1, 4, {0x04, 0x30, 0xC0}, {1, 3, 3, 0}},
        // Samples 1, 11, 32, 62: 000001 001011 100000 111110.
        {"6 bits scaled", 6, 3, 4, {0x04, 0xB8, 0x3E}, {4, 45, 130, 251}},
        {"6 bits left", 6, 2, 4, {0x04, 0xB8, 0x3E}, {4, 44, 128, 248}},
        {"6 bits scaled inverted", 6, 3 + INV, 4, {0x04, 0xB8, 0x3E}, {251, 210, 125, 4}},
        // Then 63, 1, 2: 111111 000001 000010.
        {"6 bits, 5 pixels", 6, 1, 5, {0x04, 0xB8, 0x3E, 0xFC}, {1, 11, 32, 62, 63}},
        {"6 bits, 6 pixels", 6, 1, 6, {0x04, 0xB8, 0x3E, 0xFC, 0x10}, {1, 11, 32, 62, 63, 1}},
        {"6 bits, 7 pixels",
         6,
         1,
         7,
         {0x04, 0xB8, 0x3E, 0xFC, 0x10, 0x80},
         {1, 11, 32, 62, 63, 1, 2}},
        {"8 bits scaled copies", 8, 3, 3, {0, 127, 255}, {0, 127, 255}},
        {"8 bits index copies", 8, 1, 3, {0, 127, 255}, {0, 127, 255}},
        {"8 bits left copies", 8, 2, 3, {0, 127, 255}, {0, 127, 255}},
        {"8 bits scaled inverted complements", 8, 3 + INV, 3, {0, 127, 255}, {255, 128, 0}},
        {"8 bits index inverted complements", 8, 1 + INV, 2, {1, 0xF0}, {0xFE, 0x0F}},
        {"12 bits, 3 pixels give 2 bytes", 12, 3, 3, {0xAB, 0xCD, 0xEF, 0x12, 0x34}, {0xAB, 0xDE}},
        {"12 bits, 4 pixels",
         12,
         3,
         4,
         {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56},
         {0xAB, 0xDE, 0x12, 0x45}},
        {"12 bits index", 12, 1, 2, {0xAB, 0xCD, 0xEF}, {0xAB, 0xDE}},
        {"12 bits ignore inversion", 12, 3 + INV, 2, {0xAB, 0xCD, 0xEF}, {0xAB, 0xDE}},
        {"packed copies the stored bytes", 4, 0, 5, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}},
        {"packed inverted, 1 bit, 10 pixels", 1, INV, 10, {0xA5, 0xC0}, {0x5A, 0x3F}},
        {"packed inverted, 8 bits", 8, INV, 2, {0x00, 0xF0}, {0xFF, 0x0F}},
        {"packed 24 bits stays blue, green, red", 24, 0, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"packed takes any depth: 3 bits", 3, 0, 3, {0xFF, 0x80}, {0xFF, 0x80}},
        {"packed 12 bits", 12, 0, 3, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        // EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(unpack(l.source, l.pixels, l.depth, l.layout), followedByUntouched(l.expected));
    }
}

// Packs samples of `depth` bits, first sample in the most significant bits.
Bytes packSamples(const std::vector<int>& samples, int depth) {
    // Rounds up to whole bytes: three 6-bit samples are 18 bits and take 3 bytes. Starting from
    // zero lets the loop set only the one bits and leaves the spare bits of the last byte clear.
    Bytes out((samples.size() * static_cast<std::size_t>(depth) + 7) / 8, 0);
    std::size_t bit = 0;
    for (const int s : samples) {
        // The bit position runs on across samples, so a sample may straddle two bytes: the second
        // 6-bit one puts two bits in byte 0 and four in byte 1.
        for (int b = depth - 1; b >= 0; --b, ++bit) {
            if ((s >> b & 1) != 0) {
                out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | 0x80 >> (bit % 8));
            }
        }
    }
    return out;
}

// The host byte of a sample: the index itself, left-justified, or scaled with rounding.
int hostByte(int v, int depth, int form, bool inverted) {
    const int m = (1 << depth) - 1;
    // Inversion comes before the form is applied, so left-justified results keep their low bits
    // zero: 4-bit sample 3 becomes 12 and then 192, not the complement of 48.
    const int s = inverted ? m - v : v;
    switch (form) {
        case 1:
            return s;
        case 2:
            return (s << (8 - depth)) & 0xFF;
        default:
            // Adding half the divisor rounds to nearest: 6-bit sample 11 gives (2805 + 31) / 63 =
            // 45, where plain division would give 44.
            return (s * 255 + m / 2) / m;
    }
}

class EverySample : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EverySample, LandsInItsHostByteAtEveryPosition) {
    const auto [depth, layout] = GetParam();
    // Forms are smaller than INV, so the remainder gives the form and the comparison below gives
    // the inversion.
    const int form = layout % INV;
    const bool inverted = layout >= INV;
    const int values = 1 << depth;
    // Stepping by 5 (odd) visits every value and every position within a byte.
    for (int pixels = 1; pixels <= 2 * values + 3; ++pixels) {
        std::vector<int> samples;
        Bytes expected;
        for (int i = 0; i < pixels; ++i) {
            samples.push_back((i * 5 + 3) % values);
            expected.push_back(
                static_cast<std::uint8_t>(hostByte(samples.back(), depth, form, inverted)));
        }
        SCOPED_TRACE(testing::Message() << pixels << " pixels");
        // Eight spare bytes catch a store past the end of each line, whatever its length.
        const std::size_t room = expected.size() + 8;
        // ASSERT ends the instance at the first failing length, as the longer lines repeat the
        // same leading samples and would mostly fail again.
        ASSERT_EQ(unpack(packSamples(samples, depth), static_cast<std::int16_t>(pixels),
                         static_cast<std::int16_t>(depth), static_cast<std::int16_t>(layout), room),
                  followedByUntouched(expected, room));
    }
}

INSTANTIATE_TEST_SUITE_P(SmallDepths, EverySample,
                         ::testing::Combine(::testing::Values(1, 2, 4, 6),
                                            ::testing::Values(1, 2, 3, 1 + INV, 2 + INV, 3 + INV)),
                         [](const auto& info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores, so layout 3 + INV at 6 bits becomes
                             // "depth6_form3_inverted".
                             const int layout = std::get<1>(info.param);
                             return "depth" + std::to_string(std::get<0>(info.param)) + "_form" +
                                    std::to_string(layout % INV) +
                                    (layout >= INV ? "_inverted" : "");
                         });

TEST(UnpackLine, UnsupportedDepthsAndFormsLeaveTheLineAlone) {
    // Sixteen bytes cover four pixels at 32 bits, the deepest case below, so even a conversion
    // that should not happen would have enough source to read.
    const Bytes source(16, 0x77);
    for (const std::int16_t depth : {0, 3, 5, 7, 9, 10, 11, 16, 24, 32}) {
        // Layout 0 is left out because packed lines are copied at any depth, as the 3-bit row
        // above expects.
        for (const std::int16_t layout : {1, 2, 3, 3 + INV}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", layout " << layout);
            EXPECT_EQ(unpack(source, 4, depth, layout), followedByUntouched({}));
        }
    }
    for (const std::int16_t depth : {1, 2, 4, 6}) {
        // Here the depths are supported and only the form is out of range: below 0, just past 3,
        // and past 3 with inversion added.
        for (const std::int16_t layout : {-1, 4, 5 + INV}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", layout " << layout);
            EXPECT_EQ(unpack(source, 4, depth, layout), followedByUntouched({}));
        }
    }
}

TEST(SwapTriples, TurnsBlueGreenRedIntoRedGreenBlue) {
    const struct {
        std::int16_t pixels;
        Bytes expected;
    } cases[] = {{2, {3, 2, 1, 6, 5, 4}}, {1, {3, 2, 1}}, {0, {}}, {-1, {}}};
    // Holds one triple more than the longest case uses, so converting a pixel too many would put
    // 9, 8, 7 where fill is expected.
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " pixels");
        Bytes destination(12, UNTOUCHED);
        bmpline::swapTriples(destination.data(), source.data(), c.pixels);
        EXPECT_EQ(destination, followedByUntouched(c.expected, 12));
    }
}

}  // namespace
