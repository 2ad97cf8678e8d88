// bmpline thumbnail: a PNG of a file's largest image, scaled to fit a square,
// for file managers (desktop/bmpline.thumbnailer runs it).
#include <string>
#include <vector>

#include "commands.h"
#include "host/bmp/bmp_io.h"
#include "host/bmp/largest_image.h"
#include "host/bmp/transparency.h"
#include "host/files/input.h"
#include "host/files/output_file.h"
#include "host/image/scale.h"
#include "host/png/png_io.h"

namespace bmpline::tool {

// The default and the size range are spelled out in this text and the range again in parseOptions'
// error, so they must change together with DEFAULT_SIZE and LARGEST_SIZE.
const char* const THUMBNAIL_HELP =
    "usage: bmpline thumbnail [-s SIZE] IN OUT\n"
    "\n"
    "Writes to OUT a PNG of the largest image of IN (most pixels, then most colours;\n"
    "the first of equals), scaled by area averaging to fit SIZE x SIZE pixels with\n"
    "its proportions kept: shrunk, or enlarged (a whole factor repeats each pixel).\n"
    "Transparency is kept. The pixel limit holds for the thumbnail too.\n"
    "OUT is PNG whatever its name, and appears only when complete; IN - reads\n"
    "standard input, OUT - writes standard output.\n"
    "\n"
    "  -s, --size SIZE   the square to fit, 1 to 32767 pixels (default 128)\n"
    "  --max-pixels N    refuse images of more pixels (default 178956970)\n"
    "\n"
    "Exit status 0 on success, 1 when IN cannot be read or OUT written, 2 for wrong\n"
    "use.\n";

namespace {

constexpr int DEFAULT_SIZE = 128;    // the freedesktop "normal" thumbnail
constexpr int LARGEST_SIZE = 32767;  // a side the module can hold

struct ThumbnailOptions {
    std::string in, out;
    int size = DEFAULT_SIZE;
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
};

// Options go through the callback, which returns true for one it handled and false for one it does
// not know; what parseArguments returns are the file names, and there must be exactly two.
ThumbnailOptions parseOptions(const std::vector<std::string>& args) {
    ThumbnailOptions options;
    const std::vector<std::string> files =
        parseArguments("thumbnail", args, [&](const std::string& arg, const OptionValue& value) {
            if (arg == "-s" || arg == "--size") {
                // Fetched outside the try, so a UsageError raised by value() itself would not be
                // swallowed below.
                const std::string& text = value();
                std::uint64_t size = 0;
                try {
                    size = parseCount(arg, text, LARGEST_SIZE);
                } catch (const UsageError&) {
                    // said below, with the range that holds here
                }
                // Size stays 0 when parseCount throws, so a rejected text and a plain 0 get the
                // same message.
                if (size == 0) {
                    throw UsageError(arg + " takes a number from 1 to 32767, not '" + text + "'");
                }
                // The cast cannot lose anything: parseCount was given LARGEST_SIZE as its limit.
                options.size = static_cast<int>(size);
            } else if (arg == "--max-pixels") {
                options.maxPixels = parseCount(arg, value(), UINT64_MAX / 2);
            } else {
                return false;
            }
            return true;
        });
    if (files.size() != 2) throw UsageError("thumbnail takes IN and OUT");
    options.in = files[0];
    options.out = files[1];
    return options;
}

}  // namespace

// Reads and scales the whole picture first, and only then creates the output. Option parsing and
// the output check stand before the try, so their exceptions go to the caller, while a FileError
// from the work itself is reported here and gives 1.
int runThumbnail(const std::vector<std::string>& args) {
    const ThumbnailOptions options = parseOptions(args);
    RunInputs({options.in}).refuseAsOutput(options.out);
    try {
        // Declared before the reader, so it is destroyed after it; the reader is opened on
        // input.path.
        const Input input = openInput(options.in, options.maxPixels);
        requireBmp(input);
        BmpReader reader(input.path, input.shown);
        selectLargestImage(reader);
        // An icon whose mask the module refuses was measured as stored.
        if (!reader.alpha()) {
            // A problem here is reported but does not stop the run: the picture is still written
            // and the exit status can still be 0.
            if (const auto problem = askForAlpha(reader, input.path)) {
                reportError(FileError(input.shown, *problem + "; drawn opaque, as stored"));
            }
        }
        const auto rows = reader.rows({options.maxPixels, false});
        const ImageFormat& format = rows->format();
        const Size size = fitInto(format.width, format.height, options.size);
        // The thumbnail is held whole: an enlarged one is bounded as the input is.
        const std::uint64_t pixels = static_cast<std::uint64_t>(size.width) * size.height;
        // Checked before scale() builds the picture. A result of 32767 x 32767 would be 1073676289
        // pixels, well over the default limit of 178956970; the cast above makes that product 64
        // bits wide.
        if (pixels > options.maxPixels) {
            throw FileError(input.shown, "a thumbnail of " + std::to_string(size.width) + " x " +
                                             std::to_string(size.height) + " is " +
                                             std::to_string(pixels) +
                                             " pixels, more than the limit of " +
                                             std::to_string(options.maxPixels));
        }
        const Image picture = scale(*rows, size);
        // Closed before the output exists, so a FileError up to this point ends the run without an
        // output file having been started.
        reader.close();
        OutputFile output(options.out);
        // Made from `picture`, which is declared earlier and so outlives it.
        ImageRows pictureRows(picture);
        // One thread: a thumbnail is a strip or two, and file managers run
        // many thumbnailers at once.
        writePng(output.writePath(), output.shown(), pictureRows, 1);
        // Must follow writePng: an exception while writing skips the commit, and OUT is not
        // replaced by a partial PNG.
        output.commit();
    } catch (const FileError& error) {
        // Only FileError is handled here; exceptions of unrelated types pass on to the caller.
        reportError(error);
        return 1;
    }
    return 0;
}

}  // namespace bmpline::tool
