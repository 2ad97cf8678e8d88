#include "host/bmp/header_facts.h"

#include <fstream>
#include <set>

namespace bmpline::host {
namespace {

// File header: type at 0, size at 2, pixel offset at 10; the info header follows.
constexpr std::uint32_t FILE_HEADER_BYTES = 14;
// Array header: type, size, the next element's offset at 6; its bitmap's file header follows.
constexpr std::uint32_t ARRAY_HEADER_BYTES = 14;
constexpr std::uint32_t NEXT_ELEMENT_AT = 6;
constexpr std::uint32_t WIDE_FORM_FIELD =
    16;  // first element's file-header size, 78 in the wide form
constexpr std::uint32_t WIDE_FORM_SIZE = 78;
constexpr std::size_t LONGEST_CHAIN = 4096;

// Little-endian fields by offset; bytes past the end read as 0.
class FileBytes {
   public:
    explicit FileBytes(const std::string& path) : in_(path, std::ios::binary) {}
    std::uint32_t u16(std::uint64_t at) { return number(at, 2).value_or(0); }
    std::uint32_t u32(std::uint64_t at) { return number(at, 4).value_or(0); }
    std::optional<std::uint32_t> u32IfThere(std::uint64_t at) { return number(at, 4); }
    std::string type(std::uint64_t at) {
        char pair[2];
        if (!seek(at) || !in_.read(pair, 2)) return "??";
        return std::string(pair, 2);
    }

   private:
    bool seek(std::uint64_t at) {
        in_.clear();
        return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(at)));
    }
    std::optional<std::uint32_t> number(std::uint64_t at, int bytes) {
        unsigned char field[4] = {};
        if (!seek(at) || !in_.read(reinterpret_cast<char*>(field), bytes)) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | field[i];
        return value;
    }
    std::ifstream in_;
};

// The bitmap whose file header starts at `at`, with info headers of `infoBytes`.
void readBitmap(FileBytes& file, std::uint64_t at, std::uint32_t infoBytes, StoredImage& image) {
    const std::uint64_t info = at + FILE_HEADER_BYTES;
    if (infoBytes == 12) {  // OS/2 1.x: unsigned 16-bit dimensions, no compression field
        image.width = static_cast<std::int32_t>(file.u16(info + 4));
        image.height = static_cast<std::int32_t>(file.u16(info + 6));
        image.bits = static_cast<int>(file.u16(info + 10));
        image.compression = 0;
    } else {
        image.width = static_cast<std::int32_t>(file.u32(info + 4));
        image.height = static_cast<std::int32_t>(file.u32(info + 8));
        image.bits = static_cast<int>(file.u16(info + 14));
        // Fields past the stored size are 0.
        image.compression = infoBytes >= 20 ? file.u32(info + 16) : 0;
    }
    image.dataOffset = file.u32IfThere(at + 10);
    image.masks = {};
    image.alphaMaskStored = false;
    const bool bitFields = image.compression == 3 || image.compression == 6;
    if (image.windowsHeader && bitFields) {
        // In the header from 52 bytes on, else in the 12 or 16 bytes after it.
        const bool alpha = image.compression == 6 || infoBytes >= 56;
        for (std::uint64_t i = 0; i < (alpha ? 4u : 3u); ++i) {
            image.masks[i] = file.u32(info + 40 + 4 * i);
        }
        image.alphaMaskStored = alpha;
    }
}

// The image whose first file header starts at `at`.
StoredImage readImage(FileBytes& file, std::uint64_t at, std::uint32_t infoBytes, bool windows) {
    StoredImage image;
    image.type = file.type(at);
    image.windowsHeader = windows;
    image.infoHeaderBytes = infoBytes;
    readBitmap(file, at, infoBytes, image);
    if (!image.isIcon()) return image;
    image.maskWidth = image.width;
    image.maskHeight = image.height;
    image.maskBits = image.bits;
    if (image.type == "CI" || image.type == "CP") {
        // The colour bitmap's headers follow the mask's headers and its 2-entry palette.
        const std::uint32_t palette = infoBytes == 12 ? 6 : 8;
        readBitmap(file, at + FILE_HEADER_BYTES + infoBytes + palette, infoBytes, image);
    }
    return image;
}

}  // namespace

bool isWindowsHeaderSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

HeaderFacts readHeaderFacts(const std::string& path) {
    FileBytes file(path);
    HeaderFacts facts;
    facts.array = file.type(0) == "BA";
    if (!facts.array) {
        facts.infoHeaderBytes = file.u32(FILE_HEADER_BYTES);
        facts.images.push_back(
            readImage(file, 0, facts.infoHeaderBytes, isWindowsHeaderSize(facts.infoHeaderBytes)));
        return facts;
    }
    // An array's form is set by its first element and holds for all, as the module reads it.
    facts.infoHeaderBytes = file.u32(WIDE_FORM_FIELD) == WIDE_FORM_SIZE ? 64 : 12;
    std::set<std::uint32_t> visited;
    std::uint32_t element = 0;
    while (visited.insert(element).second && visited.size() <= LONGEST_CHAIN) {
        facts.images.push_back(
            readImage(file, element + ARRAY_HEADER_BYTES, facts.infoHeaderBytes, false));
        const std::uint32_t next = file.u32(element + NEXT_ELEMENT_AT);
        if (next == 0) break;
        element = next;
    }
    return facts;
}

std::string compressionKey(const StoredImage& image) {
    const bool windows = image.windowsHeader;
    switch (image.compression) {
        case 0:
            return "none";
        case 1:
            return "rle8";
        case 2:
            return "rle4";
        case 3:
            return windows ? "bitfields" : "huffman1d";
        case 4:
            return windows ? "jpeg" : "rle24";
        case 5:
            if (windows) return "png";
            break;
        case 6:
            if (windows) return "alphabitfields";
            break;
        default:
            break;
    }
    return "compression " + std::to_string(image.compression);
}

std::string compressionWords(const StoredImage& image) {
    const std::string key = compressionKey(image);
    if (key == "none") return "uncompressed";
    if (key == "bitfields") return "bit fields";
    if (key == "alphabitfields") return "alpha bit fields";
    if (key == "huffman1d") return "Huffman 1D";
    if (key == "rle8" || key == "rle4" || key == "rle24" || key == "jpeg" || key == "png") {
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    return key;
}

}  // namespace bmpline::host
