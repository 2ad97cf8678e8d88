// Turning any decoded picture into one a BMP holds, losslessly or not at all.
#pragma once

#include <string>

#include "image.h"

namespace bmpline::tool {

struct FitOptions {
    int bits = 0;            // 1, 4, 8 or 24; 0 keeps what the picture needs
    bool dropAlpha = false;  // allow discarding transparency
    bool reduce = false;  // allow 16-bit samples and colours beyond the palette to be approximated
};

// The result is indexed (1, 4 or 8 bits, at most 2^bits entries), gray (4 or
// 8 bits, the ramp a BMP reader reports as gray) or 8-bit RGB, without alpha,
// a byte per sample. Throws a ToolError naming `file` when that would lose
// something the options do not allow to lose, or the BMP cannot hold it.
Image fitForBmp(Image image, const FitOptions& options, const std::string& file);

// What fitForBmp refuses from the format alone, before a pixel is read: a
// side past 32767 pixels, a 24-bit line past 21844. Throws a ToolError.
void checkFitsBmp(const ImageFormat& format, const FitOptions& options, const std::string& file);

}  // namespace bmpline::tool
