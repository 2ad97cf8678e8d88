/*
 * Maps small integer handles to heap records through one fixed table shared by all callers,
 * without locking. A null slot is free, and allocation takes the lowest such slot, so a released
 * number is soon handed out again.
 */
#include "api/handles.h"

#include <cstring>

#include "platform/memory.h"

namespace bmpline {
namespace {

HandleRecord* slots[HANDLE_SLOTS] = {};

}  // namespace

HandleRecord* lookupHandle(std::int16_t handle) {
    if (handle < 0 || handle >= HANDLE_SLOTS) {
        return nullptr;
    }
    return slots[handle];
}

std::int16_t allocateHandle() {
    for (std::int16_t i = 0; i < HANDLE_SLOTS; ++i) {
        if (slots[i] == nullptr) {
            void* memory = allocateRecord(sizeof(HandleRecord));
            if (memory == nullptr) {
                return -IFF_NOMEMORY;
            }
            std::memset(memory, 0, sizeof(HandleRecord));
            slots[i] = static_cast<HandleRecord*>(memory);
            return i;
        }
    }
    return -IFF_NOHANDLE;
}

void freeHandle(std::int16_t handle) {
    if (lookupHandle(handle) == nullptr) {
        return;
    }
    // The slot is cleared as well, so later lookups of this number give null.
    releaseRecord(slots[handle]);
    slots[handle] = nullptr;
}

}  // namespace bmpline
