#include "refusal_reason.h"

#include <algorithm>
#include <cstdint>

#include "host/bmp/header_facts.h"
#include "host/bmp/result_names.h"

namespace bmpline::tool {

using namespace bmpline::host;
namespace {

constexpr int MAX_LINE_BYTES = 65535;

bool isKnownSize(std::uint32_t size) {
    return size == 12 || isWindowsHeaderSize(size) || (size >= 16 && size <= 64 && size % 4 == 0);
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
            return windows ? bits == 16 || bits == 24 || bits == 32 : bits == 1;
        case 4:
            return !windows && bits == 24;
        case 6:
            return windows && (bits == 16 || bits == 32);
        default:
            return false;
    }
}

bool isPixelByte(std::uint32_t mask) { return mask == 0xFF || mask == 0xFF00 || mask == 0xFF0000; }

bool masksFit(const StoredImage& image) {
    if (image.bits == 24) {  // the three bytes in some order, no alpha
        const auto& m = image.masks;
        return isPixelByte(m[0]) && isPixelByte(m[1]) && isPixelByte(m[2]) &&
               (m[0] | m[1] | m[2]) == 0xFFFFFF && m[3] == 0;
    }
    std::uint32_t seen = 0;
    for (int i = 0; i < (image.alphaMaskStored ? 4 : 3); ++i) {
        const std::uint32_t mask = image.masks[static_cast<std::size_t>(i)];
        std::uint32_t run = mask;
        while (run != 0 && (run & 1) == 0) run >>= 1;
        if ((run & (run + 1)) != 0 || (seen & mask) != 0) return false;
        seen |= mask;
    }
    return true;
}

std::string reasonOf(const HeaderFacts& facts) {
    const StoredImage& image = facts.images.front();
    if (!facts.array && image.type != "BM" && !image.isIcon()) return "";
    if (!facts.array && !isKnownSize(facts.infoHeaderBytes)) {
        return "a " + std::to_string(facts.infoHeaderBytes) + "-byte info header";
    }
    const std::int32_t width = image.width, height = image.height;
    if (width <= 0 || width > 32767) return "width " + std::to_string(width);
    if (height == 0 || height < -32768 || height > 32767) return "height " + std::to_string(height);
    // JPEG and PNG data carry their own depth: the compression comes first.
    const std::string key = compressionKey(image);
    if (key.starts_with("compression ")) return key;
    const std::string named =
        compressionWords(image) + " compression (" + std::to_string(image.compression) + ")";
    if (key == "jpeg" || key == "png") return named;
    const int bits = image.bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32) {
        return std::to_string(bits) + " bits per pixel";
    }
    if (!compressionFits(image.compression, image.windowsHeader, bits)) {
        return named + " on " + std::to_string(bits) + "-bit pixels";
    }
    const bool bitFields = key == "bitfields" || key == "alphabitfields";
    if (image.compression != 0 && !bitFields && height < 0) return named + " on a top-down image";
    if (bitFields && !masksFit(image)) {
        return bits == 24 ? "24-bit bit-field masks other than the three bytes in some order"
                          : "bit-field masks that overlap or are not one run of bits each";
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
    const std::string reason = reasonOf(readHeaderFacts(path));
    if (reason.empty()) return describeResult(IFF_BADFORMAT);
    return std::string(resultMeaning(IFF_BADFORMAT)) + ": " + reason + " (" +
           resultName(IFF_BADFORMAT) + ")";
}

}  // namespace bmpline::tool
