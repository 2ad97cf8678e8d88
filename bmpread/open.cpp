// Recognising a BMP file, walking bitmap arrays, reading headers and palette.
#include <algorithm>
#include <cstring>

#include "bmpread/reader.h"
#include "core/description.h"
#include "format/bytes.h"
#include "format/header.h"
#include "platform/memory.h"

namespace bmpline {
namespace {

// The form of the headers of the file the record reads.
FileForm formOf(const HandleRecord& record) {
    return record.headerKind == KIND_ARRAY
               ? arrayForm(record.wideHeader != 0)
               : plainForm(static_cast<std::uint32_t>(record.read.headerBytes - FILE_HEADER_BYTES));
}

// `position` is where the palette starts; the entries read stop where
// paletteOf says, and the rest are 0. `paletteEnd` receives where the entries
// read end. Each wide entry's pass over its reserved byte must land 4 bytes
// further on.
std::int16_t readPalette(HandleRecord& record, const FileForm& form, const StoredImage& image,
                         std::int32_t position, std::int32_t& paletteEnd) {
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
    const PaletteSpan span =
        paletteOf(form, image, static_cast<std::uint32_t>(position), record.read.arrayPixelsOffset,
                  static_cast<std::uint64_t>(fileLength));
    const auto stored = static_cast<int>(span.entries);
    paletteEnd = static_cast<std::int32_t>(span.end);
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
    ChainWalk walk = CHAIN_START;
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
        if (!accepted(stepChain(walk, static_cast<std::uint32_t>(elements), offset,
                                static_cast<std::uint64_t>(fileLength)))) {
            return recordFailure(record, IFF_BADFORMAT);
        }
        reached = static_cast<std::int32_t>(offset);
        if (!seekTo(record, reached)) {
            return recordFailure(record, IFF_SEEKFAILED);
        }
        if (offset == 0) {
            break;
        }
    }
    return IFF_OK;
}

std::int16_t readerOpen(const void* name, HandleRecord& record) {
    record.file = record.streams.openProc(name, OPEN_FOR_READING, OPEN_PERMISSION);
    if (record.file < 0) {
        return recordFailure(record, IFF_OPENFAILED);
    }
    std::uint8_t first[FORM_BYTES];
    if (!readExactly(record, first, FORM_BYTES)) {
        return recordFailure(record, IFF_READFAILED);
    }
    const FileForm form = parseFileForm(first);
    if (!accepted(checkForm(form))) {
        return recordFailure(record, IFF_BADFORMAT);
    }
    record.headerKind = form.headerKind;
    record.wideHeader = form.wideHeader;
    record.read.headerBytes = static_cast<std::int16_t>(form.headerBytes);
    if (form.kind == FileKind::array) {
        record.read.imageCount = 0;
        std::int32_t reached = 0;
        if (const std::int16_t rc = walkArrayChain(record, -1, record.read.imageCount, reached);
            rc != IFF_OK) {
            return rc;
        }
    } else {
        record.read.imageCount = 1;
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
    // Read in the pieces the parse asks for, each judged before the next is read.
    const FileForm form = formOf(record);
    std::uint8_t header[MAX_IMAGE_HEADER_BYTES] = {};
    std::uint16_t held = 0;
    std::uint64_t needed = form.headerBytes;
    StoredImage image;
    while (true) {
        if (needed > sizeof header) {  // no image of a known form has longer headers
            return recordFailure(record, IFF_BADFORMAT);
        }
        if (!readExactly(record, header + held, static_cast<std::uint16_t>(needed - held))) {
            return recordFailure(record, IFF_READFAILED);
        }
        held = static_cast<std::uint16_t>(needed);
        image = parseImage({header, held}, form, static_cast<std::uint32_t>(start));
        if (!accepted(check(form, image))) {
            return recordFailure(record, IFF_BADFORMAT);
        }
        if (image.complete) {
            break;
        }
        needed = image.bytesNeeded;
    }
    const std::int32_t position = start + held;
    // A colour icon's mask bitmap comes first; the others have one bitmap.
    const StoredBitmap& first = isColourIconType(image.type) ? image.mask : image.colour;
    const StoredBitmap& colour = image.colour;
    record.imageType = image.type;
    record.icon.hotspotX = first.hotspotX;
    record.icon.hotspotY = first.hotspotY;
    record.displayWidth = static_cast<std::int16_t>(image.displayWidth);
    record.displayHeight = static_cast<std::int16_t>(image.displayHeight);
    // An icon's or pointer's 1-bit mask bitmap, kept for reading it with the image.
    const bool maskFits = dimensionsFit(image.mask);
    record.icon.maskBitsOffset = static_cast<std::int32_t>(image.mask.bitsOffset);
    record.icon.maskWidth =
        maskFits ? static_cast<std::int16_t>(image.mask.width) : std::int16_t{0};
    record.icon.maskHeight =
        maskFits ? static_cast<std::int16_t>(image.mask.height) : std::int16_t{0};
    record.icon.maskBitCount = static_cast<std::int16_t>(image.mask.bitCount);
    record.icon.maskCompression = static_cast<std::int32_t>(image.mask.compression);
    record.bitsOffset = static_cast<std::int32_t>(colour.bitsOffset);
    record.width = static_cast<std::int16_t>(colour.width);
    record.height = static_cast<std::int16_t>(colour.height);
    record.storedBitCount = static_cast<std::int16_t>(colour.bitCount);
    record.compression = static_cast<std::int32_t>(colour.compression);
    record.xResolution = pixelsPerMetreToDpi(colour.xPelsPerMetre);
    record.yResolution = pixelsPerMetreToDpi(colour.yPelsPerMetre);
    record.hostBitCount = deliveredBitCount(record.storedBitCount);
    record.read.redMask = image.masks[0];
    record.read.greenMask = image.masks[1];
    record.read.blueMask = image.masks[2];
    record.read.alphaMask = image.masks[3];
    if (image.takesMasks) {
        if (record.storedBitCount == 24 && record.read.redMask == 0xFF0000 &&
            record.read.greenMask == 0xFF00 && record.read.blueMask == 0xFF) {
            // Blue, green, red: plain 24-bit lines. Other orders keep their masks.
            record.read.redMask = record.read.greenMask = record.read.blueMask = 0;
        }
        record.compression = COMPRESSION_NONE;  // the masks say how to take the plain lines apart
    }
    const bool pixelsMisplaced =
        pixelsInsideHeaders(form, image, static_cast<std::uint32_t>(position));
    std::int32_t paletteEnd;
    if (const std::int16_t rc = readPalette(record, form, image, position, paletteEnd);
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
