/*
 * Turns the leading bytes of a bitmap, icon or array file into a description of its layout, its
 * first image and its chain of elements, and judges whether they can be read. parseFileForm picks
 * the layout, parseImage reads an image's fields by it, and checkForm, check and stepChain judge
 * the results; parseFileHeaders runs them in that order and notes how many bytes it needed.
 * Parsing itself does not fail: fields that are not held read as 0, so the judging functions
 * consult the reached flags first. A verdict carries the reason, the field and the value found
 * there. paletteOf works on the parsed result afterwards.
 */
#include "format/header.h"

#include <algorithm>
#include <bit>

#include "format/bytes.h"

namespace bmpline {
namespace {

constexpr Verdict ACCEPTED = {Refusal::none, HeaderField::none, 0};

// Header kind of a plain file or single icon from its info header size; 0 for
// sizes this module does not know. Sizes of the Windows family win over the
// OS/2 2.x range they fall in.
std::int16_t headerKindOfInfoSize(std::uint32_t size) {
    if (size == CORE_INFO_BYTES) {
        return KIND_OS2;
    }
    if (size == WINDOWS_INFO_BYTES) {
        return KIND_WINDOWS;
    }
    for (const int longer : WINDOWS_LONGER_INFO_BYTES) {
        if (size == static_cast<std::uint32_t>(longer)) {
            return KIND_WINDOWS;
        }
    }
    // Other sizes in the range, those not a multiple of 4, give 0, which checkForm turns into a
    // header size refusal.
    if (size >= SHORTEST_OS2V2_INFO_BYTES && size <= OS2V2_INFO_BYTES && size % 4 == 0) {
        return KIND_OS2V2;
    }
    return 0;
}

bool isPlainType(std::uint16_t type) {
    return type == TYPE_BITMAP || isColourIconType(type) || isMonoIconType(type);
}

// Little-endian fields of a stretch of the prefix, from `start` up to `end`:
// what lies past either end reads as 0.
struct Fields {
    std::span<const std::uint8_t> bytes;
    // Keeps a field from being read out of what follows a short header: one that ends before the
    // compression field gives 0 for it, even when the bytes there are held. Offsets have 64 bits,
    // so that adding 4 to a 32-bit file offset cannot wrap.
    std::uint64_t end;
    std::uint32_t u16(std::uint64_t at) const {
        return at + 2 <= end && at + 2 <= bytes.size() ? readU16le(bytes.data() + at) : 0;
    }
    std::uint32_t u32(std::uint64_t at) const {
        return at + 4 <= end && at + 4 <= bytes.size() ? readU32le(bytes.data() + at) : 0;
    }
};

// Reads the bitmap whose file header begins at start within bytes. base is where bytes themselves
// begin in the file, so the position kept in the result counts from the start of the file and not
// of this piece.
StoredBitmap parseBitmap(std::span<const std::uint8_t> bytes, std::uint64_t start,
                         const FileForm& form, std::uint32_t base) {
    const std::uint64_t end = start + FILE_HEADER_BYTES + form.infoHeaderBytes;
    const Fields f{bytes, end};
    StoredBitmap b{};
    b.at = static_cast<std::uint32_t>(base + start);
    // Clamped at both ends. For headers from 20 to 46, 30 held bytes give 10, 15 give 0 and 100
    // give 26.
    b.heldBytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(end, std::max<std::uint64_t>(bytes.size(), start)) - start);
    b.type = static_cast<std::uint16_t>(f.u16(start + TYPE_AT));
    b.hotspotX = static_cast<std::int16_t>(f.u16(start + HOTSPOT_X_AT));
    b.hotspotY = static_cast<std::int16_t>(f.u16(start + HOTSPOT_Y_AT));
    b.bitsOffset = f.u32(start + BITS_OFFSET_AT);
    const std::uint64_t info = start + FILE_HEADER_BYTES;
    // Signed 32-bit dimensions let a negative height stand for rows stored top-down. The narrow
    // form leaves compression and resolution at 0.
    if (form.wideHeader) {
        b.width = static_cast<std::int32_t>(f.u32(info + WIDTH_AT));
        b.height = static_cast<std::int32_t>(f.u32(info + HEIGHT_AT));
        b.bitCount = static_cast<std::uint16_t>(f.u16(info + BIT_COUNT_AT));
        b.compression = f.u32(info + COMPRESSION_AT);
        b.xPelsPerMetre = static_cast<std::int32_t>(f.u32(info + X_PELS_PER_METRE_AT));
        b.yPelsPerMetre = static_cast<std::int32_t>(f.u32(info + Y_PELS_PER_METRE_AT));
    } else {
        // Core headers store unsigned 16-bit counts: no top-down form, and
        // sizes over 32767 do not fit.
        b.width = static_cast<std::int32_t>(f.u16(info + CORE_WIDTH_AT));
        b.height = static_cast<std::int32_t>(f.u16(info + CORE_HEIGHT_AT));
        b.bitCount = static_cast<std::uint16_t>(f.u16(info + CORE_BIT_COUNT_AT));
    }
    return b;
}

bool isReadableDepth(std::uint32_t bitCount) {
    switch (bitCount) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

bool hasBitfields(std::uint32_t bitCount) { return bitCount == 16 || bitCount == 32; }

// Bit fields reach 24-bit pixels too, as a byte order.
bool takesMasks(const StoredBitmap& b, Coding coding) {
    // 16- and 32-bit pixels take masks under any compression; parseImage fills in defaults when
    // the file stores none.
    return hasBitfields(b.bitCount) || (b.bitCount == 24 && coding == Coding::bitfields);
}

// Each compression on the depths it is defined for.
bool codingFits(Coding coding, std::uint32_t bitCount) {
    switch (coding) {
        case Coding::none:
            return true;
        case Coding::rle8:
            return bitCount == 8;
        case Coding::rle4:
            return bitCount == 4;
        case Coding::huffman1d:
            return bitCount == 1;
        case Coding::rle24:
            return bitCount == 24;
        case Coding::bitfields:
            return hasBitfields(bitCount) || bitCount == 24;
        case Coding::alphaBitfields:
            return hasBitfields(bitCount);
        default:
            return false;
    }
}

// Coded data run bottom-up only.
bool isCoded(Coding coding) {
    return coding == Coding::rle8 || coding == Coding::rle4 || coding == Coding::huffman1d ||
           coding == Coding::rle24;
}

// 0 is not among them, so 24-bit bit fields have to give each of the three colours a byte.
bool isPixelByte(std::uint32_t mask) { return mask == 0xFF || mask == 0xFF00 || mask == 0xFF0000; }

// In the order of image.masks, so that the index of a failing mask names its field in the verdict.
constexpr HeaderField MASK_FIELDS[] = {HeaderField::redMask, HeaderField::greenMask,
                                       HeaderField::blueMask, HeaderField::alphaMask};

// A mask is one run of bits (or none), and no two overlap. 24-bit pixels
// have room for nothing but their three bytes in some order.
Verdict checkMasks(const StoredImage& image) {
    const bool bytes = image.colour.bitCount == 24 && image.takesMasks;
    std::uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t mask = image.masks[i];
        // Shifted down to bit 0, a single run is one less than a power of two and shares no bit
        // with the next number: 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0. 0x0A becomes 5, and 5 &
        // 6 is 4, so it is refused. A mask of 0 is set apart because its 32 trailing zeros would
        // be too far to shift.
        const std::uint32_t run = mask == 0 ? 0 : mask >> std::countr_zero(mask);
        const bool fits = bytes ? (i == 3 ? mask == 0 : isPixelByte(mask)) : (run & (run + 1)) == 0;
        if (!fits || (seen & mask) != 0) {
            return {bytes ? Refusal::masks24 : Refusal::masks, MASK_FIELDS[i], mask};
        }
        seen |= mask;
    }
    return ACCEPTED;
}

}  // namespace

const char* refusalText(Refusal reason) {
    switch (reason) {
        case Refusal::none:
            return "accepted";
        case Refusal::type:
            return "type not BM, BA, CI, CP, IC or PT";
        case Refusal::headerSize:
            return "header size not known";
        case Refusal::width:
            return "width not 1 to 32,767";
        case Refusal::height:
            return "height 0 or beyond 16 bits";
        case Refusal::compression:
            return "compression not known";
        case Refusal::foreignData:
            return "JPEG or PNG data";
        case Refusal::bitCount:
            return "bits per pixel not 1, 2, 4, 8, 16, 24, 32";
        case Refusal::compressionBits:
            return "compression does not fit the bits";
        case Refusal::codedTopDown:
            return "coded data stored top-down";
        case Refusal::masks24:
            return "24-bit masks not the three bytes in some order";
        case Refusal::masks:
            return "masks do not fit";
        case Refusal::lineBytes:
            return "line longer than 65,535 bytes";
        case Refusal::elementPastEnd:
            return "array element past the end of the file";
        case Refusal::chainCycle:
            return "array elements in a cycle";
        case Refusal::chainLength:
            return "more than 4,096 array elements";
    }
    return "?";
}

const char* fieldName(HeaderField field) {
    switch (field) {
        case HeaderField::none:
            return "";
        case HeaderField::type:
            return "type";
        case HeaderField::infoHeaderSize:
            return "infoHeaderSize";
        case HeaderField::width:
            return "width";
        case HeaderField::height:
            return "height";
        case HeaderField::bitCount:
            return "bitCount";
        case HeaderField::compression:
            return "compression";
        case HeaderField::redMask:
            return "redMask";
        case HeaderField::greenMask:
            return "greenMask";
        case HeaderField::blueMask:
            return "blueMask";
        case HeaderField::alphaMask:
            return "alphaMask";
        case HeaderField::nextElement:
            return "nextElement";
    }
    return "?";
}

// The depth of the lines handed on: 2 bits widen to 4, and 16 and 32 become 24. longestLineBytes
// sizes the host's line by it.
std::int16_t deliveredBitCount(std::int32_t storedBitCount) {
    switch (storedBitCount) {
        case 2:
            return 4;
        case 16:
        case 32:
            return 24;
        default:
            return static_cast<std::int16_t>(storedBitCount);
    }
}

// Stored lines and host lines (red, green, blue for 16 and 32 bits) have
// 16-bit sizes. In 64 bits: the fields may be any the file holds.
std::int64_t longestLineBytes(const StoredBitmap& bitmap) {
    const std::int64_t width = bitmap.width;
    // Stored lines fill up to 4 bytes, delivered ones to a whole byte, and either can be longer. 5
    // pixels of 24 bits take 16 bytes stored and 15 delivered; 100 pixels of 2 bits take 28
    // stored, but 50 delivered at 4 bits.
    const std::int64_t stored = (width * bitmap.bitCount + 31) / 32 * 4;
    const std::int64_t delivered = (width * deliveredBitCount(bitmap.bitCount) + 7) / 8;
    return std::max(stored, delivered);
}

// 3 and 4 are bit fields and JPEG in the Windows family, Huffman 1D and RLE24
// in OS/2 2.x.
Coding codingOf(const FileForm& form, std::uint32_t compression) {
    // An array's kind is not KIND_WINDOWS either, so its elements get the OS/2 meanings.
    const bool windows = form.headerKind == KIND_WINDOWS;
    switch (compression) {
        case COMPRESSION_NONE:
            return Coding::none;
        case COMPRESSION_RLE8:
            return Coding::rle8;
        case COMPRESSION_RLE4:
            return Coding::rle4;
        case COMPRESSION_BITFIELDS:
            return windows ? Coding::bitfields : Coding::huffman1d;
        case COMPRESSION_RLE24:
            return windows ? Coding::jpeg : Coding::rle24;
        case COMPRESSION_PNG:
            return windows ? Coding::png : Coding::unknown;
        case COMPRESSION_ALPHA_BITFIELDS:
            return windows ? Coding::alphaBitfields : Coding::unknown;
        default:
            return Coding::unknown;
    }
}

std::int32_t iconHeight(const StoredImage& image) {
    // A one-colour icon stores two masks in one bitmap, one above the other, so 64 stored lines
    // make an icon of 32. A plain bitmap has no mask bitmap and gives 0. The sign only tells the
    // row order and is dropped.
    const std::int64_t height =
        isColourIconType(image.type) ? image.colour.height : std::int64_t{image.mask.height} / 2;
    return static_cast<std::int32_t>(height < 0 ? -height : height);
}

FileForm plainForm(std::uint32_t infoHeaderBytes) {
    FileForm form{};
    form.kind = FileKind::plain;
    form.type = TYPE_BITMAP;
    form.infoHeaderBytes = infoHeaderBytes;
    form.headerKind = headerKindOfInfoSize(infoHeaderBytes);
    form.wideHeader = form.headerKind != KIND_OS2;
    // The size of an unknown kind may be any 32-bit number and need not fit this 16-bit field, so
    // it is left at 0.
    form.headerBytes = form.headerKind == 0
                           ? std::uint16_t{0}
                           : static_cast<std::uint16_t>(FILE_HEADER_BYTES + infoHeaderBytes);
    form.reached = true;
    return form;
}

FileForm arrayForm(bool wideHeader) {
    FileForm form{};
    form.kind = FileKind::array;
    form.type = TYPE_ARRAY;
    form.headerKind = KIND_ARRAY;
    form.wideHeader = wideHeader;
    form.infoHeaderBytes = wideHeader ? OS2V2_INFO_BYTES : CORE_INFO_BYTES;
    form.headerBytes = static_cast<std::uint16_t>(headerBytesFor(KIND_ARRAY, wideHeader));
    form.reached = true;
    return form;
}

FileForm parseFileForm(std::span<const std::uint8_t> prefix) {
    const Fields f{prefix, FORM_BYTES};
    const auto type = static_cast<std::uint16_t>(f.u16(TYPE_AT));
    FileForm form{};
    if (type == TYPE_ARRAY) {
        // The mark stands in the file size field of the first element's file header, right after
        // the array header. It settles the layout for the whole chain, as the elements are all
        // parsed with this one form.
        form = arrayForm(f.u32(ARRAY_HEADER_BYTES + FILE_SIZE_AT) == WIDE_ARRAY_MARK);
    } else if (isPlainType(type)) {
        // Single icons and pointers are read as the same element of an array would be.
        form = plainForm(f.u32(FILE_HEADER_BYTES + INFO_SIZE_AT));
    }
    // plainForm sets the bitmap type for icons too, so the type really found is put back;
    // checkForm also reports it when it is unknown.
    form.type = type;
    // With too few bytes the form may rest on fields read as 0, and this flag keeps checkForm from
    // refusing it for that.
    form.reached = prefix.size() >= FORM_BYTES;
    return form;
}

// Parses one image from bytes that begin at its element, or at the file's start for a plain file;
// at is that place in the file. Short input is allowed: the reached flags and bytesNeeded tell the
// caller what is still to be held before parsing again.
StoredImage parseImage(std::span<const std::uint8_t> bytes, const FileForm& form,
                       std::uint32_t at) {
    StoredImage image{};
    image.at = at;
    const bool array = form.kind == FileKind::array;
    const std::uint64_t fileHeader = array ? ARRAY_HEADER_BYTES : 0;
    if (array) {
        const Fields element{bytes, ARRAY_HEADER_BYTES};
        image.nextElement = element.u32(NEXT_ELEMENT_AT);
        image.displayWidth = static_cast<std::uint16_t>(element.u16(DISPLAY_WIDTH_AT));
        image.displayHeight = static_cast<std::uint16_t>(element.u16(DISPLAY_HEIGHT_AT));
    }
    const std::uint64_t bitmapBytes = FILE_HEADER_BYTES + std::uint64_t{form.infoHeaderBytes};
    const StoredBitmap first = parseBitmap(bytes, fileHeader, form, at);
    image.type = first.type;
    const bool colourIcon = isColourIconType(first.type);
    const std::uint64_t firstEnd = fileHeader + bitmapBytes;
    // A colour icon's colour bitmap follows its mask bitmap's 2-entry palette.
    const std::uint64_t colourStart =
        colourIcon ? firstEnd + 2 * std::uint64_t(paletteEntryBytes(form.wideHeader)) : fileHeader;
    // In a colour icon the first header belongs to the mask. With 26 bytes of headers and palette
    // entries of 3 bytes, the colour bitmap's header begins at 26 + 2 * 3 = 32.
    image.colour = colourIcon ? parseBitmap(bytes, colourStart, form, at) : first;
    // In a one-colour icon the same bitmap serves as mask and colour; a plain bitmap leaves the
    // mask at zeros.
    if (colourIcon || isMonoIconType(first.type)) {
        image.mask = first;
    }
    const std::uint64_t colourEnd = colourStart + bitmapBytes;
    image.coding = codingOf(form, image.colour.compression);
    std::uint64_t masksEnd = colourEnd;
    image.takesMasks = takesMasks(image.colour, image.coding);
    if (image.takesMasks) {
        if (image.coding == Coding::bitfields || image.coding == Coding::alphaBitfields) {
            // At info-header offset 40 on, as far as the header holds them, and
            // in the bytes after it for the rest.
            const std::uint64_t info = colourStart + FILE_HEADER_BYTES;
            const int stored = image.coding == Coding::bitfields ? ALPHA_MASK_AT : MASKS_END_AT;
            // Plain bit fields bring three masks, at 40, 44 and 48, so they end at 52. After a
            // 40-byte header the alpha mask at 52 then lies past the end and reads as 0, though
            // pixels or palette may be held there. A 56-byte header reaches to 56 and so supplies
            // it.
            masksEnd = std::max(colourEnd, info + static_cast<std::uint64_t>(stored));
            const Fields f{bytes, masksEnd};
            for (int i = 0; i < 4; ++i) {
                image.masks[i] = f.u32(info + static_cast<std::uint64_t>(RED_MASK_AT + 4 * i));
            }
            // Tells a stored alpha mask of 0 from one that is not stored, which reads as 0 too.
            image.alphaMaskStored = info + MASKS_END_AT <= masksEnd;
        } else {  // the defaults, 5-5-5 and 8-8-8
            const bool sixteen = image.colour.bitCount == 16;
            image.masks[0] = sixteen ? 0x7C00 : 0xFF0000;
            image.masks[1] = sixteen ? 0x03E0 : 0x00FF00;
            image.masks[2] = sixteen ? 0x001F : 0x0000FF;
        }
    }
    image.colourReached = bytes.size() >= colourEnd;
    image.masksReached = bytes.size() >= masksEnd;
    image.complete = image.masksReached;
    image.bytesNeeded = masksEnd;
    // Names the nearest end not yet held instead of the last one: the type in the first header
    // decides whether a second bitmap follows, so the later ends are not certain until that header
    // is read.
    for (const std::uint64_t end : {firstEnd, colourStart, colourEnd}) {
        if (bytes.size() < end) {
            image.bytesNeeded = end;
            break;
        }
    }
    return image;
}

void parseFileHeaders(const HeldBytes& bytes, std::uint64_t fileBytes, FileHeaders& headers) {
    const std::span<const std::uint8_t> start = bytes.from(0);
    headers.form = parseFileForm(start);
    headers.verdict = checkForm(headers.form);
    headers.elementCount = 0;
    headers.first = StoredImage{};
    std::uint64_t needed = FORM_BYTES;
    bool truncated = start.size() < FORM_BYTES;
    if (headers.form.reached && accepted(headers.verdict)) {
        ChainWalk walk = CHAIN_START;
        Verdict chain = ACCEPTED;
        bool chainHeld = true;
        std::uint32_t at = 0;
        while (true) {
            // stepChain refuses a further link once MAX_ARRAY_ELEMENTS are counted, so this index
            // stays below that number.
            headers.elementAt[headers.elementCount++] = at;
            const std::span<const std::uint8_t> piece = bytes.from(at);
            const StoredImage image = parseImage(piece, headers.form, at);
            // bytesNeeded counts from the element, so its place is added: an element at 1000 that
            // needs 78 bytes asks for 1078. The largest over the chain is kept.
            needed = std::max(needed, at + image.bytesNeeded);
            truncated = truncated || piece.size() < image.bytesNeeded;
            if (headers.elementCount == 1) {
                headers.first = image;
            }
            if (headers.form.kind != FileKind::array) {
                break;
            }
            // Without its link the chain can be neither followed nor judged. The verdict stays
            // that of the form, and truncated tells the caller that more bytes are wanted.
            if (piece.size() < NEXT_ELEMENT_AT + 4) {
                needed = std::max<std::uint64_t>(needed, std::uint64_t{at} + NEXT_ELEMENT_AT + 4);
                truncated = true;
                chainHeld = false;
                break;
            }
            const std::uint32_t next = readU32le(piece.data() + NEXT_ELEMENT_AT);
            chain =
                stepChain(walk, static_cast<std::uint32_t>(headers.elementCount), next, fileBytes);
            if (!accepted(chain) || next == 0) {
                break;
            }
            at = next;
        }
        // The chain is judged before the image, as the reader walks it first.
        if (!accepted(chain)) {
            headers.verdict = chain;
        } else if (chainHeld) {
            headers.verdict = check(headers.form, headers.first);
        }
    }
    headers.bytesNeeded = needed;
    headers.truncated = truncated;
}

void parseFileHeaders(std::span<const std::uint8_t> prefix, std::uint64_t fileBytes,
                      FileHeaders& headers) {
    struct Prefix final : HeldBytes {
        std::span<const std::uint8_t> bytes;
        std::span<const std::uint8_t> from(std::uint64_t at) const override {
            // Clamping makes an offset past the prefix an empty span; subspan with a larger offset
            // would be undefined.
            return bytes.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(at, bytes.size())));
        }
    };
    Prefix held;
    held.bytes = prefix;
    parseFileHeaders(held, fileBytes, headers);
}

Verdict checkForm(const FileForm& form) {
    if (!form.reached) {
        // Too little is held to judge, and more bytes may still change the form, so this is no
        // refusal.
        return ACCEPTED;
    }
    if (form.kind == FileKind::unknown) {
        return {Refusal::type, HeaderField::type, form.type};
    }
    if (form.headerKind == 0) {
        return {Refusal::headerSize, HeaderField::infoHeaderSize, form.infoHeaderBytes};
    }
    return ACCEPTED;
}

// Dimensions are 16-bit here: wide-form fields must fit.
bool dimensionsFit(const StoredBitmap& b) {
    return b.width > 0 && b.width <= INT16_MAX && b.height != 0 && b.height >= INT16_MIN &&
           b.height <= INT16_MAX;
}

// JPEG and PNG data carry their own depth, so the compression is judged before it.
Verdict check(const FileForm& form, const StoredImage& image) {
    // An image whose colour header is not whole keeps the verdict of the form, as its fields may
    // be zeros the file does not hold.
    if (const Verdict verdict = checkForm(form); !accepted(verdict) || !image.colourReached) {
        return verdict;
    }
    const StoredBitmap& b = image.colour;
    // The width is tested alone first, so that a failure of dimensionsFit below can only be the
    // height.
    if (b.width <= 0 || b.width > INT16_MAX) {
        return {Refusal::width, HeaderField::width, b.width};
    }
    if (!dimensionsFit(b)) {
        return {Refusal::height, HeaderField::height, b.height};
    }
    if (image.coding == Coding::unknown) {
        return {Refusal::compression, HeaderField::compression, b.compression};
    }
    if (image.coding == Coding::jpeg || image.coding == Coding::png) {
        return {Refusal::foreignData, HeaderField::compression, b.compression};
    }
    if (!isReadableDepth(b.bitCount)) {
        return {Refusal::bitCount, HeaderField::bitCount, b.bitCount};
    }
    if (!codingFits(image.coding, b.bitCount)) {
        return {Refusal::compressionBits, HeaderField::compression, b.compression};
    }
    if (isCoded(image.coding) && b.height < 0) {
        return {Refusal::codedTopDown, HeaderField::height, b.height};
    }
    // The masks may lie past the header: nothing after them is judged before they are held.
    if (!image.masksReached) {
        return ACCEPTED;
    }
    if (const Verdict masks = checkMasks(image); !accepted(masks)) {
        return masks;
    }
    // Last, because it needs a depth already found readable. A 24-bit line of 21,844 pixels takes
    // 65,532 bytes; one pixel more fills up to 65,536, which a 16-bit size cannot hold.
    if (longestLineBytes(b) > MAX_LINE_BYTES) {
        return {Refusal::lineBytes, HeaderField::width, b.width};
    }
    return ACCEPTED;
}

// Judges one link and finds cycles without a list of the offsets met. One earlier offset is saved
// and compared with each new link, and it moves up to the newest after a number of steps that
// doubles, so the gap grows until it spans any cycle. With 100 saved and a power of 2, a link to
// 200 passes and the next one back to 100 is refused. The caller must keep one walk for the whole
// chain.
Verdict stepChain(ChainWalk& walk, std::uint32_t elements, std::uint32_t next,
                  std::uint64_t fileBytes) {
    if (next == 0) {
        return ACCEPTED;
    }
    if (next >= fileBytes) {
        return {Refusal::elementPastEnd, HeaderField::nextElement, next};
    }
    if (next == walk.saved) {
        return {Refusal::chainCycle, HeaderField::nextElement, next};
    }
    // elements already counts the one whose link this is, so a full chain passes if its last link
    // is 0.
    if (elements >= MAX_ARRAY_ELEMENTS) {
        return {Refusal::chainLength, HeaderField::nextElement, next};
    }
    if (++walk.sinceSaved == walk.power) {
        walk.saved = next;
        walk.power *= 2;
        walk.sinceSaved = 0;
    }
    return ACCEPTED;
}

// 0, 6 and 16 are met in real files. At the palette's start, an offset says
// that no entries are stored.
bool pixelsInsideHeaders(const FileForm& form, const StoredImage& image, std::uint32_t at) {
    // at is where the palette would start. With at = 26 and entries of 3 bytes, offsets 0 to 25,
    // 27 and 28 count as inside, while 26 and 29 do not. Deeper pixels have no entries, so for
    // them only an offset below at does.
    const StoredBitmap& b = image.colour;
    const std::uint64_t firstEntryEnd =
        std::uint64_t{at} +
        static_cast<std::uint64_t>(b.bitCount <= 8 ? paletteEntryBytes(form.wideHeader) : 0);
    return b.bitsOffset < at || (b.bitsOffset > at && b.bitsOffset < firstEntryEnd);
}

// Many writers store fewer entries than the depth allows.
PaletteSpan paletteOf(const FileForm& form, const StoredImage& image, std::uint32_t at,
                      std::uint32_t arrayPixelsAt, std::uint64_t fileBytes) {
    const StoredBitmap& b = image.colour;
    if (b.bitCount > 8) {
        return {0, at};
    }
    // Whatever may follow the palette: the image's pixels, the mask's, the next element and the
    // array's pixels. The nearest one at or after the palette ends it; a 0 stands for none and is
    // passed over, as it lies before at.
    const std::uint32_t starts[] = {
        pixelsInsideHeaders(form, image, at) ? 0 : b.bitsOffset,
        isColourIconType(image.type) ? image.mask.bitsOffset : 0,
        image.nextElement,
        arrayPixelsAt,
    };
    std::uint64_t end = fileBytes;
    for (const std::uint32_t start : starts) {
        if (start >= at && start < end) {
            end = start;
        }
    }
    const auto entryBytes = static_cast<std::uint32_t>(paletteEntryBytes(form.wideHeader));
    // Whole entries only, and none when the palette would start past the end. For 4-bit pixels
    // with a palette at 54, entries of 4 bytes and pixels at 86, there is room for 8, fewer than
    // the 16 the depth allows, so 8 are taken and the palette ends at 86.
    const std::uint64_t room = end > at ? (end - at) / entryBytes : 0;
    const auto entries =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(room, 1u << b.bitCount));
    return {entries, at + entries * entryBytes};
}

}  // namespace bmpline
