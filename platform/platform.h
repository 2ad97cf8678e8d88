// What the module takes from the operating system: the default stream
// callbacks and the buffer heap.
#pragma once

#include <cstddef>
#include <cstdint>

// Hot loops are written plainly for the compiler to vectorise; on x86-64 with
// ifunc support (glibc's loader; not musl, not Windows) it also builds an AVX2
// copy, chosen once when the module loads. A build may define it empty to test
// the baseline code alone. BMPLINE_AVX2 says whether AVX2 code may be built at all.
#ifndef BMPLINE_VECTOR_CLONES
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && defined(__GLIBC__)
#define BMPLINE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define BMPLINE_AVX2 1
#else
#define BMPLINE_VECTOR_CLONES
#endif
#endif

namespace bmpline {

// Buffers of at most 65535 bytes; contents are not cleared. Null when memory is short.
[[nodiscard]] std::uint8_t* allocateBuffer(std::uint16_t bytes);
void releaseBuffer(void* buffer);  // ignores null

// Handle records come from their own small heap.
[[nodiscard]] void* allocateRecord(std::size_t bytes);
void releaseRecord(void* record);

// Tests make the nth allocation from now (buffers and records alike) fail; 0 turns it off.
void failAllocationAfter(int allocations);

// The record holds these as it holds a host's callbacks: they have the
// exports' calling convention (IFF_CALL), the compiler's default for the module.
std::int16_t defaultOpen(const void* name, std::int16_t flags, std::int16_t permission);
std::int16_t defaultClose(std::int16_t stream);
std::uint16_t defaultRead(std::int16_t stream, void* buffer, std::uint16_t count);
std::uint16_t defaultWrite(std::int16_t stream, const void* buffer, std::uint16_t count);
std::int32_t defaultSeek(std::int16_t stream, std::int32_t offset, std::int16_t origin);

constexpr std::uint16_t STREAM_FAILURE = 0xFFFF;  // what defaultRead/defaultWrite give on error

// Default streams only, to spare a copy. The next `count` bytes of the stream
// inside its buffer, passed over; null when the stream has no buffer or the
// file holds fewer bytes (nothing is then passed over). Valid until the next
// call on the stream.
const std::uint8_t* takeDefaultRead(std::int16_t stream, std::uint16_t count);
// Room in the stream's buffer for the next `count` bytes, which the caller
// then fills; they count as written. Null when the stream has no buffer, or
// cannot take writes: the caller then uses defaultWrite, which says why.
std::uint8_t* reserveDefaultWrite(std::int16_t stream, std::uint16_t count);
// Passes over `used` bytes of the last window, then lends the stream's unread
// bytes in its buffer: at least `wanted` of them unless the file ends first.
// Null when the stream has no buffer.
const std::uint8_t* slideDefaultRead(std::int16_t stream, std::size_t used, std::size_t wanted,
                                     std::size_t& held);

}  // namespace bmpline
