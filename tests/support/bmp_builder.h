// Tiny BMP files built in code: a shape in, the file's bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iff.h"

namespace bmpline::test {

// One bitmap: its header form, size, depth, palette and pixel data.
struct BmpShape {
    int headerKind = 16;  // 16 Windows (40), 32 OS/2 core (12), 64 OS/2 2.x (64)
    // The info header size written, when not the kind's own: 52, 56, 108 or 124
    // for Windows, 16 to 60 for a shortened OS/2 2.x header (its fields cut off).
    int infoBytes = 0;
    std::int32_t width = 4;
    std::int32_t height = 2;
    int bitCount = 8;
    std::uint32_t compression = 0;
    std::int32_t xPelsPerMetre = 0;
    std::int32_t yPelsPerMetre = 0;
    // Blue, green, red per entry; empty: a gray ramp of 2^bitCount entries.
    // Entries beyond the given ones are not written (a short palette).
    std::vector<std::uint8_t> paletteBgr = {};
    bool fullPalette = true;  // false: write only the entries in paletteBgr
    // Bit-field masks, red, green, blue and maybe alpha, at info-header offset 40
    // on: inside a header of 52 bytes or more, the rest right after it.
    std::vector<std::uint32_t> masks = {};
    // Stored lines without padding (the builder pads each to 4 bytes), or,
    // when rows is empty, the raw pixel array (RLE data, or anything).
    std::vector<std::vector<std::uint8_t>> rows = {};
    std::vector<std::uint8_t> pixelData = {};
};

std::vector<std::uint8_t> buildBmp(const BmpShape& shape);

// An OS/2 bitmap-array element: a plain bitmap ("BM", "IC", "PT") or a colour
// icon/pointer ("CI", "CP") with a 1-bit mask before its colour bitmap.
struct ArrayElement {
    std::string type = "BM";
    BmpShape bitmap = {};  // headerKind 32 (core) or 64 (wide) decides the element's form
    BmpShape mask = {};    // CI/CP only; always 1 bit, width x 2*height
};

// Elements chained from offset 0; all share the form of the first.
std::vector<std::uint8_t> buildArray(const std::vector<ArrayElement>& elements);

// One element on its own, as a single icon, pointer or bitmap file ("CI", "IC", ...).
std::vector<std::uint8_t> buildSingle(const ArrayElement& element);

// A string of '0' and '1' as bytes, the first bit the top one, zero-filled:
// codes written out by hand.
std::vector<std::uint8_t> bits(const std::string& text);

// OS/2 Huffman 1D data of lines given one sample (0 white, 1 black) a pixel:
// an EOL before every line, and six EOLs after the last when `endData`.
std::vector<std::uint8_t> huffmanData(const std::vector<std::vector<std::uint8_t>>& lines,
                                      bool endData = true);

// Overwrites a little-endian field of `bytes` bytes at an offset.
void patchLe(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value, int bytes);
std::uint32_t readLe(const std::vector<std::uint8_t>& file, std::size_t offset, int bytes);

IffImageDescription describeImage(std::int16_t width, std::int16_t height, std::int16_t colourClass,
                                  std::int16_t bitsPerSample, std::int16_t compression = 0);

// Gray ramp palette, blue-green-red: entry i = i * 255 / (2^bits - 1).
std::vector<std::uint8_t> grayPalette(int bitCount);

}  // namespace bmpline::test
