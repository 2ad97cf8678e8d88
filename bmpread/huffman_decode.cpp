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

namespace bmpline {
namespace {

struct CodeText {
    const char* bits;
    std::uint16_t run;
};

// The codes as the fax standard tables them.
constexpr CodeText WHITE_TEXT[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

constexpr CodeText BLACK_TEXT[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Makeup codes of either colour for runs from 1792 on.
constexpr CodeText SHARED_TEXT[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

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

// Pixels [x, x + n) of a 1-bit line set to 1, first pixel in the top bit.
void setBits(std::uint8_t* line, int x, int n) {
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
        int run = 0;
        int code;
        do {
            code = black ? bits.readCode(BLACK) : bits.readCode(WHITE);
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
        if (code < 0 || run > width - x) {
            result = LineEnd::damaged;
            break;
        }
        started = true;
        if (black) {
            setBits(slot, x, run);
        }
        x += run;
        black = !black;
    }
    record.rleCursor = const_cast<std::uint8_t*>(bits.p);
    record.codeBitsTaken = static_cast<std::int16_t>(bits.bitsTaken);
    return result;
}

}  // namespace bmpline
