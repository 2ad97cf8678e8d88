// The few operating-system calls the default streams and the heap stand on.
// One file per system implements them (system_posix.cpp, system_win32.cpp);
// the build picks it. Only platform/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmpline {

// A file the system opened, numbered so the number fits the 16-bit stream
// handle; -1 is none.
using SystemFile = std::int16_t;

// Opens a file named in UTF-8 for reading, or for reading and writing
// (created, or truncated, when `create`). -1 on failure.
SystemFile openSystemFile(const char* name, bool writable, bool create);
bool closeSystemFile(SystemFile file);

// One transfer of at most `count` bytes: the bytes moved, 0 at the end of the
// file (reading) or when nothing was taken (writing), < 0 on failure.
// Interrupted calls are retried.
std::ptrdiff_t readSystemFile(SystemFile file, std::uint8_t* bytes, std::size_t count);
std::ptrdiff_t writeSystemFile(SystemFile file, const std::uint8_t* bytes, std::size_t count);

enum class SeekFrom { start, current, end };
// The position reached, or -1; a position before the start fails.
std::int64_t seekSystemFile(SystemFile file, std::int64_t offset, SeekFrom from);

// Aligned blocks of exactly `bytes` (at least 1); null when memory is short.
void* allocateAligned(std::size_t bytes, std::size_t alignment);
void releaseAligned(void* block);  // ignores null

}  // namespace bmpline
