// Turning any decoded picture into one a BMP holds, losslessly or not at all.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "host/bmp/bmp_io.h"
#include "host/image/image.h"

namespace bmpline::host {

struct FitOptions {
    int bits = 0;            // 1, 4, 8 or 24; 0 keeps what the picture needs
    bool dropAlpha = false;  // allow discarding transparency
    bool reduce = false;  // allow 16-bit samples and colours beyond the palette to be approximated
    // Transparency kept as 8-bit RGBA (a 32-bit BMP with alpha) rather than refused.
    bool alpha = false;
};

// The result is indexed (1, 4 or 8 bits, at most 2^bits entries), gray (4 or
// 8 bits, the ramp a BMP reader reports as gray) or 8-bit RGB, without alpha,
// a byte per sample; or, for a transparent picture with options.alpha and no
// --bits, 8-bit RGBA. Throws a FileError naming `file` when that would lose
// something the options do not allow to lose, or the BMP cannot hold it.
Image fitForBmp(Image image, const FitOptions& options, const std::string& file);

// What fitForBmp refuses from the format alone, before a pixel is read: a
// side past 32767 pixels, a 24-bit line past 21844. Throws a FileError.
void checkFitsBmp(const ImageFormat& format, const FitOptions& options, const std::string& file);

struct IconFitOptions {
    int type = IFF_TYPE_COLOURICON;
    int bits = 0;            // colour icons: 1, 4, 8 or 24; 0: the fewest that hold the colours
    bool dropAlpha = false;  // opaque everywhere
    bool reduce = false;     // allow approximated colours and 16-bit samples
    // Alpha between 1 and 254 allowed, as the mask rule takes it (128 and up
    // opaque); refused otherwise.
    bool partialAlpha = true;
};

// An icon or pointer of the picture: its pixels as 8-bit RGBA, and for colour
// types the depth and palette of the colour bitmap, made from the colours of
// the opaque pixels; no hotspot. Throws a FileError naming `file` when that
// would lose what the options do not allow, or an icon cannot hold it.
IconImage fitForIcon(Image image, const IconFitOptions& options, const std::string& file);

// Sets the icon's hotspot from a point counted from the top-left corner, x
// to the right, y down; without one, the top-left pixel of a pointer, the
// middle of an icon, as OS/2's own icons have it. Throws a FileError naming
// `file` for a point outside the picture.
void placeHotspot(IconImage& icon, const std::optional<std::pair<int, int>>& fromTopLeft,
                  const std::string& file);

}  // namespace bmpline::host
