// Rgb8Rows against pixelRgba16, the definition it must keep, pixel by pixel:
// every route (value table, copies, alpha added or dropped, pixel by pixel)
// on rows holding every value, including indices past a short palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/image/image.h"

namespace bmpline::host {
namespace {

struct FormatCase {
    std::string name;
    ImageFormat format;
};

ImageFormat formatOf(PixelKind kind, int depth, std::vector<PaletteEntry> palette = {}) {
    ImageFormat format;
    format.kind = kind;
    format.depth = depth;
    format.palette = std::move(palette);
    return format;
}

std::vector<FormatCase> formatCases() {
    // Three entries for up to 256 indices; one translucent.
    const std::vector<PaletteEntry> shortPalette = {{10, 20, 30, 255}, {200, 100, 0, 128}, {1, 2, 3, 0}};
    std::vector<FormatCase> cases = {
        {"indexed8", formatOf(PixelKind::indexed, 8, shortPalette)},
        {"indexed4", formatOf(PixelKind::indexed, 4, shortPalette)},
        {"indexed1", formatOf(PixelKind::indexed, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}})},
        {"gray8", formatOf(PixelKind::gray, 8)},
        {"gray4", formatOf(PixelKind::gray, 4)},
        {"gray1", formatOf(PixelKind::gray, 1)},
        {"gray8Key", formatOf(PixelKind::gray, 8)},
        {"gray16", formatOf(PixelKind::gray, 16)},
        {"grayAlpha8", formatOf(PixelKind::grayAlpha, 8)},
        {"rgb8", formatOf(PixelKind::rgb, 8)},
        {"rgb8Key", formatOf(PixelKind::rgb, 8)},
        {"rgba8", formatOf(PixelKind::rgba, 8)},
        {"rgb16", formatOf(PixelKind::rgb, 16)},
    };
    for (FormatCase& c : cases) {
        if (c.name == "gray8Key") c.format.transparentKey = std::array<std::uint16_t, 3>{7, 7, 7};
        if (c.name == "rgb8Key") c.format.transparentKey = std::array<std::uint16_t, 3>{3, 4, 5};
    }
    return cases;
}

TEST(Rgb8Rows, EveryRouteGivesPixelRgba16RoundedTo8Bits) {
    for (FormatCase& c : formatCases()) {
        ImageFormat& format = c.format;
        // Every byte value in every sample, then a pixel equal to the RGB key.
        format.width = 256 + 1;
        std::vector<std::uint8_t> row(format.rowBytes());
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<std::uint8_t>(i / static_cast<std::size_t>(format.sampleBytes()));
        }
        if (format.depth < 8) {
            for (std::uint8_t& v : row) v = static_cast<std::uint8_t>(v % (1u << format.depth));
        }
        if (c.name == "rgb8Key") {
            const std::size_t last = row.size() - 3;
            row[last] = 3, row[last + 1] = 4, row[last + 2] = 5;
        }
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(c.name + (alpha ? " to RGBA" : " to RGB"));
            const int channels = alpha ? 4 : 3;
            // A guard byte past the row catches a store beyond it.
            std::vector<std::uint8_t> out(static_cast<std::size_t>(format.width) * channels + 1, 0xA5);
            Rgb8Rows(format, alpha).convert(row.data(), out.data());
            ASSERT_EQ(out.back(), 0xA5);
            for (int x = 0; x < format.width; ++x) {
                const std::array<std::uint32_t, 4> wide = pixelRgba16(format, row.data(), x);
                for (int k = 0; k < channels; ++k) {
                    ASSERT_EQ(out[static_cast<std::size_t>(x) * channels + k],
                              (wide[k] * 255 + 32767) / 65535)
                        << "pixel " << x << " channel " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace bmpline::host
