// Writer set-up, and the headers and palette that the first line brings.
#include <algorithm>
#include <cstring>

#include "bmpwrite/writer.h"
#include "core/bmp_layout.h"
#include "core/bytes.h"
#include "platform/memory.h"

namespace bmpline {
namespace {

// The range test relies on the order of the IFF_CLASS constants, so a class placed between these
// two would gain a palette in the file.
bool hasPalette(const HandleRecord& record) {
    return record.write.colourClass >= IFF_CLASS_BILEVEL &&
           record.write.colourClass <= IFF_CLASS_PALETTE;
}

// The most bytes one line can take encoded: every run costs at most twice its
// bytes, and the end-of-line escape 2 more.
std::int32_t worstEncodedLineBytes(const HandleRecord& record) {
    // Short absolute runs set the factor of 2: three bytes cost 2 for the escape and count, 3 for
    // the data and 1 to reach an even length, 6 in all.
    return 2 * packedLineBytes(record.width, record.storedBitCount) + 2;
}

// Uncompressed files need a single line to build in. Run-length files need a block of raw lines
// and a second buffer for its encoding. Both stored and host line sizes must be final before this
// runs. When memory runs out the palette is released too.
std::int16_t setUpWritingBuffers(HandleRecord& record) {
    if (record.compression == 0) {
        record.storedLine = allocateBuffer(record.storedLineBytes);
        if (record.storedLine == nullptr) {
            releaseBuffer(record.palette);
            record.palette = nullptr;
            return recordFailure(record, IFF_NOMEMORY);
        }
        std::memset(record.storedLine, 0, record.storedLineBytes);  // pad bytes go out as 0
        return IFF_OK;
    }
    const std::int32_t widest =
        std::max<std::int32_t>(record.storedLineBytes, record.hostLineBytes);
    // Each line is budgeted at its worst encoding: for a widest line of 100 bytes, 202 in RLE8 and
    // a roomier 302 otherwise. Taking one line off the quotient leaves spare room, which the
    // 2-byte end-of-bitmap escape of the last block uses.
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
    // takeLineSlot writes the block out once blockLines reaches this number.
    record.write.linesPerBlock = static_cast<std::int16_t>(lines);
    record.write.blockLines = 0;
    record.write.block = allocateBuffer(static_cast<std::uint16_t>(blockBytes));
    record.write.blockCursor = record.write.block;
    if (record.write.block != nullptr) {
        record.write.encoded = allocateBuffer(static_cast<std::uint16_t>(outputBytes));
    }
    // One test covers both allocations, because the second is tried only when the first succeeded.
    // It needs encoded to be null on entry.
    if (record.write.encoded == nullptr) {
        releaseBuffer(record.palette);
        record.palette = nullptr;
        return recordFailure(record, IFF_NOMEMORY);
    }
    std::memset(record.write.block, 0, static_cast<std::size_t>(blockBytes));
    return IFF_OK;
}

}  // namespace

// The count is narrowed to 16 bits, so callers must stay within 65535; the largest palette write
// here is 768 bytes.
std::int16_t writeOrFail(HandleRecord& record, const std::uint8_t* bytes, int count) {
    if (!writeExactly(record, bytes, static_cast<std::uint16_t>(count))) {
        return recordFailure(record, IFF_WRITEFAILED);
    }
    return IFF_OK;
}

// Fields not set here go out as 0, so the last element of an array keeps a next-element offset of
// 0.
std::int16_t writeArrayHeader(HandleRecord& record) {
    std::uint8_t header[ARRAY_HEADER_BYTES] = {'B', 'A'};
    writeU32le(header + ARRAY_SIZE_AT,
               static_cast<std::uint32_t>(headerBytesFor(KIND_ARRAY, record.wideHeader != 0)));
    // The next element's offset is patched in when one starts.
    writeU16le(header + DISPLAY_WIDTH_AT, static_cast<std::uint16_t>(record.displayWidth));
    writeU16le(header + DISPLAY_HEIGHT_AT, static_cast<std::uint16_t>(record.displayHeight));
    return writeOrFail(record, header, ARRAY_HEADER_BYTES);
}

// The size given here is only the header-time value. For plain Windows and OS/2 files in
// IFF_MODE_WRITE, finishFile later replaces it with the file's length.
std::int16_t writeFileHeader(HandleRecord& record, std::uint32_t size, std::int32_t bitsOffset) {
    std::uint8_t header[FILE_HEADER_BYTES] = {};
    writeU16le(header + TYPE_AT, record.imageType);
    writeU32le(header + FILE_SIZE_AT, size);
    if (record.imageType != TYPE_BITMAP) {
        writeU16le(header + HOTSPOT_X_AT, static_cast<std::uint16_t>(record.icon.hotspotX));
        writeU16le(header + HOTSPOT_Y_AT, static_cast<std::uint16_t>(record.icon.hotspotY));
    }
    writeU32le(header + BITS_OFFSET_AT, static_cast<std::uint32_t>(bitsOffset));
    return writeOrFail(record, header, FILE_HEADER_BYTES);
}

// writeHeaders derives the pixel offset from this and writeInfoHeader the number of bytes it
// writes, so both must keep using it. A request for alpha changes the size only for a wide Windows
// header.
int infoHeaderBytes(const HandleRecord& record) {
    if (record.wideHeader == 0) {
        return CORE_INFO_BYTES;
    }
    if (record.headerKind != KIND_WINDOWS) {
        return OS2V2_INFO_BYTES;
    }
    return record.icon.alphaRequested != 0 ? V5_INFO_BYTES : WINDOWS_INFO_BYTES;
}

// The buffer has room for the largest header, but only the first `size` bytes are written. Fields
// not filled in are therefore 0 in every layout.
std::int16_t writeInfoHeader(HandleRecord& record, const BitmapShape& shape) {
    std::uint8_t info[V5_INFO_BYTES] = {};
    const int size = infoHeaderBytes(record);
    if (record.wideHeader == 0) {
        writeU16le(info + CORE_WIDTH_AT, static_cast<std::uint16_t>(shape.width));
        writeU16le(info + CORE_HEIGHT_AT, static_cast<std::uint16_t>(shape.height));
        writeU16le(info + CORE_PLANES_AT, 1);
        writeU16le(info + CORE_BIT_COUNT_AT, static_cast<std::uint16_t>(shape.bitCount));
    } else {
        writeU32le(info + WIDTH_AT, static_cast<std::uint32_t>(shape.width));
        writeU32le(info + HEIGHT_AT, static_cast<std::uint32_t>(shape.height));
        writeU16le(info + PLANES_AT, 1);
        writeU16le(info + BIT_COUNT_AT, static_cast<std::uint16_t>(shape.bitCount));
        writeU32le(info + COMPRESSION_AT, static_cast<std::uint32_t>(record.compression));
        writeU32le(info + IMAGE_SIZE_AT, shape.imageBytes);
        // The resolutions are kept as 0..MAX_DPI dots per inch.
        writeU32le(info + X_PELS_PER_METRE_AT,
                   static_cast<std::uint32_t>(
                       dpiToPixelsPerMetre(static_cast<std::uint16_t>(record.xResolution))));
        writeU32le(info + Y_PELS_PER_METRE_AT,
                   static_cast<std::uint32_t>(
                       dpiToPixelsPerMetre(static_cast<std::uint16_t>(record.yResolution))));
    }
    // Testing the size instead of alphaRequested keeps the masks out of core and OS/2 headers,
    // which have no place for them.
    if (size == V5_INFO_BYTES) {
        // 32 bits with alpha: the bit fields readers look for in a V5 header.
        writeU32le(info + COMPRESSION_AT, COMPRESSION_BITFIELDS);
        // The masks apply to a little-endian 32-bit value, so red is the third byte of a stored
        // pixel and alpha the fourth.
        writeU32le(info + RED_MASK_AT, 0x00FF0000);
        writeU32le(info + GREEN_MASK_AT, 0x0000FF00);
        writeU32le(info + BLUE_MASK_AT, 0x000000FF);
        writeU32le(info + ALPHA_MASK_AT, 0xFF000000);
        writeU32le(info + COLOUR_SPACE_AT, COLOUR_SPACE_SRGB);
        writeU32le(info + INTENT_AT, INTENT_IMAGES);
    }
    writeU32le(info + INFO_SIZE_AT, static_cast<std::uint32_t>(size));
    return writeOrFail(record, info, size);
}

// Entries are 3 bytes each, already in file order. A core header takes them as they are, a wide
// one adds a zero byte to each: 256 colours take 768 or 1024 bytes.
std::int16_t writePaletteEntries(HandleRecord& record, const std::uint8_t* entries, int count) {
    if (record.wideHeader == 0) {
        return writeOrFail(record, entries, 3 * count);
    }
    static constexpr std::uint8_t RESERVED = 0;
    for (int i = 0; i < count; ++i) {
        if (const std::int16_t rc = writeOrFail(record, entries + 3 * i, 3); rc != IFF_OK) {
            return rc;
        }
        if (const std::int16_t rc = writeOrFail(record, &RESERVED, 1); rc != IFF_OK) {
            return rc;
        }
    }
    return IFF_OK;
}

// Builds a grey ramp for 1, 4 and 8 host bits and leaves the palette null for other depths. The
// old pointer is overwritten without being released, so startNextElement releases the buffers
// first.
std::int16_t setUpDefaultPalette(HandleRecord& record) {
    record.palette = nullptr;
    record.write.paletteGiven = 0;
    record.write.paletteColours = 0;
    if (record.hostBitCount == 1 || record.hostBitCount == 4 || record.hostBitCount == 8) {
        const int entries = 1 << record.hostBitCount;
        record.palette = allocateBuffer(static_cast<std::uint16_t>(3 * entries));
        if (record.palette == nullptr) {
            return recordFailure(record, IFF_NOMEMORY);
        }
        // The division is exact for all three depths, with steps of 255, 17 and 1, so the last
        // entry is always full white.
        const int step = 255 / (entries - 1);
        for (int i = 0; i < entries; ++i) {
            std::memset(record.palette + 3 * i, i * step, 3);
        }
    }
    return IFF_OK;
}

// An inch is 0.0254 m, so this is dpi / 0.0254, with 127 (half of 254) added to round to nearest:
// 96 gives 3780 and 72 gives 2835. Even 65535 dpi stays within 32 bits.
std::int32_t dpiToPixelsPerMetre(std::uint16_t dpi) {
    return (std::int32_t{dpi} * 10000 + 127) / 254;
}

// Nothing is written yet: the headers wait for the first putLines call or for closing, so the host
// can still change the settings they depend on.
std::int16_t openWriter(const void* name, HandleRecord& record) {
    record.headerKind = KIND_WINDOWS;
    record.wideHeader = 1;  // the Windows header has resolution fields
    record.write.stage = WRITER_HEADERS_PENDING;
    record.imageType = TYPE_BITMAP;
    computeHostLineBytes(record);  // a host may size its lines before it sets a layout
    if (const std::int16_t rc = setUpDefaultPalette(record); rc != IFF_OK) {
        return rc;
    }
    // Opened last, so that running out of memory above leaves no open file behind.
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
    return writePaletteEntries(record, record.palette, 1 << record.hostBitCount);
}

// Runs once per element, through startImage, which stops the writer if any step fails. The pixel
// offset is worked out before anything is written, since the file header carries it ahead of the
// info header and palette.
std::int16_t writeHeaders(HandleRecord& record) {
    if (record.icon.alphaRequested != 0) {
        // Must come first: the info header, the line sizes and storeLine's choice of packing all
        // follow storedBitCount.
        record.storedBitCount = 32;  // blue, green, red, alpha
    }
    const bool array = record.headerKind == KIND_ARRAY;
    const int headerBytes =
        (array ? ARRAY_HEADER_BYTES : 0) + FILE_HEADER_BYTES + infoHeaderBytes(record);
    // Offsets count from the start of the file, even inside an array, hence elementStart. A
    // Windows file with 8-bit colour gets 14 + 40 + 1024 = 1078.
    record.bitsOffset = record.write.elementStart + headerBytes;
    if (hasPalette(record)) {
        record.bitsOffset += paletteEntryBytes(record.wideHeader != 0) << record.hostBitCount;
    }
    if (array) {
        if (const std::int16_t rc = writeArrayHeader(record); rc != IFF_OK) {
            return rc;
        }
    }
    // Inside an array the size field counts this header and the info header.
    const int size = array ? headerBytes - ARRAY_HEADER_BYTES : headerBytes;
    if (const std::int16_t rc =
            writeFileHeader(record, static_cast<std::uint32_t>(size), record.bitsOffset);
        rc != IFF_OK) {
        return rc;
    }
    // The image size goes out as 0; for wide headers finishFile patches it in IFF_MODE_WRITE.
    if (const std::int16_t rc =
            writeInfoHeader(record, {record.width, record.height, record.storedBitCount, 0});
        rc != IFF_OK) {
        return rc;
    }
    if (const std::int16_t rc = writePalette(record); rc != IFF_OK) {
        return rc;
    }
    record.currentLine = 0;
    record.storedLineBytes =
        static_cast<std::uint16_t>(paddedLineBytes(record.width, record.storedBitCount));
    // Needed before the buffers are set up, because the run-length block is sized by the wider of
    // the host and stored lines.
    computeHostLineBytes(record);
    return setUpWritingBuffers(record);
}

}  // namespace bmpline
