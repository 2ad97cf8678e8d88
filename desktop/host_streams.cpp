#include "host_streams.h"

#include <sys/types.h>

#include <cstdint>
#include <mutex>

namespace bmpline::desktop {
namespace {

// The callbacks get a stream number, not the table: open streams are numbered
// by their slot here. The module opens one stream per handle and has four
// handles, opened and closed on any thread: taking and freeing a slot holds the
// lock, and a stream's reads and seeks come from its own handle's thread alone.
constexpr int OPEN_STREAMS = 4;
HostStream* openStreams[OPEN_STREAMS];
std::mutex slotsLock;

constexpr std::int64_t LARGEST_POSITION = INT32_MAX;  // seek results are 32-bit

HostStream* streamAt(std::int16_t stream) {
    return stream >= 0 && stream < OPEN_STREAMS ? openStreams[stream] : nullptr;
}

std::int16_t openStream(const void* name, std::int16_t, std::int16_t) {
    auto* stream = static_cast<HostStream*>(const_cast<void*>(name));
    const std::lock_guard<std::mutex> held(slotsLock);
    for (std::int16_t slot = 0; slot < OPEN_STREAMS; ++slot) {
        if (openStreams[slot] == nullptr) {
            // A stream is read from its start, wherever the FILE stood.
            if (std::fseek(stream->file, 0, SEEK_SET) != 0) return -1;
            openStreams[slot] = stream;
            return slot;
        }
    }
    return -1;
}

std::int16_t closeStream(std::int16_t stream) {
    if (streamAt(stream) == nullptr) return -1;
    const std::lock_guard<std::mutex> held(slotsLock);
    openStreams[stream] = nullptr;
    return 0;  // the FILE belongs to whoever handed it over
}

std::uint16_t readStream(std::int16_t number, void* buffer, std::uint16_t count) {
    HostStream* stream = streamAt(number);
    if (stream == nullptr) return 0;
    return static_cast<std::uint16_t>(std::fread(buffer, 1, count, stream->file));
}

std::uint16_t refuseWrite(std::int16_t, const void*, std::uint16_t) { return 0; }

std::int32_t seekStream(std::int16_t number, std::int32_t offset, std::int16_t origin) {
    HostStream* stream = streamAt(number);
    if (stream == nullptr) return -1;
    if (origin < 0 || origin > 2) return -1;
    constexpr int WHENCE[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fseeko(stream->file, offset, WHENCE[origin]) != 0) return -1;
    const off_t at = ftello(stream->file);
    return at >= 0 && at <= LARGEST_POSITION ? static_cast<std::int32_t>(at) : -1;
}

constexpr IffStreamProcs PROCS = {openStream, closeStream, readStream, refuseWrite, seekStream};

}  // namespace

HostStream fileStream(std::FILE* file) { return {PROCS, file}; }

}  // namespace bmpline::desktop
