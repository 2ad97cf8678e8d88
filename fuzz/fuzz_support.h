// What both fuzz targets share: taking bytes from the input, and stopping
// loudly when the module breaks a rule.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "iff.h"

namespace bmpline::fuzz {

[[noreturn]] inline void fail(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

inline void check(bool ok, const char* target, const char* what) {
    if (!ok) {
        fail(target, what);
    }
}

inline bool oneOf(int code, std::initializer_list<int> allowed) {
    for (int a : allowed) {
        if (code == a) {
            return true;
        }
    }
    return false;
}

// Takes bytes in order; past the end every byte reads as 0.
struct ByteTaker {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t u8() { return at < size ? data[at++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::size_t left() const { return at < size ? size - at : 0; }
    const std::uint8_t* rest() const { return data + (at < size ? at : size); }
};

constexpr std::int16_t LAYOUTS[] = {
    IFF_LAYOUT_PACKED,
    IFF_LAYOUT_INDEX,
    IFF_LAYOUT_LEFT,
    IFF_LAYOUT_SCALED,
    IFF_LAYOUT_INVERTED + IFF_LAYOUT_PACKED,
    IFF_LAYOUT_INVERTED + IFF_LAYOUT_INDEX,
    IFF_LAYOUT_INVERTED + IFF_LAYOUT_LEFT,
    IFF_LAYOUT_INVERTED + IFF_LAYOUT_SCALED,
};

// The host line size the module must report, worked out from the description.
inline std::uint16_t expectedHostLineBytes(int width, int bitCount, std::int16_t layout) {
    const int base = layout >= IFF_LAYOUT_INVERTED ? layout - IFF_LAYOUT_INVERTED : layout;
    if (base == IFF_LAYOUT_PACKED) {
        return static_cast<std::uint16_t>((width * bitCount + 7) / 8);
    }
    return static_cast<std::uint16_t>(bitCount == 24 ? 3 * width : width);
}

// Samples in the host's layouts, worked out from the layout rules.
inline int form(std::int16_t layout) {
    return layout >= IFF_LAYOUT_INVERTED ? layout - IFF_LAYOUT_INVERTED : layout;
}
inline bool inverted(std::int16_t layout) { return layout >= IFF_LAYOUT_INVERTED; }

inline int packedSample(const std::uint8_t* line, int depth, int x) {
    const int bit = x * depth;
    return (line[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
}

// The sample a host byte stands for when written in a layout.
inline int storedSample(std::int16_t layout, int depth, const std::uint8_t* hostLine, int x) {
    const int maxSample = (1 << depth) - 1;
    int s;
    switch (form(layout)) {
        case IFF_LAYOUT_PACKED:
            s = packedSample(hostLine, depth, x);
            break;
        case IFF_LAYOUT_INDEX:
            s = hostLine[x] & maxSample;
            break;
        default:
            s = hostLine[x] >> (8 - depth);
            break;
    }
    return inverted(layout) ? maxSample - s : s;
}

// Whether a line read in `layout` shows sample s at pixel x.
inline bool showsSample(std::int16_t layout, int depth, const std::uint8_t* line, int x, int s) {
    const int maxSample = (1 << depth) - 1;
    const int v = inverted(layout) ? maxSample - s : s;
    switch (form(layout)) {
        case IFF_LAYOUT_PACKED:
            return packedSample(line, depth, x) == v;
        case IFF_LAYOUT_INDEX:
            return line[x] == v;
        case IFF_LAYOUT_LEFT:
            return line[x] == ((v << (8 - depth)) & 0xFF);
        default:
            return line[x] == (v * 255 + maxSample / 2) / maxSample;
    }
}

// A file of this process for the default stream callbacks, in memory where
// the system has a tmpfs; removed when the process ends normally.
inline const std::string& scratchFile(const char* target) {
    static const std::string path = [target] {
        const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm")
                                              ? "/dev/shm"
                                              : std::filesystem::temp_directory_path();
        const std::string name = std::string("bmpline-") + target + "-" +
                                 std::to_string(std::random_device{}()) + "-" +
                                 std::to_string(std::random_device{}());  // one per process
        return (dir / name).string();
    }();
    static const struct Remover {
        ~Remover() { std::remove(path.c_str()); }
    } remover;
    return path;
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every slot must be free between inputs: a handle left behind would also be
// a leak the next input cannot see.
inline void checkNoHandleLeft(const char* target) {
    for (std::int16_t h = 0; h < 4; ++h) {
        check(IFFCLOSE(h) == IFF_INVALID, target, "a handle was left open");
    }
}

}  // namespace bmpline::fuzz
