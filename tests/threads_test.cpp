// Separate handles on separate threads at once: four threads, each on a handle
// of its own, read every variant from files and from memory and write files of
// several kinds, and each gets what one thread alone gets. The tsan preset runs
// this under ThreadSanitizer, which also sees any access two of them share.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "iff.h"
#include "module_reset.h"
#include "read_fixtures.h"
#include "read_transcript.h"
#include "test_files.h"

namespace {

using namespace bmpline::test;
using Bytes = std::vector<std::uint8_t>;

constexpr int THREADS = bmpline::HANDLE_SLOTS;
constexpr int ROUNDS = 3;

struct WriteCase {
    std::int16_t headerKind, bitCount, compression, layout;
};
// Plain and RLE lines, Windows and OS/2 headers, tables of every small depth.
constexpr WriteCase WRITE_CASES[] = {
    {IFF_HEADER_WINDOWS, 1, 0, IFF_LAYOUT_SCALED},
    {IFF_HEADER_WINDOWS, 4, 1, IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERTED},
    {IFF_HEADER_WINDOWS, 8, 1, IFF_LAYOUT_SCALED},
    {IFF_HEADER_OS2, 24, 0, IFF_LAYOUT_SCALED},
    {IFF_HEADER_OS2V2, 4, 0, IFF_LAYOUT_LEFT},
};

Bytes fileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a 37 x 9 picture through the default streams: the results of its
// RESULTS steps (all 0 when it worked), then the file.
constexpr std::ptrdiff_t RESULTS = 6;
Bytes writeFile(const std::string& name, const WriteCase& c) {
    constexpr std::int16_t WIDTH = 37, HEIGHT = 9;
    const std::int16_t colourClass = c.bitCount == 1    ? IFF_CLASS_BILEVEL
                                     : c.bitCount == 24 ? IFF_CLASS_RGB
                                                        : IFF_CLASS_GRAY;
    IffImageDescription d =
        describeImage(WIDTH, HEIGHT, colourClass, c.bitCount == 24 ? 8 : c.bitCount, c.compression);
    Bytes out;
    const std::int16_t h = IFFOPEN(name.c_str(), IFF_MODE_WRITE, &d);
    out.push_back(static_cast<std::uint8_t>(h < 0 ? -h : 0));
    if (h < 0) {
        return out;
    }
    out.push_back(static_cast<std::uint8_t>(IFFCONTROL(h, IFFC_BMPHEADER, c.headerKind, 0, nullptr)));
    out.push_back(static_cast<std::uint8_t>(IFFCONTROL(h, IFFC_LAYOUT, c.layout, 0, nullptr)));
    std::int16_t lineBytes = 0;
    out.push_back(static_cast<std::uint8_t>(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes)));
    Bytes lines(static_cast<std::size_t>(lineBytes) * HEIGHT);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = static_cast<std::uint8_t>(i * 7 / 5);  // runs for RLE, every value
    }
    out.push_back(static_cast<std::uint8_t>(IFFPUTLINE(h, HEIGHT, lines.data(), 0)));
    out.push_back(static_cast<std::uint8_t>(IFFCLOSE(h)));
    const Bytes file = fileBytes(name);
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

class Threads : public TempDirTest {};

TEST_F(Threads, FourHandlesAtOnceReadAndWriteAsOneThreadAlone) {
    const std::vector<ReadFixture> fixtures = readFixtures();
    std::vector<std::string> names;
    std::vector<Transcript> fromFile, fromMemory;
    for (const ReadFixture& f : fixtures) {
        std::string name = std::to_string(names.size());
        name.insert(0, 1, 'f');
        name += ".bmp";
        names.push_back(fileName(path(name.c_str())));
        std::ofstream(names.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(f.file.data()),
                   static_cast<std::streamsize>(f.file.size()));
        const IffMemory memory = {f.file.data(), f.file.size()};
        fromFile.push_back(readTranscript(names.back().c_str(), IFF_MODE_READ));
        fromMemory.push_back(readTranscript(&memory, IFF_MODE_READ | IFF_OPEN_MEMORY));
        ASSERT_EQ(fromFile.back().front(), 0) << f.name << " opens";
    }
    std::vector<Bytes> written;
    for (const WriteCase& c : WRITE_CASES) {
        written.push_back(writeFile(fileName(path("alone.bmp")), c));
        ASSERT_EQ(Bytes(written.back().begin(), written.back().begin() + RESULTS), Bytes(RESULTS, 0))
            << "every step of write case " << written.size() - 1;
    }

    // Thread k reads fixtures k, k + 4, ... in turn, from a file in even rounds
    // and from memory in odd ones, and writes a file after each.
    std::barrier start(THREADS);
    std::vector<std::vector<std::string>> failures(THREADS);
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k) {
        threads.emplace_back([&, k] {
            std::string name = std::to_string(k);
            name.insert(0, 1, 'w');
            name += ".bmp";
            const std::string output = fileName(path(name.c_str()));
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                for (std::size_t i = static_cast<std::size_t>(k); i < fixtures.size();
                     i += THREADS) {
                    const ReadFixture& f = fixtures[i];
                    const IffMemory memory = {f.file.data(), f.file.size()};
                    const bool inMemory = round % 2 == 1;
                    const Transcript got =
                        inMemory ? readTranscript(&memory, IFF_MODE_READ | IFF_OPEN_MEMORY)
                                 : readTranscript(names[i].c_str(), IFF_MODE_READ);
                    if (got != (inMemory ? fromMemory[i] : fromFile[i])) {
                        failures[static_cast<std::size_t>(k)].push_back(
                            f.name + (inMemory ? " from memory" : " from a file"));
                    }
                    const std::size_t w = i % std::size(WRITE_CASES);
                    if (writeFile(output, WRITE_CASES[w]) != written[w]) {
                        failures[static_cast<std::size_t>(k)].push_back("write case " +
                                                                        std::to_string(w));
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int k = 0; k < THREADS; ++k) {
        EXPECT_TRUE(failures[static_cast<std::size_t>(k)].empty())
            << "thread " << k << ": " << testing::PrintToString(failures[static_cast<std::size_t>(k)]);
    }
}

}  // namespace
