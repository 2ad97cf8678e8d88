// The handle table: four slots, each empty or owning one handle record.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

constexpr int HANDLE_SLOTS = 4;

[[nodiscard]] HandleRecord* lookupHandle(std::int16_t handle);
[[nodiscard]] std::int16_t allocateHandle();  // slot index, -1 when full, -5 without memory
void freeHandle(std::int16_t handle);

}  // namespace bmpline
