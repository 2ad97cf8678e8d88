// bmpline icon: OS/2 icons, pointers and arrays of them made from pictures.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "host/bmp/bmp_io.h"
#include "host/bmp/fit.h"
#include "host/files/input.h"
#include "host/files/output_file.h"
#include "host/png/png_io.h"
#include "host/png/ppm_read.h"

namespace bmpline::tool {

// Turns one or more pictures into a single OS/2 icon or pointer file. runIcon gets its settings
// from parseOptions, refuses an output that is also an input, then reads, fits and gives a hotspot
// to one picture after another before it opens the output. Settings that may differ by picture are
// vectors of no value, one value or one per picture; checkCount enforces this before valueFor
// indexes them. Wrong use leaves runIcon as a UsageError, while a FileError from the pictures or
// the writing is reported there and becomes status 1.
const char* const ICON_HELP =
    "usage: bmpline icon PICTURE... -o OUT [OPTIONS]\n"
    "\n"
    "Makes an OS/2 icon or pointer of a PNG (or PAM, PPM), or of several a bitmap\n"
    "array holding one icon per picture in their order: usually one icon drawn at\n"
    "16, 20, 32, 40 and 64 pixels. Pixels of alpha 128 and above are opaque, the\n"
    "others transparent (the mask bits AND 1, XOR 0). Colour icons keep the opaque\n"
    "colours in a palette of the fewest bits that holds them, or 24 bits; mono\n"
    "icons and pointers make them black (luma below 128) or white. OUT appears\n"
    "only when complete; - is standard output.\n"
    "\n"
    "  -o, --output OUT      the file to write\n"
    "  --type ci|cp|ic|pt    colour icon, colour pointer, mono icon, mono pointer\n"
    "                        (default ci, cp when OUT ends in .ptr)\n"
    "  --hotspot X,Y         the hotspot, in pixels from the top-left corner, x to the\n"
    "                        right, y down (the file counts y from the bottom line);\n"
    "                        default the top-left pixel for pointers, the centre for\n"
    "                        icons. Given once, it is for the first picture, and the\n"
    "                        others get it scaled to their size\n"
    "  --bits 1|4|8|24       the colour bitmap's depth (ci and cp)\n"
    "  --reduce              approximate colours that --bits cannot hold, and round\n"
    "                        16-bit samples\n"
    "  --header os2|os2v2    info headers of 12 bytes, as OS/2 1.x and most icon\n"
    "                        files have them (default), or of 64 (OS/2 2.x)\n"
    "  --array               a bitmap array even of one picture\n"
    "  --max-pixels N        refuse pictures of more pixels (default 178956970)\n"
    "\n"
    "--type, --hotspot and --bits may be given once for every picture, or once for\n"
    "each picture, in their order.\n"
    "\n"
    "Exit status 0 when written, 1 when a picture cannot be read or made an icon,\n"
    "2 for wrong use.\n";

namespace {

struct Point {
    int x = 0, y = 0;
};

// An empty vector means the option was not given: runIcon then takes the type from the output's
// name, passes 0 for the bits and hands placeHotspot no point.
struct IconOptions {
    std::vector<std::string> files;
    std::string out;
    std::vector<int> types;
    std::vector<Point> hotspots;  // from the top-left corner
    std::vector<int> bits;
    bool reduce = false;
    IconFileForm form;
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
};

int parseType(const std::string& value) {
    if (value == "ci") return IFF_TYPE_COLOURICON;
    if (value == "cp") return IFF_TYPE_COLOURPOINTER;
    if (value == "ic") return IFF_TYPE_ICON;
    if (value == "pt") return IFF_TYPE_POINTER;
    throw UsageError("--type takes ci, cp, ic or pt, not '" + value + "'");
}

// Splits at the first comma, so "5,7" gives x the text "5" and y the text "7". The bound of 32767
// handed to parseCount fits an int, which the casts rely on.
Point parsePoint(const std::string& option, const std::string& value) {
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos) {
        throw UsageError(option + " takes X,Y, two numbers and a comma, not '" + value + "'");
    }
    return {static_cast<int>(parseCount(option, value.substr(0, comma), 32767)),
            static_cast<int>(parseCount(option, value.substr(comma + 1), 32767))};
}

// An option given once is for every picture, or else once for each.
template <typename T>
void checkCount(const char* option, const std::vector<T>& values, std::size_t pictures) {
    // With three pictures, 0, 1 or 3 values pass and 2 throw. No value passes because the option
    // may be left out.
    if (values.size() <= 1 || values.size() == pictures) return;
    throw UsageError(std::string(option) + " is given " + std::to_string(values.size()) +
                     " times for " + std::to_string(pictures) +
                     " pictures: give it once for all, or once for each");
}

IconOptions parseOptions(const std::vector<std::string>& args) {
    IconOptions options;
    // The lambda returns false for an option it does not know, which leaves the answer to
    // parseArguments. It calls value() only in the branches whose option takes one, so --reduce
    // and --array ask for none.
    options.files =
        parseArguments("icon", args, [&](const std::string& arg, const OptionValue& value) {
            if (arg == "-o" || arg == "--output") {
                options.out = value();
            } else if (arg == "--type") {
                options.types.push_back(parseType(value()));
            } else if (arg == "--hotspot") {
                options.hotspots.push_back(parsePoint(arg, value()));
            } else if (arg == "--bits") {
                const std::string& bits = value();
                if (bits != "1" && bits != "4" && bits != "8" && bits != "24") {
                    throw UsageError("--bits takes 1, 4, 8 or 24, not '" + bits + "'");
                }
                // The comparison above leaves four possible strings, so stoi cannot throw here.
                options.bits.push_back(std::stoi(bits));
            } else if (arg == "--reduce") {
                options.reduce = true;
            } else if (arg == "--header") {
                const std::string& header = value();
                if (header != "os2" && header != "os2v2") {
                    throw UsageError("--header takes os2 or os2v2, not '" + header + "'");
                }
                options.form.coreHeaders = header == "os2";
            } else if (arg == "--array") {
                options.form.array = true;
            } else if (arg == "--max-pixels") {
                options.maxPixels = parseCount(arg, value(), UINT64_MAX / 2);
            } else {
                return false;
            }
            return true;
        });
    if (options.out.empty()) throw UsageError("icon needs -o OUT, the file to write");
    if (options.files.empty()) throw UsageError("icon: no PICTURE given");
    // The counts can be checked only now, when all the arguments are parsed and the number of
    // pictures is known.
    const std::size_t pictures = options.files.size();
    checkCount("--type", options.types, pictures);
    checkCount("--hotspot", options.hotspots, pictures);
    checkCount("--bits", options.bits, pictures);
    // One file holds several icons only as an array, so --array makes a difference just for a
    // single picture.
    if (pictures > 1) options.form.array = true;
    return options;
}

// Picks the decoder by the format inputFormat finds, then drains it into one Image; both decoders
// come back as a RowReader, so the rest need not know which it was. A BMP ends in the default
// case, with a hint to convert it. As input is declared before rows, it is destroyed after it.
Image readPicture(const std::string& name, std::uint64_t maxPixels) {
    const Input input = openInput(name, maxPixels);
    std::unique_ptr<RowReader> rows;
    switch (inputFormat(input, FileFormat::unknown)) {
        case FileFormat::png:
            rows = openPng(input, maxPixels);
            break;
        case FileFormat::ppm:
            rows = openPpm(input, maxPixels);
            break;
        default:
            throw FileError(input.shown,
                            "is not a PNG, PAM or PPM picture (bmpline convert makes a PNG of a "
                            "BMP's image)");
    }
    return readAllRows(*rows);
}

// Returns null for an option not given. A single value serves every k; otherwise k is used as it
// is, which is in range only because checkCount has matched the sizes. The pointer goes into the
// vector, so it holds only while that is unchanged.
template <typename T>
const T* valueFor(const std::vector<T>& values, std::size_t k) {
    if (values.empty()) return nullptr;
    return &values[values.size() == 1 ? 0 : k];
}

}  // namespace

int runIcon(const std::vector<std::string>& args) {
    const IconOptions options = parseOptions(args);
    RunInputs(options.files).refuseAsOutput(options.out);
    // Only a colour pointer's name changes the default; any other answer of iconTypeFromName means
    // a colour icon. An explicit --type overrides both.
    const int defaultType = iconTypeFromName(options.out) == IFF_TYPE_COLOURPOINTER
                                ? IFF_TYPE_COLOURPOINTER
                                : IFF_TYPE_COLOURICON;
    try {
        // The icons stay in memory until the last picture is done, so a bad picture ends the run
        // before the output is opened.
        std::vector<IconImage> icons;
        for (std::size_t k = 0; k < options.files.size(); ++k) {
            const std::string& file = options.files[k];
            IconFitOptions fit;
            fit.type = options.types.empty() ? defaultType : *valueFor(options.types, k);
            fit.bits = options.bits.empty() ? 0 : *valueFor(options.bits, k);
            fit.reduce = options.reduce;
            // Added before its hotspot is worked out, because the scaling below reads the sizes
            // from front() and back().
            icons.push_back(fitForIcon(readPicture(file, options.maxPixels), fit, file));
            std::optional<std::pair<int, int>> hotspot;
            if (const Point* given = valueFor(options.hotspots, k)) {
                hotspot = std::pair{given->x, given->y};
                // With one hotspot per picture the points are taken as given; scaling is for a
                // single one, and k > 0 spares the picture it was meant for.
                if (options.hotspots.size() == 1 && k > 0) {
                    // Given for the first picture: the same place in this one.
                    const ImageFormat& first = icons.front().picture.format;
                    const ImageFormat& self = icons.back().picture.format;
                    // Multiplying before dividing keeps small values alive: x 5 in a first picture
                    // 32 wide becomes 5 * 20 / 32 = 3 in one 20 wide, while 20 / 32 taken first
                    // would be 0. The fraction is dropped.
                    hotspot = std::pair{given->x * self.width / first.width,
                                        given->y * self.height / first.height};
                }
            }
            placeHotspot(icons.back(), hotspot, file);
        }
        // commit() must come last: when writeIcons throws, it is skipped, and the help promises
        // that OUT appears only when complete.
        OutputFile output(options.out);
        writeIcons(output.writePath(), output.shown(), icons, options.form);
        output.commit();
    } catch (const FileError& error) {
        reportError(error);
        return 1;
    }
    return 0;
}

}  // namespace bmpline::tool
