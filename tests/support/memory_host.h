// A host stream table over bytes in memory, with counters and faults on demand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "iff.h"
#include "iff_constants.h"

namespace bmpline::test {

struct StreamCall {
    char kind;  // 'o' open, 'c' close, 'r' read, 'w' write, 's' seek
    std::int32_t count;  // bytes asked for (read, write), offset (seek)
    std::int32_t origin;  // seek origin; the result for reads and writes
};

struct MemoryHost {
    IffStreamProcs procs;  // first: the module hands this address to openProc as the name

    std::vector<std::uint8_t> data;
    std::size_t position = 0;
    int openCount = 0;
    int closeCount = 0;
    std::vector<StreamCall> calls;
    std::int16_t openFlags = 0;
    std::int16_t openPermission = 0;
    const void* openName = nullptr;

    // Faults: the nth call of a kind (1-based; 0 never) fails. A failed read or
    // write transfers `shortBy` bytes fewer (at least 1 fewer); a failed seek
    // reports the wrong position; a failed open or close reports -1.
    int failOpenAt = 0;
    int failCloseAt = 0;
    int failReadAt = 0;
    int failWriteAt = 0;
    int failSeekAt = 0;
    int shortBy = 1;
    // A failed read or write moves nothing and returns 0xFFFF, the failure
    // value of the default callbacks, instead of a short count.
    bool failWithErrorValue = false;
    // A read, write or seek this accepts fails the same way, whatever its number:
    // for faults tied to one call (the seek to offset 2, the 4-byte write).
    std::function<bool(const StreamCall&)> failWhen;

    MemoryHost();
    explicit MemoryHost(std::vector<std::uint8_t> bytes);
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;
    ~MemoryHost();

    const void* name() const { return &procs; }
    const std::vector<std::uint8_t>& bytes() const { return data; }
    int openStreams() const { return openCount - closeCount; }
    int callsOf(char kind) const;
    void clearCalls() {
        calls.clear();
        countedCalls = 0;
        std::fill(std::begin(kindCounts), std::end(kindCounts), 0);
    }

    // Calls of each kind counted so far, so that finding the nth call of a kind
    // stays cheap over long runs (the fuzz targets make millions of calls).
    std::size_t countedCalls = 0;
    int kindCounts[5] = {};
};

}  // namespace bmpline::test
