// IFFCONTROL and IFFSEEK: per-handle settings, queries and positioning.
#include "api/control.h"

#include <cstdint>
#include <cstring>

#include "bmpread/reader.h"
#include "bmpwrite/writer.h"
#include "core/description.h"
#include "format/layout.h"
#include "platform/memory_streams.h"

namespace bmpline {
namespace {

constexpr std::int16_t FULL_TRANSFER_BYTES = 768;  // 256 entries
constexpr std::int16_t SHORT_TRANSFER_BYTES = 48;  // 16 entries of a 4-bit index layout

// Layouts whose host samples range over 0..255 see a small palette spread out.
bool spreadsPalette(std::int16_t layout) {
    const std::int16_t form = layoutForm(layout);
    return form == IFF_LAYOUT_LEFT || form == IFF_LAYOUT_SCALED;
}

// Only 1-, 4- and 8-bit images have one (2-bit ones read as 4-bit).
bool holdsPalette(const HandleRecord& record) { return record.palette != nullptr; }

// A writer's first line wrote the headers: what they hold can no longer change.
bool headersWritten(const HandleRecord& record) {
    return !isReadingMode(record.mode) && record.write.stage != WRITER_HEADERS_PENDING;
}

// Entries held, and how far apart they stand in a transfer.
struct PaletteShape {
    // Entries in the record's own palette, 2 to the power of its bit count.
    int entries;
    // Distance in entries between two neighbouring palette colours in the host's buffer: 1 when
    // they are packed together, 256 / entries when they are spread out.
    int spacing;
    // Size of the whole transfer in entries, 16 or 256, whether or not the palette fills it.
    int transferEntries;
};

PaletteShape paletteShape(const HandleRecord& record) {
    const int entries = 1 << record.hostBitCount;
    const int spacing = spreadsPalette(record.sampleLayout) ? 256 / entries : 1;
    const int transferEntries =
        record.hostBitCount == 4 && spacing == 1 ? 16 : FULL_TRANSFER_BYTES / 3;
    return {entries, spacing, transferEntries};
}

std::int16_t getPalette(const HandleRecord& record, std::uint8_t* data) {
    if (!holdsPalette(record)) {
        return IFF_BADVALUE;
    }
    const PaletteShape shape = paletteShape(record);
    // The whole transfer is written, so the host's buffer must hold all of it. With 2 entries at
    // spacing 1, the other 254 read as black instead of keeping old bytes.
    std::memset(data, 0, static_cast<std::size_t>(3 * shape.transferEntries));
    for (int i = 0; i < shape.entries; ++i) {
        const std::uint8_t* entry = record.palette + 3 * i;  // blue, green, red
        // Each colour fills its whole run of slots, so a spread sample finds it by direct lookup.
        // At 4 bits entry 1 fills slots 16 to 31, and sample 1 placed in the top bits arrives as
        // 16.
        for (int r = 0; r < shape.spacing; ++r) {
            std::uint8_t* out = data + 3 * (i * shape.spacing + r);
            out[0] = entry[2];
            out[1] = entry[1];
            out[2] = entry[0];
        }
    }
    return IFF_OK;
}

std::int16_t setPalette(HandleRecord& record, const std::uint8_t* data) {
    if (!holdsPalette(record)) {
        return IFF_BADVALUE;
    }
    if (headersWritten(record)) {
        return IFF_BADVALUE;  // the palette on file is already written
    }
    const PaletteShape shape = paletteShape(record);
    for (int i = 0; i < shape.entries; ++i) {
        const std::uint8_t* in = data + 3 * (i * shape.spacing);  // red, green, blue
        std::uint8_t* entry = record.palette + 3 * i;
        entry[0] = in[2];
        entry[1] = in[1];
        entry[2] = in[0];
    }
    record.write.paletteGiven = 1;
    return IFF_OK;
}

std::int16_t controlPalette(HandleRecord& record, bool querySize, void* data) {
    if (data == nullptr) {
        return IFF_BADVALUE;
    }
    if (querySize) {
        const bool shortTransfer = record.hostBitCount == 4 && !spreadsPalette(record.sampleLayout);
        const std::int16_t size = shortTransfer ? SHORT_TRANSFER_BYTES : FULL_TRANSFER_BYTES;
        std::memcpy(data, &size, sizeof size);
        return IFF_OK;
    }
    if (record.mode == IFF_MODE_READ) {
        return getPalette(record, static_cast<std::uint8_t*>(data));
    }
    return setPalette(record, static_cast<const std::uint8_t*>(data));
}

std::int16_t controlLayout(HandleRecord& record, std::int16_t value) {
    const std::int16_t form = layoutForm(value);
    if (value < 0 || form > IFF_LAYOUT_SCALED) {
        return IFF_BADVALUE;
    }
    record.sampleLayout = value;
    // Packed and byte-per-pixel layouts differ in line length, so the length is worked out again
    // once the new layout is stored.
    computeHostLineBytes(record);
    return IFF_OK;
}

std::int16_t controlResolution(HandleRecord& record, std::int16_t value, void* data) {
    if (record.wideHeader == 0) {
        return IFF_UNSUPPORTED;
    }
    if (headersWritten(record)) {
        return IFF_BADVALUE;  // the header on file already holds its resolution
    }
    std::int32_t* targets[2];
    int chosen = 0;
    if ((value & 0x1) != 0) {
        targets[chosen++] = &record.xResolution;
    }
    if ((value & 0x2) != 0) {
        targets[chosen++] = &record.yResolution;
    }
    if (chosen > 0 && data == nullptr) {
        return IFF_BADVALUE;
    }
    auto* slots = static_cast<std::uint8_t*>(data);
    if (record.mode == IFF_MODE_READ) {
        for (int i = 0; i < chosen; ++i) {
            std::memcpy(slots + 4 * i, targets[i], sizeof(std::int32_t));
        }
        return IFF_OK;
    }
    // The low 16 bits of a slot count, unsigned; what a reader would take for
    // unknown is refused, and a refusal sets neither value.
    std::int32_t dpi[2];
    for (int i = 0; i < chosen; ++i) {
        std::int32_t slot;
        std::memcpy(&slot, slots + 4 * i, sizeof slot);
        dpi[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) & 0xFFFF);
        if (dpi[i] > MAX_DPI) {
            return IFF_BADVALUE;
        }
    }
    for (int i = 0; i < chosen; ++i) {
        *targets[i] = dpi[i];
    }
    return IFF_OK;
}

std::int16_t controlSelectImage(HandleRecord& record, std::int16_t value, std::int32_t index) {
    if (!isReadingMode(record.mode) || record.headerKind == KIND_WINDOWS || (value & 0xFF) > 1) {
        return IFF_BADVALUE;
    }
    // A plain file or single icon holds one image; its bytes 6-9 are no next offset.
    std::int16_t steps = 0;
    std::int32_t reached = 0;
    std::int16_t rc = IFF_OK;
    if (record.headerKind == KIND_ARRAY) {
        // On from the element selected last, so that selecting the elements
        // in turn reads the chain once, not once for each.
        if (index >= record.read.chainElement) {
            steps = record.read.chainElement;
            reached = record.read.chainOffset;
        }
        record.read.chainElement = 0;
        record.read.chainOffset = 0;
        rc = walkArrayChain(record, index, steps, reached);
    } else if (!seekTo(record, 0)) {
        rc = recordFailure(record, IFF_SEEKFAILED);
    }
    if (rc == IFF_OK) {
        rc = readInfoHeader(record, reached);
    }
    if (rc == IFF_OK) {
        rc = applyAlphaSetting(record);
    }
    if (rc != IFF_OK) {
        // No image stands ready: lines and palette are refused until a selection succeeds.
        releaseHandleBuffers(record);
        record.read.imageReady = false;
        return rc;
    }
    if (reached != 0) {  // an index past the end lands on the first element
        record.read.chainElement = steps;
        record.read.chainOffset = reached;
    }
    fillDescription(record);
    return IFF_OK;
}

// A writer's type, header kind and RGBA setting change together or not at all.
template <typename Change>
std::int16_t changeWriterForm(HandleRecord& record, Change change) {
    if (headersWritten(record)) {
        return IFF_BADVALUE;  // the image is under way
    }
    HandleRecord trial = record;
    change(trial);
    if (!writerFormFits(trial)) {
        return IFF_BADVALUE;
    }
    record = trial;
    return IFF_OK;
}

std::int16_t controlHeaderKind(HandleRecord& record, std::int16_t value, std::int32_t longValue,
                               void* data) {
    if (record.mode != IFF_MODE_WRITE) {
        if (data == nullptr) {
            return IFF_BADVALUE;
        }
        std::memcpy(data, &record.headerKind, sizeof record.headerKind);
        return IFF_OK;
    }
    if (record.write.elementStart != 0) {
        return IFF_BADVALUE;  // an array's later element: the file is an array
    }
    // An array's elements have the 64-byte header, or with longValue 12 the core one.
    const bool core = value == KIND_OS2 || (value == KIND_ARRAY && longValue == CORE_INFO_BYTES);
    if (value == KIND_ARRAY && longValue != 0 && longValue != CORE_INFO_BYTES &&
        longValue != OS2V2_INFO_BYTES) {
        return IFF_BADVALUE;
    }
    switch (value) {
        case KIND_WINDOWS:
        case KIND_OS2:
        case KIND_OS2V2:
        case KIND_ARRAY:
            return changeWriterForm(record, [value, core](HandleRecord& trial) {
                trial.headerKind = value;
                trial.wideHeader = core ? 0 : 1;
                if (core) {
                    trial.compression = 0;  // the core header cannot carry it
                }
            });
        default:
            return IFF_BADVALUE;
    }
}

std::int16_t controlAlpha(HandleRecord& record, std::int16_t value) {
    if (value != 0 && value != 1) {
        return IFF_BADVALUE;
    }
    if (isReadingMode(record.mode)) {
        return setAlphaDelivery(record, value == 1);
    }
    const std::int16_t rc = changeWriterForm(record, [value](HandleRecord& trial) {
        trial.icon.alphaRequested = value;
        trial.icon.alphaSource = value == 1 ? ALPHA_CHANNEL : ALPHA_NONE;
    });
    computeHostLineBytes(record);
    return rc;
}

constexpr bool isImageType(std::int16_t value) {
    const auto type = static_cast<std::uint16_t>(value);
    return type == TYPE_BITMAP || isColourIconType(type) || isMonoIconType(type);
}

std::int16_t controlType(HandleRecord& record, std::int16_t value, void* data) {
    if (isReadingMode(record.mode)) {
        if (data == nullptr) {
            return IFF_BADVALUE;
        }
        const auto type = static_cast<std::int16_t>(record.imageType);
        std::memcpy(data, &type, sizeof type);
        return IFF_OK;
    }
    if (!isImageType(value)) {
        return IFF_BADVALUE;
    }
    return changeWriterForm(record, [value](HandleRecord& trial) {
        trial.imageType = static_cast<std::uint16_t>(value);
    });
}

// Two 16-bit fields, {x, y} or {cx, cy}: reported, or set before the image's first line.
std::int16_t controlPair(HandleRecord& record, std::int16_t& first, std::int16_t& second,
                         void* data) {
    if (data == nullptr) {
        return IFF_BADVALUE;
    }
    std::int16_t pair[2];
    if (isReadingMode(record.mode)) {
        pair[0] = first;
        pair[1] = second;
        std::memcpy(data, pair, sizeof pair);
        return IFF_OK;
    }
    if (headersWritten(record)) {
        return IFF_BADVALUE;
    }
    std::memcpy(pair, data, sizeof pair);
    first = pair[0];
    second = pair[1];
    return IFF_OK;
}

std::int16_t controlDisplaySize(HandleRecord& record, void* data) {
    if (!isReadingMode(record.mode) && record.headerKind != KIND_ARRAY) {
        return IFF_BADVALUE;  // only array elements have display size fields
    }
    return controlPair(record, record.displayWidth, record.displayHeight, data);
}

std::int16_t controlNextImage(HandleRecord& record, void* data) {
    if (isReadingMode(record.mode)) {
        return IFF_BADVALUE;
    }
    return startNextElement(record, static_cast<IffImageDescription*>(data));
}

// Reading handles report the hotspot stored, writing ones set the current
// image's.
std::int16_t controlHotspot(HandleRecord& record, void* data) {
    if (isReadingMode(record.mode) && data != nullptr && !isColourIconType(record.imageType) &&
        !isMonoIconType(record.imageType)) {
        return IFF_UNSUPPORTED;  // a plain bitmap's bytes there are reserved
    }
    return controlPair(record, record.icon.hotspotX, record.icon.hotspotY, data);
}

// A memory stream lends every unread byte, so the coded bytes taken from its
// window lie past its position.
std::int16_t controlPosition(const HandleRecord& record, void* data) {
    if (!isReadingMode(record.mode) || record.streams.readProc != MEMORY_STREAMS.readProc) {
        return IFF_UNSUPPORTED;
    }
    if (data == nullptr) {
        return IFF_BADVALUE;
    }
    const std::size_t position = memoryStreamPosition(record.file) + codedBytesTaken(record);
    std::memcpy(data, &position, sizeof position);
    return IFF_OK;
}

std::int16_t writeInt16(void* data, std::int16_t value) {
    if (data == nullptr) {
        return IFF_BADVALUE;
    }
    std::memcpy(data, &value, sizeof value);
    return IFF_OK;
}

}  // namespace

std::int16_t control(HandleRecord& record, std::uint16_t code, std::int16_t value,
                     std::int32_t longValue, void* data) {
    const bool querySize = (code & IFFC_QUERYSIZE) != 0;
    switch (code & ~IFFC_QUERYSIZE) {
        case IFFC_LINESIZE:
            return writeInt16(data, static_cast<std::int16_t>(record.hostLineBytes));
        case IFFC_PALETTE:
            return controlPalette(record, querySize, data);
        case IFFC_LAYOUT:
            return controlLayout(record, value);
        case IFFC_RESOLUTION:
            return controlResolution(record, value, data);
        case IFFC_IMAGECOUNT:
            return writeInt16(data, value == 0 ? record.read.imageCount : std::int16_t{0});
        case IFFC_SELECTIMAGE:
            return controlSelectImage(record, value, longValue);
        case IFFC_BMPHEADER:
            return controlHeaderKind(record, value, longValue, data);
        case IFFC_BMPALPHA:
            return controlAlpha(record, value);
        case IFFC_BMPHOTSPOT:
            return controlHotspot(record, data);
        case IFFC_BMPTYPE:
            return controlType(record, value, data);
        case IFFC_BMPDISPLAYSIZE:
            return controlDisplaySize(record, data);
        case IFFC_BMPNEXTIMAGE:
            return controlNextImage(record, data);
        case IFFC_BMPPOSITION:
            return controlPosition(record, data);
        default:
            return IFF_UNSUPPORTED;
    }
}

std::int16_t seekLine(HandleRecord& record, std::int16_t line) {
    if (record.mode == IFF_MODE_WRITE) {
        return recordFailure(record, IFF_BADVALUE);
    }
    if (record.compression == 0) {
        record.currentLine = line;
        // In 64 bits: a target past what a stream offset holds must not wrap to a
        // place before the pixel data.
        const std::int64_t target =
            std::int64_t{record.bitsOffset} +
            std::int64_t{static_cast<std::uint16_t>(line)} * std::int64_t{record.storedLineBytes};
        if (target > INT32_MAX || !seekTo(record, static_cast<std::int32_t>(target))) {
            return recordFailure(record, IFF_SEEKFAILED);
        }
        return IFF_OK;
    }
    // Run-length data can only be passed over forwards, and only when reading.
    if (record.mode == IFF_MODE_WRITE_RAW || line < record.currentLine) {
        return recordFailure(record, IFF_BADVALUE);
    }
    // The null buffer makes getLines pass over a line without delivering it, while currentLine
    // moves on. Asking for the current line does nothing, and a failure on the way ends the seek
    // with that code.
    while (record.currentLine != line) {
        if (const std::int16_t rc = getLines(record, 1, nullptr); rc != IFF_OK) {
            return rc;
        }
    }
    return IFF_OK;
}

}  // namespace bmpline
