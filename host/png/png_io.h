// PNG files: read through libpng, written by our own encoder, whose rows are
// filtered and compressed in strips on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/files/input.h"
#include "host/image/image.h"
#include "host/image/rows.h"

namespace bmpline::host {

// Palette PNGs stay indexed, gray stays gray, colour stays RGB, 16-bit
// samples stay 16-bit; alpha and tRNS are kept as the file has them. Nothing
// is converted: fitForBmp decides. Throws FileError.
std::unique_ptr<RowReader> openPng(const Input& input, std::uint64_t maxPixels);

// How rows are filtered and compressed. Strips of flat colour (most bytes
// repeat the pixel before them) and strips of varied colour are best served
// differently; the bench measures the choices (bench/png_compare.sh).
enum class PngFilter { none, sub, up, average, paeth, adaptive, entropy };

struct PngMethod {
    PngFilter filter = PngFilter::adaptive;
    int level = 6;     // zlib level
    int strategy = 0;  // Z_DEFAULT_STRATEGY
    // The first strip of this kind is also compressed with this filter on
    // every row, and the smaller decides the filter of every later one.
    std::optional<PngFilter> alternative;
};

struct PngEncoding {
    PngMethod flat;
    PngMethod varied;
    // Rows are compressed in strips of about this many filtered bytes, each
    // primed with the 32 KiB before it, so the result is one zlib stream
    // whatever the number of threads, and the same bytes.
    std::size_t stripBytes = std::size_t{256} << 10;
};

// `paletteColours`: RGB or RGBA whose colours were looked up in a palette, as
// an icon's are when its mask makes it RGBA: unfiltered, as flat colour.
PngEncoding defaultPngEncoding(const ImageFormat& format, bool paletteColours = false);

// Writes the rows to `path`. Any kind of image: palette (with tRNS for
// entries that are not opaque), gray, gray and alpha, RGB, RGBA, at the
// format's depth.
void writePng(const std::string& path, const std::string& shownName, RowReader& rows, int threads,
              const PngEncoding& encoding);
void writePng(const std::string& path, const std::string& shownName, RowReader& rows, int threads);

}  // namespace bmpline::host
