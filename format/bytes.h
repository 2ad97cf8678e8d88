// File data are little-endian; this is the only place that says how.
#pragma once

#include <cstdint>

namespace bmpline {

constexpr std::uint16_t readU16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint32_t readU32le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Eight bytes as one word, the first byte lowest, whatever the machine's byte
// order: word-at-a-time scans count from the low end. Compilers make it one load.
constexpr std::uint64_t readU64le(const std::uint8_t* p) {
    return std::uint64_t{readU32le(p)} | std::uint64_t{readU32le(p + 4)} << 32;
}

constexpr void writeU16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void writeU32le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace bmpline
