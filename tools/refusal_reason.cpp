#include "refusal_reason.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "result_names.h"

namespace bmpline::tool {
namespace {

// Enough for the longest headers before the first palette: an icon's mask and
// colour headers behind an array header.
constexpr std::size_t HEADER_BYTES_READ = 512;
constexpr int MAX_LINE_BYTES = 65535;

struct Bytes {
    std::vector<unsigned char> data;
    std::uint32_t u32(std::size_t at) const { return number(at, 4); }
    std::uint32_t u16(std::size_t at) const { return number(at, 2); }
    bool typeIs(std::size_t at, const char* type) const {
        return at + 2 <= data.size() && data[at] == type[0] && data[at + 1] == type[1];
    }

   private:
    std::uint32_t number(std::size_t at, int bytes) const {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            const std::size_t k = at + static_cast<std::size_t>(i);
            value = value << 8 | (k < data.size() ? data[k] : 0);
        }
        return value;
    }
};

bool isWindowsSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool isKnownSize(std::uint32_t size) {
    return size == 12 || isWindowsSize(size) || (size >= 16 && size <= 64 && size % 4 == 0);
}

const char* compressionName(std::uint32_t compression, bool windows) {
    switch (compression) {
        case 0:
            return "no";
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return windows ? "bit-field" : "OS/2 Huffman 1D";
        case 4:
            return windows ? "JPEG" : "OS/2 RLE24";
        case 5:
            return windows ? "PNG" : nullptr;
        case 6:
            return windows ? "alpha bit-field" : nullptr;
        default:
            return nullptr;
    }
}

// The bit counts each compression is defined for, as the module reads them.
bool compressionFits(std::uint32_t compression, bool windows, int bits) {
    switch (compression) {
        case 0:
            return true;
        case 1:
            return bits == 8;
        case 2:
            return bits == 4;
        case 3:
            return windows ? bits == 16 || bits == 32 : bits == 1;
        case 4:
            return !windows && bits == 24;
        case 6:
            return windows && (bits == 16 || bits == 32);
        default:
            return false;
    }
}

bool masksFit(const Bytes& file, std::size_t masksAt, bool withAlpha) {
    std::uint32_t seen = 0;
    for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
        const std::uint32_t mask = file.u32(masksAt + 4 * static_cast<std::size_t>(i));
        std::uint32_t run = mask;
        while (run != 0 && (run & 1) == 0) run >>= 1;
        if ((run & (run + 1)) != 0 || (seen & mask) != 0) return false;
        seen |= mask;
    }
    return true;
}

std::string reasonOf(const Bytes& file) {
    const bool array = file.typeIs(0, "BA");
    if (!array && !file.typeIs(0, "BM") && !file.typeIs(0, "CI") && !file.typeIs(0, "CP") &&
        !file.typeIs(0, "IC") && !file.typeIs(0, "PT")) {
        return "";
    }
    std::size_t header = array ? 14 : 0;  // the image's file header
    std::uint32_t infoBytes = file.u32(header + 14);
    if (array) {
        infoBytes = file.u32(16) == 78 ? 64 : 12;  // the first element decides the form
    } else if (!isKnownSize(infoBytes)) {
        return "a " + std::to_string(infoBytes) + "-byte info header";
    }
    const bool wide = infoBytes != 12;
    const bool windows = !array && isWindowsSize(infoBytes);
    if (file.typeIs(header, "CI") || file.typeIs(header, "CP")) {
        header += 14 + infoBytes + (wide ? 8 : 6);  // the colour bitmap behind the mask
    }
    const std::size_t info = header + 14;
    const auto width = static_cast<std::int32_t>(
        wide ? file.u32(info + 4) : static_cast<std::int16_t>(file.u16(info + 4)));
    const auto height = static_cast<std::int32_t>(
        wide ? file.u32(info + 8) : static_cast<std::int16_t>(file.u16(info + 6)));
    if (width <= 0 || width > 32767) return "width " + std::to_string(width);
    if (height == 0 || height < -32768 || height > 32767) return "height " + std::to_string(height);
    // JPEG and PNG data carry their own depth: the compression comes first.
    const std::uint32_t compression = wide ? file.u32(info + 16) : 0;
    const char* name = compressionName(compression, windows);
    if (name == nullptr) return "compression " + std::to_string(compression);
    const std::string named =
        std::string(name) + " compression (" + std::to_string(compression) + ")";
    if (windows && (compression == 4 || compression == 5)) return named;
    const int bits = static_cast<int>(file.u16(info + (wide ? 14 : 10)));
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32) {
        return std::to_string(bits) + " bits per pixel";
    }
    if (!compressionFits(compression, windows, bits)) {
        return named + " on " + std::to_string(bits) + "-bit pixels";
    }
    const bool bitFields = windows && (compression == 3 || compression == 6);
    if (compression != 0 && !bitFields && height < 0) return named + " on a top-down image";
    if (bitFields && !masksFit(file, info + 40, compression == 6 || infoBytes >= 56)) {
        return "bit-field masks that overlap or are not one run of bits each";
    }
    const long stored = (static_cast<long>(width) * bits + 31) / 32 * 4;
    const long host = bits >= 16 ? 3L * width : 0;
    if (stored > MAX_LINE_BYTES || host > MAX_LINE_BYTES) {
        return "lines of " + std::to_string(std::max(stored, host)) + " bytes (at most " +
               std::to_string(MAX_LINE_BYTES) + ")";
    }
    return "";
}

}  // namespace

std::string describeRefusal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes file;
    file.data.resize(HEADER_BYTES_READ);
    in.read(reinterpret_cast<char*>(file.data.data()), HEADER_BYTES_READ);
    file.data.resize(static_cast<std::size_t>(in.gcount()));
    const std::string reason = reasonOf(file);
    if (reason.empty()) return describeResult(IFF_BADFORMAT);
    return std::string(resultMeaning(IFF_BADFORMAT)) + ": " + reason + " (" +
           resultName(IFF_BADFORMAT) + ")";
}

}  // namespace bmpline::tool
