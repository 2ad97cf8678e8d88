// The picture every host here works on: its format, and its pixels in the
// form the source held them, top row first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bmpline::host {

// A failure worth one line on stderr: "bmpline: FILE: problem".
struct FileError : std::runtime_error {
    std::string file;
    int resultCode = 0;  // the module's code behind the problem, if any
    FileError(std::string fileName, const std::string& problem, int code = 0)
        : std::runtime_error(problem), file(std::move(fileName)), resultCode(code) {}
};

struct PaletteEntry {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const PaletteEntry&) const = default;
};

// Samples per pixel: indexed 1, gray 1, grayAlpha 2, rgb 3, rgba 4.
enum class PixelKind { indexed, gray, grayAlpha, rgb, rgba };

struct ImageFormat {
    int width = 0;
    int height = 0;  // always positive; rows are top-down whatever the file stored
    PixelKind kind = PixelKind::rgb;
    // Bits per sample as the source held them: indexed 1/2/4/8, gray 1/2/4/8/16,
    // the others 8/16. Below 8 bits a sample still takes a byte; 16-bit samples
    // take two, high byte first.
    int depth = 8;
    std::vector<PaletteEntry> palette;  // indexed only
    // A gray or RGB value that stands for a transparent pixel (PNG tRNS).
    std::optional<std::array<std::uint16_t, 3>> transparentKey;
    int xDpi = 0;  // 0: unknown
    int yDpi = 0;

    int channels() const;
    int sampleBytes() const { return depth == 16 ? 2 : 1; }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels()) *
               static_cast<std::size_t>(sampleBytes());
    }
    std::size_t pixelCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// Bytes that grow as rows arrive, so that memory follows the data a file
// really holds, not the size its header claims. Growing in steps of an
// eighth lets large blocks be moved by the system instead of copied.
class PixelBuffer {
   public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    // Room for `bytes` more at the end; throws std::bad_alloc.
    std::uint8_t* append(std::size_t bytes);
    void shrink(std::size_t bytes);  // keeps the first `bytes`
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

   private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct Image {
    ImageFormat format;
    PixelBuffer pixels;  // format.rowBytes() per row, format.height rows

    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * rowBytes(); }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * rowBytes();
    }
    std::size_t rowBytes() const { return format.rowBytes(); }
};

// Red, green, blue and alpha of pixel x of a row on a 16-bit scale, so that
// images of different depths compare exactly.
std::array<std::uint32_t, 4> pixelRgba16(const ImageFormat& format, const std::uint8_t* row, int x);

// Whether a pixel of this format can be less than opaque.
bool hasAlpha(const ImageFormat& format);

// Rows of one format as 8-bit red, green, blue, and alpha when `alpha`: the
// form viewers take, each value pixelRgba16's rounded to 8 bits. Made once a
// picture: one sample of up to 8 bits maps through a table of every value,
// 8-bit RGB and RGBA are copied, the rest go through pixelRgba16 a pixel at a
// time. `format` must outlive it.
class Rgb8Rows {
   public:
    Rgb8Rows(const ImageFormat& format, bool alpha);
    // `out` holds width * (3 or 4) bytes.
    void convert(const std::uint8_t* row, std::uint8_t* out) const;
    // Whether rows come out as they went in.
    bool copies() const { return route_ == Route::copy; }

   private:
    enum class Route { table, copy, addAlpha, dropAlpha, eachPixel };
    const ImageFormat& format_;
    bool alpha_;
    Route route_ = Route::eachPixel;
    std::array<std::array<std::uint8_t, 4>, 256> table_{};  // red, green, blue, alpha
};

// Largest gray or colour value a sample of `depth` bits holds.
constexpr std::uint32_t sampleMax(int depth) { return (1u << depth) - 1u; }

// Pillow refuses images above twice its warning limit; so does bmpline, unless told.
constexpr std::uint64_t DEFAULT_MAX_PIXELS = 178956970;

// Refuses a picture of more than `maxPixels` pixels before anything is allocated for it.
void checkPixelLimit(const std::string& file, std::int64_t width, std::int64_t height,
                     std::uint64_t maxPixels);

// The same limit on the sum over one file's images, for the commands that
// read them all: elements of a bitmap array may all point at one small
// bitmap that claims a large picture, and cost as many times the limit.
class PixelBudget {
   public:
    PixelBudget(std::string file, std::uint64_t maxPixels)
        : file_(std::move(file)), maxPixels_(maxPixels) {}
    // Takes an image of width x height from what is left, before it is read;
    // throws FileError when it alone or the images so far are over the limit.
    void take(std::int64_t width, std::int64_t height);

   private:
    std::string file_;
    std::uint64_t maxPixels_;
    std::uint64_t taken_ = 0;
};

}  // namespace bmpline::host
