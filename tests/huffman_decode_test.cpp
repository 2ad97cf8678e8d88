// OS/2 Huffman 1D through small files: codes written out bit by bit from the
// fax standard's tables, makeup codes, the end of the data, and damaged codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "huffman_files.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<Bytes>;  // one sample a pixel

const std::string EOL = "000000000001";
const std::string END_OF_DATA = EOL + EOL + EOL + EOL + EOL + EOL;

using Read = IndexLines;

// The lines of a file that must describe itself as Huffman 1D, bilevel.
Read readLines(const Bytes& file, int most) {
    Read read = readIndexLines(file, most);
    EXPECT_EQ(read.description.compression, 2);
    EXPECT_EQ(read.description.colourClass, IFF_CLASS_BILEVEL);
    return read;
}

Bytes row(std::initializer_list<std::pair<int, std::uint8_t>> runs) {
    Bytes out;
    for (const auto& [length, sample] : runs) {
        out.insert(out.end(), static_cast<std::size_t>(length), sample);
    }
    return out;
}

// The codes are written out here from the standard's tables: white 3 1000,
// white 0 00110101, white 2 0111, black 2 11, black 8 000101, black 1 010.
TEST(HuffmanDecode, RunsAlternateFromWhiteInEveryLine) {
    const std::string data = EOL + "1000" + "11" + "1000" +  // white 3, black 2, white 3
                             EOL + "00110101" + "000101" +   // white 0, black 8
                             EOL + "0111" + "010" + "1000" + "010" + "00110101" + "010" +
                             END_OF_DATA;  // white 2, black 1, white 3, black 1, white 0, black 1
    const Read read = readLines(huffmanFile(8, 3, bits(data)), 4);
    const Lines expected = {row({{3, 0}, {2, 1}, {3, 0}}), row({{8, 1}}),
                            row({{2, 0}, {1, 1}, {3, 0}, {1, 1}, {1, 1}})};
    EXPECT_EQ(read.lines, expected);
    EXPECT_EQ(read.stop, IFF_READFAILED) << "no line past the height";
}

// Makeup codes add multiples of 64 before the terminating code: white 128
// 10010 and 5 1100; black 64 0000001111 and 3 10; white 1792 00000001000
// (shared by both colours) and 8 10011.
TEST(HuffmanDecode, MakeupCodesAddToTheRunAfterThem) {
    const std::string data =
        EOL + "10010" + "1100" + "0000001111" + "10" + "00000001000" + "10011" + END_OF_DATA;
    const int width = 133 + 67 + 1800;
    const Read read = readLines(huffmanFile(width, 1, bits(data)), 1);
    ASSERT_EQ(read.lines.size(), 1u);
    EXPECT_EQ(read.lines[0], row({{133, 0}, {67, 1}, {1800, 0}}));
}

// Lines in any pattern, through the builder's encoder: long runs, runs of 1,
// lines starting black, across many blocks and refills of the held bytes.
TEST(HuffmanDecode, ManyLinesComeBackAsEncoded) {
    for (const int width : {1, 7, 64, 2900}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        Lines lines;
        std::uint32_t state = static_cast<std::uint32_t>(width);
        for (int y = 0; y < 600; ++y) {
            Bytes line;
            std::uint8_t colour = y % 3 == 0 ? 1 : 0;
            while (line.size() < static_cast<std::size_t>(width)) {
                state = state * 1664525u + 1013904223u;
                const int run = y % 5 == 0 ? 1 : static_cast<int>(1 + (state >> 8) % 300);
                line.insert(line.end(), std::min<std::size_t>(run, width - line.size()), colour);
                colour ^= 1;
            }
            lines.push_back(line);
        }
        const Bytes file = huffmanFile(width, 600, huffmanData(lines));
        const Read read = readLines(file, 600);
        EXPECT_EQ(read.stop, IFF_OK);
        EXPECT_EQ(read.lines, lines);
    }
}

// Every code of both colours, terminating and makeup, the shared ones too:
// line r is white r, then black to the end, for every r the widest line holds.
TEST(HuffmanDecode, EveryRunOfEitherColourComesBack) {
    const int width = 2560 + 63;
    Lines lines;
    for (int r = 0; r <= width; ++r) {
        lines.push_back(row({{r, 0}, {width - r, 1}}));
    }
    const Read read = readLines(huffmanFile(width, width + 1, huffmanData(lines)), width + 1);
    EXPECT_EQ(read.stop, IFF_OK);
    ASSERT_EQ(read.lines.size(), lines.size());
    for (std::size_t r = 0; r < lines.size(); ++r) {
        if (read.lines[r] != lines[r]) {
            ADD_FAILURE() << "white " << r << ", black " << width - static_cast<int>(r);
            break;
        }
    }
}

TEST(HuffmanDecode, TheEndOfTheDataLeavesTheRestOfTheImageWhite) {
    const std::string data = EOL + "0111" + "11" + END_OF_DATA;  // white 2, black 2
    const Read read = readLines(huffmanFile(4, 3, bits(data)), 4);
    const Lines expected = {row({{2, 0}, {2, 1}}), Bytes(4, 0), Bytes(4, 0)};
    EXPECT_EQ(read.lines, expected);
    EXPECT_EQ(read.stop, IFF_READFAILED);
}

// Damaged data end the image after the lines decoded so far: zeros no code
// starts with, a run past the line, an EOL inside a run, the data ending
// before any line. A line cut off by the end of the data fails, the last as any other.
TEST(HuffmanDecode, DamagedCodesEndTheImageAfterTheLinesBefore) {
    const std::string first = EOL + "0111" + "11";  // white 2, black 2
    struct Case {
        const char* what;
        std::string data;
        Lines lines;
    };
    const Case cases[] = {
        {"eight zeros then a 1: no code",
         first + EOL + "000000001" + "0111" + END_OF_DATA,
         {row({{2, 0}, {2, 1}})}},
        {"ten zeros then a 1", first + EOL + "00000000001" + END_OF_DATA, {row({{2, 0}, {2, 1}})}},
        {"a run past the line",
         first + EOL + "1100" + END_OF_DATA,  // white 5
         {row({{2, 0}, {2, 1}})}},
        {"an EOL after a makeup code",
         first + EOL + "11011" + EOL + END_OF_DATA,
         {row({{2, 0}, {2, 1}})}},
        {"the data end inside the second line", first + EOL + "1000", {row({{2, 0}, {2, 1}})}},
        {"the data end inside the last line",
         first + first + EOL + "1000",
         {row({{2, 0}, {2, 1}}), row({{2, 0}, {2, 1}})}},
        {"no data at all", "", {}},
        {"only fill", "0000000000000000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read read = readLines(huffmanFile(4, 3, bits(c.data)), 4);
        EXPECT_EQ(read.lines, c.lines);
        EXPECT_EQ(read.stop, IFF_READFAILED);
    }
}

// An EOL inside a line ends it early, the rest white; fill zeros may stand
// before any EOL, so lines need not end on a byte.
TEST(HuffmanDecode, ShortLinesAndFillBeforeEols) {
    const std::string data = EOL + "0111" + "11" + "0000" + EOL +  // white 2, black 2, fill
                             "0111" + "010" + EOL +                // white 2, black 1: short
                             "0000000" + EOL + "00110101" + "0011" + END_OF_DATA;  // black 5
    const Read read = readLines(huffmanFile(5, 3, bits(data)), 3);
    const Lines expected = {row({{2, 0}, {2, 1}, {1, 0}}), row({{2, 0}, {1, 1}, {2, 0}}),
                            row({{5, 1}})};
    EXPECT_EQ(read.lines, expected);
}

// The file's two palette entries give the colours; seeking passes lines over.
TEST(HuffmanDecode, ThePaletteColoursTheRunsAndSeeksPassLinesOver) {
    Lines lines;
    for (int y = 0; y < 40; ++y) {
        lines.push_back(row({{y, 1}, {40 - y, 0}}));
    }
    Bytes file = buildBmp({.headerKind = 64,
                           .width = 40,
                           .height = 40,
                           .bitCount = 1,
                           .compression = 3,
                           .paletteBgr = {10, 20, 30, 40, 50, 60},
                           .pixelData = huffmanData(lines)});
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, 0, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    std::uint8_t palette[768];
    ASSERT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette), IFF_OK);
    EXPECT_EQ(Bytes(palette, palette + 6), (Bytes{30, 20, 10, 60, 50, 40}));
    ASSERT_EQ(IFFSEEK(h, 25), IFF_OK);
    Bytes line(40);
    ASSERT_EQ(IFFGETLINE(h, 1, line.data(), 0), IFF_OK);
    EXPECT_EQ(line, lines[25]);
    EXPECT_EQ(IFFSEEK(h, 3), IFF_BADVALUE) << "coded lines are passed over forwards only";
}

}  // namespace
