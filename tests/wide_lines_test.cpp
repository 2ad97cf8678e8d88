// Lines as long as real images, where the vectorised loops run: every pixel
// against the format's rule at every width around the vector sizes, and no
// byte past the line touched.
#include <gtest/gtest.h>

#include <vector>

#include "convert/convert.h"
#include "iff.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t UNTOUCHED = 0xEE;
constexpr std::int16_t INV = IFF_LAYOUT_INVERTED;
constexpr std::int16_t LAYOUTS[] = {0, 1, 2, 3, INV, 1 + INV, 2 + INV, 3 + INV};
constexpr std::int16_t WIDTHS[] = {1,   2,   7,   8,   9,   15,   16,   17,   31,   32,   33,  63,
                                   64,  65,  127, 128, 129, 255,  256,  1000, 1001, 4095, 4096};

Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (std::uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

int packedBytes(int pixels, int depth) { return (pixels * depth + 7) / 8; }

// Sample i of a stored line: first pixel in the most significant bits.
int storedSample(const Bytes& line, int i, int depth) {
    const int bit = i * depth;
    return (line[static_cast<std::size_t>(bit / 8)] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
}

// What the host receives for a sample: the index, left-justified, or scaled with rounding.
std::uint8_t hostByte(int v, int depth, int form, bool inverted) {
    const int m = (1 << depth) - 1;
    const int s = inverted ? m - v : v;
    switch (form) {
        case 1:
            return static_cast<std::uint8_t>(s);
        case 2:
            return static_cast<std::uint8_t>(s << (8 - depth));
        default:
            return static_cast<std::uint8_t>((s * 255 + m / 2) / m);
    }
}

Bytes expectedHostLine(const Bytes& stored, int pixels, int depth, std::int16_t layout) {
    const int form = layout % INV;
    const bool inverted = layout >= INV;
    Bytes out;
    if (form == 0) {
        for (int i = 0; i < packedBytes(pixels, depth); ++i) {
            out.push_back(static_cast<std::uint8_t>(inverted ? ~stored[i] : stored[i]));
        }
        return out;
    }
    for (int i = 0; i < pixels; ++i) {
        out.push_back(hostByte(storedSample(stored, i, depth), depth, form, inverted));
    }
    return out;
}

TEST(WideLines, UnpackDeliversEveryPixelOfLongLines) {
    for (const int depth : {1, 4, 8}) {
        for (const std::int16_t layout : LAYOUTS) {
            for (const std::int16_t width : WIDTHS) {
                SCOPED_TRACE(testing::Message() << depth << " bits, layout " << layout << ", "
                                                << width << " pixels");
                const Bytes stored = noise(static_cast<std::size_t>(packedBytes(width, depth)),
                                           static_cast<std::uint32_t>(width * 8 + depth));
                Bytes expected = expectedHostLine(stored, width, depth, layout);
                const std::size_t room = expected.size() + 64;
                Bytes host(room, UNTOUCHED);
                bmpline::unpackLine(host.data(), stored.data(), width, static_cast<std::int16_t>(depth),
                                    layout);
                expected.resize(room, UNTOUCHED);
                ASSERT_EQ(host, expected);
            }
        }
    }
}

TEST(WideLines, SwapTriplesTurnsEveryPixelOfLongLines) {
    for (const std::int16_t width : WIDTHS) {
        SCOPED_TRACE(testing::Message() << width << " pixels");
        const Bytes source = noise(3 * static_cast<std::size_t>(width), static_cast<std::uint32_t>(width));
        Bytes expected;
        for (int i = 0; i < width; ++i) {
            expected.insert(expected.end(), {source[3 * i + 2], source[3 * i + 1], source[3 * i]});
        }
        expected.resize(expected.size() + 64, UNTOUCHED);
        Bytes destination(expected.size(), UNTOUCHED);
        bmpline::swapTriples(destination.data(), source.data(), width);
        ASSERT_EQ(destination, expected);
    }
}

// The stored line a host line packs to: index layouts keep the low bits, the
// others the top bits; inverted layouts complement the sample.
Bytes expectedStoredLine(const Bytes& host, int pixels, int depth, std::int16_t layout) {
    const int form = layout % INV;
    const bool inverted = layout >= INV;
    if (form == 0) {
        Bytes out;
        for (int i = 0; i < packedBytes(pixels, depth); ++i) {
            out.push_back(static_cast<std::uint8_t>(inverted ? ~host[i] : host[i]));
        }
        return out;
    }
    const int m = (1 << depth) - 1;
    Bytes out(static_cast<std::size_t>(packedBytes(pixels, depth)), 0);
    for (int i = 0; i < pixels; ++i) {
        int s = form == 1 ? host[i] & m : host[i] >> (8 - depth);
        if (inverted) {
            s = m - s;
        }
        const int bit = i * depth;
        out[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(s << (8 - depth - bit % 8));
    }
    return out;
}

TEST(WideLines, PackStoresEveryPixelOfLongLines) {
    for (const int depth : {1, 4, 8}) {
        for (const std::int16_t layout : LAYOUTS) {
            for (const std::int16_t width : WIDTHS) {
                SCOPED_TRACE(testing::Message() << depth << " bits, layout " << layout << ", "
                                                << width << " pixels");
                const Bytes host = noise(static_cast<std::size_t>(width),
                                         static_cast<std::uint32_t>(width * 8 + depth + 1));
                Bytes expected = expectedStoredLine(host, width, depth, layout);
                const std::size_t produced = expected.size();
                expected.resize(produced + 64, UNTOUCHED);
                Bytes stored(expected.size(), UNTOUCHED);
                EXPECT_EQ(bmpline::packLine(stored.data(), host.data(), width,
                                            static_cast<std::int16_t>(depth), layout),
                          produced);
                ASSERT_EQ(stored, expected);
            }
        }
    }
}

}  // namespace
