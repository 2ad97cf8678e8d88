// Default stream callbacks over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/platform.h"

namespace bmpline {
namespace {

constexpr std::int16_t OPEN_READ_WRITE = 0x0002;
constexpr std::int16_t OPEN_CREATE = 0x0100;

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
    return static_cast<std::int16_t>(fd);
}

std::int16_t defaultClose(std::int16_t stream) { return ::close(stream) == 0 ? 0 : -1; }

std::uint16_t defaultRead(std::int16_t stream, void* buffer, std::uint16_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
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
    const off_t position = ::lseek(stream, offset, whence);
    if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(position);
}

}  // namespace bmpline
