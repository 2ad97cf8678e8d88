#include "api/handles.h"

#include <cstring>
#include <mutex>

#include "platform/memory.h"

namespace bmpline {
namespace {

// Threads open and close handles at once; each then uses its own slot alone,
// so only taking and freeing a slot holds the lock.
std::mutex slotsLock;
HandleRecord* slots[HANDLE_SLOTS] = {};

}  // namespace

HandleRecord* lookupHandle(std::int16_t handle) {
    if (handle < 0 || handle >= HANDLE_SLOTS) {
        return nullptr;
    }
    return slots[handle];
}

std::int16_t allocateHandle() {
    const std::lock_guard<std::mutex> held(slotsLock);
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
    HandleRecord* record = lookupHandle(handle);
    if (record == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(slotsLock);
        slots[handle] = nullptr;
    }
    releaseRecord(record);
}

}  // namespace bmpline
