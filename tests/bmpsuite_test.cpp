// BMP Suite files opened by name through the default callbacks: a few described as the
// manifest implies, the ones outside every variant refused (`scope_all`), and every
// readable one read to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/handles.h"
#include "iff.h"
#include "module_reset.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Row = std::map<std::string, std::string>;

// Checks the reader against BMP Suite files on disk, taking the expected values from the suite's
// manifest. The fixture loads the manifest before each test; a test then picks rows by name or by
// column, opens the file each row names and compares the results with that row. Each successful
// open is expected to return handle 0, so a test must close one file before it opens the next.
// Without a manifest the tests are skipped, not failed.
fs::path suiteDir() {
    const char* env = std::getenv("BMPLINE_CORPUS_DIR");
    // An unset or empty environment variable falls back to the path compiled in as a macro of the
    // same name.
    return fs::path(env != nullptr && *env != '\0' ? env : BMPLINE_CORPUS_DIR) / "bmpsuite";
}

// The manifest's rows, each a map from column name to value.
std::vector<Row> manifest() {
    // A missing manifest raises no error here: the stream starts out failed, the loop does not
    // run, and the empty result is what SetUp turns into a skip.
    std::ifstream in(suiteDir() / "MANIFEST.tsv");
    std::vector<Row> rows;
    std::vector<std::string> columns;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        // Two tabs in a row give an empty field, but an empty last column gives no field at all:
        // "a" followed by a tab splits into one field, not two.
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        // The first line that yields fields names the columns and is not kept as a row.
        if (columns.empty()) {
            columns = fields;
            continue;
        }
        Row row;
        // Stops at the shorter of the two lists, so a short line leaves its last columns out of
        // the map and a later `at` on them throws.
        for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
            row[columns[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// Throws when the column is absent or does not start with a number, which fails the test instead
// of comparing against a made-up 0.
int number(const Row& row, const char* column) { return std::stoi(row.at(column)); }

class BmpSuite : public bmpline::test::ModuleTest {
   protected:
    void SetUp() override {
        rows = manifest();
        // Skipping in SetUp keeps the test body from running, so the tests may take `rows` as
        // filled.
        if (rows.empty()) {
            GTEST_SKIP() << "BMP Suite not found at " << suiteDir() << ": set BMPLINE_CORPUS_DIR";
        }
    }
    std::int16_t open(const Row& row, IffImageDescription& d) const {
        return IFFOPEN(bmpline::test::fileName(suiteDir() / row.at("file")).c_str(), 0, &d);
    }
    std::vector<Row> rows;
};

TEST_F(BmpSuite, FilesOfEveryVariantAreDescribedAsTheManifestSays) {
    const char* chosen[] = {"g/pal1.bmp",        "g/pal4rle.bmp",       "g/pal8rle.bmp",
                            "g/rgb24.bmp",       "g/pal8os2.bmp",       "q/pal8os2v2.bmp",
                            "g/pal8topdown.bmp", "g/pal8nonsquare.bmp", "x/ba-bm.bmp",
                            "g/pal8v5.bmp",      "g/rgb16-565.bmp",     "g/rgb32.bmp",
                            "q/rgb32h52.bmp",    "q/pal2.bmp",          "q/pal8os2v2-16.bmp",
                            "q/rgb24rle24.bmp",  "q/pal1huffmsb.bmp"};
    for (const char* name : chosen) {
        SCOPED_TRACE(name);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const Row& r) { return r.at("file") == name; });
        // Must be an ASSERT: the iterator is dereferenced right below.
        ASSERT_NE(row, rows.end());
        const int bpp = number(*row, "bpp");
        const int hdrsize = number(*row, "hdrsize");
        // Windows headers are 40, 52, 56, 108 or 124 bytes; OS/2 2.x ones up to 64.
        const bool windows =
            hdrsize == 40 || hdrsize == 52 || hdrsize == 56 || hdrsize == 108 || hdrsize == 124;
        // The array type is tested first, because an array is kind 65 whatever header its element
        // has. Otherwise 12 bytes give 32, 40 bytes give 16 and 64 bytes give 64.
        const std::int16_t kind = row->at("type") == "BA" ? 65
                                  : hdrsize == 12         ? 32
                                  : windows               ? 16
                                                          : 64;
        // Bit fields are plain lines; 16 and 32 bits come as RGB, 2 bits as 4.
        const bool rgb = bpp == 16 || bpp == 24 || bpp == 32;
        // The header family matters: in an OS/2 2.x header compression 3 means Huffman coding,
        // which is expected to be described as 2 and not as plain lines.
        const bool bitfields = windows && number(*row, "compression") == 3;
        IffImageDescription d{};
        const std::int16_t h = open(*row, d);
        ASSERT_EQ(h, 0);
        EXPECT_EQ(d.width, number(*row, "width"));
        EXPECT_EQ(d.height, number(*row, "height"));
        EXPECT_EQ(d.bitsPerSample, rgb ? 8 : bpp == 2 ? 4 : bpp);
        EXPECT_EQ(d.compression, number(*row, "compression") == 0 || bitfields ? 0 : 2);
        if (bpp == 1 || rgb) {
            EXPECT_EQ(d.colourClass, bpp == 1 ? IFF_CLASS_BILEVEL : IFF_CLASS_RGB);
        } else {
            // Either class passes, as no column read here tells a gray palette from a coloured
            // one.
            EXPECT_TRUE(d.colourClass == IFF_CLASS_GRAY || d.colourClass == IFF_CLASS_PALETTE);
        }
        // The record is looked up before IFFCLOSE, while the handle is still open.
        EXPECT_EQ(bmpline::lookupHandle(h)->headerKind, kind);
        EXPECT_EQ(bmpline::lookupHandle(h)->read.imageCount, number(*row, "elements"));
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(BmpSuite, OutOfScopeFilesAreRefused) {
    int refused = 0;
    for (const Row& row : rows) {
        if (row.at("scope_all") != "out" || row.at("expect_all") != "refuse") {
            continue;
        }
        SCOPED_TRACE(row.at("file") + ": " + row.at("note"));
        IffImageDescription d{};
        const std::int16_t h = open(row, d);
        EXPECT_LT(h, 0);
        // Handle 0 is the one a successful open would have taken, so a refused open must leave it
        // empty.
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
        ++refused;
    }
    // Guards against passing on a manifest in which no row matched the filter.
    EXPECT_GT(refused, 0);
}

TEST_F(BmpSuite, EveryReadableFileReadsToItsLastLine) {
    int read = 0;
    for (const Row& row : rows) {
        if (row.at("expect_all") != "match") {
            continue;
        }
        SCOPED_TRACE(row.at("file"));
        IffImageDescription d{};
        const std::int16_t h = open(row, d);
        ASSERT_EQ(h, 0);
        std::int16_t lineBytes = 0;
        ASSERT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes), IFF_OK);
        // The absolute value keeps the line count positive should a height be negative.
        const int lines = std::abs(static_cast<int>(d.height));
        std::vector<std::uint8_t> image(static_cast<std::size_t>(lineBytes) *
                                        static_cast<std::size_t>(lines));
        // One call asks for the whole image, into a buffer of exactly line size times lines.
        EXPECT_EQ(IFFGETLINE(h, static_cast<std::uint16_t>(lines), image.data(), 0), IFF_OK);
        EXPECT_EQ(bmpline::lookupHandle(h)->currentLine, lines);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        ++read;
    }
    EXPECT_GT(read, 0);
}

}  // namespace
