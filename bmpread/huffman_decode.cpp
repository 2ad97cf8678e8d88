// OS/2 Huffman 1D: the modified Huffman code of one-dimensional fax coding.
// Each line is a run of white, then black, then white, ... from the line's
// start, each run a terminating code of 0-63 pixels after makeup codes of
// multiples of 64; lines are separated by the EOL code, and six EOLs (two or
// more in a row) end the data. White pixels are index 0, black ones index 1;
// bits come most significant first.
#include <algorithm>
#include <array>
#include <cstring>

#include "bmpread/coded_data.h"
#include "bmpread/fax_codes.h"

namespace bmpline {
namespace {

constexpr int LONGEST_CODE = 13;
// No code of either colour starts with more zeros; more are fill before an EOL.
constexpr int MOST_LEADING_ZEROS = 7;
// The EOL code is 000000000001; fill zeros may come before it.
constexpr int EOL_ZEROS = 11;
constexpr int TERMINATING_RUNS = 64;

struct Code {
    std::uint16_t value;
    std::uint8_t length;
    std::uint16_t run;
};

constexpr std::size_t WHITE_CODES = std::size(WHITE_TEXT) + std::size(SHARED_TEXT);
constexpr std::size_t BLACK_CODES = std::size(BLACK_TEXT) + std::size(SHARED_TEXT);

// A colour's codes sorted by length, with where each length's codes begin,
// so that a code of n bits is compared only with the codes of n bits.
template <std::size_t N>
struct CodeTable {
    std::array<Code, N> codes;
    std::array<std::uint8_t, LONGEST_CODE + 2> firstOfLength;
};

constexpr Code parse(const CodeText& text) {
    Code code{0, 0, text.run};
    for (const char* c = text.bits; *c != '\0'; ++c) {
        code.value = static_cast<std::uint16_t>(code.value << 1 | (*c == '1' ? 1 : 0));
        ++code.length;
    }
    return code;
}

template <std::size_t N, std::size_t OWN>
constexpr CodeTable<N> makeTable(const CodeText (&own)[OWN]) {
    CodeTable<N> table{};
    std::size_t k = 0;
    for (const CodeText& text : own) {
        table.codes[k++] = parse(text);
    }
    for (const CodeText& text : SHARED_TEXT) {
        table.codes[k++] = parse(text);
    }
    std::sort(table.codes.begin(), table.codes.end(),
              [](const Code& a, const Code& b) { return a.length < b.length; });
    std::size_t i = 0;
    for (int length = 0; length <= LONGEST_CODE + 1; ++length) {
        while (i < N && table.codes[i].length < length) {
            ++i;
        }
        table.firstOfLength[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr CodeTable<WHITE_CODES> WHITE = makeTable<WHITE_CODES>(WHITE_TEXT);
constexpr CodeTable<BLACK_CODES> BLACK = makeTable<BLACK_CODES>(BLACK_TEXT);

// What a code read gives besides a run length.
constexpr int NO_MORE_DATA = -1;
constexpr int END_OF_LINE = -2;
constexpr int NOT_A_CODE = -3;
constexpr int PAST_THE_LINE = -4;  // a run the line has no room for

// Bits from the held coded bytes, refilled as they run out.
struct BitReader {
    HandleRecord& record;
    const std::uint8_t* p;
    const std::uint8_t* end;
    int bitsTaken;  // of the byte at p

    int next() {
        if (bitsTaken == 8) {
            ++p;
            bitsTaken = 0;
        }
        if (p == end) {
            record.rleCursor = const_cast<std::uint8_t*>(p);
            refillCodedBytes(record);
            p = record.rleCursor;
            end = record.rleStart + record.rleBytes;
            if (p == end) {
                return NO_MORE_DATA;
            }
        }
        return (*p >> (7 - bitsTaken++)) & 1;
    }

    // The run length of the next code of a colour, or what stands there instead.
    template <std::size_t N>
    int readCode(const CodeTable<N>& table) {
        int zeros = 0;
        for (;;) {
            const int bit = next();
            if (bit == NO_MORE_DATA) {
                return NO_MORE_DATA;
            }
            if (bit == 1) {
                break;
            }
            zeros = std::min(zeros + 1, EOL_ZEROS);  // fill may be long; the data bound it
        }
        if (zeros > MOST_LEADING_ZEROS) {
            return zeros == EOL_ZEROS ? END_OF_LINE : NOT_A_CODE;
        }
        std::uint16_t value = 1;
        for (int length = zeros + 1;; ++length) {
            const auto first = table.firstOfLength[static_cast<std::size_t>(length)];
            const auto last = table.firstOfLength[static_cast<std::size_t>(length) + 1];
            for (std::size_t i = first; i < last; ++i) {
                if (table.codes[i].value == value) {
                    return table.codes[i].run;
                }
            }
            if (length == LONGEST_CODE) {
                return NOT_A_CODE;
            }
            const int bit = next();
            if (bit == NO_MORE_DATA) {
                return NO_MORE_DATA;
            }
            value = static_cast<std::uint16_t>(value << 1 | bit);
        }
    }
};

// Pixels [x, x + n) of a 1-bit line set to 1, first pixel in the top bit;
// clamped to the slot's bytes, whatever the caller hands over.
void setBits(std::uint8_t* line, int slotBytes, int x, int n) {
    const int slotBits = 8 * slotBytes;  // slots are at most 65535 bytes
    x = std::clamp(x, 0, slotBits);
    n = std::clamp(n, 0, slotBits - x);
    for (; n > 0 && (x & 7) != 0; ++x, --n) {
        line[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    std::memset(line + (x >> 3), 0xFF, static_cast<std::size_t>(n >> 3));
    x += n & ~7;
    for (n &= 7; n > 0; ++x, --n) {
        line[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
}

}  // namespace

LineEnd decodeHuffmanLine(HandleRecord& record, std::uint8_t* slot, int slotBytes, bool& started) {
    std::memset(slot, 0, static_cast<std::size_t>(slotBytes));
    BitReader bits{record, record.rleCursor, record.rleStart + record.rleBytes,
                   record.codeBitsTaken};
    const int width = record.width;
    int x = 0;
    bool black = false;
    int endsOfLine = 0;
    LineEnd result = LineEnd::endOfLine;
    while (x < width) {
        // Each code is checked against the room left as it arrives: a sum of
        // makeup codes must not grow past the line (nor wrap).
        int run = 0;
        int code;
        do {
            code = black ? bits.readCode(BLACK) : bits.readCode(WHITE);
            if (code > width - x - run) {
                code = PAST_THE_LINE;
                break;
            }
            run += std::max(code, 0);
        } while (code >= TERMINATING_RUNS);
        if (code == END_OF_LINE && run == 0) {
            if (started) {
                break;  // a short line: the rest stays white
            }
            // Before the line: the EOL that ends the line before it, or the first
            // of those that end the data.
            if (++endsOfLine == 2) {
                result = LineEnd::bareEndOfBitmap;
                break;
            }
            continue;
        }
        if (code == NO_MORE_DATA) {
            result = LineEnd::outOfData;
            started = started || run > 0;
            break;
        }
        if (code < 0) {
            result = LineEnd::damaged;
            break;
        }
        started = true;
        if (black) {
            setBits(slot, slotBytes, x, run);
        }
        x += run;
        black = !black;
    }
    record.rleCursor = const_cast<std::uint8_t*>(bits.p);
    record.codeBitsTaken = static_cast<std::int16_t>(bits.bitsTaken);
    return result;
}

}  // namespace bmpline
