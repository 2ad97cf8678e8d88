// Where the host library's file calls differ between POSIX and Windows; the
// rest of it and the tool use these, std::filesystem and what both share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace bmpline::host {

// open() for bytes: kept from programs the tool starts, and never in text
// mode, which Windows would give a file otherwise.
inline int openBytes(const char* path, int flags) {
#ifdef _WIN32
    return ::open(path, flags | O_BINARY | O_NOINHERIT);
#else
    return ::open(path, flags | O_CLOEXEC);
#endif
}

// The file a name leads to, as device and inode, so that two names of one
// file (links, "..", another mount of it) are told to be one; nothing when
// there is no such file yet. Windows stat has no inode: there it is nothing too,
// and names alone are compared.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;
inline std::optional<FileIdentity> fileIdentity(const std::string& path) {
#ifdef _WIN32
    static_cast<void>(path);
    return std::nullopt;
#else
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return FileIdentity{facts.st_dev, facts.st_ino};
#endif
}

// Windows files are never sockets.
inline bool isSocket(unsigned mode) {
#ifdef S_ISSOCK
    return S_ISSOCK(mode);
#else
    static_cast<void>(mode);
    return false;
#endif
}

// Standard input and output carry image bytes; Windows opens them in text mode.
inline void useBinaryStandardStreams() {
#ifdef _WIN32
    ::_setmode(0, O_BINARY);
    ::_setmode(1, O_BINARY);
#endif
}

// Where spool files go: TMPDIR, or /tmp; on Windows the user's TMP or TEMP.
inline std::string temporaryDirectory() {
#ifdef _WIN32
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : directory.string();
#else
    const char* directory = std::getenv("TMPDIR");
    return directory != nullptr && *directory != '\0' ? directory : "/tmp";
#endif
}

// The signals that end the program; Windows has only the first two. SIGXFSZ
// comes from a write past the file-size limit (ulimit -f).
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM,
#ifdef SIGHUP
                                  SIGHUP,
#endif
#ifdef SIGQUIT
                                  SIGQUIT,
#endif
#ifdef SIGXFSZ
                                  SIGXFSZ,
#endif
#ifdef SIGPIPE
                                  SIGPIPE
#endif
};

}  // namespace bmpline::host
