// Memory streams: an IffMemory read in place, positioned as a file of its bytes would be.
#include "platform/memory_streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/slot_claims.h"

namespace bmpline {
namespace {

struct MemorySource {
    const std::uint8_t* bytes;  // null: the slot is free (an empty source points at EMPTY)
    std::size_t size;
    std::size_t position;  // may pass size, as a file's may pass its end
};

constexpr std::uint8_t EMPTY[1] = {};  // what a source of no bytes lends: never read
MemorySource sources[MEMORY_STREAM_SLOTS] = {};
SlotClaims<MEMORY_STREAM_SLOTS> claims;  // a stream's number is its slot

MemorySource* sourceOf(std::int16_t stream) {
    if (stream < 0 || stream >= MEMORY_STREAM_SLOTS || sources[stream].bytes == nullptr) {
        return nullptr;
    }
    return &sources[stream];
}

std::size_t unread(const MemorySource& s) { return s.position < s.size ? s.size - s.position : 0; }

std::int16_t IFF_CALL memoryOpen(const void* name, std::int16_t, std::int16_t) {
    const auto* memory = static_cast<const IffMemory*>(name);
    if (memory == nullptr || (memory->data == nullptr && memory->size != 0)) {
        return -1;
    }
    const int slot = claimSlot(claims, 0);
    if (slot < 0) {
        return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(memory->data);
    sources[slot] = {memory->size == 0 ? EMPTY : bytes, memory->size, 0};
    return static_cast<std::int16_t>(slot);
}

std::int16_t IFF_CALL memoryClose(std::int16_t stream) {
    MemorySource* s = sourceOf(stream);
    if (s == nullptr) {
        return -1;
    }
    *s = {};
    giveBackSlot(claims, stream);
    return 0;
}

std::uint16_t IFF_CALL memoryRead(std::int16_t stream, void* buffer, std::uint16_t count) {
    MemorySource* s = sourceOf(stream);
    if (s == nullptr) {
        return 0xFFFF;
    }
    const std::size_t n = std::min<std::size_t>(count, unread(*s));
    if (n > 0) {
        std::memcpy(buffer, s->bytes + s->position, n);
        s->position += n;
    }
    return static_cast<std::uint16_t>(n);
}

std::uint16_t IFF_CALL memoryWrite(std::int16_t, const void*, std::uint16_t) {
    return 0xFFFF;  // the host's bytes are read only
}

// As a file: a position before the start is refused and changes nothing; one
// past what the result holds is taken but reported as a failure.
std::int32_t IFF_CALL memorySeek(std::int16_t stream, std::int32_t offset, std::int16_t origin) {
    MemorySource* s = sourceOf(stream);
    if (s == nullptr || origin < 0 || origin > 2) {
        return -1;
    }
    const std::uint64_t base = origin == 0 ? 0 : origin == 1 ? s->position : s->size;
    const std::uint64_t back =
        offset < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(offset) : 0;
    if (back > base) {
        return -1;
    }
    const std::uint64_t target =
        offset < 0 ? base - back : base + static_cast<std::uint64_t>(offset);
    // Capped far past any source, so that no later sum wraps.
    s->position = static_cast<std::size_t>(
        std::min<std::uint64_t>(target, std::numeric_limits<std::size_t>::max() / 2));
    return target > std::numeric_limits<std::int32_t>::max() ? -1
                                                             : static_cast<std::int32_t>(target);
}

const std::uint8_t* takeMemoryRead(std::int16_t stream, std::uint16_t count) {
    MemorySource* s = sourceOf(stream);
    if (s == nullptr || unread(*s) < count) {
        return nullptr;  // memoryRead reports the end
    }
    const std::uint8_t* taken = s->bytes + s->position;
    s->position += count;
    return taken;
}

// Lends every unread byte: the window is the rest of the source.
const std::uint8_t* slideMemoryRead(std::int16_t stream, std::size_t used, std::size_t,
                                    std::size_t& held) {
    MemorySource* s = sourceOf(stream);
    if (s == nullptr) {
        return nullptr;
    }
    s->position += std::min(used, unread(*s));
    held = unread(*s);
    return s->bytes + std::min(s->position, s->size);
}

}  // namespace

std::size_t memoryStreamPosition(std::int16_t stream) {
    const MemorySource* s = sourceOf(stream);
    return s == nullptr ? 0 : s->position;
}

constinit const StreamInterface MEMORY_STREAMS = {
    memoryOpen, memoryClose,    memoryRead,      memoryWrite,
    memorySeek, takeMemoryRead, slideMemoryRead, nullptr,
};

}  // namespace bmpline
