// The module's heaps: buffers, and the handle records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmpline {

// Buffers of at most 65535 bytes; contents are not cleared. Null when memory is short.
[[nodiscard]] std::uint8_t* allocateBuffer(std::uint16_t bytes);
void releaseBuffer(void* buffer);  // ignores null

// Handle records come from their own small heap.
[[nodiscard]] void* allocateRecord(std::size_t bytes);
void releaseRecord(void* record);

// Tests make the nth allocation from now (buffers and records alike) fail; 0 turns it off.
// Only the tests' copy of the module has it (built with BMPLINE_ALLOCATION_FAULTS):
// the shipped library keeps no such state.
void failAllocationAfter(int allocations);

}  // namespace bmpline
