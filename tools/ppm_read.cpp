#include "ppm_read.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace bmpline::tool {
namespace {

// Header numbers are decimal, separated by white space and "#" comments.
bool readNumber(const std::vector<unsigned char>& bytes, std::size_t& at, unsigned long& value) {
    while (at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        } else if (std::isspace(bytes[at]) != 0) {
            ++at;
        } else {
            break;
        }
    }
    if (at >= bytes.size() || std::isdigit(bytes[at]) == 0) return false;
    value = 0;
    while (at < bytes.size() && std::isdigit(bytes[at]) != 0) {
        value = value * 10 + (bytes[at++] - '0');
        if (value > 1000000) return false;
    }
    return true;
}

}  // namespace

Image readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 2;
    unsigned long width = 0, height = 0, maxval = 0;
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6' || !readNumber(bytes, at, width) ||
        !readNumber(bytes, at, height) || !readNumber(bytes, at, maxval) || at >= bytes.size() ||
        std::isspace(bytes[at]) == 0) {
        throw ToolError(path, "not a binary PPM (P6) picture");
    }
    ++at;  // the single white-space byte before the samples
    if (maxval != 255 && maxval != 65535) {
        throw ToolError(
            path, "PPM maximum value " + std::to_string(maxval) + " (only 255 and 65535 are read)");
    }
    Image image;
    image.kind = PixelKind::rgb;
    image.depth = maxval == 255 ? 8 : 16;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    const std::size_t sampleBytes = maxval == 255 ? 1 : 2;
    const std::size_t values = image.pixelCount() * 3;
    if (bytes.size() - at < values * sampleBytes) {
        throw ToolError(path, "PPM pixel data ends early");
    }
    image.samples.resize(values);
    for (std::size_t i = 0; i < values; ++i) {
        const unsigned char* p = bytes.data() + at + i * sampleBytes;
        image.samples[i] = sampleBytes == 1 ? p[0] : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    return image;
}

}  // namespace bmpline::tool
