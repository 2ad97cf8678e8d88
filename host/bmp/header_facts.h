// What a BMP file's own header bytes say that the module's description does
// not carry: each image's type, bits per pixel and compression as stored, where
// its pixels start, an icon's mask. `info` shows them; refusals are named from
// them. This is the tool's one reader of header bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace bmpline::host {

// One image: a plain file's, or an array element's. Fields the file does not
// reach are 0.
struct StoredImage {
    std::string type;            // "BM", "CI", "CP", "IC", "PT"; "??" when the file ends first
    bool windowsHeader = false;  // compressions 3 and 4 mean bit fields and JPEG, not OS/2's
    std::uint32_t infoHeaderBytes = 0;
    // The colour bitmap's, for "CI" and "CP"; heights as stored (negative: top-down).
    std::int32_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha: Windows bit fields
    bool alphaMaskStored = false;          // compression 6, or a header of 56 bytes or more
    std::optional<std::uint32_t> dataOffset;
    // The mask bitmap of an icon or pointer: "CI" and "CP" hold it first, "IC"
    // and "PT" are nothing else.
    std::int32_t maskWidth = 0, maskHeight = 0;
    int maskBits = 0;

    bool isIcon() const { return type == "CI" || type == "CP" || type == "IC" || type == "PT"; }
    // An icon's own height: its colour bitmap's, or half the mono bitmap's,
    // which holds the AND and XOR masks.
    int iconHeight() const {
        const bool colour = type == "CI" || type == "CP";
        return static_cast<int>(colour ? std::abs(std::int64_t{height})
                                       : std::abs(std::int64_t{maskHeight}) / 2);
    }
    bool isPointer() const { return type == "CP" || type == "PT"; }
};

struct HeaderFacts {
    bool array = false;
    // The file's info header size; an array's elements all have its first's form, 12 or 64.
    std::uint32_t infoHeaderBytes = 0;
    std::vector<StoredImage> images;  // in chain order; at least one
};

// Reads as far as the file goes: what is missing is 0, "??" or no offset.
HeaderFacts readHeaderFacts(const std::string& path);

// "none", "rle8", "rle4", "rle24", "huffman1d", "bitfields", "alphabitfields", or
// "compression N" for what the module does not read; and the same in words.
std::string compressionKey(const StoredImage& image);
std::string compressionWords(const StoredImage& image);

bool isWindowsHeaderSize(std::uint32_t size);

}  // namespace bmpline::host
