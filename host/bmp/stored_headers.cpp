#include "host/bmp/stored_headers.h"

#include <algorithm>
#include <fstream>
#include <memory>

namespace bmpline::host {
namespace {

// Most files' headers, arrays' included, lie in their first bytes.
constexpr std::size_t FIRST_READ = 4096;

// Bytes [held, wanted) of the file appended to `bytes`; fewer where it ends.
void readMore(std::ifstream& in, std::vector<std::uint8_t>& bytes, std::uint64_t wanted) {
    const std::size_t held = bytes.size();
    bytes.resize(static_cast<std::size_t>(wanted));
    in.clear();
    in.seekg(static_cast<std::streamoff>(held));
    in.read(reinterpret_cast<char*>(bytes.data() + held),
            static_cast<std::streamsize>(wanted - held));
    bytes.resize(held + static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
}

}  // namespace

StoredHeaders readStoredHeaders(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const auto fileBytes = static_cast<std::uint64_t>(std::max<std::streamoff>(end, 0));
    std::vector<std::uint8_t> bytes;
    readMore(in, bytes, std::min<std::uint64_t>(fileBytes, FIRST_READ));
    const auto headers = std::make_unique<FileHeaders>();  // too big for the stack
    while (true) {
        parseFileHeaders(bytes, fileBytes, *headers);
        if (!headers->truncated || bytes.size() >= fileBytes) break;
        // At least doubled: a chain met piece by piece is read in few steps.
        const std::size_t held = bytes.size();
        readMore(in, bytes,
                 std::min<std::uint64_t>(fileBytes,
                                         std::max<std::uint64_t>(headers->bytesNeeded, 2 * held)));
        if (bytes.size() == held) break;
    }
    StoredHeaders stored{headers->form, headers->verdict, {}};
    for (int k = 0; k < headers->elementCount; ++k) {
        const std::uint32_t at = headers->elementAt[k];
        stored.images.push_back(parseImage(
            std::span(bytes).subspan(std::min<std::size_t>(at, bytes.size())), stored.form, at));
    }
    if (stored.images.empty()) stored.images.push_back(parseImage(bytes, stored.form, 0));
    return stored;
}

std::string typeText(const StoredImage& image) {
    const StoredBitmap& first = isColourIconType(image.type) ? image.mask : image.colour;
    if (first.heldBytes < 2) return "??";
    return {static_cast<char>(image.type & 0xFF), static_cast<char>(image.type >> 8)};
}

bool isIcon(const StoredImage& image) {
    return isColourIconType(image.type) || isMonoIconType(image.type);
}

std::optional<std::uint32_t> dataOffset(const StoredImage& image) {
    if (image.colour.heldBytes < BITS_OFFSET_AT + 4) return std::nullopt;
    return image.colour.bitsOffset;
}

std::string compressionKey(const StoredImage& image) {
    switch (image.coding) {
        case Coding::none:
            return "none";
        case Coding::rle8:
            return "rle8";
        case Coding::rle4:
            return "rle4";
        case Coding::huffman1d:
            return "huffman1d";
        case Coding::rle24:
            return "rle24";
        case Coding::bitfields:
            return "bitfields";
        case Coding::alphaBitfields:
            return "alphabitfields";
        case Coding::jpeg:
            return "jpeg";
        case Coding::png:
            return "png";
        case Coding::unknown:
            break;
    }
    std::string key = "compression ";
    key += std::to_string(image.colour.compression);
    return key;
}

std::string compressionWords(const StoredImage& image) {
    switch (image.coding) {
        case Coding::none:
            return "uncompressed";
        case Coding::bitfields:
            return "bit fields";
        case Coding::alphaBitfields:
            return "alpha bit fields";
        case Coding::huffman1d:
            return "Huffman 1D";
        case Coding::unknown:
            return compressionKey(image);
        default: {
            std::string upper = compressionKey(image);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }
    }
}

}  // namespace bmpline::host
