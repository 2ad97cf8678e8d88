// The stream interface every byte of a file passes through: the five
// callbacks of a host's table or of the default streams, and entries that
// lend a stream's own buffer to spare a copy. A stream without a buffer of
// its own, as every host's is, leaves them null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/iff.h"

namespace bmpline {

struct StreamInterface {
    IffOpenProc openProc;
    IffCloseProc closeProc;
    IffReadProc readProc;
    IffWriteProc writeProc;
    IffSeekProc seekProc;
    // The next `count` bytes of the stream inside its buffer, passed over;
    // null when the stream holds fewer (nothing is then passed over: readProc
    // reports the end or the error). Valid until the next call on the stream.
    const std::uint8_t* (*takeReadProc)(std::int16_t stream, std::uint16_t count);
    // Passes over `used` bytes of the last window, then lends the stream's
    // unread bytes in its buffer, `held` of them: at least `wanted` unless the
    // file ends first. A stream that cannot lend gives null on its first call,
    // and the reader keeps to readProc; one that has lent never gives null.
    const std::uint8_t* (*slideReadProc)(std::int16_t stream, std::size_t used, std::size_t wanted,
                                         std::size_t& held);
    // Room in the stream's buffer for the next `count` bytes, which the caller
    // then fills; they count as written. Null when it has none: the caller then
    // uses writeProc, which says why.
    std::uint8_t* (*reserveWriteProc)(std::int16_t stream, std::uint16_t count);
};

}  // namespace bmpline
