// The system calls over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/system.h"

namespace bmpline {

// Hands the descriptor itself back as the file number, so no table of open files is kept. Asking
// to create without asking to write has no effect: the file is opened for reading and never
// truncated.
SystemFile openSystemFile(const char* name, bool writable, bool create) {
    int flags = writable ? O_RDWR : O_RDONLY;
    if (writable && create) {
        flags |= O_CREAT | O_TRUNC;
    }
    int fd;
    do {
        // The process umask narrows mode 0666, and O_CLOEXEC keeps the descriptor out of programs
        // the host starts.
        fd = ::open(name, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    // The stream handle is 16 bits wide; a descriptor beyond it cannot be named.
    if (fd > std::numeric_limits<SystemFile>::max()) {
        ::close(fd);
        return -1;
    }
    return static_cast<SystemFile>(fd);
}

// Not repeated after EINTR as the transfers are: the descriptor may already be free and reused by
// another thread.
bool closeSystemFile(SystemFile file) { return ::close(file) == 0; }

std::ptrdiff_t readSystemFile(SystemFile file, std::uint8_t* bytes, std::size_t count) {
    ssize_t got;
    do {
        got = ::read(file, bytes, count);
    } while (got < 0 && errno == EINTR);
    // A short transfer is returned as it is, so asking for 100 bytes may give 40.
    return got;
}

std::ptrdiff_t writeSystemFile(SystemFile file, const std::uint8_t* bytes, std::size_t count) {
    ssize_t put;
    do {
        put = ::write(file, bytes, count);
    } while (put < 0 && errno == EINTR);
    return put;
}

std::int64_t seekSystemFile(SystemFile file, std::int64_t offset, SeekFrom from) {
    const int whence = from == SeekFrom::start     ? SEEK_SET
                       : from == SeekFrom::current ? SEEK_CUR
                                                   : SEEK_END;
    // Where off_t has 32 bits, the cast below would wrap a large offset to some other position.
    if constexpr (sizeof(off_t) < sizeof offset) {
        if (offset < std::numeric_limits<off_t>::min() ||
            offset > std::numeric_limits<off_t>::max()) {
            return -1;
        }
    }
    const off_t reached = ::lseek(file, static_cast<off_t>(offset), whence);
    return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

void* allocateAligned(std::size_t bytes, std::size_t alignment) {
    void* block = nullptr;
    // posix_memalign needs a power-of-two alignment that is a multiple of the pointer size.
    return posix_memalign(&block, alignment, bytes == 0 ? 1 : bytes) == 0 ? block : nullptr;
}

void releaseAligned(void* block) { std::free(block); }

}  // namespace bmpline
