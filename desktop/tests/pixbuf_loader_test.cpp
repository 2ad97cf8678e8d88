// The gdk-pixbuf loader as GTK programs use it: through gdk-pixbuf, in a
// session whose loaders cache (GDK_PIXBUF_MODULE_FILE) holds the staged module
// and whose MIME database knows the staged types.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// Takes over `error` and frees it, but leaves `pixbuf` to the caller. With neither given, the
// result is a failure with an empty message, which tests reject by checking the message too. A
// picture that comes together with an error does not count as ok.
Loaded fromPixbuf(GdkPixbuf* pixbuf, GError* error) {
    Loaded loaded;
    if (error != nullptr) {
        loaded.error = error->message;
        g_error_free(error);
    }
    if (pixbuf == nullptr) return loaded;
    loaded.ok = error == nullptr;
    Picture& p = loaded.picture;
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    p.channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows are copied one at a time because the row stride may include padding, while Picture is
    // packed: 3 RGB pixels take 9 bytes even where the stride is 12. The last row need not have
    // its padding, so height * stride bytes could run past the buffer.
    for (int y = 0; y < p.height; ++y) {
        p.samples.insert(p.samples.end(), pixels + y * stride,
                         pixels + y * stride + p.width * p.channels);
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
    // With a `type` that no registered loader has, there is no loader to close, just the error to
    // pass on.
    if (loader == nullptr) return fromPixbuf(nullptr, error);
    std::uniform_int_distribution<std::size_t> chunk(1, largestChunk);
    bool written = true;
    for (std::size_t at = 0; at < bytes.size() && written;) {
        // The last chunk is clipped to what remains. Empty input skips the loop altogether, so any
        // error then has to come from the close.
        const std::size_t n = std::min(chunk(random), bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error);
        at += n;
    }
    // A loader must be closed before its last reference goes, also after a failed write. In that
    // case `error` is already set, and a GError must not be set a second time, so close gets null.
    const gboolean closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader may hold a partly filled pixbuf after a failure, so it is passed on only if both
    // the writes and the close succeeded. It belongs to the loader, hence the copy before the
    // unref below.
    Loaded loaded = fromPixbuf(written && closed ? pixbuf : nullptr, error);
    if (loaded.ok) {
        // A picture from some other loader would say nothing about the module, so it is turned
        // into a failure.
        if (nameOf(gdk_pixbuf_loader_get_format(loader)) != FORMAT) {
            loaded = {false, "another loader took it", {}, -1, -1};
        }
    }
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

// The module must never be entered concurrently and has four handles; eight
// threads loading at once must all get their pictures.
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
