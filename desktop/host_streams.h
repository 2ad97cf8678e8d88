// Stream tables for IFFOPEN's IFF_OPEN_HOSTSTREAMS over an open FILE: for
// files that another program hands over rather than names. Bytes in memory
// need none: IFF_OPEN_MEMORY reads them in place.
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
    std::FILE* file;
};

HostStream fileStream(std::FILE* file);

}  // namespace bmpline::desktop
