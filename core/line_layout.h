// Line sizes and sample layout codes, shared by the conversions and every
// step that sizes a line.
#pragma once

#include <cstdint>

#include "api/iff.h"
#include "format/layout.h"

namespace bmpline {

// RLE buffers: the byte buffer and the block of decoded or pending lines.
constexpr std::uint16_t RLE_BUFFER_BYTES = 12000;

// Layout codes carry an inverted flag on top of the form 0-3.
constexpr std::int16_t layoutForm(std::int16_t layout) {
    return layout >= IFF_LAYOUT_INVERTED ? static_cast<std::int16_t>(layout - IFF_LAYOUT_INVERTED)
                                         : layout;
}
constexpr bool layoutInverted(std::int16_t layout) { return layout >= IFF_LAYOUT_INVERTED; }

}  // namespace bmpline
