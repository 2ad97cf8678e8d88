#include "host/files/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/bmp/stored_headers.h"
#include "host/files/system.h"
#include "iff.h"

namespace bmpline::host {
namespace {

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "fifo";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (isSocket(mode)) return "socket";
    return "special file";
}

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Enough of the start to tell every format below.
constexpr std::size_t START_BYTES = sizeof PNG_SIGNATURE;

// The tool's one reader of a file's first bytes: which format they are.
FileFormat formatOf(const unsigned char* start, std::size_t bytes) {
    if (bytes >= 8 && std::equal(start, start + 8, PNG_SIGNATURE)) return FileFormat::png;
    if (bytes < 2) return FileFormat::unknown;
    const auto typeIs = [&](char a, char b) { return start[0] == a && start[1] == b; };
    // A plain bitmap, an OS/2 bitmap array, icon or pointer (colour or mono).
    if (typeIs('B', 'M') || typeIs('B', 'A') || typeIs('C', 'I') || typeIs('C', 'P') ||
        typeIs('I', 'C') || typeIs('P', 'T')) {
        return FileFormat::bmp;
    }
    if (typeIs('P', '6') || typeIs('P', '7')) return FileFormat::ppm;
    // A Windows icon directory: 0, then its type, 1 for icons and 2 for cursors.
    if (bytes >= 4 && start[0] == 0 && start[1] == 0 && start[3] == 0) {
        if (start[2] == 1) return FileFormat::windowsIcon;
        if (start[2] == 2) return FileFormat::windowsCursor;
    }
    return FileFormat::unknown;
}

bool readable(FileFormat format) {
    return format == FileFormat::bmp || format == FileFormat::png || format == FileFormat::ppm;
}

// Enough of a stream for the fields spoolBound reads: the file header and
// the info header up to its compression field.
constexpr std::size_t BOUND_FIELDS_BYTES = 14 + 20;

// The most bytes of a stream starting "BM" that a reader of it can use: its
// headers, palette and pixel data as the header has them, whatever its
// size field says (OS/2 writes the header size there). Nothing past the
// headers when the image is refused by its pixel count.
std::uintmax_t spoolBound(const std::string& spool, std::uint64_t maxPixels) {
    const StoredHeaders stored = readStoredHeaders(spool);
    const StoredImage& image = stored.images.front();
    const int bits = image.colour.bitCount;
    constexpr std::uintmax_t LARGEST_PALETTE = 256 * 4, LARGEST_MASKS = 4 * 4;
    const std::uintmax_t headers = 14 + std::uintmax_t{stored.form.infoHeaderBytes} +
                                   LARGEST_MASKS + (bits <= 8 ? LARGEST_PALETTE : 0);
    const std::uintmax_t start = std::max<std::uintmax_t>(headers, dataOffset(image).value_or(0));
    const auto width = static_cast<std::uintmax_t>(std::abs(std::int64_t{image.colour.width}));
    const auto height = static_cast<std::uintmax_t>(std::abs(std::int64_t{image.colour.height}));
    const std::uintmax_t pixels = width * height;  // below 2^62
    if (pixels > maxPixels) return start;
    // Past this, the sums below could overflow: up to 8192 bytes a pixel of 65535 bits.
    if (pixels > UINTMAX_MAX / 16384) return UINTMAX_MAX;
    const bool bitFields =
        image.coding == Coding::bitfields || image.coding == Coding::alphaBitfields;
    if (image.coding == Coding::none || bitFields) {
        return start + (width * static_cast<std::uintmax_t>(bits) + 31) / 32 * 4 * height;
    }
    // Run-length and Huffman data take at most 4 bytes a pixel (an RLE24 run
    // of one) and a few a line.
    return start + 4 * pixels + 4 * height + 4;
}

void readFailed(const std::string& shown) {
    throw FileError(shown, std::string("cannot read: ") + std::strerror(errno));
}

// Copies the stream into a spool file. When the first bytes are not those of
// a picture, the rest is not copied: the readers refuse the start already,
// and an endless device costs nothing. A BMP is copied as far as its header
// says it reaches (spoolBound), give or take a buffer.
void spoolStream(int descriptor, Input& input, std::uint64_t maxPixels) {
    input.spool = std::make_unique<TemporaryFile>(TemporaryFile::spool(input.shown));
    input.path = input.spool->path();
    const int out = openBytes(input.path.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0) throw FileError(input.shown, std::string("cannot spool: ") + std::strerror(errno));
    unsigned char buffer[1 << 16];
    std::uintmax_t total = 0;
    std::optional<std::uintmax_t> bound;
    unsigned char start[START_BYTES] = {};
    std::size_t startBytes = 0;
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(out);
            readFailed(input.shown);
        }
        if (got == 0) break;
        const auto count = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < count && startBytes < sizeof start; ++i) {
            start[startBytes++] = buffer[i];
        }
        for (std::size_t done = 0; done < count;) {
            const ssize_t put = write(out, buffer + done, count - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                const int error = errno;
                close(out);
                throw FileError(input.shown, std::string("cannot spool: ") + std::strerror(error));
            }
            done += static_cast<std::size_t>(put);
        }
        total += count;
        if (startBytes == sizeof start && !readable(formatOf(start, startBytes))) break;
        if (!bound && total >= BOUND_FIELDS_BYTES && start[0] == 'B' && start[1] == 'M') {
            bound = spoolBound(input.path, maxPixels);
        }
        if (bound && total >= *bound) break;
    }
    if (close(out) != 0) {
        throw FileError(input.shown, std::string("cannot spool: ") + std::strerror(errno));
    }
    input.content = formatOf(start, startBytes);
}

// The format of a regular file's first bytes; none when it cannot be opened.
std::optional<FileFormat> probeFile(const std::string& path) {
    unsigned char start[START_BYTES] = {};
    const int probe = openBytes(path.c_str(), O_RDONLY);
    if (probe < 0) return std::nullopt;
    ssize_t got = 0;
    do {
        got = read(probe, start, sizeof start);
    } while (got < 0 && errno == EINTR);
    close(probe);
    return formatOf(start, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// Formats no command reads, refused whatever the name or --from says.
void refuseForeign(const Input& input) {
    if (input.content == FileFormat::windowsIcon || input.content == FileFormat::windowsCursor) {
        const char* what = input.content == FileFormat::windowsIcon ? "icon" : "cursor";
        throw FileError(input.shown, std::string("is a Windows ") + what +
                                         ", not a BMP: bmpline reads OS/2 icons and "
                                         "pointers, not Windows ones");
    }
}

}  // namespace

FileFormat formatFromBytes(const std::string& path) {
    struct stat status {};
    if (path == "-" || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return FileFormat::unknown;
    }
    return probeFile(path).value_or(FileFormat::unknown);
}

FileFormat formatFromName(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension == "bmp" || extension == "dib" || extension == "ico" || extension == "ptr") {
        return FileFormat::bmp;
    }
    if (extension == "png") return FileFormat::png;
    if (extension == "ppm" || extension == "pnm" || extension == "pam") return FileFormat::ppm;
    return FileFormat::unknown;
}

int iconTypeFromName(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension == "ico") return IFF_TYPE_COLOURICON;
    if (extension == "ptr") return IFF_TYPE_COLOURPOINTER;
    return 0;
}

Input openInput(const std::string& name, std::uint64_t maxPixels) {
    Input input;
    input.name = name;
    input.shown = name == "-" ? "standard input" : name;
    int descriptor = STDIN_FILENO;
    struct stat status {};
    if (name == "-") {
        if (fstat(descriptor, &status) != 0) readFailed(input.shown);
    } else if (stat(name.c_str(), &status) != 0) {
        throw FileError(name, std::string("cannot open: ") + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) throw FileError(input.shown, "is a directory, not a file");
    if (isSocket(status.st_mode)) throw FileError(input.shown, "is a socket, not a file");
    if (S_ISREG(status.st_mode) && name != "-") {
        if (access(name.c_str(), R_OK) != 0) {
            throw FileError(name, std::string("cannot open: ") + std::strerror(errno));
        }
        input.path = name;
        input.fileBytes = static_cast<std::uintmax_t>(status.st_size);
        const auto content = probeFile(name);
        if (!content) throw FileError(name, std::string("cannot open: ") + std::strerror(errno));
        input.content = *content;
        refuseForeign(input);
        return input;
    }
    input.notRegular = name == "-" ? "standard input" : fileKind(status.st_mode);
    if (name != "-") {
        descriptor = openBytes(name.c_str(), O_RDONLY);
        if (descriptor < 0) {
            throw FileError(name, std::string("cannot open: ") + std::strerror(errno));
        }
    }
    try {
        spoolStream(descriptor, input, maxPixels);
    } catch (...) {
        if (name != "-") close(descriptor);
        throw;
    }
    if (name != "-") close(descriptor);
    refuseForeign(input);
    return input;
}

FileFormat chooseFormat(FileFormat given, FileFormat content, const std::string& name) {
    if (given != FileFormat::unknown) return given;
    if (content != FileFormat::unknown) return content;
    const FileFormat named = formatFromName(name);
    return named != FileFormat::unknown ? named : FileFormat::bmp;
}

FileFormat inputFormat(const Input& input, FileFormat given) {
    return chooseFormat(given, input.content, input.name);
}

void requireBmp(const Input& input) {
    if (input.content == FileFormat::png) throw FileError(input.shown, "is a PNG, not a BMP");
    if (input.content == FileFormat::ppm) throw FileError(input.shown, "is a PPM, not a BMP");
}

std::vector<FoundFile> expandDirectories(const std::vector<std::string>& names,
                                         std::vector<FileError>& failures) {
    namespace fs = std::filesystem;
    std::vector<FoundFile> files;
    for (const std::string& name : names) {
        std::error_code error;
        if (name == "-" || !fs::is_directory(name, error)) {
            files.push_back({name, ""});
            continue;
        }
        std::vector<FoundFile> found;
        fs::recursive_directory_iterator walk(name, error), end;
        for (; !error && walk != end; walk.increment(error)) {
            std::error_code kind;
            const fs::path& path = walk->path();
            if (walk->is_regular_file(kind) && formatFromName(path.string()) == FileFormat::bmp) {
                const fs::path folder = path.parent_path().lexically_relative(name);
                found.push_back({path.string(), folder == "." ? "" : folder.string()});
            }
        }
        if (error) {
            failures.emplace_back(name, "cannot read the directory: " + error.message());
        } else if (found.empty()) {
            failures.emplace_back(name, "holds no file named .bmp, .dib, .ico or .ptr");
        }
        std::sort(found.begin(), found.end(),
                  [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

}  // namespace bmpline::host
