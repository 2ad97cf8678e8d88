// Conversions between stored lines and host lines.
#pragma once

#include <cstdint>

namespace bmpline {

// Stored line -> host line in the given layout (forms 0-3, +4096 inverted).
void unpackLine(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                std::int16_t depth, std::int16_t layout);

// Blue, green, red <-> red, green, blue; source and destination must differ.
void swapTriples(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount);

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
