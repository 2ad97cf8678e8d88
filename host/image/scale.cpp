/*
 * Resamples pictures by area with whole-number weights, so that each mean is rounded once, at the
 * final division. The constructor works out how old and new pixels overlap along each side. addRow
 * converts a source row to 8 bits, spreads it over the new columns and adds that to each new row
 * it touches; finishRow divides the sums and writes. Source rows must come from the top, once
 * each, as scale gives them.
 */
#include "host/image/scale.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmpline::host {
namespace {

using Overlap = Scaler::Overlap;

// n old pixels onto m new ones along a side, measured in units of 1/m old
// pixel: old pixel i covers [i m, (i + 1) m) and new pixel j covers
// [j n, (j + 1) n). Walking both sets of edges at once gives every overlap
// of the two, at most n + m - 1, in order of both.
std::vector<Overlap> overlapsOf(int n, int m) {
    // For 3 old pixels onto 2 new ones the result is (0, 0, 2), (1, 0, 1), (1, 1, 1), (2, 1, 2):
    // each new pixel's weights add up to n = 3.
    std::vector<Overlap> overlaps;
    overlaps.reserve(static_cast<std::size_t>(n) + static_cast<std::size_t>(m));
    std::int64_t at = 0;
    for (int i = 0, j = 0; i < n && j < m;) {
        const std::int64_t oldEnd = std::int64_t{i + 1} * m;
        const std::int64_t newEnd = std::int64_t{j + 1} * n;
        const std::int64_t end = std::min(oldEnd, newEnd);
        overlaps.push_back({i, j, static_cast<std::uint64_t>(end - at)});
        at = end;
        // Where both edges meet, both indexes advance, so no overlap of zero length is recorded.
        if (end == oldEnd) ++i;
        if (end == newEnd) ++j;
    }
    return overlaps;
}

// Rounds halves up, 7 / 2 to 4. The divisor must not be zero, and the quotient must fit a byte, as
// a mean of bytes does.
std::uint8_t roundedQuotient(std::uint64_t sum, std::uint64_t divisor) {
    return static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
}

}  // namespace

// The longer side becomes `box` and the other is rounded: 640 x 480 into 100 gives 100 x 75. For
// 1000 x 3 the short side would round to 0 and is held at 1.
Size fitInto(int width, int height, int box) {
    auto part = [box](int side, int longest) {
        const std::int64_t scaled = (std::int64_t{side} * box * 2 + longest) / (2 * longest);
        return std::max(1, static_cast<int>(scaled));
    };
    if (width >= height) return {box, part(height, width)};
    return {part(width, height), box};
}

Scaler::Scaler(const ImageFormat& source, bool alpha, Size size, std::uint8_t* out,
               std::ptrdiff_t stride)
    : source_(source),
      alpha_(alpha),
      channels_(alpha ? 4 : 3),
      size_(size),
      out_(out),
      stride_(stride),
      rowValues_(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels_)),
      columns_(overlapsOf(source.width, size.width)),
      rows_(overlapsOf(source.height, size.height)),
      sums_(rowValues_),
      row_(rowValues_),
      converter_(source, alpha),
      line_(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(channels_)),
      area_(static_cast<std::uint64_t>(source.width) * static_cast<std::uint64_t>(source.height)) {}

void Scaler::finishRow() {
    std::uint8_t* target = out_ + gathering_ * stride_;
    for (std::size_t p = 0; p < rowValues_; p += channels_) {
        const std::uint64_t* sum = sums_.data() + p;
        if (!alpha_) {
            for (int c = 0; c < 3; ++c) target[p + c] = roundedQuotient(sum[c], area_);
            continue;
        }
        const std::uint64_t opacity = sum[3];
        for (int c = 0; c < 3; ++c) {
            // Dividing by the summed opacity undoes the premultiplying. Equal parts of red 200 at
            // alpha 255 and red 100 at alpha 0 give red 200, alpha 128. A wholly transparent pixel
            // has no opacity to divide by and becomes 0.
            target[p + c] = opacity == 0 ? 0 : roundedQuotient(sum[c], opacity);
        }
        target[p + 3] = roundedQuotient(opacity, area_);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    ++gathering_;
}

void Scaler::addRow(const std::uint8_t* row) {
    converter_.convert(row, line_.data());
    std::fill(row_.begin(), row_.end(), 0);
    // The row is summed across once and then reused for each new row it touches, which may be many
    // when enlarging.
    for (const Overlap& column : columns_) {
        const std::uint8_t* in = line_.data() + static_cast<std::size_t>(column.from) * channels_;
        std::uint64_t* sum = row_.data() + static_cast<std::size_t>(column.to) * channels_;
        const std::uint64_t opacity = alpha_ ? in[3] : 1;
        for (int c = 0; c < 3; ++c) sum[c] += column.weight * in[c] * opacity;
        if (alpha_) sum[3] += column.weight * opacity;
    }
    // This row's overlaps reach down from the new row being gathered; each
    // one past it means the one before is whole.
    for (; nextOverlap_ < rows_.size() && rows_[nextOverlap_].from == added_; ++nextOverlap_) {
        const Overlap& overlap = rows_[nextOverlap_];
        if (overlap.to != gathering_) finishRow();
        for (std::size_t v = 0; v < rowValues_; ++v) sums_[v] += overlap.weight * row_[v];
    }
    // No later overlap comes to push out the last new row, so it is finished here.
    if (++added_ == source_.height) finishRow();
}

Image scale(RowReader& rows, Size size) {
    const ImageFormat& source = rows.format();
    const bool alpha = hasAlpha(source);
    Image out;
    out.format.width = size.width;
    out.format.height = size.height;
    out.format.kind = alpha ? PixelKind::rgba : PixelKind::rgb;
    out.format.depth = 8;
    // Appended in one piece, so the pointer given to the scaler stays valid; the bytes are unset
    // until finishRow writes them.
    out.pixels.append(out.rowBytes() * static_cast<std::size_t>(size.height));
    Scaler scaler(source, alpha, size, out.pixels.data(),
                  static_cast<std::ptrdiff_t>(out.rowBytes()));
    for (int y = 0; y < source.height; ++y) scaler.addRow(rows.nextRow());
    return out;
}

}  // namespace bmpline::host
