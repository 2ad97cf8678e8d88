/*
 * Supplies test inputs and works out expected pictures apart from the code under test. A corpus
 * folder leads to its manifest, the manifest rows to CorpusFile records, and a record to the path
 * of a reference image that is read into a Picture. Pictures from netpbm files, PNG files and the
 * averaging share one tightly packed layout, so they can be compared whole. Nothing is cached
 * between calls, and input that cannot be read ends in an exception.
 */
#include "corpus.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace bmpline::desktop_test {
namespace {

// An empty field between two tabs is kept, but nothing follows a trailing tab: "a\tb\t" gives two
// fields, not three.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

std::vector<CorpusFile> manifest(const std::string& corpus) {
    std::ifstream in(corpus + "/MANIFEST.tsv");
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error(corpus + "/MANIFEST.tsv: unreadable");
    std::map<std::string, std::size_t> column;
    const std::vector<std::string> names = splitTabs(line);
    for (std::size_t i = 0; i < names.size(); ++i) column[names[i]] = i;
    // Checked up front because column[...] below would insert a missing name with index 0 and
    // quietly read the first field instead.
    for (const char* name : {"file", "type", "elements", "alpha", EXPECT_COLUMN}) {
        if (column.count(name) == 0) throw std::runtime_error(std::string("no column ") + name);
    }
    std::vector<CorpusFile> files;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = splitTabs(line);
        // Skips blank and short rows, which also keeps each index taken from the header within f.
        if (f.size() < names.size()) continue;
        files.push_back({f[column["file"]], f[column["type"]], f[column[EXPECT_COLUMN]],
                         std::stoi(f[column["elements"]]), f[column["alpha"]] == "yes"});
    }
    return files;
}

// The next token of a netpbm header, skipping comments.
std::string token(std::istream& in) {
    std::string word;
    while (in >> word) {
        // Extraction stops before the white space that ends a word, so getline drops the rest of
        // the comment's own line and no more. For the same reason the white space after a returned
        // token is still unread, which readNetpbm counts on.
        if (word[0] != '#') return word;
        std::string rest;
        std::getline(in, rest);
    }
    throw std::runtime_error("netpbm header ends early");
}

// Length shared by the half-open spans [a0, a1) and [b0, b1); spans that only touch share 0.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    const std::int64_t from = std::max(a0, b0), to = std::min(a1, b1);
    return to > from ? to - from : 0;
}

}  // namespace

std::string os2Corpus() {
    const char* fromEnvironment = std::getenv("BMPLINE_CORPUS_DIR");
    // A variable that is set but empty counts as unset, and the built-in folder is used.
    const std::string root = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                 ? fromEnvironment
                                 : BMPLINE_CORPUS_DIR;
    const std::string set = root + "/os2";
    return std::filesystem::exists(set + "/MANIFEST.tsv") ? set : std::string();
}

std::vector<CorpusFile> loaderFiles(const std::string& corpus) {
    std::vector<CorpusFile> files;
    for (const CorpusFile& f : manifest(corpus)) {
        if (f.type != "BM") files.push_back(f);
    }
    return files;
}

std::vector<CorpusFile> plainBitmaps(const std::string& corpus) {
    std::vector<CorpusFile> files;
    for (const CorpusFile& f : manifest(corpus)) {
        if (f.type == "BM") files.push_back(f);
    }
    return files;
}

Picture referencePicture(const std::string& corpus, const CorpusFile& file, int index) {
    std::string path = corpus + "/ref/" + file.file;
    // Only arrays have numbered references: image 2 of x.bmp is x.bmp.2 plus the extension. For
    // other types the index is ignored.
    if (file.type == "BA") path.append(".").append(std::to_string(index));
    path.append(RGBA_ICONS && file.alphaReferences ? ".pam" : ".ppm");
    return readNetpbm(path);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Picture's namespace.
void PrintTo(const Picture& picture, std::ostream* out) {
    std::uint32_t digest = 2166136261u;  // FNV-1a
    for (std::uint8_t sample : picture.samples) digest = (digest ^ sample) * 16777619u;
    *out << picture.width << " x " << picture.height << " x " << picture.channels << " samples "
         << std::hex << digest << std::dec;
}

Picture readNetpbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    Picture picture;
    const std::string magic = token(in);
    if (magic == "P6") {
        picture.width = std::stoi(token(in));
        picture.height = std::stoi(token(in));
        if (token(in) != "255") throw std::runtime_error(path + ": maxval is not 255");
    } else if (magic == "P7") {
        // Keys may come in any order, but each needs exactly one value word, or the pairs fall out
        // of step. Keys not tested here, such as TUPLTYPE, are read and dropped.
        for (std::string key = token(in); key != "ENDHDR"; key = token(in)) {
            const std::string value = token(in);
            if (key == "WIDTH") picture.width = std::stoi(value);
            if (key == "HEIGHT") picture.height = std::stoi(value);
            if (key == "DEPTH") picture.channels = std::stoi(value);
            if (key == "MAXVAL" && value != "255") throw std::runtime_error(path + ": maxval");
        }
    } else {
        throw std::runtime_error(path + ": not P6 or P7");
    }
    // Exactly one byte is taken: a first sample of 10 or 32 looks like white space, and skipping
    // more would shift the whole picture.
    in.get();  // the single white space before the samples
    picture.samples.resize(static_cast<std::size_t>(picture.width) * picture.height *
                           picture.channels);
    in.read(reinterpret_cast<char*>(picture.samples.data()),
            static_cast<std::streamsize>(picture.samples.size()));
    if (!in) throw std::runtime_error(path + ": samples end early");
    return picture;
}

Picture readPngFile(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw std::runtime_error(path + ": " + image.message);
    }
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the format between the two libpng calls requests the conversion to 8-bit samples. It
    // must precede PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), alpha ? 4 : 3,
                    std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, picture.samples.data(), 0, nullptr) == 0) {
        throw std::runtime_error(path + ": " + image.message);
    }
    return picture;
}

Picture areaScaled(const Picture& from, int width, int height) {
    Picture to{width, height, from.channels, {}};
    const bool alpha = from.channels == 4;
    // Old pixel x spans [x width, (x + 1) width), new pixel X spans [X W, (X + 1) W).
    const std::int64_t W = from.width, H = from.height;
    for (int Y = 0; Y < height; ++Y) {
        for (int X = 0; X < width; ++X) {
            std::int64_t sums[4] = {}, area = 0;
            // Starts at the first old row that reaches into the new one. Across, 3 pixels shrunk
            // to 2 give new pixel 0 the span [0, 3): old pixel 0 covers 2 of it and old pixel 1
            // covers 1. The units keep all sums whole, so rounding happens only in the final
            // divisions.
            for (std::int64_t y = Y * H / height; y < H && y * height < (Y + 1) * H; ++y) {
                const std::int64_t dy = overlap(y * height, (y + 1) * height, Y * H, (Y + 1) * H);
                for (std::int64_t x = X * W / width; x < W && x * width < (X + 1) * W; ++x) {
                    const std::int64_t a =
                        overlap(x * width, (x + 1) * width, X * W, (X + 1) * W) * dy;
                    const std::uint8_t* p = &from.samples[(y * W + x) * from.channels];
                    const std::int64_t opacity = alpha ? p[3] : 1;
                    for (int c = 0; c < 3; ++c) sums[c] += a * p[c] * opacity;
                    sums[3] += a * opacity;
                    area += a;
                }
            }
            for (int c = 0; c < 3; ++c) {
                // Dividing by the summed opacity keeps clear pixels from tinting the result.
                // Opaque red and fully clear green, averaged equally, give pure red with alpha
                // (255 + 1) / 2 = 128. Where everything is clear the weight is 0, and the colour
                // is set to black.
                const std::int64_t weight = alpha ? sums[3] : area;
                to.samples.push_back(
                    weight == 0 ? 0 : static_cast<std::uint8_t>((sums[c] + weight / 2) / weight));
            }
            if (alpha) to.samples.push_back(static_cast<std::uint8_t>((sums[3] + area / 2) / area));
        }
    }
    return to;
}

std::string testDirectory() {
    // Null outside a running test, so call this only from within one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        std::filesystem::path(BMPLINE_TEST_WORK_DIR) /
        (std::string(test->test_suite_name()) + "." + test->name());
    // Removes what an earlier run left, so a second call in the same test also deletes the files
    // written since the first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(path + ": cannot write");
}

}  // namespace bmpline::desktop_test
