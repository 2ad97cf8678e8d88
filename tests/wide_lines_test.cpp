// Lines as long as real images, where the vectorised loops run: every pixel
// against the format's rule at every width around the vector sizes, and no
// byte past the line touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bmp_builder.h"
#include "bmpwrite/writer.h"
#include "convert/convert.h"
#include "core/record.h"
#include "iff.h"
#include "memory_host.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t UNTOUCHED = 0xEE;
constexpr std::int16_t INV = IFF_LAYOUT_INVERTED;
constexpr std::int16_t LAYOUTS[] = {0, 1, 2, 3, INV, 1 + INV, 2 + INV, 3 + INV};
// 21 pixels of 24 bits fill one 64-byte vector but one.
constexpr std::int16_t WIDTHS[] = {1,  2,  7,  8,  9,   15,  16,  17,  21,  22,   31,   32,   33,
                                   43, 63, 64, 65, 127, 128, 129, 255, 256, 1000, 1001, 4095, 4096};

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
                SCOPED_TRACE(testing::Message()
                             << depth << " bits, layout " << layout << ", " << width << " pixels");
                const Bytes stored = noise(static_cast<std::size_t>(packedBytes(width, depth)),
                                           static_cast<std::uint32_t>(width * 8 + depth));
                Bytes expected = expectedHostLine(stored, width, depth, layout);
                const std::size_t room = expected.size() + 64;
                Bytes host(room, UNTOUCHED);
                bmpline::unpackLine(host.data(), stored.data(), width,
                                    static_cast<std::int16_t>(depth), layout);
                expected.resize(room, UNTOUCHED);
                ASSERT_EQ(host, expected);
            }
        }
    }
}

TEST(WideLines, SwapTriplesTurnsEveryPixelOfLongLines) {
    for (const std::int16_t width : WIDTHS) {
        SCOPED_TRACE(testing::Message() << width << " pixels");
        const Bytes source =
            noise(3 * static_cast<std::size_t>(width), static_cast<std::uint32_t>(width));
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
        out[static_cast<std::size_t>(bit / 8)] |=
            static_cast<std::uint8_t>(s << (8 - depth - bit % 8));
    }
    return out;
}

TEST(WideLines, PackStoresEveryPixelOfLongLines) {
    for (const int depth : {1, 4, 8}) {
        for (const std::int16_t layout : LAYOUTS) {
            for (const std::int16_t width : WIDTHS) {
                SCOPED_TRACE(testing::Message()
                             << depth << " bits, layout " << layout << ", " << width << " pixels");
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

// Random RLE data of every unit kind, and the pixels the format gives them:
// runs clipped at the width, pixels passed over by deltas or never reached 0.
struct RleCase {
    Bytes data;
    std::vector<Bytes> pixels;  // one value per pixel, `height` lines
};

RleCase randomRle(int width, int height, int bits, std::uint32_t seed) {
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    RleCase c;
    c.pixels.assign(static_cast<std::size_t>(height), Bytes(static_cast<std::size_t>(width), 0));
    const bool rle4 = bits == 4;
    int x = 0, y = 0;
    auto put = [&](int value) {
        if (x < width && y < height) {
            c.pixels[y][x] = static_cast<std::uint8_t>(value);
        }
        x = std::min(x + 1, width);
    };
    auto encodedRun = [&](int n, std::uint8_t v) {
        c.data.insert(c.data.end(), {static_cast<std::uint8_t>(n), v});
        for (int k = 0; k < n; ++k) {
            put(rle4 ? (k % 2 == 0 ? v >> 4 : v & 0x0F) : v);
        }
    };
    while (y < height - 1) {
        const std::uint32_t kind = next(100);
        if (x < width && width - x <= 20 && kind < 50) {
            // A short run that ends right at the line's end, then the line's end:
            // nothing may spill past the last pixel.
            encodedRun(width - x, static_cast<std::uint8_t>(next(256)));
            c.data.insert(c.data.end(), {0, 0});
            x = 0;
            ++y;
        } else if (kind < 45) {  // encoded run, often short
            const int n = 1 + static_cast<int>(next(kind < 25 ? 12 : 255));
            encodedRun(n, static_cast<std::uint8_t>(next(256)));
        } else if (kind < 80) {  // absolute run
            const int n = 3 + static_cast<int>(next(253));
            const int dataBytes = rle4 ? (n + 1) / 2 : n;
            c.data.insert(c.data.end(), {0, static_cast<std::uint8_t>(n)});
            const Bytes bytes = noise(static_cast<std::size_t>(dataBytes), seed);
            c.data.insert(c.data.end(), bytes.begin(), bytes.end());
            if (dataBytes % 2 != 0) {
                c.data.push_back(0);
            }
            for (int k = 0; k < n; ++k) {
                put(rle4 ? (k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F) : bytes[k]);
            }
        } else if (kind < 88) {  // delta, now and then down a line or two
            const int dx = static_cast<int>(next(40));
            const int dy =
                next(4) == 0 ? std::min(1 + static_cast<int>(next(2)), height - 1 - y) : 0;
            c.data.insert(c.data.end(),
                          {0, 2, static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dy)});
            x = std::min(x + dx, width);
            y += dy;
        } else {  // end of line
            c.data.insert(c.data.end(), {0, 0});
            x = 0;
            ++y;
        }
        if (x >= width && next(3) == 0) {
            c.data.insert(c.data.end(), {0, 0});
            x = 0;
            ++y;
        }
    }
    // The last line ends with a short run on its last pixel.
    for (int left = width - x; left > 5; left = width - x) {
        encodedRun(std::min(left - 5, 255), static_cast<std::uint8_t>(next(256)));
    }
    if (x < width) {
        encodedRun(width - x, static_cast<std::uint8_t>(next(256)));
    }
    c.data.insert(c.data.end(), {0, 0, 0, 1});
    return c;
}

TEST(WideLines, RleLinesOfEveryWidthDecodeToTheFormatsPixels) {
    constexpr std::int16_t RLE_WIDTHS[] = {1,   2,   15,  16,   17,   31,  33,
                                           100, 255, 256, 1001, 4095, 4096};
    for (const int bits : {8, 4}) {
        for (const std::int16_t width : RLE_WIDTHS) {
            // Whole blocks of lines, so a host taking many lines gets every one
            // straight, the last one too.
            const int stored = (width * bits + 31) / 32 * 4;
            const int perBlock = std::max(1, 12000 / (2 * stored));
            const int height = perBlock * ((40 + perBlock - 1) / perBlock);
            const RleCase c =
                randomRle(width, height, bits, static_cast<std::uint32_t>(width * bits));
            const Bytes file = buildBmp({.width = width,
                                         .height = height,
                                         .bitCount = bits,
                                         .compression = bits == 8 ? 1u : 2u,
                                         .pixelData = c.data});
            struct Way {
                std::int16_t layout;
                int linesPerCall;
            };
            for (const Way way : {Way{1, 1}, Way{1, 32767}, Way{3, 32767}, Way{1 + INV, 32767}}) {
                SCOPED_TRACE(testing::Message()
                             << bits << " bits, " << width << " pixels, layout " << way.layout
                             << ", " << way.linesPerCall << " lines a call");
                MemoryHost host(file);
                IffImageDescription d{};
                const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
                ASSERT_GE(h, 0);
                ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, way.layout, 0, nullptr), IFF_OK);
                const std::size_t lineBytes = static_cast<std::size_t>(width);
                Bytes got(lineBytes * height + 64, UNTOUCHED);  // the tail must stay untouched
                for (int y = 0; y < height; y += way.linesPerCall) {
                    const int n = std::min(way.linesPerCall, height - y);
                    ASSERT_EQ(
                        IFFGETLINE(h, static_cast<std::uint16_t>(n), got.data() + y * lineBytes, 0),
                        IFF_OK);
                }
                EXPECT_EQ(IFFCLOSE(h), IFF_OK);
                Bytes expected;
                for (const Bytes& line : c.pixels) {
                    for (const std::uint8_t v : line) {
                        expected.push_back(hostByte(v, bits, way.layout % INV, way.layout >= INV));
                    }
                }
                expected.resize(got.size(), UNTOUCHED);
                ASSERT_EQ(got, expected);
            }
        }
    }
}

// A host table's RLE data come in 12000-byte reads: an absolute run whose
// bytes end exactly at the end of the first read must not be read past (the
// sanitizer builds see any byte beyond the buffer).
TEST(WideLines, AnAbsoluteRunEndingAtTheLastHeldByteIsReadNoFurther) {
    constexpr int WIDTH = 12000;
    Bytes data;
    Bytes pixels;
    for (int unit = 0; unit < 46; ++unit) {  // 46 runs of 254 bytes: 11776 bytes of data
        const Bytes run = noise(254, static_cast<std::uint32_t>(unit + 1));
        data.insert(data.end(), {0, 254});
        data.insert(data.end(), run.begin(), run.end());
        pixels.insert(pixels.end(), run.begin(), run.end());
    }
    const Bytes last = noise(222, 99);  // 2 + 222 bytes: the data reach byte 12000
    data.insert(data.end(), {0, 222});
    data.insert(data.end(), last.begin(), last.end());
    pixels.insert(pixels.end(), last.begin(), last.end());
    ASSERT_EQ(data.size(), 12000u);
    data.insert(data.end(), {0, 0, 0, 1});
    pixels.resize(WIDTH, 0);
    const Bytes file = buildBmp(
        {.width = WIDTH, .height = 1, .bitCount = 8, .compression = 1u, .pixelData = data});
    for (const std::int16_t layout : {1, 1 + INV}) {  // straight into the host's line, and not
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        MemoryHost host(file);
        IffImageDescription d{};
        const std::int16_t g = IFFOPEN(host.name(), HOST_STREAMS, &d);
        ASSERT_GE(g, 0);
        ASSERT_EQ(IFFCONTROL(g, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
        Bytes line(WIDTH);
        ASSERT_EQ(IFFGETLINE(g, 1, line.data(), 0), IFF_OK);
        Bytes expected = pixels;
        if (layout != 1) {
            for (std::uint8_t& v : expected) {
                v = static_cast<std::uint8_t>(~v);
            }
        }
        EXPECT_EQ(line, expected);
        EXPECT_EQ(IFFCLOSE(g), IFF_OK);
    }
}

// The writer's run rules, one line of L pixel bytes (pad bytes are not
// encoded): repeats stop three bytes short of the line's end, absolute runs
// end at a pair unless it ends the line, fewer than three bytes left go out
// as runs of one byte, and an odd RLE4 width's last run carries a pixel less.
Bytes encodeByTheRules(const std::uint8_t* b, int L, bool rle8, bool oddWidth) {
    const int R = rle8 ? 255 : 127;
    auto count = [&](int bytes, bool endsLine) {
        return static_cast<std::uint8_t>(rle8 ? bytes : 2 * bytes - (endsLine && oddWidth ? 1 : 0));
    };
    Bytes out;
    int p = 0;
    while (p < L) {
        int m = 1;
        while (p + m + 3 < L && b[p + m] == b[p + m - 1] && m < R) {
            ++m;
        }
        if (m >= 2) {
            out.insert(out.end(), {count(m, false), b[p]});
            p += m;
            continue;
        }
        if (L - p < 3) {
            for (; p < L; ++p) {
                out.insert(out.end(), {count(1, p == L - 1), b[p]});
            }
            break;
        }
        m = 3;
        while (p + m < L && m < R) {
            if (p + m + 1 == L) {
                ++m;
                break;
            }
            if (b[p + m] == b[p + m + 1]) {
                if (p + m + 2 == L && m + 2 <= R) {
                    m += 2;
                }
                break;
            }
            ++m;
        }
        out.insert(out.end(), {0, count(m, p + m == L)});
        out.insert(out.end(), b + p, b + p + m);
        if (m % 2 != 0) {
            out.push_back(0);
        }
        p += m;
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// Lines of repeats, noise, pairs and their mixtures, each segment of a length
// that falls on and off the 8-byte words.
Bytes mixedLine(int bytes, std::uint32_t seed) {
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    Bytes line;
    while (static_cast<int>(line.size()) < bytes) {
        const std::uint32_t kind = next(5);
        const int length = 1 + static_cast<int>(next(kind == 0 ? 300 : 24));
        const auto v = static_cast<std::uint8_t>(next(4));  // few values: pairs are common
        for (int i = 0; i < length; ++i) {
            switch (kind) {
                case 0:
                case 1:
                    line.push_back(v);  // a repeat
                    break;
                case 2:
                    line.push_back(static_cast<std::uint8_t>(next(256)));  // noise
                    break;
                case 3:
                    line.push_back(static_cast<std::uint8_t>(v + i / 2));  // pairs
                    break;
                default:
                    line.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? v : v + 1));  // no pairs
                    break;
            }
        }
    }
    line.resize(static_cast<std::size_t>(bytes));
    return line;
}

TEST(WideLines, RleEncodingOfLongLinesFollowsTheRunRules) {
    for (const std::int32_t compression : {1, 2}) {
        for (const std::int16_t width : WIDTHS) {
            SCOPED_TRACE(testing::Message()
                         << (compression == 1 ? "RLE8, " : "RLE4, ") << width << " pixels");
            bmpline::HandleRecord record{};
            record.compression = compression;
            record.width = width;
            record.storedBitCount = compression == 1 ? 8 : 4;
            record.storedLineBytes =
                static_cast<std::uint16_t>(bmpline::paddedLineBytes(width, record.storedBitCount));
            const int pixelBytes = packedBytes(width, record.storedBitCount);
            constexpr int LINES = 12;
            Bytes block;
            Bytes expected;
            for (int line = 0; line < LINES; ++line) {
                Bytes stored = mixedLine(pixelBytes, static_cast<std::uint32_t>(width * 31 + line));
                if (line == 0) {
                    std::fill(stored.begin(), stored.end(), 7);  // one long repeat
                }
                const Bytes encoded = encodeByTheRules(stored.data(), pixelBytes, compression == 1,
                                                       width % 2 != 0 && compression == 2);
                expected.insert(expected.end(), encoded.begin(), encoded.end());
                stored.resize(record.storedLineBytes, 0x55);  // pad bytes, never encoded
                block.insert(block.end(), stored.begin(), stored.end());
            }
            Bytes output(static_cast<std::size_t>(LINES) * (2 * pixelBytes + 4) + 64, UNTOUCHED);
            const std::uint16_t produced =
                bmpline::encodeRleBlock(record, output.data(), block.data(), LINES);
            ASSERT_EQ(produced, expected.size());
            expected.resize(output.size(), UNTOUCHED);
            ASSERT_EQ(output, expected);
        }
    }
}

}  // namespace
