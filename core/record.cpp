#include "core/record.h"

#include "platform/memory.h"

namespace bmpline {

void releaseHandleBuffers(HandleRecord& record) {
    releaseBuffer(record.palette);
    releaseBuffer(record.lineBuffer);
    releaseBuffer(record.blockBuffer);
    releaseBuffer(record.maskBuffer);
    record.palette = nullptr;
    record.lineBuffer = nullptr;
    record.blockBuffer = nullptr;
    record.maskBuffer = nullptr;
    record.rleCursor = nullptr;
    record.rleStart = nullptr;
    record.blockCursor = nullptr;
}

void computeHostLineBytes(HandleRecord& record) {
    std::int32_t bytes;
    if (record.alphaSource != ALPHA_NONE) {
        bytes = 4 * std::int32_t{record.width};  // red, green, blue, alpha in every layout
    } else if (layoutForm(record.sampleLayout) == IFF_LAYOUT_PACKED) {
        bytes = packedLineBytes(record.width, record.bitCount);
    } else {
        bytes = record.bitCount == 24 ? 3 * std::int32_t{record.width} : record.width;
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
