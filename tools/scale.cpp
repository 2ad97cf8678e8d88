/*
 * Shrinks a picture row by row with integer weights. spanOf splits an old pixel between at most
 * two new ones, across for columns and down for rows. addRow spreads a source row over the columns
 * into row_, then adds it by its row weights to the two rows in sums_; finishRow divides the upper
 * one out and moves the lower one up. Exactly source.height rows must be added, in order.
 */
#include "scale.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmpline::tool {
namespace {

using Span = Shrinker::Span;

// Shrinking n pixels to m, measured in units of 1/m old pixel: old pixel i
// covers [i m, (i + 1) m) and new pixel j covers [j n, (j + 1) n). As m <= n,
// an old pixel lies under one new pixel or is split between two neighbours.
Span spanOf(int i, int n, int m) {
    // With n = 5 and m = 2, pixel 2 covers [4, 6) and the border lies at 5, so first is 0 and both
    // weight and rest are 1. The last pixel ends exactly at n m, so its rest is 0 and nothing
    // spills past the end.
    const std::int64_t start = std::int64_t{i} * m;
    const int first = static_cast<int>(start / n);
    const std::int64_t end = std::min(start + m, std::int64_t{first + 1} * n);
    const auto weight = static_cast<std::uint64_t>(end - start);
    return {first, weight, static_cast<std::uint64_t>(m) - weight};
}

std::vector<Span> spansOf(int n, int m) {
    std::vector<Span> spans(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) spans[static_cast<std::size_t>(i)] = spanOf(i, n, m);
    return spans;
}

// Adding half the divisor rounds to the nearest value. The divisor must not be 0.
std::uint8_t roundedQuotient(std::uint64_t sum, std::uint64_t divisor) {
    return static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
}

}  // namespace

// The longer side becomes `box` and the other is rounded: 300 x 200 in 128 gives 51500 / 600, so
// 128 x 85. A very thin picture keeps a side of at least 1.
Size fitInto(int width, int height, int box) {
    if (width <= box && height <= box) return {width, height};
    auto part = [box](int side, int longest) {
        const std::int64_t scaled = (std::int64_t{side} * box * 2 + longest) / (2 * longest);
        return std::max(1, static_cast<int>(scaled));
    };
    if (width >= height) return {box, part(height, width)};
    return {part(width, height), box};
}

// Members initialise in the order the class declares them: rowValues_ needs channels_, and sums_
// and row_ need rowValues_.
Shrinker::Shrinker(const ImageFormat& source, bool alpha, Size size, std::uint8_t* out,
                   std::ptrdiff_t stride)
    : source_(source),
      alpha_(alpha),
      channels_(alpha ? 4 : 3),
      size_(size),
      out_(out),
      stride_(stride),
      rowValues_(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels_)),
      columns_(spansOf(source.width, size.width)),
      sums_(2 * rowValues_),
      row_(rowValues_),
      line_(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(channels_)),
      area_(static_cast<std::uint64_t>(source.width) * static_cast<std::uint64_t>(source.height)) {}

void Shrinker::finishRow() {
    std::uint8_t* target = out_ + gathering_ * stride_;
    for (std::size_t p = 0; p < rowValues_; p += channels_) {
        const std::uint64_t* sum = sums_.data() + p;
        if (!alpha_) {
            for (int c = 0; c < 3; ++c) target[p + c] = roundedQuotient(sum[c], area_);
            continue;
        }
        // Colours were summed times alpha, so they are divided by the summed alpha. Equal parts of
        // an opaque 200 and a fully transparent pixel give colour 200 and alpha 128.
        const std::uint64_t opacity = sum[3];
        for (int c = 0; c < 3; ++c) {
            target[p + c] = opacity == 0 ? 0 : roundedQuotient(sum[c], opacity);
        }
        target[p + 3] = roundedQuotient(opacity, area_);
    }
    // The row after becomes the one being gathered, and its old place is cleared for the next.
    std::copy(sums_.begin() + static_cast<std::ptrdiff_t>(rowValues_), sums_.end(), sums_.begin());
    std::fill(sums_.begin() + static_cast<std::ptrdiff_t>(rowValues_), sums_.end(), 0);
    ++gathering_;
}

void Shrinker::addRow(const std::uint8_t* row) {
    // A new row is finished only when a source row starts beyond it, since until then more may be
    // added to it.
    const Span span = spanOf(added_++, source_.height, size_.height);
    while (gathering_ < span.first) finishRow();
    toRgb8Row(source_, row, alpha_, line_.data());
    std::fill(row_.begin(), row_.end(), 0);
    const std::uint8_t* in = line_.data();
    for (int x = 0; x < source_.width; ++x, in += channels_) {
        const Span& column = columns_[static_cast<std::size_t>(x)];
        const std::uint64_t opacity = alpha_ ? in[3] : 1;
        std::uint64_t* first = row_.data() + static_cast<std::size_t>(column.first) * channels_;
        for (int c = 0; c < channels_; ++c) {
            // Alpha is summed by itself, not multiplied by itself; without alpha the opacity of 1
            // leaves colours plain.
            const std::uint64_t value = c == 3 ? in[3] : in[c] * opacity;
            first[c] += column.weight * value;
            if (column.rest != 0) first[channels_ + c] += column.rest * value;
        }
    }
    for (std::size_t v = 0; v < rowValues_; ++v) {
        sums_[v] += span.weight * row_[v];
        sums_[rowValues_ + v] += span.rest * row_[v];
    }
    if (added_ == source_.height) {
        while (gathering_ < size_.height) finishRow();
    }
}

Image shrink(RowReader& rows, Size size) {
    const ImageFormat& source = rows.format();
    const bool alpha = hasAlpha(source);
    Image out;
    out.format.width = size.width;
    out.format.height = size.height;
    out.format.kind = alpha ? PixelKind::rgba : PixelKind::rgb;
    out.format.depth = 8;
    // Sized before the Shrinker takes the data pointer; growing the buffer afterwards could leave
    // that pointer dangling.
    out.pixels.append(out.rowBytes() * static_cast<std::size_t>(size.height));
    Shrinker shrinker(source, alpha, size, out.pixels.data(),
                      static_cast<std::ptrdiff_t>(out.rowBytes()));
    for (int y = 0; y < source.height; ++y) shrinker.addRow(rows.nextRow());
    return out;
}

}  // namespace bmpline::tool
