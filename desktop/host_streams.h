// Stream tables for IFFOPEN's IFF_OPEN_HOSTSTREAMS, over bytes in memory or an
// open FILE: for files that another program hands over rather than names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "iff.h"

namespace bmpline::desktop {

// Pass `&stream.procs` as IFFOPEN's name. The module hands that address back
// to the open callback, which is how the callbacks find the source, so the
// stream must stay where it is until IFFCLOSE. Reading only.
struct HostStream {
    IffStreamProcs procs;  // first
    std::FILE* file;       // read from when not null, else `bytes`
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position;
};

HostStream memoryStream(const std::uint8_t* bytes, std::size_t size);
HostStream fileStream(std::FILE* file);

}  // namespace bmpline::desktop
