/*
 * Reads a file's headers through the shared parser and puts the parsed fields into words.
 * readStoredHeaders first parses the file as a whole for its form and element offsets, then parses
 * one image at each offset. Both steps draw bytes from one FilePieces, which reads a piece at
 * first request and keeps it. The remaining functions work on a parsed StoredImage alone and do
 * not touch the file.
 */
#include "host/bmp/stored_headers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace bmpline::host {
namespace {

// The file's first bytes hold most files' headers whole; an array element's
// headers elsewhere are read where they are, never what lies between.
constexpr std::size_t FIRST_READ = 4096;

// Pieces are keyed by their exact start offset. A returned span points into a vector held by the
// map, whose nodes do not move as pieces are added, so it stays valid until this object is
// destroyed.
class FilePieces final : public HeldBytes {
   public:
    // A file that cannot be opened counts as 0 bytes long, so from() then gives empty spans
    // without reading.
    explicit FilePieces(const std::string& path) : in_(path, std::ios::binary) {
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_ ? static_cast<std::streamoff>(in_.tellg()) : 0;
        fileBytes_ = static_cast<std::uint64_t>(std::max<std::streamoff>(end, 0));
    }
    std::uint64_t fileBytes() const { return fileBytes_; }

    std::span<const std::uint8_t> from(std::uint64_t at) const override {
        const auto [piece, added] = pieces_.try_emplace(at);
        if (added && at < fileBytes_) {
            // The check above keeps the subtraction from wrapping. In a 5000-byte file, offset 0
            // reads 4096 bytes and offset 4990 at most 10.
            const std::uint64_t wanted = std::min<std::uint64_t>(
                fileBytes_ - at, at == 0 ? FIRST_READ : MAX_IMAGE_HEADER_BYTES);
            std::vector<std::uint8_t>& bytes = piece->second;
            bytes.resize(static_cast<std::size_t>(wanted));
            // An earlier short read leaves the fail bit set, which would make the seek fail.
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(at));
            in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted));
            // Cut to what was really read, so that the zeros from the first resize do not pass for
            // file bytes.
            bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in_.gcount(), 0)));
        }
        return piece->second;
    }

   private:
    mutable std::ifstream in_;
    std::uint64_t fileBytes_ = 0;
    mutable std::map<std::uint64_t, std::vector<std::uint8_t>> pieces_;
};

}  // namespace

StoredHeaders readStoredHeaders(const std::string& path) {
    const FilePieces file(path);
    const auto headers = std::make_unique<FileHeaders>();  // too big for the stack
    parseFileHeaders(file, file.fileBytes(), *headers);
    StoredHeaders stored{headers->form, headers->verdict, {}};
    for (int k = 0; k < headers->elementCount; ++k) {
        const std::uint32_t at = headers->elementAt[k];
        stored.images.push_back(parseImage(file.from(at), stored.form, at));
    }
    // Keeps the list from being empty: without elements, the image is parsed from the file's
    // start, even if no bytes are there.
    if (stored.images.empty()) stored.images.push_back(parseImage(file.from(0), stored.form, 0));
    return stored;
}

// The type's low byte is the file's first character: 0x4D42 gives "BM". In a colour icon the
// mask's header comes first, so its held bytes decide whether the type was there.
std::string typeText(const StoredImage& image) {
    const StoredBitmap& first = isColourIconType(image.type) ? image.mask : image.colour;
    if (first.heldBytes < 2) return "??";
    return {static_cast<char>(image.type & 0xFF), static_cast<char>(image.type >> 8)};
}

bool isIcon(const StoredImage& image) {
    return isColourIconType(image.type) || isMonoIconType(image.type);
}

// The whole four-byte field must be held; a stored offset of 0 is thus distinct from a missing
// one.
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
        // Taken before the default, which would upper-case the word "compression" too.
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
