// The gdk-pixbuf loader as GTK programs use it: through gdk-pixbuf, in a
// session whose loaders cache (GDK_PIXBUF_MODULE_FILE) holds the staged module
// and whose MIME database knows the staged types.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bmp_builder.h"
#include "corpus.h"

namespace bmpline::desktop_test {
namespace {

using test::ArrayElement;
using test::BmpShape;

// The name the module registers under. It serves both to ask for the module directly and to check
// which loader took a file.
constexpr const char* FORMAT = "os2-bitmap";

// What gdk-pixbuf gave: the picture and the loader's options, or the error.
struct Loaded {
    bool ok = false;
    std::string error;
    int code = -1;  // the GError's, in GDK_PIXBUF_ERROR
    Picture picture;
    // -1 stands for an option that the pixbuf did not carry.
    int imageCount = -1;
    int imageIndex = -1;
};

// A null format, as when no loader recognised the bytes, becomes "none", so callers can compare
// names without a null check.
std::string nameOf(GdkPixbufFormat* format) {
    if (format == nullptr) return "none";
    gchar* name = gdk_pixbuf_format_get_name(format);  // a copy
    const std::string kept = name;
    g_free(name);
    return kept;
}

int numberOption(GdkPixbuf* pixbuf, const char* key) {
    const char* value = gdk_pixbuf_get_option(pixbuf, key);
    return value != nullptr ? std::atoi(value) : -1;
}

Loaded fromPixbuf(GdkPixbuf* pixbuf, GError* error) {
    Loaded loaded;
    if (error != nullptr) {
        loaded.error = error->message;
        if (error->domain == GDK_PIXBUF_ERROR) loaded.code = error->code;
        g_error_free(error);
    }
    if (pixbuf == nullptr) return loaded;
    loaded.ok = error == nullptr;
    Picture& p = loaded.picture;
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    p.channels = gdk_pixbuf_get_n_channels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const auto rowBytes = static_cast<std::size_t>(p.width * p.channels);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
        p.samples.insert(p.samples.end(), pixels + y * stride, pixels + y * stride + rowBytes);
    }
    loaded.imageCount = numberOption(pixbuf, "image-count");
    loaded.imageIndex = numberOption(pixbuf, "image-index");
    return loaded;
}

Loaded loadWhole(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    Loaded loaded = fromPixbuf(pixbuf, error);
    // The pixbuf is this function's own reference; fromPixbuf has copied the pixels by now.
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    return loaded;
}

// Feeds `bytes` in chunks of 1 to `largestChunk` bytes; with no `type`,
// gdk-pixbuf picks the loader by the first bytes.
Loaded loadInChunks(const std::vector<std::uint8_t>& bytes, std::mt19937& random,
                    std::size_t largestChunk, const char* type = nullptr) {
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new();
    if (loader == nullptr) return fromPixbuf(nullptr, error);
    std::uniform_int_distribution<std::size_t> chunk(1, largestChunk);
    bool written = true;
    for (std::size_t at = 0; at < bytes.size() && written;) {
        const std::size_t n = std::min(chunk(random), bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error);
        at += n;
    }
    const gboolean closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    Loaded loaded = fromPixbuf(written && closed ? pixbuf : nullptr, error);
    if (loaded.ok) {
        if (nameOf(gdk_pixbuf_loader_get_format(loader)) != FORMAT) {
            loaded = {false, "another loader took it", -1, {}, -1, -1};
        }
    }
    g_object_unref(loader);
    return loaded;
}

// One write into our loader, asking for `width` x `height` when they are
// positive. `picture` is whatever pixbuf the loader holds, even after a
// failure: what a program that shows partial loads shows.
Loaded loadAtSize(const std::vector<std::uint8_t>& bytes, int width = 0, int height = 0) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(FORMAT, &error);
    if (loader == nullptr) return fromPixbuf(nullptr, error);
    if (width > 0) gdk_pixbuf_loader_set_size(loader, width, height);
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    Loaded loaded = fromPixbuf(gdk_pixbuf_loader_get_pixbuf(loader), error);
    loaded.ok = written && closed;
    g_object_unref(loader);
    return loaded;
}

int pixelsOf(const Picture& p) { return p.width * p.height; }

// A corpus file decoded to the reference of its largest image, with the
// number of images and the choice as options.
void expectReference(const std::string& corpus, const CorpusFile& file, const Loaded& loaded) {
    // The ASSERT macros below return from this function and not from the calling test, so a loop
    // over the corpus goes on to its next file.
    SCOPED_TRACE(file.file);
    if (file.expect == "refuse") {
        EXPECT_FALSE(loaded.ok);
        EXPECT_FALSE(loaded.error.empty());
        return;
    }
    if (file.expect != "match") return;  // nocrash: any outcome
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.imageCount, file.elements);
    // Also catches a missing option, which numberOption reports as -1. Both limits have to hold
    // before the index goes into a reference's file name.
    ASSERT_GE(loaded.imageIndex, 0);
    ASSERT_LT(loaded.imageIndex, file.elements);
    // The largest size is worked out from the references, not from what the loader says. Several
    // images may share it; which of the equals is right is left to the PixbufLoaderChoice test.
    int mostPixels = 0;
    for (int k = 0; k < file.elements; ++k) {
        mostPixels = std::max(mostPixels, pixelsOf(referencePicture(corpus, file, k)));
    }
    const Picture reference = referencePicture(corpus, file, loaded.imageIndex);
    EXPECT_EQ(pixelsOf(reference), mostPixels)
        << "image " << loaded.imageIndex << " is not the largest";
    EXPECT_EQ(loaded.picture, reference) << "image " << loaded.imageIndex;
}

// Before gdk-pixbuf and GIO read them, which they do on first use.
const bool sessionSet = [] {
    // Runs as a namespace-scope initialiser, like the registration of the tests, and so ahead of
    // the test bodies. TRUE replaces values inherited from the environment, which could name other
    // loaders or types.
    return g_setenv("GDK_PIXBUF_MODULE_FILE", BMPLINE_LOADERS_CACHE, TRUE) &&
           g_setenv("XDG_DATA_DIRS", BMPLINE_DATA_DIRS, TRUE) &&
           g_setenv("XDG_DATA_HOME", BMPLINE_USER_DATA, TRUE);
}();

// Fixture for tests over the corpus. A skip in SetUp keeps the test body from running, so bodies
// can take `corpus` and `files` as filled in.
class PixbufLoader : public ::testing::Test {
   protected:
    void SetUp() override {
        corpus = os2Corpus();
        if (corpus.empty()) GTEST_SKIP() << "SKIPPED: no corpus (BMPLINE_CORPUS_DIR)";
        files = loaderFiles(corpus);
    }
    std::string corpus;
    std::vector<CorpusFile> files;
};

TEST(PixbufLoaderFormat, RegistersItsSignatureTypesAndExtensions) {
    // Borrowed from gdk-pixbuf, which owns the formats. The caller owns just the list, so `found`
    // stays valid after g_slist_free.
    GdkPixbufFormat* found = nullptr;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f != nullptr; f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        if (nameOf(format) == FORMAT) found = format;
    }
    g_slist_free(formats);
    ASSERT_NE(found, nullptr) << "no " << FORMAT << " loader; GDK_PIXBUF_MODULE_FILE="
                              << (g_getenv("GDK_PIXBUF_MODULE_FILE") ?: "");
    // Copies and frees a null-terminated string array; the two getters below hand over a new one
    // each time.
    auto strings = [](gchar** list) {
        std::vector<std::string> out(list, list + g_strv_length(list));
        g_strfreev(list);
        return out;
    };
    // Vectors compare in order, so the order in which the module lists its types and extensions is
    // checked as well.
    EXPECT_EQ(strings(gdk_pixbuf_format_get_mime_types(found)),
              (std::vector<std::string>{"image/x-os2-bitmap-array", "image/x-os2-icon"}));
    EXPECT_EQ(strings(gdk_pixbuf_format_get_extensions(found)),
              (std::vector<std::string>{"ico", "ptr", "bmp"}));
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(found));
}

// The loader gdk-pixbuf picks by the first bytes, as for a network stream.
std::string loaderFor(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);  // a failure to decode does not matter here
    // The format belongs to gdk-pixbuf and nameOf copies its name, so the string outlives the
    // loader.
    const std::string name = nameOf(gdk_pixbuf_loader_get_format(loader));
    g_object_unref(loader);
    return name;
}

TEST_F(PixbufLoader, TakesItsFilesByContentAndLeavesPlainBitmapsToGdkPixbuf) {
    // Files marked refuse are included: the choice of loader rests on the first bytes, and the
    // module has to claim even those it then fails to decode.
    for (const CorpusFile& file : files) {
        EXPECT_EQ(loaderFor(readBytes(corpus + "/" + file.file)), FORMAT) << file.file;
    }
    for (const CorpusFile& file : plainBitmaps(corpus)) {
        EXPECT_EQ(loaderFor(readBytes(corpus + "/" + file.file)), "bmp") << file.file;
    }
}

// dir.ico holds five images, 40, 32, 20, 16 and 64 pixels square.
TEST_F(PixbufLoader, SizeQueriesAndRequestsSeeTheLargestImage) {
    const std::string path = corpus + "/fm2/dir.ico";
    int width = 0, height = 0;
    EXPECT_EQ(nameOf(gdk_pixbuf_get_file_info(path.c_str(), &width, &height)), FORMAT);
    // The first image is 40 pixels square and the largest comes last, so a size taken from the
    // first image would fail here.
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    GError* error = nullptr;
    // Scaling keeps proportions by default, so a square image fills the 24 x 24 box exactly. Just
    // the size is checked, not the scaled pixels.
    GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_size(path.c_str(), 24, 24, &error);
    const Loaded loaded = fromPixbuf(scaled, error);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.picture.width, 24);
    EXPECT_EQ(loaded.picture.height, 24);
    g_object_unref(scaled);
}

TEST_F(PixbufLoader, WholeFilesDecodeToTheirReferences) {
    for (const CorpusFile& file : files) {
        expectReference(corpus, file, loadWhole(corpus + "/" + file.file));
    }
}

TEST_F(PixbufLoader, SmallRandomChunksDecodeToTheirReferences) {
    // A fixed seed gives the same chunk borders on each run, so a failure can be repeated.
    std::mt19937 random(18);
    for (const CorpusFile& file : files) {
        const std::vector<std::uint8_t> bytes = readBytes(corpus + "/" + file.file);
        // At 1 the file arrives byte by byte, which splits each header field longer than a byte; 7
        // and 64 put the borders at changing places.
        for (std::size_t largest : {1, 7, 64}) {
            SCOPED_TRACE("chunks of up to " + std::to_string(largest) + " bytes");
            expectReference(corpus, file, loadInChunks(bytes, random, largest));
        }
    }
}

// Every prefix of a file either fails with an error or, when what is cut off
// is not needed for the largest image, gives exactly that image.
TEST_F(PixbufLoader, TruncatedFilesGiveAnErrorOrTheWholePicture) {
    std::mt19937 random(1801);
    const std::string work = testDirectory();
    for (const CorpusFile& file : files) {
        // The others have no picture that a prefix could be compared with.
        if (file.expect != "match") continue;
        SCOPED_TRACE(file.file);
        const std::vector<std::uint8_t> bytes = readBytes(corpus + "/" + file.file);
        const Loaded whole = loadWhole(corpus + "/" + file.file);
        ASSERT_TRUE(whole.ok) << whole.error;
        int failed = 0;
        // Starts at 0: an empty prefix writes nothing, and the close alone has to report the
        // error.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + size);
            // The module is named outright, because a prefix too short to show its signature would
            // otherwise fail in gdk-pixbuf's choice of loader and not in the module.
            const Loaded loaded = loadInChunks(prefix, random, 256, FORMAT);
            if (!loaded.ok) {
                ++failed;
                EXPECT_FALSE(loaded.error.empty()) << size << " bytes";
                continue;
            }
            EXPECT_EQ(loaded.picture, whole.picture) << size << " bytes";
        }
        // At least one cut has to be noticed, or the comparison above would also pass for prefixes
        // that all decode.
        EXPECT_GT(failed, 0);
        // Whole-file loading reads the file itself: cut in half, and by one byte.
        for (std::size_t size : {bytes.size() / 2, bytes.size() - 1}) {
            // Named by size, so a cut of the same length from a later corpus file replaces this
            // one; writeBytes truncates.
            const std::string path = work + "/" + std::to_string(size) + ".ico";
            writeBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size));
            const Loaded loaded = loadWhole(path);
            // The same two outcomes are allowed as above: an error with a message, or the complete
            // picture.
            EXPECT_TRUE(!loaded.ok ? !loaded.error.empty() : loaded.picture == whole.picture)
                << size << " bytes";
        }
    }
}

// A small array of core-header bitmaps whose pixels are known: index (x + 2y)
// mod 2^bits, colours from a palette of distinct entries; 24-bit pixels are
// (10x, 10y, 77).
struct Element {
    int width, height, bitCount;
};

// Stores the picture that expectedPicture describes from the same formula; change the two
// together.
ArrayElement makeElement(const Element& e) {
    BmpShape shape{.headerKind = 32, .width = e.width, .height = e.height, .bitCount = e.bitCount};
    if (e.bitCount != 24) {
        for (int i = 0; i < 1 << e.bitCount; ++i) {
            // Entries are blue, green, red. i * 3 wraps beyond 255, as with entry 100, whose blue
            // is 300 - 256 = 44, but red is i itself, so no two entries are equal.
            shape.paletteBgr.insert(shape.paletteBgr.end(), {static_cast<std::uint8_t>(i * 3),
                                                             static_cast<std::uint8_t>(255 - i),
                                                             static_cast<std::uint8_t>(i)});
        }
    }
    for (int stored = 0; stored < e.height; ++stored) {
        const int y = e.height - 1 - stored;  // bottom line first
        // Whole bytes for the pixels alone: 5 pixels of 4 bits take (20 + 7) / 8 = 3 bytes.
        std::vector<std::uint8_t> row((e.width * e.bitCount + 7) / 8);
        for (int x = 0; x < e.width; ++x) {
            if (e.bitCount == 24) {
                row[3 * x] = 77, row[3 * x + 1] = static_cast<std::uint8_t>(10 * y),
                        row[3 * x + 2] = static_cast<std::uint8_t>(10 * x);
                continue;
            }
            const int index = (x + 2 * y) % (1 << e.bitCount);
            const int bit = x * e.bitCount;
            // The leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 8 - 4 -
            // 0 = 4 and pixel 1 by 8 - 4 - 4 = 0. The palette depths used here, 1, 4 and 8, divide
            // a byte evenly, so no pixel crosses into the next one.
            row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - e.bitCount - bit % 8));
        }
        shape.rows.push_back(row);
    }
    return {"BM", shape, {}};
}

// Worked out from the formula, top row first and in red, green, blue order, without going through
// the stored rows. That way a mistake in row order or channel order shows up as a difference.
Picture expectedPicture(const Element& e) {
    Picture p{e.width, e.height, 3, {}};
    for (int y = 0; y < e.height; ++y) {
        for (int x = 0; x < e.width; ++x) {
            if (e.bitCount == 24) {
                p.samples.insert(p.samples.end(), {static_cast<std::uint8_t>(10 * x),
                                                   static_cast<std::uint8_t>(10 * y), 77});
                continue;
            }
            const int i = (x + 2 * y) % (1 << e.bitCount);
            p.samples.insert(p.samples.end(),
                             {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i * 3)});
        }
    }
    return p;
}

std::vector<std::uint8_t> buildArray(const std::vector<Element>& elements) {
    std::vector<ArrayElement> built;
    for (const Element& e : elements) built.push_back(makeElement(e));
    // The qualified name reaches the shared builder and not this function.
    return test::buildArray(built);
}

TEST(PixbufLoaderChoice, MostPixelsThenMostColoursThenTheFirst) {
    struct Case {
        const char* what;
        std::vector<Element> elements;
        int chosen;
    };
    // `chosen` counts from 0. In the first case 8 x 8 = 64 pixels win over 36 at 24 bits and 16 at
    // 8 bits; in the second, two 8-bit images tie and the earlier one wins.
    const Case cases[] = {
        {"more pixels beat more colours", {{4, 4, 8}, {8, 8, 1}, {6, 6, 24}}, 1},
        {"more colours at the same size", {{8, 8, 4}, {8, 8, 8}, {8, 8, 8}, {8, 8, 1}}, 1},
        {"24 bits beat a palette", {{6, 6, 8}, {6, 6, 24}}, 1},
        {"the first of equals", {{5, 5, 4}, {5, 5, 4}}, 0},
        {"a plain file's one image", {{3, 2, 4}}, 0},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> file = buildArray(c.elements);
        // No type is given, so the module must also be picked by the file's first bytes;
        // loadInChunks fails if another loader takes it.
        const Loaded loaded = loadInChunks(file, random, 16);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.imageCount, static_cast<int>(c.elements.size()));
        // Equal elements have identical pixels, so for ties this index is what tells the first
        // from the second. Different depths do show in the pixels: in an 8 x 8 image the last
        // index is 7 + 14 = 21 at 8 bits but 21 - 16 = 5 at 4 bits.
        EXPECT_EQ(loaded.imageIndex, c.chosen);
        EXPECT_EQ(loaded.picture, expectedPicture(c.elements[static_cast<std::size_t>(c.chosen)]));
    }
}

TEST(PixbufLoaderHostile, DamagedFilesGiveAnError) {
    // Two elements, 4-bit then 8-bit; the first's headers are at fixed places:
    // next-element offset at 6, pixel data offset at 24, info header at 28
    // (width at 32, bits at 38); the second, the larger, follows the first's
    // 48-byte palette, at 88.
    const std::vector<std::uint8_t> good = buildArray({{6, 5, 4}, {7, 5, 8}});
    struct Damage {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        int bytes;
    };
    // Places in the second element are those of the first plus 88. Each patch is little-endian and
    // `bytes` long. The element that leads back to itself would keep a reader that follows the
    // offsets unchecked going round forever.
    const Damage damages[] = {
        {"next element beyond the end", 6, 0x7fff0000, 4},
        {"the second element leads back to itself", 88 + 6, 88, 4},
        {"7 bits per pixel", 38, 7, 2},
        {"the chosen image 0 pixels wide", 88 + 32, 0, 2},
        {"the chosen image's pixels beyond the end", 88 + 24, 0x7ffffff0, 4},
        {"no signature", 0, 'X', 1},
    };
    // Guards the fixed places above: if the builder's layout changed, the patches would hit other
    // bytes and the cases would no longer test what they say. 'B' is 0x42 and 'A' 0x41, which read
    // little-endian gives 0x4142.
    ASSERT_EQ(test::readLe(good, 88, 2), 0x4142u);  // "BA"
    std::mt19937 random(3);
    const std::string path = testDirectory() + "/damaged.ico";
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A new copy for each case, so that damage does not add up.
        std::vector<std::uint8_t> file = good;
        test::patchLe(file, d.offset, d.value, d.bytes);
        // Naming the type brings even the file without a signature to the module. The load from
        // disk further down leaves the choice of loader to gdk-pixbuf.
        const Loaded loaded = loadInChunks(file, random, 32, FORMAT);
        EXPECT_FALSE(loaded.ok);
        EXPECT_FALSE(loaded.error.empty());
        writeBytes(path, file);
        const Loaded whole = loadWhole(path);
        EXPECT_FALSE(whole.ok);
        EXPECT_FALSE(whole.error.empty());
    }
}

// Files whose headers claim more pixels than the tool's limit: a 102-byte
// array of one RLE8 bitmap of 32,767 x 32,767 (its data end the bitmap at
// once) and a 200-byte colour icon of 16,383 x 16,383.
std::vector<std::uint8_t> gigapixelArray() {
    BmpShape bitmap{.headerKind = 64,
                    .width = 32767,
                    .height = 32767,
                    .bitCount = 8,
                    .compression = 1,
                    .paletteBgr = {0, 0, 0, 255, 255, 255},
                    .fullPalette = false,
                    .pixelData = {0, 1}};
    return test::buildArray({{"BM", bitmap, {}}});
}

std::vector<std::uint8_t> gigapixelIcon() {
    const std::vector<std::uint8_t> bw = {0, 0, 0, 255, 255, 255};
    BmpShape colour{.headerKind = 64,
                    .width = 16383,
                    .height = 16383,
                    .bitCount = 1,
                    .paletteBgr = bw,
                    .pixelData = std::vector<std::uint8_t>(14)};
    BmpShape mask = colour;
    mask.height *= 2;
    return test::buildSingle({"CI", colour, mask});
}

const char* const OVER_THE_LIMIT = "more than the limit of 178956970";

// Refused before a pixbuf is made for them, however gdk-pixbuf asks; a size
// query still gets the size.
TEST(PixbufLoaderHostile, PicturesOverThePixelLimitAreRefusedBeforeAnyIsAllocated) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::size_t bytes;
        int width, height;
    };
    const Case cases[] = {
        {"the array", gigapixelArray(), 102, 32767, 32767},
        {"the icon", gigapixelIcon(), 200, 16383, 16383},
    };
    const std::string path = testDirectory() + "/hostile.ico";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.file.size(), c.bytes);
        writeBytes(path, c.file);
        int width = 0, height = 0;
        EXPECT_EQ(nameOf(gdk_pixbuf_get_file_info(path.c_str(), &width, &height)), FORMAT);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        for (const int asked : {0, 128}) {
            SCOPED_TRACE("asked for " + std::to_string(asked));
            const Loaded loaded = loadAtSize(c.file, asked, asked);
            EXPECT_FALSE(loaded.ok);
            EXPECT_EQ(loaded.code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
            EXPECT_NE(loaded.error.find(OVER_THE_LIMIT), std::string::npos) << loaded.error;
            EXPECT_EQ(loaded.picture.width, 0) << "a pixbuf was prepared";
        }
        const Loaded whole = loadWhole(path);
        EXPECT_FALSE(whole.ok);
        EXPECT_EQ(whole.code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
        EXPECT_NE(whole.error.find(OVER_THE_LIMIT), std::string::npos) << whole.error;
    }
}

// Smooth pictures, so that any two good ways of scaling them agree to within
// a step or two: for 24 bits red grows across and green down, for palettes
// the gray level grows across and down. RLE8 data are runs of equal pixels.
struct Gradient {
    int width, height, bitCount;
    bool rle = false;
    bool topDown = false;
};

// From 0 at the first of n to `top` at the last.
int ramp(int i, int n, int top) { return i * top / (n - 1); }

std::uint8_t levelAt(int x, int y, const Gradient& g, int top) {
    return static_cast<std::uint8_t>((ramp(x, g.width, top) + ramp(y, g.height, top)) / 2);
}

std::vector<std::uint8_t> encodedRuns(const std::vector<std::uint8_t>& indices) {
    std::vector<std::uint8_t> out;
    for (std::size_t x = 0; x < indices.size();) {
        std::size_t run = 1;
        while (x + run < indices.size() && run < 255 && indices[x + run] == indices[x]) ++run;
        out.insert(out.end(), {static_cast<std::uint8_t>(run), indices[x]});
        x += run;
    }
    out.insert(out.end(), {0, 0});  // end of line
    return out;
}

BmpShape gradientBitmap(const Gradient& g) {
    BmpShape shape{.headerKind = 64,
                   .width = g.width,
                   .height = g.topDown ? -g.height : g.height,
                   .bitCount = g.bitCount,
                   .compression = g.rle ? 1u : 0u};
    const int top = (1 << std::min(g.bitCount, 8)) - 1;
    for (int stored = 0; stored < g.height; ++stored) {
        const int y = g.topDown ? stored : g.height - 1 - stored;
        std::vector<std::uint8_t> row;
        for (int x = 0; x < g.width; ++x) {
            if (g.bitCount == 24) {
                row.insert(row.end(), {128, static_cast<std::uint8_t>(ramp(y, g.height, 255)),
                                       static_cast<std::uint8_t>(ramp(x, g.width, 255))});
            } else if (g.bitCount == 4 && x % 2 == 1) {
                row.back() = static_cast<std::uint8_t>(row.back() << 4 | levelAt(x, y, g, top));
            } else {
                row.push_back(levelAt(x, y, g, top));
            }
        }
        if (g.bitCount == 4 && g.width % 2 == 1) {
            row.back() = static_cast<std::uint8_t>(row.back() << 4);  // the last pixel alone
        }
        if (!g.rle) {
            shape.rows.push_back(row);
            continue;
        }
        const std::vector<std::uint8_t> runs = encodedRuns(row);
        shape.pixelData.insert(shape.pixelData.end(), runs.begin(), runs.end());
    }
    if (g.rle) shape.pixelData.insert(shape.pixelData.end(), {0, 1});  // end of bitmap
    return shape;
}

std::vector<std::uint8_t> gradientArray(const Gradient& g) {
    return test::buildArray({{"BM", gradientBitmap(g), {}}});
}

// A 24-bit colour icon transparent outside a disc: the mask's AND half (its
// upper half as stored) set there, its XOR half clear.
std::vector<std::uint8_t> discIcon(int width, int height) {
    const BmpShape colour = gradientBitmap({width, height, 24});
    BmpShape mask{.headerKind = 64, .width = width, .height = 2 * height, .bitCount = 1};
    mask.rows.assign(static_cast<std::size_t>(height), std::vector<std::uint8_t>((width + 7) / 8));
    for (int stored = 0; stored < height; ++stored) {
        std::vector<std::uint8_t> row((width + 7) / 8);
        for (int x = 0; x < width; ++x) {
            const int dx = 2 * x + 1 - width, dy = 2 * stored + 1 - height;
            if (dx * dx + dy * dy > height * height) row[x / 8] |= 0x80 >> x % 8;
        }
        mask.rows.push_back(row);
    }
    return test::buildSingle({"CI", colour, mask});
}

Picture scaledByGdkPixbuf(const Picture& from, int width, int height) {
    GdkPixbuf* source = gdk_pixbuf_new_from_data(from.samples.data(), GDK_COLORSPACE_RGB,
                                                 from.channels == 4, 8, from.width, from.height,
                                                 from.width * from.channels, nullptr, nullptr);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
    const Picture picture = fromPixbuf(scaled, nullptr).picture;
    g_object_unref(scaled);
    g_object_unref(source);
    return picture;
}

// The largest differences of `a` from `b`: of colour, only where both pixels
// are visible (a transparent pixel's colour means nothing), and of alpha.
struct Differences {
    int colour = 0, alpha = 0;
};

Differences differences(const Picture& a, const Picture& b) {
    Differences largest;
    for (std::size_t i = 0; i < a.samples.size(); i += a.channels) {
        const bool visible = a.channels == 3 || (a.samples[i + 3] > 0 && b.samples[i + 3] > 0);
        for (int c = 0; c < a.channels; ++c) {
            int& kept = c == 3 ? largest.alpha : largest.colour;
            if (c < 3 && !visible) continue;
            kept = std::max(kept, std::abs(a.samples[i + c] - b.samples[i + c]));
        }
    }
    return largest;
}

// Close to gdk-pixbuf's scaling of the whole picture: its filters place
// pixel edges to a sixteenth of a pixel, so a hard edge of alpha (the
// icon's) may move by 255 / 16.
void expectCloseToGdkPixbuf(const Picture& got, const Picture& full) {
    const Differences found = differences(got, scaledByGdkPixbuf(full, got.width, got.height));
    EXPECT_LE(found.colour, 2);
    EXPECT_LE(found.alpha, 16);
}

struct Size {
    int width, height;
};

// Asked for less, the loader averages each row down as it is read (exactly
// area averaging, within a step of gdk-pixbuf's own scaling of the whole
// picture); asked for more, in either direction, gdk-pixbuf enlarges.
TEST(PixbufLoaderSize, PicturesAskedSmallerAreShrunkWhileRead) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        int channels;
    };
    const Case cases[] = {
        {"RLE8 stored bottom-up", gradientArray({96, 64, 8, true}), 3},
        {"24 bits stored top-down", gradientArray({90, 70, 24, false, true}), 3},
        {"4 bits stored bottom-up", gradientArray({75, 50, 4}), 3},
        {"an icon with transparency", discIcon(64, 48), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded full = loadAtSize(c.file);
        ASSERT_TRUE(full.ok) << full.error;
        ASSERT_EQ(full.picture.channels, c.channels);
        if (c.channels == 4) {  // both transparent and opaque pixels
            std::vector<int> alphas;
            for (std::size_t i = 3; i < full.picture.samples.size(); i += 4) {
                alphas.push_back(full.picture.samples[i]);
            }
            EXPECT_EQ(*std::min_element(alphas.begin(), alphas.end()), 0);
            EXPECT_EQ(*std::max_element(alphas.begin(), alphas.end()), 255);
        }
        const int w = full.picture.width, h = full.picture.height;
        // Smaller both ways, then larger both ways and larger one way only.
        const Size sizes[] = {{w / 2, h / 2}, {37, 23},       {w - 1, h},
                              {1, 1},         {2 * w, 2 * h}, {w / 2, 2 * h}};
        for (const auto [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const Loaded got = loadAtSize(c.file, width, height);
            ASSERT_TRUE(got.ok) << got.error;
            ASSERT_EQ(got.picture.width, width);
            ASSERT_EQ(got.picture.height, height);
            if (width <= w && height <= h) {
                EXPECT_EQ(got.picture, areaScaled(full.picture, width, height));
            }
            expectCloseToGdkPixbuf(got.picture, full.picture);
        }
    }
}

// Rows in the order the file stores them.
Picture storedRow(const Picture& p, int stored, bool topDown) {
    const int y = topDown ? stored : p.height - 1 - stored;
    const auto rowBytes = static_cast<std::size_t>(p.width * p.channels);
    const auto first = p.samples.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
    return {p.width, 1, p.channels, {first, first + static_cast<std::ptrdiff_t>(rowBytes)}};
}

// A file cut inside its pixel data fails as before; the pixbuf the loader
// holds has, in the order the file stores them, the rows read before the cut,
// maybe the row cut (as much of it as the module gives), then black. Plain
// pixel data are read a megabyte at a time, and lost a block at a time, so
// the plain pictures are larger than a block.
TEST(PixbufLoaderHostile, CutPixelDataFailKeepingTheRowsRead) {
    const Gradient gradients[] = {{96, 64, 8, true}, {600, 1000, 24, false, true}, {1200, 1500, 8}};
    for (const Gradient& g : gradients) {
        const std::vector<std::uint8_t> whole = gradientArray(g);
        const Loaded full = loadAtSize(whole);
        ASSERT_TRUE(full.ok) << full.error;
        const std::size_t pixelsAt = test::readLe(whole, 24, 4);
        const std::vector<std::uint8_t> cut(
            whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                               pixelsAt + (whole.size() - pixelsAt) * 4 / 5));
        for (const int shrink : {1, 2}) {
            SCOPED_TRACE(std::to_string(g.bitCount) + " bits" + (g.rle ? ", RLE" : "") +
                         ", shrunk by " + std::to_string(shrink));
            const int width = g.width / shrink, height = g.height / shrink;
            const Picture wanted = areaScaled(full.picture, width, height);
            const Loaded got = loadAtSize(cut, width, height);
            EXPECT_FALSE(got.ok);
            EXPECT_FALSE(got.error.empty());
            ASSERT_EQ(got.picture.width, width);
            ASSERT_EQ(got.picture.height, height);
            const Picture black{width, 1, 3, std::vector<std::uint8_t>(width * 3)};
            int read = 0;
            while (read < height &&
                   storedRow(got.picture, read, g.topDown) == storedRow(wanted, read, g.topDown)) {
                ++read;
            }
            EXPECT_GT(read, 0);
            EXPECT_LT(read + 1, height);
            for (int stored = read + 1; stored < height; ++stored) {
                EXPECT_EQ(storedRow(got.picture, stored, g.topDown), black) << "row " << stored;
            }
        }
    }
}

// gdk-pixbuf-thumbnailer as file managers run it, in 128 MB of address space:
// the hostile files are refused for their size, not for want of memory, and a
// 6000 x 6000 picture (108 MB as a whole pixbuf) comes shrunk to 128 x 128.
TEST(PixbufThumbnailer, ThumbnailsInBoundedMemory) {
    if (std::string(BMPLINE_PIXBUF_THUMBNAILER).empty()) {
        GTEST_SKIP() << "SKIPPED: no gdk-pixbuf-thumbnailer (Debian: libgdk-pixbuf2.0-bin)";
    }
    if (BMPLINE_SANITIZED) GTEST_SKIP() << "SKIPPED: the sanitizers need more address space";
    const std::vector<std::uint8_t> large = gradientArray({6000, 6000, 8, true});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"the array", gigapixelArray(), 1, OVER_THE_LIMIT},
        {"the icon", gigapixelIcon(), 1, OVER_THE_LIMIT},
        {"a large picture", large, 0, ""},
    };
    const std::string folder = testDirectory();
    const std::string in = folder + "/in.ico", out = folder + "/out.png",
                      errors = folder + "/errors";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(in, c.file);
        const std::string command = "ulimit -v 131072 && exec '" BMPLINE_PIXBUF_THUMBNAILER
                                    "' -s 128 '" +
                                    in + "' '" + out + "' 2>'" + errors + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        const std::vector<std::uint8_t> said = readBytes(errors);
        const std::string message(said.begin(), said.end());
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    const Picture thumbnail = readPngFile(out);
    EXPECT_EQ(thumbnail, loadAtSize(large, 128, 128).picture);
}

// Icons and pointers the tool makes of the corpus's references show as drawn:
// the largest of dir.ico's five sizes from the array, and single pointers.
TEST_F(PixbufLoader, ShowsWhatTheToolWrites) {
    struct Case {
        std::vector<std::string> references;  // the pictures, relative to the corpus
        const char* type;
        std::size_t shown;  // the reference gdk-pixbuf shows: the largest
    };
    const Case cases[] = {
        {{"ref/fm2/dir.ico.0.pam", "ref/fm2/dir.ico.1.pam", "ref/fm2/dir.ico.2.pam",
          "ref/fm2/dir.ico.3.pam", "ref/fm2/dir.ico.4.pam"},
         "ci",
         4},
        {{"ref/fm2/finger.ptr.1.pam"}, "cp", 0},
        {{"ref/lucide/zoom_in.ptr.0.pam"}, "pt", 0},
    };
    const std::string folder = testDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.references.front());
        const std::string out = folder + "/made." + (c.type[1] == 'i' ? "ico" : "ptr");
        std::string command = "'" BMPLINE_TOOL "' icon --type " + std::string(c.type);
        for (const std::string& reference : c.references) {
            command += " '" + corpus + "/" + reference + "'";
        }
        command += " -o '" + out + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Loaded loaded = loadWhole(out);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.imageCount, static_cast<int>(c.references.size()));
        EXPECT_EQ(loaded.imageIndex, static_cast<int>(c.shown));
        EXPECT_EQ(loaded.picture, readNetpbm(corpus + "/" + c.references[c.shown]));
    }
}

// Threads load on handles of their own at once, and the module has four;
// eight threads loading at once must all get their pictures.
TEST_F(PixbufLoader, LoadsInManyThreadsAtOnce) {
    std::vector<std::string> paths;
    std::vector<Loaded> expected;
    for (const CorpusFile& file : files) {
        if (file.expect != "match") continue;
        paths.push_back(corpus + "/" + file.file);
        // Loaded one by one before any thread starts, as the measure for the results under load.
        // From then on both vectors are just read, so the threads need no lock for them.
        expected.push_back(loadWhole(paths.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator, since std::mt19937 must not be shared without a
            // lock. The seed is the thread number, which gives the threads different chunk sizes.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    // Even threads load from disk and odd ones stream in chunks, so both ways into
                    // the module overlap.
                    const Loaded loaded = t % 2 == 0
                                              ? loadWhole(paths[i])
                                              : loadInChunks(readBytes(paths[i]), random, 100);
                    if (!loaded.ok || loaded.picture != expected[i].picture) ++wrong;
                }
            }
        });
    }
    // The threads hold references to the locals above, so all must have ended before those are
    // read or go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace bmpline::desktop_test
