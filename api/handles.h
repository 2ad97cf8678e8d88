// The handle table: four slots, each empty or owning one handle record.
// Threads may open and close handles at once; a handle is used by one thread
// at a time (the host's rule: the module does not check it).
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

constexpr int HANDLE_SLOTS = 4;

[[nodiscard]] HandleRecord* lookupHandle(std::int16_t handle);
[[nodiscard]] std::int16_t allocateHandle();  // slot index, -1 when full, -5 without memory
void freeHandle(std::int16_t handle);

}  // namespace bmpline
