/*
 * Collects each output in a temporary file and puts it in place only on commit. The constructor
 * picks one of two ways: standard output, a device or a fifo gets a descriptor and a spool that
 * commit copies into it, while a regular or new file gets a temporary that commit renames over the
 * target. inPlaceDescriptor_ records the choice, and target_ stays empty for the first way, which
 * tells undo that nothing can be taken back. commitAll commits a set in order and undoes the
 * finished ones when a later one throws.
 */
#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/files/system.h"
#include "host/image/image.h"

namespace bmpline::host {
namespace {

mode_t creationMode() {
    // The mask can be read only by setting it, so it is set to 0 and put straight back. With a
    // mask of 022 a new file gets 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string directoryOf(const std::string& path) {
    // The slash stays on, so a file name can be appended directly: "out/a.bmp" gives "out/", and
    // "a.bmp" gives an empty string.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads errno, so it must be called before anything else can change it.
std::string failure(const char* what) { return std::string(what) + std::strerror(errno); }

// The file a chain of symlinks ends at, which need not exist yet.
std::string followLinks(const std::string& name, const std::string& shown) {
    namespace fs = std::filesystem;
    std::string path = name;
    // The limit ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        // A path that does not exist is no symlink either, so a dangling link yields the name it
        // points to.
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        const fs::path target = fs::read_symlink(path, error);
        if (error) throw FileError(shown, "cannot follow the link: " + error.message());
        // A relative target counts from the link's own directory: "out/a.bmp" linked to "../b.bmp"
        // becomes "out/../b.bmp".
        path = target.is_absolute() ? target.string() : directoryOf(path) + target.string();
    }
    throw FileError(shown, "cannot follow the link: too many levels of symbolic links");
}

void copyInto(int out, const std::string& from, const std::string& shown) {
    const int in = openBytes(from.c_str(), O_RDONLY);
    if (in < 0) throw FileError(shown, failure("cannot write: "));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Saved first, because close may overwrite errno before the message is built.
            const int error = errno;
            close(in);
            if (got < 0)
                throw FileError(shown, std::string("cannot write: ") + std::strerror(error));
            return;
        }
        // write may take fewer bytes than offered, as pipes often do, so the rest is offered again
        // from where it stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                const int error = errno;
                close(in);
                throw FileError(shown, std::string("cannot write: ") + std::strerror(error));
            }
            done += put;
        }
    }
}

}  // namespace

OutputFile::OutputFile(const std::string& name) : shown_(name == "-" ? "standard output" : name) {
    if (name == "-") {
        // ownsDescriptor_ stays false here, so the destructor leaves standard output open.
        inPlaceDescriptor_ = STDOUT_FILENO;
        temporary_ = std::make_unique<TemporaryFile>(TemporaryFile::spool(shown_));
        return;
    }
    if (baseOf(name).empty()) throw FileError(name, "names a directory, not a file");
    // Resolved before anything else, so that the later rename replaces the file a link names and
    // not the link itself.
    const std::string target = followLinks(name, name);
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw FileError(name, "is a directory, not a file");
        if (isSocket(status.st_mode))
            throw FileError(name, "is a socket, which bmpline cannot write");
        if (!S_ISREG(status.st_mode)) {
            // A device or fifo is written, never replaced.
            inPlaceDescriptor_ = openBytes(target.c_str(), O_WRONLY);
            if (inPlaceDescriptor_ < 0) throw FileError(name, failure("cannot open: "));
            ownsDescriptor_ = true;
            temporary_ = std::make_unique<TemporaryFile>(TemporaryFile::spool(shown_));
            return;
        }
        replacing_ = true;
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
        mode_ = static_cast<int>(status.st_mode & 07777);
    } else {
        mode_ = static_cast<int>(creationMode());
    }
    target_ = target;
    // Given the target's own directory, since a rename cannot cross file systems.
    temporary_ = std::make_unique<TemporaryFile>(directoryOf(target), baseOf(target), name);
}

OutputFile::~OutputFile() {
    if (ownsDescriptor_) close(inPlaceDescriptor_);
}

void OutputFile::commit(bool keepBackup) {
    if (inPlaceDescriptor_ >= 0) {
        copyInto(inPlaceDescriptor_, temporary_->path(), shown_);
        committed_ = true;
        return;
    }
    // Done before the rename, so the target's name never shows the new content with the
    // temporary's mode.
    if (chmod(temporary_->path().c_str(), static_cast<mode_t>(mode_)) != 0) {
        throw FileError(shown_, failure("cannot put the output in place: "));
    }
    if (replacing_ && keepBackup) {
        // A second name for the file about to be replaced, so that undo can put
        // it back; the replacement itself stays one atomic rename.
        auto backup =
            std::make_unique<TemporaryFile>(directoryOf(target_), baseOf(target_), shown_);
        std::error_code linked;
        // A hard link cannot be made over an existing name, so the new temporary is removed and
        // only its name is used.
        if (unlink(backup->path().c_str()) == 0) {
            std::filesystem::create_hard_link(target_, backup->path(), linked);
            if (!linked) backup_ = std::move(backup);
        }
    }
    // Replaces the output as POSIX rename() does; Windows' rename() refuses to.
    std::error_code renamed;
    std::filesystem::rename(temporary_->path(), target_, renamed);
    if (renamed) {
        throw FileError(shown_, "cannot put the output in place: " + renamed.message());
    }
    temporary_->keep();
    committed_ = true;
}

void OutputFile::undo() {
    // Does nothing for an output that was not committed or was written in place.
    if (!committed_ || target_.empty()) return;
    if (backup_) {
        std::error_code renamed;
        std::filesystem::rename(backup_->path(), target_, renamed);
        if (!renamed) backup_->keep();
    } else if (!replacing_) {
        unlink(target_.c_str());
    }
    committed_ = false;
}

void commitAll(const std::vector<std::unique_ptr<OutputFile>>& outputs) {
    // Declared outside the try so the handler knows how many commits succeeded. If the third of
    // three throws, done is 2 and outputs 0 and 1 are undone; the one that threw is not.
    std::size_t done = 0;
    try {
        // A single output needs no backup, as no later commit can fail after it.
        for (; done < outputs.size(); ++done) outputs[done]->commit(outputs.size() > 1);
    } catch (...) {
        for (std::size_t k = 0; k < done; ++k) outputs[k]->undo();
        throw;
    }
}

}  // namespace bmpline::host
