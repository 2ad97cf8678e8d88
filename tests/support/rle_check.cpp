/*
 * Decodes RLE4 or RLE8 data into lines of samples and stops at the first departure from the strict
 * form it accepts. Each pass takes a byte pair: a non-zero count is an encoded run, a zero count
 * makes the second byte an escape or an absolute run's length. Pixels gather in `line`, which
 * moves to the result only at an end-of-line with exactly `width` pixels.
 */
#include "rle_check.h"

namespace bmpline::test {

StrictRle readRleStrictly(const std::vector<std::uint8_t>& data, int width, bool rle4) {
    StrictRle result;
    std::vector<std::uint8_t> line;
    std::size_t at = 0;
    auto fail = [&](const std::string& why) {
        // `at` has already moved past the pair for most faults, so the byte named is the one after
        // it.
        result.fault = why + " at byte " + std::to_string(at) + ", line " +
                       std::to_string(result.lines.size());
        return result;
    };
    auto nibble = [&](std::uint8_t byte, int k) -> std::uint8_t {
        // In RLE4 even pixels take the high nibble: count 3 with byte 0x12 gives 1, 2, 1.
        return rle4 ? static_cast<std::uint8_t>(k % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
    };
    for (;;) {
        if (at + 2 > data.size()) {
            return fail("data end before end-of-bitmap");
        }
        const std::uint8_t count = data[at];
        const std::uint8_t second = data[at + 1];
        at += 2;
        if (count != 0) {
            for (int k = 0; k < count; ++k) {
                line.push_back(nibble(second, k));
            }
            if (static_cast<int>(line.size()) > width) {
                return fail("encoded run past the line's end");
            }
            continue;
        }
        if (second == 0) {
            if (static_cast<int>(line.size()) != width) {
                return fail("line of " + std::to_string(line.size()) + " pixels");
            }
            result.lines.push_back(line);
            line.clear();
            continue;
        }
        if (second == 1) {
            // The writer ends every line with end-of-line, so end-of-bitmap follows one.
            if (!line.empty()) {
                return fail("end-of-bitmap inside a line");
            }
            if (at != data.size()) {
                return fail("bytes after end-of-bitmap");
            }
            return result;
        }
        if (second == 2) {
            return fail("delta");
        }
        if (second < 3) {
            return fail("absolute run below 3 pixels");
        }
        const std::size_t bytes = rle4 ? (second + 1u) / 2 : second;
        // Absolute runs fill whole 16-bit words: 5 RLE4 pixels need 3 bytes and occupy 4. The pad
        // byte is stepped over with the run, or the next pair would be read one byte early.
        const std::size_t padded = (bytes + 1) & ~std::size_t{1};
        if (at + padded > data.size()) {
            return fail("absolute run past the data");
        }
        for (int k = 0; k < second; ++k) {
            line.push_back(nibble(data[at + static_cast<std::size_t>(rle4 ? k / 2 : k)], k));
        }
        if (padded != bytes && data[at + bytes] != 0) {
            return fail("non-zero pad byte");
        }
        at += padded;
        if (static_cast<int>(line.size()) > width) {
            return fail("absolute run past the line's end");
        }
    }
}

}  // namespace bmpline::test
