/*
 * Turns a binary PPM file into rows for code that takes a RowReader. Construction does the header
 * work: it opens the file, parses width, height and maximum value, checks them and fills format_.
 * The stream then stands at the first pixel byte, and nextRow reads on from there, so rows come in
 * file order with one row in memory.
 */
#include "ppm_read.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bmpline::tool {
namespace {

// Header numbers are decimal, separated by white space and "#" comments.
bool readNumber(std::FILE* file, unsigned long& value) {
    int c = std::fgetc(file);
    for (;;) {
        // A comment runs to its newline, which the next turn skips as white space; at the end of
        // the file the loop stops and the digit test below fails.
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
        // Tested after each digit, so the next multiplication starts from at most 1000000 and
        // cannot overflow even a 32-bit unsigned long.
        if (value > 1000000) return false;
        c = std::fgetc(file);
    }
    // The single white-space byte after the last number is consumed here.
    return c != EOF && std::isspace(c) != 0;
}

class PpmRows final : public RowReader {
   public:
    PpmRows(const Input& input, std::uint64_t maxPixels) : shown_(input.shown) {
        file_ = std::fopen(input.path.c_str(), "rb");
        if (file_ == nullptr) {
            throw ToolError(shown_, std::string("cannot open: ") + std::strerror(errno));
        }
        unsigned long width = 0, height = 0, maxval = 0;
        if (std::fgetc(file_) != 'P' || std::fgetc(file_) != '6' || !readNumber(file_, width) ||
            !readNumber(file_, height) || !readNumber(file_, maxval)) {
            // The destructor does not run when the constructor throws, so this path closes the
            // file itself.
            std::fclose(file_);
            throw ToolError(shown_, "not a binary PPM (P6) picture");
        }
        if (maxval != 255 && maxval != 65535) {
            std::fclose(file_);
            throw ToolError(shown_, "PPM maximum value " + std::to_string(maxval) +
                                        " (only 255 and 65535 are read)");
        }
        try {
            checkPixelLimit(shown_, static_cast<std::int64_t>(width),
                            static_cast<std::int64_t>(height), maxPixels);
        } catch (...) {
            std::fclose(file_);
            throw;
        }
        format_.kind = PixelKind::rgb;
        format_.depth = maxval == 255 ? 8 : 16;
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        row_.resize(format_.rowBytes());
    }
    ~PpmRows() override { std::fclose(file_); }
    const std::uint8_t* nextRow() override {
        // Rows are not counted here: the caller must stop after format_.height calls. 16-bit
        // samples stay as stored, high byte first.
        if (std::fread(row_.data(), 1, row_.size(), file_) != row_.size()) {
            throw ToolError(shown_, "PPM pixel data ends early");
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

}  // namespace bmpline::tool
