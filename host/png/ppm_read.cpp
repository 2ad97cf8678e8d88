/*
 * Reads a binary P6 or P7 picture from disk and hands out its pixels one row at a time, in the
 * file's own byte order. The constructor opens the file, parses the header, refuses what it cannot
 * represent, and leaves the stream at the first pixel byte. From then on each nextRow call reads
 * one row further, so rows come only in order from the top. Failures are thrown as FileError under
 * the input's shown name.
 */
#include "host/png/ppm_read.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bmpline::host {
namespace {

// Header numbers are decimal, separated by white space and "#" comments.
bool readNumber(std::FILE* file, unsigned long& value) {
    int c = std::fgetc(file);
    for (;;) {
        // Skipping a comment stops on its newline, which the next pass drops as white space, so
        // comments and blanks may alternate freely.
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(file);
        } else if (c != EOF && std::isspace(c) != 0) {
            c = std::fgetc(file);
        } else {
            break;
        }
    }
    if (c == EOF || std::isdigit(c) == 0) return false;
    value = 0;
    while (c != EOF && std::isdigit(c) != 0) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked after every digit, so the product above stays near ten million at most and
        // cannot overflow, however long the run of digits.
        if (value > 1000000) return false;
        c = std::fgetc(file);
    }
    // The single white-space byte after the last number is consumed here.
    return c != EOF && std::isspace(c) != 0;
}

// A PAM header after "P7": lines of a keyword and its value up to ENDHDR.
// Depth 1 to 4 is gray, gray and alpha, RGB, RGB and alpha.
bool readPamHeader(std::FILE* file, unsigned long& width, unsigned long& height,
                   unsigned long& depth, unsigned long& maxval) {
    std::string line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c != '\n') {
            if (line.size() > 200) return false;
            line += static_cast<char>(c);
            continue;
        }
        char keyword[16] = {};
        unsigned long value = 0;
        if (line == "ENDHDR") return width != 0 && height != 0 && depth >= 1 && depth <= 4;
        // "WIDTH 640" converts two items and is stored; "TUPLTYPE RGB" converts one and is
        // skipped. A width or height above 1000000 is not stored, so one still at 0 fails at
        // ENDHDR.
        if (std::sscanf(line.c_str(), "%15s %lu", keyword, &value) == 2 && value <= 1000000) {
            const std::string key = keyword;
            if (key == "WIDTH") width = value;
            if (key == "HEIGHT") height = value;
            if (key == "DEPTH") depth = value;
            if (key == "MAXVAL") maxval = value;
        }
        line.clear();  // TUPLTYPE, comments and blank lines say nothing DEPTH does not
    }
    return false;
}

constexpr PixelKind PAM_KINDS[] = {PixelKind::gray, PixelKind::grayAlpha, PixelKind::rgb,
                                   PixelKind::rgba};

class PpmRows final : public RowReader {
   public:
    PpmRows(const Input& input, std::uint64_t maxPixels) : shown_(input.shown) {
        file_ = std::fopen(input.path.c_str(), "rb");
        if (file_ == nullptr) {
            throw FileError(shown_, std::string("cannot open: ") + std::strerror(errno));
        }
        unsigned long width = 0, height = 0, maxval = 0, depth = 3;
        const bool p = std::fgetc(file_) == 'P';
        const int form = std::fgetc(file_);
        const bool read =
            p && (form == '6' ? readNumber(file_, width) && readNumber(file_, height) &&
                                    readNumber(file_, maxval)
                  : form == '7' ? std::fgetc(file_) == '\n' &&
                                      readPamHeader(file_, width, height, depth, maxval)
                                : false);
        // The destructor does not run when a constructor throws, so the file is closed by hand
        // before the throw.
        if (!read) {
            std::fclose(file_);
            throw FileError(shown_, "not a binary PPM (P6) or PAM (P7) picture");
        }
        // A PAM header without MAXVAL leaves 0 here and is refused too.
        if (maxval != 255 && maxval != 65535) {
            std::fclose(file_);
            throw FileError(shown_, "PPM maximum value " + std::to_string(maxval) +
                                        " (only 255 and 65535 are read)");
        }
        try {
            // Runs before the row buffer is sized, so an oversized header costs no allocation.
            checkPixelLimit(shown_, static_cast<std::int64_t>(width),
                            static_cast<std::int64_t>(height), maxPixels);
        } catch (...) {
            std::fclose(file_);
            throw;
        }
        // P6 keeps the initial depth of 3, which picks index 2, rgb; for PAM the header check has
        // already held depth to 1 to 4.
        format_.kind = PAM_KINDS[depth - 1];
        format_.depth = maxval == 255 ? 8 : 16;
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        row_.resize(format_.rowBytes());
    }
    ~PpmRows() override { std::fclose(file_); }
    const std::uint8_t* nextRow() override {
        // No rows are counted here: the caller stops after the format's height. The buffer is
        // reused, so a returned row lasts until the next call.
        if (std::fread(row_.data(), 1, row_.size(), file_) != row_.size()) {
            throw FileError(shown_, "PPM pixel data ends early");
        }
        return row_.data();
    }

   private:
    std::string shown_;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> row_;
};

}  // namespace

std::unique_ptr<RowReader> openPpm(const Input& input, std::uint64_t maxPixels) {
    return std::make_unique<PpmRows>(input, maxPixels);
}

}  // namespace bmpline::host
