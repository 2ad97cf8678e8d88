#include "api/handles.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/slot_claims.h"

namespace bmpline {
namespace {

// Threads open and close handles at once; each then uses its own slot alone,
// so only taking and giving back a slot is shared: one atomic claim, no lock.
SlotClaims<HANDLE_SLOTS> claims;
HandleRecord* slots[HANDLE_SLOTS] = {};

}  // namespace

HandleRecord* lookupHandle(std::int16_t handle) {
    if (handle < 0 || handle >= HANDLE_SLOTS) {
        return nullptr;
    }
    return slots[handle];
}

std::int16_t allocateHandle() {
    const int slot = claimSlot(claims, 0);
    if (slot < 0) {
        return -IFF_NOHANDLE;
    }
    void* memory = allocateRecord(sizeof(HandleRecord));
    if (memory == nullptr) {
        giveBackSlot(claims, slot);
        return -IFF_NOMEMORY;
    }
    std::memset(memory, 0, sizeof(HandleRecord));
    slots[slot] = static_cast<HandleRecord*>(memory);
    return static_cast<std::int16_t>(slot);
}

void freeHandle(std::int16_t handle) {
    HandleRecord* record = lookupHandle(handle);
    if (record == nullptr) {
        return;
    }
    slots[handle] = nullptr;
    giveBackSlot(claims, handle);
    releaseRecord(record);
}

}  // namespace bmpline
