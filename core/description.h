// Moving image values between the host's description and the handle record.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

void fillDescription(IffImageDescription* description, HandleRecord& record);
[[nodiscard]] std::int16_t acceptDescription(IffImageDescription* description,
                                             HandleRecord& record);

}  // namespace bmpline
