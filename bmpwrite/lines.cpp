// Accepting host lines and finishing the file at close.
#include <cstring>

#include "bmpwrite/writer.h"
#include "convert/convert.h"
#include "core/bmp_layout.h"
#include "core/bytes.h"
#include "core/description.h"

namespace bmpline {
namespace {

constexpr std::int32_t IMAGE_SIZE_FIELD_AT = FILE_HEADER_BYTES + IMAGE_SIZE_AT;
constexpr std::int32_t ARRAY_IMAGE_SIZE_FIELD_AT = ARRAY_HEADER_BYTES + IMAGE_SIZE_FIELD_AT;

void storeLine(const HandleRecord& record, std::uint8_t* destination, const std::uint8_t* host) {
    if (record.storedBitCount == 32) {
        packRgbaPixels(destination, host, record.width);
    } else if (record.storedBitCount == 24) {
        swapTriples(destination, host, record.width);
    } else {
        static_cast<void>(
            packLine(destination, host, record.width, record.storedBitCount, record.sampleLayout));
    }
}

std::int16_t writeBlock(HandleRecord& record, bool endOfBitmap) {
    std::uint16_t bytes =
        encodeRleBlock(record, record.write.encoded, record.write.block, record.write.blockLines);
    if (endOfBitmap) {
        record.write.encoded[bytes++] = 0;
        record.write.encoded[bytes++] = RLE_END_OF_BITMAP;
    }
    if (!writeExactly(record, record.write.encoded, bytes)) {
        return recordFailure(record, IFF_WRITEFAILED);
    }
    record.write.blockLines = 0;
    record.write.blockCursor = record.write.block;
    return IFF_OK;
}

// A stored line is built in the next line of the RLE block, written first when
// full; or where the stream lends room for it, or in record.storedLine, which
// commitLine then writes.
std::int16_t takeLineSlot(HandleRecord& record, std::uint8_t*& slot) {
    if (record.compression != 0) {
        if (record.write.blockLines >= record.write.linesPerBlock) {
            if (const std::int16_t rc = writeBlock(record, false); rc != IFF_OK) {
                return rc;
            }
        }
        slot = record.write.blockCursor;
        return IFF_OK;
    }
    const auto reserve = record.streams.reserveWriteProc;
    slot = reserve != nullptr ? reserve(record.file, record.storedLineBytes) : nullptr;
    if (slot == nullptr) {
        slot = record.storedLine;
    }
    return IFF_OK;
}

std::int16_t commitLine(HandleRecord& record, const std::uint8_t* slot) {
    if (record.compression != 0) {
        record.write.blockCursor += record.storedLineBytes;
        ++record.write.blockLines;
    } else if (slot == record.storedLine &&
               !writeExactly(record, record.storedLine, record.storedLineBytes)) {
        return recordFailure(record, IFF_WRITEFAILED);
    }
    ++record.currentLine;
    return IFF_OK;
}

// A file closed before its last line, or before any, still holds every line
// it claims: the missing ones are index 0, run-length coded too, since readers
// that stop at an early end of bitmap are common.
std::int16_t writeMissingLines(HandleRecord& record) {
    while (record.currentLine < record.height) {
        std::uint8_t* slot;
        if (const std::int16_t rc = takeLineSlot(record, slot); rc != IFF_OK) {
            return rc;
        }
        std::memset(slot, 0, record.storedLineBytes);
        if (const std::int16_t rc = commitLine(record, slot); rc != IFF_OK) {
            return rc;
        }
    }
    return IFF_OK;
}

// Writes a 32-bit size at a file offset; a seek that misses writes nothing.
std::int16_t patchSize(HandleRecord& record, std::int32_t at, std::uint32_t value) {
    if (!seekTo(record, at)) {
        return IFF_SEEKFAILED;
    }
    std::uint8_t field[4];
    writeU32le(field, value);
    return writeExactly(record, field, sizeof field) ? IFF_OK : IFF_WRITEFAILED;
}

// The headers of the image, or for icons and pointers their collecting.
std::int16_t startImage(HandleRecord& record) {
    const std::int16_t rc =
        record.imageType == TYPE_BITMAP ? writeHeaders(record) : startIcon(record);
    record.write.stage = rc == IFF_OK ? WRITER_TAKING_LINES : WRITER_STOPPED;
    return rc;
}

}  // namespace

std::int16_t putLines(HandleRecord& record, std::uint16_t count, const std::uint8_t* lines) {
    if (isReadingMode(record.mode)) {
        return IFF_BADVALUE;
    }
    // Lines past the height would land after the image, and lines from no
    // buffer come from nowhere: the call writes nothing. The file is not
    // harmed, so closing still finishes it.
    if (static_cast<std::uint16_t>(record.currentLine) + std::int32_t{count} > record.height ||
        (lines == nullptr && count > 0)) {
        return IFF_BADVALUE;
    }
    if (record.write.stage != WRITER_TAKING_LINES) {
        if (record.write.stage == WRITER_STOPPED) {
            return record.lastError;  // the headers failed: nothing more is written
        }
        if (const std::int16_t rc = startImage(record); rc != IFF_OK) {
            return rc;
        }
    }
    if (record.imageType != TYPE_BITMAP) {
        return putIconLines(record, count, lines);
    }
    const auto pixelBytes =
        static_cast<std::size_t>(packedLineBytes(record.width, record.storedBitCount));
    for (std::uint16_t i = 0; i < count; ++i, lines += record.hostLineBytes) {
        std::uint8_t* slot;
        if (const std::int16_t rc = takeLineSlot(record, slot); rc != IFF_OK) {
            return rc;
        }
        storeLine(record, slot, lines);
        std::memset(slot + pixelBytes, 0, record.storedLineBytes - pixelBytes);  // padding
        if (const std::int16_t rc = commitLine(record, slot); rc != IFF_OK) {
            return rc;
        }
    }
    return IFF_OK;
}

std::int16_t finishFile(HandleRecord& record, bool& keepOpen) {
    keepOpen = false;
    if (record.write.stage == WRITER_HEADERS_PENDING) {
        if (record.mode != IFF_MODE_WRITE) {
            return IFF_OK;  // nothing was written, and mode 2 adds nothing
        }
        // Closed before any line: the headers, then lines of index 0 as below.
        if (const std::int16_t rc = startImage(record); rc != IFF_OK) {
            return rc;
        }
    }
    if (record.write.stage == WRITER_STOPPED) {
        return record.lastError;
    }
    if (record.imageType != TYPE_BITMAP) {
        return writeIcon(record);  // its missing lines are collected as index 0
    }
    // A block that fails here keeps the handle, whichever block it is.
    if (record.mode == IFF_MODE_WRITE) {
        if (const std::int16_t rc = writeMissingLines(record); rc != IFF_OK) {
            keepOpen = record.compression != 0;
            return rc;
        }
    }
    if (record.compression != 0) {
        // Mode 2 ends its run-length data early: lines not given are then index 0.
        if (const std::int16_t rc = writeBlock(record, true); rc != IFF_OK) {
            keepOpen = true;
            return rc;
        }
    }
    if (record.mode != IFF_MODE_WRITE) {
        return IFF_OK;  // mode 2 keeps the header-time size fields
    }
    std::int16_t result = IFF_OK;
    if (record.headerKind == KIND_WINDOWS || record.headerKind == KIND_OS2) {
        const std::int32_t length = record.streams.seekProc(record.file, 0, SEEK_FROM_END);
        if (length < 0) {
            return IFF_SEEKFAILED;
        }
        const std::int16_t rc = patchSize(record, FILE_SIZE_AT, static_cast<std::uint32_t>(length));
        if (rc == IFF_SEEKFAILED) {
            return rc;
        }
        result = rc;
    }
    if (record.wideHeader != 0) {
        const std::int32_t length = record.streams.seekProc(record.file, 0, SEEK_FROM_END);
        if (length < 0) {
            return IFF_SEEKFAILED;
        }
        const std::int32_t at =
            record.write.elementStart +
            (record.headerKind == KIND_ARRAY ? ARRAY_IMAGE_SIZE_FIELD_AT : IMAGE_SIZE_FIELD_AT);
        const std::int16_t rc =
            patchSize(record, at, static_cast<std::uint32_t>(length - record.bitsOffset));
        if (rc == IFF_SEEKFAILED) {
            return rc;
        }
        if (result == IFF_OK) {
            result = rc;
        }
    }
    return result;
}

std::int16_t startNextElement(HandleRecord& record, IffImageDescription* description) {
    if (record.mode != IFF_MODE_WRITE || record.headerKind != KIND_ARRAY ||
        description == nullptr || record.write.stage == WRITER_HEADERS_PENDING ||
        record.currentLine < record.height) {
        return IFF_BADVALUE;  // the current element is not complete
    }
    if (record.write.stage == WRITER_STOPPED) {
        return record.lastError;
    }
    HandleRecord trial = record;
    description->accepted = 0;
    if (acceptDescription(description, trial) != IFF_OK) {
        return IFF_BADVALUE;  // the current element goes on
    }
    // A failure from here on leaves no element to go on with.
    bool keepOpen;
    std::int16_t rc = finishFile(record, keepOpen);
    const std::int32_t end =
        rc == IFF_OK ? record.streams.seekProc(record.file, 0, SEEK_FROM_END) : -1;
    if (rc == IFF_OK && end < 0) {
        rc = IFF_SEEKFAILED;
    }
    if (rc == IFF_OK) {
        rc = patchSize(record, record.write.elementStart + NEXT_ELEMENT_AT,
                       static_cast<std::uint32_t>(end));
    }
    if (rc == IFF_OK && !seekTo(record, end)) {
        rc = IFF_SEEKFAILED;
    }
    releaseHandleBuffers(record);
    if (rc != IFF_OK) {
        record.write.stage = WRITER_STOPPED;
        return recordFailure(record, rc);
    }
    static_cast<void>(acceptDescription(description, record));
    if (record.wideHeader == 0) {
        record.compression = 0;  // the core header cannot carry it
    }
    record.write.elementStart = end;
    record.write.stage = WRITER_HEADERS_PENDING;
    record.currentLine = 0;
    record.imageType = TYPE_BITMAP;
    record.icon.alphaRequested = 0;
    record.icon.alphaSource = ALPHA_NONE;
    record.icon.hotspotX = record.icon.hotspotY = 0;
    record.displayWidth = record.displayHeight = 0;
    computeHostLineBytes(record);
    return setUpDefaultPalette(record);
}

}  // namespace bmpline
