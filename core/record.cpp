#include "core/record.h"

#include "platform/memory.h"

namespace bmpline {

void releaseHandleBuffers(HandleRecord& record) {
    std::uint8_t** const buffers[] = {
        &record.palette,        &record.storedLine,      &record.decoder.buffer,
        &record.decoder.block,  &record.write.block,     &record.write.encoded,
        &record.icon.maskLines, &record.icon.maskBitmap, &record.icon.colourBitmap,
    };
    for (std::uint8_t** const buffer : buffers) {
        releaseBuffer(*buffer);
        *buffer = nullptr;
    }
    record.decoder.start = nullptr;
    record.decoder.cursor = nullptr;
    record.write.blockCursor = nullptr;
}

void computeHostLineBytes(HandleRecord& record) {
    std::int32_t bytes;
    if (record.icon.alphaSource != ALPHA_NONE) {
        bytes = 4 * std::int32_t{record.width};  // red, green, blue, alpha in every layout
    } else if (layoutForm(record.sampleLayout) == IFF_LAYOUT_PACKED) {
        bytes = packedLineBytes(record.width, record.hostBitCount);
    } else {
        bytes = record.hostBitCount == 24 ? 3 * std::int32_t{record.width} : record.width;
    }
    // Open and RGBA delivery refuse images whose lines exceed 16 bits, so this only narrows.
    record.hostLineBytes = static_cast<std::uint16_t>(bytes);
}

bool readExactly(HandleRecord& record, void* buffer, std::uint16_t count) {
    return record.streams.readProc(record.file, buffer, count) == count;
}

bool writeExactly(HandleRecord& record, const void* buffer, std::uint16_t count) {
    return record.streams.writeProc(record.file, buffer, count) == count;
}

bool seekTo(HandleRecord& record, std::int32_t offset) {
    const std::int32_t reached = record.streams.seekProc(record.file, offset, SEEK_FROM_START);
    // No position is negative; -1 is also what a failing seek returns.
    return offset >= 0 && reached == offset;
}

}  // namespace bmpline
