// Conversions between stored lines and host lines.
#pragma once

#include <cstdint>

namespace bmpline {

// Stored line -> host line in the given layout (forms 0-3, +4096 inverted).
void unpackLine(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                std::int16_t depth, std::int16_t layout);

// Blue, green, red <-> red, green, blue; source and destination must differ.
void swapTriples(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount);

// 16- or 32-bit little-endian pixels -> red, green, blue, each channel's
// bits scaled to 0..255. Masks are single runs of bits that do not overlap;
// a mask of 0 gives 0.
struct ChannelMasks {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};
void unpackBitfields(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                     std::int16_t depth, const ChannelMasks& masks);

// 2-bit samples -> 4-bit samples of the same values, (pixelCount + 1) / 2
// bytes; destination may be source.
void widenTwoBitLine(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount);

// Host line -> stored line; gives the stored bytes produced.
std::uint16_t packLine(std::uint8_t* destination, const std::uint8_t* source,
                       std::int16_t pixelCount, std::int16_t depth, std::int16_t layout);

// The module-wide sample table and the key it was built for, for tests.
struct SampleTableKey {
    bool built;
    std::int16_t tableDepth;
    std::int16_t tableLayout;  // the form, 0-3
    bool tableInverted;
};
const std::uint8_t* sampleTable();
SampleTableKey sampleTableKey();
int sampleTableBuilds();  // how often the table was rebuilt since load

}  // namespace bmpline
