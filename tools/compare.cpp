// bmpline compare: are the pixels of two images the same?
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_io.h"
#include "commands.h"
#include "png_io.h"
#include "ppm_read.h"

namespace bmpline::tool {

const char* const COMPARE_HELP =
    "usage: bmpline compare A B\n"
    "\n"
    "Decodes two images (BMP, PNG, or binary PPM as test suites give reference\n"
    "pixels) and compares their pixels as red, green, blue and alpha, whatever the\n"
    "files store them as: a palette BMP and an RGB PNG of the same colours are\n"
    "identical. Of a bitmap array the first image is compared.\n"
    "\n"
    "Exit status 0 when identical, 1 when different (the number of differing pixels\n"
    "and the largest difference in one channel are shown), 2 on error.\n";

namespace {

Image decode(const std::string& path) {
    FileFormat format = formatFromName(path);
    if (format == FileFormat::unknown) format = formatFromContent(path);
    switch (format) {
        case FileFormat::png:
            return readPng(path);
        case FileFormat::ppm:
            return readPpm(path);
        default:
            break;
    }
    BmpReader reader(path);
    Image image = reader.readPixels();
    reader.close();
    return image;
}

bool sixteenBit(const Image& image) {
    return image.kind != PixelKind::indexed && image.depth == 16;
}

}  // namespace

int runCompare(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("compare: unknown option '" + arg + "'");
    }
    if (args.size() != 2) throw UsageError("compare takes two files, A and B");
    Image a, b;
    try {
        a = decode(args[0]);
        b = decode(args[1]);
    } catch (const ToolError& error) {
        reportError(error);
        return 2;
    }
    if (a.width != b.width || a.height != b.height) {
        std::printf("different: %s is %d x %d, %s is %d x %d\n", args[0].c_str(), a.width, a.height,
                    args[1].c_str(), b.width, b.height);
        return 1;
    }
    std::size_t differing = 0;
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < a.pixelCount(); ++i) {
        const auto pa = pixelRgba16(a, i), pb = pixelRgba16(b, i);
        bool same = true;
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t difference = pa[c] > pb[c] ? pa[c] - pb[c] : pb[c] - pa[c];
            largest = std::max(largest, difference);
            same = same && difference == 0;
        }
        differing += same ? 0 : 1;
    }
    if (differing == 0) {
        std::printf("identical: %d x %d pixels\n", a.width, a.height);
        return 0;
    }
    // 8-bit values sit on the 16-bit scale as multiples of 257.
    const bool wide = sixteenBit(a) || sixteenBit(b);
    std::printf("different: %zu of %zu pixels differ, largest channel difference %u (of %u)\n",
                differing, a.pixelCount(), wide ? largest : largest / 257, wide ? 65535u : 255u);
    return 1;
}

}  // namespace bmpline::tool
