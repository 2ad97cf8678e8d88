/*
 * Turns pixels from the form their source held them in into 16-bit or 8-bit colour, and holds them
 * in memory. pixelRgba16 gives samples, palette entries and the transparent key their meaning;
 * Rgb8Rows chooses a quicker route for a format once, in its constructor, and otherwise calls on
 * that function for each pixel. readAllRows pulls rows from a reader into a PixelBuffer, which
 * owns its block through realloc and free. It checks no limit itself: checkPixelLimit and
 * PixelBudget are for the caller to use beforehand.
 */
#include "host/image/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/image/rows.h"

namespace bmpline::host {

// Indexed and gray share the default of one sample. Row sizes and the stepping in pixelRgba16 both
// rest on this count.
int ImageFormat::channels() const {
    switch (kind) {
        case PixelKind::grayAlpha:
            return 2;
        case PixelKind::rgb:
            return 3;
        case PixelKind::rgba:
            return 4;
        default:
            return 1;
    }
}

// The other buffer is left empty with no capacity, so its destructor frees null and a later append
// to it starts afresh.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    // Without this test a self-move would free the block and then keep the pointer to it.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() { std::free(data_); }

// Returns where the new bytes begin, not yet initialised. Growth may move the block, so a pointer
// from an earlier append or from data() holds only until the next append.
std::uint8_t* PixelBuffer::append(std::size_t bytes) {
    // size_ stays within capacity_, so this subtraction cannot wrap, where size_ + bytes could.
    if (bytes > capacity_ - size_) {
        constexpr std::size_t LEAST_STEP = std::size_t{1} << 20;
        // The step is the largest of the request, an eighth of the capacity and 1 MiB: a first row
        // of 3000 bytes reserves 1048576, and a full 80 MiB buffer grows by 10 MiB for the next
        // row.
        std::size_t wanted = capacity_ + std::max({bytes, capacity_ / 8, LEAST_STEP});
        if (wanted < capacity_) throw std::bad_alloc();
        void* grown = std::realloc(data_, wanted);
        // A failed realloc leaves the old block allocated, and data_ still points to it, so the
        // contents survive the throw and the destructor frees them.
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(grown);
        capacity_ = wanted;
    }
    std::uint8_t* at = data_ + size_;
    size_ += bytes;
    return at;
}

// Only the length drops: the capacity stays for later appends, and a count of size_ or more
// changes nothing.
void PixelBuffer::shrink(std::size_t bytes) {
    if (bytes < size_) size_ = bytes;
}

std::array<std::uint32_t, 4> pixelRgba16(const ImageFormat& format, const std::uint8_t* row,
                                         int x) {
    const int channels = format.channels();
    const bool wide = format.depth == 16;
    std::uint32_t s[4] = {};
    for (int c = 0; c < channels; ++c) {
        const std::uint8_t* at =
            row + (static_cast<std::size_t>(x) * channels + c) * (wide ? 2 : 1);
        s[c] = wide ? std::uint32_t{at[0]} << 8 | at[1] : at[0];
    }
    // Every sample onto 0..65535: 8-bit values times 257, smaller depths scaled.
    const std::uint32_t top = sampleMax(format.depth);
    // The product fits 32 bits even at v = 65535, where it is 4294836225. At depth 4, top is 15,
    // so 1 becomes 4369 and 15 becomes 65535.
    auto scaled = [top](std::uint32_t v) { return v * 65535u / top; };
    std::array<std::uint32_t, 4> rgba{0, 0, 0, 65535};
    switch (format.kind) {
        case PixelKind::indexed: {
            // An index past the end of the palette gives opaque black instead of a read out of
            // bounds.
            const PaletteEntry c =
                s[0] < format.palette.size() ? format.palette[s[0]] : PaletteEntry{0, 0, 0, 255};
            return {c.r * 257u, c.g * 257u, c.b * 257u, c.a * 257u};
        }
        case PixelKind::gray:
        case PixelKind::grayAlpha:
            rgba = {scaled(s[0]), scaled(s[0]), scaled(s[0]), 65535};
            if (format.kind == PixelKind::grayAlpha) rgba[3] = scaled(s[1]);
            // The key is compared with the raw sample, at the source's own depth and before
            // scaling; for gray only its first value counts.
            if (format.transparentKey && (*format.transparentKey)[0] == s[0]) rgba[3] = 0;
            return rgba;
        case PixelKind::rgb:
        case PixelKind::rgba:
            rgba = {scaled(s[0]), scaled(s[1]), scaled(s[2]), 65535};
            if (format.kind == PixelKind::rgba) rgba[3] = scaled(s[3]);
            if (format.transparentKey &&
                *format.transparentKey ==
                    std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(s[0]),
                                                 static_cast<std::uint16_t>(s[1]),
                                                 static_cast<std::uint16_t>(s[2])}) {
                rgba[3] = 0;
            }
            return rgba;
    }
    return rgba;
}

// Judges by the format alone: a translucent palette entry counts even if no pixel uses it.
bool hasAlpha(const ImageFormat& format) {
    if (format.kind == PixelKind::rgba || format.kind == PixelKind::grayAlpha) return true;
    if (format.transparentKey) return true;
    return std::any_of(format.palette.begin(), format.palette.end(),
                       [](const PaletteEntry& entry) { return entry.a != 255; });
}

namespace {

std::array<std::uint8_t, 4> rgba8Of(const ImageFormat& format, const std::uint8_t* row, int x) {
    const std::array<std::uint32_t, 4> rgba = pixelRgba16(format, row, x);
    std::array<std::uint8_t, 4> out{};
    // Adding 32767 rounds to the nearest: 128 gives 0 and 129 gives 1, while an 8-bit v, held as v
    // * 257, comes back as v.
    for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((rgba[c] * 255 + 32767) / 65535);
    return out;
}

}  // namespace

Rgb8Rows::Rgb8Rows(const ImageFormat& format, bool alpha) : format_(format), alpha_(alpha) {
    // The plain colour routes do not compare pixels with a transparent key, so RGB with a key
    // stays on eachPixel, as do 16-bit samples and gray with alpha.
    const bool eightBitColour = format.depth == 8 && !format.transparentKey;
    if (format.channels() == 1 && format.depth <= 8) {
        route_ = Route::table;
        for (int v = 0; v < 256; ++v) {
            const std::uint8_t sample[4] = {static_cast<std::uint8_t>(v)};
            // Palette, key and depth are settled here for each byte value, so that convert needs
            // only a lookup per pixel.
            table_[sample[0]] = rgba8Of(format, sample, 0);
        }
    } else if (eightBitColour && format.kind == PixelKind::rgb) {
        route_ = alpha ? Route::addAlpha : Route::copy;
    } else if (eightBitColour && format.kind == PixelKind::rgba) {
        route_ = alpha ? Route::copy : Route::dropAlpha;
    }
}

void Rgb8Rows::convert(const std::uint8_t* row, std::uint8_t* out) const {
    const int width = format_.width;
    const int channels = alpha_ ? 4 : 3;
    switch (route_) {
        case Route::table:
            if (alpha_) {
                for (int x = 0; x < width; ++x) std::memcpy(out + 4 * x, table_[row[x]].data(), 4);
                return;
            }
            // Four bytes a pixel, each store's alpha overwritten by the next pixel.
            for (int x = 0; x + 1 < width; ++x) std::memcpy(out + 3 * x, table_[row[x]].data(), 4);
            // A fourth byte here would run past a row of width * 3. At width 2 the stores cover
            // bytes 0 to 3, then 3 to 5.
            if (width > 0) std::memcpy(out + 3 * (width - 1), table_[row[width - 1]].data(), 3);
            return;
        case Route::copy:
            // This route is chosen only where source and output have equally many channels, so the
            // output's count measures the source row too.
            std::memcpy(out, row, static_cast<std::size_t>(width) * channels);
            return;
        case Route::addAlpha:
            for (int x = 0; x < width; ++x, row += 3, out += 4) {
                out[0] = row[0];
                out[1] = row[1];
                out[2] = row[2];
                out[3] = 255;
            }
            return;
        case Route::dropAlpha:
            for (int x = 0; x < width; ++x, row += 4, out += 3) {
                out[0] = row[0];
                out[1] = row[1];
                out[2] = row[2];
            }
            return;
        case Route::eachPixel:
            for (int x = 0; x < width; ++x, out += channels) {
                std::memcpy(out, rgba8Of(format_, row, x).data(), static_cast<std::size_t>(channels));
            }
            return;
    }
}

void checkPixelLimit(const std::string& file, std::int64_t width, std::int64_t height,
                     std::uint64_t maxPixels) {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // A picture exactly at the limit passes; 20000 x 10000 makes 200000000 pixels, over the
    // default of 178956970.
    if (pixels > maxPixels) {
        throw FileError(file, std::to_string(width) + " x " + std::to_string(height) + " is " +
                                  std::to_string(pixels) + " pixels, more than the limit of " +
                                  std::to_string(maxPixels) + " (--max-pixels raises it)");
    }
}

void PixelBudget::take(std::int64_t width, std::int64_t height) {
    // Checked alone first, so that one oversized picture is reported by its own size and not as a
    // sum.
    checkPixelLimit(file_, width, height, maxPixels_);
    // The sum is kept even when the next test throws. With a limit of 100, two pictures of 60
    // pixels pass and then fail at 120.
    taken_ += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (taken_ > maxPixels_) {
        throw FileError(file_, "its images together hold at least " + std::to_string(taken_) +
                                   " pixels, more than the limit of " + std::to_string(maxPixels_) +
                                   " for one file (--max-pixels raises it)");
    }
}

Image readAllRows(RowReader& rows) {
    Image image;
    image.format = rows.format();
    const std::size_t rowBytes = image.rowBytes();
    for (int y = 0; y < image.format.height; ++y) {
        const std::uint8_t* row = rows.nextRow();
        // Copied at once, because the reader's row is valid only until its next call.
        std::memcpy(image.pixels.append(rowBytes), row, rowBytes);
    }
    return image;
}

}  // namespace bmpline::host
