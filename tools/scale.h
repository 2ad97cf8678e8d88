// Shrinking pictures by area averaging: each new pixel is the mean of the old
// pixels under it, weighted by how much of each it covers and, with alpha, by
// their opacity, so that transparent pixels lend no colour to their neighbours.
#pragma once

#include <cstdint>
#include <vector>

namespace bmpline::tool {

// 8-bit samples, rows top first without padding; alpha straight, not premultiplied.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3 red, green, blue; 4 and alpha
    std::vector<std::uint8_t> samples;
};

struct Size {
    int width = 0;
    int height = 0;
};

// The largest size within `box` x `box` of the picture's proportions, but
// never larger than the picture: small pictures stay as they are.
Size fitInto(int width, int height, int box);

// `size` must not exceed the source in either direction.
Raster shrink(const Raster& source, Size size);

}  // namespace bmpline::tool
