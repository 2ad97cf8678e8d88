// OS/2 Huffman 1D bitmaps for tests, and their lines as one sample a pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "iff.h"

namespace bmpline::test {

// A bottom-up OS/2 2.x bitmap of `data` coded as Huffman 1D, white 0, black 1.
std::vector<std::uint8_t> huffmanFile(std::int32_t width, std::int32_t height,
                                      std::vector<std::uint8_t> data);

// Lines in layout 1 until one fails or `most` are read; the failing code is
// kept, and must be the handle's lastError too. Samples a line does not
// deliver stay `untouched`.
struct IndexLines {
    std::vector<std::vector<std::uint8_t>> lines;
    std::int16_t stop = IFF_OK;
    IffImageDescription description{};
};
IndexLines readIndexLines(const std::vector<std::uint8_t>& file, int most,
                          std::uint8_t untouched = 0xEE);

}  // namespace bmpline::test
