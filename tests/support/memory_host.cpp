/*
 * Implements the five stream callbacks over a MemoryHost's byte vector. Constructing a host fills
 * its callback table and registers it; hostOpen finds it again by the address passed as the name
 * and gives out a slot number, which the other callbacks turn back into the host through hostOf.
 * Each callback that finds its host logs the call before testing for a fault, because nthCall and
 * failsByRule both work from the log. The registry and stream table are shared by all hosts and
 * have no locking.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstring>

namespace bmpline::test {
namespace {

// A function-local static exists from its first use, so a host built during static initialisation
// can register too. The pointers are not owned; the destructor takes them out.
std::vector<MemoryHost*>& hosts() {
    static std::vector<MemoryHost*> all;
    return all;
}

// Stream handles are indices into this table of open streams.
std::vector<MemoryHost*>& streams() {
    static std::vector<MemoryHost*> open;
    return open;
}

// Gives nullptr for a negative or unknown handle and for a slot whose stream was closed or whose
// host is gone.
MemoryHost* hostOf(std::int16_t stream) {
    if (stream < 0 || static_cast<std::size_t>(stream) >= streams().size()) {
        return nullptr;
    }
    return streams()[static_cast<std::size_t>(stream)];
}

int kindIndex(char kind) {
    switch (kind) {
        case 'o':
            return 0;
        case 'c':
            return 1;
        case 'r':
            return 2;
        case 'w':
            return 3;
        // Seeks, and any other kind, share the fifth counter.
        default:
            return 4;
    }
}

// The same count as callsOf, taken incrementally over the call log.
int nthCall(MemoryHost& host, char kind) {
    // A log shorter than what was counted means it was emptied directly, not through clearCalls,
    // so counting starts again. Otherwise only new entries are added: after o r r has been
    // counted, another r raises the read count from 2 to 3 by looking at one entry.
    if (host.countedCalls > host.calls.size()) {
        host.countedCalls = 0;
        std::fill(std::begin(host.kindCounts), std::end(host.kindCounts), 0);
    }
    for (; host.countedCalls < host.calls.size(); ++host.countedCalls) {
        ++host.kindCounts[kindIndex(host.calls[host.countedCalls].kind)];
    }
    return host.kindCounts[kindIndex(kind)];
}

// The call just logged fails when the host's rule accepts it.
bool failsByRule(const MemoryHost& host) {
    // An empty std::function would throw when called, hence the first test. For reads and writes
    // the rule sees origin as 0, since the result is stored later.
    return host.failWhen && host.failWhen(host.calls.back());
}

std::int16_t hostOpen(const void* name, std::int16_t flags, std::int16_t permission) {
    for (MemoryHost* host : hosts()) {
        // Compares addresses, not text: the name must be the pointer that name() returns.
        if (host->name() == name) {
            host->calls.push_back({'o', flags, permission});
            host->openFlags = flags;
            host->openPermission = permission;
            host->openName = name;
            // A failing open leaves before the truncation and the count, so the data survives and
            // openStreams() stays balanced.
            if (host->failOpenAt != 0 && nthCall(*host, 'o') == host->failOpenAt) {
                return -1;
            }
            if ((flags & 0x0200) != 0) {
                host->data.clear();  // truncate
            }
            // The position belongs to the host, not the stream, so opening the same host again
            // also rewinds its earlier stream.
            host->position = 0;
            ++host->openCount;
            auto& open = streams();
            // The lowest free slot is reused, so a closed stream's number can come back for
            // another host.
            auto free = std::find(open.begin(), open.end(), nullptr);
            if (free != open.end()) {
                *free = host;
                return static_cast<std::int16_t>(free - open.begin());
            }
            open.push_back(host);
            return static_cast<std::int16_t>(open.size() - 1);
        }
    }
    return -1;
}

std::int16_t hostClose(std::int16_t stream) {
    MemoryHost* host = hostOf(stream);
    if (host == nullptr) {
        return -1;
    }
    host->calls.push_back({'c', 0, 0});
    streams()[static_cast<std::size_t>(stream)] = nullptr;
    ++host->closeCount;
    // A failing close has still released the slot and been counted; only the result differs.
    if (host->failCloseAt != 0 && nthCall(*host, 'c') == host->failCloseAt) {
        return -1;
    }
    return 0;
}

std::uint16_t shorten(const MemoryHost& host, std::size_t n) {
    // At least one byte goes missing even if shortBy is 0 or negative. Of 4 bytes, shortBy 1
    // leaves 3 and shortBy 10 leaves 0 instead of wrapping around.
    const std::size_t by = std::max(1, host.shortBy);
    return static_cast<std::uint16_t>(n > by ? n - by : 0);
}

std::uint16_t hostRead(std::int16_t stream, void* buffer, std::uint16_t count) {
    MemoryHost* host = hostOf(stream);
    if (host == nullptr) {
        return 0xFFFF;
    }
    host->calls.push_back({'r', count, 0});
    // A seek may have gone past the end; the test keeps the unsigned subtraction from wrapping.
    const std::size_t available =
        host->position < host->data.size() ? host->data.size() - host->position : 0;
    std::size_t n = std::min<std::size_t>(count, available);
    if ((host->failReadAt != 0 && nthCall(*host, 'r') == host->failReadAt) || failsByRule(*host)) {
        if (host->failWithErrorValue) {
            return 0xFFFF;  // logged with 0 bytes moved
        }
        // Shortened from the count asked for, not from what is available: asking for 10 with 3
        // left allows 9, so the read still returns 3.
        n = std::min<std::size_t>(n, shorten(*host, count));
    }
    if (n > 0) {
        std::memcpy(buffer, host->data.data() + host->position, n);
    }
    host->position += n;
    host->calls.back().origin = static_cast<std::int32_t>(n);
    return static_cast<std::uint16_t>(n);
}

std::uint16_t hostWrite(std::int16_t stream, const void* buffer, std::uint16_t count) {
    MemoryHost* host = hostOf(stream);
    if (host == nullptr) {
        return 0xFFFF;
    }
    host->calls.push_back({'w', count, 0});
    std::size_t n = count;
    if ((host->failWriteAt != 0 && nthCall(*host, 'w') == host->failWriteAt) ||
        failsByRule(*host)) {
        if (host->failWithErrorValue) {
            return 0xFFFF;  // logged with 0 bytes moved
        }
        n = shorten(*host, count);
    }
    // Writing past the end fills the gap with zeros: 2 bytes at position 10 of 4-byte data make 12
    // bytes, with 4 to 9 zero.
    if (host->data.size() < host->position + n) {
        host->data.resize(host->position + n);
    }
    if (n > 0) {
        std::memcpy(host->data.data() + host->position, buffer, n);
    }
    host->position += n;
    host->calls.back().origin = static_cast<std::int32_t>(n);
    return static_cast<std::uint16_t>(n);
}

std::int32_t hostSeek(std::int16_t stream, std::int32_t offset, std::int16_t origin) {
    MemoryHost* host = hostOf(stream);
    if (host == nullptr) {
        return -1;
    }
    host->calls.push_back({'s', offset, origin});
    // 64 bits wide, so adding the position or size to a 32-bit offset cannot overflow.
    std::int64_t target = offset;
    if (origin == 1) {
        target += static_cast<std::int64_t>(host->position);
    } else if (origin == 2) {
        target += static_cast<std::int64_t>(host->data.size());
    }
    if (target < 0) {
        return -1;
    }
    if ((host->failSeekAt != 0 && nthCall(*host, 's') == host->failSeekAt) || failsByRule(*host)) {
        return static_cast<std::int32_t>(target + 1);  // reports a position it did not reach
    }
    host->position = static_cast<std::size_t>(target);
    return static_cast<std::int32_t>(target);
}

}  // namespace

MemoryHost::MemoryHost() : procs{hostOpen, hostClose, hostRead, hostWrite, hostSeek} {
    hosts().push_back(this);
}

MemoryHost::MemoryHost(std::vector<std::uint8_t> bytes) : MemoryHost() { data = std::move(bytes); }

MemoryHost::~MemoryHost() {
    auto& all = hosts();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // Slots are blanked, not erased: erasing would shift the other streams' handles, and a stale
    // handle must find nullptr instead of a destroyed host.
    for (MemoryHost*& open : streams()) {
        if (open == this) {
            open = nullptr;
        }
    }
}

int MemoryHost::callsOf(char kind) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [kind](const StreamCall& c) { return c.kind == kind; }));
}

}  // namespace bmpline::test
