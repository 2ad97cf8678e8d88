// packLine: host lines of each layout packed into stored lines.
#include <gtest/gtest.h>

#include <vector>

#include "convert/convert.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fill value for destination bytes, so a byte that was never written can be told from one that
// was.
constexpr std::uint8_t UNTOUCHED = 0xEE;

struct PackCase {
    const char* what;
    std::int16_t depth;
    // 0 is packed, 1 index, 2 left-justified and 3 scaled; adding 4096 asks for the same layout
    // with inverted samples, so 4099 is scaled and inverted.
    std::int16_t layout;
    Bytes host;
    // Signed, so a negative count can be passed as well; it must yield no bytes.
    std::int16_t pixels;
    Bytes stored;  // the bytes produced; everything after them stays untouched
};

// Packs into a destination of sentinels and checks the result, the bytes, and
// that nothing beyond them was written.
void expectPacks(const PackCase& c) {
    SCOPED_TRACE(c.what);
    // The eight extra bytes catch an overrun, and they keep the buffer non-empty when a case
    // expects no output.
    Bytes destination(c.stored.size() + 8, UNTOUCHED);
    const std::uint16_t produced =
        bmpline::packLine(destination.data(), c.host.data(), c.pixels, c.depth, c.layout);
    EXPECT_EQ(produced, c.stored.size());
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + static_cast<long>(c.stored.size())),
              c.stored);
    for (std::size_t i = c.stored.size(); i < destination.size(); ++i) {
        // A fatal assertion leaves only this helper, so the caller's loop still runs the remaining
        // cases.
        ASSERT_EQ(destination[i], UNTOUCHED) << "byte " << i << " written";
    }
}

TEST(PackLine, PacksEachLayoutsSamples) {
    // Samples fill each byte from the top bit down, and unused low bits are zero. Scaled 2-bit
    // samples 0, 85, 170, 255 become 00 01 10 11, or 0x1B, and a fifth 255 opens a new byte as
    // 0xC0. At 6 bits, 1, 3, 3 become 000001 000011 000011, which splits into 0x04, 0x30, 0xC0.
    const PackCase cases[] = {
        {"1 bit, scaled: 255 0 255", 1, 3, {255, 0, 255}, 3, {0xA0}},
        {"1 bit, index: only bit 0 counts", 1, 1, {1, 0, 3, 2, 1, 1, 1, 1, 1}, 9, {0xAF, 0x80}},
        {"2 bits, scaled", 2, 3, {0, 85, 170, 255, 255}, 5, {0x1B, 0xC0}},
        {"2 bits, left-justified", 2, 2, {0, 64, 128, 192}, 4, {0x1B}},
        {"4 bits, index", 4, 1, {3, 12}, 2, {0x3C}},
        {"4 bits, left-justified", 4, 2, {48, 192}, 2, {0x3C}},
        {"4 bits, scaled", 4, 3, {51, 204}, 2, {0x3C}},
        {"4 bits, index keeps the low bits", 4, 1, {0x13, 0xFC}, 2, {0x3C}},
        {"4 bits, index, odd count", 4, 1, {1, 2, 3}, 3, {0x12, 0x30}},
        {"4 bits, scaled values are truncated", 4, 3, {0x30, 0x3F, 0x3F, 0x30}, 4, {0x33, 0x33}},
        {"6 bits, 3 pixels", 6, 1, {1, 3, 3}, 3, {0x04, 0x30, 0xC0}},
        {"6 bits, 4 pixels", 6, 1, {1, 3, 3, 0}, 4, {0x04, 0x30, 0xC0}},
        {"6 bits, 1 pixel", 6, 1, {1}, 1, {0x04}},
        {"6 bits, 2 pixels", 6, 1, {1, 3}, 2, {0x04, 0x30}},
        {"6 bits, 5 pixels", 6, 1, {1, 3, 3, 0, 1}, 5, {0x04, 0x30, 0xC0, 0x04}},
        {"6 bits, scaled takes the top bits", 6, 3, {4, 12, 12, 0xFF}, 4, {0x04, 0x30, 0xFF}},
        {"8 bits, scaled copies", 8, 3, {0, 7, 200, 255, 1}, 5, {0, 7, 200, 255, 1}},
        {"8 bits, index copies", 8, 1, {9, 250}, 2, {9, 250}},
        {"packed copies the bytes, spare bits too",
         4,
         0,
         {0x12, 0x34, 0x5F},
         5,
         {0x12, 0x34, 0x5F}},
        {"packed, any depth", 24, 0, {1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const PackCase& c : cases) {
        expectPacks(c);
    }
}

TEST(PackLine, PacksNothingForUnknownDepthsOrNoPixels) {
    // An empty stored list demands a return value of 0 and an untouched destination. Depth 24 is
    // refused here only because the layout is scaled; the packed layout accepts it.
    const PackCase cases[] = {
        {"12 bits", 12, 3, {1, 2, 3, 4}, 2, {}}, {"24 bits scaled", 24, 3, {1, 2, 3}, 1, {}},
        {"3 bits", 3, 1, {1, 2}, 2, {}},         {"5 bits", 5, 1, {1, 2}, 2, {}},
        {"7 bits", 7, 2, {1, 2}, 2, {}},         {"0 pixels, packed", 8, 0, {1}, 0, {}},
        {"0 pixels, index", 4, 1, {1}, 0, {}},   {"0 pixels, scaled", 1, 3, {1}, 0, {}},
        {"negative count", 8, 3, {1}, -4, {}},
    };
    for (const PackCase& c : cases) {
        expectPacks(c);
    }
}

// Writers honour the inverted codes: each sample is complemented within its depth.
TEST(PackLine, InvertedLayoutsComplementTheSamples) {
    // Unpacked samples are complemented before the spare bits are filled, so padding stays zero:
    // 1-bit samples 1 0 1 become 010 and give 0x40, not 0x5F. The packed layout complements whole
    // bytes, spare bits included: ten 1-bit pixels take two bytes, and 0x0F becomes 0xF0.
    const PackCase cases[] = {
        {"packed, inverted: every byte", 1, 4096, {0xA5, 0x0F}, 10, {0x5A, 0xF0}},
        {"1 bit, scaled, inverted", 1, 4099, {255, 0, 255}, 3, {0x40}},
        {"4 bits, index, inverted", 4, 4097, {3, 12}, 2, {0xC3}},
        {"4 bits, left, inverted", 4, 4098, {48, 192}, 2, {0xC3}},
        {"4 bits, scaled, inverted, odd count", 4, 4099, {51, 204, 255}, 3, {0xC3, 0x00}},
        {"6 bits, index, inverted", 6, 4097, {62, 60, 60}, 3, {0x04, 0x30, 0xC0}},
        {"8 bits, scaled, inverted", 8, 4099, {0, 7, 255}, 3, {255, 248, 0}},
    };
    for (const PackCase& c : cases) {
        expectPacks(c);
    }
}

// Whatever a reader hands out in a layout, a writer in the same layout turns
// back into the stored bytes.
TEST(PackLine, UndoesTheReadSideConversionForEveryStoredByte) {
    for (std::int16_t depth : {1, 2, 4, 6, 8}) {
        for (std::int16_t layout : {0, 1, 2, 3, 4096, 4097, 4098, 4099}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", layout " << layout);
            // Three stored bytes hold a whole number of pixels at every depth.
            const std::int16_t pixels = static_cast<std::int16_t>(24 / depth);
            for (int b = 0; b < 256; ++b) {
                // Since 37 is odd, b * 37 cut to eight bits also takes each of the 256 values
                // once, so every position sees every byte value.
                const Bytes stored = {static_cast<std::uint8_t>(b),
                                      static_cast<std::uint8_t>(255 - b),
                                      static_cast<std::uint8_t>(b * 37)};
                // Large enough for the worst case, 24 one-bit pixels at one host byte each.
                Bytes host(24, UNTOUCHED);
                bmpline::unpackLine(host.data(), stored.data(), pixels, depth, layout);
                Bytes back(3, UNTOUCHED);
                // With no spare bits in the three bytes, zero padding cannot make the result
                // differ from the source.
                bmpline::packLine(back.data(), host.data(), pixels, depth, layout);
                ASSERT_EQ(back, stored) << "stored byte " << b;
            }
        }
    }
}

}  // namespace
