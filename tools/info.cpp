// bmpline info: what a BMP file holds, as the module reads it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "host/bmp/bmp_io.h"
#include "host/bmp/result_names.h"
#include "host/bmp/stored_headers.h"
#include "host/bmp/transparency.h"
#include "host/files/input.h"
#include "json.h"
#include "refusal_reason.h"

namespace bmpline::tool {

// Reads BMP files and reports each as text or JSON. For one file at a time, runInfo has inspect
// fill a FileInfo, then passes it to printText or jsonObject. A FileError is kept inside the
// FileInfo instead of ending the run, so what was learned before the failure is still printed and
// the next file still gets its turn. Facts come from two sources, the BmpReader and the stored
// header bytes, matched by image index. A headerKind of 0 tells the printers that the file was not
// opened.
const char* const INFO_HELP =
    "usage: bmpline info [--json | --json-array] FILE...\n"
    "\n"
    "Shows, for each FILE, the header variant (Windows, OS/2 1.x, OS/2 2.x or an OS/2\n"
    "bitmap array with the types of its elements), the file size, and for every image:\n"
    "width, height (of an icon or pointer its picture's, beside the stored height\n"
    "where that differs), whether the lines are stored top-down, bits per pixel,\n"
    "colour class, compression, resolution in dpi, palette entries, where the pixel\n"
    "data start, the transparency an image carries (icon or pointer mask, alpha bit\n"
    "fields), and an icon's or pointer's hotspot (from the top-left corner, and as\n"
    "stored, y from the bottom line). Every line of pixel data is read, so a\n"
    "damaged or truncated file fails. A FILE of - is standard input.\n"
    "\n"
    "  --json           one JSON object per file and line (schema: man bmpline)\n"
    "  --json-array     the same objects as one JSON array\n"
    "  --max-pixels N   refuse images of more pixels, and files whose images hold\n"
    "                   more together (default 178956970)\n"
    "\n"
    "Exit status 0 when every file was read, 1 otherwise.\n";

namespace {

// inspect fills one of these per image it reaches, and both printers take all they say about the
// image from it.
struct ImageInfo {
    int index = 0;
    BmpImageFacts facts;  // as the module reports the image as stored
    // The picture's height as the module delivers it: a mono icon's or
    // pointer's stored height holds its two masks, the picture half of it.
    int pictureHeight = 0;
    StoredImage stored;  // as the header bytes say
    Transparency transparency = Transparency::none;
    bool rgba = false;     // the module delivers it as RGBA
    int alphaRefusal = 0;  // why not, when it carries transparency
};

// After a failure, the fields not yet reached keep their defaults. imageCount is what the reader
// announced, so it can be larger than images.size() when reading stopped partway.
struct FileInfo {
    std::string path;
    std::optional<std::uintmax_t> fileBytes;
    std::string notRegular;  // what it is when it is not a regular file
    int headerKind = 0;      // 0 until the module has opened the file
    int imageCount = 0;
    StoredHeaders header;
    std::vector<ImageInfo> images;
    std::optional<FileError> error;
};

// Worked out from the depth alone: 1 bit gives 2 entries, 4 give 16, 8 give 256, and 24 give 0,
// for no palette.
int paletteEntries(const StoredImage& image) {
    return image.colour.bitCount <= 8 ? 1 << image.colour.bitCount : 0;
}

// Turns a FileError into part of the result; other exceptions pass through to the caller. The
// order of the steps matters, as each one that succeeds leaves its facts in info for the report.
FileInfo inspect(const std::string& path, std::uint64_t maxPixels) {
    FileInfo info;
    info.path = path;
    try {
        const Input input = openInput(path, maxPixels);
        info.fileBytes = input.fileBytes;
        info.notRegular = input.notRegular;
        requireBmp(input);
        BmpReader reader(input.path, input.shown);
        info.headerKind = reader.headerKind();
        info.imageCount = reader.imageCount();
        info.header = readStoredHeaders(input.path);
        // One budget serves the whole file, so an array can be refused for the sum of its images
        // even when each alone is within maxPixels.
        PixelBudget budget(input.shown, maxPixels);
        reader.forEachImage([&](int k) {
            ImageInfo image;
            image.index = k;
            image.facts = reader.facts();
            // The stored headers may list fewer images than the reader does; such an image keeps a
            // default StoredImage instead of one read past the end.
            if (k < static_cast<int>(info.header.images.size())) {
                image.stored = info.header.images[static_cast<std::size_t>(k)];
            }
            // With RGBA delivery on, the lines read below take in the masks too.
            image.rgba = reader.deliverAlpha(true);
            // Asked again after deliverAlpha, because the facts copied above keep the stored
            // height: a mono icon stored 64 high has a picture of 32. abs() drops the sign that
            // marks top-down lines.
            image.pictureHeight = std::abs(reader.facts().height);
            image.alphaRefusal = reader.alphaRefusal();
            image.transparency = transparencyOf(image.stored, image.alphaRefusal);
            // Added before its lines are read, so an image with truncated data still shows in the
            // report beside the error. The budget is charged next, ahead of the costly reading.
            info.images.push_back(image);
            reader.chargeTo(budget);
            reader.checkLines(maxPixels);  // every line must be there
        });
        reader.close();
    } catch (const FileError& error) {
        // A headerKind still 0 means that the failure came before the reader had opened the file.
        // Only then is a bad format reworded by describeRefusal; a later failure, such as a
        // damaged line, keeps its own message.
        const bool refused = info.headerKind == 0 && error.resultCode == IFF_BADFORMAT;
        info.error = refused ? FileError(path, describeRefusal(path), IFF_BADFORMAT) : error;
    }
    return info;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

// Prints nothing for a file that could not be opened; its error line from runInfo is then all the
// user sees.
void printText(const FileInfo& info) {
    if (info.headerKind != 0) {
        std::string line = info.path + ": " + headerKindWords(info.headerKind);
        if (info.headerKind == IFF_HEADER_ARRAY) {
            std::vector<std::string> types;
            for (const StoredImage& image : info.header.images) types.push_back(typeText(image));
            line += ", " + std::to_string(info.imageCount) +
                    (info.imageCount == 1 ? " image" : " images") + " (" + joined(types) + "), " +
                    std::to_string(info.header.form.infoHeaderBytes) + "-byte info headers";
        } else {
            line += ", " + std::to_string(info.header.form.infoHeaderBytes) + "-byte info header";
        }
        // The size is left out when unknown, and the kind of source named instead: "standard
        // input" stands without an article, other kinds get "a ".
        if (info.fileBytes) {
            line += ", " + std::to_string(*info.fileBytes) + " bytes";
        } else if (!info.notRegular.empty()) {
            line += ", read from " + std::string(info.notRegular == "standard input" ? "" : "a ") +
                    info.notRegular;
        }
        std::printf("%s\n", line.c_str());
    }
    for (const ImageInfo& image : info.images) {
        const BmpImageFacts& f = image.facts;
        const StoredImage& stored = image.stored;
        // The stored height is added only where it differs from the picture's, as in "32 x 32
        // (stored height 64)" for a mono icon.
        std::string line = "  image " + std::to_string(image.index) + ": " + typeText(stored) +
                           ", " + std::to_string(f.width) + " x " +
                           std::to_string(image.pictureHeight) +
                           (image.pictureHeight != std::abs(f.height)
                                ? " (stored height " + std::to_string(std::abs(f.height)) + ")"
                                : "") +
                           (f.height < 0 ? ", top-down" : ", bottom-up") + ", " +
                           std::to_string(stored.colour.bitCount) +
                           (stored.colour.bitCount == 1 ? " bit, " : " bits, ") +
                           colourClassWords(f.colourClass) + ", " + compressionWords(stored);
        // A header without resolution fields is told apart from one whose fields are both zero. If
        // just one is zero, both are printed, as in "0 x 96 dpi".
        if (!f.hasResolutionFields) {
            line += ", no resolution fields";
        } else if (f.xDpi == 0 && f.yDpi == 0) {
            line += ", no resolution set";
        } else {
            line += ", " + std::to_string(f.xDpi) + " x " + std::to_string(f.yDpi) + " dpi";
        }
        const int entries = paletteEntries(stored);
        line += entries == 0 ? ", no palette" : ", " + std::to_string(entries) + " palette entries";
        if (const auto offset = dataOffset(stored)) {
            line += ", pixel data at " + std::to_string(*offset);
        }
        if (image.transparency != Transparency::none) {
            line += std::string(", transparent: ") + transparencyWords(image.transparency);
            // An image can carry transparency that the reader does not deliver as RGBA, so the
            // reason is given beside the kind.
            if (!image.rgba) {
                line += " (not delivered: " + alphaRefusalReason(stored, image.alphaRefusal) + ")";
            }
        }
        if (isIcon(stored)) {
            line += ", hotspot " + std::to_string(f.hotspotX) + "," +
                    std::to_string(flippedRow(f.hotspotY, iconHeight(stored))) +
                    " from the top left (stored " + std::to_string(f.hotspotX) + "," +
                    std::to_string(f.hotspotY) + ")";
        }
        std::printf("%s\n", line.c_str());
    }
}

// Gives the bare JSON null for a missing value, which keeps unknown apart from a real 0.
template <typename T>
std::string jsonOr(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "null";
}

// Writes the same keys whether or not the file could be read, with null for what is unknown, so a
// consumer need not test for missing ones. The object ends without newline or comma, as runInfo
// adds what the chosen output needs.
std::string jsonObject(const FileInfo& info) {
    const bool opened = info.headerKind != 0;
    std::string out = "{\"file\":" + jsonString(info.path);
    // The std::string is needed because two character pointers cannot be joined with +.
    out += ",\"ok\":" + std::string(info.error ? "false" : "true");
    out += ",\"error\":" + (info.error ? jsonString(info.error->what()) : "null");
    // Null has two causes here: no error at all, or an error that has no module code behind it.
    out += ",\"resultCode\":" + (info.error && info.error->resultCode != 0
                                     ? jsonString(resultName(info.error->resultCode))
                                     : "null");
    out += ",\"fileBytes\":" + jsonOr(info.fileBytes);
    out += ",\"header\":" + (opened ? jsonString(headerKindOption(info.headerKind)) : "null");
    out += ",\"infoHeaderBytes\":" +
           (opened ? std::to_string(info.header.form.infoHeaderBytes) : "null");
    out += ",\"imageCount\":" + (opened ? std::to_string(info.imageCount) : "null");
    out += ",\"elements\":";
    // Null means that the file is no array; an array whose headers list nothing would give []
    // instead.
    if (info.headerKind == IFF_HEADER_ARRAY) {
        out += "[";
        for (std::size_t i = 0; i < info.header.images.size(); ++i) {
            out += (i == 0 ? "" : ",") + jsonString(typeText(info.header.images[i]));
        }
        out += "]";
    } else {
        out += "null";
    }
    out += ",\"images\":[";
    for (std::size_t i = 0; i < info.images.size(); ++i) {
        const ImageInfo& image = info.images[i];
        const BmpImageFacts& f = image.facts;
        const StoredImage& stored = image.stored;
        out += i == 0 ? "{" : ",{";
        out += "\"index\":" + std::to_string(image.index);
        out += ",\"type\":" + jsonString(typeText(stored));
        out += ",\"width\":" + std::to_string(f.width);
        // The sign of the stored height moves into topDown: -48 is written as height 48 with
        // topDown true.
        out += ",\"height\":" + std::to_string(std::abs(f.height));
        out += ",\"topDown\":" + std::string(f.height < 0 ? "true" : "false");
        out += ",\"bits\":" + std::to_string(stored.colour.bitCount);
        out += ",\"class\":" + jsonString(colourClassKey(f.colourClass));
        out += ",\"compression\":" + jsonString(compressionKey(stored));
        out += ",\"resolution\":" +
               (f.hasResolutionFields
                    ? "{\"x\":" + std::to_string(f.xDpi) + ",\"y\":" + std::to_string(f.yDpi) + "}"
                    : std::string("null"));
        out += ",\"paletteEntries\":" + std::to_string(paletteEntries(stored));
        out += ",\"dataOffset\":" + jsonOr(dataOffset(stored));
        // A null pointer from transparencyKey becomes the JSON null, without quotes.
        const char* kind = transparencyKey(image.transparency);
        out += ",\"transparency\":" + (kind != nullptr ? jsonString(kind) : "null");
        out += ",\"rgba\":" + std::string(image.rgba ? "true" : "false");
        // Added last, as the schema promises: "height" stays the stored one.
        out += ",\"pictureHeight\":" + std::to_string(image.pictureHeight);
        auto point = [](int x, int y) {
            return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
        };
        // Both hotspot keys are null for an image that is not an icon or pointer, so they are not
        // mistaken for a hotspot at 0,0.
        const bool icon = isIcon(stored);
        out += ",\"hotspot\":" +
               (icon ? point(f.hotspotX, flippedRow(f.hotspotY, iconHeight(stored))) : "null");
        out += ",\"storedHotspot\":" + (icon ? point(f.hotspotX, f.hotspotY) : "null");
        out += "}";
    }
    out += "]}";
    return out;
}

}  // namespace

// When --json and --json-array are both given, the later one wins. One failed file makes the
// status 1 for the whole run, but the files after it are still inspected.
int runInfo(const std::vector<std::string>& args) {
    enum class Output { text, json, jsonArray } output = Output::text;
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    const std::vector<std::string> files =
        parseArguments("info", args, [&](const std::string& arg, const OptionValue& value) {
            if (arg == "--json") {
                output = Output::json;
            } else if (arg == "--json-array") {
                output = Output::jsonArray;
            } else if (arg == "--max-pixels") {
                maxPixels = parseCount(arg, value(), UINT64_MAX / 2);
            } else {
                return false;
            }
            return true;
        });
    // Thrown before the opening bracket is printed, so wrong use leaves no half-written JSON on
    // standard output.
    if (files.empty()) throw UsageError("info: no FILE given");
    int status = 0;
    if (output == Output::jsonArray) std::fputs("[", stdout);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = inspect(files[i], maxPixels);
        if (output == Output::text) {
            printText(info);
        } else {
            // --json ends each object with a newline. The array puts a comma and newline between
            // objects and nothing after the last, so two files give "[{...},", then "{...}]" on
            // the next line.
            const char* separator = output == Output::json ? "\n"
                                    : i + 1 < files.size() ? ",\n"
                                                           : "";
            std::printf("%s%s", jsonObject(info).c_str(), separator);
        }
        // Before the error line, so that the two streams keep their order.
        const auto lost = flushStandardOutput();
        // Reported before the check for lost output, so that the file's own error is still told
        // when standard output has failed as well.
        if (info.error) {
            reportError(*info.error);
            status = 1;
        }
        if (lost) throw *lost;  // no use inspecting files whose report is lost
    }
    // Reached even when some files failed, since their errors are inside the objects, so the array
    // is closed for them too.
    if (output == Output::jsonArray) std::fputs("]\n", stdout);
    return status;
}

}  // namespace bmpline::tool
