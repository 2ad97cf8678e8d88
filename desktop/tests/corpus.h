// The shared corpus's OS/2 set as the desktop tests use it, and the pictures
// they compare: reference files, PNG output, and area averaging worked out
// pixel by pixel.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace bmpline::desktop_test {

// The manifest column that says which files the module reads, single icons
// and pointers among them.
constexpr const char* EXPECT_COLUMN = "expect_all";
// Whether the module delivers icons and pointers as RGBA. When it does, they
// decode to their .pam references (manifest column alpha), else to the .ppm.
constexpr bool RGBA_ICONS = true;

struct CorpusFile {
    std::string file;    // relative to the set folder
    std::string type;    // the two letters at offset 0
    std::string expect;  // from EXPECT_COLUMN: match, refuse or nocrash
    int elements = 1;
    bool alphaReferences = false;
};

// Top row first; 3 channels (RGB) or 4 (RGBA, straight alpha).
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> samples;
    bool operator==(const Picture&) const = default;
};
// For failure messages: the size and a digest of the samples.
void PrintTo(const Picture& picture, std::ostream* out);

// The OS/2 set's folder, or empty when the corpus is absent.
std::string os2Corpus();
// The files the loader takes: everything but plain "BM" files.
std::vector<CorpusFile> loaderFiles(const std::string& corpus);
// Plain "BM" files, which stay with gdk-pixbuf's own BMP loader.
std::vector<CorpusFile> plainBitmaps(const std::string& corpus);

// Image `index` of a file as the module delivers it: RGBA where RGBA_ICONS
// and the file has alpha references, else RGB.
Picture referencePicture(const std::string& corpus, const CorpusFile& file, int index);

// P6 and P7 (RGB or RGB_ALPHA) files, 8-bit.
Picture readNetpbm(const std::string& path);
// Any PNG, as 8-bit RGBA when it has alpha, else RGB.
Picture readPngFile(const std::string& path);

// Area averaging, one new pixel at a time, to a smaller or larger size: the
// mean of the old pixels weighted by the area of each under the new one,
// colours weighted by opacity too.
Picture areaScaled(const Picture& picture, int width, int height);

// A fresh folder for the running test's files, under the build tree.
std::string testDirectory();

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace bmpline::desktop_test
