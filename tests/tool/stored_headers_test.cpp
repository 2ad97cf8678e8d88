// The header facts of a file as the tool reads them: only the pieces that hold
// headers, wherever the chain of an array puts them.
#include "host/bmp/stored_headers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace bmpline::host {
namespace {

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An array element of a 4 x 4 24-bit core-header bitmap, its pixels at 100.
std::vector<std::uint8_t> element(std::uint32_t next, std::uint32_t fileBytes) {
    std::vector<std::uint8_t> out{'B', 'A'};
    putLe(out, 40, 4);
    putLe(out, next, 4);
    putLe(out, 0, 4);
    out.push_back('B');
    out.push_back('M');
    putLe(out, fileBytes, 4);
    putLe(out, 0, 4);
    putLe(out, 100, 4);
    for (const int field : {12, 0, 0}) putLe(out, static_cast<std::uint32_t>(field), field ? 4 : 0);
    for (const int field : {4, 4, 1, 24}) putLe(out, static_cast<std::uint32_t>(field), 2);
    return out;
}

// A hostile array may chain to an element near the end of a large file: the
// headers are read there, not the gigabyte before them.
TEST(StoredHeaders, AnElementFarIntoTheFileIsReadWhereItIs) {
    constexpr std::uint32_t FILE_BYTES = 1u << 30;
    constexpr std::uint32_t LAST = FILE_BYTES - 200;
    const std::filesystem::path folder = test::makeTemporaryDirectory("bmpline_stored_headers");
    ASSERT_FALSE(folder.empty());
    const std::string path = (folder / "far.bmp").string();
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::vector<std::uint8_t> first = element(LAST, FILE_BYTES);
        const std::vector<std::uint8_t> last = element(0, FILE_BYTES);
        std::fwrite(first.data(), 1, first.size(), out);
        std::fseek(out, LAST, SEEK_SET);  // the rest is a hole, costing no disk
        std::fwrite(last.data(), 1, last.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
        std::filesystem::resize_file(path, FILE_BYTES);
    }
    const long before = peakKilobytes();
    const StoredHeaders stored = readStoredHeaders(path);
    const long grown = peakKilobytes() - before;
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(accepted(stored.verdict));
    ASSERT_EQ(stored.images.size(), 2u);
    EXPECT_EQ(stored.images[1].at, LAST);
    EXPECT_EQ(stored.images[1].colour.width, 4);
    EXPECT_EQ(stored.images[1].colour.bitCount, 24);
    EXPECT_EQ(dataOffset(stored.images[1]), 100u);
    // Reading everything up to the last element held a gigabyte.
    EXPECT_LT(grown, 16 * 1024);
}

}  // namespace
}  // namespace bmpline::host
