// The picture every command works on: decoded pixels, top row first.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bmpline::tool {

// A failure worth one line on stderr: "bmpline: FILE: problem".
struct ToolError : std::runtime_error {
    std::string file;
    int resultCode = 0;  // the module's code behind the problem, if any
    ToolError(std::string fileName, const std::string& problem, int code = 0)
        : std::runtime_error(problem), file(std::move(fileName)), resultCode(code) {}
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class PixelKind { indexed, gray, rgb };

struct Image {
    int width = 0;
    int height = 0;  // always positive; rows are top-down whatever the file stored
    PixelKind kind = PixelKind::rgb;
    // Bits per sample as the source held them: indexed 1/2/4/8, gray 1/2/4/8/16, rgb 8/16.
    int depth = 8;
    std::vector<Rgb> palette;            // indexed only
    std::vector<std::uint16_t> samples;  // width * height * channels(), row after row
    std::vector<std::uint16_t> alpha;    // empty when opaque; else 0..65535 per pixel
    int xDpi = 0;                        // 0: unknown
    int yDpi = 0;

    int channels() const { return kind == PixelKind::rgb ? 3 : 1; }
    std::size_t pixelCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// Red, green, blue and alpha of pixel i on a 16-bit scale, so that images of
// different depths compare exactly.
std::array<std::uint32_t, 4> pixelRgba16(const Image& image, std::size_t i);

// Largest gray or colour value a sample of `depth` bits holds.
constexpr std::uint32_t sampleMax(int depth) { return (1u << depth) - 1u; }

}  // namespace bmpline::tool
