// A build without libpng (Windows and the cross builds: Debian has no libpng
// for those targets) reads and writes BMP only, and says so for PNG.
#include "png_io.h"

namespace bmpline::tool {
namespace {

constexpr const char* NO_PNG = "PNG is not available: this bmpline was built without libpng";

}  // namespace

Image readPng(const std::string& path) { throw ToolError(path, NO_PNG); }

void writePng(const std::string&, const std::string& shownName, const Image&) {
    throw ToolError(shownName, NO_PNG);
}

}  // namespace bmpline::tool
