// Control codes and line positioning.
#pragma once

#include <cstdint>

#include "api/handles.h"

namespace bmpline {

[[nodiscard]] std::int16_t control(HandleRecord& record, std::uint16_t code, std::int16_t value,
                                   std::int32_t longValue, void* data);
[[nodiscard]] std::int16_t seekLine(HandleRecord& record, std::int16_t line);

}  // namespace bmpline
