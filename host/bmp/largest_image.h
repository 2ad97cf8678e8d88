// The image a viewer shows of a file: of a bitmap array, the one with the
// most pixels, of those the one with the most colours (2, 16, 256, or 2^24
// for RGB), of those the first.
#pragma once

#include "host/bmp/bmp_io.h"

namespace bmpline::host {

// Selects that image, delivered with alpha where the module can, and returns
// its index. Throws FileError.
int selectLargestImage(BmpReader& reader);

}  // namespace bmpline::host
