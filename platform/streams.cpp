// Default stream callbacks over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace bmpline {
namespace {

constexpr std::int16_t OPEN_READ_WRITE = 0x0002;
constexpr std::int16_t OPEN_CREATE = 0x0100;

// Streams opened here move their bytes through a buffer, so a line costs a
// copy rather than a system call. The buffer is only an accelerator: without
// one (no memory, no free slot) the calls go straight to the descriptor.
constexpr std::size_t STREAM_BUFFER_BYTES = 64 * 1024;
constexpr std::size_t STREAM_BUFFER_ALIGNMENT = 64;
constexpr int BUFFERED_STREAMS = 8;  // four handles use at most four at once

struct StreamBuffer {
    int fd;               // -1: the slot is free
    std::uint8_t* bytes;  // STREAM_BUFFER_BYTES
    off_t start;          // file offset of bytes[0]
    std::size_t cursor;   // reading: next unread byte
    std::size_t filled;   // reading: bytes held; writing: bytes waiting
    bool writable;        // opened read-write; writes to a read-only stream fail at once
    bool writing;
    bool failed;    // a write the buffer deferred failed: so does every write after it
    bool reported;  // and a call has returned that failure
};

constexpr StreamBuffer FREE_SLOT = {-1, nullptr, 0, 0, 0, false, false, false, false};
StreamBuffer buffers[BUFFERED_STREAMS] = {FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
                                          FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT};

StreamBuffer* slotOf(int fd) {
    for (StreamBuffer& b : buffers) {
        if (b.fd == fd) {
            return &b;
        }
    }
    return nullptr;
}

StreamBuffer* bufferOf(int fd) { return fd < 0 ? nullptr : slotOf(fd); }

void attachBuffer(int fd, bool writable) {
    StreamBuffer* b = slotOf(fd);  // a slot left by a descriptor closed elsewhere
    if (b == nullptr) {
        b = slotOf(-1);
    }
    if (b == nullptr) {
        return;
    }
    // Not allocateBuffer: that heap's failures are the module's to report.
    void* bytes = nullptr;
    if (b->bytes == nullptr &&
        posix_memalign(&bytes, STREAM_BUFFER_ALIGNMENT, STREAM_BUFFER_BYTES) != 0) {
        return;
    }
    if (b->bytes == nullptr) {
        b->bytes = static_cast<std::uint8_t*>(bytes);
    }
    *b = {fd, b->bytes, 0, 0, 0, writable, false, false, false};
}

void detachBuffer(StreamBuffer& b) {
    std::free(b.bytes);
    b = FREE_SLOT;
}

// One read() or write() that survives EINTR: > 0 bytes moved, 0 end of file, < 0 error.
ssize_t readSome(int fd, std::uint8_t* bytes, std::size_t count) {
    ssize_t got;
    do {
        got = ::read(fd, bytes, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, count - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes what waits in the buffer. A failure sticks to the stream and the
// waiting bytes are dropped.
bool flush(StreamBuffer& b) {
    if (b.failed) {
        return false;
    }
    if (b.writing && b.filled > 0) {
        if (!writeAll(b.fd, b.bytes, b.filled)) {
            b.failed = true;
            b.filled = 0;
            return false;
        }
        b.start += static_cast<off_t>(b.filled);
        b.filled = 0;
    }
    return true;
}

// The position the caller sees: ahead of the bytes waiting to be written, or
// behind the bytes read ahead.
off_t logicalPosition(const StreamBuffer& b) {
    return b.start + static_cast<off_t>(b.writing ? b.filled : b.cursor);
}

// Puts the descriptor where the caller stands and empties the buffer.
bool settle(StreamBuffer& b) {
    if (b.writing) {
        return flush(b);
    }
    if (b.cursor != b.filled) {
        const off_t here = logicalPosition(b);
        if (::lseek(b.fd, here, SEEK_SET) != here) {
            return false;
        }
        b.start = here;
    } else {
        b.start += static_cast<off_t>(b.filled);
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
            b.start += static_cast<off_t>(b.filled);
            b.cursor = 0;
            b.filled = 0;
            const ssize_t got = readSome(b.fd, b.bytes, STREAM_BUFFER_BYTES);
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

std::int32_t seekBuffered(StreamBuffer& b, std::int32_t offset, int whence) {
    off_t target = 0;
    if (whence != SEEK_END) {
        target = whence == SEEK_SET ? offset : logicalPosition(b) + offset;
        if (target < 0) {
            return -1;
        }
        if (!b.writing && target >= b.start && target <= b.start + static_cast<off_t>(b.filled)) {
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
    const off_t reached =
        whence == SEEK_END ? ::lseek(b.fd, offset, SEEK_END) : ::lseek(b.fd, target, SEEK_SET);
    b.cursor = 0;
    b.filled = 0;
    if (reached < 0 || (whence != SEEK_END && reached != target)) {
        b.start = ::lseek(b.fd, 0, SEEK_CUR);  // where the descriptor still stands
        return -1;
    }
    b.start = reached;
    if (reached > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(reached);
}

}  // namespace

std::int16_t defaultOpen(const void* name, std::int16_t flags, std::int16_t) {
    int osFlags = O_RDONLY;
    if ((flags & OPEN_READ_WRITE) != 0) {
        osFlags = O_RDWR;
        if ((flags & OPEN_CREATE) != 0) {
            osFlags |= O_CREAT | O_TRUNC;
        }
    }
    int fd;
    do {
        fd = ::open(static_cast<const char*>(name), osFlags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    // The stream handle is 16 bits wide; a descriptor beyond it cannot be named.
    if (fd > std::numeric_limits<std::int16_t>::max()) {
        ::close(fd);
        return -1;
    }
    attachBuffer(fd, (osFlags & O_RDWR) != 0);
    return static_cast<std::int16_t>(fd);
}

std::int16_t defaultClose(std::int16_t stream) {
    bool flushed = true;
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        // The last chance for a deferred write to fail; a failure some call
        // has already returned is not told twice.
        static_cast<void>(flush(*b));
        flushed = !b->failed || b->reported;
        detachBuffer(*b);
    }
    return ::close(stream) == 0 && flushed ? 0 : -1;
}

std::uint16_t defaultRead(std::int16_t stream, void* buffer, std::uint16_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        return readBuffered(*b, bytes, count);
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(stream, bytes + done, count - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;  // end of file: the short count says so
        } else if (errno != EINTR) {
            return done == 0 ? STREAM_FAILURE : static_cast<std::uint16_t>(done);
        }
    }
    return static_cast<std::uint16_t>(done);
}

std::uint16_t defaultWrite(std::int16_t stream, const void* buffer, std::uint16_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        return writeBuffered(*b, bytes, count);
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(stream, bytes + done, count - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return done == 0 ? STREAM_FAILURE : static_cast<std::uint16_t>(done);
        }
    }
    return static_cast<std::uint16_t>(done);
}

namespace {

// Holds at least `wanted` unread bytes, the unread ones moved to the front
// and more read behind them; false when the file ends (or fails) first.
bool holdUnread(StreamBuffer& b, std::size_t wanted) {
    if (b.filled - b.cursor >= wanted) {
        return true;
    }
    const std::size_t kept = b.filled - b.cursor;
    std::memmove(b.bytes, b.bytes + b.cursor, kept);
    b.start += static_cast<off_t>(b.cursor);
    b.cursor = 0;
    b.filled = kept;
    while (b.filled < wanted) {
        const ssize_t got = readSome(b.fd, b.bytes + b.filled, STREAM_BUFFER_BYTES - b.filled);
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

}  // namespace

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

std::int32_t defaultSeek(std::int16_t stream, std::int32_t offset, std::int16_t origin) {
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return -1;
    }
    if (StreamBuffer* b = bufferOf(stream); b != nullptr) {
        return seekBuffered(*b, offset, whence);
    }
    const off_t position = ::lseek(stream, offset, whence);
    if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(position);
}

}  // namespace bmpline
