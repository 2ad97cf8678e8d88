// A build without libpng (Windows and the cross builds: Debian has no libpng
// for those targets) reads and writes BMP only, and says so for PNG.
#include "host/png/png_io.h"

namespace bmpline::host {
namespace {

constexpr const char* NO_PNG = "PNG is not available: this bmpline was built without libpng";

}  // namespace

std::unique_ptr<RowReader> openPng(const Input& input, std::uint64_t) {
    throw FileError(input.shown, NO_PNG);
}

PngEncoding defaultPngEncoding(const ImageFormat&, bool) { return {}; }

void writePng(const std::string&, const std::string& shownName, RowReader&, int,
              const PngEncoding&) {
    throw FileError(shownName, NO_PNG);
}

void writePng(const std::string& path, const std::string& shownName, RowReader& rows, int threads) {
    writePng(path, shownName, rows, threads, {});
}

}  // namespace bmpline::host
