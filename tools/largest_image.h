// The picture a viewer or a thumbnail shows of a BMP file: its largest image
// (most pixels, then most colours, the first of equals), as 8-bit RGB rows, or
// RGBA where the module delivers transparency, top row first.
//
// Uses only the seven exported functions and returns their result codes, so
// that hosts in C (an image loader module) can call it: nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iff.h"

namespace bmpline::tool {

struct LargestImage {
    std::int16_t handle = -1;  // -1 when closed
    // The module keeps this description's address: an open image never moves.
    IffImageDescription description{};
    int imageCount = 0;
    int imageIndex = 0;  // the one chosen, counted from 0 in the file's order
    int width = 0;
    int height = 0;    // always positive
    int channels = 3;  // 3: red, green, blue; 4: and alpha (straight, not premultiplied)
};

// Opens `name` for reading (a path, or a stream table when `openFlags` holds
// IFF_OPEN_HOSTSTREAMS) and selects its largest image. On failure the result
// code comes back and no handle is held.
std::int16_t openLargestImage(LargestImage& image, const void* name, std::uint16_t openFlags);

// Reads every line into rows of width * channels bytes that start `stride`
// bytes apart. Rows the data never reach are left as they were.
std::int16_t readLargestImage(LargestImage& image, std::uint8_t* pixels, std::size_t stride);

// IFFCLOSE's result.
std::int16_t closeLargestImage(LargestImage& image);

}  // namespace bmpline::tool
