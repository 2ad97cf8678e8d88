/*
 * Translates between the image description a host sees and the fields of the handle record, one
 * function for each direction. For reading, the class and sample size are worked out from depth
 * and palette, then overridden when lines are delivered with alpha. For writing, the host's values
 * are copied into the record, checked, and turned into a pixel depth and a coding. A refusal is
 * stored as the record's last error and also returned.
 */
#include "core/description.h"

namespace bmpline {
namespace {

// The record keeps line sizes in 16-bit unsigned fields, and this is the largest value they hold.
constexpr std::int32_t MAX_LINE_BYTES = 65535;

// Gray when entry i is (i * step) in all three bytes: the identity ramp for
// 8 bits, the writer's 0, 17, ..., 255 ramp for 4 bits.
bool isGrayRamp(const std::uint8_t* palette, int entries, int step) {
    for (int i = 0; i < entries; ++i) {
        const int level = i * step;
        const std::uint8_t* entry = palette + 3 * i;
        // With step 17, entry 15 must be 255 in all three bytes; one differing byte makes the
        // whole palette count as colour.
        if (entry[0] != level || entry[1] != level || entry[2] != level) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The palette must be loaded before this runs for 4 and 8 bits, as its entries decide between gray
// and palette.
void fillDescription(const HandleRecord& record) {
    IffImageDescription* const description = record.description;
    description->width = record.width;
    description->height = record.height;
    description->bitsPerSample = record.hostBitCount;
    switch (record.hostBitCount) {
        case 24:
            description->colourClass = IFF_CLASS_RGB;
            // The host counts bits per sample, so 24 bits per pixel become three samples of 8.
            description->bitsPerSample = 8;
            break;
        case 1:
            description->colourClass = IFF_CLASS_BILEVEL;
            break;
        case 8:
            description->colourClass =
                isGrayRamp(record.palette, 256, 1) ? IFF_CLASS_GRAY : IFF_CLASS_PALETTE;
            break;
        case 4:
            description->colourClass =
                isGrayRamp(record.palette, 16, 17) ? IFF_CLASS_GRAY : IFF_CLASS_PALETTE;
            break;
        default:
            break;  // the reader refuses every other depth
    }
    // This has to follow the switch, whose class and sample size it replaces.
    if (record.icon.alphaSource != ALPHA_NONE) {
        description->colourClass = IFF_CLASS_RGB;
        description->bitsPerSample = 8;
        description->height = deliveredHeight(record);
    }
    description->accepted = 1;
    // The host learns only whether the data are coded: every nonzero kind is reported as 2.
    description->compression = record.compression == 0 ? 0 : 2;
}

// The record is filled before the checks, so after a refusal it still holds the rejected values;
// accepted is set only on success.
std::int16_t acceptDescription(IffImageDescription* description, HandleRecord& record) {
    record.description = description;
    record.write.colourClass = description->colourClass;
    record.width = description->width;
    record.height = description->height;
    record.hostBitCount = description->bitsPerSample;
    const std::int16_t bits = description->bitsPerSample;
    bool pairs;
    switch (record.write.colourClass) {
        case IFF_CLASS_BILEVEL:
            pairs = bits == 1;
            break;
        case IFF_CLASS_GRAY:
        case IFF_CLASS_PALETTE:
            pairs = bits == 4 || bits == 8;
            break;
        case IFF_CLASS_RGB:
            pairs = bits == 8;
            break;
        default:
            pairs = false;  // the writer knows only classes 0-3
            break;
    }
    if (!pairs || record.width <= 0 || record.height <= 0) {
        return recordFailure(record, IFF_INVALID);
    }
    // From here the depth counts whole pixels, which the line size below depends on.
    if (record.write.colourClass == IFF_CLASS_RGB) {
        record.hostBitCount = 24;
    }
    record.storedBitCount = record.hostBitCount;  // until RGBA lines make it 32
    // An RGB line of 22000 pixels needs at least 66000 bytes and is refused.
    if (paddedLineBytes(record.width, record.storedBitCount) > MAX_LINE_BYTES) {
        return recordFailure(record, IFF_INVALID);
    }
    switch (description->compression) {
        case 0:
            record.compression = 0;
            break;
        case 1:
        case 2:
            // Requests 1 and 2 are treated alike, since the depth picks the coding. RGB also has 8
            // bits per sample, hence the class test below; it and bilevel images are written
            // plain.
            if (bits == 4) {
                record.compression = 2;
            } else if (bits == 8 && record.write.colourClass != IFF_CLASS_RGB) {
                record.compression = 1;
            } else {
                record.compression = 0;
            }
            break;
        default:
            return recordFailure(record, IFF_INVALID);
    }
    description->accepted = 1;
    return IFF_OK;
}

}  // namespace bmpline
