// Icons and pointers: the settings that go together, collecting the mask and
// colour bitmaps line by line, and writing them whole.
#include <cstring>

#include "bmpwrite/writer.h"
#include "convert/convert.h"
#include "core/bmp_layout.h"
#include "platform/memory.h"

namespace bmpline {
namespace {

constexpr std::int32_t MAX_BUFFER_BYTES = 65535;

// The mask and colour bitmap's black and white entries, blue, green, red.
constexpr std::uint8_t MASK_PALETTE[6] = {0, 0, 0, 255, 255, 255};

std::int32_t maskLineBytes(const HandleRecord& record) { return paddedLineBytes(record.width, 1); }

std::int32_t maskBitmapBytes(const HandleRecord& record) {
    return 2 * std::int32_t{record.height} * maskLineBytes(record);
}

std::int32_t colourBitmapBytes(const HandleRecord& record) {
    return isColourIconType(record.imageType)
               ? std::int32_t{record.height} * paddedLineBytes(record.width, record.storedBitCount)
               : 0;
}

// The start of icon.colourBitmap: a line of indices; for mono icons taking lines as
// stored, a stored line and the same as red, green, blue, alpha.
std::int32_t scratchBytes(const HandleRecord& record) {
    return (isColourIconType(record.imageType) ? 1 : 7) * std::int32_t{record.width};
}

bool hasColourPalette(const HandleRecord& record) {
    return isColourIconType(record.imageType) && record.hostBitCount <= 8;
}

// A colour's index: the nearest entry of a palette the host gave, or the
// colour's own entry in the palette made from the lines, added when it is
// new; -1 when that palette is full.
int paletteIndex(HandleRecord& record, const std::uint8_t* rgba) {
    const int entries = 1 << record.hostBitCount;
    std::uint8_t* const palette = record.palette;  // blue, green, red
    if (record.write.paletteGiven != 0) {
        int nearest = 0;
        std::int32_t best = INT32_MAX;
        for (int i = 0; i < entries && best != 0; ++i) {
            const int db = palette[3 * i] - rgba[2];
            const int dg = palette[3 * i + 1] - rgba[1];
            const int dr = palette[3 * i + 2] - rgba[0];
            const std::int32_t distance = dr * dr + dg * dg + db * db;
            if (distance < best) {
                best = distance;
                nearest = i;
            }
        }
        return nearest;
    }
    for (int i = 0; i < record.write.paletteColours; ++i) {
        if (palette[3 * i] == rgba[2] && palette[3 * i + 1] == rgba[1] &&
            palette[3 * i + 2] == rgba[0]) {
            return i;
        }
    }
    if (record.write.paletteColours == entries) {
        return -1;
    }
    std::uint8_t* const entry = palette + 3 * record.write.paletteColours;
    entry[0] = rgba[2];
    entry[1] = rgba[1];
    entry[2] = rgba[0];
    return record.write.paletteColours++;
}

// Line `line` in stored order goes to the XOR half (stored first) and the AND
// half of the mask bitmap, and to the colour bitmap.
std::int16_t putIconLine(HandleRecord& record, std::int16_t line, const std::uint8_t* host) {
    const std::int32_t maskLine = maskLineBytes(record);
    std::uint8_t* const xorRow = record.icon.maskBitmap + line * maskLine;
    std::uint8_t* const andRow = xorRow + std::int32_t{record.height} * maskLine;
    std::uint8_t* const indices = record.icon.colourBitmap;
    std::uint8_t* const colourRow = record.icon.colourBitmap + scratchBytes(record) +
                                    std::int32_t{line} * record.storedLineBytes;
    const bool colour = isColourIconType(record.imageType);
    if (record.icon.alphaRequested == 0 && !colour) {
        // Opaque everywhere, black or white by the colours of the lines.
        std::uint8_t* const stored = record.icon.colourBitmap;
        std::uint8_t* const rgba = stored + 3 * record.width;
        if (record.storedBitCount == 24) {
            swapTriples(stored, host, record.width);
            swapTriplesRgba(rgba, stored, record.width);
        } else {
            static_cast<void>(
                packLine(stored, host, record.width, record.storedBitCount, record.sampleLayout));
            unpackPaletteRgba(rgba, stored, record.width, record.storedBitCount, record.palette);
        }
        packIconMasks(andRow, xorRow, rgba, record.width, true);
        return IFF_OK;
    }
    if (record.icon.alphaRequested == 0) {
        // Opaque everywhere: the lines are the colour bitmap's.
        if (record.storedBitCount == 24) {
            swapTriples(colourRow, host, record.width);
        } else {
            static_cast<void>(packLine(colourRow, host, record.width, record.storedBitCount,
                                       record.sampleLayout));
        }
        return IFF_OK;
    }
    packIconMasks(andRow, xorRow, host, record.width, !colour);
    if (!colour) {
        return IFF_OK;
    }
    if (record.storedBitCount == 24) {
        packRgbaTriples(colourRow, host, record.width);
        return IFF_OK;
    }
    for (int x = 0; x < record.width; ++x) {
        const std::uint8_t* const pixel = host + 4 * x;
        const int index = pixel[3] < OPAQUE_ALPHA ? 0 : paletteIndex(record, pixel);
        if (index < 0) {
            return IFF_BADVALUE;  // one colour more than the depth holds
        }
        indices[x] = static_cast<std::uint8_t>(index);
    }
    static_cast<void>(
        packLine(colourRow, indices, record.width, record.storedBitCount, IFF_LAYOUT_INDEX));
    return IFF_OK;
}

}  // namespace

bool writerFormFits(const HandleRecord& record) {
    if (record.imageType == TYPE_BITMAP) {
        // Only the Windows header carries an alpha channel.
        return record.icon.alphaRequested == 0 ||
               (record.headerKind == KIND_WINDOWS && record.write.colourClass == IFF_CLASS_RGB);
    }
    if (record.headerKind == KIND_WINDOWS || record.compression != 0) {
        return false;
    }
    // Collected in memory: the mask bitmap in one buffer, the lines to take
    // the host's apart and the colour bitmap in another.
    return maskBitmapBytes(record) <= MAX_BUFFER_BYTES &&
           scratchBytes(record) + colourBitmapBytes(record) <= MAX_BUFFER_BYTES;
}

std::int16_t startIcon(HandleRecord& record) {
    record.currentLine = 0;
    record.storedLineBytes =
        static_cast<std::uint16_t>(paddedLineBytes(record.width, record.storedBitCount));
    const std::int32_t maskBytes = maskBitmapBytes(record);
    const std::int32_t lineBytes = scratchBytes(record) + colourBitmapBytes(record);
    record.icon.maskBitmap = allocateBuffer(static_cast<std::uint16_t>(maskBytes));
    record.icon.colourBitmap = allocateBuffer(static_cast<std::uint16_t>(lineBytes));
    if (record.icon.maskBitmap == nullptr || record.icon.colourBitmap == nullptr) {
        releaseHandleBuffers(record);
        return recordFailure(record, IFF_NOMEMORY);
    }
    // Lines never given stay index 0, opaque.
    std::memset(record.icon.maskBitmap, 0, static_cast<std::size_t>(maskBytes));
    std::memset(record.icon.colourBitmap, 0, static_cast<std::size_t>(lineBytes));
    if (hasColourPalette(record) && record.icon.alphaRequested != 0 &&
        record.write.paletteGiven == 0) {
        // Made from the colours as they come; entries left over are black.
        std::memset(record.palette, 0, static_cast<std::size_t>(3 << record.hostBitCount));
    }
    return IFF_OK;
}

std::int16_t putIconLines(HandleRecord& record, std::uint16_t count, const std::uint8_t* lines) {
    const std::int16_t firstLine = record.currentLine;
    const std::int16_t coloursBefore = record.write.paletteColours;
    for (std::uint16_t i = 0; i < count; ++i, lines += record.hostLineBytes) {
        const std::int16_t rc = putIconLine(record, record.currentLine, lines);
        if (rc != IFF_OK) {
            // The call writes nothing: its lines and colours are taken back.
            const std::int32_t maskLine = maskLineBytes(record);
            const std::int32_t taken = record.currentLine - firstLine + 1;
            const std::int32_t colourLine = record.storedLineBytes;
            std::memset(record.icon.maskBitmap + firstLine * maskLine, 0,
                        static_cast<std::size_t>(taken * maskLine));
            std::memset(record.icon.maskBitmap + (record.height + firstLine) * maskLine, 0,
                        static_cast<std::size_t>(taken * maskLine));
            if (isColourIconType(record.imageType)) {
                std::memset(
                    record.icon.colourBitmap + scratchBytes(record) + firstLine * colourLine, 0,
                    static_cast<std::size_t>(taken * colourLine));
            }
            if (record.write.paletteColours > coloursBefore) {
                std::memset(
                    record.palette + 3 * coloursBefore, 0,
                    static_cast<std::size_t>(3 * (record.write.paletteColours - coloursBefore)));
                record.write.paletteColours = coloursBefore;
            }
            record.currentLine = firstLine;
            return rc;
        }
        ++record.currentLine;
    }
    return IFF_OK;
}

std::int16_t writeIcon(HandleRecord& record) {
    const bool array = record.headerKind == KIND_ARRAY;
    const bool colour = isColourIconType(record.imageType);
    const int infoBytes = infoHeaderBytes(record);
    const int entryBytes = paletteEntryBytes(record.wideHeader != 0);
    const auto headerSize = static_cast<std::uint32_t>(FILE_HEADER_BYTES + infoBytes);
    const std::int32_t maskBytes = maskBitmapBytes(record);
    const std::int32_t colourBytes = colourBitmapBytes(record);
    const int colourEntries = hasColourPalette(record) ? 1 << record.hostBitCount : 0;
    // Every header and palette, then the mask bits, then the colour bits.
    std::int32_t maskBitsAt = record.write.elementStart + (array ? ARRAY_HEADER_BYTES : 0) +
                              std::int32_t(headerSize) + 2 * entryBytes;
    if (colour) {
        maskBitsAt += std::int32_t(headerSize) + colourEntries * entryBytes;
    }
    if (array) {
        if (const std::int16_t rc = writeArrayHeader(record); rc != IFF_OK) {
            return rc;
        }
    }
    std::int16_t rc = writeFileHeader(record, headerSize, maskBitsAt);
    if (rc == IFF_OK) {
        rc = writeInfoHeader(record, {record.width, 2 * std::int32_t{record.height}, 1,
                                      static_cast<std::uint32_t>(maskBytes)});
    }
    if (rc == IFF_OK) {
        rc = writePaletteEntries(record, MASK_PALETTE, 2);
    }
    if (colour) {
        if (rc == IFF_OK) {
            rc = writeFileHeader(record, headerSize, maskBitsAt + maskBytes);
        }
        if (rc == IFF_OK) {
            rc = writeInfoHeader(record, {record.width, record.height, record.storedBitCount,
                                          static_cast<std::uint32_t>(colourBytes)});
        }
        if (rc == IFF_OK && colourEntries > 0) {
            rc = writePaletteEntries(record, record.palette, colourEntries);
        }
    }
    if (rc == IFF_OK) {
        rc = writeOrFail(record, record.icon.maskBitmap, maskBytes);
    }
    if (rc == IFF_OK && colour) {
        rc = writeOrFail(record, record.icon.colourBitmap + scratchBytes(record), colourBytes);
    }
    return rc;
}

}  // namespace bmpline
