// Lines written by the module and read back by it, in every header kind, depth,
// compression and layout; and one check against a peer reader.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bmp_builder.h"
#include "iff_constants.h"
#include "memory_host.h"
#include "open_handle.h"
#include "rle_check.h"

#if __has_include(<stb/stb_image.h>)
// Defined when the compiler finds the header, so the suite builds without stb_image and the peer
// test skips itself.
#define BMPLINE_HAVE_STB 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wtype-limits"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
#endif

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixel bytes against stored bytes of a line: 2 of 4 at 1 bit, 7 of 8 at 4 bits, 13 of 16 at 8
// bits, 39 of 40 at 24 bits.
constexpr std::int16_t WIDTH = 13;  // odd: pad bytes at every depth, a half byte in RLE4
constexpr std::int16_t HEIGHT = 5;

// Sample indices: runs on the first lines, varied values on the others.
int sampleAt(int x, int y, int levels) {
    return (y < 2 ? x / 4 + y : x * 7 + y * 3 + x % 2) % levels;
}

// Host lines that a reader hands out in `layout` for these samples, so that
// writing them and reading them back must give the same bytes.
Bytes hostLines(int bitCount, std::int16_t layout) {
    // A layout of 4096 or more is one of the forms 0 to 3 with inversion asked for: 4098 is form
    // 2, inverted.
    const std::int16_t form = static_cast<std::int16_t>(layout >= 4096 ? layout - 4096 : layout);
    const bool inverted = layout >= 4096;
    Bytes out;
    for (int y = 0; y < HEIGHT; ++y) {
        // Here the host bytes do not depend on the layout, not even on inversion, so arbitrary
        // bytes will do; the cast wraps them modulo 256.
        if (bitCount == 24 || (bitCount == 8 && form == 0)) {
            const int bytes = bitCount == 24 ? 3 * WIDTH : WIDTH;
            for (int i = 0; i < bytes; ++i) {
                out.push_back(static_cast<std::uint8_t>(i * 37 + y * 11 + (i / 5) * 3));
            }
            continue;
        }
        const int levels = 1 << bitCount;
        const int m = levels - 1;
        if (form == 0) {  // packed as stored, the bits after the last pixel 0
            Bytes packed((WIDTH * bitCount + 7) / 8, 0);
            for (int x = 0; x < WIDTH; ++x) {
                const int bit = x * bitCount;
                // The first pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1
                // by 0, both into byte 0; at 1 bit, x = 9 goes to byte 1 with a shift of 6.
                packed[static_cast<std::size_t>(bit / 8)] |=
                    static_cast<std::uint8_t>(sampleAt(x, y, levels) << (8 - bitCount - bit % 8));
            }
            for (std::uint8_t b : packed) {
                // The whole byte is complemented, so in inverted lines the unused bits after the
                // last pixel are ones, not zeros.
                out.push_back(inverted ? static_cast<std::uint8_t>(~b) : b);
            }
            continue;
        }
        for (int x = 0; x < WIDTH; ++x) {
            const int s = sampleAt(x, y, levels);
            // Form 1 is the plain index, form 2 moves it to the top bits, and the remaining form
            // scales it to 0..255 with rounding. Sample 5 at 4 bits gives 5, 80 and (1275 + 7) /
            // 15 = 85. At 8 bits all three give the sample itself. Inversion changes nothing in
            // these forms.
            const int host = form == 1   ? s
                             : form == 2 ? s << (8 - bitCount)
                                         : (s * 255 + m / 2) / m;
            out.push_back(static_cast<std::uint8_t>(host));
        }
    }
    return out;
}

using Matrix = std::tuple<std::int16_t, int, std::int16_t, std::int16_t>;

class RoundTrip : public testing::TestWithParam<Matrix> {};

// Writes the picture, checks the file's structure on its own, then reads it back through a second
// host. The structural check matters because a writer and a reader with the same mistake would
// still agree with one another.
TEST_P(RoundTrip, ReadsBackTheHostsBytes) {
    const auto [kind, bitCount, compression, layout] = GetParam();
    const std::int16_t colourClass = bitCount == 1 ? 0 : bitCount == 24 ? 3 : 1;
    // At 24 bits the description counts 8 bits per sample, not per pixel.
    IffImageDescription description =
        describeImage(WIDTH, HEIGHT, colourClass,
                      static_cast<std::int16_t>(bitCount == 24 ? 8 : bitCount), compression);
    MemoryHost host;
    OpenHandle w(host, MODE_WRITE, description);
    ASSERT_GE(w, 0);
    // Kind and layout are set before the first line: the headers go out with that line, and the
    // layout decides how its bytes are understood.
    ASSERT_EQ(IFFCONTROL(w, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFCONTROL(w, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    std::int16_t lineBytes = 0;
    ASSERT_EQ(IFFCONTROL(w, IFFC_LINESIZE, 0, 0, &lineBytes), IFF_OK);
    const Bytes lines = hostLines(bitCount, layout);
    // An assertion rather than an expectation: if the module counted longer lines than hostLines
    // builds, the writes below would read past the end of the vector.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(lineBytes) * HEIGHT);
    // Two calls, 2 lines and then 3, so the position in the image has to carry over from one call
    // to the next.
    ASSERT_EQ(IFFPUTLINE(w, 2, lines.data(), 0), IFF_OK);
    ASSERT_EQ(IFFPUTLINE(w, HEIGHT - 2, lines.data() + 2 * lineBytes, 0), IFF_OK);
    // The bytes are examined after the close, because run-length lines can still be waiting in the
    // handle's block until then.
    ASSERT_EQ(w.close(), IFF_OK);

    // Asking for compression has an effect at 4 and 8 bits outside kind 32. The other combinations
    // must quietly give an uncompressed file, so 24 bits with compression 1 takes the size check
    // below.
    const bool runLength = compression != 0 && kind != 32 && (bitCount == 4 || bitCount == 8);
    const Bytes& file = host.bytes();
    // The offset field stands at byte 10 of the file header; kind 65 puts a 14-byte array header
    // in front, which moves it to 24. The value counts from the start of the whole file in both
    // cases.
    const std::uint32_t bitsOffset = readLe(file, kind == 65 ? 24 : 10, 4);
    if (runLength) {
        // Every line carries exactly its width, as picky readers demand.
        const StrictRle strict =
            readRleStrictly(Bytes(file.begin() + bitsOffset, file.end()), WIDTH, bitCount == 4);
        EXPECT_EQ(strict.fault, "");
        EXPECT_EQ(strict.lines.size(), static_cast<std::size_t>(HEIGHT));
    } else {
        // Pixel bytes rounded up to a multiple of 4: at 4 bits (52 + 7) / 8 = 7, stored as 8.
        // Equality also shows that nothing follows the last line.
        const std::size_t stored = ((WIDTH * bitCount + 7) / 8 + 3) / 4 * 4;
        EXPECT_EQ(file.size(), bitsOffset + HEIGHT * stored);
    }

    MemoryHost back(file);
    IffImageDescription read{};
    OpenHandle r(back, MODE_READ, read);
    ASSERT_GE(r, 0);
    EXPECT_EQ(read.width, WIDTH);
    EXPECT_EQ(read.height, HEIGHT);
    EXPECT_EQ(read.colourClass, colourClass);
    EXPECT_EQ(read.bitsPerSample, bitCount == 24 ? 8 : bitCount);
    // Run-length data is reported as 2 although 1 was asked for when writing.
    EXPECT_EQ(read.compression, runLength ? 2 : 0);
    std::int16_t kindRead = 0;
    // With a value of 0 and a result pointer, the same control call reports the kind instead of
    // setting it.
    ASSERT_EQ(IFFCONTROL(r, IFFC_BMPHEADER, 0, 0, &kindRead), IFF_OK);
    EXPECT_EQ(kindRead, kind);
    ASSERT_EQ(IFFCONTROL(r, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    // The filler makes bytes that the read leaves untouched show up in the comparison.
    Bytes again(lines.size(), 0xEE);
    ASSERT_EQ(IFFGETLINE(r, HEIGHT, again.data(), 0), IFF_OK);
    EXPECT_EQ(again, lines);
}

// Test names have to be unique, so all four parameters go in, as in Windows_4bit_Rle_Layout1.
std::string matrixName(const testing::TestParamInfo<Matrix>& info) {
    const auto [kind, bitCount, compression, layout] = info.param;
    const char* kindName = kind == 16   ? "Windows"
                           : kind == 32 ? "Os2"
                           : kind == 64 ? "Os2v2"
                                        : "Array";
    return std::string(kindName) + "_" + std::to_string(bitCount) + "bit_" +
           (compression != 0 ? "Rle" : "Raw") + "_Layout" + std::to_string(layout);
}

// 4 kinds, 4 depths, 2 compressions and 8 layouts make 256 tests, including those where
// compression or layout has no effect.
INSTANTIATE_TEST_SUITE_P(
    EveryKindDepthCompressionLayout, RoundTrip,
    testing::Combine(testing::Values<std::int16_t>(16, 32, 64, 65), testing::Values(1, 4, 8, 24),
                     testing::Values<std::int16_t>(0, 1),
                     testing::Values<std::int16_t>(0, 1, 2, 3, 4096, 4097, 4098, 4099)),
    matrixName);

// A peer decoder sees the same picture: colours through the palette the host
// set, lines bottom-up, RGB pixels in the right order.
TEST(PeerReader, StbImageDecodesWhatTheModuleWrote) {
#ifndef BMPLINE_HAVE_STB
    GTEST_SKIP() << "stb_image.h not installed (Debian libstb-dev)";
#else
    for (std::int16_t kind : {16, 32}) {
        for (int bitCount : {1, 4, 8, 24}) {
            if (kind == 32 && bitCount != 24) {
                continue;  // stb_image sizes core-header palettes wrongly (offset - 38) / 3
            }
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << bitCount << " bits");
            // Zero levels at 24 bits leaves the palette loop empty and skips the palette call.
            const int levels = bitCount == 24 ? 0 : 1 << bitCount;
            IffImageDescription description =
                describeImage(WIDTH, HEIGHT,
                              bitCount == 1    ? 0
                              : bitCount == 24 ? 3
                                               : 2,
                              static_cast<std::int16_t>(bitCount == 24 ? 8 : bitCount));
            MemoryHost host;
            OpenHandle w(host, MODE_WRITE, description);
            ASSERT_GE(w, 0);
            ASSERT_EQ(IFFCONTROL(w, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
            // One byte per pixel, so a host byte below can serve directly as a palette index.
            ASSERT_EQ(IFFCONTROL(w, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            // Host palette, red-green-blue: entry i = (i * 13, 255 - i, i ^ 0x3C).
            Bytes palette;
            for (int i = 0; i < levels; ++i) {
                palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 13),
                                               static_cast<std::uint8_t>(255 - i),
                                               static_cast<std::uint8_t>(i ^ 0x3C)});
            }
            // The host hands over a table of 256 entries at any depth, with zeros after those in
            // use.
            palette.resize(768, 0);
            if (levels > 0) {
                ASSERT_EQ(IFFCONTROL(w, IFFC_PALETTE, 0, 0, palette.data()), IFF_OK);
            }
            const Bytes lines = hostLines(bitCount, IFF_LAYOUT_INDEX);
            ASSERT_EQ(IFFPUTLINE(w, HEIGHT, lines.data(), 0), IFF_OK);
            ASSERT_EQ(w.close(), IFF_OK);

            const Bytes& file = host.bytes();
            int width = 0, height = 0, channels = 0;
            stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()),
                                                    &width, &height, &channels, 3);
            ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
            ASSERT_EQ(width, WIDTH);
            ASSERT_EQ(height, HEIGHT);
            const int perLine = bitCount == 24 ? 3 * WIDTH : WIDTH;
            for (int y = 0; y < HEIGHT; ++y) {
                const stbi_uc* row = pixels + 3 * WIDTH * (HEIGHT - 1 - y);  // top-down
                for (int x = 0; x < WIDTH; ++x) {
                    // At 24 bits the host line already holds red, green, blue; otherwise its byte
                    // picks three bytes of the palette.
                    const std::uint8_t* want =
                        bitCount == 24
                            ? &lines[static_cast<std::size_t>(y * perLine + 3 * x)]
                            : &palette[3 * lines[static_cast<std::size_t>(y * perLine + x)]];
                    ASSERT_EQ(Bytes(row + 3 * x, row + 3 * x + 3), Bytes(want, want + 3))
                        << "pixel " << x << " of stored line " << y;
                }
            }
            stbi_image_free(pixels);
        }
    }
#endif
}

}  // namespace
