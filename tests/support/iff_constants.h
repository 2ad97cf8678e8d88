// iff.h's open modes, flags and layout flag as the types the tests pass them in:
// IFFOPEN takes the mode as uint16_t, IFFCONTROL the layout as int16_t.
#pragma once

#include <cstdint>

#include "iff.h"

namespace bmpline::test {

constexpr std::uint16_t MODE_READ = IFF_MODE_READ;
constexpr std::uint16_t MODE_WRITE = IFF_MODE_WRITE;
constexpr std::uint16_t MODE_WRITE_RAW = IFF_MODE_WRITE_RAW;
constexpr std::uint16_t MODE_READ_SET = IFF_MODE_READ_SET;
constexpr std::uint16_t HOST_STREAMS = IFF_OPEN_HOSTSTREAMS;
constexpr std::int16_t INV = IFF_LAYOUT_INVERTED;

}  // namespace bmpline::test
