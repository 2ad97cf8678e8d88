// The streams the module opens itself when the host gives no table: files
// of the system, named in UTF-8, read and written through a buffer that they
// lend through the interface's optional entries.
#pragma once

#include <cstdint>

#include "platform/streams.h"

namespace bmpline {

extern const StreamInterface DEFAULT_STREAMS;

constexpr std::uint16_t STREAM_FAILURE = 0xFFFF;  // what their reads and writes give on error

}  // namespace bmpline
