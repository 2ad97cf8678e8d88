// PNG files through libpng.
#pragma once

#include <string>

#include "image.h"

namespace bmpline::tool {

// Palette PNGs stay indexed, gray stays gray, colour becomes RGB; alpha and
// tRNS become per-pixel alpha. Nothing is converted yet: fitForBmp decides.
Image readPng(const std::string& path);

// Writes an indexed, gray or RGB image (8-bit or smaller samples); alpha only with 8-bit RGB.
void writePng(const std::string& path, const std::string& shownName, const Image& image);

}  // namespace bmpline::tool
