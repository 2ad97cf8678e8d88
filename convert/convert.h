// Conversions between stored lines and host lines.
#pragma once

#include <cstdint>

namespace bmpline {

// Stored line -> host line in the given layout (forms 0-3, +4096 inverted).
void unpackLine(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                std::int16_t depth, std::int16_t layout);

// Blue, green, red <-> red, green, blue; source and destination must differ.
void swapTriples(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount);

// 16-, 24- or 32-bit little-endian pixels -> red, green, blue, each channel's
// bits scaled to 0..255. Masks are single runs of bits that do not overlap;
// a mask of 0 gives 0. 24-bit pixels are taken apart the same way.
struct ChannelMasks {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
    std::uint32_t alpha;  // only for unpackBitfieldsRgba
};
void unpackBitfields(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                     std::int16_t depth, const ChannelMasks& masks);
// The same -> red, green, blue, alpha: alpha is scaled like the colours.
void unpackBitfieldsRgba(std::uint8_t* destination, const std::uint8_t* source,
                         std::int16_t pixelCount, std::int16_t depth, const ChannelMasks& masks);

// Pixels as red, green, blue, alpha, 4 bytes each; source and destination
// differ. Indices of 1, 4 or 8 bits through a palette of blue, green, red
// entries, and blue, green, red triples; alpha 255.
void unpackPaletteRgba(std::uint8_t* destination, const std::uint8_t* source,
                       std::int16_t pixelCount, std::int16_t depth, const std::uint8_t* palette);
void swapTriplesRgba(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount);
// An icon's or pointer's mask over red, green, blue, alpha pixels, one bit per
// pixel in each mask line: AND 0 keeps the pixel and makes it opaque; AND 1
// is transparent (0, 0, 0, 0) where XOR is 0 and opaque black where XOR is 1.
void applyIconMask(std::uint8_t* pixels, const std::uint8_t* andLine, const std::uint8_t* xorLine,
                   std::int16_t pixelCount);

// Red, green, blue, alpha host pixels -> stored forms. In icons and pointers
// alpha from OPAQUE_ALPHA on is opaque, below it transparent.
constexpr std::uint8_t OPAQUE_ALPHA = 128;
// -> 32-bit blue, green, red, alpha pixels.
void packRgbaPixels(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount);
// -> blue, green, red triples; transparent pixels black.
void packRgbaTriples(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount);
// -> an icon's AND and XOR mask lines (their packed bytes are set): opaque AND
// 0, XOR 0; transparent AND 1, XOR 0. `mono`: the XOR line is the picture as
// well, 1 where an opaque pixel is light (luma 128 and above).
void packIconMasks(std::uint8_t* andLine, std::uint8_t* xorLine, const std::uint8_t* source,
                   std::int16_t pixelCount, bool mono);

// 2-bit samples -> 4-bit samples of the same values, (pixelCount + 1) / 2
// bytes; destination may be source.
void widenTwoBitLine(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount);

// Host line -> stored line; gives the stored bytes produced.
std::uint16_t packLine(std::uint8_t* destination, const std::uint8_t* source,
                       std::int16_t pixelCount, std::int16_t depth, std::int16_t layout);

}  // namespace bmpline
