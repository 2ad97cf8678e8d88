// What a file can make the module spend: memory per handle stays within a
// palette, a record and two 16-bit buffers whatever the headers claim, and the
// stream calls stay proportional to the bytes read and the lines delivered.
// Work is measured in stream calls, never in wall-clock time.
#include <gtest/gtest.h>
#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "memory_host.h"
#include "test_files.h"

#if defined(__ELF__)
// Present only in sanitizer builds, where malloc statistics say nothing.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#endif

namespace {

using namespace bmpline::test;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A handle holds its record, a palette of at most 256 entries and two buffers
// whose sizes are 16-bit; allocator slack is small beside them.
constexpr long HANDLE_BOUND = 2 * 65535 + 768 + 4096;

// The sanitizer's count of heap bytes in use, or -1 outside a sanitizer build.
long sanitizerHeapInUse() {
#if defined(__ELF__)
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return static_cast<long>(__sanitizer_get_current_allocated_bytes());
    }
#endif
    return -1;
}

// Bytes the heap holds in use: the sanitizer's count, glibc's statistics or a
// walk of the Windows C runtime's heap; -1 where there is none of them (musl).
long heapInUse() {
    if (const long counted = sanitizerHeapInUse(); counted >= 0) {
        return counted;
    }
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
#elif defined(_WIN32)
    _HEAPINFO entry{};
    long used = 0;
    while (_heapwalk(&entry) == _HEAPOK) {
        used += entry._useflag == _USEDENTRY ? static_cast<long>(entry._size) : 0;
    }
    return used;
#else
    return -1;
#endif
}

constexpr const char* NO_HEAP_STATISTICS =
    "this C library gives no heap statistics (glibc, Windows and sanitizer builds do)";

// Heap growth since construction; the host's own buffers are made before.
struct HeapWatch {
    long base = heapInUse();
    long peak = 0;
    void sample() { peak = std::max(peak, heapInUse() - base); }
    // Whether all was given back. Malloc statistics count freed small chunks
    // held in the thread cache as in use, so only sanitizer counts are exact.
    bool allGivenBack(int handles = 1) const {
        const long slack = sanitizerHeapInUse() >= 0 ? 0 : 2048L * handles;
        return heapInUse() - base <= slack;
    }
};

// The host's call log grows with every call; room is made before measuring.
void reserveCalls(MemoryHost& host) { host.calls.reserve(1 << 18); }

// The host's table of open streams grows on first use and is kept: it is
// grown to four streams before anything is measured.
void growHostStreamTable() {
    MemoryHost hosts[4];
    std::int16_t streams[4];
    for (int i = 0; i < 4; ++i) {
        streams[i] = hosts[i].procs.openProc(hosts[i].name(), 0, 0);
    }
    for (std::int16_t stream : streams) {
        hosts[0].procs.closeProc(stream);
    }
}

int readsDuring(MemoryHost& host, std::size_t since) {
    return static_cast<int>(std::count_if(host.calls.begin() + static_cast<long>(since),
                                          host.calls.end(),
                                          [](const StreamCall& c) { return c.kind == 'r'; }));
}

BmpShape claim(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
               Bytes pixels) {
    BmpShape s;
    s.width = width;
    s.height = height;
    s.bitCount = bits;
    s.compression = compression;
    s.pixelData = std::move(pixels);
    return s;
}

// Headers that claim far more than the file holds, and the size fields a
// reader must not trust (image size, colours used) at their largest.
struct Claim {
    const char* what;
    Bytes file;
};

std::vector<Claim> hugeClaims() {
    auto lying = [](BmpShape s) {
        Bytes file = buildBmp(s);
        patchLe(file, 14 + 20, 0xFFFFFFFF, 4);  // image size
        patchLe(file, 14 + 32, 0xFFFFFFFF, 4);  // colours used
        return file;
    };
    auto os2 = [](BmpShape s) {
        s.headerKind = 64;
        return buildBmp(s);
    };
    return {
        {"8 bits, 32767 x 32767, 40 bytes", lying(claim(32767, 32767, 8, 0, Bytes(40, 7)))},
        {"RLE8, 32767 x 32767, 40 bytes", lying(claim(32767, 32767, 8, 1, Bytes(40, 3)))},
        {"RLE4, 32767 x 32767, 40 bytes", lying(claim(32767, 32767, 4, 2, Bytes(40, 3)))},
        {"24 bits, widest line, 40 bytes", lying(claim(21844, 32767, 24, 0, Bytes(40, 7)))},
        {"1 bit, top-down 32767 lines", lying(claim(32767, -32767, 1, 0, Bytes(40, 7)))},
        {"2 bits, 32767 x 32767, 40 bytes", lying(claim(32767, 32767, 2, 0, Bytes(40, 7)))},
        {"16 bits, widest host line", lying(claim(21845, 32767, 16, 0, Bytes(40, 7)))},
        {"32 bits, widest line", lying(claim(16383, 32767, 32, 0, Bytes(40, 7)))},
        {"OS/2 RLE24, widest line", os2(claim(21844, 32767, 24, 4, Bytes(40, 3)))},
        {"OS/2 Huffman, 32767 x 32767", os2(claim(32767, 32767, 1, 3, Bytes(40, 0)))},
    };
}

// Opens the claim through a host's table, with RGBA delivery when asked,
// reads a line and closes: the handle's heap stays within the bound.
void expectHandleWithinBound(const Claim& c, bool alpha) {
    SCOPED_TRACE(c.what);
    MemoryHost host(c.file);
    reserveCalls(host);
    Bytes line(65535);
    IffImageDescription d{};
    HeapWatch heap;
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    ASSERT_GE(h, 0);
    if (alpha) {
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr), IFF_OK);
    }
    heap.sample();
    const std::int16_t got = IFFGETLINE(h, 1, line.data(), 0);
    EXPECT_TRUE(got == IFF_OK || got == IFF_READFAILED);
    heap.sample();
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    EXPECT_LE(heap.peak, HANDLE_BOUND);
    EXPECT_TRUE(heap.allGivenBack()) << "close gave back less than open took";
}

TEST(ResourceBounds, MemoryPerReadingHandleIsBoundedWhateverTheHeadersClaim) {
    if (heapInUse() < 0) {
        GTEST_SKIP() << NO_HEAP_STATISTICS;
    }
    growHostStreamTable();
    for (const Claim& c : hugeClaims()) {
        expectHandleWithinBound(c, false);
    }
}

// The default callbacks give each open stream a 64 KB buffer of their own.
TEST(ResourceBounds, DefaultStreamsAddOneStreamBufferPerHandle) {
    if (heapInUse() < 0) {
        GTEST_SKIP() << NO_HEAP_STATISTICS;
    }
    constexpr long STREAM_BUFFER_BOUND = 65536 + 1024;
    const fs::path dir = makeTemporaryDirectory("bmpline-bounds-");
    ASSERT_FALSE(dir.empty());
    const std::string path = fileName(dir / "claim.bmp");
    for (const Claim& c : hugeClaims()) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.file.data()),
                   static_cast<std::streamsize>(c.file.size()));
        Bytes line(65535);
        IffImageDescription d{};
        HeapWatch heap;
        const std::int16_t h = IFFOPEN(path.c_str(), 0, &d);
        ASSERT_GE(h, 0);
        const std::int16_t got = IFFGETLINE(h, 1, line.data(), 0);
        EXPECT_TRUE(got == IFF_OK || got == IFF_READFAILED);
        heap.sample();
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        EXPECT_LE(heap.peak, HANDLE_BOUND + STREAM_BUFFER_BOUND);
        EXPECT_TRUE(heap.allGivenBack());
    }
    fs::remove_all(dir);
}

TEST(ResourceBounds, FourHandlesOfTheWidestLinesStayWithinFourBounds) {
    if (heapInUse() < 0) {
        GTEST_SKIP() << NO_HEAP_STATISTICS;
    }
    growHostStreamTable();
    const Bytes file = buildBmp(claim(32767, 32767, 8, 1, Bytes(40, 3)));
    MemoryHost hosts[4];
    for (MemoryHost& host : hosts) {
        host.data = file;
        reserveCalls(host);
    }
    IffImageDescription d[4] = {};
    std::int16_t handles[4];
    HeapWatch heap;
    for (int i = 0; i < 4; ++i) {
        handles[i] = IFFOPEN(hosts[i].name(), HOST_STREAMS, &d[i]);
        ASSERT_EQ(handles[i], i);
        // The 40 bytes hold 60 pixels of the first line: it is read, and cut.
        EXPECT_EQ(IFFGETLINE(handles[i], 1, nullptr, 0), IFF_READFAILED);
    }
    heap.sample();
    for (std::int16_t h : handles) {
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
    EXPECT_LE(heap.peak, 4 * HANDLE_BOUND);
    EXPECT_TRUE(heap.allGivenBack(4));
}

// RGBA delivery adds one buffer of two mask lines for icons and pointers, at
// most 2 x 2048 bytes (RGBA lines of 4 x 16383 pixels are the widest).
TEST(ResourceBounds, RgbaDeliveryStaysWithinTheBound) {
    growHostStreamTable();
    ArrayElement colour{.type = "CI", .bitmap = claim(16383, 16383, 24, 0, Bytes(40, 7))};
    colour.mask = {.width = 16383, .height = 32766, .pixelData = Bytes(40, 0)};
    const ArrayElement mono{.type = "IC", .bitmap = claim(16383, 32766, 1, 0, Bytes(40, 7))};
    BmpShape fields = claim(16383, 32767, 32, 6, Bytes(40, 7));
    fields.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Claim claims[] = {
        {"24-bit colour icon, widest RGBA line", buildSingle(colour)},
        {"mono icon in an array, widest RGBA line", buildArray({mono})},
        {"32-bit alpha bit fields, widest line", buildBmp(fields)},
    };
    for (const Claim& c : claims) {
        expectHandleWithinBound(c, true);
    }
}

TEST(ResourceBounds, MemoryPerWritingHandleIsBounded) {
    if (heapInUse() < 0) {
        GTEST_SKIP() << NO_HEAP_STATISTICS;
    }
    growHostStreamTable();
    struct Case {
        const char* what;
        std::int16_t width, colourClass, bits, compression;
    };
    for (const Case& c :
         {Case{"RLE8, widest", 32767, 2, 8, 1}, Case{"RLE4, widest", 32767, 1, 4, 1},
          Case{"RGB, widest", 21844, 3, 8, 0}}) {
        SCOPED_TRACE(c.what);
        const int lineBytes = c.colourClass == 3 ? 3 * c.width : c.width;
        const Bytes line(static_cast<std::size_t>(lineBytes), 9);
        MemoryHost host;
        host.data.reserve(1 << 20);
        reserveCalls(host);
        IffImageDescription d = describeImage(c.width, 2, c.colourClass, c.bits, c.compression);
        HeapWatch heap;
        const std::int16_t h = IFFOPEN(host.name(), IFF_MODE_WRITE | HOST_STREAMS, &d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
        for (int y = 0; y < 2; ++y) {
            ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
            heap.sample();
        }
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        EXPECT_LE(heap.peak, HANDLE_BOUND);
        EXPECT_TRUE(heap.allGivenBack());
    }
}

// A file claiming 32767 x 32767 pixels with 40 bytes of data fails at the first
// line it cannot have, after a bounded number of reads.
TEST(ResourceBounds, HugeClaimsWithLittleDataFailFast) {
    struct Case {
        const char* what;
        BmpShape shape;
        int maxReads;
    };
    const Bytes rleWithoutEnd = {0x10, 0x01, 0x00, 0x00, 0x10, 0x02, 0x00, 0x00};  // two lines
    const Case cases[] = {
        {"uncompressed: one read of the first line", claim(32767, 32767, 8, 0, Bytes(40, 7)), 1},
        {"RLE8: the data end after two lines", claim(32767, 32767, 8, 1, rleWithoutEnd), 3},
        {"RLE4: the data end after two lines", claim(32767, 32767, 4, 2, rleWithoutEnd), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(buildBmp(c.shape));
        IffImageDescription d{};
        const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
        ASSERT_GE(h, 0);
        const std::size_t since = host.calls.size();
        EXPECT_EQ(IFFGETLINE(h, 32767, nullptr, 0), IFF_READFAILED);
        EXPECT_LE(readsDuring(host, since), c.maxReads);
        EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_READFAILED) << "the data stay ended";
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

// RLE data that only pass lines over: each line costs no read, and the reads
// stay those of the bytes themselves.
TEST(ResourceBounds, RleThatOnlySkipsCostsReadsOfItsBytesOnly) {
    struct Case {
        const char* what;
        Bytes unit;
        int units;
        int linesDelivered;  // before the data end
    };
    const Case cases[] = {
        {"end-of-line escapes only", {0x00, 0x00}, 6000, 6000},
        {"deltas 255 lines down", {0x00, 0x02, 0x00, 0xFF}, 100, 100 * 255},
        {"deltas to the right only: one line", {0x00, 0x02, 0xFF, 0x00}, 3000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data;
        for (int i = 0; i < c.units; ++i) {
            data.insert(data.end(), c.unit.begin(), c.unit.end());
        }
        MemoryHost host(buildBmp(claim(16, 32767, 8, 1, data)));
        IffImageDescription d{};
        const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
        ASSERT_GE(h, 0);
        const std::size_t since = host.calls.size();
        int delivered = 0;
        while (delivered <= 32767 && IFFGETLINE(h, 1, nullptr, 0) == IFF_OK) {
            ++delivered;
        }
        // Lines passed over by a delta arrive as lines of 0; the line a delta
        // ends in is one more.
        EXPECT_GE(delivered, c.linesDelivered);
        EXPECT_LE(delivered, c.linesDelivered + 1);
        // A chunk of data per read; near the end each line that starts with
        // fewer than two lines' bytes held asks once more (16-byte lines: 16).
        EXPECT_LE(readsDuring(host, since), static_cast<int>(data.size() / 6000) + 2 + 16);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

// After an early end of bitmap the rest of a tall image is lines of 0: a
// forward seek across them reads nothing more.
TEST(ResourceBounds, SeekingAcrossUndrawnLinesReadsNothing) {
    MemoryHost host(buildBmp(claim(4000, 32767, 4, 2, {0x00, 0x01})));
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    ASSERT_GE(h, 0);
    const std::size_t since = host.calls.size();
    EXPECT_EQ(IFFSEEK(h, 32766), IFF_OK);
    EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_OK);
    EXPECT_EQ(IFFGETLINE(h, 1, nullptr, 0), IFF_READFAILED) << "nothing past the height";
    EXPECT_LE(readsDuring(host, since), 2);
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
}

// Bitmap arrays: the walk is bounded by the element limit, and a cycle is
// found within three times the chain's length (Brent's test saves an offset
// at each power of two).
Bytes chainOf(int elements) {
    ArrayElement e;
    e.bitmap = claim(1, 1, 1, 0, {});
    e.bitmap.headerKind = 32;
    e.bitmap.rows = {{0x80}};
    return buildArray(std::vector<ArrayElement>(static_cast<std::size_t>(elements), e));
}

std::vector<std::size_t> elementOffsets(const Bytes& file) {
    std::vector<std::size_t> offsets{0};
    while (const std::uint32_t next = readLe(file, offsets.back() + 6, 4)) {
        offsets.push_back(next);
    }
    return offsets;
}

TEST(ResourceBounds, ArrayWalksStopAtTheElementLimit) {
    for (int elements : {4096, 4097}) {
        SCOPED_TRACE(elements);
        MemoryHost host(chainOf(elements));
        reserveCalls(host);
        IffImageDescription d{};
        const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
        EXPECT_LE(host.callsOf('r'), 4096 + 4);
        EXPECT_LE(host.callsOf('s'), 2 * 4096 + 8);
        if (elements == 4096) {
            ASSERT_GE(h, 0);
            std::int16_t count = 0;
            EXPECT_EQ(IFFCONTROL(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
            EXPECT_EQ(count, 4096);
            host.clearCalls();
            EXPECT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, -1, nullptr), IFF_OK)
                << "walks to the end";
            EXPECT_LE(host.callsOf('r'), 4096 + 4);
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        } else {
            EXPECT_EQ(h, -IFF_BADFORMAT);
            EXPECT_EQ(host.openStreams(), 0);
        }
    }
}

TEST(ResourceBounds, CyclicChainsAreFoundWithinThreeTimesTheirLength) {
    struct Case {
        const char* what;
        int elements;
        int backTo;  // element the last one points at
    };
    for (const Case& c :
         {Case{"an element pointing at itself", 3, 2}, Case{"a two-element loop", 3, 1},
          Case{"a loop of 1000", 1001, 1}, Case{"a tail of 1000, a loop of 2", 1001, 999}}) {
        SCOPED_TRACE(c.what);
        Bytes file = chainOf(c.elements);
        const std::vector<std::size_t> at = elementOffsets(file);
        patchLe(file, at.back() + 6,
                static_cast<std::uint32_t>(at[static_cast<std::size_t>(c.backTo)]), 4);
        MemoryHost host(file);
        reserveCalls(host);
        IffImageDescription d{};
        EXPECT_EQ(IFFOPEN(host.name(), HOST_STREAMS, &d), -IFF_BADFORMAT);
        EXPECT_LE(host.callsOf('r'), 3 * c.elements);
        EXPECT_EQ(host.openStreams(), 0);
    }
}

}  // namespace
