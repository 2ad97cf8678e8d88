#include "platform/memory.h"

#include <cstdlib>

#include "platform/system.h"

namespace bmpline {
namespace {

#ifdef BMPLINE_ALLOCATION_FAULTS
int allocationsBeforeFailure = 0;  // 0: never fail

bool allocationAllowed() {
    if (allocationsBeforeFailure == 0) {
        return true;
    }
    return --allocationsBeforeFailure != 0;
}
#else
constexpr bool allocationAllowed() { return true; }
#endif

// Line and block buffers are scanned with wide loads; cache-line alignment keeps them cheap.
constexpr std::size_t BUFFER_ALIGNMENT = 64;

}  // namespace

std::uint8_t* allocateBuffer(std::uint16_t bytes) {
    if (!allocationAllowed()) {
        return nullptr;
    }
    // Exact sizes, so the sanitizers see any access past the end.
    return static_cast<std::uint8_t*>(allocateAligned(bytes, BUFFER_ALIGNMENT));
}

void releaseBuffer(void* buffer) { releaseAligned(buffer); }

void* allocateRecord(std::size_t bytes) {
    if (!allocationAllowed()) {
        return nullptr;
    }
    return std::malloc(bytes);
}

void releaseRecord(void* record) { std::free(record); }

#ifdef BMPLINE_ALLOCATION_FAULTS
void failAllocationAfter(int allocations) { allocationsBeforeFailure = allocations; }
#endif

}  // namespace bmpline
