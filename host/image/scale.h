// Scaling pictures by area, down or up: each new pixel is the mean of the old
// picture over the area it covers, each old pixel weighted by how much of it
// lies there and, with alpha, by its opacity, so that transparent pixels lend
// no colour to their neighbours. Enlarging by a whole factor thus repeats
// every pixel; between whole factors only a new pixel across an old pixel's
// edge blends the two, so that pixel art stays sharp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/image/image.h"
#include "host/image/rows.h"

namespace bmpline::host {

struct Size {
    int width = 0;
    int height = 0;
};

// The largest size within `box` x `box` of the picture's proportions, larger
// or smaller than the picture; at least one pixel a side.
Size fitInto(int width, int height, int box);

// Scales a picture to `size`, a source row at a time, into rows the caller
// holds: 8-bit RGB, or RGBA (straight alpha) when `alpha`. Only one new row
// of sums is held.
class Scaler {
   public:
    // `out` is the first of size.height rows of size.width pixels, each next
    // one `stride` bytes on (negative: upwards in memory, for rows that come
    // bottom first); `source` must outlive the scaler.
    Scaler(const ImageFormat& source, bool alpha, Size size, std::uint8_t* out,
           std::ptrdiff_t stride);
    // The next source row, in the source's form. A new row is written when a
    // source row below it arrives; the last source row finishes them all.
    void addRow(const std::uint8_t* row);
    int rowsWritten() const { return gathering_; }

    // Where an old pixel and a new one overlap along a side (see scale.cpp).
    struct Overlap {
        int from;              // the old pixel
        int to;                // the new pixel
        std::uint64_t weight;  // the length they share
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
    std::vector<Overlap> columns_, rows_;
    // Weighted sums of the new row being gathered, colours premultiplied by
    // alpha; row_ holds the present source row's share of each new column.
    std::vector<std::uint64_t> sums_, row_;
    Rgb8Rows converter_;
    std::vector<std::uint8_t> line_;
    std::uint64_t area_;           // what every new pixel's weights add up to
    std::size_t nextOverlap_ = 0;  // in rows_
    int added_ = 0;
    int gathering_ = 0;
};

// Reads every row of any kind of picture and gives it scaled to `size` by a
// Scaler, with alpha when the picture has alpha.
Image scale(RowReader& rows, Size size);

}  // namespace bmpline::host
