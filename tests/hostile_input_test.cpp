// Rules that fuzzing found the module breaking; each has a regression input
// under fuzz/regressions/ as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "memory_host.h"
#include "test_files.h"

namespace {

using namespace bmpline::test;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A position is never negative, and -1 is what a failing seek callback
// returns: a seek asked to go there has failed, whatever it reports.
TEST(HostileInput, APixelOffsetOfMinusOneIsASeekFailure) {
    Bytes file = buildBmp({.width = 3, .height = 2, .bitCount = 8});
    patchLe(file, 10, 0xFFFFFFFF, 4);  // pixel data at offset -1 as a signed field

    MemoryHost host(file);
    IffImageDescription d{};
    EXPECT_EQ(IFFOPEN(host.name(), HOST_STREAMS, &d), -IFF_SEEKFAILED);
    EXPECT_EQ(host.openStreams(), 0);

    // The default callbacks answer a failed seek with -1 too.
    const fs::path dir = makeTemporaryDirectory("bmpline-hostile-");
    ASSERT_FALSE(dir.empty());
    const fs::path path = dir / "minus-one.bmp";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    IffImageDescription fromFile{};
    EXPECT_EQ(IFFOPEN(fileName(path).c_str(), 0, &fromFile), -IFF_SEEKFAILED);
    fs::remove_all(dir);
}

// IFFSEEK takes the line as unsigned: line 65535 of 65532-byte lines from
// offset 327675 asks for position 2^32 - 1, which is -1 in 32 bits.
TEST(HostileInput, ALineSeekThatWrapsToMinusOneFails) {
    Bytes file = buildBmp({.width = 21844, .height = 2, .bitCount = 24});
    patchLe(file, 10, 327675, 4);
    MemoryHost host(file);
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    ASSERT_GE(h, 0);
    EXPECT_EQ(IFFSEEK(h, -1), IFF_SEEKFAILED);
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
}

}  // namespace
