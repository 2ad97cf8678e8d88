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
#include "huffman_files.h"
#include "memory_host.h"
#include "open_handle.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t UNTOUCHED = 0xEE;
constexpr std::size_t NEXT_AT = 6;   // an array element's next offset
constexpr std::size_t BITS_AT = 24;  // its bitmap's pixel offset, after the element header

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

using Read = IndexLines;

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
        {"a white run of 838,861 x 2560, past 2^31",
         8,
         lineOne + makeupsOf2560(838861, whiteThenBlack),
         {firstLine}},
        {"a black run of 838,861 x 2560, past 2^31",
         8,
         lineOne + bits("00110101") + makeupsOf2560(838861, blackEnd),  // after white 0
         {firstLine}},
        {"a white run of 1,677,722 x 2560, 1024 past 2^32",
         1100,
         thenAlignedEol("") + makeupsOf2560(1677722, whiteThenBlack),
         {}},
        {"a makeup code past the line, then the end of the data",
         8,
         lineOne + bits("11011"),  // white 64
         {firstLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read read = readIndexLines(huffmanFile(c.width, 3, c.data), 3, UNTOUCHED);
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
    explicit GuardedSlot(int bytes)
        : slotBytes(bytes), memory(std::size_t(bytes) + 256, UNTOUCHED) {}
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
         huffmanFile(64, 1, bits(EOL + "00110101" + "0000001111" + "0000110111" + END_OF_DATA)),
         2,
         {0xFF, 0xFF}},
        {"RLE8 into 2 bytes",
         buildBmp({.width = 64, .height = 1, .bitCount = 8, .compression = 1, .pixelData = rle}),
         2,
         {0x77, 0x77}},
        {"RLE4 into 2 bytes",
         buildBmp({.width = 64, .height = 1, .bitCount = 4, .compression = 2, .pixelData = rle}),
         2,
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

// ---- RLE ----

struct RleRead {
    std::vector<Bytes> lines;
    std::int16_t after = IFF_OK;  // the result of the line after them
};

// `count` lines in the packed layout (the stored line without its pad bytes;
// red, green, blue for 24 bits) one call each, then one more.
RleRead readPackedLines(const Bytes& file, int count) {
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, 0, d);
    RleRead read;
    EXPECT_GE(h, 0);
    if (h < 0) {
        return read;
    }
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
    const auto bytes = static_cast<std::size_t>(
        d.colourClass == IFF_CLASS_RGB ? 3 * d.width : (d.width * d.bitsPerSample + 7) / 8);
    for (int i = 0; i <= count; ++i) {
        Bytes line(bytes, UNTOUCHED);
        const std::int16_t rc = IFFGETLINE(h, 1, line.data(), 0);
        if (i == count || rc != IFF_OK) {
            read.after = rc;
            break;
        }
        read.lines.push_back(line);
    }
    return read;
}

Bytes rleFile(int headerKind, std::int32_t width, std::int32_t height, int bits, Bytes data) {
    const std::uint32_t compression = bits == 8 ? 1 : bits == 4 ? 2 : 4;
    return buildBmp({.headerKind = headerKind,
                     .width = width,
                     .height = height,
                     .bitCount = bits,
                     .compression = compression,
                     .pixelData = std::move(data)});
}

// A line of `bytes` zeros with `head` at its start.
Bytes startingWith(std::size_t bytes, const Bytes& head) {
    Bytes line(bytes, 0);
    std::copy(head.begin(), head.end(), line.begin());
    return line;
}

// Deltas and runs at the widest lines add up past the width (and past a
// 16-bit column) and the height; every position saturates at the line's end,
// and a line taken up at the last column by a downward delta holds nothing.
TEST(LargeSums, RleDeltasAndRunsAddingUpPastTheImageStayInside) {
    const Bytes rightToTheEnd = repeated({0, 2, 255, 0}, 129);      // 32,895 columns
    const Bytes downPastTheHeight = repeated({0, 2, 0, 255}, 129);  // 32,895 lines
    // Each RLE4 run of 255 starts again with the high nibble of its byte.
    Bytes rle4Line(16384, 0);
    for (std::size_t x = 0; x < 32767; ++x) {
        const int nibble = (x % 255) % 2 == 0 ? 1 : 2;
        rle4Line[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? nibble << 4 : nibble);
    }
    // 255-pixel absolute runs of RLE24: 765 bytes of pixels and a pad byte.
    Bytes absolute = {0, 255};
    for (int i = 0; i < 765; ++i) {
        absolute.push_back(static_cast<std::uint8_t>(i % 251));
    }
    absolute.push_back(0);
    Bytes rgbRuns(3 * 21844);  // the first line: blue 1, green 2, red 3
    Bytes rgbAbsolute(3 * 21844);
    for (std::size_t x = 0; x < 21844; ++x) {
        for (std::size_t k = 0; k < 3; ++k) {
            rgbRuns[3 * x + k] = static_cast<std::uint8_t>(3 - k);
            rgbAbsolute[3 * x + k] = static_cast<std::uint8_t>((3 * (x % 255) + 2 - k) % 251);
        }
    }
    struct Case {
        const char* what;
        Bytes file;
        std::vector<Bytes> lines;
        std::int16_t after;
    };
    const Case cases[] = {
        {"RLE8 deltas right past column 32,767, then down from the last column",
         rleFile(16, 32767, 3, 8, rightToTheEnd + Bytes{5, 7, 0, 2, 0, 1, 4, 8, 0, 0, 2, 6, 0, 1}),
         {Bytes(32767, 0), Bytes(32767, 0), startingWith(32767, {6, 6})},
         IFF_READFAILED},
        {"RLE8 deltas down past line 32,767",
         rleFile(16, 2, 32767, 8, downPastTheHeight + Bytes{2, 5, 0, 1}),
         std::vector<Bytes>(32767, Bytes(2, 0)),
         IFF_OK},  // reading goes on past the height, in the stream
        {"RLE4 runs of 33,150 pixels in a line of 32,767",
         rleFile(16, 32767, 2, 4, repeated({255, 0x12}, 130) + Bytes{0, 0, 0, 3, 0x34, 0x50, 0, 1}),
         {rle4Line, startingWith(16384, {0x34, 0x50})},
         IFF_READFAILED},
        {"RLE24 runs and absolute runs of 21,930 pixels in a line of 21,844",
         rleFile(64, 21844, 2, 24,
                 repeated({255, 1, 2, 3}, 86) + Bytes{0, 0} + repeated(absolute, 86) + Bytes{0, 1}),
         {rgbRuns, rgbAbsolute},
         IFF_READFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RleRead read = readPackedLines(c.file, static_cast<int>(c.lines.size()));
        EXPECT_TRUE(read.lines == c.lines);
        EXPECT_EQ(read.after, c.after);
    }
}

// One call for 65,535 lines of a 32,767-line image, decoded straight into the
// host's buffer (8 bits, plain layout) or through the block (inverted): the
// lines stop at the height and nothing past them is written.
TEST(LargeSums, AHostCountOf65535LinesStopsAtTheHeight) {
    const Bytes file = rleFile(16, 1, 32767, 8, {1, 9, 0, 1});
    for (const int layout : {IFF_LAYOUT_INDEX + 0, IFF_LAYOUT_INVERTED + IFF_LAYOUT_INDEX}) {
        SCOPED_TRACE(layout);
        MemoryHost host(file);
        IffImageDescription d{};
        OpenHandle h(host, 0, d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, static_cast<std::int16_t>(layout), 0, nullptr),
                  IFF_OK);
        Bytes lines(65535, UNTOUCHED);
        EXPECT_EQ(IFFGETLINE(h, 65535, lines.data(), 0), IFF_READFAILED);
        EXPECT_EQ(h.record().currentLine, 32767);
        const std::uint8_t first = layout == IFF_LAYOUT_INDEX ? 9 : 255 - 9;
        const std::uint8_t zero = layout == IFF_LAYOUT_INDEX ? 0 : 255;
        EXPECT_EQ(lines[0], first);
        EXPECT_EQ(std::count(lines.begin() + 1, lines.begin() + 32767, zero), 32766);
        EXPECT_EQ(std::count(lines.begin() + 32767, lines.end(), UNTOUCHED), 65535 - 32767);
    }
}

// ---- bitmap-array chains ----

// A file of 2^31 - 1 bytes, the most a stream offset reaches, that stores
// only the bytes put in it; the rest read as 0. A position past 2^31 - 1 is
// reported wrapped to 32 bits, as a host counting in 32 bits would, or as -1.
struct SparseFile {
    IffStreamProcs procs;  // first: the module hands its address to openProc
    std::int64_t length = INT32_MAX;
    bool wrapsPositions = true;
    std::map<std::int64_t, std::uint8_t> stored;
    std::int64_t position = 0;

    SparseFile();
    void put(std::int64_t at, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            stored[at + static_cast<std::int64_t>(i)] = bytes[i];
        }
    }
};

SparseFile* openSparse = nullptr;  // stream 0

std::int16_t IFF_CALL sparseOpen(const void* name, std::int16_t, std::int16_t) {
    openSparse = static_cast<SparseFile*>(const_cast<void*>(name));
    openSparse->position = 0;
    return 0;
}

std::int16_t IFF_CALL sparseClose(std::int16_t) {
    openSparse = nullptr;
    return 0;
}

std::uint16_t IFF_CALL sparseRead(std::int16_t, void* buffer, std::uint16_t count) {
    SparseFile& f = *openSparse;
    const std::int64_t n = std::clamp<std::int64_t>(f.length - f.position, 0, count);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::fill(out, out + n, 0);
    for (auto it = f.stored.lower_bound(f.position);
         it != f.stored.end() && it->first < f.position + n; ++it) {
        out[it->first - f.position] = it->second;
    }
    f.position += n;
    return static_cast<std::uint16_t>(n);
}

std::uint16_t IFF_CALL sparseWrite(std::int16_t, const void*, std::uint16_t) { return 0; }

std::int32_t IFF_CALL sparseSeek(std::int16_t, std::int32_t offset, std::int16_t origin) {
    SparseFile& f = *openSparse;
    const std::int64_t target = offset + (origin == 1 ? f.position : origin == 2 ? f.length : 0);
    if (target < 0) {
        return -1;
    }
    f.position = target;
    if (target > INT32_MAX && !f.wrapsPositions) {
        return -1;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(target));
}

SparseFile::SparseFile() : procs{sparseOpen, sparseClose, sparseRead, sparseWrite, sparseSeek} {}

// Next offsets near the end of a 2 GiB file: an element at the last byte
// leaves its next field past what a stream offset holds (the sum that finds
// it must not wrap); one that fits is walked, and its headers, palette and
// pixels are read at offsets near 2^31.
TEST(LargeSums, ArrayChainsNearTheEndOfATwoGibibyteFile) {
    const Bytes element =
        buildArray({{.bitmap = {.headerKind = 32, .width = 1, .height = 1, .bitCount = 24}}});
    for (const bool wraps : {true, false}) {
        SCOPED_TRACE(wraps ? "the host wraps positions" : "the host answers -1");
        SparseFile file;
        file.wrapsPositions = wraps;
        file.put(0, element);
        file.put(NEXT_AT, {0xFE, 0xFF, 0xFF, 0x7F});  // 2^31 - 2, the last byte but one
        IffImageDescription d{};
        EXPECT_EQ(IFFOPEN(&file.procs, HOST_STREAMS, &d), -IFF_SEEKFAILED);
        EXPECT_EQ(openSparse, nullptr);
    }

    // The second element, wide, fills the file's last bytes: 256 palette
    // entries, then its one pixel.
    const Bytes wide = buildArray(
        {{.bitmap = {.headerKind = 64, .width = 1, .height = 1, .bitCount = 8, .rows = {{200}}}}});
    SparseFile file;
    const std::int64_t last = INT32_MAX - static_cast<std::int64_t>(wide.size());
    Bytes moved = wide;
    patchLe(moved, BITS_AT, static_cast<std::uint32_t>(last + readLe(wide, BITS_AT, 4)), 4);
    Bytes first = wide;  // the first element decides the form of all
    patchLe(first, NEXT_AT, static_cast<std::uint32_t>(last), 4);
    file.put(0, first);
    file.put(last, moved);
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(&file.procs, HOST_STREAMS, &d);
    ASSERT_GE(h, 0);
    std::int16_t count = 0;
    EXPECT_EQ(IFFCONTROL(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_OK);
    std::uint8_t palette[768] = {};
    EXPECT_EQ(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette), IFF_OK);
    EXPECT_EQ(Bytes(palette + 3 * 200, palette + 3 * 202), (Bytes{200, 200, 200, 201, 201, 201}));
    std::uint8_t pixel = 0;
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    EXPECT_EQ(IFFGETLINE(h, 1, &pixel, 0), IFF_OK);
    EXPECT_EQ(pixel, 200);
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
}
