// The format's rule for a bit-field channel, worked out in floating point for
// checking the module's integer arithmetic against.
#pragma once

#include <cmath>
#include <cstdint>

namespace bmpline::test {

// The n bits of `mask` in `pixel` as round(v * 255 / (2^n - 1)); an empty mask gives 0.
inline std::uint8_t scaledChannel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const double maximum = static_cast<double>(mask >> shift);
    return static_cast<std::uint8_t>(
        std::lround(static_cast<double>((pixel & mask) >> shift) * 255.0 / maximum));
}

}  // namespace bmpline::test
