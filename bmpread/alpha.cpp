// RGBA delivery: which images carry transparency, turning the delivery on and
// off, and the lines of icons and pointers, whose alpha comes from their mask.
#include <cstdlib>

#include "bmpread/reader.h"
#include "convert/convert.h"
#include "core/bmp_layout.h"
#include "core/description.h"
#include "platform/memory.h"

namespace bmpline {
namespace {

constexpr std::int32_t MAX_LINE_BYTES = 65535;

std::uint16_t maskLineBytes(const HandleRecord& record) {
    return static_cast<std::uint16_t>(paddedLineBytes(record.icon.maskWidth, 1));
}

// Where the alpha of the image read comes from. IFF_UNSUPPORTED: it has no
// transparency this module delivers; IFF_BADFORMAT: its mask does not fit it.
std::int16_t findAlphaSource(const HandleRecord& record, std::int16_t& source) {
    source = ALPHA_NONE;
    const bool colourIcon = isColourIconType(record.imageType);
    if (colourIcon || isMonoIconType(record.imageType)) {
        // Mask and colour lines are read wherever they stand, which coded data
        // do not allow; no icon or pointer met in real files is compressed.
        if (record.compression != COMPRESSION_NONE ||
            record.icon.maskCompression != COMPRESSION_NONE) {
            return IFF_UNSUPPORTED;
        }
        // The mask holds the XOR and AND masks of the icon's height one above the other.
        const int iconHeight =
            colourIcon ? std::abs(record.height) : std::abs(record.icon.maskHeight) / 2;
        if (record.icon.maskBitCount != 1 || record.icon.maskWidth != record.width ||
            iconHeight == 0 || std::abs(record.icon.maskHeight) != 2 * iconHeight) {
            return IFF_BADFORMAT;
        }
        source = colourIcon ? ALPHA_ICON_MASK : ALPHA_MONO_ICON;
    } else if (record.read.alphaMask != 0) {
        source = ALPHA_CHANNEL;
    } else {
        return IFF_UNSUPPORTED;
    }
    if (4 * std::int32_t{record.width} > MAX_LINE_BYTES) {
        source = ALPHA_NONE;
        return IFF_BADFORMAT;  // host lines have 16-bit sizes
    }
    return IFF_OK;
}

// The mask buffer that `source` needs: two mask lines for icons, none otherwise.
// At most 2 x 2048 bytes: a mask is as wide as its icon, and RGBA lines are at
// most 16383 pixels wide.
std::int16_t allocateMaskBuffer(HandleRecord& record, std::int16_t source,
                                std::uint8_t*& maskBuffer) {
    maskBuffer = nullptr;
    if (source != ALPHA_ICON_MASK && source != ALPHA_MONO_ICON) {
        return IFF_OK;
    }
    maskBuffer = allocateBuffer(static_cast<std::uint16_t>(2 * maskLineBytes(record)));
    if (maskBuffer == nullptr) {
        return recordFailure(record, IFF_NOMEMORY);
    }
    return IFF_OK;
}

void takeAlphaSource(HandleRecord& record, std::int16_t source, std::uint8_t* maskBuffer) {
    releaseBuffer(record.icon.maskLines);
    record.icon.maskLines = maskBuffer;
    record.icon.alphaSource = source;
    computeHostLineBytes(record);
}

// `bytes` bytes from file offset `at`; every seek must land where it asked.
std::int16_t readAt(HandleRecord& record, std::int64_t at, std::uint8_t* buffer,
                    std::uint16_t bytes) {
    if (at > INT32_MAX || !seekTo(record, static_cast<std::int32_t>(at))) {
        return recordFailure(record, IFF_SEEKFAILED);
    }
    if (!readExactly(record, buffer, bytes)) {
        return recordFailure(record, IFF_READFAILED);
    }
    return IFF_OK;
}

// Line `row` of the mask bitmap counted from the top of the picture.
std::int16_t readMaskLine(HandleRecord& record, int row, std::uint8_t* line) {
    const int rows = std::abs(record.icon.maskHeight);
    const int stored = record.icon.maskHeight > 0 ? rows - 1 - row : row;
    const std::uint16_t bytes = maskLineBytes(record);
    return readAt(record, std::int64_t{record.icon.maskBitsOffset} + std::int64_t{stored} * bytes,
                  line, bytes);
}

// A colour bitmap's stored line as red, green, blue and any alpha.
void unpackColour(HandleRecord& record, std::uint8_t* destination, std::uint8_t* stored) {
    if (takenApartByMasks(record)) {
        unpackBitfieldsRgba(destination, stored, record.width, record.storedBitCount,
                            {record.read.redMask, record.read.greenMask, record.read.blueMask, 0});
        return;
    }
    switch (record.storedBitCount) {
        case 2:
            widenTwoBitLine(stored, stored, record.width);  // the stored line has room
            unpackPaletteRgba(destination, stored, record.width, 4, record.palette);
            break;
        case 24:
            swapTriplesRgba(destination, stored, record.width);
            break;
        default:
            unpackPaletteRgba(destination, stored, record.width, record.storedBitCount,
                              record.palette);
            break;
    }
}

// Reads the mask lines and any colour line of the line at currentLine, which
// a line passed over needs as much as a delivered one: both check the data.
std::int16_t readIconLine(HandleRecord& record) {
    const std::int16_t delivered = deliveredHeight(record);
    const int height = std::abs(delivered);
    const int row = delivered > 0 ? height - 1 - record.currentLine : record.currentLine;
    std::uint8_t* const xorLine = record.icon.maskLines;
    std::uint8_t* const andLine = record.icon.maskLines + maskLineBytes(record);
    // In picture order the mask's top half is the AND mask, its bottom half the XOR mask.
    if (const std::int16_t rc = readMaskLine(record, height + row, xorLine); rc != IFF_OK) {
        return rc;
    }
    if (const std::int16_t rc = readMaskLine(record, row, andLine); rc != IFF_OK) {
        return rc;
    }
    if (record.icon.alphaSource == ALPHA_MONO_ICON) {
        return IFF_OK;
    }
    const std::int64_t at =
        std::int64_t{record.bitsOffset} + std::int64_t{record.currentLine} * record.storedLineBytes;
    return readAt(record, at, record.storedLine, record.storedLineBytes);
}

// The line readIconLine read, as red, green, blue and alpha.
void deliverIconLine(HandleRecord& record, std::uint8_t* destination) {
    const std::uint8_t* const xorLine = record.icon.maskLines;
    const std::uint8_t* const andLine = record.icon.maskLines + maskLineBytes(record);
    if (record.icon.alphaSource == ALPHA_MONO_ICON) {
        // The XOR mask is the picture, through the bitmap's two colours.
        unpackPaletteRgba(destination, xorLine, record.width, 1, record.palette);
    } else {
        unpackColour(record, destination, record.storedLine);
    }
    applyIconMask(destination, andLine, xorLine, record.width);
}

}  // namespace

std::int16_t setAlphaDelivery(HandleRecord& record, bool on) {
    if (!record.read.imageReady) {
        // A failed selection left no image: the setting waits for the next one.
        record.icon.alphaRequested = on ? 1 : 0;
        return IFF_OK;
    }
    std::int16_t source = ALPHA_NONE;
    if (on) {
        if (const std::int16_t rc = findAlphaSource(record, source); rc != IFF_OK) {
            return rc;
        }
    }
    if (source != record.icon.alphaSource) {
        // Another form of the lines: they start again from the first.
        std::uint8_t* maskBuffer;
        if (const std::int16_t rc = allocateMaskBuffer(record, source, maskBuffer); rc != IFF_OK) {
            return rc;
        }
        if (!seekTo(record, record.bitsOffset)) {
            releaseBuffer(maskBuffer);
            return recordFailure(record, IFF_SEEKFAILED);
        }
        takeAlphaSource(record, source, maskBuffer);
        record.currentLine = 0;
    }
    record.icon.alphaRequested = on ? 1 : 0;
    fillDescription(record);
    return IFF_OK;
}

std::int16_t applyAlphaSetting(HandleRecord& record) {
    std::int16_t source = ALPHA_NONE;
    if (record.icon.alphaRequested == 0) {
        return IFF_OK;
    }
    const std::int16_t rc = findAlphaSource(record, source);
    if (rc == IFF_UNSUPPORTED) {
        return IFF_OK;  // delivered as stored
    }
    if (rc != IFF_OK) {
        return recordFailure(record, rc);
    }
    std::uint8_t* maskBuffer;
    if (const std::int16_t allocated = allocateMaskBuffer(record, source, maskBuffer);
        allocated != IFF_OK) {
        return allocated;
    }
    takeAlphaSource(record, source, maskBuffer);
    return IFF_OK;
}

std::int16_t getIconLines(HandleRecord& record, std::uint16_t count, std::uint8_t* buffer) {
    const int height = std::abs(deliveredHeight(record));
    for (std::uint16_t i = 0; i < count; ++i) {
        if (record.currentLine < 0 || record.currentLine >= height) {
            return recordFailure(record, IFF_READFAILED);  // the icon has no such line
        }
        if (const std::int16_t rc = readIconLine(record); rc != IFF_OK) {
            return rc;
        }
        if (buffer != nullptr) {
            deliverIconLine(record, buffer);
            buffer += record.hostLineBytes;
        }
        ++record.currentLine;
    }
    return IFF_OK;
}

}  // namespace bmpline
