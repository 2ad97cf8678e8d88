// Transparency as the commands ask for it: RGBA delivery on for every image
// that carries it, and where the module refuses an icon's mask, the image as
// stored and a line saying why.
#pragma once

#include <optional>
#include <string>

#include "host/bmp/bmp_io.h"
#include "host/bmp/stored_headers.h"

namespace bmpline::host {

// Turns RGBA delivery on for the selected image of `reader`, whose bytes are
// at `path`. When the module refuses it with IFF_BADFORMAT the image stays as
// stored and the problem is returned, "image 2: its transparency cannot be
// delivered: ... (IFF_BADFORMAT)", for a warning; images without transparency
// stay as stored without one.
std::optional<std::string> askForAlpha(BmpReader& reader, const std::string& path);

enum class Transparency { none, iconMask, pointerMask, alphaBitFields };

// What the image carries, from its type and the module's answer to RGBA
// delivery (0 when it delivers it, else the code it refused with).
Transparency transparencyOf(const StoredImage& image, int alphaRefusal);
const char* transparencyKey(Transparency kind);    // "icon-mask", ...; null for none
const char* transparencyWords(Transparency kind);  // "icon mask", ...

// Why the module delivers no transparency for an image that carries some.
std::string alphaRefusalReason(const StoredImage& image, int alphaRefusal);

}  // namespace bmpline::host
