// Small files of every read variant, built in code, for tests that read each
// one whole: plain and RLE lines of every header kind, arrays, bit fields,
// 2 bits, shortened and longer headers, RLE24, Huffman 1D, icons and RGBA.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bmp_builder.h"

namespace bmpline::test {

struct ReadFixture {
    std::string name;
    std::vector<std::uint8_t> file;
    int images;
    bool array;
    bool alpha = false;  // RGBA delivery turned on after open, kept across selection
};

inline void PrintTo(const ReadFixture& f, std::ostream* os) { *os << f.name; }

std::vector<ReadFixture> readFixtures();

}  // namespace bmpline::test
