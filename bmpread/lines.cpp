// Handing stored lines to the host, converted into its sample layout.
#include "bmpread/reader.h"
#include "convert/convert.h"

namespace bmpline {
namespace {

void deliver(const HandleRecord& record, std::uint8_t* destination, const std::uint8_t* stored) {
    if (record.hostBitCount == 24) {
        swapTriples(destination, stored, record.width);
    } else {
        unpackLine(destination, stored, record.width, record.hostBitCount, record.sampleLayout);
    }
}

// 2-, 16- and 32-bit lines, all plain ones, are delivered at another depth;
// 24-bit bit fields in another byte order are reordered.
void deliverConverted(const HandleRecord& record, std::uint8_t* destination,
                      const std::uint8_t* stored) {
    if (record.storedBitCount == 2) {
        // Delivered as a 4-bit image; the stored line has room for the wider one.
        widenTwoBitLine(record.storedLine, stored, record.width);
        unpackLine(destination, record.storedLine, record.width, 4, record.sampleLayout);
    } else {
        unpackBitfields(destination, stored, record.width, record.storedBitCount,
                        {record.read.redMask, record.read.greenMask, record.read.blueMask, 0});
    }
}

// How plain lines reach the host: as stored, at another depth, or as red,
// green, blue and the alpha of their bit fields.
enum class Delivery { asStored, converted, withAlpha };

// Uncompressed lines; the conversion is chosen once for all of them.
template <Delivery DELIVERY>
std::int16_t getPlainLines(HandleRecord& record, std::uint16_t count, std::uint8_t* buffer) {
    // A stream that lends its buffered bytes has lines convert from there.
    const auto take = record.streams.takeReadProc;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* stored =
            take != nullptr ? take(record.file, record.storedLineBytes) : nullptr;
        if (stored == nullptr) {
            if (!readExactly(record, record.storedLine, record.storedLineBytes)) {
                return recordFailure(record, IFF_READFAILED);
            }
            stored = record.storedLine;
        }
        if (buffer != nullptr) {
            if constexpr (DELIVERY == Delivery::asStored) {
                deliver(record, buffer, stored);
            } else if constexpr (DELIVERY == Delivery::converted) {
                deliverConverted(record, buffer, stored);
            } else {
                unpackBitfieldsRgba(buffer, stored, record.width, record.storedBitCount,
                                    {record.read.redMask, record.read.greenMask,
                                     record.read.blueMask, record.read.alphaMask});
            }
            buffer += record.hostLineBytes;
        }
        ++record.currentLine;
    }
    return IFF_OK;
}

// A block ends with the line the data cut off, if any: that line is delivered
// as far as they hold it, and its call fails.
bool tookCutLine(HandleRecord& record) {
    if (record.decoder.state != DECODER_LINE_CUT) {
        return false;
    }
    record.decoder.state = DECODER_OUT_OF_DATA;
    recordFailure(record, IFF_READFAILED);
    return true;
}

}  // namespace

std::int16_t getLines(HandleRecord& record, std::uint16_t count, std::uint8_t* buffer) {
    if (!isReadingMode(record.mode)) {
        return IFF_BADVALUE;
    }
    if (!record.read.imageReady) {
        return recordFailure(record, IFF_READFAILED);  // a failed image selection left no image
    }
    if (record.icon.alphaSource != ALPHA_NONE) {
        if (layoutForm(record.sampleLayout) == IFF_LAYOUT_PACKED) {
            return IFF_BADVALUE;  // red, green, blue, alpha has no packed form
        }
        if (record.icon.alphaSource == ALPHA_CHANNEL) {
            return getPlainLines<Delivery::withAlpha>(record, count, buffer);
        }
        return getIconLines(record, count, buffer);
    }
    if (record.compression == 0) {
        if (record.storedBitCount == record.hostBitCount && !takenApartByMasks(record)) {
            return getPlainLines<Delivery::asStored>(record, count, buffer);
        }
        return getPlainLines<Delivery::converted>(record, count, buffer);
    }
    // An 8-bit host line in a plain layout is the stored line's pixel bytes: when
    // the host takes a whole block's worth, the lines are decoded straight into
    // its buffer (the same decoding, the same reads, one copy fewer).
    const bool straight =
        buffer != nullptr && record.hostBitCount == 8 && !layoutInverted(record.sampleLayout);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (record.decoder.blockLine == record.decoder.linesInBlock && straight &&
            count - i >= record.decoder.linesPerBlock) {
            const std::int16_t decoded =
                decodeRleLines(record, buffer, record.hostLineBytes, record.decoder.linesPerBlock);
            if (decoded == 0) {
                return IFF_READFAILED;  // the decoder recorded it
            }
            buffer += decoded * record.hostLineBytes;
            record.currentLine = static_cast<std::int16_t>(record.currentLine + decoded);
            if (tookCutLine(record)) {
                return IFF_READFAILED;
            }
            i = static_cast<std::uint16_t>(i + decoded - 1);
            continue;
        }
        if (record.decoder.blockLine == record.decoder.linesInBlock) {
            record.decoder.linesInBlock =
                decodeRleBlock(record, record.decoder.block, record.decoder.linesPerBlock);
            record.decoder.blockLine = 0;
            if (record.decoder.linesInBlock == 0) {
                return IFF_READFAILED;  // the decoder recorded it
            }
        }
        if (buffer != nullptr) {
            deliver(record, buffer,
                    record.decoder.block + record.decoder.blockLine * record.storedLineBytes);
            buffer += record.hostLineBytes;
        }
        ++record.decoder.blockLine;
        ++record.currentLine;
        if (record.decoder.blockLine == record.decoder.linesInBlock && tookCutLine(record)) {
            return IFF_READFAILED;
        }
    }
    return IFF_OK;
}

}  // namespace bmpline
