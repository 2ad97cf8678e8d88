// Streams over a host's bytes in memory (open flag IFF_OPEN_MEMORY): reading
// only, lending the bytes themselves through the interface's optional entries.
#pragma once

#include "platform/streams.h"

namespace bmpline {

extern const StreamInterface MEMORY_STREAMS;

// How far the stream's reads and seeks have moved it, lent bytes taken
// counted; 0 for a stream that is no memory stream.
std::size_t memoryStreamPosition(std::int16_t stream);

constexpr int MEMORY_STREAM_SLOTS = 4;  // streams open at once: one for each handle

}  // namespace bmpline
