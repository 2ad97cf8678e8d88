// A strict reader of RLE8 / RLE4 pixel data, independent of the module's decoder:
// it accepts only what every picky BMP reader accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmpline::test {

struct StrictRle {
    std::string fault;                             // empty when the data passed every check
    std::vector<std::vector<std::uint8_t>> lines;  // one sample index per pixel, stored order
};

// Every line must carry exactly `width` pixels and end with an end-of-line escape,
// counts must be non-zero, absolute runs at least 3 pixels and padded to a 2-byte
// boundary with 0, no deltas, and the data must end with end-of-bitmap and
// nothing after it.
StrictRle readRleStrictly(const std::vector<std::uint8_t>& pixelData, int width, bool rle4);

}  // namespace bmpline::test
