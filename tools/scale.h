// Shrinking pictures by area averaging: each new pixel is the mean of the old
// pixels under it, weighted by how much of each it covers and, with alpha, by
// their opacity, so that transparent pixels lend no colour to their neighbours.
#pragma once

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

// Reads every row of any kind of picture and gives it averaged down to
// `size`, which must not exceed it in either direction: 8-bit RGB, or RGBA
// (straight alpha) when the picture has alpha. Only a few rows of the source
// are held at a time.
Image shrink(RowReader& rows, Size size);

}  // namespace bmpline::tool
