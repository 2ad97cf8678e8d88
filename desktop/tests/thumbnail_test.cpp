// `bmpline thumbnail` and the thumbnailer entry that runs it, as installed,
// and the area averaging it shrinks with.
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
#include "scale.h"

namespace bmpline::desktop_test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the command did not exit by itself, for instance when a signal ended it.
    int status = -1;
    std::string errors;
};

// Single quotes keep the shell from expanding or splitting the word. The word itself must not
// contain one.
std::string quoted(const std::string& word) { return "'" + word + "'"; }

// Runs `command` with its standard error kept in `folder`.
Outcome runShell(const std::string& command, const std::string& folder) {
    const std::string errors = folder + "/stderr";
    // std::system returns a wait status and not the exit code, hence the WIFEXITED and WEXITSTATUS
    // below. Each run in the same folder overwrites the previous run's messages.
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

// The picture shrunk as the tool does, handed over a row at a time.
Picture shrunk(const Picture& from, tool::Size size) {
    tool::Image image;
    image.format.width = from.width;
    image.format.height = from.height;
    image.format.kind = from.channels == 4 ? tool::PixelKind::rgba : tool::PixelKind::rgb;
    // append makes room for that many bytes and returns where they begin, which is where the copy
    // writes.
    std::copy(from.samples.begin(), from.samples.end(), image.pixels.append(from.samples.size()));
    tool::ImageRows rows(image);
    const tool::Image got = tool::shrink(rows, size);
    // Taken from the result and not from `from`, so a change of pixel kind during shrinking makes
    // the comparison fail.
    const int channels = got.format.channels();
    const std::uint8_t* pixels = got.pixels.data();
    return {got.format.width, got.format.height, channels,
            std::vector<std::uint8_t>(pixels, pixels + got.pixels.size())};
}

TEST(Shrink, AveragesWhatEachNewPixelCovers) {
    struct Case {
        const char* what;
        int width, height, channels;  // of the picture, its samples after them
        std::vector<std::uint8_t> samples;
        tool::Size size;
        std::vector<std::uint8_t> want;
    };
    // In the first case the sums over four pixels are 5, 101 and 510: 1.25 gives 1, 25.25 gives 25
    // and 127.5 rounds up to 128. In the second, the right pixel is (60 + 2 * 90) / 3 = 80.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture from{c.width, c.height, c.channels, c.samples};
        const Picture got = shrunk(from, c.size);
        EXPECT_EQ(got.samples, c.want);
        // The expected numbers are worked out by hand, so this also checks averageDown, on which
        // the other tests rely.
        EXPECT_EQ(got, averageDown(from, c.size.width, c.size.height));
    }
}

TEST(Shrink, MatchesAreaAveragingAtUnevenRatios) {
    // 23 and 17 are prime, so apart from 1 and the full size no target divides them evenly and old
    // pixels get split. With 391 pixels and steps of 37, alpha runs through all 256 values, 0 and
    // 255 among them.
    Picture from{23, 17, 4, {}};
    for (int i = 0; i < from.width * from.height; ++i) {
        for (int c = 0; c < 4; ++c)
            from.samples.push_back(static_cast<std::uint8_t>((i * 37 + c * 91) % 256));
    }
    // The full size is not a plain copy: a pixel with alpha 0 comes out with its colours set to 0,
    // and both sides have to agree on that.
    for (const tool::Size size : {tool::Size{23, 17}, {7, 5}, {22, 1}, {1, 16}, {1, 1}, {11, 9}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        EXPECT_EQ(shrunk(from, size), averageDown(from, size.width, size.height));
    }
}

TEST(Shrink, FitsIntoTheSquareKeepingProportions) {
    struct Case {
        int width, height, box;
        tool::Size want;
    };
    // The longer side becomes the box and the other follows in proportion: 30 x 20 in 24 gives 20
    // * 24 / 30 = 16. A picture that already fits is not enlarged, and 1000 x 1 keeps a height of
    // 1 although 16 / 1000 rounds to 0.
    const Case cases[] = {
        {40, 20, 16, {16, 8}},  {20, 40, 16, {8, 16}},  {10, 10, 16, {10, 10}},
        {1000, 1, 16, {16, 1}}, {64, 64, 20, {20, 20}}, {30, 20, 24, {24, 16}},
        {29, 15, 10, {10, 5}},  // 15 * 10 / 29 = 5.17
    };
    for (const Case& c : cases) {
        const tool::Size got = tool::fitInto(c.width, c.height, c.box);
        EXPECT_EQ(got.width, c.want.width) << c.width << " x " << c.height << " in " << c.box;
        EXPECT_EQ(got.height, c.want.height) << c.width << " x " << c.height << " in " << c.box;
    }
}

// Gives each test an empty folder for its output and the captured messages. Without a corpus the
// skip comes before the folder is made, and the test body does not run.
class ThumbnailCommand : public ::testing::Test {
   protected:
    void SetUp() override {
        corpus = os2Corpus();
        if (corpus.empty()) GTEST_SKIP() << "SKIPPED: no corpus (BMPLINE_CORPUS_DIR)";
        folder = testDirectory();
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    Outcome run(const std::vector<std::string>& args) const { return thumbnail(args, folder); }
    std::string corpus, folder;
};

// dir.ico's largest image is its fifth, 64 x 64.
TEST_F(ThumbnailCommand, WritesTheLargestImageShrunkToFit) {
    const CorpusFile dir{"fm2/dir.ico", "BA", "match", 5, true};
    // Indexes count from 0, so 4 is the fifth image. The type "BA" and the alpha flag in `dir`
    // lead to its numbered .pam reference.
    const Picture largest = referencePicture(corpus, dir, 4);
    for (int size : {128, 64, 32, 24, 5}) {
        SCOPED_TRACE("-s " + std::to_string(size));
        const std::string out = path("dir-" + std::to_string(size) + ".png");
        const Outcome done = run({"-s", std::to_string(size), corpus + "/" + dir.file, out});
        ASSERT_EQ(done.status, 0) << done.errors;
        EXPECT_EQ(done.errors, "");
        // A size above 64 must not enlarge the image: 128 still gives 64 x 64. 24 and 5 do not
        // divide 64, so there old pixels are split between new ones.
        const int side = std::min(size, 64);
        EXPECT_EQ(readPngFile(out), averageDown(largest, side, side));
    }
}

TEST_F(ThumbnailCommand, KeepsProportionsAndTheDefaultSize) {
    const CorpusFile play{"cwmm/PLAY.BMP", "BA", "match", 2, false};  // 29 x 15, then 58 x 30
    const std::string out = path("play.png");
    Outcome done = run({"-s", "29", corpus + "/" + play.file, out});
    ASSERT_EQ(done.status, 0) << done.errors;
    // The second image has the most pixels, 58 x 30. At 29 wide its height is 30 * 29 / 58 = 15,
    // which is the first image's size, so a tool that took the first image is told apart by the
    // pixels alone.
    EXPECT_EQ(readPngFile(out), averageDown(referencePicture(corpus, play, 1), 29, 15));
    // Without -s the image has to come out at its full 58 x 30, so the default size must be no
    // smaller than 58. The output file from the first run is replaced.
    done = run({corpus + "/" + play.file, out});
    ASSERT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(readPngFile(out), referencePicture(corpus, play, 1));
}

TEST_F(ThumbnailCommand, FailuresAreOneLineAndLeaveNoFile) {
    const std::vector<std::uint8_t> icon = readBytes(corpus + "/fm2/dir.ico");
    const std::string truncated = path("truncated.ico");
    // One missing byte at the end has to be enough for a failure.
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
    // Status 1 is for files that cannot be read or decoded, 2 for mistakes in the arguments.
    // Several of the latter name the truncated icon, which alone would give 1, so the 2 shows that
    // the arguments are judged first.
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
        // Removed before each run, so that the check for its absence below speaks for this case
        // alone.
        fs::remove(out);
        const Outcome done = run(c.args);
        EXPECT_EQ(done.status, c.status);
        EXPECT_NE(done.errors.find(c.message), std::string::npos) << done.errors;
        EXPECT_EQ(std::count(done.errors.begin(), done.errors.end(), '\n'), 1) << done.errors;
        // rfind from position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(done.errors.rfind("bmpline: ", 0), 0u) << done.errors;
        EXPECT_FALSE(fs::exists(out));
    }
    // Looks for leftovers named after the output with a dot in front, which the check for `out`
    // itself would miss.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().rfind(".failed.png", 0), 0u) << entry.path();
    }
}

// The entry as a file manager reads it: its command line, with %s, %i and %o
// filled in, run with the installed tool on the PATH.
TEST_F(ThumbnailCommand, ThumbnailerEntryRunsTheCommand) {
    std::ifstream in(BMPLINE_THUMBNAILER);
    ASSERT_TRUE(in) << BMPLINE_THUMBNAILER;
    std::map<std::string, std::string> entry;
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[Thumbnailer Entry]");
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        // Splits at the first '=', so a value may contain more of them. Lines without one are
        // passed over.
        if (equals != std::string::npos) entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A missing key gives an empty string through [], and so a failed comparison showing the
    // expected value.
    EXPECT_EQ(entry["TryExec"], "bmpline");
    EXPECT_EQ(entry["MimeType"], "image/x-os2-bitmap-array;image/x-os2-icon;");
    std::string command = entry["Exec"];
    const std::string out = path("entry.png");
    fs::remove(out);
    const std::map<std::string, std::string> fields = {
        {"%s", "32"}, {"%i", quoted(corpus + "/fm2/dir.ico")}, {"%o", quoted(out)}};
    // Replaces one occurrence of each field and requires all three to be there. The paths are
    // quoted because the result goes through the shell.
    for (const auto& [field, value] : fields) {
        const std::size_t at = command.find(field);
        ASSERT_NE(at, std::string::npos) << field << " in " << command;
        command.replace(at, field.size(), value);
    }
    const fs::path bin = fs::path(BMPLINE_TOOL).parent_path();
    // The tool's own folder comes first, so the bare command name in the entry finds the tool
    // under test ahead of one in /usr/bin. The assignment in front holds for this command alone.
    const Outcome done =
        runShell("PATH=" + quoted(bin.string()) + ":/usr/bin:/bin " + command, folder);
    ASSERT_EQ(done.status, 0) << command << "\n" << done.errors;
    const Picture got = readPngFile(out);
    EXPECT_EQ(got.width, 32);
    EXPECT_EQ(got.height, 32);
}

}  // namespace
}  // namespace bmpline::desktop_test
