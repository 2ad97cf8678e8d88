// The default streams: the system's files through a buffer of their own.
#include "platform/default_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/slot_claims.h"
#include "platform/system.h"

namespace bmpline {
namespace {

constexpr std::int16_t OPEN_READ_WRITE = 0x0002;
constexpr std::int16_t OPEN_CREATE = 0x0100;

// Streams opened here move their bytes through a buffer, so a line costs a
// copy rather than a system call. The buffer is only an accelerator: without
// one (no memory, no free slot) the calls go straight to the file.
constexpr std::size_t STREAM_BUFFER_BYTES = 64 * 1024;
constexpr std::size_t STREAM_BUFFER_ALIGNMENT = 64;
constexpr int BUFFERED_STREAMS = 8;  // four handles use at most four at once

struct StreamBuffer {
    SystemFile file;      // the file that claimed the slot
    std::uint8_t* bytes;  // STREAM_BUFFER_BYTES
    std::int64_t start;   // file offset of bytes[0]
    std::size_t cursor;   // reading: next unread byte
    std::size_t filled;   // reading: bytes held; writing: bytes waiting
    bool writable;        // opened read-write; writes to a read-only stream fail at once
    bool writing;
    bool failed;    // a write the buffer deferred failed: so does every write after it
    bool reported;  // and a call has returned that failure
};

// A file claims a slot keyed by its number, and its calls find it by that.
StreamBuffer buffers[BUFFERED_STREAMS] = {};
SlotClaims<BUFFERED_STREAMS> claims;

StreamBuffer* bufferOf(std::int16_t stream) {
    return stream < 0 ? nullptr : findHeld(claims, stream, buffers);
}

int slotOf(const StreamBuffer& b) { return static_cast<int>(&b - buffers); }

void attachBuffer(SystemFile file, bool writable) {
    StreamBuffer* b = bufferOf(file);  // a slot left by a file closed elsewhere
    if (b == nullptr) {
        const int slot = claimSlot(claims, file);
        if (slot < 0) {
            return;
        }
        b = &buffers[slot];
    }
    // Not allocateBuffer: that heap's failures are the module's to report.
    if (b->bytes == nullptr) {
        b->bytes = static_cast<std::uint8_t*>(
            allocateAligned(STREAM_BUFFER_BYTES, STREAM_BUFFER_ALIGNMENT));
    }
    if (b->bytes == nullptr) {
        giveBackSlot(claims, slotOf(*b));
        return;
    }
    *b = {file, b->bytes, 0, 0, 0, writable, false, false, false};
}

void detachBuffer(StreamBuffer& b) {
    releaseAligned(b.bytes);
    b = {};
    giveBackSlot(claims, slotOf(b));
}

// Reads across partial transfers until `count` bytes or the end of the file:
// the bytes read, or STREAM_FAILURE when the system failed before the first.
std::uint16_t readUpTo(SystemFile file, std::uint8_t* bytes, std::uint16_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::ptrdiff_t got = readSystemFile(file, bytes + done, count - done);
        if (got == 0) {
            break;  // end of file: the short count says so
        }
        if (got < 0) {
            return done == 0 ? STREAM_FAILURE : static_cast<std::uint16_t>(done);
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::uint16_t>(done);
}

// Writes across partial transfers: the bytes taken before the system took no more.
std::size_t writeAll(SystemFile file, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::ptrdiff_t put = writeSystemFile(file, bytes + done, count - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

// Writes what waits in the buffer. A failure sticks to the stream and the
// waiting bytes are dropped.
bool flush(StreamBuffer& b) {
    if (b.failed) {
        return false;
    }
    if (b.writing && b.filled > 0) {
        if (writeAll(b.file, b.bytes, b.filled) != b.filled) {
            b.failed = true;
            b.filled = 0;
            return false;
        }
        b.start += static_cast<std::int64_t>(b.filled);
        b.filled = 0;
    }
    return true;
}

// The position the caller sees: ahead of the bytes waiting to be written, or
// behind the bytes read ahead.
std::int64_t logicalPosition(const StreamBuffer& b) {
    return b.start + static_cast<std::int64_t>(b.writing ? b.filled : b.cursor);
}

// Puts the file where the caller stands and empties the buffer.
bool settle(StreamBuffer& b) {
    if (b.writing) {
        return flush(b);
    }
    if (b.cursor != b.filled) {
        const std::int64_t here = logicalPosition(b);
        if (seekSystemFile(b.file, here, SeekFrom::start) != here) {
            return false;
        }
        b.start = here;
    } else {
        b.start += static_cast<std::int64_t>(b.filled);
    }
    b.cursor = 0;
    b.filled = 0;
    return true;
}

// The failure result of a call that tells of a deferred write failure.
std::uint16_t reportFailure(StreamBuffer& b) {
    b.reported = b.reported || b.failed;
    return STREAM_FAILURE;
}

std::uint16_t readBuffered(StreamBuffer& b, std::uint8_t* out, std::uint16_t count) {
    if (b.writing) {
        if (!flush(b)) {
            return reportFailure(b);
        }
        b.writing = false;
    }
    std::size_t done = 0;
    while (done < count) {
        if (b.cursor == b.filled) {
            b.start += static_cast<std::int64_t>(b.filled);
            b.cursor = 0;
            b.filled = 0;
            const std::ptrdiff_t got = readSystemFile(b.file, b.bytes, STREAM_BUFFER_BYTES);
            if (got == 0) {
                break;  // end of file: the short count says so
            }
            if (got < 0) {
                return done == 0 ? STREAM_FAILURE : static_cast<std::uint16_t>(done);
            }
            b.filled = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(b.filled - b.cursor, count - done);
        std::memcpy(out + done, b.bytes + b.cursor, n);
        b.cursor += n;
        done += n;
    }
    return static_cast<std::uint16_t>(done);
}

std::uint16_t writeBuffered(StreamBuffer& b, const std::uint8_t* bytes, std::uint16_t count) {
    if (b.failed || !b.writable) {
        return reportFailure(b);
    }
    if (!b.writing) {
        if (!settle(b)) {
            return STREAM_FAILURE;
        }
        b.writing = true;
    }
    if (b.filled + count > STREAM_BUFFER_BYTES && !flush(b)) {
        return reportFailure(b);
    }
    std::memcpy(b.bytes + b.filled, bytes, count);
    b.filled += count;
    return count;
}

std::int32_t seekBuffered(StreamBuffer& b, std::int32_t offset, SeekFrom from) {
    std::int64_t target = 0;
    if (from != SeekFrom::end) {
        target = from == SeekFrom::start ? offset : logicalPosition(b) + offset;
        if (target < 0) {
            return -1;
        }
        if (!b.writing && target >= b.start &&
            target <= b.start + static_cast<std::int64_t>(b.filled)) {
            // Inside what was read ahead: no system call.
            b.cursor = static_cast<std::size_t>(target - b.start);
            return target > std::numeric_limits<std::int32_t>::max()
                       ? -1
                       : static_cast<std::int32_t>(target);
        }
    }
    if (b.writing) {
        // Waiting bytes go out first. Should that fail, the position is still
        // reached; the next write or the close tells of the failure.
        static_cast<void>(flush(b));
    } else if (!settle(b)) {
        return -1;
    }
    const std::int64_t reached = from == SeekFrom::end
                                     ? seekSystemFile(b.file, offset, SeekFrom::end)
                                     : seekSystemFile(b.file, target, SeekFrom::start);
    b.cursor = 0;
    b.filled = 0;
    if (reached < 0 || (from != SeekFrom::end && reached != target)) {
        b.start = seekSystemFile(b.file, 0, SeekFrom::current);  // where the file still stands
        return -1;
    }
    b.start = reached;
    if (reached > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(reached);
}

std::int16_t IFF_CALL defaultOpen(const void* name, std::int16_t flags, std::int16_t) {
    if (name == nullptr) {
        return -1;  // names no file, as an empty name does
    }
    // Create means nothing without read-write: such an open only reads.
    const bool writable = (flags & OPEN_READ_WRITE) != 0;
    const SystemFile file = openSystemFile(static_cast<const char*>(name), writable,
                                           writable && (flags & OPEN_CREATE) != 0);
    if (file >= 0) {
        attachBuffer(file, writable);
    }
    return file;
}

std::int16_t IFF_CALL defaultClose(std::int16_t stream) {
    bool flushed = true;
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        // The last chance for a deferred write to fail; a failure some call
        // has already returned is not told twice.
        static_cast<void>(flush(*b));
        flushed = !b->failed || b->reported;
        detachBuffer(*b);
    }
    return closeSystemFile(stream) && flushed ? 0 : -1;
}

std::uint16_t IFF_CALL defaultRead(std::int16_t stream, void* buffer, std::uint16_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        return readBuffered(*b, bytes, count);
    }
    return readUpTo(stream, bytes, count);
}

std::uint16_t IFF_CALL defaultWrite(std::int16_t stream, const void* buffer, std::uint16_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        return writeBuffered(*b, bytes, count);
    }
    const std::size_t done = writeAll(stream, bytes, count);
    return done == 0 && count > 0 ? STREAM_FAILURE : static_cast<std::uint16_t>(done);
}

// Holds at least `wanted` unread bytes, the unread ones moved to the front
// and more read behind them; false when the file ends (or fails) first.
bool holdUnread(StreamBuffer& b, std::size_t wanted) {
    if (b.filled - b.cursor >= wanted) {
        return true;
    }
    const std::size_t kept = b.filled - b.cursor;
    std::memmove(b.bytes, b.bytes + b.cursor, kept);
    b.start += static_cast<std::int64_t>(b.cursor);
    b.cursor = 0;
    b.filled = kept;
    while (b.filled < wanted) {
        const std::ptrdiff_t got =
            readSystemFile(b.file, b.bytes + b.filled, STREAM_BUFFER_BYTES - b.filled);
        if (got <= 0) {
            return false;
        }
        b.filled += static_cast<std::size_t>(got);
    }
    return true;
}

StreamBuffer* readingBufferOf(std::int16_t stream) {
    StreamBuffer* b = bufferOf(stream);
    if (b == nullptr || (b->writing && !settle(*b))) {
        return nullptr;
    }
    b->writing = false;
    return b;
}

const std::uint8_t* takeDefaultRead(std::int16_t stream, std::uint16_t count) {
    StreamBuffer* b = readingBufferOf(stream);
    if (b == nullptr || !holdUnread(*b, count)) {
        return nullptr;  // defaultRead reports the end or the error
    }
    const std::uint8_t* taken = b->bytes + b->cursor;
    b->cursor += count;
    return taken;
}

const std::uint8_t* slideDefaultRead(std::int16_t stream, std::size_t used, std::size_t wanted,
                                     std::size_t& held) {
    StreamBuffer* b = readingBufferOf(stream);
    if (b == nullptr) {
        return nullptr;
    }
    b->cursor = std::min(b->cursor + used, b->filled);
    static_cast<void>(holdUnread(*b, std::min(wanted, STREAM_BUFFER_BYTES)));  // short at the end
    held = b->filled - b->cursor;
    return b->bytes + b->cursor;
}

std::uint8_t* reserveDefaultWrite(std::int16_t stream, std::uint16_t count) {
    StreamBuffer* b = bufferOf(stream);
    if (b == nullptr || b->failed || !b->writable) {
        return nullptr;
    }
    if (!b->writing) {
        if (!settle(*b)) {
            return nullptr;
        }
        b->writing = true;
    }
    if (b->filled + count > STREAM_BUFFER_BYTES && !flush(*b)) {
        return nullptr;
    }
    std::uint8_t* room = b->bytes + b->filled;
    b->filled += count;
    return room;
}

std::int32_t IFF_CALL defaultSeek(std::int16_t stream, std::int32_t offset, std::int16_t origin) {
    if (origin < 0 || origin > 2) {
        return -1;
    }
    constexpr SeekFrom ORIGINS[] = {SeekFrom::start, SeekFrom::current, SeekFrom::end};
    const SeekFrom from = ORIGINS[origin];
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        return seekBuffered(*b, offset, from);
    }
    const std::int64_t position = seekSystemFile(stream, offset, from);
    if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(position);
}

}  // namespace

constinit const StreamInterface DEFAULT_STREAMS = {
    defaultOpen, defaultClose,    defaultRead,      defaultWrite,
    defaultSeek, takeDefaultRead, slideDefaultRead, reserveDefaultWrite,
};

}  // namespace bmpline
