#include "host/files/temporary_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "host/files/system.h"
#include "host/image/image.h"

namespace bmpline::host {
namespace {

// Temporary files in existence, so that an interrupt removes them too. Plain
// arrays and lock-free flags, because the signal handler may touch only those.
constexpr int TRACKED_FILES = 1024;
char trackedPaths[TRACKED_FILES][PATH_MAX];
std::atomic<bool> trackedInUse[TRACKED_FILES];
std::atomic<bool> slotTaken[TRACKED_FILES];

extern "C" void removeTemporariesAndDie(int signal) {
    for (int i = 0; i < TRACKED_FILES; ++i) {
        if (trackedInUse[i].load()) unlink(trackedPaths[i]);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int track(const std::string& path) {
    static const bool installed = [] {
        // A signal ignored when the program started (nohup, a shell's trap '')
        // stays ignored: for SIGXFSZ, a write past the limit then fails with EFBIG.
        for (int signal : ENDING_SIGNALS) {
            if (std::signal(signal, removeTemporariesAndDie) == SIG_IGN) {
                std::signal(signal, SIG_IGN);
            }
        }
        return true;
    }();
    (void)installed;
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < TRACKED_FILES; ++i) {
        bool free = false;
        if (slotTaken[i].compare_exchange_strong(free, true)) {
            std::memcpy(trackedPaths[i], path.c_str(), path.size() + 1);
            trackedInUse[i].store(true);
            return i;
        }
    }
    return -1;  // beyond the table an interrupt may leave a temporary file
}

void untrack(int slot) {
    if (slot < 0) return;
    trackedInUse[slot].store(false);
    slotTaken[slot].store(false);
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& directory, const std::string& base,
                             const std::string& shownName) {
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        throw FileError(shownName, std::string("cannot create: ") + std::strerror(errno));
    }
    close(descriptor);
    path_ = name.data();
    slot_ = track(path_);
}

TemporaryFile TemporaryFile::spool(const std::string& shownName) {
    return TemporaryFile(temporaryDirectory(), "bmpline-spool", shownName);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), slot_(std::exchange(other.slot_, -1)) {
    other.path_.clear();
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
    untrack(slot_);
}

void TemporaryFile::keep() {
    path_.clear();
    untrack(std::exchange(slot_, -1));
}

}  // namespace bmpline::host
