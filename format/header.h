// What a file's header bytes say it stores, and whether this module reads it:
// parsed from whatever prefix of the file is at hand, checked in one place.
// No I/O and no allocation, so the reader, hosts inspecting files and the
// fuzzer share it.
#pragma once

#include <cstdint>
#include <span>

#include "format/layout.h"

namespace bmpline {

// The first bytes decide the kind of file and the form of every header in it.
constexpr int FORM_BYTES = 20;
constexpr std::uint16_t TYPE_ARRAY = typeCode('B', 'A');
constexpr int MAX_ARRAY_ELEMENTS = 4096;
constexpr std::int32_t MAX_LINE_BYTES = 65535;
// The most bytes of one image's headers: a colour icon's two bitmaps with V5
// headers and the 2-entry palette between them.
constexpr int MAX_IMAGE_HEADER_BYTES = 2 * MAX_HEADER_BYTES + 2 * 4;

enum class FileKind : std::uint8_t { unknown, plain, array };

struct FileForm {
    FileKind kind;
    std::uint16_t type;  // the first two bytes, as imageType keeps them
    // KIND_WINDOWS, KIND_OS2, KIND_OS2V2 or KIND_ARRAY; 0 for an info header size not known.
    std::int16_t headerKind;
    bool wideHeader;  // 32-bit dimensions, 4-byte palette entries
    // A plain file's as stored; an array's elements all take its first's form, 12 or 64.
    std::uint32_t infoHeaderBytes;
    // Every header of an image before its (first) palette; 0 while the kind is not known.
    std::uint16_t headerBytes;
    bool reached;  // the prefix held FORM_BYTES
};

// One bitmap: a file header and the info header after it. Fields the prefix
// does not hold are 0.
struct StoredBitmap {
    std::uint32_t at;         // file offset of its file header
    std::uint32_t heldBytes;  // of its headers, in the prefix
    std::uint16_t type;
    std::int16_t hotspotX;  // icons and pointers
    std::int16_t hotspotY;
    std::uint32_t bitsOffset;  // as stored
    std::int32_t width;        // as stored; core headers' are unsigned 16-bit
    std::int32_t height;       // negative: top-down
    std::uint16_t bitCount;
    std::uint32_t compression;  // 0 in core headers
    std::int32_t xPelsPerMetre;
    std::int32_t yPelsPerMetre;
};

// The compressions by what they mean in the file's header family.
enum class Coding : std::uint8_t {
    none,
    rle8,
    rle4,
    huffman1d,
    rle24,
    bitfields,
    alphaBitfields,
    jpeg,
    png,
    unknown
};

// One image: a plain file's or an array element's.
struct StoredImage {
    std::uint32_t at;           // where its headers start: 0, or its element header
    std::uint32_t nextElement;  // arrays: the next element's header, 0 after the last
    std::uint16_t displayWidth;
    std::uint16_t displayHeight;
    std::uint16_t type;  // of its first bitmap
    // Icons and pointers: the bitmap of AND and XOR masks; colour ones ("CI",
    // "CP") store it first, mono ones ("IC", "PT") are nothing else.
    StoredBitmap mask;
    // The picture: a plain bitmap, a colour icon's colour bitmap, a mono
    // icon's mask bitmap again.
    StoredBitmap colour;
    bool colourReached;  // the prefix holds the colour bitmap's headers
    Coding coding;
    bool takesMasks;  // its pixels are taken apart by channel masks
    // Red, green, blue, alpha of pixels their masks take apart: the stored bit
    // fields or the defaults; 0 for others.
    std::uint32_t masks[4];
    bool alphaMaskStored;
    bool masksReached;
    // Bytes from `at` the parse needs to go on: all it read when complete,
    // else the end of the next piece the prefix lacks. At most
    // MAX_IMAGE_HEADER_BYTES for a form checkForm accepts.
    std::uint64_t bytesNeeded;
    bool complete;
};

enum class Refusal : std::uint8_t {
    none,
    type,
    headerSize,
    width,
    height,
    compression,
    foreignData,
    bitCount,
    compressionBits,
    codedTopDown,
    masks24,
    masks,
    lineBytes,
    elementPastEnd,
    chainCycle,
    chainLength,
};

enum class HeaderField : std::uint8_t {
    none,
    type,
    infoHeaderSize,
    width,
    height,
    bitCount,
    compression,
    redMask,
    greenMask,
    blueMask,
    alphaMask,
    nextElement,
};

// Acceptance, or the reason for refusing and the stored field and value behind it.
struct Verdict {
    Refusal reason;
    HeaderField field;
    std::int64_t value;
};
constexpr bool accepted(const Verdict& verdict) { return verdict.reason == Refusal::none; }
const char* refusalText(Refusal reason);
const char* fieldName(HeaderField field);

// Brent's cycle test on a chain of element offsets: each compared with one
// saved at powers of two.
struct ChainWalk {
    std::uint32_t saved;
    std::uint32_t power;
    std::uint32_t sinceSaved;
};
constexpr ChainWalk CHAIN_START = {0, 1, 0};

// A plain file, single icon or pointer, or the whole chain of an array,
// from a prefix of the file.
struct FileHeaders {
    FileForm form;
    // Of the form, the chain and the first image, in that order: the image once
    // the whole chain is held.
    Verdict verdict;
    int elementCount;  // a plain file's 1; an array's elements walked
    std::uint32_t elementAt[MAX_ARRAY_ELEMENTS];
    StoredImage first;  // element 0's
    // The prefix that holds every header of every element walked.
    std::uint64_t bytesNeeded;
    bool truncated;
};

// The depth the host sees: 2-bit files come as 4-bit ones, 16- and 32-bit as RGB.
std::int16_t deliveredBitCount(std::int32_t storedBitCount);
// The longer of a bitmap's stored lines and the lines delivered of it.
std::int64_t longestLineBytes(const StoredBitmap& bitmap);
Coding codingOf(const FileForm& form, std::uint32_t compression);
// Widths 1 to 32767, heights not 0 and within 16 bits (negative: top-down).
bool dimensionsFit(const StoredBitmap& bitmap);
// An icon's own height: its colour bitmap's, or half the mono bitmap of two masks.
std::int32_t iconHeight(const StoredImage& image);

FileForm parseFileForm(std::span<const std::uint8_t> prefix);
// The forms parseFileForm gives: a plain file's by its info header size, an array's.
FileForm plainForm(std::uint32_t infoHeaderBytes);
FileForm arrayForm(bool wideHeader);
// The image whose headers start at `bytes` (file offset `at`).
StoredImage parseImage(std::span<const std::uint8_t> bytes, const FileForm& form, std::uint32_t at);
// The bytes of a file a caller holds, piece by piece: an array's element
// headers may lie anywhere in it, and a host need not read what lies between.
struct HeldBytes {
    // Those held from `at` on, in one piece (empty when none are); valid
    // while the source lives.
    virtual std::span<const std::uint8_t> from(std::uint64_t at) const = 0;

   protected:
    ~HeldBytes() = default;
};
// `fileBytes` bounds the chain; pass the prefix's size when the file's is not
// known. `truncated` then says a piece the parse needed was short.
void parseFileHeaders(const HeldBytes& bytes, std::uint64_t fileBytes, FileHeaders& headers);
void parseFileHeaders(std::span<const std::uint8_t> prefix, std::uint64_t fileBytes,
                      FileHeaders& headers);

// The kind and header size.
Verdict checkForm(const FileForm& form);
// The form, then the fields the image's prefix holds, in order; what it does
// not hold is not judged, nor anything after it.
Verdict check(const FileForm& form, const StoredImage& image);
// Steps past an element whose next field holds `next`; `elements` counts the
// elements up to it, that one included. A cycle, an offset at or past the end
// of the file and a chain longer than MAX_ARRAY_ELEMENTS are refused.
Verdict stepChain(ChainWalk& walk, std::uint32_t elements, std::uint32_t next,
                  std::uint64_t fileBytes);

// Pixel offsets inside the headers that end at `at`, or cutting the
// palette's first entry, point at no pixel data: the pixels are taken to
// start right after the palette.
bool pixelsInsideHeaders(const FileForm& form, const StoredImage& image, std::uint32_t at);

// The palette of an image whose headers end at `at`, of 1 << bits entries at
// most: the entries stored stop at the next structure (the pixels, a colour
// icon's mask data, the next element, `arrayPixelsAt`) and the end of the file.
struct PaletteSpan {
    std::uint32_t entries;
    std::uint32_t end;
};
PaletteSpan paletteOf(const FileForm& form, const StoredImage& image, std::uint32_t at,
                      std::uint32_t arrayPixelsAt, std::uint64_t fileBytes);

}  // namespace bmpline
