// RLE8 / RLE4 / RLE24 decoding into a block of stored lines; the block loop
// also serves the Huffman decoder.
#include <algorithm>
#include <cstring>
#include <limits>

#include "bmpread/coded_data.h"
#include "bmpread/reader.h"
#include "format/layout.h"

namespace bmpline {

// A stream that can lend a window of its own buffer does so instead, which
// spares copying every byte.
void refillCodedBytes(HandleRecord& record) {
    if (record.streams.slideReadProc != nullptr) {
        std::size_t held = 0;
        const std::uint8_t* window = record.streams.slideReadProc(
            record.file, static_cast<std::size_t>(record.decoder.cursor - record.decoder.start),
            RLE_BUFFER_BYTES, held);
        if (window != nullptr) {
            record.decoder.start = window;
            record.decoder.cursor = const_cast<std::uint8_t*>(window);
            record.decoder.heldBytes = static_cast<std::int16_t>(
                std::min<std::size_t>(held, std::numeric_limits<std::int16_t>::max()));
            return;
        }
    }
    std::uint8_t* const start = record.decoder.buffer;
    const auto kept =
        static_cast<std::uint16_t>(record.decoder.heldBytes - (record.decoder.cursor - start));
    std::memmove(start, record.decoder.cursor, kept);
    const auto room = static_cast<std::uint16_t>(RLE_BUFFER_BYTES - kept);
    std::uint16_t got = 0;
    if (room > 0) {
        got = record.streams.readProc(record.file, start + kept, room);
        if (got > room) {
            got = 0;  // the failure value is no byte count
        }
    }
    record.decoder.heldBytes = static_cast<std::int16_t>(kept + got);
    record.decoder.cursor = start;
    record.decoder.start = start;
}

std::size_t codedBytesTaken(const HandleRecord& record) {
    const DecoderState& d = record.decoder;
    if (record.compression == 0 || d.start == nullptr) {
        return 0;
    }
    return static_cast<std::size_t>(d.cursor - d.start) + (d.codeBitsTaken > 0 ? 1 : 0);
}

namespace {

// Pixel writers for 4-, 8- and 24-bit pixels. Runs are clipped at the line's
// width. Pixels the data pass over or never reach are zeroed as the position
// passes them and at the end of the line, so every byte of the slot is
// written once and an odd RLE4 position always meets a zero low nibble.
template <int BITS>
struct LineWriter {
    std::uint8_t* slot;
    int slotBytes;
    int width;
    int x;  // next pixel; never beyond width

    // The bytes that hold pixels [0, pixels).
    static int bytesFor(int pixels) { return BITS == 4 ? (pixels + 1) / 2 : pixels * (BITS / 8); }
    int room(int n) const { return std::min(n, width - x); }
    void advance(int n) { x = std::min(x + n, width); }

    void skip(int n) {
        const int from = bytesFor(x);
        advance(n);
        std::memset(slot + from, 0, static_cast<std::size_t>(bytesFor(x) - from));
    }
    void finish() {
        const int from = bytesFor(x);
        std::memset(slot + from, 0, static_cast<std::size_t>(slotBytes - from));
    }

    // Stores 16-byte chunks of a repeated byte from `at`, at least n bytes; a
    // call to memset costs more than a run's pixels. Bytes past the run stay
    // inside the slot and are written again later.
    bool fillChunks(int at, int n, std::uint8_t value) {
        constexpr int CHUNK = 16;
        const int chunks = (n + CHUNK - 1) / CHUNK;
        if (slotBytes - at < chunks * CHUNK) {
            return false;
        }
        std::uint8_t repeated[CHUNK];
        std::memset(repeated, value, CHUNK);
        for (int c = 0; c < chunks; ++c) {
            std::memcpy(slot + at + c * CHUNK, repeated, CHUNK);
        }
        return true;
    }

    // Copies n bytes to `at` in 16-byte chunks when the slot and the held
    // source bytes (up to sourceEnd) both have room for the last chunk; a
    // call to memcpy costs more than most runs.
    void copyBytes(int at, const std::uint8_t* source, const std::uint8_t* sourceEnd, int n) {
        constexpr int CHUNK = 16;
        const int chunks = (n + CHUNK - 1) / CHUNK;
        if (slotBytes - at < chunks * CHUNK || sourceEnd - source < chunks * CHUNK) {
            std::memcpy(slot + at, source, static_cast<std::size_t>(n));
            return;
        }
        for (int c = 0; c < chunks; ++c) {
            std::memcpy(slot + at + c * CHUNK, source + c * CHUNK, CHUNK);
        }
    }

    // An encoded run: n pixels of the value at `value` (one byte, or blue,
    // green, red for 24 bits).
    void fill(int n, const std::uint8_t* value) {
        const int k = room(n);
        if constexpr (BITS == 8) {
            if (!fillChunks(x, k, *value)) {
                std::memset(slot + x, *value, static_cast<std::size_t>(k));
            }
        } else if constexpr (BITS == 24) {
            std::uint8_t* d = slot + 3 * x;
            for (int i = 0; i < k; ++i, d += 3) {
                std::memcpy(d, value, 3);
            }
        } else if (k > 0) {
            std::uint8_t* d = slot + x / 2;
            int done = 0;
            std::uint8_t pair = *value;
            if ((x & 1) != 0) {
                *d++ |= static_cast<std::uint8_t>(pair >> 4);
                done = 1;
                pair = static_cast<std::uint8_t>(pair << 4 | pair >> 4);
            }
            const int rest = k - done;
            if (!fillChunks(static_cast<int>(d - slot), rest / 2, pair)) {
                std::memset(d, pair, static_cast<std::size_t>(rest / 2));
            }
            if ((rest & 1) != 0) {
                d[rest / 2] = pair & 0xF0;
            }
        }
        advance(n);
    }

    void copy(int n, const std::uint8_t* source, const std::uint8_t* sourceEnd) {
        if constexpr (BITS != 4) {
            copyBytes(bytesFor(x), source, sourceEnd, bytesFor(room(n)));
        } else {
            const int k = room(n);
            if (k > 0) {
                std::uint8_t* d = slot + x / 2;
                if ((x & 1) == 0) {
                    copyBytes(x / 2, source, sourceEnd, k / 2);
                    if ((k & 1) != 0) {
                        d[k / 2] = source[k / 2] & 0xF0;
                    }
                } else {
                    // Each output byte takes a low nibble and the next high nibble.
                    *d++ |= static_cast<std::uint8_t>(source[0] >> 4);
                    const int pairs = (k - 1) / 2;
                    for (int m = 0; m < pairs; ++m) {
                        d[m] = static_cast<std::uint8_t>(source[m] << 4 | source[m + 1] >> 4);
                    }
                    if (((k - 1) & 1) != 0) {
                        d[pairs] = static_cast<std::uint8_t>(source[pairs] << 4);
                    }
                }
            }
        }
        advance(n);
    }
};

// RLE24 takes the RLE8 escapes with pixels of 3 bytes: an encoded run is its
// count and one pixel, an absolute run its pixels padded to an even length.
template <int BITS>
LineEnd decodeLine(HandleRecord& record, std::uint8_t* slot, int slotBytes, int startColumn,
                   bool& started) {
    constexpr int RUN_UNIT_BYTES = BITS == 24 ? 4 : 2;
    // Clipped to the slot as well, should one narrower than the line be handed over.
    LineWriter<BITS> line{slot, slotBytes, std::min(int{record.width}, slotBytes * 8 / BITS), 0};
    line.skip(startColumn);
    const std::uint8_t* p = record.decoder.cursor;
    const std::uint8_t* end = record.decoder.start + record.decoder.heldBytes;
    // Holds n unread bytes, refilling inside the line when they run short.
    auto hold = [&](std::ptrdiff_t n) {
        if (end - p >= n) {
            return true;
        }
        record.decoder.cursor = const_cast<std::uint8_t*>(p);
        refillCodedBytes(record);
        p = record.decoder.cursor;
        end = record.decoder.start + record.decoder.heldBytes;
        return end - p >= n;
    };
    LineEnd result;
    for (bool firstUnit = true;; firstUnit = false) {
        if (!hold(2)) {
            result = LineEnd::outOfData;
            break;
        }
        started = true;
        const std::uint8_t count = p[0];
        const std::uint8_t second = p[1];
        if (count != 0) {
            if (RUN_UNIT_BYTES > 2 && !hold(RUN_UNIT_BYTES)) {
                result = LineEnd::outOfData;
                break;
            }
            line.fill(count, p + 1);
            p += RUN_UNIT_BYTES;
            continue;
        }
        if (second == RLE_END_OF_LINE) {
            p += 2;
            result = LineEnd::endOfLine;
            break;
        }
        if (second == RLE_END_OF_BITMAP) {
            p += 2;
            result = firstUnit ? LineEnd::bareEndOfBitmap : LineEnd::endOfBitmap;
            break;
        }
        if (second == RLE_DELTA) {
            if (!hold(4)) {
                result = LineEnd::outOfData;
                break;
            }
            line.skip(p[2]);
            const std::uint8_t down = p[3];
            p += 4;
            if (down != 0) {
                record.decoder.deltaLinesPending = static_cast<std::int16_t>(down - 1);
                record.decoder.deltaColumn = static_cast<std::int16_t>(line.x);
                result = LineEnd::deltaDown;
                break;
            }
            continue;
        }
        // Absolute run: the pixels, then a pad byte to an even length.
        const int dataBytes = BITS == 4 ? (second + 1) / 2 : second * (BITS / 8);
        const int unitBytes = 2 + dataBytes + (dataBytes & 1);
        if (!hold(unitBytes)) {
            // Cut off: the whole pixels the data hold are drawn.
            const auto heldBytes = static_cast<int>(std::max<std::ptrdiff_t>(end - p - 2, 0));
            const int heldPixels = BITS == 4 ? 2 * heldBytes : heldBytes / (BITS / 8);
            line.copy(std::min<int>(second, heldPixels), p + 2, end);
            result = LineEnd::outOfData;
            break;
        }
        line.copy(second, p + 2, end);
        p += unitBytes;
    }
    if (result == LineEnd::outOfData && started && line.x == line.width) {
        // Every pixel drawn: the line is whole, and no line follows.
        record.decoder.state = DECODER_OUT_OF_DATA;
        result = LineEnd::endOfLine;
    }
    line.finish();
    record.decoder.cursor = const_cast<std::uint8_t*>(p);
    return result;
}

LineEnd decodeOneLine(HandleRecord& record, std::uint8_t* slot, int slotBytes, int startColumn,
                      bool& started) {
    switch (record.compression) {
        case COMPRESSION_RLE8:
            return decodeLine<8>(record, slot, slotBytes, startColumn, started);
        case COMPRESSION_RLE24:
            return decodeLine<24>(record, slot, slotBytes, startColumn, started);
        case COMPRESSION_HUFFMAN_1D:
            return decodeHuffmanLine(record, slot, slotBytes, started);
        default:
            return decodeLine<4>(record, slot, slotBytes, startColumn, started);
    }
}

}  // namespace

std::int16_t decodeRleBlock(HandleRecord& record, std::uint8_t* block, std::int16_t maxLines) {
    return decodeRleLines(record, block, record.storedLineBytes, maxLines);
}

std::int16_t decodeRleLines(HandleRecord& record, std::uint8_t* lines, std::int32_t slotBytes,
                            std::int16_t maxLines) {
    // The refill rule counts stored lines, whatever the slots hold.
    const std::int32_t lineBytes = record.storedLineBytes;
    std::int16_t count = 0;
    while (count < maxLines) {
        std::uint8_t* const slot = lines + count * slotBytes;
        if (record.decoder.deltaLinesPending > 0) {
            std::memset(slot, 0, static_cast<std::size_t>(slotBytes));
            --record.decoder.deltaLinesPending;
            ++count;
            continue;
        }
        if (record.decoder.state == DECODER_AT_END_OF_BITMAP) {
            // The rest of the bitmap is not drawn: lines of 0 up to the height.
            if (record.currentLine + count >= record.height) {
                break;
            }
            std::memset(slot, 0, static_cast<std::size_t>(slotBytes));
            ++count;
            continue;
        }
        if (record.decoder.state == DECODER_OUT_OF_DATA ||
            record.decoder.state == DECODER_LINE_CUT) {
            break;
        }
        const std::ptrdiff_t kept =
            record.decoder.heldBytes - (record.decoder.cursor - record.decoder.start);
        if (kept < 2 * lineBytes) {
            refillCodedBytes(record);
            if (record.decoder.heldBytes < 1) {
                record.decoder.state = DECODER_OUT_OF_DATA;
                break;
            }
        }
        const int column = record.decoder.deltaColumn;
        record.decoder.deltaColumn = 0;
        bool started = false;
        const LineEnd end = decodeOneLine(record, slot, slotBytes, column, started);
        if (end == LineEnd::outOfData && started) {
            record.decoder.state = DECODER_LINE_CUT;  // the line keeps what it decoded
            ++count;
            break;
        }
        if (end == LineEnd::outOfData || end == LineEnd::damaged) {
            record.decoder.state = DECODER_OUT_OF_DATA;
            break;
        }
        if (end == LineEnd::endOfBitmap || end == LineEnd::bareEndOfBitmap) {
            record.decoder.state = DECODER_AT_END_OF_BITMAP;
            // The usual end of line, end of bitmap after the last line adds no line
            // beyond the height.
            if (end == LineEnd::endOfBitmap || column != 0 ||
                record.currentLine + count < record.height) {
                ++count;
            }
            break;
        }
        ++count;
    }
    if (count == 0) {
        recordFailure(record, IFF_READFAILED);
    }
    return count;
}

}  // namespace bmpline
