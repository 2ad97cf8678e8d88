// OS/2 Huffman 1D: the modified Huffman code of one-dimensional fax coding.
// Each line is a run of white, then black, then white, ... from the line's
// start, each run a terminating code of 0-63 pixels after makeup codes of
// multiples of 64; lines are separated by the EOL code, and six EOLs (two or
// more in a row) end the data. White pixels are index 0, black ones index 1;
// bits come most significant first.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "bmpread/coded_data.h"
#include "bmpread/fax_codes.h"

namespace bmpline {
namespace {

constexpr int LONGEST_CODE = 13;
// The EOL code is 000000000001; fill zeros may come before it. No code of
// either colour starts with more than seven zeros.
constexpr int EOL_ZEROS = 11;
constexpr int TERMINATING_RUNS = 64;

// What a code read gives besides a run length.
constexpr int NO_MORE_DATA = -1;
constexpr int END_OF_LINE = -2;
constexpr int NOT_A_CODE = -3;
constexpr int PAST_THE_LINE = -4;  // a run the line has no room for

// A code is looked up by its first 8 bits and, when longer, by the next 5 in
// a second table that those 8 bits name.
constexpr int FIRST_BITS = 8;
constexpr int SECOND_BITS = LONGEST_CODE - FIRST_BITS;
constexpr int MOST_SECOND_TABLES = 16;

struct Entry {
    // The run or NOT_A_CODE; with length 0, the start s of a second table as
    // -1 - s, negative so that no run is taken for it.
    std::int16_t run;
    std::uint8_t length;  // the code's bits; NOT_A_CODE is known only after the longest code
};

struct CodeTable {
    std::array<Entry, 1 << FIRST_BITS> first;
    std::array<Entry, MOST_SECOND_TABLES << SECOND_BITS> second;
    int secondTables;
};

constexpr Entry NO_CODE = {NOT_A_CODE, LONGEST_CODE};

constexpr void fillEntries(Entry* entries, int value, int spareBits, Entry entry) {
    for (int i = 0; i < 1 << spareBits; ++i) {
        entries[value << spareBits | i] = entry;
    }
}

constexpr void addCode(CodeTable& table, const CodeText& text) {
    int value = 0;
    int length = 0;
    for (const char* c = text.bits; *c != '\0'; ++c) {
        value = value << 1 | (*c == '1' ? 1 : 0);
        ++length;
    }
    const Entry entry = {static_cast<std::int16_t>(text.run), static_cast<std::uint8_t>(length)};
    if (length <= FIRST_BITS) {
        fillEntries(table.first.data(), value, FIRST_BITS - length, entry);
        return;
    }
    Entry& head = table.first[static_cast<std::size_t>(value >> (length - FIRST_BITS))];
    if (head.length != 0) {  // the first code under these 8 bits
        head = {static_cast<std::int16_t>(-1 - (table.secondTables++ << SECOND_BITS)), 0};
    }
    const int rest = value & ((1 << (length - FIRST_BITS)) - 1);
    fillEntries(table.second.data() + (-1 - head.run), rest, LONGEST_CODE - length, entry);
}

template <std::size_t OWN>
constexpr CodeTable makeTable(const CodeText (&own)[OWN]) {
    CodeTable table{};
    table.first.fill(NO_CODE);
    table.second.fill(NO_CODE);
    for (const CodeText& text : own) {
        addCode(table, text);
    }
    for (const CodeText& text : SHARED_TEXT) {
        addCode(table, text);
    }
    return table;
}

constexpr CodeTable WHITE = makeTable(WHITE_TEXT);
constexpr CodeTable BLACK = makeTable(BLACK_TEXT);
static_assert(WHITE.secondTables <= MOST_SECOND_TABLES && BLACK.secondTables <= MOST_SECOND_TABLES);

// Bits from the held coded bytes, refilled as they run out. Up to 64 bits are
// held at once, the next one in the top bit; below the `count` held come zeros
// or the leading bits of the bytes at p, so taking those bytes again is harmless.
struct BitReader {
    HandleRecord* record;
    const std::uint8_t* p;  // the next byte to take
    const std::uint8_t* end;
    std::uint64_t held = 0;
    int count = 0;

    explicit BitReader(HandleRecord& r)
        : record(&r), p(r.decoder.cursor), end(r.decoder.start + r.decoder.heldBytes) {
        take();
        drop(std::min<int>(r.decoder.codeBitsTaken, count));
    }

    void drop(int n) {
        held <<= n;
        count -= n;
    }

    // Takes bytes until 56 bits are held or the held bytes run out.
    void take() {
        if (end - p >= 8) {
            std::uint64_t next = 0;
            for (int i = 0; i < 8; ++i) {
                next = next << 8 | p[i];
            }
            held |= next >> count;
            const int bytes = (63 - count) >> 3;
            p += bytes;
            count += 8 * bytes;
            return;
        }
        while (count < 56 && p != end) {
            held |= std::uint64_t{*p++} << (56 - count);
            count += 8;
        }
    }

    // The record's cursor at the first unused bit: its byte and the bits taken of it.
    void keepPosition() {
        const int bytes = (count + 7) / 8;
        record->decoder.cursor = const_cast<std::uint8_t*>(p - bytes);
        record->decoder.codeBitsTaken = static_cast<std::int16_t>(8 * bytes - count);
    }

    // Holds a whole code's bits unless the data end first.
    void fill() {
        take();
        if (count >= LONGEST_CODE) {
            return;
        }
        keepPosition();
        refillCodedBytes(*record);
        p = record->decoder.cursor;
        end = record->decoder.start + record->decoder.heldBytes;
        held = 0;
        count = 0;
        take();
        drop(std::min<int>(record->decoder.codeBitsTaken, count));
        take();
    }

    // Eight or more zeros: fill before an EOL, the EOL, or no code at all.
    int readZeros() {
        int zeros = 0;
        for (;;) {
            const int leading = std::countl_zero(held);
            if (leading < count) {
                zeros = std::min(zeros + leading, EOL_ZEROS);
                drop(leading + 1);
                return zeros == EOL_ZEROS ? END_OF_LINE : NOT_A_CODE;
            }
            zeros = std::min(zeros + count, EOL_ZEROS);  // fill may be long; the data bound it
            held = 0;
            count = 0;
            fill();
            if (count == 0) {
                return NO_MORE_DATA;
            }
        }
    }

    // The run length of the next code of a colour, or what stands there instead.
    int readCode(const CodeTable& table) {
        if (count < LONGEST_CODE) {
            fill();
        }
        if (held >> (64 - FIRST_BITS) == 0) {
            return readZeros();
        }
        Entry entry = table.first[held >> (64 - FIRST_BITS)];
        if (entry.length == 0) {
            const auto rest =
                static_cast<std::size_t>(held >> (64 - LONGEST_CODE)) & ((1u << SECOND_BITS) - 1);
            entry = table.second[static_cast<std::size_t>(-1 - entry.run) + rest];
        }
        if (entry.length > count) {
            return NO_MORE_DATA;
        }
        drop(entry.length);
        return entry.run;
    }
};

// Pixels [x, x + n) of a 1-bit line set to 1, first pixel in the top bit,
// when they lie in one byte the caller knows the slot holds.
void setBitsInByte(std::uint8_t* line, int x, int n) {
    line[x >> 3] = static_cast<std::uint8_t>(line[x >> 3] | ((0xFF00u >> n) & 0xFFu) >> (x & 7));
}

// The same for any pixels, clamped to the slot's bytes, whatever the caller
// hands over.
void setBits(std::uint8_t* line, int slotBytes, int x, int n) {
    const int slotBits = 8 * slotBytes;  // slots are at most 65535 bytes
    if (x < 0 || x >= slotBits || n <= 0) {
        return;
    }
    n = std::min(n, slotBits - x);
    const int firstByte = x >> 3;
    const int offset = x & 7;
    if (offset + n <= 8) {
        setBitsInByte(line, x, n);
        return;
    }
    const int last = x + n - 1;
    const int lastByte = last >> 3;
    line[firstByte] = static_cast<std::uint8_t>(line[firstByte] | 0xFFu >> offset);
    std::memset(line + firstByte + 1, 0xFF, static_cast<std::size_t>(lastByte - firstByte - 1));
    line[lastByte] = static_cast<std::uint8_t>(line[lastByte] | 0xFF00u >> ((last & 7) + 1));
}

// How one run of a colour ended.
enum class Step { drawn, again, stop };

// What a line's decoding carries from run to run on the general path.
struct LineState {
    bool& started;
    int endsOfLine;
    LineEnd result;
};

// Any run: makeup codes before the terminating one, EOLs, the end of the data
// and damage.
Step readRun(BitReader& bits, LineState& line, const CodeTable& table, int room, int& run) {
    // Each code is checked against the room left as it arrives: a sum of
    // makeup codes must not grow past the line (nor wrap).
    run = 0;
    int code;
    do {
        code = bits.readCode(table);
        if (code > room - run) {
            code = PAST_THE_LINE;
            break;
        }
        run += std::max(code, 0);
    } while (code >= TERMINATING_RUNS);
    if (code == END_OF_LINE && run == 0) {
        if (line.started) {
            return Step::stop;  // a short line: the rest stays white
        }
        // Before the line: the EOL that ends the line before it, or the first
        // of those that end the data.
        if (++line.endsOfLine == 2) {
            line.result = LineEnd::bareEndOfBitmap;
            return Step::stop;
        }
        return Step::again;
    }
    if (code == NO_MORE_DATA) {
        line.result = LineEnd::outOfData;
        line.started = line.started || run > 0;
        return Step::stop;
    }
    if (code < 0) {
        line.result = LineEnd::damaged;
        return Step::stop;
    }
    line.started = true;
    return Step::drawn;
}

// A terminating code of at most 8 bits with room on the line. Unsigned, so
// that NOT_A_CODE and second tables are none either.
bool isShortRun(Entry entry, int room) {
    return static_cast<unsigned>(entry.run) < TERMINATING_RUNS && entry.run <= room;
}

}  // namespace

LineEnd decodeHuffmanLine(HandleRecord& record, std::uint8_t* slot, int slotBytes, bool& started) {
    std::memset(slot, 0, static_cast<std::size_t>(slotBytes));
    BitReader bits(record);
    LineState line{started, 0, LineEnd::endOfLine};
    const int width = record.width;
    // The first run takes the general path, for EOLs stand before the line;
    // once it has begun an EOL ends it.
    int run = 0;
    Step step;
    do {
        step = readRun(bits, line, WHITE, width, run);
    } while (step == Step::again);
    int x = run;
    // On a slot that holds the whole line, a run with room on the line stays
    // inside the slot.
    const bool wholeLine = 8 * slotBytes >= width;
    while (step == Step::drawn && x < width) {
        bool black = true;  // the colour of the next run
        if (wholeLine) {
            // The usual runs, terminating codes of at most 8 bits with room on
            // the line, a black and a white one at a time, in a copy of the
            // reader the compiler can keep in registers.
            BitReader fast = bits;
            for (;;) {
                if (fast.count < 2 * FIRST_BITS) {
                    if (fast.end - fast.p < 8) {
                        break;  // the general path takes the last bytes
                    }
                    fast.take();
                }
                const Entry blackRun = BLACK.first[fast.held >> (64 - FIRST_BITS)];
                if (!isShortRun(blackRun, width - x)) {
                    break;
                }
                fast.drop(blackRun.length);
                if ((x & 7) + blackRun.run <= 8) {  // inside one byte, as most are
                    setBitsInByte(slot, x, blackRun.run);
                } else {
                    setBits(slot, slotBytes, x, blackRun.run);
                }
                x += blackRun.run;
                if (x == width) {
                    break;
                }
                const Entry whiteRun = WHITE.first[fast.held >> (64 - FIRST_BITS)];
                if (!isShortRun(whiteRun, width - x)) {
                    black = false;
                    break;
                }
                fast.drop(whiteRun.length);
                x += whiteRun.run;
                if (x == width) {
                    break;
                }
            }
            bits = fast;
            if (x == width) {
                break;
            }
        }
        if (black) {
            step = readRun(bits, line, BLACK, width - x, run);
            if (step != Step::drawn) {
                break;  // an EOL here ends the line: it has begun
            }
            setBits(slot, slotBytes, x, run);
            x += run;
            if (x == width) {
                break;
            }
        }
        step = readRun(bits, line, WHITE, width - x, run);
        x += run;
    }
    bits.keepPosition();
    return line.result;
}

}  // namespace bmpline
