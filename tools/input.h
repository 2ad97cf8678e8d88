// An input named on the command line: a file, or "-" for standard input.
// A stream that cannot seek (a pipe, a terminal, a device) is first copied to
// a spool file, since a BMP is read by offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "temporary_file.h"

namespace bmpline::tool {

enum class FileFormat { unknown, bmp, png, ppm };

// From the name's extension (.bmp .dib .ico .ptr, .png, .ppm .pnm).
FileFormat formatFromName(const std::string& path);
// IFF_TYPE_COLOURICON for a name ending .ico, IFF_TYPE_COLOURPOINTER for
// .ptr (any case), else 0: the names OS/2 gives icons and pointers.
int iconTypeFromName(const std::string& path);
// The value of --from / --to.
FileFormat formatFromOption(const std::string& option, const std::string& value);

struct Input {
    std::string name;   // as given; "-" is standard input
    std::string shown;  // for messages
    std::string path;   // a regular file holding the bytes: the file itself or a spool
    FileFormat content = FileFormat::unknown;  // from the first bytes: PNG, P6, else BMP
    std::optional<std::uintmax_t> fileBytes;   // for a regular file
    std::string notRegular;                    // what it is otherwise ("fifo", ...)
    std::unique_ptr<TemporaryFile> spool;
};

// Throws ToolError for what cannot be read: missing, a directory, a socket.
// A stream is spooled only as far as its header says (--max-pixels bounds
// what that is).
Input openInput(const std::string& name, std::uint64_t maxPixels);

// The format to read `input` as: `given` (--from), else the name, else the content.
FileFormat inputFormat(const Input& input, FileFormat given);

}  // namespace bmpline::tool
