// bmpline info: what a BMP file holds, as the module reads it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bmp_io.h"
#include "commands.h"
#include "input.h"
#include "json.h"
#include "refusal_reason.h"
#include "result_names.h"

namespace bmpline::tool {

const char* const INFO_HELP =
    "usage: bmpline info [--json | --json-array] FILE...\n"
    "\n"
    "Shows, for each FILE, the header variant (Windows, OS/2 1.x, OS/2 2.x or an OS/2\n"
    "bitmap array with the types of its elements), the file size, and for every image:\n"
    "width, height, whether the lines are stored top-down, bits per pixel, colour\n"
    "class, compression, resolution in dpi, palette entries and where the pixel data\n"
    "start. Every line of pixel data is read, so a damaged or truncated file fails.\n"
    "A FILE of - is standard input.\n"
    "\n"
    "  --json           one JSON object per file and line (schema: man bmpline)\n"
    "  --json-array     the same objects as one JSON array\n"
    "  --max-pixels N   refuse images of more pixels (default 178956970)\n"
    "\n"
    "Exit status 0 when every file was read, 1 otherwise.\n";

namespace {

// Facts the module does not report, from the file's own header bytes: the
// element types of a bitmap array and where each image's pixels start.
struct HeaderBytes {
    int infoHeaderBytes = 0;
    std::vector<std::string> elementTypes;
    std::vector<std::optional<std::uint32_t>> dataOffsets;
};

class ByteReader {
   public:
    explicit ByteReader(const std::string& path) : in_(path, std::ios::binary) {}
    std::optional<std::uint32_t> u32(std::uint64_t at) { return number(at, 4); }
    std::optional<std::string> type(std::uint64_t at) {
        char pair[2];
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        if (!in_.read(pair, 2)) return std::nullopt;
        return std::string(pair, 2);
    }

   private:
    std::optional<std::uint32_t> number(std::uint64_t at, int bytes) {
        unsigned char field[4] = {};
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        if (!in_.read(reinterpret_cast<char*>(field), bytes)) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | field[i];
        return value;
    }
    std::ifstream in_;
};

// File header fields: type at 0, pixel offset at 10; the info header follows at 14.
constexpr int FILE_HEADER_BYTES = 14;
constexpr int ARRAY_HEADER_BYTES = 14;
constexpr int WIDE_FORM_FIELD = 16;  // first element's file-header size, 78 in the wide form
constexpr std::uint32_t WIDE_FORM_SIZE = 78;
constexpr int LONGEST_CHAIN = 4096;

HeaderBytes readHeaderBytes(const std::string& path, int headerKind) {
    ByteReader file(path);
    HeaderBytes facts;
    if (headerKind != IFF_HEADER_ARRAY) {
        facts.infoHeaderBytes = static_cast<int>(file.u32(FILE_HEADER_BYTES).value_or(0));
        facts.dataOffsets.push_back(file.u32(10));
        return facts;
    }
    // An array's form is set by its first element and holds for all, as the module reads it.
    const bool wide = file.u32(WIDE_FORM_FIELD) == WIDE_FORM_SIZE;
    facts.infoHeaderBytes = wide ? 64 : 12;
    std::set<std::uint32_t> visited;
    std::uint32_t element = 0;
    while (visited.insert(element).second && visited.size() <= LONGEST_CHAIN) {
        const std::uint32_t fileHeader = element + ARRAY_HEADER_BYTES;
        const std::string type = file.type(fileHeader).value_or("??");
        facts.elementTypes.push_back(type);
        std::uint32_t pixelHeader = fileHeader;
        if (type == "CI" || type == "CP") {
            // The colour bitmap's headers follow the mask's headers and its 2-entry palette.
            pixelHeader += FILE_HEADER_BYTES + facts.infoHeaderBytes + (wide ? 8 : 6);
        }
        facts.dataOffsets.push_back(file.u32(pixelHeader + 10));
        const std::optional<std::uint32_t> next = file.u32(element + 6);
        if (!next || *next == 0) break;
        element = *next;
    }
    return facts;
}

struct ImageInfo {
    int index = 0;
    std::string type;
    BmpImageFacts facts;
    std::optional<std::uint32_t> dataOffset;
};

struct FileInfo {
    std::string path;
    std::optional<std::uintmax_t> fileBytes;
    std::string notRegular;  // what it is when it is not a regular file
    int headerKind = 0;      // 0 until the module has opened the file
    int imageCount = 0;
    HeaderBytes header;
    std::vector<ImageInfo> images;
    std::optional<ToolError> error;
};

int paletteEntries(const BmpImageFacts& facts) { return facts.bits <= 8 ? 1 << facts.bits : 0; }

const char* compressionKey(const BmpImageFacts& facts) {
    if (!facts.compressed) return "none";
    return facts.bits == 4 ? "rle4" : "rle8";  // the module reads RLE4 only at 4 bits, RLE8 at 8
}

FileInfo inspect(const std::string& path, std::uint64_t maxPixels) {
    FileInfo info;
    info.path = path;
    try {
        const Input input = openInput(path);
        info.fileBytes = input.fileBytes;
        info.notRegular = input.notRegular;
        BmpReader reader(input.path, input.shown);
        info.headerKind = reader.headerKind();
        info.imageCount = reader.imageCount();
        info.header = readHeaderBytes(input.path, info.headerKind);
        for (int k = 0; k < reader.imageCount(); ++k) {
            try {
                reader.select(k);
                ImageInfo image;
                image.index = k;
                image.type = k < static_cast<int>(info.header.elementTypes.size())
                                 ? info.header.elementTypes[k]
                                 : "BM";
                image.facts = reader.facts();
                if (k < static_cast<int>(info.header.dataOffsets.size())) {
                    image.dataOffset = info.header.dataOffsets[k];
                }
                info.images.push_back(image);
                reader.checkLines(maxPixels);  // every line must be there
            } catch (const ToolError& error) {
                if (reader.imageCount() == 1) throw;
                throw ToolError(error.file, "image " + std::to_string(k) + ": " + error.what(),
                                error.resultCode);
            }
        }
        reader.close();
    } catch (const ToolError& error) {
        const bool refused = info.headerKind == 0 && error.resultCode == IFF_BADFORMAT;
        info.error = refused ? ToolError(path, describeRefusal(path), IFF_BADFORMAT) : error;
    }
    return info;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

void printText(const FileInfo& info) {
    if (info.headerKind != 0) {
        std::string line = info.path + ": " + headerKindWords(info.headerKind);
        if (info.headerKind == IFF_HEADER_ARRAY) {
            line += ", " + std::to_string(info.imageCount) +
                    (info.imageCount == 1 ? " image" : " images") + " (" +
                    joined(info.header.elementTypes) + "), " +
                    std::to_string(info.header.infoHeaderBytes) + "-byte info headers";
        } else {
            line += ", " + std::to_string(info.header.infoHeaderBytes) + "-byte info header";
        }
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
        std::string line =
            "  image " + std::to_string(image.index) + ": " + image.type + ", " +
            std::to_string(f.width) + " x " + std::to_string(f.height < 0 ? -f.height : f.height) +
            (f.height < 0 ? ", top-down" : ", bottom-up") + ", " + std::to_string(f.bits) +
            (f.bits == 1 ? " bit, " : " bits, ") + colourClassWords(f.colourClass) + ", ";
        const std::string compression = compressionKey(f);
        line += compression == "none" ? "uncompressed" : compression == "rle4" ? "RLE4" : "RLE8";
        if (!f.hasResolutionFields) {
            line += ", no resolution fields";
        } else if (f.xDpi == 0 && f.yDpi == 0) {
            line += ", no resolution set";
        } else {
            line += ", " + std::to_string(f.xDpi) + " x " + std::to_string(f.yDpi) + " dpi";
        }
        const int entries = paletteEntries(f);
        line += entries == 0 ? ", no palette" : ", " + std::to_string(entries) + " palette entries";
        if (image.dataOffset) line += ", pixel data at " + std::to_string(*image.dataOffset);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

template <typename T>
std::string jsonOr(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string jsonObject(const FileInfo& info) {
    const bool opened = info.headerKind != 0;
    std::string out = "{\"file\":" + jsonString(info.path);
    out += ",\"ok\":" + std::string(info.error ? "false" : "true");
    out += ",\"error\":" + (info.error ? jsonString(info.error->what()) : "null");
    out += ",\"resultCode\":" + (info.error && info.error->resultCode != 0
                                     ? jsonString(resultName(info.error->resultCode))
                                     : "null");
    out += ",\"fileBytes\":" + jsonOr(info.fileBytes);
    out += ",\"header\":" + (opened ? jsonString(headerKindOption(info.headerKind)) : "null");
    out +=
        ",\"infoHeaderBytes\":" + (opened ? std::to_string(info.header.infoHeaderBytes) : "null");
    out += ",\"imageCount\":" + (opened ? std::to_string(info.imageCount) : "null");
    out += ",\"elements\":";
    if (info.headerKind == IFF_HEADER_ARRAY) {
        out += "[";
        for (std::size_t i = 0; i < info.header.elementTypes.size(); ++i) {
            out += (i == 0 ? "" : ",") + jsonString(info.header.elementTypes[i]);
        }
        out += "]";
    } else {
        out += "null";
    }
    out += ",\"images\":[";
    for (std::size_t i = 0; i < info.images.size(); ++i) {
        const ImageInfo& image = info.images[i];
        const BmpImageFacts& f = image.facts;
        out += i == 0 ? "{" : ",{";
        out += "\"index\":" + std::to_string(image.index);
        out += ",\"type\":" + jsonString(image.type);
        out += ",\"width\":" + std::to_string(f.width);
        out += ",\"height\":" + std::to_string(f.height < 0 ? -f.height : f.height);
        out += ",\"topDown\":" + std::string(f.height < 0 ? "true" : "false");
        out += ",\"bits\":" + std::to_string(f.bits);
        out += ",\"class\":" + jsonString(colourClassKey(f.colourClass));
        out += ",\"compression\":" + jsonString(compressionKey(f));
        out += ",\"resolution\":" +
               (f.hasResolutionFields
                    ? "{\"x\":" + std::to_string(f.xDpi) + ",\"y\":" + std::to_string(f.yDpi) + "}"
                    : std::string("null"));
        out += ",\"paletteEntries\":" + std::to_string(paletteEntries(f));
        out += ",\"dataOffset\":" + jsonOr(image.dataOffset);
        out += "}";
    }
    out += "]}";
    return out;
}

}  // namespace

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
    if (files.empty()) throw UsageError("info: no FILE given");
    int status = 0;
    if (output == Output::jsonArray) std::fputs("[", stdout);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = inspect(files[i], maxPixels);
        if (output == Output::text) {
            printText(info);
        } else {
            const char* separator = output == Output::json ? "\n"
                                    : i + 1 < files.size() ? ",\n"
                                                           : "";
            std::printf("%s%s", jsonObject(info).c_str(), separator);
            std::fflush(stdout);
        }
        if (info.error) {
            reportError(*info.error);
            status = 1;
        }
    }
    if (output == Output::jsonArray) std::fputs("]\n", stdout);
    return status;
}

}  // namespace bmpline::tool
