// bmpline convert: BMP <-> PNG, and BMP into any BMP variant, one file or many.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "host/bmp/bmp_io.h"
#include "host/bmp/fit.h"
#include "host/bmp/transparency.h"
#include "host/files/input.h"
#include "host/files/output_file.h"
#include "host/png/png_io.h"

namespace bmpline::tool {

// Converts between BMP and PNG and from one BMP variant to another. parseOptions checks the
// command line; convertOne then handles a single named output, while convertMany plans the outputs
// below a directory and shares the files among threads. Output names are checked against the
// inputs before a conversion starts, as writing over an input would destroy it. Each Conversion
// reads one input, writes through OutputFile objects and commits them together once all are
// complete. Its messages and status are gathered in an Outcome that the caller prints, which keeps
// the reports of parallel runs in order.
const char* const CONVERT_HELP =
    "usage: bmpline convert IN OUT [OPTIONS]\n"
    "       bmpline convert FILE... --out-dir DIR [OPTIONS]\n"
    "\n"
    "Converts between BMP and PNG, or re-encodes a BMP as another BMP variant. An\n"
    "input is recognised by its first bytes, else by its name (.bmp .dib .ico .ptr,\n"
    ".png); OUT by its name. An OUT ending .ico is written as an OS/2 colour icon,\n"
    ".ptr as a colour pointer, transparent where IN is (alpha below 128; bmpline\n"
    "icon makes other kinds, and arrays of several sizes). A PNG with transparency\n"
    "becomes a 32-bit BMP with an alpha channel. IN - reads standard input, OUT - writes\n"
    "standard output (with --to). Nothing is lost without asking: a conversion that\n"
    "would lose pixels, transparency or precision is refused, unless an option\n"
    "below allows it. OUT appears only when it is complete; a device or fifo is\n"
    "written in place, an existing file keeps its mode. An output that is one of\n"
    "the inputs is refused, as wrong use.\n"
    "\n"
    "  --header windows|os2|os2v2|array   BMP header to write (default windows;\n"
    "                         icons and pointers: os2, array for an array of one)\n"
    "  --rle                  RLE8 / RLE4 compression (4- and 8-bit images)\n"
    "  --image N              the image of a bitmap array to convert (default 0)\n"
    "  --all-images           every image of a bitmap array or icon file, to OUT with\n"
    "                         the index before the extension (out.png: out.0.png, ...)\n"
    "  --no-alpha             PNG of icons, pointers and alpha bit fields as stored:\n"
    "                         the colour bitmap, or a mono icon's two masks; without\n"
    "                         it they are RGBA, transparent through their masks\n"
    "  --bits 1|4|8|24        bits per pixel to write (default: what the image needs)\n"
    "  --from bmp|png, --to bmp|png   formats, where the names do not tell\n"
    "  --drop-alpha           allow discarding transparency (an icon is then opaque)\n"
    "  --reduce               allow rounding 16-bit samples to 8 bits,\n"
    "                         approximating colours a smaller palette cannot hold, and\n"
    "                         an icon's mask for alpha between 1 and 254\n"
    "  --partial              write what a damaged BMP holds, missing lines as index 0\n"
    "                         (a warning, exit status 1)\n"
    "  --max-pixels N         refuse images of more pixels, and files whose images\n"
    "                         hold more together (default 178956970)\n"
    "  --out-dir DIR          convert every FILE into DIR, named after it (.png for a\n"
    "                         BMP, .bmp for a PNG, or as --to says); a FILE that is\n"
    "                         a directory is walked as gallery walks it, each file\n"
    "                         to the same place below DIR\n"
    "  --keep-extension       with --out-dir: a.bmp to DIR/a.bmp.png, not DIR/a.png,\n"
    "                         so that a.bmp and a.png do not collide\n"
    "  --jobs N               threads: files in parallel, PNG rows in parallel\n"
    "                         (default: the number of cores)\n"
    "  -q, --quiet            no progress line\n"
    "\n"
    "Exit status 0 on success, 1 when a conversion failed, was refused or was\n"
    "partial, 2 for wrong use.\n";

namespace {

// Filled once by parseOptions and then only read, also by several threads at a time, so nothing
// may change it while conversions run.
struct ConvertOptions {
    std::vector<std::string> files;
    std::string outDirectory;
    FileFormat from = FileFormat::unknown, to = FileFormat::unknown;
    int headerKind = 0;  // 0: not chosen
    bool rle = false;
    int image = 0;
    // Kept apart from image because --image 0 equals the default and must still clash with
    // --all-images.
    bool imageGiven = false;
    bool allImages = false;
    bool partial = false;
    bool alpha = true;  // PNG output: RGBA for images that carry transparency
    bool quiet = false;
    bool keepExtension = false;  // --out-dir names: a.bmp.png, not a.png
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    int jobs = 1;
    // Its bits stay 0 unless --bits is given, which the code below takes as "not chosen".
    FitOptions fit;
};

// The value of --from / --to.
FileFormat formatFromOption(const std::string& option, const std::string& value) {
    if (value == "bmp") return FileFormat::bmp;
    if (value == "png") return FileFormat::png;
    throw UsageError(option + " takes bmp or png, not '" + value + "'");
}

int parseHeader(const std::string& value) {
    if (value == "windows") return IFF_HEADER_WINDOWS;
    if (value == "os2") return IFF_HEADER_OS2;
    if (value == "os2v2") return IFF_HEADER_OS2V2;
    if (value == "array") return IFF_HEADER_ARRAY;
    throw UsageError("--header takes windows, os2, os2v2 or array, not '" + value + "'");
}

ConvertOptions parseOptions(const std::vector<std::string>& args) {
    ConvertOptions options;
    // hardware_concurrency may return 0 when the number is not known.
    options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    options.files =
        parseArguments("convert", args, [&](const std::string& arg, const OptionValue& value) {
            if (arg == "--header") {
                options.headerKind = parseHeader(value());
            } else if (arg == "--rle") {
                options.rle = true;
            } else if (arg == "--image") {
                options.image = static_cast<int>(parseCount(arg, value(), 4095));
                options.imageGiven = true;
            } else if (arg == "--all-images") {
                options.allImages = true;
            } else if (arg == "--bits") {
                const std::string& bits = value();
                // Compared as text, so that "08" or "+8" is refused and std::stoi below cannot
                // fail.
                if (bits != "1" && bits != "4" && bits != "8" && bits != "24") {
                    throw UsageError("--bits takes 1, 4, 8 or 24, not '" + bits + "'");
                }
                options.fit.bits = std::stoi(bits);
            } else if (arg == "--from") {
                options.from = formatFromOption(arg, value());
            } else if (arg == "--to") {
                options.to = formatFromOption(arg, value());
            } else if (arg == "--drop-alpha") {
                options.fit.dropAlpha = true;
            } else if (arg == "--reduce") {
                options.fit.reduce = true;
            } else if (arg == "--partial") {
                options.partial = true;
            } else if (arg == "--no-alpha") {
                options.alpha = false;
            } else if (arg == "--max-pixels") {
                options.maxPixels = parseCount(arg, value(), UINT64_MAX / 2);
            } else if (arg == "--jobs") {
                options.jobs = static_cast<int>(parseCount(arg, value(), 1024));
                // convertMany divides by its number of workers, which would be 0 with no jobs.
                if (options.jobs == 0) throw UsageError("--jobs takes a number from 1 up");
            } else if (arg == "--out-dir") {
                options.outDirectory = value();
                // An empty name would read as "not given" in the checks below and everywhere else,
                // so it is refused at once.
                if (options.outDirectory.empty()) throw UsageError("--out-dir needs a directory");
            } else if (arg == "--keep-extension") {
                options.keepExtension = true;
            } else if (arg == "-q" || arg == "--quiet") {
                options.quiet = true;
            } else {
                return false;
            }
            return true;
        });
    // Rules between options wait until all arguments are read, since the options and files may
    // come in any order.
    if (options.outDirectory.empty() && options.files.size() != 2) {
        throw UsageError("convert takes IN and OUT, or FILE... --out-dir DIR");
    }
    if (!options.outDirectory.empty() && options.files.empty()) {
        throw UsageError("convert --out-dir needs at least one FILE");
    }
    if (options.keepExtension && options.outDirectory.empty()) {
        throw UsageError("--keep-extension names the files --out-dir writes");
    }
    if (options.allImages && options.imageGiven)
        throw UsageError("--image and --all-images exclude each other");
    if (options.rle && options.headerKind == IFF_HEADER_OS2) {
        throw UsageError("--rle: the OS/2 1.x header (--header os2) has no compression field");
    }
    return options;
}

// out.png with index 2 gives out.2.png; a name without extension gets ".2".
std::string numberedName(const std::string& path, int index) {
    const std::size_t slash = path.rfind('/');
    // A dot counts only inside the last part of the path and not as its first character after a
    // slash: a.b/c gives a.b/c.2, and dir/.bmp gives dir/.bmp.2.
    const std::size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return path + "." + std::to_string(index);
    return path.substr(0, dot) + "." + std::to_string(index) + path.substr(dot);
}

// Wrong use when an output is one of `inputs`. With --all-images the outputs
// are each OUT numbered, as many as its file has images: an input named so,
// out.3.png beside out.png, is checked as the output it would be.
void refuseInputsAsOutputs(const ConvertOptions& options, const std::vector<std::string>& inputs,
                           const std::vector<std::string>& outs) {
    const RunInputs run(inputs);
    for (const std::string& out : outs) {
        if (!options.allImages) {
            run.refuseAsOutput(out);
            continue;
        }
        // With out.png the parts to look for are "out." in front and ".png" behind, and what
        // stands between them must be an image index.
        const std::filesystem::path outPath(out);
        const std::string before = outPath.stem().string() + ".";
        const std::string after = outPath.extension().string();
        for (const std::string& input : inputs) {
            const std::string name = std::filesystem::path(input).filename().string();
            // Asks for at least one character between the two parts, which index[0] below relies
            // on. out.3.png has 9 characters against 8 and goes on with "3"; out.png has 7 and is
            // passed over.
            if (name.size() <= before.size() + after.size() || name.rfind(before, 0) != 0 ||
                name.compare(name.size() - after.size(), after.size(), after) != 0) {
                continue;
            }
            const std::string index =
                name.substr(before.size(), name.size() - before.size() - after.size());
            // Accepts just the spelling that numberedName produces: "3" but not "03". Four digits
            // at most also keep std::stoi in range.
            const bool number = index.size() <= 4 && (index == "0" || index[0] != '0') &&
                                index.find_first_not_of("0123456789") == std::string::npos;
            // Only file names were compared so far; the directories count here, so an out.3.png in
            // another directory is no clash.
            if (number) run.refuseAsOutput(numberedName(out, std::stoi(index)));
        }
    }
}

// DIR/FOLDER/name with the extension of `format` in place of the input's, or
// after it (a.bmp.png) with --keep-extension. '/' works on Windows too.
std::string nameInDirectory(const ConvertOptions& options, const FoundFile& input,
                            FileFormat format) {
    const std::filesystem::path name = std::filesystem::path(input.path).filename();
    std::string out = options.outDirectory;
    // back() needs a name that is not empty, which parseOptions has made sure of.
    if (out.back() != '/' && out.back() != std::filesystem::path::preferred_separator) out += '/';
    if (!input.folder.empty()) out += std::filesystem::path(input.folder).generic_string() + '/';
    // With --out-dir out, the folder sub and the file a.bmp, PNG output is out/sub/a.png, or
    // out/sub/a.bmp.png with --keep-extension. Only the last extension goes: a.b.bmp becomes
    // a.b.png.
    return out + (options.keepExtension ? name : name.stem()).string() +
           (format == FileFormat::png ? ".png" : ".bmp");
}

// Called with the image as fitted, so it judges the depth that will be written, not the input's:
// --bits 8 can make an image acceptable here.
void checkRle(const Image& image, const std::string& in) {
    const ImageFormat& f = image.format;
    const bool colour = f.kind == PixelKind::rgb || f.kind == PixelKind::rgba;
    const bool fits = !colour && (f.depth == 4 || f.depth == 8);
    if (!fits) {
        // For colour images depth counts one sample, so the bits per pixel follow from the kind.
        const int bits = f.kind == PixelKind::rgba ? 32 : f.kind == PixelKind::rgb ? 24 : f.depth;
        throw FileError(in,
                        "--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with " +
                            std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per pixel");
    }
}

struct Outcome {
    int status = 0;
    std::string messages;  // whole lines for stderr
};

// One input's conversion, meant to be run once, with the result left in outcome. It keeps a
// reference to the options, which must outlive it. The thread count is passed on for PNG output
// only.
class Conversion {
   public:
    Conversion(const ConvertOptions& options, std::string in, std::string out, FileFormat to,
               int threads)
        : options_(options), in_(std::move(in)), out_(std::move(out)), to_(to), threads_(threads) {}
    void run();
    Outcome outcome;

   private:
    std::string outName(int k) const { return options_.allImages ? numberedName(out_, k) : out_; }
    // The reference stays good while outputs_ grows, because the vector holds pointers. Each
    // object lives until run ends, so that all can be committed together.
    OutputFile& newOutput(int k) {
        outputs_.push_back(std::make_unique<OutputFile>(outName(k)));
        return *outputs_.back();
    }
    void writeBmpImage(Image image, const std::string& file, int k) {
        // The name of OUT alone chooses between an icon and a plain bitmap; 0 means it is no icon
        // name.
        if (const int type = iconTypeFromName(out_); type != 0) {
            IconFitOptions fit;
            fit.type = type;
            fit.bits = options_.fit.bits;
            fit.dropAlpha = options_.fit.dropAlpha;
            fit.reduce = options_.fit.reduce;
            // --reduce stands for two permissions here: fewer colours, and a mask of on and off in
            // place of alpha between 1 and 254.
            fit.partialAlpha = options_.fit.reduce;
            std::vector<IconImage> icons;
            icons.push_back(fitForIcon(std::move(image), fit, file));
            placeHotspot(icons.back(), std::nullopt, file);
            // Made only after the fitting went through, so a refused image has no output begun.
            // The bitmap route below keeps the same order.
            OutputFile& output = newOutput(k);
            // As --header says for plain bitmaps: os2, os2v2, or an array of 2.x headers.
            const int header = options_.headerKind;
            writeIcons(output.writePath(), output.shown(), icons,
                       {header == IFF_HEADER_ARRAY, header == 0 || header == IFF_HEADER_OS2});
            return;
        }
        // A copy, since the options are shared; alpha is set here because it hangs on the header
        // to be written.
        FitOptions fit = options_.fit;
        // Not choosing a header counts as windows, as it does when the header is picked further
        // down. With the other headers the fitting is told that alpha cannot be kept.
        fit.alpha = options_.headerKind == 0 || options_.headerKind == IFF_HEADER_WINDOWS;
        image = fitForBmp(std::move(image), fit, file);
        if (options_.rle) checkRle(image, file);
        OutputFile& output = newOutput(k);
        const int header = options_.headerKind == 0 ? IFF_HEADER_WINDOWS : options_.headerKind;
        writeBmp(output.writePath(), output.shown(), image, {header, options_.rle});
    }
    // Both callers come here after the rows are read and before they are released. The output is
    // kept and committed all the same; only the status becomes 1. The image number is given when
    // the file holds several.
    void warnMissing(const BmpRows& rows, const std::string& file, int k, int imageCount) {
        if (rows.missingLines() == 0) return;
        const std::string which = imageCount > 1 ? "image " + std::to_string(k) + ": " : "";
        outcome.messages += errorLine(FileError(
            file, which + std::to_string(rows.missingLines()) + " of " +
                      std::to_string(rows.format().height) +
                      " lines missing, written as index 0 (first: " + rows.firstProblem() + ")"));
        outcome.status = 1;
    }
    void takeAlpha(BmpReader& reader, const Input& input) {
        // The conversion goes on after this message and its status is not touched.
        if (const auto problem = askForAlpha(reader, input.path)) {
            outcome.messages +=
                errorLine(FileError(input.shown, *problem + "; written opaque, as stored"));
        }
        // Asked after askForAlpha, and only on the way to PNG. An image that does bring
        // transparency is refused with --bits here, before any of its rows are read.
        if (reader.alpha() && options_.fit.bits != 0) {
            throw FileError(
                input.shown,
                (reader.imageCount() > 1 ? "image " + std::to_string(reader.selected()) + ": "
                                         : std::string()) +
                    "carries transparency, which --bits " + std::to_string(options_.fit.bits) +
                    " cannot keep; --no-alpha converts it as stored");
        }
    }
    void fromPng(const Input& input);
    void fromBmp(const Input& input);

    const ConvertOptions& options_;
    std::string in_, out_;
    FileFormat to_;
    int threads_;
    std::vector<std::unique_ptr<OutputFile>> outputs_;
};

void Conversion::fromPng(const Input& input) {
    // --image 0 passes, and so does --all-images, which writes the one image under the index 0:
    // out.bmp becomes out.0.bmp.
    if (options_.image != 0) {
        throw FileError(input.shown, "a PNG holds one image; there is no image " +
                                         std::to_string(options_.image));
    }
    // With --out-dir and --to png each PNG among the files ends here, and fails alone while the
    // others go on.
    if (to_ == FileFormat::png) {
        throw FileError(input.shown, "is a PNG already; bmpline converts to or from BMP");
    }
    std::unique_ptr<RowReader> rows = openPng(input, options_.maxPixels);
    // Judged from the format before the pixels are read, so a refusal costs no decoding.
    checkFitsBmp(rows->format(), options_.fit, input.shown);
    Image image = readAllRows(*rows);
    // The image holds all pixels by now, so the PNG reader can go before the writing starts.
    rows.reset();
    writeBmpImage(std::move(image), input.shown, 0);
}

// PNG output takes all images through one reader and can stream their rows. BMP output uses this
// reader to learn the number of images and to check the index, then opens a new one for every
// image it converts.
void Conversion::fromBmp(const Input& input) {
    requireBmp(input);
    const BmpReadOptions read{options_.maxPixels, options_.partial};
    // One budget for the whole file: each image is charged to it, so many small images can exceed
    // --max-pixels together. It outlives the readers for that reason.
    PixelBudget budget(input.shown, options_.maxPixels);
    int count = 0;
    {
        BmpReader reader(input.path, input.shown);
        count = reader.imageCount();
        if (!options_.allImages) reader.select(options_.image);  // says when there is none
        const int first = options_.allImages ? 0 : options_.image;
        const int last = options_.allImages ? count - 1 : options_.image;
        if (to_ == FileFormat::png) {
            for (int k = first; k <= last; ++k) {
                // The steps of a round build on each other: select the image, note its depth, ask
                // for alpha, charge its pixels, and only then start decoding.
                reader.select(k);
                // Before alpha turns it into RGBA: an icon's colour bitmap or masks.
                const bool paletteColours = reader.facts().bits <= 8;
                if (options_.alpha) takeAlpha(reader, input);
                // Before the rows are asked for, so an image that exceeds the budget is refused
                // without being decoded.
                reader.chargeTo(budget);
                auto rows = reader.rows(read);
                // Without --bits the rows go straight from reader to writer, and the image is not
                // gathered here as a whole.
                if (options_.fit.bits == 0) {
                    OutputFile& output = newOutput(k);
                    writePng(output.writePath(), output.shown(), *rows, threads_,
                             defaultPngEncoding(rows->format(), paletteColours));
                } else {
                    // Another depth than the file's: the picture is fitted whole first.
                    checkFitsBmp(rows->format(), options_.fit, input.shown);
                    // Fitting needs all pixels at once. rows itself is kept, because warnMissing
                    // asks it about the lines afterwards.
                    const Image image = fitForBmp(readAllRows(*rows), options_.fit, input.shown);
                    ImageRows fitted(image);
                    OutputFile& output = newOutput(k);
                    writePng(output.writePath(), output.shown(), fitted, threads_);
                }
                // Comes last because the rows were pulled either by writePng or by readAllRows
                // above.
                warnMissing(*rows, input.shown, k, count);
            }
            reader.close();
            return;
        }
    }
    // BMP to BMP: images as stored, since a plain BMP written here keeps no
    // mask; to an icon, with their transparency. Each image is read whole and
    // its reader closed before the writer opens, so that a conversion holds
    // one of the module's handles.
    const int first = options_.allImages ? 0 : options_.image;
    const int last = options_.allImages ? count - 1 : options_.image;
    // The index was already checked by the first reader, so a wrong --image fails before this
    // loop.
    for (int k = first; k <= last; ++k) {
        Image image;
        {
            BmpReader reader(input.path, input.shown);
            reader.select(k);
            // Transparency is asked for only when OUT is an icon and --no-alpha was not given; in
            // all other cases the image is read as stored.
            if (iconTypeFromName(out_) != 0 && options_.alpha) {
                if (const auto problem = askForAlpha(reader, input.path)) {
                    outcome.messages +=
                        errorLine(FileError(input.shown, *problem + "; written opaque, as stored"));
                }
            }
            reader.chargeTo(budget);
            auto rows = reader.rows(read);
            checkFitsBmp(rows->format(), options_.fit, input.shown);
            image = readAllRows(*rows);
            warnMissing(*rows, input.shown, k, count);
            // The rows go before the reader they came from is closed.
            rows.reset();
            reader.close();
        }
        // Stands outside the block above, so that the reader is gone when the writer opens its
        // file.
        writeBmpImage(std::move(image), input.shown, k);
    }
}

// Turns every failure thrown as a standard exception into a message and status 1. convertMany
// depends on it: an exception leaving a thread's function would end the whole process.
void Conversion::run() {
    try {
        const Input input = openInput(in_, options_.maxPixels);
        const FileFormat from = inputFormat(input, options_.from);
        // Whatever is not recognised as PNG goes to fromBmp, which begins by requiring a BMP.
        if (from == FileFormat::png) {
            fromPng(input);
        } else {
            fromBmp(input);
        }
        // Only now that every output is complete do they take their names.
        commitAll(outputs_);
    } catch (const FileError& error) {
        outcome.messages += errorLine(error);
        outcome.status = 1;
    } catch (const std::bad_alloc&) {
        outcome.messages += errorLine(FileError(in_, "out of memory"));
        outcome.status = 1;
    } catch (const std::exception& error) {
        outcome.messages += errorLine(FileError(in_, error.what()));
        outcome.status = 1;
    }
    // Reached after success and failure alike, so no OutputFile stays open while the caller waits
    // for its turn to report.
    outputs_.clear();
}

FileFormat outputFormat(const ConvertOptions& options, const std::string& out) {
    FileFormat format = options.to;
    // --to goes before the name; without it the name has to tell, so standard output needs --to.
    if (format == FileFormat::unknown) format = formatFromName(out);
    if (format != FileFormat::bmp && format != FileFormat::png) {
        throw UsageError("cannot tell the format of '" + out +
                         "' from its name; use --to bmp or --to png");
    }
    // Header kind and RLE are BMP matters, and are refused here as wrong use instead of being
    // ignored.
    if (format == FileFormat::png && (options.headerKind != 0 || options.rle)) {
        throw UsageError("--header and --rle are for BMP output");
    }
    if (format == FileFormat::bmp && iconTypeFromName(out) != 0) {
        if (options.rle) throw UsageError("--rle: icons and pointers take no compression");
        if (options.headerKind == IFF_HEADER_WINDOWS) {
            throw UsageError("--header windows: " + out +
                             " is an OS/2 icon or pointer, whose headers are OS/2's");
        }
    }
    return format;
}

int convertOne(const ConvertOptions& options) {
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    const FileFormat to = outputFormat(options, out);
    if (options.allImages && out == "-") {
        throw UsageError("--all-images writes one file per image; OUT cannot be -");
    }
    // Found early, this is wrong use with status 2; fromPng would report the same case as a failed
    // conversion with status 1.
    if (to == FileFormat::png &&
        chooseFormat(options.from, formatFromBytes(in), in) == FileFormat::png) {
        throw UsageError("both files are PNG; bmpline converts to or from BMP");
    }
    // The form with an error code does not throw, so a missing input is left for the conversion to
    // report.
    if (std::error_code error; std::filesystem::is_directory(in, error)) {
        throw UsageError(in +
                         " is a directory; convert DIR --out-dir OUT converts the files in it");
    }
    refuseInputsAsOutputs(options, {in}, {out});
    // A single file gets all the jobs as threads for its PNG rows.
    Conversion conversion(options, in, out, to, options.jobs);
    conversion.run();
    std::fputs(conversion.outcome.messages.c_str(), stderr);
    return conversion.outcome.status;
}

// Many files, on `jobs` threads; failures are reported in the order of the
// files whatever order they finish in.
int convertMany(const ConvertOptions& options) {
    // Kept until the planning is over, so that wrong use is reported before anything else is.
    std::vector<FileError> walkFailures;
    const std::vector<FoundFile> found = expandDirectories(options.files, walkFailures);
    const std::size_t count = found.size();
    std::vector<std::string> ins, outs;
    std::vector<FileFormat> formats;
    // From each output name to the input that claimed it first.
    std::map<std::string, std::string> claimed;
    for (const FoundFile& file : found) {
        const std::string& in = file.path;
        if (in == "-") throw UsageError("--out-dir converts files; standard input has no name");
        FileFormat to = options.to;
        // Without --to every file changes sides by its own format, so one run can write PNG and
        // BMP files.
        if (to == FileFormat::unknown) {
            const FileFormat from = chooseFormat(options.from, formatFromBytes(in), in);
            to = from == FileFormat::png ? FileFormat::bmp : FileFormat::png;
        }
        // Checked per file, because the target may have been derived: --rle with a BMP among the
        // files and no --to leads to PNG for that file, and stops the run.
        if (to == FileFormat::png && (options.headerKind != 0 || options.rle)) {
            throw UsageError("--header and --rle are for BMP output; add --to bmp");
        }
        const std::string out = nameInDirectory(options, file, to);
        // emplace leaves an existing entry alone, so at is the earlier input. a.bmp and a.ico both
        // lead to a.png and get the hint at --keep-extension; x/a.bmp and y/a.bmp would collide
        // even with it and do not.
        if (const auto [at, added] = claimed.emplace(out, in); !added) {
            // Names that differ in their extension only can be kept apart.
            const bool kept =
                options.keepExtension || std::filesystem::path(at->second).filename() ==
                                             std::filesystem::path(in).filename();
            throw UsageError(at->second + " and " + in + " would both be written to " + out +
                             (kept ? "" : "; --keep-extension names them apart"));
        }
        ins.push_back(in);
        outs.push_back(out);
        formats.push_back(to);
    }
    // The last check of the plan: up to here nothing has been created or written, so wrong use
    // leaves no trace.
    refuseInputsAsOutputs(options, ins, outs);
    // Made unless it exists (as a directory or not: a file there fails its writes).
    std::error_code made;
    if (!std::filesystem::create_directory(options.outDirectory, made) && made &&
        made != std::errc::file_exists) {
        throw FileError(options.outDirectory, "cannot create: " + made.message());
    }
    int status = 0;
    for (const FileError& failure : walkFailures) {
        reportError(failure);
        status = 1;
    }
    // Also keeps the number of workers below from being 0, which the division there could not
    // take.
    if (count == 0) return status;
    // Files found below a directory keep their place below DIR; a folder
    // that cannot be made fails the writes into it, which say so.
    for (const std::string& out : outs) {
        std::filesystem::create_directories(std::filesystem::path(out).parent_path(), made);
    }
    // Files come first and the jobs left over go to PNG rows. With 8 jobs, 3 files get 3 workers
    // of 8 / 3 = 2 threads each, and 100 files get 8 workers of one thread.
    const int workers = static_cast<int>(std::min<std::size_t>(count, options.jobs));
    const int threadsEach = std::max(1, options.jobs / workers);
    // The progress line is drawn with control sequences, which would clutter a log, so it needs a
    // terminal.
    const bool progress = count > 1 && !options.quiet && isatty(STDERR_FILENO) != 0;

    std::vector<Outcome> outcomes(count);
    // vector<bool> packs its flags into shared bytes, so even different elements must be written
    // under the lock.
    std::vector<bool> finished(count, false);
    // Hands out the files: each increment gives one index to one thread.
    std::atomic<std::size_t> next{0};
    std::mutex reporting;
    std::size_t reported = 0, done = 0;
    // Run by every worker. A conversion touches only its own object and runs unlocked; what the
    // threads share is changed below under the lock.
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            Conversion conversion(options, ins[i], outs[i], formats[i], threadsEach);
            conversion.run();
            // Held to the end of the round, over the counters, the status and all printing, so
            // that messages do not mix.
            const std::lock_guard<std::mutex> held(reporting);
            outcomes[i] = std::move(conversion.outcome);
            finished[i] = true;
            ++done;
            // Wipes the progress line first, so that messages start on a clean line.
            if (progress) std::fputs("\r\033[K", stderr);
            // Prints as far as the finished files reach without a gap. If files 1 and 2 end before
            // file 0, nothing is printed until file 0 is done; then all three follow in order.
            for (; reported < count && finished[reported]; ++reported) {
                std::fputs(outcomes[reported].messages.c_str(), stderr);
                // The highest status wins, so one failed file is enough to make the run return 1.
                status = std::max(status, outcomes[reported].status);
            }
            // Not drawn after the last file, so no progress line is left behind at the end.
            if (progress && done < count) {
                std::fprintf(stderr, "bmpline: %zu of %zu files converted", done, count);
            }
            std::fflush(stderr);
        }
    };
    std::vector<std::thread> threads;
    try {
        // Counts from 1 because the calling thread is a worker too. With one worker no thread is
        // started at all.
        for (int t = 1; t < workers; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones there share the files.
    }
    work();
    // The threads use this function's locals by reference, so all must end before it returns.
    // After that status can be read without the lock.
    for (std::thread& thread : threads) thread.join();
    return status;
}

}  // namespace

int runConvert(const std::vector<std::string>& args) {
    // Lives here for the whole run, since each Conversion only refers to it.
    const ConvertOptions options = parseOptions(args);
    return options.outDirectory.empty() ? convertOne(options) : convertMany(options);
}

}  // namespace bmpline::tool
