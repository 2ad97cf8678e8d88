// The README's recipe for viewers under a prefix of their own, run as the
// README gives it: the install, the MIME database and the loaders cache of
// the system's loaders and this one, then a viewer's run with that cache
// named for it alone. gdk-pixbuf-thumbnailer stands in for the viewer and
// must read an OS/2 array and the formats the system's loaders read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "corpus.h"
#include "host/image/image.h"
#include "host/image/rows.h"
#include "host/png/png_io.h"

namespace bmpline::desktop_test {
namespace {

namespace fs = std::filesystem;

// Built by appending: GCC 12 takes `"'" + word` for an overlapping copy.
std::string quoted(const std::string& word) {
    std::string text(1, '\'');
    text.append(word).push_back('\'');
    return text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The README's shell block that names GDK_PIXBUF_MODULE_FILE.
std::string recipeFromReadme() {
    std::ifstream in(BMPLINE_README);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::size_t named = readme.find("GDK_PIXBUF_MODULE_FILE=\"");
    if (named == std::string::npos) return "";
    const std::size_t open = readme.rfind("```sh\n", named);
    const std::size_t close = readme.find("```", named);
    if (open == std::string::npos || close == std::string::npos) return "";
    return readme.substr(open + 6, close - open - 6);
}

struct Rgb {
    std::uint8_t r, g, b;
};

// Every pixel of the picture is `colour`, and opaque.
::testing::AssertionResult allOf(const Picture& picture, Rgb colour) {
    if (picture.width == 0 || picture.height == 0) {
        return ::testing::AssertionFailure() << "an empty picture";
    }
    for (std::size_t i = 0; i < picture.samples.size(); i += picture.channels) {
        const std::uint8_t* p = &picture.samples[i];
        if (p[0] != colour.r || p[1] != colour.g || p[2] != colour.b ||
            (picture.channels == 4 && p[3] != 255)) {
            return ::testing::AssertionFailure()
                   << "pixel " << i / picture.channels << " is " << int{p[0]} << ", " << int{p[1]}
                   << ", " << int{p[2]};
        }
    }
    return ::testing::AssertionSuccess();
}

// An OS/2 array of one 8 x 8 colour icon, all of palette entry 0.
std::vector<std::uint8_t> os2Array(Rgb colour) {
    test::ArrayElement icon{
        .type = "CI",
        .bitmap = {.headerKind = 32, .width = 8, .height = 8, .bitCount = 4, .paletteBgr = {}}};
    std::vector<std::uint8_t> palette(3 * 16, 0);
    palette[0] = colour.b;
    palette[1] = colour.g;
    palette[2] = colour.r;
    icon.bitmap.paletteBgr = palette;
    icon.bitmap.rows.assign(8, std::vector<std::uint8_t>(4, 0));
    return test::buildArray({icon});
}

// A Windows 24-bit BMP of 6 x 4 pixels.
std::vector<std::uint8_t> plainBitmap(Rgb colour) {
    test::BmpShape shape{.headerKind = 16, .width = 6, .height = 4, .bitCount = 24};
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 6; ++x) row.insert(row.end(), {colour.b, colour.g, colour.r});
    shape.rows.assign(4, row);
    return test::buildBmp(shape);
}

void writeRgbPng(const std::string& path, Rgb colour) {
    host::Image image;
    image.format.width = 6;
    image.format.height = 4;
    image.format.kind = host::PixelKind::rgb;
    image.format.depth = 8;
    std::uint8_t* p = image.pixels.append(image.rowBytes() * 4);
    for (int i = 0; i < 24; ++i, p += 3) {
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
    host::ImageRows rows(image);
    host::writePng(path, path, rows, 1);
}

TEST(PrefixRecipe, ViewersReadOs2ArraysAndTheSystemsFormats) {
    if (std::string(BMPLINE_PIXBUF_THUMBNAILER).empty()) {
        GTEST_SKIP() << "SKIPPED: no gdk-pixbuf-thumbnailer (Debian: libgdk-pixbuf2.0-bin)";
    }
    std::string recipe = recipeFromReadme();
    ASSERT_NE(recipe, "") << "no shell block with GDK_PIXBUF_MODULE_FILE in " << BMPLINE_README;
    const std::string folder = testDirectory();
    const std::string prefix = folder + "/prefix";
    // Our prefix and build for the README's, our viewer for its own.
    ASSERT_EQ(recipe.rfind("P=", 0), 0u) << recipe;
    std::string withOurPrefix = "P=";
    withOurPrefix.append(quoted(prefix)).append(recipe.substr(recipe.find('\n')));
    recipe = withOurPrefix;
    ASSERT_NE(recipe.find(" build-release "), std::string::npos) << recipe;
    std::string ourBuild(1, ' ');
    ourBuild.append(quoted(BMPLINE_BUILD_DIR)).push_back(' ');
    replaceAll(recipe, " build-release ", ourBuild);
    ASSERT_NE(recipe.find("eog icons.ico"), std::string::npos) << recipe;
    replaceAll(recipe, "eog icons.ico", "\"$@\"");
    const std::string script = folder + "/recipe.sh";
    std::ofstream(script) << recipe;

    const Rgb arrayColour{224, 128, 32}, bitmapColour{16, 200, 96}, pngColour{40, 60, 250};
    struct Case {
        const char* file;
        Rgb colour;
        int width, height;  // of the thumbnail, 48 pixels on the longer side
    };
    // The array named .ico, which the system's Windows icon loader would take
    // by its name alone.
    writeBytes(folder + "/array.ico", os2Array(arrayColour));
    writeBytes(folder + "/plain.bmp", plainBitmap(bitmapColour));
    writeRgbPng(folder + "/plain.png", pngColour);
    const Case cases[] = {{"array.ico", arrayColour, 48, 48},
                          {"plain.bmp", bitmapColour, 48, 32},
                          {"plain.png", pngColour, 48, 32}};
    // The session's own settings stay out of it; a sanitizer build's loader
    // needs its runtime in the programs that load it.
    std::string environment = "env -u GDK_PIXBUF_MODULE_FILE -u XDG_DATA_DIRS";
    if (!std::string(BMPLINE_PRELOAD).empty()) {
        environment += " LD_PRELOAD=" + quoted(BMPLINE_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = folder + "/" + c.file, out = in + ".png";
        const std::string command = "cd " + quoted(folder) + " && " + environment + " sh -e " +
                                    quoted(script) + " " + quoted(BMPLINE_PIXBUF_THUMBNAILER) +
                                    " -s 48 " + quoted(in) + " " + quoted(out) + " >" +
                                    quoted(folder + "/log") + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream log(folder + "/log");
        std::stringstream said;
        said << log.rdbuf();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << recipe << said.str();
        const Picture got = readPngFile(out);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_TRUE(allOf(got, c.colour));
    }
}

}  // namespace
}  // namespace bmpline::desktop_test
