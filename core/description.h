// Moving image values between the host's description and the handle record.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

// Resolutions are dots per inch, converted to and from the pixels per metre on
// file; the largest both sides keep (a reader takes anything above as unknown).
constexpr std::int32_t MAX_DPI = 32767;

// The one writer of what a reading host is told (record.description), derived
// from the record: the image's class follows its depth and palette, RGBA lines
// are RGB of 8 bits.
void fillDescription(const HandleRecord& record);
[[nodiscard]] std::int16_t acceptDescription(IffImageDescription* description,
                                             HandleRecord& record);

}  // namespace bmpline
