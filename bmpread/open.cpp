// Recognising a BMP file, walking bitmap arrays, reading headers and palette.
#include <cstring>

#include "api/bytes.h"
#include "api/description.h"
#include "bmpread/bmp_layout.h"
#include "bmpread/reader.h"
#include "platform/platform.h"

namespace bmpline {
namespace {

constexpr int FIRST_READ_BYTES = 20;
constexpr std::int16_t MAX_ARRAY_ELEMENTS = 4096;
constexpr std::int32_t MAX_LINE_BYTES = 65535;

bool isReadableDepth(std::int32_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24;
}

// Only the combinations this reader decodes: RLE8 on 8 bits, RLE4 on 4 bits,
// and no top-down RLE (the format has none).
bool isReadableImage(const HandleRecord& record) {
    if (!isReadableDepth(record.bitCount) || record.width <= 0 || record.height == 0) {
        return false;
    }
    switch (record.compression) {
        case 0:
            break;
        case 1:
            if (record.bitCount != 8 || record.height < 0) {
                return false;
            }
            break;
        case 2:
            if (record.bitCount != 4 || record.height < 0) {
                return false;
            }
            break;
        default:
            return false;
    }
    return paddedLineBytes(record.width, record.bitCount) <= MAX_LINE_BYTES;
}

// `position` is where the palette starts: each wide entry's pass over its
// reserved byte must land 4 bytes further on.
std::int16_t readPalette(HandleRecord& record, std::int32_t position) {
    releaseBuffer(record.palette);
    record.palette = nullptr;
    if (record.bitCount != 1 && record.bitCount != 4 && record.bitCount != 8) {
        return IFF_OK;
    }
    const int entries = 1 << record.bitCount;
    record.palette = allocateBuffer(static_cast<std::uint16_t>(3 * entries));
    if (record.palette == nullptr) {
        return recordFailure(record, IFF_NOMEMORY);
    }
    std::int16_t rc = IFF_OK;
    if (record.wideHeader == 0) {
        if (!readExactly(record, record.palette, static_cast<std::uint16_t>(3 * entries))) {
            rc = IFF_READFAILED;
        }
    } else {
        // Wide entries are blue, green, red, reserved; the reserved byte is passed
        // over. A pass that lands elsewhere would shift every later entry.
        for (int i = 0; i < entries && rc == IFF_OK; ++i) {
            position += 4;
            if (!readExactly(record, record.palette + 3 * i, 3)) {
                rc = IFF_READFAILED;
            } else if (record.seekProc(record.file, 1, SEEK_FROM_CURRENT) != position) {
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

std::int16_t setUpReadingBuffers(HandleRecord& record) {
    if (record.compression == 0) {
        record.lineBuffer = allocateBuffer(record.storedLineBytes);
    } else {
        const std::int32_t lineBytes = record.storedLineBytes;
        std::int32_t lines = RLE_BUFFER_BYTES / (2 * lineBytes);
        std::int32_t blockBytes = RLE_BUFFER_BYTES;
        if (lines < 1) {
            // A line too wide for the block twice: the block holds just that line.
            lines = 1;
            blockBytes = lineBytes > RLE_BUFFER_BYTES ? lineBytes : RLE_BUFFER_BYTES;
        }
        record.linesPerBlock = static_cast<std::int16_t>(lines);
        record.linesInBlock = 0;
        record.blockLine = 0;
        record.rleBytes = 0;
        record.rleState = RLE_DECODING;
        record.deltaLinesPending = 0;
        record.deltaColumn = 0;
        record.lineBuffer = allocateBuffer(RLE_BUFFER_BYTES);
        record.rleCursor = record.lineBuffer;
        record.rleStart = record.lineBuffer;
        if (record.lineBuffer != nullptr) {
            record.blockBuffer = allocateBuffer(static_cast<std::uint16_t>(blockBytes));
        }
    }
    if (record.lineBuffer == nullptr || (record.compression != 0 && record.blockBuffer == nullptr)) {
        releaseHandleBuffers(record);
        return recordFailure(record, IFF_NOMEMORY);
    }
    return IFF_OK;
}

}  // namespace

std::int16_t pixelsPerMetreToDpi(std::int32_t pixelsPerMetre) {
    // In 64 bits: a hostile field must not overflow the product.
    const std::int64_t dpi = (std::int64_t{pixelsPerMetre} * 254 + 5000) / 10000;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(dpi & 0xFFFF));
}

std::int16_t walkArrayChain(HandleRecord& record, std::int32_t steps, std::int16_t& elements,
                            std::int32_t& reached) {
    elements = 0;
    reached = 0;
    const std::int32_t fileLength = record.seekProc(record.file, 0, SEEK_FROM_END);
    if (fileLength < 0 || !seekTo(record, 0)) {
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
        if (record.seekProc(record.file, NEXT_ELEMENT_AT, SEEK_FROM_CURRENT) !=
            reached + NEXT_ELEMENT_AT) {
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
    record.palette = nullptr;
    record.lineBuffer = nullptr;
    record.blockBuffer = nullptr;
    record.file = record.openProc(name, OPEN_FOR_READING, OPEN_PERMISSION);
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
        std::int32_t reached;
        if (const std::int16_t rc = walkArrayChain(record, -1, record.imageCount, reached);
            rc != IFF_OK) {
            return rc;
        }
    } else if (typeIs(first, 'B', 'M')) {
        switch (readU32le(first + FILE_HEADER_BYTES + INFO_SIZE_AT)) {
            case OS2V2_INFO_BYTES:
                record.headerKind = KIND_OS2V2;
                record.wideHeader = 1;
                break;
            case CORE_INFO_BYTES:
                record.headerKind = KIND_OS2;
                record.wideHeader = 0;
                break;
            case WINDOWS_INFO_BYTES:
                record.headerKind = KIND_WINDOWS;
                record.wideHeader = 1;
                break;
            default:
                return recordFailure(record, IFF_BADFORMAT);
        }
        record.imageCount = 1;
    } else {
        return recordFailure(record, IFF_BADFORMAT);
    }
    if (!seekTo(record, 0)) {
        return recordFailure(record, IFF_SEEKFAILED);
    }
    return readInfoHeader(record, 0);
}

std::int16_t readInfoHeader(HandleRecord& record, std::int32_t start) {
    record.headerBytes = headerBytesFor(record.headerKind, record.wideHeader != 0);
    const auto headerBytes = static_cast<std::uint16_t>(record.headerBytes);
    std::uint8_t header[MAX_HEADER_BYTES];
    if (!readExactly(record, header, headerBytes)) {
        return recordFailure(record, IFF_READFAILED);
    }
    std::int32_t position = start + headerBytes;
    std::uint8_t* const fileHeader =
        header + (record.headerKind == KIND_ARRAY ? ARRAY_HEADER_BYTES : 0);
    if (typeIs(fileHeader + TYPE_AT, 'C', 'I') || typeIs(fileHeader + TYPE_AT, 'C', 'P')) {
        // Icons and pointers: a 2-entry mask bitmap comes first; the colour bitmap's
        // headers follow its palette.
        std::uint8_t maskPalette[8];
        const auto maskPaletteBytes =
            static_cast<std::uint16_t>(2 * paletteEntryBytes(record.wideHeader != 0));
        const auto colourHeaderBytes = static_cast<std::uint16_t>(headerBytes - ARRAY_HEADER_BYTES);
        if (!readExactly(record, maskPalette, maskPaletteBytes) ||
            !readExactly(record, header + ARRAY_HEADER_BYTES, colourHeaderBytes)) {
            return recordFailure(record, IFF_READFAILED);
        }
        position += maskPaletteBytes + colourHeaderBytes;
    }
    record.bitsOffset = static_cast<std::int32_t>(readU32le(fileHeader + BITS_OFFSET_AT));
    const std::uint8_t* const info = fileHeader + FILE_HEADER_BYTES;
    if (record.wideHeader == 0) {
        record.width = static_cast<std::int16_t>(readU16le(info + CORE_WIDTH_AT));
        record.height = static_cast<std::int16_t>(readU16le(info + CORE_HEIGHT_AT));
        record.bitCount = static_cast<std::int16_t>(readU16le(info + CORE_BIT_COUNT_AT));
        record.compression = 0;
        record.xResolution = 0;
        record.yResolution = 0;
    } else {
        // Dimensions are 32-bit on file; the module keeps their low 16 bits.
        record.width = static_cast<std::int16_t>(readU16le(info + WIDTH_AT));
        record.height = static_cast<std::int16_t>(readU16le(info + HEIGHT_AT));
        record.bitCount = static_cast<std::int16_t>(readU16le(info + BIT_COUNT_AT));
        record.compression = static_cast<std::int32_t>(readU32le(info + COMPRESSION_AT));
        record.xResolution = pixelsPerMetreToDpi(
            static_cast<std::int32_t>(readU32le(info + X_PELS_PER_METRE_AT)));
        record.yResolution = pixelsPerMetreToDpi(
            static_cast<std::int32_t>(readU32le(info + Y_PELS_PER_METRE_AT)));
    }
    if (!isReadableImage(record)) {
        return recordFailure(record, IFF_BADFORMAT);
    }
    if (const std::int16_t rc = readPalette(record, position); rc != IFF_OK) {
        return rc;
    }
    fillDescription(record.description, record);
    record.currentLine = 0;
    record.storedLineBytes =
        static_cast<std::uint16_t>(paddedLineBytes(record.width, record.bitCount));
    computeHostLineBytes(record);
    if (!seekTo(record, record.bitsOffset)) {
        releaseBuffer(record.palette);
        record.palette = nullptr;
        return recordFailure(record, IFF_SEEKFAILED);
    }
    releaseBuffer(record.lineBuffer);
    releaseBuffer(record.blockBuffer);
    record.lineBuffer = nullptr;
    record.blockBuffer = nullptr;
    return setUpReadingBuffers(record);
}

}  // namespace bmpline
