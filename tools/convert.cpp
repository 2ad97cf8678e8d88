// bmpline convert: BMP <-> PNG, and BMP into any BMP variant.
#include <memory>
#include <string>
#include <vector>

#include "bmp_io.h"
#include "commands.h"
#include "fit.h"
#include "output_file.h"
#include "png_io.h"

namespace bmpline::tool {

const char* const CONVERT_HELP =
    "usage: bmpline convert IN OUT [OPTIONS]\n"
    "\n"
    "Converts between BMP and PNG, or re-encodes a BMP as another BMP variant. The\n"
    "formats come from the names (.bmp .dib .ico .ptr, .png); an IN without either\n"
    "is recognised by its first bytes. Nothing is lost without asking: a conversion\n"
    "that would lose pixels, transparency or precision is refused, unless an option\n"
    "below allows it. OUT appears only when it is complete.\n"
    "\n"
    "  --header windows|os2|os2v2|array   BMP header to write (default windows)\n"
    "  --rle                  RLE8 / RLE4 compression (4- and 8-bit images)\n"
    "  --image N              the image of a bitmap array to convert (default 0)\n"
    "  --all-images           every image of a bitmap array, to OUT with the index\n"
    "                         before the extension (out.png: out.0.png, out.1.png, ...)\n"
    "  --bits 1|4|8|24        bits per pixel to write (default: what the image needs)\n"
    "  --from bmp|png, --to bmp|png   formats, where the names do not tell\n"
    "  --drop-alpha           allow discarding transparency\n"
    "  --reduce               allow rounding 16-bit samples to 8 bits and\n"
    "                         approximating colours a smaller palette cannot hold\n"
    "\n"
    "Exit status 0 on success, 1 when the conversion failed or was refused, 2 for\n"
    "wrong use.\n";

namespace {

struct ConvertOptions {
    std::string in, out;
    FileFormat from = FileFormat::unknown, to = FileFormat::unknown;
    int headerKind = 0;  // 0: not chosen
    bool rle = false;
    int image = 0;
    bool imageGiven = false;
    bool allImages = false;
    FitOptions fit;
};

int parseNumber(const std::string& option, const std::string& value) {
    std::size_t used = 0;
    int number = -1;
    try {
        number = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != value.size() || value.empty() || number < 0) {
        throw UsageError(option + " takes a number from 0 up, not '" + value + "'");
    }
    return number;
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
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--header") {
            options.headerKind = parseHeader(value());
        } else if (arg == "--rle") {
            options.rle = true;
        } else if (arg == "--image") {
            options.image = parseNumber(arg, value());
            options.imageGiven = true;
        } else if (arg == "--all-images") {
            options.allImages = true;
        } else if (arg == "--bits") {
            const std::string& bits = value();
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
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("convert: unknown option '" + arg + "'");
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) throw UsageError("convert takes IN and OUT");
    options.in = files[0];
    options.out = files[1];
    if (options.allImages && options.imageGiven)
        throw UsageError("--image and --all-images exclude each other");
    if (options.from == FileFormat::unknown) {
        options.from = formatFromName(options.in);
        if (options.from != FileFormat::png && options.from != FileFormat::bmp) {
            options.from = formatFromContent(options.in) == FileFormat::png ? FileFormat::png
                                                                            : FileFormat::bmp;
        }
    }
    if (options.to == FileFormat::unknown) {
        options.to = formatFromName(options.out);
        if (options.to != FileFormat::png && options.to != FileFormat::bmp) {
            throw UsageError("cannot tell the format of '" + options.out +
                             "' from its name; use --to bmp or --to png");
        }
    }
    if (options.from == FileFormat::png && options.to == FileFormat::png) {
        throw UsageError("both files are PNG; bmpline converts to or from BMP");
    }
    if (options.to == FileFormat::png && (options.headerKind != 0 || options.rle)) {
        throw UsageError("--header and --rle are for BMP output");
    }
    if (options.headerKind == 0) options.headerKind = IFF_HEADER_WINDOWS;
    if (options.rle && options.headerKind == IFF_HEADER_OS2) {
        throw UsageError("--rle: the OS/2 1.x header (--header os2) has no compression field");
    }
    return options;
}

// out.png with index 2 gives out.2.png; a name without extension gets ".2".
std::string numberedName(const std::string& path, int index) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return path + "." + std::to_string(index);
    return path.substr(0, dot) + "." + std::to_string(index) + path.substr(dot);
}

std::vector<Image> readImages(const ConvertOptions& options) {
    std::vector<Image> images;
    if (options.from == FileFormat::png) {
        if (options.image != 0)
            throw ToolError(options.in, "a PNG holds one image; there is no image " +
                                            std::to_string(options.image));
        images.push_back(readPng(options.in));
        return images;
    }
    BmpReader reader(options.in);
    const int first = options.allImages ? 0 : options.image;
    const int last = options.allImages ? reader.imageCount() - 1 : options.image;
    for (int k = first; k <= last; ++k) {
        reader.select(k);
        images.push_back(reader.readPixels());
    }
    reader.close();
    return images;
}

void checkRle(const Image& image, const std::string& in) {
    const bool fits = image.kind != PixelKind::rgb && (image.depth == 4 || image.depth == 8);
    if (!fits) {
        const int bits = image.kind == PixelKind::rgb ? 24 : image.depth;
        throw ToolError(in,
                        "--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with " +
                            std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per pixel");
    }
}

}  // namespace

int runConvert(const std::vector<std::string>& args) {
    const ConvertOptions options = parseOptions(args);
    try {
        std::vector<Image> images = readImages(options);
        for (Image& image : images) {
            image = fitForBmp(std::move(image), options.fit, options.in);
            if (options.rle) checkRle(image, options.in);
        }
        std::vector<std::unique_ptr<OutputFile>> outputs;
        for (std::size_t k = 0; k < images.size(); ++k) {
            const std::string name =
                options.allImages ? numberedName(options.out, static_cast<int>(k)) : options.out;
            outputs.push_back(std::make_unique<OutputFile>(name));
            const OutputFile& output = *outputs.back();
            if (options.to == FileFormat::png) {
                writePng(output.temporaryPath(), name, images[k]);
            } else {
                writeBmp(output.temporaryPath(), name, images[k],
                         {options.headerKind, options.rle});
            }
        }
        // Only now that every output is complete do they take their names.
        for (const auto& output : outputs) output->commit();
    } catch (const ToolError& error) {
        reportError(error);
        return 1;
    }
    return 0;
}

}  // namespace bmpline::tool
