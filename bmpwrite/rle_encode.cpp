// Choosing RLE8 / RLE4 runs for a block of stored lines.
#include <cstring>

#include "bmpwrite/writer.h"

namespace bmpline {

std::uint16_t encodeRleBlock(const HandleRecord& record, std::uint8_t* output,
                             const std::uint8_t* block, std::int16_t lineCount) {
    const bool rle8 = record.compression == 1;
    const int maxRun = rle8 ? 255 : 127;  // bytes; RLE4 counts two pixels a byte
    // Only the line's pixel bytes are encoded: pad bytes would reach other
    // readers as extra pixels.
    const int pixelBytes = packedLineBytes(record.width, record.bitCount);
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
            int m = 1;
            // A repeat stops three bytes short of the end, leaving an absolute run.
            while (p + m + 3 < n && b[p + m] == b[p + m - 1] && m < maxRun) {
                ++m;
            }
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
