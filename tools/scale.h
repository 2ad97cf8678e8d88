// Shrinking pictures by area averaging: each new pixel is the mean of the old
// pixels under it, weighted by how much of each it covers and, with alpha, by
// their opacity, so that transparent pixels lend no colour to their neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image.h"
#include "rows.h"

namespace bmpline::tool {

struct Size {
    int width = 0;
    int height = 0;
};

// The largest size within `box` x `box` of the picture's proportions, but
// never larger than the picture: small pictures stay as they are.
Size fitInto(int width, int height, int box);

// Averages a picture down to `size`, which must not exceed it in either
// direction, a source row at a time, into rows the caller holds: 8-bit RGB,
// or RGBA (straight alpha) when `alpha`. Only two new rows of sums are held.
class Shrinker {
   public:
    // `out` is the first of size.height rows of size.width pixels, each next
    // one `stride` bytes on (negative: upwards in memory, for rows that come
    // bottom first); `source` must outlive the shrinker.
    Shrinker(const ImageFormat& source, bool alpha, Size size, std::uint8_t* out,
             std::ptrdiff_t stride);
    // The next source row, in the source's form. A new row is written when a
    // source row below it arrives; the last source row finishes them all.
    void addRow(const std::uint8_t* row);
    int rowsWritten() const { return gathering_; }

    // How one old pixel falls on the new ones along a side (see scale.cpp).
    struct Span {
        int first;             // the new pixel that covers its start
        std::uint64_t weight;  // the part under `first`
        std::uint64_t rest;    // the part under first + 1
    };

   private:
    void finishRow();

    const ImageFormat& source_;
    bool alpha_;
    int channels_;
    Size size_;
    std::uint8_t* out_;
    std::ptrdiff_t stride_;
    std::size_t rowValues_;
    std::vector<Span> columns_;
    // Weighted sums of the new row being gathered and of the one after it,
    // colours premultiplied by alpha; row_ holds the source row's share.
    std::vector<std::uint64_t> sums_, row_;
    std::vector<std::uint8_t> line_;
    std::uint64_t area_;  // what every new pixel's weights add up to
    int added_ = 0;
    int gathering_ = 0;
};

// Reads every row of any kind of picture and gives it averaged down to
// `size` by a Shrinker, with alpha when the picture has alpha.
Image shrink(RowReader& rows, Size size);

}  // namespace bmpline::tool
