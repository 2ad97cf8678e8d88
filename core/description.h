// Moving image values between the host's description and the handle record.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

// The one writer of what a reading host is told (record.description), derived
// from the record: the image's class follows its depth and palette, RGBA lines
// are RGB of 8 bits.
void fillDescription(const HandleRecord& record);
[[nodiscard]] std::int16_t acceptDescription(IffImageDescription* description,
                                             HandleRecord& record);

}  // namespace bmpline
