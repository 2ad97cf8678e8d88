// Line sizes and sample layout codes, shared by the conversions and every
// step that sizes a line.
#pragma once

#include <cstdint>

#include "api/iff.h"

namespace bmpline {

// Layout codes carry an inverted flag on top of the form 0-3.
constexpr std::int16_t layoutForm(std::int16_t layout) {
    return layout >= IFF_LAYOUT_INVERTED ? static_cast<std::int16_t>(layout - IFF_LAYOUT_INVERTED)
                                         : layout;
}
constexpr bool layoutInverted(std::int16_t layout) { return layout >= IFF_LAYOUT_INVERTED; }

// The bytes of width pixels of bitCount bits, in 32 bits so callers can range-check.
constexpr std::int32_t packedLineBytes(std::int32_t width, std::int32_t bitCount) {
    return (width * bitCount + 7) >> 3;
}
constexpr std::int32_t paddedLineBytes(std::int32_t width, std::int32_t bitCount) {
    return (packedLineBytes(width, bitCount) + 3) & ~3;
}

}  // namespace bmpline
