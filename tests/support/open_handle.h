// A module handle that closes itself, so a failed assertion never leaves a slot taken.
#pragma once

#include <cstdint>

#include "api/handles.h"
#include "iff.h"
#include "memory_host.h"

namespace bmpline::test {

struct OpenHandle {
    std::int16_t handle = -1;

    OpenHandle(const MemoryHost& host, std::uint16_t mode, IffImageDescription& description)
        : handle(IFFOPEN(host.name(), static_cast<std::uint16_t>(mode | HOST_STREAMS),
                         &description)) {}
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    ~OpenHandle() {
        if (handle >= 0) {
            static_cast<void>(IFFCLOSE(handle));
        }
    }

    // IFFCLOSE; the handle is forgotten once the module released it.
    std::int16_t close() {
        const std::int16_t rc = IFFCLOSE(handle);
        if (lookupHandle(handle) == nullptr) {
            handle = -1;
        }
        return rc;
    }
    HandleRecord& record() const { return *lookupHandle(handle); }
    operator std::int16_t() const { return handle; }
};

}  // namespace bmpline::test
