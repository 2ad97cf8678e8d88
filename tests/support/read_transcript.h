// What a host sees of a whole read, as numbers: every result, description,
// palette and line, for each image, as stored and (where it has any) as RGBA,
// all lines one by one and in one call, a seek to the middle and past the end.
// Handle numbers are left out. Two reads of the same bytes compare equal.
#pragma once

#include <cstdint>
#include <vector>

namespace bmpline::test {

using Transcript = std::vector<std::int64_t>;

// Opens `name` in `mode` (a reading mode, with its open flags), reads it all, closes it.
Transcript readTranscript(const void* name, std::uint16_t mode);

}  // namespace bmpline::test
