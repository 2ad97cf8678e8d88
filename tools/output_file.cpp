/*
 * Creates a hidden temporary file beside the final name, lets the caller write to it by path, and
 * moves it into place on commit. Each file tries to claim a slot in a fixed table that the signal
 * handler walks, so an interrupt unlinks what is listed. The destructor unlinks an uncommitted
 * file and frees the slot. commit() comes last, once the writer is done with the temporary path.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "image.h"

namespace bmpline::tool {
namespace {

// Temporary files still open, so that an interrupt removes them too. Plain
// arrays, because the signal handler may only touch those.
constexpr int TRACKED_FILES = 256;
char trackedPaths[TRACKED_FILES][PATH_MAX];
volatile std::sig_atomic_t trackedInUse[TRACKED_FILES];

extern "C" void removeTemporariesAndDie(int signal) {
    for (int i = 0; i < TRACKED_FILES; ++i) {
        if (trackedInUse[i] != 0) unlink(trackedPaths[i]);
    }
    // With the default action restored, raising the signal again ends the process by that signal,
    // so its parent sees the true cause.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Signals that end the program; Windows knows only the first two.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM,
#ifdef SIGHUP
                                  SIGHUP,
#endif
#ifdef SIGPIPE
                                  SIGPIPE
#endif
};

int track(const std::string& path) {
    static const bool installed = [] {
        for (int signal : ENDING_SIGNALS) std::signal(signal, removeTemporariesAndDie);
        return true;
    }();
    (void)installed;
    // Without a slot the file still works; it just goes unlisted for the handler.
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < TRACKED_FILES; ++i) {
        if (trackedInUse[i] == 0) {
            std::memcpy(trackedPaths[i], path.c_str(), path.size() + 1);
            // Set after the path is copied, so a signal in between skips the slot rather than
            // reading half a path.
            trackedInUse[i] = 1;
            return i;
        }
    }
    return -1;  // beyond the table an interrupt may leave a hidden temporary file
}

void untrack(int slot) {
    if (slot >= 0) trackedInUse[slot] = 0;
}

// umask can only be read by setting it, hence the second call. A mask of 022 gives 0644.
mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& finalPath) : final_(finalPath) {
    const std::size_t slash = finalPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (base.empty()) {
        throw ToolError(finalPath, "names a directory, not a file");
    }
    // mkstemp writes the chosen letters over the XXXXXX, so it needs a writable buffer:
    // "out/a.bmp" becomes "out/.a.bmp." and six characters.
    std::vector<char> name(directory.begin(), directory.end());
    const std::string hidden = "." + base + ".XXXXXX";
    name.insert(name.end(), hidden.begin(), hidden.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        throw ToolError(finalPath, std::string("cannot create: ") + std::strerror(errno));
    }
    close(descriptor);
    temporary_ = name.data();
    slot_ = track(temporary_);
}

OutputFile::~OutputFile() {
    if (!committed_) unlink(temporary_.c_str());
    untrack(slot_);
}

void OutputFile::commit() {
    // mkstemp creates files private to their owner; widening the mode before the rename means the
    // final name never shows the narrow one.
    if (chmod(temporary_.c_str(), creationMode()) != 0) {
        throw ToolError(final_,
                        std::string("cannot put the output in place: ") + std::strerror(errno));
    }
    // Replaces an existing output on every system (Windows' rename() refuses to).
    std::error_code error;
    std::filesystem::rename(temporary_, final_, error);
    if (error) {
        throw ToolError(final_, "cannot put the output in place: " + error.message());
    }
    committed_ = true;
}

}  // namespace bmpline::tool
