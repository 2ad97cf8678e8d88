// IFF_OPEN_MEMORY: an image read in place from a host's bytes gives what the
// same bytes give from a file, in every read variant, and never touches a byte
// outside them: the bytes lie read only against an inaccessible page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define BMPLINE_TEST_GUARD_PAGES 1
#endif

#include "bmp_builder.h"
#include "iff.h"
#include "memory_host.h"
#include "read_fixtures.h"
#include "read_transcript.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace bmpline::test;
using Bytes = std::vector<std::uint8_t>;

// A copy of some bytes, read only, ending where an inaccessible page begins:
// a read past them, or a write to them, stops the test. Without pages (other
// systems) a heap block of the exact size, whose end the sanitizers guard.
class GuardedBytes {
   public:
    explicit GuardedBytes(const Bytes& bytes) : size_(bytes.size()) {
#ifdef BMPLINE_TEST_GUARD_PAGES
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size_ + page - 1) / page;
        mappedBytes_ = (dataPages + 1) * page;
        void* m = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (m == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        mapped_ = static_cast<std::uint8_t*>(m);
        std::uint8_t* guard = mapped_ + dataPages * page;
        data_ = guard - size_;
        std::copy(bytes.begin(), bytes.end(), data_);
        if ((dataPages > 0 && ::mprotect(mapped_, dataPages * page, PROT_READ) != 0) ||
            ::mprotect(guard, page, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
#else
        heap_ = bytes;
        data_ = heap_.data();
#endif
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() {
#ifdef BMPLINE_TEST_GUARD_PAGES
        ::munmap(mapped_, mappedBytes_);
#endif
    }
    IffMemory memory() const { return {data_, size_}; }

   private:
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
#ifdef BMPLINE_TEST_GUARD_PAGES
    std::uint8_t* mapped_ = nullptr;
    std::size_t mappedBytes_ = 0;
#else
    Bytes heap_;
#endif
};

Transcript memoryTranscript(const Bytes& bytes) {
    const GuardedBytes guarded(bytes);
    const IffMemory memory = guarded.memory();
    return readTranscript(&memory, IFF_MODE_READ | IFF_OPEN_MEMORY);
}

class DiskFiles {
   public:
    DiskFiles() : dir_(makeTemporaryDirectory("bmpline-memory-open")) {}
    ~DiskFiles() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Transcript transcript(const Bytes& bytes) {
        // Appended, not `"f" + ...`: GCC 12 takes that for an overlapping copy.
        std::string name(1, 'f');
        name.append(std::to_string(count_++)).append(".bmp");
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return readTranscript(fileName(path).c_str(), IFF_MODE_READ);
    }

   private:
    fs::path dir_;
    int count_ = 0;
};

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path corpusDir() {
    if (const char* env = std::getenv("BMPLINE_CORPUS_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    const std::string configured = BMPLINE_CORPUS_DIR;
    return configured.empty() ? fs::path(BMPLINE_SOURCE_DIR) / ".." / "shared" / "corpus"
                              : fs::path(configured);
}

// Every file of the corpus (the references and notes beside them aside).
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(corpusDir(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory() && it->path().filename() == "ref") {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->path().extension() != ".md" &&
                   it->path().extension() != ".tsv") {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(MemoryOpen, EveryCorpusFileReadsAsFromDisk) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "no corpus under " << corpusDir() << " (set BMPLINE_CORPUS_DIR)";
        }
        GTEST_SKIP() << "no corpus under " << corpusDir();
    }
    int opened = 0;
    for (const fs::path& path : files) {
        const Transcript disk = readTranscript(fileName(path).c_str(), IFF_MODE_READ);
        EXPECT_EQ(memoryTranscript(fileBytes(path)), disk) << path;
        opened += disk.front() == 0;
    }
    EXPECT_GT(opened, 100) << "the corpus is mostly readable";
}

// Every variant built in code, whole and cut short at every length: a window
// that ends in the headers, the palette, mid-line, mid-run or mid-code.
TEST(MemoryOpen, EveryVariantAndEveryCutReadsAsFromDisk) {
    DiskFiles disk;
    for (const ReadFixture& f : readFixtures()) {
        for (std::size_t size = 0; size <= f.file.size(); ++size) {
            const Bytes cut(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(size));
            ASSERT_EQ(memoryTranscript(cut), disk.transcript(cut)) << f.name << " cut at " << size;
        }
    }
}

// 8-bit lines of width 5 (8 bytes stored), plain and as RLE8 runs of one
// value a line.
struct FiveByThree {
    BmpShape plain;
    BmpShape rle;
};
FiveByThree fiveByThree() {
    FiveByThree shapes;
    shapes.plain.width = 5;
    shapes.plain.height = 3;
    shapes.plain.rows = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    shapes.rle = shapes.plain;
    shapes.rle.rows.clear();
    shapes.rle.compression = 1;
    shapes.rle.pixelData = {0x05, 0x07, 0x00, 0x00, 0x05, 0x08, 0x00, 0x00, 0x05, 0x09, 0x00, 0x01};
    return shapes;
}

// The lines of fiveByThree(), and an RLE8 run cut between its
// count and its value: the lines before the cut arrive, the cut one fails.
TEST(MemoryOpen, WindowEndingInsideTheDataFailsAtThatLine) {
    const auto [plain, rle] = fiveByThree();
    struct Case {
        const char* name;
        Bytes file;
        std::size_t cutFromEnd;
        int linesBefore;
        int firstPixelStep;  // line y starts with 1 + step * y (plain) or 7 + y (RLE)
    };
    const Case cases[] = {
        {"plain mid-line", buildBmp(plain), 8 + 6, 1, 5},
        {"plain last byte", buildBmp(plain), 1, 2, 5},
        {"rle8 mid-run", buildBmp(rle), 12 - 5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cut(c.file.begin(), c.file.end() - static_cast<std::ptrdiff_t>(c.cutFromEnd));
        const GuardedBytes guarded(cut);
        const IffMemory memory = guarded.memory();
        IffImageDescription d{};
        const std::int16_t h = IFFOPEN(&memory, IFF_MODE_READ | IFF_OPEN_MEMORY, &d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
        std::uint8_t line[5] = {};
        for (int y = 0; y < c.linesBefore; ++y) {
            EXPECT_EQ(IFFGETLINE(h, 1, line, 0), IFF_OK);
            EXPECT_EQ(line[0], (c.firstPixelStep == 5 ? 1 : 7) + c.firstPixelStep * y);
        }
        EXPECT_EQ(IFFGETLINE(h, 1, line, 0), IFF_READFAILED);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST(MemoryOpen, RefusedOpensNameTheirCauseAndTakeNoHandle) {
    const Bytes file = buildBmp({.rows = {{1, 2, 3, 4}, {5, 6, 7, 8}}});
    const GuardedBytes guarded(file);  // read only: a write would stop the test
    const IffMemory memory = guarded.memory();
    const IffMemory nullData{nullptr, 40};
    const IffMemory empty{nullptr, 0};
    const IffMemory tooShort{memory.data, 20};
    MemoryHost host(file);
    struct Case {
        const char* name;
        const void* source;
        std::uint16_t mode;
        std::int16_t result;
    };
    const Case cases[] = {
        {"writing", &memory, IFF_MODE_WRITE | IFF_OPEN_MEMORY, -IFF_INVALID},
        {"writing raw", &memory, IFF_MODE_WRITE_RAW | IFF_OPEN_MEMORY, -IFF_INVALID},
        {"with host streams", &memory, IFF_OPEN_MEMORY | IFF_OPEN_HOSTSTREAMS, -IFF_INVALID},
        {"null name", nullptr, IFF_OPEN_MEMORY, -IFF_INVALID},
        {"null data with a size", &nullData, IFF_OPEN_MEMORY, -IFF_INVALID},
        {"null data of size 0: an empty file", &empty, IFF_OPEN_MEMORY, -IFF_READFAILED},
        {"smaller than the headers", &tooShort, IFF_OPEN_MEMORY, -IFF_READFAILED},
        {"whole, setting mode", &memory, IFF_MODE_READ_SET | IFF_OPEN_MEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IffImageDescription d{};
        d.width = 4;
        d.height = 2;
        d.colourClass = IFF_CLASS_GRAY;
        d.bitsPerSample = 8;
        const std::int16_t h = IFFOPEN(c.source, c.mode, &d);
        EXPECT_EQ(h < 0 ? h : 0, c.result);
        if (h >= 0) {
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        }
    }
    // Nothing was left taken: all four handles still open, each on its own bytes.
    std::int16_t handles[4];
    for (std::int16_t& h : handles) {
        IffImageDescription d{};
        h = IFFOPEN(&memory, IFF_OPEN_MEMORY, &d);
        EXPECT_GE(h, 0);
    }
    for (int y = 0; y < 2; ++y) {
        for (std::int16_t h : handles) {
            std::uint8_t line[4] = {};
            EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            EXPECT_EQ(IFFGETLINE(h, 1, line, 0), IFF_OK);
            EXPECT_EQ(line[3], 4 + 4 * y);
        }
    }
    for (std::int16_t h : handles) {
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

// Bytes past what a stream offset holds: read as a (sparse) file that large
// is, the image at the start and one whose lines lie past 2^31 - 1.
TEST(MemoryOpen, SourcesPastTwoGibibytesReadAsLargeFiles) {
#ifdef BMPLINE_TEST_GUARD_PAGES
    if (sizeof(std::size_t) < 8) {
        GTEST_SKIP() << "no object that large here";
    }
    constexpr std::size_t BIG = (std::size_t{1} << 31) + 8192;
    void* m = ::mmap(nullptr, BIG, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
        GTEST_SKIP() << "cannot map 2 GiB";
    }
    auto* big = static_cast<std::uint8_t*>(m);
    const fs::path dir = makeTemporaryDirectory("bmpline-memory-big");
    BmpShape shape;
    shape.bitCount = 24;
    shape.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                  {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
    Bytes file = buildBmp(shape);
    for (std::uint32_t bitsAt : {54u, 0x80000000u}) {
        SCOPED_TRACE(bitsAt);
        patchLe(file, 10, bitsAt, 4);
        std::copy(file.begin(), file.begin() + 54, big);
        std::copy(file.begin() + 54, file.end(), big + std::min<std::size_t>(bitsAt, BIG - 24));
        const fs::path path = dir / "big.bmp";
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(big), 54);
        }
        fs::resize_file(path, BIG);
        {
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(std::min<std::size_t>(bitsAt, BIG - 24)));
            out.write(reinterpret_cast<const char*>(file.data() + 54), 24);
        }
        const IffMemory memory{big, BIG};
        const Transcript fromMemory = readTranscript(&memory, IFF_OPEN_MEMORY);
        EXPECT_EQ(fromMemory, readTranscript(fileName(path).c_str(), IFF_MODE_READ));
        EXPECT_EQ(fromMemory.front(), bitsAt == 54 ? 0 : -IFF_SEEKFAILED);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    ::munmap(m, BIG);
#else
    GTEST_SKIP() << "needs an address space mapped on demand";
#endif
}

std::size_t positionOf(std::int16_t h) {
    std::size_t position = 0;
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPPOSITION, 0, 0, &position), IFF_OK);
    return position;
}

// Where reading stopped, with bytes after the image: plain lines where a
// host's own stream stands after the same reads, RLE just past its
// end-of-bitmap code, Huffman data inside the six EOLs that end them (the
// last line is whole before they are all read).
TEST(MemoryOpen, PositionIsJustPastTheBytesTaken) {
    auto [plain, rle] = fiveByThree();
    BmpShape huffman = plain;
    huffman.headerKind = 64;
    huffman.bitCount = 1;
    huffman.rows.clear();
    huffman.compression = 3;
    huffman.pixelData = huffmanData({{0, 1, 1, 0, 0}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 1}});
    const Bytes after = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (const BmpShape* shape : {&plain, &rle, &huffman}) {
        const Bytes image = buildBmp(*shape);
        SCOPED_TRACE(shape->compression);
        Bytes file = image;
        file.insert(file.end(), after.begin(), after.end());
        const GuardedBytes guarded(file);
        const IffMemory memory = guarded.memory();
        MemoryHost host(file);
        IffImageDescription d{};
        const std::int16_t h = IFFOPEN(&memory, IFF_MODE_READ | IFF_OPEN_MEMORY, &d);
        const std::int16_t hosted = IFFOPEN(&host, IFF_MODE_READ | IFF_OPEN_HOSTSTREAMS, &d);
        ASSERT_GE(h, 0);
        ASSERT_GE(hosted, 0);
        const std::size_t bitsOffset = readLe(image, 10, 4);
        EXPECT_EQ(positionOf(h), shape == &plain ? host.position : bitsOffset) << "after the open";
        std::uint8_t line[5] = {};
        for (int y = 0; y < 3; ++y) {
            ASSERT_EQ(IFFGETLINE(h, 1, line, 0), IFF_OK);
            ASSERT_EQ(IFFGETLINE(hosted, 1, line, 0), IFF_OK);
            if (shape == &plain) {
                EXPECT_EQ(positionOf(h), host.position) << "after line " << y;
            }
        }
        if (shape == &huffman) {
            constexpr std::size_t EOL_BYTES = 6 * 12 / 8;
            EXPECT_GT(positionOf(h), image.size() - EOL_BYTES);
            EXPECT_LE(positionOf(h), image.size());
        } else {
            EXPECT_EQ(positionOf(h), shape == &plain ? host.position : image.size());
        }
        EXPECT_LT(positionOf(h), file.size());
        if (shape == &plain) {  // coded data seek forward only
            ASSERT_EQ(IFFSEEK(h, 1), IFF_OK);
            ASSERT_EQ(IFFSEEK(hosted, 1), IFF_OK);
            EXPECT_EQ(positionOf(h), host.position) << "after a seek";
        }
        std::size_t unused = 0;
        EXPECT_EQ(IFFCONTROL(hosted, IFFC_BMPPOSITION, 0, 0, &unused), IFF_UNSUPPORTED);
        EXPECT_EQ(IFFCONTROL(h, IFFC_BMPPOSITION, 0, 0, nullptr), IFF_BADVALUE);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        EXPECT_EQ(IFFCLOSE(hosted), IFF_OK);
    }
}

}  // namespace
