// Lines as red, green, blue, alpha: delivered, palette and 24-bit pixels made
// opaque and the masks of icons and pointers laid over them; written, taken
// apart into the stored pixels and masks.
#include <cstring>

#include "convert/convert.h"

namespace bmpline {
namespace {

// The palette stores blue first and the result wants red first, so the outer two bytes trade
// places. The palette must hold an entry for every index the depth can produce, since the index is
// not checked here.
void putEntry(std::uint8_t* destination, const std::uint8_t* palette, unsigned index) {
    const std::uint8_t* entry = palette + 3 * index;  // blue, green, red
    destination[0] = entry[2];
    destination[1] = entry[1];
    destination[2] = entry[0];
    destination[3] = 255;
}

// Pixels are packed from the high bits down, and a last byte that is only partly used is read just
// as far as pixelCount needs.
template <int DEPTH>
void unpackIndices(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                   const std::uint8_t* palette) {
    constexpr int PER_BYTE = 8 / DEPTH;
    constexpr int LARGEST = (1 << DEPTH) - 1;
    for (int i = 0; i < pixelCount; ++i, destination += 4) {
        // At depth 4, pixel 0 gives shift 4 (the high nibble) and pixel 1 gives shift 0. At depth
        // 1, pixel 10 lies in byte 1 with shift 5.
        const int shift = 8 - DEPTH * (i % PER_BYTE + 1);
        putEntry(destination, palette,
                 static_cast<unsigned>((source[i / PER_BYTE] >> shift) & LARGEST));
    }
}

bool maskBit(const std::uint8_t* line, int x) { return ((line[x >> 3] >> (7 - (x & 7))) & 1) != 0; }

}  // namespace

void unpackPaletteRgba(std::uint8_t* destination, const std::uint8_t* source,
                       std::int16_t pixelCount, std::int16_t depth, const std::uint8_t* palette) {
    switch (depth) {
        case 1:
            unpackIndices<1>(destination, source, pixelCount, palette);
            break;
        case 4:
            unpackIndices<4>(destination, source, pixelCount, palette);
            break;
        case 8:
            unpackIndices<8>(destination, source, pixelCount, palette);
            break;
        // Any other depth leaves the destination untouched.
        default:
            break;
    }
}

void swapTriplesRgba(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount) {
    for (int i = 0; i < pixelCount; ++i, destination += 4, source += 3) {
        destination[0] = source[2];
        destination[1] = source[1];
        destination[2] = source[0];
        destination[3] = 255;
    }
}

// The colours must already be in pixels, because a clear AND bit changes only the alpha and keeps
// them.
void applyIconMask(std::uint8_t* pixels, const std::uint8_t* andLine, const std::uint8_t* xorLine,
                   std::int16_t pixelCount) {
    constexpr std::uint8_t TRANSPARENT[4] = {0, 0, 0, 0};
    constexpr std::uint8_t BLACK[4] = {0, 0, 0, 255};  // where the screen would be inverted
    for (int x = 0; x < pixelCount; ++x, pixels += 4) {
        if (!maskBit(andLine, x)) {
            pixels[3] = 255;
        } else {
            // A set AND bit discards the colour beneath: XOR 0 gives a fully transparent pixel,
            // XOR 1 an opaque black one.
            std::memcpy(pixels, maskBit(xorLine, x) ? BLACK : TRANSPARENT, 4);
        }
    }
}

// Source and destination must be separate: the first store would overwrite the red that the third
// still has to read.
void packRgbaPixels(std::uint8_t* destination, const std::uint8_t* source,
                    std::int16_t pixelCount) {
    for (int i = 0; i < pixelCount; ++i, destination += 4, source += 4) {
        destination[0] = source[2];
        destination[1] = source[1];
        destination[2] = source[0];
        destination[3] = source[3];
    }
}

void packRgbaTriples(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount) {
    for (int i = 0; i < pixelCount; ++i, destination += 3, source += 4) {
        // Alpha is reduced to a yes or no here, with the same threshold as packIconMasks, so the
        // pixels blacked out are those whose AND bit it sets.
        const bool opaque = source[3] >= OPAQUE_ALPHA;
        destination[0] = opaque ? source[2] : std::uint8_t{0};
        destination[1] = opaque ? source[1] : std::uint8_t{0};
        destination[2] = opaque ? source[0] : std::uint8_t{0};
    }
}

void packIconMasks(std::uint8_t* andLine, std::uint8_t* xorLine, const std::uint8_t* source,
                   std::int16_t pixelCount, bool mono) {
    const auto bytes = static_cast<std::size_t>((pixelCount + 7) / 8);
    // Both lines are cleared first because the loop only sets bits; this also zeroes the unused
    // bits of the last byte. Ten pixels clear 2 bytes.
    std::memset(andLine, 0, bytes);
    std::memset(xorLine, 0, bytes);
    for (int x = 0; x < pixelCount; ++x, source += 4) {
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        // A transparent pixel leaves its XOR bit 0, which applyIconMask reads back as transparent
        // rather than as inverted.
        if (source[3] < OPAQUE_ALPHA) {
            // The weights add up to 1000, so a gray of 128 gives 128000 and sets the bit, while
            // 127 gives 127000 and does not. Without mono the XOR line stays all 0.
            andLine[x >> 3] |= bit;
        } else if (mono && 299 * source[0] + 587 * source[1] + 114 * source[2] >= 128 * 1000) {
            xorLine[x >> 3] |= bit;
        }
    }
}

}  // namespace bmpline
