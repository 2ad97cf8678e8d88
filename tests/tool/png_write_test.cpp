// The PNG encoder on every kind of image with alpha, read back by libpng:
// the colour type, depth, palette and transparency it declares, and every
// sample, across strips compressed on several threads.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/image/rows.h"
#include "host/png/png_io.h"
#include "test_files.h"

namespace bmpline::host {
namespace {

// What libpng reports of a written file, copied out so that it outlives libpng's own structures.
// The colour type starts at -1 because 0 is a real one, gray.
struct Decoded {
    int colourType = -1;
    int depth = 0;
    int width = 0, height = 0;
    std::vector<PaletteEntry> palette;            // with tRNS applied
    std::vector<png_uint_16> key;                 // tRNS of gray and RGB images
    std::vector<std::vector<std::uint8_t>> rows;  // a byte per sample below 8 bits
};

Decoded readBack(const std::string& path) {
    Decoded out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a failure in any later call by jumping back to
    // this point. The structures and the file are released here, and the exception makes the test
    // fail with the path in its message.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error(path + ": libpng refused it");
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.colourType = png_get_color_type(png, info);
    out.depth = png_get_bit_depth(png, info);
    // The palette and transparency pointers lead into memory held by info, so their values are
    // copied before it is destroyed.
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) != 0) {
        for (int i = 0; i < entries; ++i)
            out.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &key) != 0) {
        if (out.colourType == PNG_COLOR_TYPE_PALETTE) {
            // tRNS may be shorter than the palette; entries past its end keep the default alpha of
            // PaletteEntry.
            for (int i = 0; i < alphaCount && i < entries; ++i) out.palette[i].a = alphas[i];
        } else if (out.colourType == PNG_COLOR_TYPE_GRAY) {
            out.key = {key->gray};
        } else {
            out.key = {key->red, key->green, key->blue};
        }
    }
    // Spreads samples of 1, 2 and 4 bits to a byte each without scaling them, so they compare
    // directly with the rows of an Image. Samples of 16 bits stay two bytes, high byte first. It
    // has to precede png_read_update_info(), after which png_get_rowbytes() counts the unpacked
    // bytes.
    png_set_packing(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    out.rows.assign(static_cast<std::size_t>(out.height), std::vector<std::uint8_t>(rowBytes));
    std::vector<png_bytep> rows;
    // These pointers lead into out.rows, which must not be resized until the image is read.
    for (auto& row : out.rows) rows.push_back(row.data());
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so that damage after the image data is reported too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

// Rows of flat colour and rows of noise, so that both methods are used.
Image makeImage(const ImageFormat& format) {
    Image image;
    image.format = format;
    // The highest sample value to use. For indexed images it is the last palette entry, so no
    // pixel points past a palette shorter than the depth allows, such as 200 entries at 8 bits.
    const std::uint32_t top = format.kind == PixelKind::indexed
                                  ? static_cast<std::uint32_t>(format.palette.size() - 1)
                                  : sampleMax(format.depth);
    // A fixed seed makes the same noise on every run; the unsigned arithmetic wraps by definition.
    std::uint32_t state = 12345;
    for (int y = 0; y < format.height; ++y) {
        std::uint8_t* row = image.pixels.append(image.rowBytes());
        const std::size_t samples = static_cast<std::size_t>(format.width) * format.channels();
        for (std::size_t i = 0; i < samples; ++i) {
            state = state * 1103515245u + 12345u;
            // Every third row is flat, with one constant per channel: 0, 7, 14, 21 for 8-bit RGBA.
            // The other rows are noise, taken from above the low 8 bits of the state because the
            // lowest bits of such a generator repeat after few steps.
            const std::uint32_t v =
                y % 3 == 0 ? (i % format.channels()) * 7 % (top + 1) : (state >> 8) % (top + 1);
            // High byte first, the order in which PNG stores 16-bit samples and readBack() returns
            // them.
            if (format.depth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else {
                row[i] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return image;
}

// Alpha runs in steps of 37 and wraps at 256, so entry 7 has 259 - 256 = 3. Four entries get the
// alphas 0, 37, 74 and, through the last step, 255. At least one entry is required, since back()
// is used.
std::vector<PaletteEntry> translucentPalette(int entries) {
    std::vector<PaletteEntry> palette;
    for (int i = 0; i < entries; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i * 37)});
    }
    palette.back().a = 255;  // opaque entries after the last translucent one need no tRNS
    return palette;
}

TEST(PngWrite, EveryImageWithAlphaReadsBackExactly) {
    struct Case {
        const char* what;
        PixelKind kind;
        int depth;
        int colourType;
        std::vector<PaletteEntry> palette;
        std::optional<std::array<std::uint16_t, 3>> key;
    };
    const std::vector<Case> cases = {
        {"RGBA, 8 bits", PixelKind::rgba, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}, {}},
        {"RGBA, 16 bits", PixelKind::rgba, 16, PNG_COLOR_TYPE_RGB_ALPHA, {}, {}},
        {"gray and alpha, 8 bits", PixelKind::grayAlpha, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {}, {}},
        {"gray and alpha, 16 bits", PixelKind::grayAlpha, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {}, {}},
        {"palette, 8 bits",
         PixelKind::indexed,
         8,
         PNG_COLOR_TYPE_PALETTE,
         translucentPalette(200),
         {}},
        {"palette, 2 bits",
         PixelKind::indexed,
         2,
         PNG_COLOR_TYPE_PALETTE,
         translucentPalette(4),
         {}},
        {"gray with a key", PixelKind::gray, 4, PNG_COLOR_TYPE_GRAY, {}, {{{9, 0, 0}}}},
        {"RGB with a key", PixelKind::rgb, 16, PNG_COLOR_TYPE_RGB, {}, {{{1, 300, 65535}}}},
    };
    const std::string folder = test::makeTemporaryDirectory("bmpline_png_write_test").string();
    ASSERT_FALSE(folder.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFormat format;
        format.width = 37;
        format.height = 150;
        format.kind = c.kind;
        format.depth = c.depth;
        format.palette = c.palette;
        format.transparentKey = c.key;
        const Image image = makeImage(format);
        PngEncoding encoding = defaultPngEncoding(format);
        encoding.stripBytes = 1000;   // many strips
        std::vector<char> oneThread;  // the bytes, which do not depend on the threads
        for (int threads : {1, 4}) {
            const std::string path = folder + "/out.png";
            ImageRows rows(image);
            writePng(path, "out.png", rows, threads, encoding);
            const Decoded got = readBack(path);
            std::ifstream in(path, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            if (threads == 1) oneThread = bytes;
            EXPECT_EQ(bytes, oneThread);
            ASSERT_EQ(std::tie(got.colourType, got.depth, got.width, got.height),
                      std::tie(c.colourType, c.depth, format.width, format.height));
            EXPECT_EQ(got.palette, c.palette);
            if (c.key) {
                const std::size_t samples = c.kind == PixelKind::gray ? 1 : 3;
                ASSERT_EQ(got.key.size(), samples);
                for (std::size_t s = 0; s < samples; ++s) EXPECT_EQ(got.key[s], (*c.key)[s]);
            } else {
                EXPECT_TRUE(got.key.empty());
            }
            for (int y = 0; y < format.height; ++y) {
                const std::vector<std::uint8_t> want(image.row(y), image.row(y) + image.rowBytes());
                ASSERT_EQ(got.rows[static_cast<std::size_t>(y)], want) << "row " << y;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

// The threads of this process, where the system lists them.
std::optional<std::ptrdiff_t> threadCount() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) return std::nullopt;
    return std::distance(tasks, std::filesystem::directory_iterator{});
}

// The rows of an image, noting the most threads alive while they are read.
class CountingRows final : public RowReader {
   public:
    explicit CountingRows(const Image& image) : rows_(image) { format_ = image.format; }
    const std::uint8_t* nextRow() override {
        most = std::max(most, threadCount().value_or(0));
        return rows_.nextRow();
    }
    std::ptrdiff_t most = 0;

   private:
    ImageRows rows_;
};

TEST(PngWrite, StartsNoMoreThreadsThanStrips) {
    const std::optional<std::ptrdiff_t> before = threadCount();
    if (!before) GTEST_SKIP() << "no /proc/self/task to count threads in";
    struct Case {
        const char* what;
        int height;
        std::size_t stripBytes;
        std::ptrdiff_t mostAdded;  // while rows are read: a worker for each strip before,
                                   // and one for the first varied strip's trial twin
    };
    const Case cases[] = {
        {"one strip stays on this thread", 16, PngEncoding{}.stripBytes, 0},
        {"three strips, at most three workers before the last", 30, 10 * 33, 3},
    };
    const std::filesystem::path folder = test::makeTemporaryDirectory("bmpline_png_threads_test");
    ASSERT_FALSE(folder.empty());
    const std::string path = (folder / "out.png").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFormat format;
        format.width = 8;
        format.height = c.height;
        format.kind = PixelKind::rgba;
        format.depth = 8;
        const Image image = makeImage(format);
        PngEncoding encoding = defaultPngEncoding(format);
        encoding.stripBytes = c.stripBytes;
        CountingRows rows(image);
        writePng(path, "out.png", rows, 8, encoding);
        EXPECT_LE(rows.most - *before, c.mostAdded);
        EXPECT_EQ(readBack(path).height, c.height);
    }
    std::filesystem::remove(path);
}

// The filter byte of every row, from the IDAT chunks inflated.
std::vector<int> rowFilters(const std::vector<char>& png, std::size_t rowBytes) {
    std::vector<unsigned char> compressed;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
        const std::size_t length =
            std::size_t{byte(at)} << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (std::string(&png[at + 4], 4) == "IDAT")
            compressed.insert(compressed.end(), png.begin() + static_cast<long>(at + 8),
                              png.begin() + static_cast<long>(at + 8 + length));
        at += length + 12;
    }
    std::vector<unsigned char> raw(1 << 22);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, compressed.data(), compressed.size()) != Z_OK) return {};
    std::vector<int> filters;
    for (std::size_t at = 0; at < size; at += rowBytes + 1) filters.push_back(raw[at]);
    return filters;
}

// A strip of varied colour with an alternative filter is compressed both
// ways and keeps the smaller; the strips after it take its choice and are
// primed with its filtered rows, as a reader then holds them (a wrong
// dictionary does not read back). On ramps along the rows Sub beats None,
// and the least entropy row by row (Up) beats Average.
TEST(PngWrite, TheFirstVariedStripsChoiceHoldsForTheRestAndReadsBack) {
    const std::string folder = test::makeTemporaryDirectory("bmpline_png_varied_test").string();
    ASSERT_FALSE(folder.empty());
    ImageFormat format;
    format.width = 96;
    format.height = 120;
    format.kind = PixelKind::rgb;
    format.depth = 8;
    Image image;
    image.format = format;
    // The same texture along every row, on a ramp, each row lifted by its own
    // amount: the rows filtered one way repeat those before them.
    std::uint32_t state = 99;
    std::vector<int> texture(static_cast<std::size_t>(format.width) * 3);
    for (int& v : texture) {
        state = state * 1103515245u + 12345u;
        v = static_cast<int>(state >> 26);
    }
    for (int y = 0; y < format.height; ++y) {
        std::uint8_t* row = image.pixels.append(image.rowBytes());
        state = state * 1103515245u + 12345u;
        for (std::size_t x = 0; x < texture.size(); ++x) {
            row[x] = static_cast<std::uint8_t>(static_cast<int>(x) * 5 + texture[x] +
                                               static_cast<int>(state >> 24));
        }
    }
    struct Case {
        PngFilter filter, alternative, kept;
        int rowFilter;  // in every row but the top one, which has no row above
    };
    const std::string path = folder + "/out.png";
    auto write = [&](const PngMethod& varied, int threads) {
        PngEncoding encoding = defaultPngEncoding(format);
        encoding.varied = varied;
        encoding.stripBytes = 2000;  // many strips
        ImageRows rows(image);
        writePng(path, "out.png", rows, threads, encoding);
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>{std::istreambuf_iterator<char>(in), {}};
    };
    // Row by row, Up leaves one value a row (Sub three).
    for (const Case& c : {Case{PngFilter::none, PngFilter::sub, PngFilter::sub, 1},
                          Case{PngFilter::sub, PngFilter::none, PngFilter::sub, 1},
                          Case{PngFilter::entropy, PngFilter::average, PngFilter::entropy, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.filter));
        // The same bytes as the kept filter alone, primed throughout.
        const std::vector<char> kept = write({c.kept, 8, Z_FILTERED, {}}, 1);
        for (int threads : {1, 4}) {
            const std::vector<char> bytes =
                write({c.filter, 8, Z_FILTERED, c.alternative}, threads);
            EXPECT_EQ(bytes, kept);
            const std::vector<int> filters = rowFilters(bytes, image.rowBytes());
            ASSERT_EQ(filters.size(), static_cast<std::size_t>(format.height));
            EXPECT_EQ(std::set<int>(filters.begin() + 1, filters.end()),
                      std::set<int>{c.rowFilter});
            const Decoded got = readBack(path);
            for (int y = 0; y < format.height; ++y) {
                const std::vector<std::uint8_t> want(image.row(y), image.row(y) + image.rowBytes());
                ASSERT_EQ(got.rows[static_cast<std::size_t>(y)], want) << "row " << y;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bmpline::host
