// Binary PPM (P6) pictures, the form test suites give reference pixels in.
#pragma once

#include <string>

#include "image.h"

namespace bmpline::tool {

Image readPpm(const std::string& path);

}  // namespace bmpline::tool
