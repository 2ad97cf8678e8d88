// An independent reading of icons and pointers as red, green, blue, alpha, for
// the read fuzzer: the first image of a single "CI", "CP", "IC" or "PT" file or
// of a bitmap array, worked out from the format and the mask rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "iff.h"

namespace bmpline::fuzz {

struct IconReference {
    bool icon = false;                           // the image read first is an icon or pointer
    bool checkable = false;                      // and of a form this reading follows
    std::int16_t alphaResult = IFF_UNSUPPORTED;  // what IFFC_BMPALPHA 1 must answer
    int width = 0;
    int height = 0;  // delivered, signed: negative when stored top-down
    // Per delivered line: its result, and its pixels when that is IFF_OK.
    std::vector<std::int16_t> results;
    std::vector<std::vector<std::uint8_t>> lines;
};

namespace icon_detail {

inline std::uint32_t le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

inline bool isType(const std::uint8_t* p, const char* type) {
    return p[0] == type[0] && p[1] == type[1];
}

// One bitmap's header fields as a reader of this form takes them.
struct Bitmap {
    std::int64_t bitsOffset = 0;
    int width = 0;
    int height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
};

inline Bitmap bitmapAt(const std::uint8_t* fileHeader, bool wide) {
    const std::uint8_t* info = fileHeader + 14;
    Bitmap b;
    b.bitsOffset = static_cast<std::int32_t>(le(fileHeader + 10, 4));
    if (wide) {
        b.width = static_cast<std::int32_t>(le(info + 4, 4));
        b.height = static_cast<std::int32_t>(le(info + 8, 4));
        b.bits = static_cast<int>(le(info + 14, 2));
        b.compression = le(info + 16, 4);
    } else {
        b.width = static_cast<int>(le(info + 4, 2));  // unsigned 16-bit sizes
        b.height = static_cast<int>(le(info + 6, 2));
        b.bits = static_cast<int>(le(info + 10, 2));
    }
    return b;
}

inline bool dimensionsFit(int width, int height) {
    return width > 0 && width <= 32767 && height != 0 && height >= -32768 && height <= 32767;
}

inline int bitOf(const std::uint8_t* line, int x) { return (line[x / 8] >> (7 - x % 8)) & 1; }

}  // namespace icon_detail

// `n` bytes of a file. Files the module would not open at all come out as
// not checkable; the caller reads only what the module opened.
inline IconReference referenceIcon(const std::uint8_t* f, std::size_t n) {
    using namespace icon_detail;
    IconReference ref;
    if (n < 20) {
        return ref;
    }
    const bool array = isType(f, "BA");
    bool wide = false;
    std::size_t infoBytes = 0;
    std::size_t fileHeader = 0;
    if (array) {
        wide = le(f + 16, 4) == 78;
        infoBytes = wide ? 64 : 12;
        fileHeader = 14;
    } else {
        infoBytes = le(f + 14, 4);
        wide = infoBytes != 12;
        // Windows headers of 40 bytes and the OS/2 2.x sizes; longer Windows
        // headers go with bit fields, which this reading leaves alone.
        if (infoBytes != 12 && !(infoBytes >= 16 && infoBytes <= 64 && infoBytes % 4 == 0)) {
            return ref;
        }
    }
    const std::uint8_t* type = f + fileHeader;
    if (n < fileHeader + 14 + infoBytes) {
        return ref;
    }
    const bool colour = isType(type, "CI") || isType(type, "CP");
    if (!colour && !isType(type, "IC") && !isType(type, "PT")) {
        return ref;
    }
    ref.icon = true;
    Bitmap mask = bitmapAt(type, wide);
    const std::size_t entryBytes = wide ? 4 : 3;
    std::size_t paletteAt = fileHeader + 14 + infoBytes;
    Bitmap image = mask;
    if (colour) {
        const std::size_t colourHeader = paletteAt + 2 * entryBytes;
        paletteAt = colourHeader + 14 + infoBytes;
        if (n < paletteAt) {
            return ref;
        }
        image = bitmapAt(f + colourHeader, wide);
        if (!dimensionsFit(mask.width, mask.height)) {
            mask.width = mask.height = 0;
        }
    }
    const int bits = image.bits;
    if (!dimensionsFit(image.width, image.height) ||
        !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24)) {
        return ref;
    }
    const int iconHeight = colour ? std::abs(image.height) : std::abs(mask.height) / 2;
    if (image.compression != 0 || mask.compression != 0) {
        ref.alphaResult = IFF_UNSUPPORTED;
    } else if (mask.bits != 1 || mask.width != image.width || iconHeight == 0 ||
               std::abs(mask.height) != 2 * iconHeight || 4 * image.width > 65535) {
        ref.alphaResult = IFF_BADFORMAT;
    } else {
        ref.alphaResult = IFF_OK;
    }
    ref.checkable = true;
    ref.width = image.width;
    ref.height = colour ? image.height : mask.height / 2;
    if (ref.alphaResult != IFF_OK) {
        return ref;
    }

    // The palette: the entries stored before the next structure (the pixels,
    // the mask's pixels, the next array element) and the end of the file.
    // Pixels said to start inside the headers or the first entry start after
    // the entries stored.
    std::vector<std::uint8_t> palette(3 * 256, 0);
    const auto at = static_cast<std::int64_t>(paletteAt);
    const std::int64_t offset = static_cast<std::uint32_t>(image.bitsOffset);  // as stored
    const std::int64_t firstEntryEnd = at + (bits <= 8 ? static_cast<std::int64_t>(entryBytes) : 0);
    const bool misplaced = offset < at || (offset > at && offset < firstEntryEnd);
    std::int64_t end = static_cast<std::int64_t>(n);
    for (const std::int64_t next :
         {misplaced ? std::int64_t{0} : offset,
          colour ? std::int64_t{static_cast<std::uint32_t>(mask.bitsOffset)} : std::int64_t{0},
          array ? std::int64_t{le(f + 6, 4)} : std::int64_t{0}}) {
        if (next >= at && next < end) {
            end = next;
        }
    }
    std::int64_t stored = 0;
    if (bits <= 8) {
        const std::int64_t room = end > at ? (end - at) / static_cast<std::int64_t>(entryBytes) : 0;
        stored = std::min<std::int64_t>(room, std::int64_t{1} << bits);
        for (std::int64_t i = 0; i < stored; ++i) {
            for (int k = 0; k < 3; ++k) {
                palette[static_cast<std::size_t>(3 * i + k)] =
                    f[paletteAt + static_cast<std::size_t>(i) * entryBytes +
                      static_cast<std::size_t>(k)];
            }
        }
    }

    if (misplaced) {
        image.bitsOffset = at + stored * static_cast<std::int64_t>(entryBytes);
        if (!colour) {
            mask.bitsOffset = image.bitsOffset;  // the image is its mask
        }
    }

    const int rows = std::abs(ref.height);
    const std::int64_t maskLine = (std::int64_t{mask.width} + 31) / 32 * 4;
    const std::int64_t colourLine = (std::int64_t{image.width} * bits + 31) / 32 * 4;
    // Stored line of the mask's picture row p (counted from the top).
    auto maskStored = [&](int p) { return mask.height > 0 ? std::abs(mask.height) - 1 - p : p; };
    for (int i = 0; i < rows && i <= 64; ++i) {
        const int row = ref.height > 0 ? rows - 1 - i : i;
        struct Part {
            std::int64_t at;
            std::int64_t bytes;
        };
        // The module takes them in this order, and stops at the first it cannot.
        std::vector<Part> parts = {{mask.bitsOffset + maskStored(rows + row) * maskLine, maskLine},
                                   {mask.bitsOffset + maskStored(row) * maskLine, maskLine}};
        if (colour) {
            parts.push_back({image.bitsOffset + i * colourLine, colourLine});
        }
        std::int16_t result = IFF_OK;
        for (const Part& p : parts) {
            if (p.at < 0 || p.at > INT32_MAX) {
                result = IFF_SEEKFAILED;
                break;
            }
            if (p.at + p.bytes > static_cast<std::int64_t>(n)) {
                result = IFF_READFAILED;
                break;
            }
        }
        ref.results.push_back(result);
        if (result != IFF_OK) {
            break;  // the same line fails again
        }
        const std::uint8_t* xorLine = f + parts[0].at;
        const std::uint8_t* andLine = f + parts[1].at;
        std::vector<std::uint8_t> line;
        for (int x = 0; x < image.width; ++x) {
            const int xorBit = bitOf(xorLine, x);
            if (bitOf(andLine, x) != 0) {
                line.insert(line.end(), {0, 0, 0, static_cast<std::uint8_t>(xorBit ? 255 : 0)});
                continue;
            }
            if (!colour || bits <= 8) {
                const int index = colour ? packedSample(f + parts[2].at, bits, x) : xorBit;
                const std::uint8_t* entry = palette.data() + 3 * index;  // blue, green, red
                line.insert(line.end(), {entry[2], entry[1], entry[0], 255});
            } else {
                const std::uint8_t* pixel = f + parts[2].at + 3 * x;
                line.insert(line.end(), {pixel[2], pixel[1], pixel[0], 255});
            }
        }
        ref.lines.push_back(line);
    }
    if (static_cast<int>(ref.results.size()) == rows) {
        ref.results.push_back(IFF_READFAILED);  // no line past the icon
    }
    return ref;
}

}  // namespace bmpline::fuzz
