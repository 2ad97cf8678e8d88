// bmpline compare: are the pixels of two images the same?
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host/bmp/bmp_io.h"
#include "host/bmp/transparency.h"
#include "host/files/input.h"
#include "host/png/png_io.h"
#include "host/png/ppm_read.h"

namespace bmpline::tool {

// Compares two images on a common 16-bit RGBA scale, so that the way they are stored does not
// count. openHeader turns each name into a Picture whose size is known before a BMP is decoded;
// runCompare compares the sizes first, then starts decoding and walks both images row by row in
// step. Rows of the same form with equal bytes are skipped, the others compared channel by
// channel. A FileError on the way is reported here and gives status 2, because 1 means that the
// images differ.
const char* const COMPARE_HELP =
    "usage: bmpline compare A B [OPTIONS]\n"
    "\n"
    "Decodes two images (BMP, PNG, or binary PPM or PAM as test suites give\n"
    "reference pixels; - is standard input) and compares their pixels as red,\n"
    "green, blue and alpha, whatever the files store them as: a palette BMP and an\n"
    "RGB PNG of the same colours are identical. Two fully transparent pixels are equal whatever\n"
    "their colour. Icons, pointers and alpha bit fields of a BMP are compared with\n"
    "their transparency, as convert writes them. Both headers are read before\n"
    "either image is decoded, and the pixels row by row.\n"
    "\n"
    "  --image N        the image of a bitmap array to compare (default 0); a file\n"
    "                   that holds one image is compared as it is\n"
    "  --no-alpha       compare BMP images as stored: the colour bitmap of an\n"
    "                   icon, a mono icon's two masks, alpha bit fields opaque\n"
    "  --max-pixels N   refuse images of more pixels (default 178956970)\n"
    "\n"
    "Exit status 0 when identical, 1 when different (the number of differing pixels\n"
    "and the largest difference in one channel are shown), 2 on error.\n";

namespace {

// Members are destroyed in reverse order: the rows go before the BMP reader that made them, and
// both before the input. Keep that order when adding members.
struct Picture {
    Input input;
    std::unique_ptr<BmpReader> bmp;
    std::unique_ptr<RowReader> rows;  // PNG and PPM at once; BMP when decoding starts
    int width = 0, height = 0;
};

struct CompareOptions {
    int image = 0;
    bool alpha = true;
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
};

std::unique_ptr<Picture> openHeader(const std::string& name, const CompareOptions& options) {
    auto picture = std::make_unique<Picture>();
    picture->input = openInput(name, options.maxPixels);
    // Refers to the Input inside the Picture, not to a local copy, so what the readers were opened
    // on lives as long as they do.
    const Input& input = picture->input;
    switch (inputFormat(input, FileFormat::unknown)) {
        case FileFormat::png:
            picture->rows = openPng(input, options.maxPixels);
            break;
        case FileFormat::ppm:
            picture->rows = openPpm(input, options.maxPixels);
            break;
        default: {
            picture->bmp = std::make_unique<BmpReader>(input.path, input.shown);
            BmpReader& bmp = *picture->bmp;
            // A file with a single image ignores --image, so an array's third image can be
            // compared with a plain file in one run.
            if (bmp.imageCount() > 1) bmp.select(options.image);
            if (options.alpha) {
                // A problem here is only a warning: the comparison goes on with the stored pixels
                // and the exit status stays what they give.
                if (const auto problem = askForAlpha(bmp, input.path)) {
                    reportError(FileError(input.shown, *problem + "; compared as stored"));
                }
            }
            picture->width = bmp.facts().width;
            // Lines stored top-down have a negative height; -480 counts as 480 lines.
            picture->height = std::abs(bmp.facts().height);
            checkPixelLimit(input.shown, picture->width, picture->height, options.maxPixels);
            // Returns from here because rows is still null for a BMP, and the code after the
            // switch reads the size from it.
            return picture;
        }
    }
    picture->width = picture->rows->format().width;
    picture->height = picture->rows->format().height;
    return picture;
}

// Does nothing for PNG and PPM, whose rows exist since openHeader. The false leaves partial
// reading off, which convert offers as --partial.
void startDecoding(Picture& picture, std::uint64_t maxPixels) {
    if (picture.bmp) picture.rows = picture.bmp->rows({maxPixels, false});
}

// The depth of an indexed image is that of its indexes and says nothing of its colours.
bool sixteenBit(const ImageFormat& f) { return f.kind != PixelKind::indexed && f.depth == 16; }

}  // namespace

int runCompare(const std::vector<std::string>& args) {
    CompareOptions options;
    const std::vector<std::string> files =
        parseArguments("compare", args, [&](const std::string& arg, const OptionValue& value) {
            if (arg == "--image") {
                options.image = static_cast<int>(parseCount(arg, value(), 4095));
            } else if (arg == "--no-alpha") {
                options.alpha = false;
            } else if (arg == "--max-pixels") {
                options.maxPixels = parseCount(arg, value(), UINT64_MAX / 2);
            } else {
                return false;
            }
            return true;
        });
    if (files.size() != 2) throw UsageError("compare takes two files, A and B");
    // Standard input can be read only once.
    if (files[0] == "-" && files[1] == "-") throw UsageError("only one of A and B can be -");
    std::unique_ptr<Picture> a, b;
    std::size_t differing = 0;
    std::uint32_t largest = 0;
    bool wide = false;
    try {
        a = openHeader(files[0], options);
        b = openHeader(files[1], options);
        // Found from the headers alone, so images of different size cost no BMP decoding.
        if (a->width != b->width || a->height != b->height) {
            std::printf("different: %s is %d x %d, %s is %d x %d\n", files[0].c_str(), a->width,
                        a->height, files[1].c_str(), b->width, b->height);
            return 1;
        }
        startDecoding(*a, options.maxPixels);
        startDecoding(*b, options.maxPixels);
        const ImageFormat &fa = a->rows->format(), &fb = b->rows->format();
        // Equal bytes mean equal pixels only when all of this agrees: index 3 may be red in one
        // palette and blue in another.
        const bool sameForm = fa.kind == fb.kind && fa.depth == fb.depth &&
                              fa.palette == fb.palette && fa.transparentKey == fb.transparentKey;
        // One image with 16-bit samples puts the reported difference on the 65535 scale. Otherwise
        // 3 steps of 8 bits, counted as 771 below, are shown as 771 / 257 = 3.
        wide = sixteenBit(fa) || sixteenBit(fb);
        for (int y = 0; y < a->height; ++y) {
            // Both readers move on in every round, before any skip, or the rows would fall out of
            // step.
            const std::uint8_t* ra = a->rows->nextRow();
            const std::uint8_t* rb = b->rows->nextRow();
            // Only a shortcut. Rows whose bytes differ may still show the same, as with a colour
            // that is twice in the palette, so the pixels decide.
            if (sameForm && std::memcmp(ra, rb, fa.rowBytes()) == 0) continue;
            for (int x = 0; x < a->width; ++x) {
                const auto pa = pixelRgba16(fa, ra, x), pb = pixelRgba16(fb, rb, x);
                if (pa[3] == 0 && pb[3] == 0) continue;  // nothing of either shows
                bool same = true;
                for (int c = 0; c < 4; ++c) {
                    const std::uint32_t difference = pa[c] > pb[c] ? pa[c] - pb[c] : pb[c] - pa[c];
                    largest = std::max(largest, difference);
                    same = same && difference == 0;
                }
                differing += same ? 0 : 1;
            }
        }
    } catch (const FileError& error) {
        reportError(error);
        return 2;
    }
    // Widened before the multiplication, since the product may not fit an int.
    const std::size_t total =
        static_cast<std::size_t>(a->width) * static_cast<std::size_t>(a->height);
    if (differing == 0) {
        std::printf("identical: %d x %d pixels\n", a->width, a->height);
        return 0;
    }
    // 8-bit values sit on the 16-bit scale as multiples of 257.
    std::printf("different: %zu of %zu pixels differ, largest channel difference %u (of %u)\n",
                differing, total, wide ? largest : largest / 257, wide ? 65535u : 255u);
    return 1;
}

}  // namespace bmpline::tool
