// Counts and sums a file controls, at the sizes where they would overflow:
// Huffman runs of millions of makeup codes, slots narrower than the line,
// RLE deltas and runs that add up past the image, host counts near 65535 and
// array chains at the end of a 2 GiB file. Files of megabytes are built in
// memory; the 2 GiB one is a stream that stores only the bytes it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "bmpread/coded_data.h"
#include "bmpread/reader.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t UNTOUCHED = 0xEE;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeated(const Bytes& unit, std::size_t times) {
    Bytes out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// ---- OS/2 Huffman 1D ----

const std::string EOL = "000000000001";
const std::string END_OF_DATA = EOL + EOL + EOL + EOL + EOL + EOL;
const std::string MAKEUP_2560 = "000000011111";  // either colour
// Two of them fill three bytes.
const Bytes TWO_MAKEUPS_OF_2560 = {0x01, 0xF0, 0x1F};

// A string of '0' and '1' as bytes, the first bit the top one, zero-filled.
Bytes bits(const std::string& text) {
    Bytes out((text.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '1') {
            out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
    }
    return out;
}

// `codes` then an EOL, with fill zeros before it so that it ends on a byte and
// byte-sized repeats can follow.
Bytes thenAlignedEol(const std::string& codes) {
    const std::size_t fill = (8 - (codes.size() + EOL.size()) % 8) % 8;
    return bits(codes + std::string(fill, '0') + EOL);
}

// `count` makeup codes of 2560 from a byte boundary, then the codes in `after`.
Bytes makeupsOf2560(std::size_t count, const std::string& after) {
    return repeated(TWO_MAKEUPS_OF_2560, count / 2) +
           bits((count % 2 == 1 ? MAKEUP_2560 : "") + after);
}

Bytes huffmanFile(std::int32_t width, std::int32_t height, Bytes data) {
    return buildBmp({.headerKind = 64,
                     .width = width,
                     .height = height,
                     .bitCount = 1,
                     .compression = 3,
                     .paletteBgr = {255, 255, 255, 0, 0, 0},
                     .pixelData = std::move(data)});
}

// Lines one sample a pixel (layout 1) until one fails, and the code it gave.
struct Read {
    std::vector<Bytes> lines;
    std::int16_t stop = IFF_OK;
};

Read readIndexLines(const Bytes& file, int most) {
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, 0, d);
    Read read;
    EXPECT_GE(h, 0);
    if (h < 0) {
        return read;
    }
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    for (int i = 0; i < most; ++i) {
        Bytes line(static_cast<std::size_t>(d.width), UNTOUCHED);
        read.stop = IFFGETLINE(h, 1, line.data(), 0);
        if (read.stop != IFF_OK) {
            EXPECT_EQ(h.record().lastError, read.stop);
            break;
        }
        read.lines.push_back(line);
    }
    return read;
}

// A run the line has no room for is damage, whether its makeup codes add up
// past 2^31 (where an int counter turns negative and the next run is written
// before the line) or past 2^32 (where it wraps to a run that fits), or the
// data end after them. The image ends after the lines before it. Makeup codes
// that fill the line exactly are a run like any other.
TEST(LargeSums, HuffmanRunsAreCheckedAsEachMakeupCodeArrives) {
    // Line 1 of 8 pixels: white 3, black 2, white 3; line 2 begins on a byte.
    const Bytes lineOne = thenAlignedEol(EOL + "1000" + "11" + "1000");
    const Bytes firstLine = {0, 0, 0, 1, 1, 0, 0, 0};
    // After the makeup codes: white 0, black 2, or black 0; then the end.
    const std::string whiteThenBlack = "00110101" + std::string("11") + END_OF_DATA;
    const std::string blackEnd = "0000110111" + END_OF_DATA;
    struct Case {
        const char* what;
        std::int32_t width;
        Bytes data;
        std::vector<Bytes> lines;
    };
    const Case cases[] = {
        {"a white run of 838,861 x 2560, past 2^31", 8,
         lineOne + makeupsOf2560(838861, whiteThenBlack),
         {firstLine}},
        {"a black run of 838,861 x 2560, past 2^31", 8,
         lineOne + bits("00110101") + makeupsOf2560(838861, blackEnd),  // after white 0
         {firstLine}},
        {"a white run of 1,677,722 x 2560, 1024 past 2^32", 1100,
         thenAlignedEol("") + makeupsOf2560(1677722, whiteThenBlack),
         {}},
        {"a makeup code past the line, then the end of the data", 8,
         lineOne + bits("11011"),  // white 64
         {firstLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read read = readIndexLines(huffmanFile(c.width, 3, c.data), 3);
        EXPECT_EQ(read.lines, c.lines);
        EXPECT_EQ(read.stop, IFF_READFAILED);
    }

    // 5122 pixels: white 2560 + 2560 + 0, black 2.
    Bytes exact(5122, 0);
    exact[5120] = exact[5121] = 1;
    const Read read = readIndexLines(
        huffmanFile(5122, 1, thenAlignedEol("") + makeupsOf2560(2, whiteThenBlack)), 1);
    EXPECT_EQ(read.stop, IFF_OK);
    EXPECT_EQ(read.lines, std::vector<Bytes>{exact});
}

// ---- line writers ----

// A slot of `bytes` bytes followed by guard bytes that must stay untouched.
struct GuardedSlot {
    explicit GuardedSlot(int bytes) : slotBytes(bytes), memory(std::size_t(bytes) + 256, UNTOUCHED) {}
    std::uint8_t* slot() { return memory.data(); }
    Bytes content() const { return Bytes(memory.begin(), memory.begin() + slotBytes); }
    bool guardsUntouched() const {
        return std::all_of(memory.begin() + slotBytes, memory.end(),
                           [](std::uint8_t b) { return b == UNTOUCHED; });
    }
    int slotBytes;
    Bytes memory;
};

// The writers clamp to the end of the slot they are given, even a slot
// narrower than the line: a 64-pixel line of one colour into 2 or 5 bytes.
TEST(LargeSums, LineWritersClampToTheSlotTheyAreHanded) {
    struct Case {
        const char* what;
        Bytes file;
        int slotBytes;
        Bytes content;
    };
    const Bytes rle = {64, 0x77, 0, 0, 0, 1};
    const Case cases[] = {
        {"Huffman, black 64 into 2 bytes",
         huffmanFile(64, 1, bits(EOL + "00110101" + "0000001111" + "0000110111" + END_OF_DATA)), 2,
         {0xFF, 0xFF}},
        {"RLE8 into 2 bytes",
         buildBmp({.width = 64, .height = 1, .bitCount = 8, .compression = 1, .pixelData = rle}), 2,
         {0x77, 0x77}},
        {"RLE4 into 2 bytes",
         buildBmp({.width = 64, .height = 1, .bitCount = 4, .compression = 2, .pixelData = rle}), 2,
         {0x77, 0x77}},
        {"RLE24 into 5 bytes: one whole pixel, the rest zero",
         buildBmp({.headerKind = 64,
                   .width = 64,
                   .height = 1,
                   .bitCount = 24,
                   .compression = 4,
                   .pixelData = {64, 1, 2, 3, 0, 0, 0, 1}}),
         5,
         {1, 2, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(c.file);
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        GuardedSlot slot(c.slotBytes);
        bmpline::HandleRecord& record = h.record();
        if (record.compression == 3) {
            bool started = false;
            EXPECT_EQ(bmpline::decodeHuffmanLine(record, slot.slot(), c.slotBytes, started),
                      bmpline::LineEnd::endOfLine);
        } else {
            EXPECT_EQ(bmpline::decodeRleLines(record, slot.slot(), c.slotBytes, 1), 1);
        }
        EXPECT_EQ(slot.content(), c.content);
        EXPECT_TRUE(slot.guardsUntouched());
    }
}

}  // namespace
