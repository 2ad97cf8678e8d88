// An input named on the command line: a file, or "-" for standard input.
// A stream that cannot seek (a pipe, a terminal, a device) is first copied to
// a spool file, since a BMP is read by offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/temporary_file.h"
#include "host/image/image.h"

namespace bmpline::host {

// Windows icons and cursors are told apart only to be refused by name.
enum class FileFormat { unknown, bmp, png, ppm, windowsIcon, windowsCursor };

// From the name's extension (.bmp .dib .ico .ptr, .png, .ppm .pnm).
FileFormat formatFromName(const std::string& path);
// IFF_TYPE_COLOURICON for a name ending .ico, IFF_TYPE_COLOURPOINTER for
// .ptr (any case), else 0: the names OS/2 gives icons and pointers.
int iconTypeFromName(const std::string& path);
// From the first bytes of a named regular file; unknown for "-", for what is
// not a regular file (its bytes are read once, by openInput) and for bytes
// that are no format here.
FileFormat formatFromBytes(const std::string& path);

struct Input {
    std::string name;   // as given; "-" is standard input
    std::string shown;  // for messages
    std::string path;   // a regular file holding the bytes: the file itself or a spool
    FileFormat content = FileFormat::unknown;  // from the first bytes
    std::optional<std::uintmax_t> fileBytes;   // for a regular file
    std::string notRegular;                    // what it is otherwise ("fifo", ...)
    std::unique_ptr<TemporaryFile> spool;
};

// Throws FileError for what cannot be read: missing, a directory, a socket,
// a Windows icon or cursor. A stream is spooled only as far as its header
// says (--max-pixels bounds what that is).
Input openInput(const std::string& name, std::uint64_t maxPixels);

// The format to read a file as: `given` (--from), else what its first bytes
// are, else what its name says, else BMP (and the module says what it is not).
FileFormat chooseFormat(FileFormat given, FileFormat content, const std::string& name);
FileFormat inputFormat(const Input& input, FileFormat given);

// Throws FileError when the first bytes are another format's, for commands
// that read BMP only.
void requireBmp(const Input& input);

// A file to read: one named, or one found in a directory named, `folder`
// then being where below that directory it lies ("a/b"; empty at its top).
struct FoundFile {
    std::string path;
    std::string folder;
};

// The names in their order, each directory replaced by the files below it
// (subdirectories too) named .bmp .dib .ico .ptr in any case, in name order.
// A directory that cannot be walked, or holds none, goes to `failures`.
std::vector<FoundFile> expandDirectories(const std::vector<std::string>& names,
                                         std::vector<FileError>& failures);

}  // namespace bmpline::host
