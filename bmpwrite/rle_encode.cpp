// Choosing RLE8 / RLE4 runs for a block of stored lines.
#include <algorithm>
#include <bit>
#include <cstring>

#include "bmpwrite/writer.h"
#include "core/bytes.h"

namespace bmpline {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

// The first index in [from, limit) whose byte is not `value`, or limit;
// eight bytes at a time.
int endOfRepeat(const std::uint8_t* b, int from, int limit, std::uint8_t value) {
    int i = from;
    const std::uint64_t repeated = ONES * value;
    for (; i + 8 <= limit; i += 8) {
        // The first byte lowest, so the lowest differing byte is the first.
        if (const std::uint64_t differ = readU64le(b + i) ^ repeated; differ != 0) {
            return i + std::countr_zero(differ) / 8;
        }
    }
    while (i < limit && b[i] == value) {
        ++i;
    }
    return i;
}

// The first index i in [from, limit) with b[i] == b[i + 1], or limit. Reads
// b[limit] at most.
int firstPair(const std::uint8_t* b, int from, int limit) {
    int i = from;
    for (; i + 8 <= limit; i += 8) {
        const std::uint64_t x = readU64le(b + i) ^ readU64le(b + i + 1);  // a zero byte: a pair
        // The lowest flag is exact; flags above it may be borrows.
        if (const std::uint64_t zero = (x - ONES) & ~x & HIGHS; zero != 0) {
            return i + std::countr_zero(zero) / 8;
        }
    }
    while (i < limit && b[i] != b[i + 1]) {
        ++i;
    }
    return i;
}

}  // namespace

std::uint16_t encodeRleBlock(const HandleRecord& record, std::uint8_t* output,
                             const std::uint8_t* block, std::int16_t lineCount) {
    const bool rle8 = record.compression == 1;
    const int maxRun = rle8 ? 255 : 127;  // bytes; RLE4 counts two pixels a byte
    // Only the line's pixel bytes are encoded: pad bytes would reach other
    // readers as extra pixels.
    const int pixelBytes = packedLineBytes(record.width, record.storedBitCount);
    const bool oddLastPixel = !rle8 && (record.width & 1) != 0;
    // An RLE4 run that ends the line of an odd width carries one pixel less.
    auto pixelCount = [&](int bytes, bool endsLine) {
        return static_cast<std::uint8_t>(rle8 ? bytes : 2 * bytes - (endsLine && oddLastPixel));
    };
    std::uint8_t* out = output;
    for (int line = 0; line < lineCount; ++line) {
        const std::uint8_t* b = block + line * record.storedLineBytes;
        const int n = pixelBytes;
        int p = 0;
        while (p < n) {
            // A repeat stops three bytes short of the end, leaving an absolute run.
            const int repeatEnd = std::min(n - p - 3, maxRun);
            int m = repeatEnd > 1 ? endOfRepeat(b, p + 1, p + repeatEnd, b[p]) - p : 1;
            if (m >= 2) {
                *out++ = pixelCount(m, false);
                *out++ = b[p];
                p += m;
                continue;
            }
            if (n - p < 3) {
                // Too short for an absolute run: an encoded run per byte.
                for (; p < n; ++p) {
                    *out++ = pixelCount(1, p == n - 1);
                    *out++ = b[p];
                }
                break;
            }
            m = 3;
            // Below scanEnd only a pair can stop the run: find it at speed, then
            // let the rules below decide at the stopping place.
            if (const int scanEnd = std::min(n - p - 1, maxRun); scanEnd > m) {
                m = firstPair(b, p + m, p + scanEnd) - p;
            }
            for (;;) {
                if (p + m >= n || m >= maxRun) {
                    break;
                }
                if (p + m + 1 == n) {
                    ++m;  // a single last byte joins the run
                    break;
                }
                if (b[p + m] == b[p + m + 1]) {
                    if (p + m + 2 == n && m + 2 <= maxRun) {
                        m += 2;  // the pair ends the line: no room for a repeat
                    }
                    break;
                }
                ++m;
            }
            *out++ = 0;
            *out++ = pixelCount(m, p + m == n);
            std::memcpy(out, b + p, static_cast<std::size_t>(m));
            out += m;
            if ((m & 1) != 0) {
                *out++ = 0;  // runs end on a 2-byte boundary
            }
            p += m;
        }
        *out++ = 0;
        *out++ = 0;
    }
    return static_cast<std::uint16_t>(out - output);
}

}  // namespace bmpline
