// Recognising a BMP file, walking bitmap arrays, reading headers and palette.
#include <algorithm>
#include <bit>
#include <cstring>

#include "bmpread/reader.h"
#include "core/bmp_layout.h"
#include "core/bytes.h"
#include "core/description.h"
#include "platform/memory.h"

namespace bmpline {
namespace {

constexpr int FIRST_READ_BYTES = 20;
constexpr std::int16_t MAX_ARRAY_ELEMENTS = 4096;
constexpr std::int32_t MAX_LINE_BYTES = 65535;

// Header kind of a plain file or single icon from its info header size; 0 for
// sizes this reader does not know. Sizes of the Windows family win over the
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
    if (size >= SHORTEST_OS2V2_INFO_BYTES && size <= OS2V2_INFO_BYTES && size % 4 == 0) {
        return KIND_OS2V2;
    }
    return 0;
}

bool isPlainType(const std::uint8_t* type) {
    return typeIs(type, 'B', 'M') || typeIs(type, 'C', 'I') || typeIs(type, 'C', 'P') ||
           typeIs(type, 'I', 'C') || typeIs(type, 'P', 'T');
}

bool isReadableDepth(std::int32_t bitCount) {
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

// The depth the host sees: 2-bit files come as 4-bit ones, 16- and 32-bit as RGB.
std::int16_t deliveredBitCount(std::int16_t storedBitCount) {
    switch (storedBitCount) {
        case 2:
            return 4;
        case 16:
        case 32:
            return 24;
        default:
            return storedBitCount;
    }
}

bool hasBitfields(std::int16_t storedBitCount) {
    return storedBitCount == 16 || storedBitCount == 32;
}

// Bit fields (compression 3) reach 24-bit pixels too, as a byte order.
bool takesMasks(const HandleRecord& record) {
    return hasBitfields(record.storedBitCount) ||
           (record.storedBitCount == 24 && record.compression == COMPRESSION_BITFIELDS &&
            record.headerKind == KIND_WINDOWS);
}

// Each compression on the depths it is defined for; 3 and 4 are bit fields and
// JPEG in the Windows family, Huffman 1D and RLE24 in OS/2 2.x. Coded data run
// bottom-up only.
bool compressionFits(const HandleRecord& record) {
    const bool windows = record.headerKind == KIND_WINDOWS;
    const bool os2v2 = record.wideHeader != 0 && !windows;
    const bool bottomUp = record.height > 0;
    switch (record.compression) {
        case COMPRESSION_NONE:
            return true;
        case COMPRESSION_RLE8:
            return record.storedBitCount == 8 && bottomUp;
        case COMPRESSION_RLE4:
            return record.storedBitCount == 4 && bottomUp;
        case COMPRESSION_BITFIELDS:  // and COMPRESSION_HUFFMAN_1D
            return windows ? takesMasks(record) : os2v2 && record.storedBitCount == 1 && bottomUp;
        case COMPRESSION_RLE24:
            return os2v2 && record.storedBitCount == 24 && bottomUp;
        case COMPRESSION_ALPHA_BITFIELDS:
            return windows && hasBitfields(record.storedBitCount);
        default:
            return false;
    }
}

bool isPixelByte(std::uint32_t mask) { return mask == 0xFF || mask == 0xFF00 || mask == 0xFF0000; }

// A mask is one run of bits (or none), and no two overlap. 24-bit pixels
// have room for nothing but their three bytes in some order.
bool masksFit(const HandleRecord& record) {
    if (record.storedBitCount == 24 && takesMasks(record)) {
        return isPixelByte(record.read.redMask) && isPixelByte(record.read.greenMask) &&
               isPixelByte(record.read.blueMask) &&
               (record.read.redMask | record.read.greenMask | record.read.blueMask) == 0xFFFFFF &&
               record.read.alphaMask == 0;
    }
    const std::uint32_t masks[] = {record.read.redMask, record.read.greenMask, record.read.blueMask,
                                   record.read.alphaMask};
    std::uint32_t seen = 0;
    for (const std::uint32_t mask : masks) {
        const std::uint32_t run = mask == 0 ? 0 : mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0 || (seen & mask) != 0) {
            return false;
        }
        seen |= mask;
    }
    return true;
}

// Stored lines and host lines (red, green, blue for 16 and 32 bits) have 16-bit sizes.
bool linesFit(const HandleRecord& record) {
    return paddedLineBytes(record.width, record.storedBitCount) <= MAX_LINE_BYTES &&
           packedLineBytes(record.width, record.hostBitCount) <= MAX_LINE_BYTES;
}

// Dimensions are 16-bit here: wide-form fields must fit, with widths above 0
// and heights not 0 (a negative height stores the lines top-down).
bool dimensionsFit(std::int32_t width, std::int32_t height) {
    return width > 0 && width <= INT16_MAX && height != 0 && height >= INT16_MIN &&
           height <= INT16_MAX;
}

void takeDimensions(const std::uint8_t* info, bool wideHeader, std::int32_t& width,
                    std::int32_t& height) {
    if (wideHeader) {
        width = static_cast<std::int32_t>(readU32le(info + WIDTH_AT));
        height = static_cast<std::int32_t>(readU32le(info + HEIGHT_AT));
    } else {
        // Core headers store unsigned 16-bit counts: no top-down form, and
        // sizes over 32767 do not fit.
        width = readU16le(info + CORE_WIDTH_AT);
        height = readU16le(info + CORE_HEIGHT_AT);
    }
}

// An icon's or pointer's 1-bit mask bitmap, kept for reading it with the image.
void keepMask(HandleRecord& record, const std::uint8_t* fileHeader) {
    const std::uint8_t* info = fileHeader + FILE_HEADER_BYTES;
    const bool wide = record.wideHeader != 0;
    std::int32_t width;
    std::int32_t height;
    takeDimensions(info, wide, width, height);
    const bool fits = dimensionsFit(width, height);
    record.icon.maskBitsOffset = static_cast<std::int32_t>(readU32le(fileHeader + BITS_OFFSET_AT));
    record.icon.maskWidth = fits ? static_cast<std::int16_t>(width) : std::int16_t{0};
    record.icon.maskHeight = fits ? static_cast<std::int16_t>(height) : std::int16_t{0};
    record.icon.maskBitCount =
        static_cast<std::int16_t>(readU16le(info + (wide ? BIT_COUNT_AT : CORE_BIT_COUNT_AT)));
    record.icon.maskCompression =
        wide ? static_cast<std::int32_t>(readU32le(info + COMPRESSION_AT)) : 0;
}

// The channel masks of 16- and 32-bit images: the defaults 5-5-5 and 8-8-8,
// or the bit fields (24-bit ones too) at info-header offset 40 on, as far as
// the header holds them and read from the bytes after it for the rest.
// `position` moves past those.
std::int16_t takeMasks(HandleRecord& record, std::uint8_t* info, int infoBytes,
                       std::int32_t& position) {
    record.read.redMask = record.read.greenMask = record.read.blueMask = record.read.alphaMask = 0;
    if (!takesMasks(record)) {
        return IFF_OK;
    }
    if (record.compression != COMPRESSION_BITFIELDS &&
        record.compression != COMPRESSION_ALPHA_BITFIELDS) {
        const bool sixteen = record.storedBitCount == 16;
        record.read.redMask = sixteen ? 0x7C00 : 0xFF0000;
        record.read.greenMask = sixteen ? 0x03E0 : 0x00FF00;
        record.read.blueMask = sixteen ? 0x001F : 0x0000FF;
        return IFF_OK;
    }
    const int masksEnd = record.compression == COMPRESSION_BITFIELDS ? ALPHA_MASK_AT : MASKS_END_AT;
    if (infoBytes < masksEnd) {
        // The header buffer was zeroed, so an alpha mask nobody stored reads as 0.
        const auto missing = static_cast<std::uint16_t>(masksEnd - infoBytes);
        if (!readExactly(record, info + infoBytes, missing)) {
            return recordFailure(record, IFF_READFAILED);
        }
        position += missing;
    }
    record.read.redMask = readU32le(info + RED_MASK_AT);
    record.read.greenMask = readU32le(info + GREEN_MASK_AT);
    record.read.blueMask = readU32le(info + BLUE_MASK_AT);
    record.read.alphaMask = readU32le(info + ALPHA_MASK_AT);
    return IFF_OK;
}

// Pixel offsets inside the headers (0, 6 and 16 are met in real files), or
// cutting the palette's first entry, point at no pixel data: the pixels are
// taken to start right after the palette. At the palette's start, an offset
// says that no entries are stored.
bool pixelsInsideHeaders(const HandleRecord& record, std::int32_t position) {
    const std::int64_t offset = static_cast<std::uint32_t>(record.bitsOffset);  // as stored
    const std::int64_t firstEntryEnd =
        std::int64_t{position} +
        (record.storedBitCount <= 8 ? paletteEntryBytes(record.wideHeader != 0) : 0);
    return offset < position || (offset > position && offset < firstEntryEnd);
}

// The nearest structure at or after `position`, where the palette must end:
// the pixel data (unless their offset lies inside the headers), a colour
// icon's mask data, the next array element's header, the first element's
// pixel data; UINT32_MAX for none.
std::uint32_t nextStructureAt(const HandleRecord& record, std::int32_t position,
                              std::uint32_t nextElement, bool pixelsMisplaced) {
    const std::uint32_t starts[] = {
        pixelsMisplaced ? 0 : static_cast<std::uint32_t>(record.bitsOffset),
        isColourIconType(record.imageType) ? static_cast<std::uint32_t>(record.icon.maskBitsOffset)
                                           : 0,
        nextElement,
        record.read.arrayPixelsOffset,
    };
    std::uint32_t nearest = UINT32_MAX;
    for (const std::uint32_t at : starts) {
        if (at >= static_cast<std::uint32_t>(position) && at < nearest) {
            nearest = at;
        }
    }
    return nearest;
}

// `position` is where the palette starts. Many writers store fewer entries
// than the depth allows: the entries read stop at the next structure, at
// `limit`, and at the end of the file; the rest are 0. `paletteEnd` receives
// where the entries read end. Each wide entry's pass over its reserved byte
// must land 4 bytes further on.
std::int16_t readPalette(HandleRecord& record, std::int32_t position, std::uint32_t limit,
                         std::int32_t& paletteEnd) {
    releaseBuffer(record.palette);
    record.palette = nullptr;
    paletteEnd = position;
    if (record.storedBitCount > 8) {
        return IFF_OK;
    }
    const std::int32_t fileLength = record.streams.seekProc(record.file, 0, SEEK_FROM_END);
    if (fileLength < 0 || !seekTo(record, position)) {
        return recordFailure(record, IFF_SEEKFAILED);
    }
    const std::int32_t end = limit < static_cast<std::uint32_t>(fileLength)
                                 ? static_cast<std::int32_t>(limit)
                                 : fileLength;
    const int entryBytes = paletteEntryBytes(record.wideHeader != 0);
    const std::int32_t room = end > position ? (end - position) / entryBytes : 0;
    const int stored = static_cast<int>(std::min<std::int32_t>(room, 1 << record.storedBitCount));
    paletteEnd = position + stored * entryBytes;
    const int held = 1 << record.hostBitCount;  // 16 for 2-bit files
    record.palette = allocateBuffer(static_cast<std::uint16_t>(3 * held));
    if (record.palette == nullptr) {
        return recordFailure(record, IFF_NOMEMORY);
    }
    std::memset(record.palette, 0, static_cast<std::size_t>(3 * held));
    std::int16_t rc = IFF_OK;
    if (record.wideHeader == 0) {
        if (stored > 0 &&
            !readExactly(record, record.palette, static_cast<std::uint16_t>(3 * stored))) {
            rc = IFF_READFAILED;
        }
    } else {
        // Wide entries are blue, green, red, reserved; the reserved byte is passed
        // over. A pass that lands elsewhere would shift every later entry.
        for (int i = 0; i < stored && rc == IFF_OK; ++i) {
            position += 4;
            if (!readExactly(record, record.palette + 3 * i, 3)) {
                rc = IFF_READFAILED;
            } else if (record.streams.seekProc(record.file, 1, SEEK_FROM_CURRENT) != position) {
                rc = IFF_SEEKFAILED;
            }
        }
    }
    if (rc != IFF_OK) {
        releaseBuffer(record.palette);
        record.palette = nullptr;
        return recordFailure(record, rc);
    }
    return IFF_OK;
}

// The caller released the buffers of the image before.
std::int16_t setUpReadingBuffers(HandleRecord& record) {
    record.decoder = {};  // DECODER_RUNNING, nothing held or decoded
    if (record.compression == 0) {
        // 2-bit lines are widened to 4 bits in the stored line.
        const std::int32_t widened =
            record.storedBitCount == 2 ? packedLineBytes(record.width, 4) : 0;
        record.storedLine = allocateBuffer(
            static_cast<std::uint16_t>(std::max<std::int32_t>(record.storedLineBytes, widened)));
    } else {
        const std::int32_t lineBytes = record.storedLineBytes;
        std::int32_t lines = RLE_BUFFER_BYTES / (2 * lineBytes);
        std::int32_t blockBytes = RLE_BUFFER_BYTES;
        if (lines < 1) {
            // A line too wide for the block twice: the block holds just that line.
            lines = 1;
            blockBytes = lineBytes > RLE_BUFFER_BYTES ? lineBytes : RLE_BUFFER_BYTES;
        }
        record.decoder.linesPerBlock = static_cast<std::int16_t>(lines);
        record.decoder.buffer = allocateBuffer(RLE_BUFFER_BYTES);
        record.decoder.cursor = record.decoder.buffer;
        record.decoder.start = record.decoder.buffer;
        if (record.decoder.buffer != nullptr) {
            record.decoder.block = allocateBuffer(static_cast<std::uint16_t>(blockBytes));
        }
    }
    if (record.compression == 0 ? record.storedLine == nullptr : record.decoder.block == nullptr) {
        releaseHandleBuffers(record);
        return recordFailure(record, IFF_NOMEMORY);
    }
    record.read.imageReady = true;
    return IFF_OK;
}

}  // namespace

std::int16_t pixelsPerMetreToDpi(std::int32_t pixelsPerMetre) {
    // In 64 bits: a hostile field must not overflow the product. What does not
    // fit 0..32767 dpi is not a resolution anyone set: 0, unknown.
    const std::int64_t dpi = (std::int64_t{pixelsPerMetre} * 254 + 5000) / 10000;
    return dpi < 0 || dpi > MAX_DPI ? std::int16_t{0} : static_cast<std::int16_t>(dpi);
}

std::int16_t walkArrayChain(HandleRecord& record, std::int32_t steps, std::int16_t& elements,
                            std::int32_t& reached) {
    const std::int32_t fileLength = record.streams.seekProc(record.file, 0, SEEK_FROM_END);
    if (fileLength < 0 || !seekTo(record, reached)) {
        return recordFailure(record, IFF_SEEKFAILED);
    }
    // Brent's cycle test: compare each offset with one saved at powers of two.
    std::uint32_t saved = 0;
    std::int32_t power = 1;
    std::int32_t sinceSaved = 0;
    // Every seek is checked: one that lands elsewhere would read another
    // element's bytes as this one's.
    while (elements != steps) {
        std::uint8_t next[4];
        // In 64 bits: an element at a 2 GiB file's last bytes has its next
        // field past what a stream offset holds.
        if (record.streams.seekProc(record.file, NEXT_ELEMENT_AT, SEEK_FROM_CURRENT) !=
            std::int64_t{reached} + NEXT_ELEMENT_AT) {
            return recordFailure(record, IFF_SEEKFAILED);
        }
        if (!readExactly(record, next, sizeof next)) {
            return recordFailure(record, IFF_READFAILED);
        }
        const std::uint32_t offset = readU32le(next);
        ++elements;
        if (offset != 0 && (offset >= static_cast<std::uint32_t>(fileLength) || offset == saved ||
                            elements >= MAX_ARRAY_ELEMENTS)) {
            return recordFailure(record, IFF_BADFORMAT);
        }
        reached = static_cast<std::int32_t>(offset);
        if (!seekTo(record, reached)) {
            return recordFailure(record, IFF_SEEKFAILED);
        }
        if (offset == 0) {
            break;
        }
        if (++sinceSaved == power) {
            saved = offset;
            power *= 2;
            sinceSaved = 0;
        }
    }
    return IFF_OK;
}

std::int16_t readerOpen(const void* name, HandleRecord& record) {
    record.file = record.streams.openProc(name, OPEN_FOR_READING, OPEN_PERMISSION);
    if (record.file < 0) {
        return recordFailure(record, IFF_OPENFAILED);
    }
    std::uint8_t first[FIRST_READ_BYTES];
    if (!readExactly(record, first, FIRST_READ_BYTES)) {
        return recordFailure(record, IFF_READFAILED);
    }
    if (typeIs(first, 'B', 'A')) {
        record.headerKind = KIND_ARRAY;
        record.wideHeader = readU32le(first + ARRAY_HEADER_BYTES + FILE_SIZE_AT) == WIDE_ARRAY_MARK;
        record.read.imageCount = 0;
        std::int32_t reached = 0;
        if (const std::int16_t rc = walkArrayChain(record, -1, record.read.imageCount, reached);
            rc != IFF_OK) {
            return rc;
        }
    } else if (isPlainType(first)) {
        // Single icons and pointers are read as the same element of an array would be.
        const std::uint32_t infoBytes = readU32le(first + FILE_HEADER_BYTES + INFO_SIZE_AT);
        record.headerKind = headerKindOfInfoSize(infoBytes);
        if (record.headerKind == 0) {
            return recordFailure(record, IFF_BADFORMAT);
        }
        record.wideHeader = record.headerKind != KIND_OS2;
        record.read.headerBytes = static_cast<std::int16_t>(FILE_HEADER_BYTES + infoBytes);
        record.read.imageCount = 1;
    } else {
        return recordFailure(record, IFF_BADFORMAT);
    }
    if (!seekTo(record, 0)) {
        return recordFailure(record, IFF_SEEKFAILED);
    }
    const std::int16_t rc = readInfoHeader(record, 0);
    if (rc == IFF_OK && record.headerKind == KIND_ARRAY) {
        record.read.arrayPixelsOffset = static_cast<std::uint32_t>(record.bitsOffset);
        if (isColourIconType(record.imageType)) {
            record.read.arrayPixelsOffset =
                std::min(record.read.arrayPixelsOffset,
                         static_cast<std::uint32_t>(record.icon.maskBitsOffset));
        }
    }
    return rc;
}

std::int16_t readInfoHeader(HandleRecord& record, std::int32_t start) {
    // Another image: it is delivered as stored until RGBA delivery is applied to it.
    record.icon.alphaSource = ALPHA_NONE;
    releaseBuffer(record.icon.maskLines);
    record.icon.maskLines = nullptr;
    const bool array = record.headerKind == KIND_ARRAY;
    if (array) {
        record.read.headerBytes = headerBytesFor(record.headerKind, record.wideHeader != 0);
    }
    const auto headerBytes = static_cast<std::uint16_t>(record.read.headerBytes);
    // Zeroed: the fields a short header does not store read as 0.
    std::uint8_t header[MAX_HEADER_BYTES + MASKS_END_AT - WINDOWS_INFO_BYTES] = {};
    if (!readExactly(record, header, headerBytes)) {
        return recordFailure(record, IFF_READFAILED);
    }
    std::int32_t position = start + headerBytes;
    std::uint8_t* const fileHeader = header + (array ? ARRAY_HEADER_BYTES : 0);
    const auto infoBytes =
        static_cast<int>(headerBytes - (fileHeader - header) - FILE_HEADER_BYTES);
    record.imageType = readU16le(fileHeader + TYPE_AT);
    record.icon.hotspotX = static_cast<std::int16_t>(readU16le(fileHeader + HOTSPOT_X_AT));
    record.icon.hotspotY = static_cast<std::int16_t>(readU16le(fileHeader + HOTSPOT_Y_AT));
    record.displayWidth =
        array ? static_cast<std::int16_t>(readU16le(header + DISPLAY_WIDTH_AT)) : 0;
    record.displayHeight =
        array ? static_cast<std::int16_t>(readU16le(header + DISPLAY_HEIGHT_AT)) : 0;
    record.icon.maskBitsOffset = 0;
    record.icon.maskWidth = 0;
    record.icon.maskHeight = 0;
    record.icon.maskBitCount = 0;
    record.icon.maskCompression = 0;
    if (isColourIconType(record.imageType)) {
        // Icons and pointers: a 2-entry mask bitmap comes first; the colour bitmap's
        // headers follow its palette.
        keepMask(record, fileHeader);
        std::uint8_t maskPalette[8];
        const auto maskPaletteBytes =
            static_cast<std::uint16_t>(2 * paletteEntryBytes(record.wideHeader != 0));
        const auto colourHeaderBytes = static_cast<std::uint16_t>(FILE_HEADER_BYTES + infoBytes);
        if (!readExactly(record, maskPalette, maskPaletteBytes) ||
            !readExactly(record, fileHeader, colourHeaderBytes)) {
            return recordFailure(record, IFF_READFAILED);
        }
        position += maskPaletteBytes + colourHeaderBytes;
    }
    record.bitsOffset = static_cast<std::int32_t>(readU32le(fileHeader + BITS_OFFSET_AT));
    std::uint8_t* const info = fileHeader + FILE_HEADER_BYTES;
    std::int32_t width;
    std::int32_t height;
    takeDimensions(info, record.wideHeader != 0, width, height);
    if (!dimensionsFit(width, height)) {
        return recordFailure(record, IFF_BADFORMAT);
    }
    record.width = static_cast<std::int16_t>(width);
    record.height = static_cast<std::int16_t>(height);
    if (record.wideHeader == 0) {
        record.storedBitCount = static_cast<std::int16_t>(readU16le(info + CORE_BIT_COUNT_AT));
        record.compression = 0;
        record.xResolution = 0;
        record.yResolution = 0;
    } else {
        record.storedBitCount = static_cast<std::int16_t>(readU16le(info + BIT_COUNT_AT));
        record.compression = static_cast<std::int32_t>(readU32le(info + COMPRESSION_AT));
        record.xResolution =
            pixelsPerMetreToDpi(static_cast<std::int32_t>(readU32le(info + X_PELS_PER_METRE_AT)));
        record.yResolution =
            pixelsPerMetreToDpi(static_cast<std::int32_t>(readU32le(info + Y_PELS_PER_METRE_AT)));
    }
    if (isMonoIconType(record.imageType)) {
        record.icon.maskBitsOffset = record.bitsOffset;
        record.icon.maskWidth = record.width;
        record.icon.maskHeight = record.height;
        record.icon.maskBitCount = record.storedBitCount;
        record.icon.maskCompression = record.compression;
    }
    if (!isReadableDepth(record.storedBitCount) || !compressionFits(record)) {
        return recordFailure(record, IFF_BADFORMAT);
    }
    record.hostBitCount = deliveredBitCount(record.storedBitCount);
    if (const std::int16_t rc = takeMasks(record, info, infoBytes, position); rc != IFF_OK) {
        return rc;
    }
    if (!masksFit(record) || !linesFit(record)) {
        return recordFailure(record, IFF_BADFORMAT);
    }
    if (takesMasks(record)) {
        if (record.storedBitCount == 24 && record.read.redMask == 0xFF0000 &&
            record.read.greenMask == 0xFF00 && record.read.blueMask == 0xFF) {
            // Blue, green, red: plain 24-bit lines. Other orders keep their masks.
            record.read.redMask = record.read.greenMask = record.read.blueMask = 0;
        }
        record.compression = COMPRESSION_NONE;  // the masks say how to take the plain lines apart
    }
    const bool pixelsMisplaced = pixelsInsideHeaders(record, position);
    const std::uint32_t nextElement = array ? readU32le(header + NEXT_ELEMENT_AT) : 0;
    std::int32_t paletteEnd;
    if (const std::int16_t rc = readPalette(
            record, position, nextStructureAt(record, position, nextElement, pixelsMisplaced),
            paletteEnd);
        rc != IFF_OK) {
        return rc;
    }
    if (pixelsMisplaced) {
        record.bitsOffset = paletteEnd;
        if (isMonoIconType(record.imageType)) {
            record.icon.maskBitsOffset = paletteEnd;  // the image is its mask
        }
    }
    fillDescription(record);
    record.currentLine = 0;
    record.storedLineBytes =
        static_cast<std::uint16_t>(paddedLineBytes(record.width, record.storedBitCount));
    computeHostLineBytes(record);
    if (!seekTo(record, record.bitsOffset)) {
        releaseBuffer(record.palette);
        record.palette = nullptr;
        return recordFailure(record, IFF_SEEKFAILED);
    }
    releaseBuffer(record.storedLine);
    releaseBuffer(record.decoder.buffer);
    releaseBuffer(record.decoder.block);
    record.storedLine = nullptr;
    record.decoder.buffer = nullptr;
    record.decoder.block = nullptr;
    return setUpReadingBuffers(record);
}

}  // namespace bmpline
