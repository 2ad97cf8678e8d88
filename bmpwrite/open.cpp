// Writer set-up, and the headers and palette that the first line brings.
#include <algorithm>
#include <cstring>

#include "bmpwrite/writer.h"
#include "core/bmp_layout.h"
#include "core/bytes.h"
#include "platform/memory.h"

namespace bmpline {
namespace {

bool hasPalette(const HandleRecord& record) {
    return record.colourClass >= IFF_CLASS_BILEVEL && record.colourClass <= IFF_CLASS_PALETTE;
}

std::int16_t writeOrFail(HandleRecord& record, const std::uint8_t* bytes, int count) {
    if (!writeExactly(record, bytes, static_cast<std::uint16_t>(count))) {
        return recordFailure(record, IFF_WRITEFAILED);
    }
    return IFF_OK;
}

std::int16_t writeArrayHeader(HandleRecord& record) {
    std::uint8_t header[ARRAY_HEADER_BYTES] = {'B', 'A'};
    writeU32le(header + ARRAY_SIZE_AT, static_cast<std::uint32_t>(record.headerBytes));
    // Next element 0 (the only one) and display size 0 stay zero.
    return writeOrFail(record, header, ARRAY_HEADER_BYTES);
}

std::int16_t writeFileHeader(HandleRecord& record) {
    std::uint8_t header[FILE_HEADER_BYTES] = {'B', 'M'};
    // Inside an array the size field counts this header and the info header.
    const int size = record.headerKind == KIND_ARRAY ? record.headerBytes - ARRAY_HEADER_BYTES
                                                     : record.headerBytes;
    writeU32le(header + FILE_SIZE_AT, static_cast<std::uint32_t>(size));
    writeU32le(header + BITS_OFFSET_AT, static_cast<std::uint32_t>(record.bitsOffset));
    return writeOrFail(record, header, FILE_HEADER_BYTES);
}

std::int16_t writeInfoHeader(HandleRecord& record) {
    std::uint8_t info[OS2V2_INFO_BYTES] = {};
    int size;
    if (record.wideHeader == 0) {
        size = CORE_INFO_BYTES;
        writeU16le(info + CORE_WIDTH_AT, static_cast<std::uint16_t>(record.width));
        writeU16le(info + CORE_HEIGHT_AT, static_cast<std::uint16_t>(record.height));
        writeU16le(info + CORE_PLANES_AT, 1);
        writeU16le(info + CORE_BIT_COUNT_AT, static_cast<std::uint16_t>(record.bitCount));
    } else {
        size = record.headerKind == KIND_WINDOWS ? WINDOWS_INFO_BYTES : OS2V2_INFO_BYTES;
        writeU32le(info + WIDTH_AT, static_cast<std::uint32_t>(std::int32_t{record.width}));
        writeU32le(info + HEIGHT_AT, static_cast<std::uint32_t>(std::int32_t{record.height}));
        writeU16le(info + PLANES_AT, 1);
        writeU16le(info + BIT_COUNT_AT, static_cast<std::uint16_t>(record.bitCount));
        writeU32le(info + COMPRESSION_AT, static_cast<std::uint32_t>(record.compression));
        // The resolutions are kept as 0..MAX_DPI dots per inch.
        writeU32le(info + X_PELS_PER_METRE_AT,
                   static_cast<std::uint32_t>(
                       dpiToPixelsPerMetre(static_cast<std::uint16_t>(record.xResolution))));
        writeU32le(info + Y_PELS_PER_METRE_AT,
                   static_cast<std::uint32_t>(
                       dpiToPixelsPerMetre(static_cast<std::uint16_t>(record.yResolution))));
    }
    writeU32le(info + INFO_SIZE_AT, static_cast<std::uint32_t>(size));
    return writeOrFail(record, info, size);
}

// The most bytes one line can take encoded: every run costs at most twice its
// bytes, and the end-of-line escape 2 more.
std::int32_t worstEncodedLineBytes(const HandleRecord& record) {
    return 2 * packedLineBytes(record.width, record.bitCount) + 2;
}

std::int16_t setUpWritingBuffers(HandleRecord& record) {
    if (record.compression == 0) {
        record.lineBuffer = allocateBuffer(record.storedLineBytes);
        if (record.lineBuffer == nullptr) {
            releaseBuffer(record.palette);
            record.palette = nullptr;
            return recordFailure(record, IFF_NOMEMORY);
        }
        std::memset(record.lineBuffer, 0, record.storedLineBytes);  // pad bytes go out as 0
        return IFF_OK;
    }
    const std::int32_t widest =
        std::max<std::int32_t>(record.storedLineBytes, record.hostLineBytes);
    std::int32_t lines = record.compression == 1 ? RLE_BUFFER_BYTES / (2 * (widest + 1)) - 1
                                                 : RLE_BUFFER_BYTES / (3 * widest + 2) - 1;
    std::int32_t blockBytes = RLE_BUFFER_BYTES;
    std::int32_t outputBytes = RLE_BUFFER_BYTES;
    if (lines < 1) {
        // A line too wide for the block: one line per block, with room for its
        // encoding and the end-of-bitmap escape. Real encodings stay well under
        // the 2x bound, so 16 bits hold even the widest RLE8 line.
        lines = 1;
        blockBytes = std::max<std::int32_t>(RLE_BUFFER_BYTES, record.storedLineBytes);
        outputBytes =
            std::clamp<std::int32_t>(worstEncodedLineBytes(record) + 2, RLE_BUFFER_BYTES, 0xFFFF);
    }
    record.linesPerBlock = static_cast<std::int16_t>(lines);
    record.blockLine = 0;
    record.blockBuffer = allocateBuffer(static_cast<std::uint16_t>(blockBytes));
    record.blockCursor = record.blockBuffer;
    if (record.blockBuffer != nullptr) {
        record.lineBuffer = allocateBuffer(static_cast<std::uint16_t>(outputBytes));
    }
    if (record.lineBuffer == nullptr) {
        releaseBuffer(record.palette);
        record.palette = nullptr;
        return recordFailure(record, IFF_NOMEMORY);
    }
    std::memset(record.blockBuffer, 0, static_cast<std::size_t>(blockBytes));
    return IFF_OK;
}

}  // namespace

std::int32_t dpiToPixelsPerMetre(std::uint16_t dpi) {
    return (std::int32_t{dpi} * 10000 + 127) / 254;
}

std::int16_t openWriter(const void* name, HandleRecord& record) {
    record.lineBuffer = nullptr;
    record.blockBuffer = nullptr;
    record.palette = nullptr;
    record.headerKind = KIND_WINDOWS;
    record.wideHeader = 1;  // the Windows header has resolution fields
    record.headerPending = 1;
    computeHostLineBytes(record);  // a host may size its lines before it sets a layout
    if (record.bitCount == 1 || record.bitCount == 4 || record.bitCount == 8) {
        const int entries = 1 << record.bitCount;
        record.palette = allocateBuffer(static_cast<std::uint16_t>(3 * entries));
        if (record.palette == nullptr) {
            return recordFailure(record, IFF_NOMEMORY);
        }
        const int step = 255 / (entries - 1);
        for (int i = 0; i < entries; ++i) {
            std::memset(record.palette + 3 * i, i * step, 3);
        }
    }
    record.file = record.streams.openProc(name, OPEN_FOR_WRITING, OPEN_PERMISSION);
    if (record.file < 0) {
        releaseBuffer(record.palette);
        record.palette = nullptr;
        return recordFailure(record, IFF_OPENFAILED);
    }
    return IFF_OK;
}

std::int16_t writePalette(HandleRecord& record) {
    if (!hasPalette(record) || record.palette == nullptr) {
        return IFF_OK;
    }
    const int entries = 1 << record.bitCount;
    if (record.wideHeader == 0) {
        return writeOrFail(record, record.palette, 3 * entries);
    }
    static constexpr std::uint8_t RESERVED = 0;
    for (int i = 0; i < entries; ++i) {
        if (const std::int16_t rc = writeOrFail(record, record.palette + 3 * i, 3); rc != IFF_OK) {
            return rc;
        }
        if (const std::int16_t rc = writeOrFail(record, &RESERVED, 1); rc != IFF_OK) {
            return rc;
        }
    }
    return IFF_OK;
}

std::int16_t writeHeaders(HandleRecord& record) {
    record.wideHeader = record.headerKind != KIND_OS2;
    record.headerBytes = headerBytesFor(record.headerKind, record.wideHeader != 0);
    record.bitsOffset = record.headerBytes;
    if (hasPalette(record)) {
        record.bitsOffset += paletteEntryBytes(record.wideHeader != 0) << record.bitCount;
    }
    if (record.headerKind == KIND_ARRAY) {
        if (const std::int16_t rc = writeArrayHeader(record); rc != IFF_OK) {
            return rc;
        }
    }
    if (const std::int16_t rc = writeFileHeader(record); rc != IFF_OK) {
        return rc;
    }
    if (const std::int16_t rc = writeInfoHeader(record); rc != IFF_OK) {
        return rc;
    }
    if (const std::int16_t rc = writePalette(record); rc != IFF_OK) {
        return rc;
    }
    record.currentLine = 0;
    record.storedLineBytes =
        static_cast<std::uint16_t>(paddedLineBytes(record.width, record.bitCount));
    computeHostLineBytes(record);
    return setUpWritingBuffers(record);
}

}  // namespace bmpline
