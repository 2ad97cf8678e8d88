// `bmpline thumbnail` and the thumbnailer entry that runs it, as installed,
// and the area averaging it scales with.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "host/image/scale.h"

namespace bmpline::desktop_test {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the shell did not exit by itself, for example when a signal ended it,
// so it equals no exit code a test expects.
struct Outcome {
    int status = -1;
    std::string errors;
};

// Single quotes keep spaces and dollar signs in a path from being read by the shell. The word
// itself must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& word) { return "'" + word + "'"; }

// Runs `command` with its standard error kept in `folder`.
Outcome runShell(const std::string& command, const std::string& folder) {
    // The redirection empties this file on each run, so the text read back belongs to the latest
    // command alone. std::system returns after the shell has ended, so the file is complete by
    // then.
    const std::string errors = folder + "/stderr";
    // This is a wait status and not an exit code: WEXITSTATUS takes the code out of it, and means
    // something only when WIFEXITED holds.
    const int raw = std::system((command + " 2>" + quoted(errors)).c_str());
    std::ifstream in(errors);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

Outcome thumbnail(const std::vector<std::string>& args, const std::string& folder) {
    std::string command = quoted(BMPLINE_TOOL) + " thumbnail";
    for (const std::string& arg : args) command.append(" ").append(quoted(arg));
    return runShell(command, folder);
}

// The picture scaled as the tool does, handed over a row at a time.
Picture scaled(const Picture& from, host::Size size) {
    host::Image image;
    image.format.width = from.width;
    image.format.height = from.height;
    image.format.kind = from.channels == 4 ? host::PixelKind::rgba : host::PixelKind::rgb;
    std::copy(from.samples.begin(), from.samples.end(), image.pixels.append(from.samples.size()));
    host::ImageRows rows(image);
    const host::Image got = host::scale(rows, size);
    const int channels = got.format.channels();
    const std::uint8_t* pixels = got.pixels.data();
    // The samples are copied out because got, which owns them, ends with this function.
    return {got.format.width, got.format.height, channels,
            std::vector<std::uint8_t>(pixels, pixels + got.pixels.size())};
}

// Every pixel of `from` as a block of `across` x `down` pixels.
Picture repeated(const Picture& from, int across, int down) {
    Picture to{from.width * across, from.height * down, from.channels, {}};
    for (int y = 0; y < to.height; ++y) {
        for (int x = 0; x < to.width; ++x) {
            // Whole division maps a new pixel back to the old one it lies in. With 5 pixels a line
            // and a factor of 2 both ways, x = 7 and y = 3 give column 3 of row 1, so pixel 8,
            // whose samples begin at 8 times the channels.
            const auto at =
                from.samples.begin() + ((y / down) * from.width + x / across) * from.channels;
            to.samples.insert(to.samples.end(), at, at + from.channels);
        }
    }
    return to;
}

// A picture of varied colours and opacities, none fully transparent (whose
// colour is not kept).
Picture pattern(int width, int height) {
    Picture picture{width, height, 4, {}};
    for (int i = 0; i < width * height; ++i) {
        for (int c = 0; c < 3; ++c)
            picture.samples.push_back(static_cast<std::uint8_t>((i * 37 + c * 91) % 256));
        // The remainder is 0 to 254 and the 1 lifts it to 1 to 255, so no pixel gets opacity 0.
        // Pixel 5 gives 265 % 255 = 10, so opacity 11.
        picture.samples.push_back(static_cast<std::uint8_t>(1 + i * 53 % 255));
    }
    return picture;
}

TEST(Scale, AveragesWhatEachNewPixelCovers) {
    struct Case {
        const char* what;
        int width, height, channels;  // of the picture, its samples after them
        std::vector<std::uint8_t> samples;
        host::Size size;
        std::vector<std::uint8_t> want;
    };
    // The wanted samples can be worked by hand. In 3 to 2, a new pixel covers one and a half old
    // ones: (30 + 60 / 2) / 1.5 = 40. Weighted by opacity, red is (200 * 255 + 0 * 85) / (255 +
    // 85) = 150, while the opacity is the plain mean, 170. In 3 to 4, the second pixel covers a
    // quarter of 30 and half of 60: (7.5 + 30) / 0.75 = 50.
    const std::vector<Case> cases = {
        {"2 x 2 to 1, rounding half up",
         2,
         2,
         3,
         {0, 10, 255, 1, 20, 255, 2, 30, 0, 2, 41, 0},
         {1, 1},
         {1, 25, 128}},
        {"3 to 2: the middle pixel is split",
         3,
         1,
         3,
         {30, 0, 0, 60, 0, 0, 90, 0, 0},
         {2, 1},
         {40, 0, 0, 80, 0, 0}},
        {"a transparent pixel lends no colour",
         2,
         1,
         4,
         {255, 0, 0, 255, 0, 255, 0, 0},
         {1, 1},
         {255, 0, 0, 128}},
        {"colours weighted by opacity",
         2,
         1,
         4,
         {200, 0, 0, 255, 0, 0, 100, 85},
         {1, 1},
         {150, 0, 25, 170}},
        {"all transparent", 2, 1, 4, {9, 9, 9, 0, 7, 7, 7, 0}, {1, 1}, {0, 0, 0, 0}},
        {"3 to 4: only new pixels across an old edge blend",
         3,
         1,
         3,
         {30, 0, 0, 60, 0, 0, 90, 0, 0},
         {4, 1},
         {30, 0, 0, 50, 0, 0, 70, 0, 0, 90, 0, 0}},
        {"enlarged, a transparent pixel still lends no colour",
         2,
         1,
         4,
         {255, 0, 0, 255, 0, 255, 0, 0},
         {3, 1},
         {255, 0, 0, 255, 255, 0, 0, 128, 0, 0, 0, 0}},
        {"narrowed and heightened at once",
         2,
         1,
         3,
         {0, 10, 20, 100, 111, 120},
         {1, 2},
         {50, 61, 70, 50, 61, 70}},
        {"one pixel to many",
         1,
         1,
         3,
         {10, 20, 30},
         {3, 2},
         {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture from{c.width, c.height, c.channels, c.samples};
        const Picture got = scaled(from, c.size);
        EXPECT_EQ(got.samples, c.want);
        // areaScaled is held to the same figures, since the tests below take it as the measure
        // where no results are written out.
        EXPECT_EQ(got, areaScaled(from, c.size.width, c.size.height));
    }
}

// What icons and pointers are drawn with: a whole factor gives blocks of the
// old pixels, no blending.
TEST(Scale, AWholeFactorRepeatsEveryPixel) {
    const Picture from = pattern(5, 3);
    for (const auto& [across, down] : {std::pair{2, 2}, {8, 8}, {3, 1}, {1, 4}}) {
        SCOPED_TRACE(std::to_string(across) + " x " + std::to_string(down));
        EXPECT_EQ(scaled(from, {5 * across, 3 * down}), repeated(from, across, down));
    }
}

TEST(Scale, MatchesAreaAveragingAtUnevenRatios) {
    const Picture from = pattern(23, 17);
    // 23 and 17 are primes, so the edges of new pixels mostly fall inside old ones. The sizes
    // include the unchanged one, a single row, column and pixel, and two that shrink one direction
    // while the other grows: 5 x 40 and 100 x 3.
    for (const host::Size size : {host::Size{23, 17},
                                  {7, 5},
                                  {22, 1},
                                  {1, 16},
                                  {1, 1},
                                  {11, 9},
                                  {50, 40},
                                  {24, 18},
                                  {5, 40},
                                  {100, 3},
                                  {128, 95}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        EXPECT_EQ(scaled(from, size), areaScaled(from, size.width, size.height));
    }
}

TEST(Scale, FitsIntoTheSquareKeepingProportions) {
    struct Case {
        int width, height, box;
        host::Size want;
    };
    // The longer side becomes the box and the other follows in proportion, rounded to the nearest
    // and at least 1: 1 x 3 in 128 gives 128 / 3 = 42.7, so 43, while 1000 x 1 in 16 would give
    // 0.016 and comes out as 1.
    const Case cases[] = {
        {40, 20, 16, {16, 8}},     {20, 40, 16, {8, 16}},  {10, 10, 16, {16, 16}},
        {1000, 1, 16, {16, 1}},    {64, 64, 20, {20, 20}}, {30, 20, 24, {24, 16}},
        {29, 15, 10, {10, 5}},     // 15 * 10 / 29 = 5.17
        {29, 15, 128, {128, 66}},  // 15 * 128 / 29 = 66.2
        {32, 32, 256, {256, 256}}, {1, 3, 128, {43, 128}}, {16, 16, 16, {16, 16}},
    };
    for (const Case& c : cases) {
        const host::Size got = host::fitInto(c.width, c.height, c.box);
        EXPECT_EQ(got.width, c.want.width) << c.width << " x " << c.height << " in " << c.box;
        EXPECT_EQ(got.height, c.want.height) << c.width << " x " << c.height << " in " << c.box;
    }
}

// Shared ground for the tests that run the tool on corpus files. Outputs and captured errors go
// into folder, which keeps them out of the corpus.
class ThumbnailCommand : public ::testing::Test {
   protected:
    void SetUp() override {
        corpus = os2Corpus();
        // The skip returns from SetUp at once and the test body does not run, so an empty corpus
        // path never reaches a test.
        if (corpus.empty()) GTEST_SKIP() << "SKIPPED: no corpus (BMPLINE_CORPUS_DIR)";
        folder = testDirectory();
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    Outcome run(const std::vector<std::string>& args) const { return thumbnail(args, folder); }
    std::string corpus, folder;
};

// dir.ico's largest image is its fifth, 64 x 64.
TEST_F(ThumbnailCommand, WritesTheLargestImageScaledToFit) {
    const CorpusFile dir{"fm2/dir.ico", "BA", "match", 5, true};
    const Picture largest = referencePicture(corpus, dir, 4);
    // Sizes above, at and below 64: 256 is a whole factor of 4, 32 halves, and 100, 24 and 5 make
    // new pixels that straddle old ones.
    for (int size : {256, 100, 64, 32, 24, 5}) {
        SCOPED_TRACE("-s " + std::to_string(size));
        const std::string out = path("dir-" + std::to_string(size) + ".png");
        const Outcome done = run({"-s", std::to_string(size), corpus + "/" + dir.file, out});
        ASSERT_EQ(done.status, 0) << done.errors;
        EXPECT_EQ(done.errors, "");
        EXPECT_EQ(readPngFile(out), areaScaled(largest, size, size));
    }
}

TEST_F(ThumbnailCommand, KeepsProportionsAndTheDefaultSize) {
    const CorpusFile play{"cwmm/PLAY.BMP", "BA", "match", 2, false};  // 29 x 15, then 58 x 30
    const Picture largest = referencePicture(corpus, play, 1);
    const std::string out = path("play.png");
    // 29 is also the width of the first image, yet the result has to be the second one halved:
    // this tells a scaled largest image from a stored one that happens to fit.
    Outcome done = run({"-s", "29", corpus + "/" + play.file, out});
    ASSERT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(readPngFile(out), areaScaled(largest, 29, 15));
    // Without -s the longer side comes out at 128. The output of the run before is still at this
    // path and has to be replaced.
    done = run({corpus + "/" + play.file, out});
    ASSERT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(readPngFile(out), areaScaled(largest, 128, 66));  // 30 * 128 / 58 = 66.2
}

TEST_F(ThumbnailCommand, FailuresAreOneLineAndLeaveNoFile) {
    const std::vector<std::uint8_t> icon = readBytes(corpus + "/fm2/dir.ico");
    const std::string truncated = path("truncated.ico");
    writeBytes(truncated, std::vector<std::uint8_t>(icon.begin(), icon.end() - 1));
    const std::string text = path("text.ico");
    const std::string words = "Plain text, long enough for every header a bitmap could have.\n";
    writeBytes(text, std::vector<std::uint8_t>(words.begin(), words.end()));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;  // in the one line
    };
    const std::string out = path("failed.png");
    // Status 1 is for input that cannot be read and 2 for a faulty command line. Three of the
    // latter name the truncated icon, which by itself gives 1, so the 2 also shows that the
    // arguments are judged before the file's contents.
    const Case cases[] = {
        {"a missing file", {path("missing.ico"), out}, 1, "missing.ico: cannot open: No such file"},
        {"a directory", {folder, out}, 1, "is a directory"},
        {"not a bitmap", {text, out}, 1, "IFF_BADFORMAT"},
        {"a truncated icon", {truncated, out}, 1, "IFF_READFAILED"},
        {"no size", {"-s"}, 2, "-s needs a value"},
        {"a size of 0", {"-s", "0", truncated, out}, 2, "from 1 to 32767"},
        {"one file", {truncated}, 2, "IN and OUT"},
        {"an unknown option", {"--fast", truncated, out}, 2, "unknown option '--fast'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case might have left, so that the check for the file below speaks
        // of this run.
        fs::remove(out);
        const Outcome done = run(c.args);
        EXPECT_EQ(done.status, c.status);
        EXPECT_NE(done.errors.find(c.message), std::string::npos) << done.errors;
        EXPECT_EQ(std::count(done.errors.begin(), done.errors.end(), '\n'), 1) << done.errors;
        // Searching backwards from position 0 can match only at the start, so the line has to
        // begin with the tool's name.
        EXPECT_EQ(done.errors.rfind("bmpline: ", 0), 0u) << done.errors;
        EXPECT_FALSE(fs::exists(out));
    }
    // A name that begins with .failed.png would be a leftover beside the real output, which the
    // check of out alone would miss.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().rfind(".failed.png", 0), 0u) << entry.path();
    }
}

// The entry as a file manager reads it: its command line, with %s, %i and %o
// filled in, run with the installed tool on the PATH. Icons and pointers of
// 64 x 64 and 32 x 32 all come at the size asked, each pixel as a block.
TEST_F(ThumbnailCommand, ThumbnailerEntryRunsTheCommand) {
    std::ifstream in(BMPLINE_THUMBNAILER);
    ASSERT_TRUE(in) << BMPLINE_THUMBNAILER;
    std::map<std::string, std::string> entry;
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[Thumbnailer Entry]");
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A key missing from the entry reads as an empty string here and fails the comparison instead
    // of throwing.
    EXPECT_EQ(entry["TryExec"], "bmpline");
    EXPECT_EQ(entry["MimeType"], "image/x-os2-bitmap-array;image/x-os2-icon;");
    struct Case {
        CorpusFile file;
        int image, factor;  // the largest image, and 256 over its side
    };
    const Case cases[] = {
        {{"fm2/dir.ico", "BA", "match", 5, true}, 4, 4},
        {{"cwmm/hand.ptr", "CP", "match", 1, true}, 0, 8},
        {{"cwmm/ARROWWE.PTR", "PT", "match", 1, true}, 0, 8},  // mono, stored 32 x 64
    };
    const fs::path bin = fs::path(BMPLINE_TOOL).parent_path();
    for (const auto& [file, image, factor] : cases) {
        SCOPED_TRACE(file.file);
        std::string command = entry["Exec"];
        const std::string out = path("entry.png");
        fs::remove(out);
        const std::map<std::string, std::string> fields = {
            {"%s", "256"}, {"%i", quoted(corpus + "/" + file.file)}, {"%o", quoted(out)}};
        // A field is replaced where it first stands. One missing from the command line ends the
        // test, as the tool would then run without its size or a path.
        for (const auto& [field, value] : fields) {
            const std::size_t at = command.find(field);
            ASSERT_NE(at, std::string::npos) << field << " in " << command;
            command.replace(at, field.size(), value);
        }
        // The tool's own folder comes first on the PATH, so the bare name in Exec finds the tool
        // under test before an installed one.
        const Outcome done =
            runShell("PATH=" + quoted(bin.string()) + ":/usr/bin:/bin " + command, folder);
        ASSERT_EQ(done.status, 0) << command << "\n" << done.errors;
        const Picture got = readPngFile(out);
        EXPECT_EQ(got.width, 256);
        EXPECT_EQ(got.height, 256);
        EXPECT_EQ(got, repeated(referencePicture(corpus, file, image), factor, factor));
    }
}

}  // namespace
}  // namespace bmpline::desktop_test
