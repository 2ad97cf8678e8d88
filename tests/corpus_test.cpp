// Real files nobody here made: every row of each shared MANIFEST.tsv is read the
// way its `expect_all` column says (the module reads every variant, not only
// the classic ones). The corpus is read in place, never copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "iff.h"
#include "memory_host.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace bmpline::test;

// Turns each usable manifest row into one parameterized Google Test case that drives the IFF calls
// on a real file and judges the answers. Rows are gathered while the tests are registered, and the
// row's expect value then picks the path: decode and compare with a reference picture, demand a
// refusal, or accept any known result code. Rows marked alpha go on to an RGBA comparison and to a
// round trip through an in-memory host. Handle slots are the state shared between cases, so
// handles are closed on every path and each case ends by proving that four can be opened.
struct CorpusFile {
    fs::path setDir;  // the folder holding MANIFEST.tsv
    std::string file;
    std::string type;
    int bitCount = 0;
    int width = 0;
    // Negative when the file stores its top line first; the sign is checked apart from the size.
    int height = 0;
    // One of match, refuse or nocrash; another value makes the case fail with that text in the
    // message.
    std::string expect;
    // The number of images in the file, and so the upper bound of every loop that selects images.
    int elements = 1;
    bool alpha = false;  // ref/ holds an RGBA reference (.pam) of every image
};

// The environment wins over the build's setting; both default beside the source tree.
fs::path corpusDir() {
    // A variable that is set but empty counts as unset, so it cannot turn the corpus path into an
    // empty one.
    if (const char* env = std::getenv("BMPLINE_CORPUS_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    const std::string configured = BMPLINE_CORPUS_DIR;
    if (!configured.empty()) {
        return configured;
    }
    return fs::path(BMPLINE_SOURCE_DIR) / ".." / "shared" / "corpus";
}

// Empty fields between tabs are kept, so later columns stay in place, but a tab at the very end
// adds no field: "a", tab, tab, "b" gives three fields, while "a", tab gives one.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

// Columns are found by name, so added columns do not break the walk.
std::vector<CorpusFile> readManifest(const fs::path& manifest) {
    std::vector<CorpusFile> rows;
    std::ifstream in(manifest);
    std::string line;
    if (!std::getline(in, line)) {
        return rows;
    }
    const std::vector<std::string> header = splitTabs(line);
    // Gives the position of a header name, or -1 when the manifest has no such column. With
    // repeated names the first one wins.
    auto column = [&](const char* name) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int file = column("file"), type = column("type"), bpp = column("bpp"),
              width = column("width"), height = column("height"), expect = column("expect_all"),
              elements = column("elements"), alpha = column("alpha");
    // All eight columns are required. Passing this check is what makes the positions usable as
    // subscripts below; a manifest that lacks one contributes no rows.
    if (file < 0 || type < 0 || bpp < 0 || width < 0 || height < 0 || expect < 0 || elements < 0 ||
        alpha < 0) {
        return rows;
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> f = splitTabs(line);
        // Blank and short lines are skipped. A row at least as long as the header has a field at
        // every position found above.
        if (f.size() < header.size()) {
            continue;
        }
        CorpusFile row;
        row.setDir = manifest.parent_path();
        row.file = f[file];
        row.type = f[type];
        row.expect = f[expect];
        row.alpha = f[alpha] == "yes";
        // std::stoi throws on text that is no number and on values outside int. Catching it here
        // matters because rows are read during test registration, where an escaping exception
        // would stop the whole program rather than fail one case.
        try {
            row.bitCount = std::stoi(f[bpp]);
            row.width = std::stoi(f[width]);
            row.height = std::stoi(f[height]);
            row.elements = std::stoi(f[elements]);
        } catch (const std::exception&) {
            row.expect = "an unreadable manifest row";  // fails its case, naming the file
        }
        rows.push_back(row);
    }
    return rows;
}

// Returns an empty list when the corpus folder is absent, which leads to no cases instead of an
// error.
std::vector<fs::path> findManifests() {
    std::vector<fs::path> manifests;
    std::error_code ec;
    const fs::path dir = corpusDir();
    if (!fs::is_directory(dir, ec)) {
        return manifests;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file() && entry.path().filename() == "MANIFEST.tsv") {
            manifests.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order, so sorting keeps the order of the cases the same
    // from run to run.
    std::sort(manifests.begin(), manifests.end());
    return manifests;
}

std::vector<CorpusFile> allCorpusFiles() {
    std::vector<CorpusFile> files;
    for (const fs::path& manifest : findManifests()) {
        // The loop takes each row by non-const reference so that it can be moved out of the
        // temporary vector.
        for (CorpusFile& row : readManifest(manifest)) {
            files.push_back(std::move(row));
        }
    }
    return files;
}

// Once filled, samples holds exactly channels * width * height bytes, one byte per channel. The
// comparison relies on this.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;                   // R, G, B, or R, G, B, A
    std::vector<std::uint8_t> samples;  // top-down
};

// The next header number of a netpbm file; comments allowed before it.
bool readNumber(std::istream& in, int& value) {
    in >> std::ws;
    // A loop, since several comment lines may follow one another, with white space between them.
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    return static_cast<bool>(in >> value);
}

// Binary PPM (P6) or PAM (P7, RGB_ALPHA), maxval 255.
bool readNetpbm(const fs::path& path, Picture& picture) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    int maxval = 0;
    if (magic == "P6") {
        picture.channels = 3;
        if (!readNumber(in, picture.width) || !readNumber(in, picture.height) ||
            !readNumber(in, maxval)) {
            return false;
        }
        // Exactly one byte is taken. Skipping white space in general would also swallow leading
        // samples whose values happen to be those of a space or a newline.
        in.get();  // the single whitespace before the samples
    } else if (magic == "P7") {
        std::string word;
        std::string tupleType;
        // Header entries may come in any order and unknown words are passed over. A missing entry
        // leaves its starting value, which the checks after the loop turn down: depth stays 3, the
        // sizes and maxval stay 0.
        while (in >> word && word != "ENDHDR") {
            if (word == "WIDTH") {
                in >> picture.width;
            } else if (word == "HEIGHT") {
                in >> picture.height;
            } else if (word == "DEPTH") {
                in >> picture.channels;
            } else if (word == "MAXVAL") {
                in >> maxval;
            } else if (word == "TUPLTYPE") {
                in >> tupleType;
            }
        }
        // Takes the newline that ends the ENDHDR line, so the read below starts at the first
        // sample.
        in.get();
        if (tupleType != "RGB_ALPHA" || picture.channels != 4) {
            return false;
        }
    } else {
        return false;
    }
    // Samples are read as single bytes and compared as they are, without scaling, so 255 is the
    // one maximum that fits.
    if (maxval != 255 || picture.width <= 0 || picture.height <= 0) {
        return false;
    }
    picture.samples.resize(
        static_cast<std::size_t>(picture.channels * picture.width * picture.height));
    in.read(reinterpret_cast<char*>(picture.samples.data()),
            static_cast<std::streamsize>(picture.samples.size()));
    // A file that ends early is refused; bytes after the last sample are not looked at.
    return in.gcount() == static_cast<std::streamsize>(picture.samples.size());
}

// Arrays have one reference per image, numbered from 0: image 2 of a.bmp is ref/a.bmp.2.ppm. For
// other types the image number is ignored and the name is ref/a.bmp.ppm.
fs::path referencePath(const CorpusFile& c, int image, const char* extension) {
    const std::string name = c.type == "BA" ? c.file + "." + std::to_string(image) : c.file;
    return c.setDir / "ref" / (name + extension);
}

// Expects the code itself, so callers negate the handle of a failed open before asking. IFF_OK
// counts as a result code too.
bool isResultCode(int code) {
    switch (code) {
        case IFF_OK:
        case IFF_NOHANDLE:
        case IFF_INVALID:
        case IFF_UNSUPPORTED:
        case IFF_BADVALUE:
        case IFF_NOMEMORY:
        case IFF_BADFORMAT:
        case IFF_OPENFAILED:
        case IFF_CLOSEFAILED:
        case IFF_READFAILED:
        case IFF_WRITEFAILED:
        case IFF_SEEKFAILED:
            return true;
        default:
            return false;
    }
}

// Reads the image the handle stands at, as R, G, B top-down, or with RGBA
// delivery on as R, G, B, A.
void decodeCurrentImage(std::int16_t handle, const IffImageDescription& description, bool rgba,
                        Picture& picture) {
    // The index layout gives one byte per palette index, or one per channel for RGB, which is what
    // the line size check below expects. A failed ASSERT leaves only this function, so callers
    // must look at HasFatalFailure before they use the picture.
    ASSERT_EQ(IFFCONTROL(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    std::int16_t lineBytes = 0;
    ASSERT_EQ(IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &lineBytes), IFF_OK);
    const bool rgb = description.colourClass == IFF_CLASS_RGB;
    const int channels = rgba ? 4 : 3;
    const int width = description.width;
    const int lines = std::abs(description.height);
    // Lines carry no padding here: a 5 pixel line is 5 bytes as indices, 15 as RGB and 20 as RGBA.
    // The copy loop steps through the line on that basis.
    ASSERT_EQ(lineBytes, rgb ? channels * width : width);

    // Room for 256 entries of three bytes, so any index byte stays inside: index 255 reads bytes
    // 765 to 767. Entries that are not filled in stay black.
    std::vector<std::uint8_t> palette(768, 0);
    if (!rgb) {
        ASSERT_EQ(IFFCONTROL(handle, IFFC_PALETTE, 0, 0, palette.data()), IFF_OK);
    }
    picture.width = width;
    picture.height = lines;
    picture.channels = channels;
    picture.samples.assign(static_cast<std::size_t>(channels * width * lines), 0);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    for (int stored = 0; stored < lines; ++stored) {
        ASSERT_EQ(IFFGETLINE(handle, 1, line.data(), 0), IFF_OK) << "stored line " << stored;
        // A positive height stores the bottom line first.
        const int row = description.height > 0 ? lines - 1 - stored : stored;
        std::uint8_t* out =
            picture.samples.data() + static_cast<std::size_t>(channels * width * row);
        for (int x = 0; x < width; ++x) {
            // An RGB line already holds the samples of the pixel; otherwise its byte selects a
            // palette entry.
            const std::uint8_t* sample = rgb ? &line[channels * x] : &palette[3 * line[x]];
            std::copy(sample, sample + channels, out + channels * x);
        }
    }
    if (rgba) {
        EXPECT_EQ(IFFGETLINE(handle, 1, line.data(), 0), IFF_READFAILED) << "a line past the image";
    }
}

// Names the first differing pixel, so a failure says where to look.
void expectSamePicture(const Picture& got, const Picture& want) {
    // These three must be fatal: equal sizes and channels mean equal sample counts, without which
    // the loop could index past the end of got.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.channels, want.channels);
    for (std::size_t i = 0; i < want.samples.size(); ++i) {
        if (got.samples[i] != want.samples[i]) {
            const auto channels = static_cast<std::size_t>(want.channels);
            // Samples are interleaved, so a sample's position splits into pixel and channel. With
            // 3 channels and width 10, sample 64 is channel 1 of pixel 21, which is reported as
            // (1, 2).
            const std::size_t pixel = i / channels;
            FAIL() << "pixel (" << pixel % static_cast<std::size_t>(want.width) << ", "
                   << pixel / static_cast<std::size_t>(want.width) << ") channel " << i % channels
                   << ": got " << int{got.samples[i]} << ", reference " << int{want.samples[i]};
        }
    }
}

// Closes a handle that a failed assertion left open, so later cases find a free slot.
struct OpenHandle {
    // A negative value means there is nothing to close, which covers both a failed open and a
    // released handle.
    std::int16_t handle;
    ~OpenHandle() {
        if (handle >= 0) {
            IFFCLOSE(handle);
        }
    }
    // Gives up ownership, so that a test can close the handle itself and check the result without
    // the destructor closing it again.
    std::int16_t release() { return std::exchange(handle, std::int16_t{-1}); }
};

void expectMatch(const CorpusFile& c, const fs::path& path) {
    // Declared before the handle so that it outlives it. The loop below passes no description when
    // it selects an image, yet expects this one to describe the new image.
    IffImageDescription description{};
    OpenHandle open{IFFOPEN(fileName(path).c_str(), IFF_MODE_READ, &description)};
    const std::int16_t handle = open.handle;
    ASSERT_GE(handle, 0) << "IFFOPEN gave " << handle;
    std::int16_t count = 0;
    EXPECT_EQ(IFFCONTROL(handle, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
    EXPECT_EQ(count, c.elements);

    // The manifest describes the first image; each reference gives every image's size.
    EXPECT_EQ(description.width, c.width);
    EXPECT_EQ(std::abs(description.height), std::abs(c.height));
    // Checks the storage direction, which the comparison of absolute heights cannot see.
    EXPECT_EQ(description.height < 0, c.height < 0);
    // 16- and 32-bit pixels arrive as red, green, blue; 2-bit ones as 4-bit indices.
    if (c.bitCount == 16 || c.bitCount == 24 || c.bitCount == 32) {
        EXPECT_EQ(description.colourClass, IFF_CLASS_RGB);
        EXPECT_EQ(description.bitsPerSample, 8);
    } else {
        EXPECT_EQ(description.bitsPerSample, c.bitCount == 2 ? 4 : c.bitCount);
    }

    const bool array = c.type == "BA";
    for (int k = 0; k < c.elements; ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k);
        if (array) {
            // Arrays select every image, number 0 included, so selecting the image the handle
            // already stands at is exercised as well.
            ASSERT_EQ(IFFCONTROL(handle, IFFC_SELECTIMAGE, 0, k, nullptr), IFF_OK);
        }
        const fs::path ref = referencePath(c, k, ".ppm");
        Picture want;
        ASSERT_TRUE(readNetpbm(ref, want)) << "cannot read " << ref;
        EXPECT_EQ(description.width, want.width);
        EXPECT_EQ(std::abs(description.height), want.height);
        Picture got;
        decodeCurrentImage(handle, description, false, got);
        // Leaves the loop rather than the function, so the close below is still checked.
        // HasFatalFailure looks at the whole test, not just at the call above.
        if (testing::Test::HasFatalFailure()) {
            break;
        }
        expectSamePicture(got, want);
        if (!c.alpha) {
            // No transparency: the code says so, and the image stays as it was.
            const IffImageDescription before = description;
            EXPECT_EQ(IFFCONTROL(handle, IFFC_BMPALPHA, 1, 0, nullptr), IFF_UNSUPPORTED);
            // Compares the whole structure byte for byte, so a refused request may not change any
            // field of it.
            EXPECT_EQ(std::memcmp(&before, &description, sizeof description), 0);
        }
    }
    EXPECT_EQ(IFFCLOSE(open.release()), IFF_OK);
}

// Every image as RGBA against its .pam. RGBA delivery is turned on once, for
// the first image: selection keeps it for the others.
void expectAlphaMatch(const CorpusFile& c, const fs::path& path) {
    IffImageDescription description{};
    OpenHandle open{IFFOPEN(fileName(path).c_str(), IFF_MODE_READ, &description)};
    const std::int16_t handle = open.handle;
    // A fresh open is used, so decoding starts again at the first image with none of its lines
    // read.
    ASSERT_GE(handle, 0) << "IFFOPEN gave " << handle;
    ASSERT_EQ(IFFCONTROL(handle, IFFC_BMPALPHA, 1, 0, nullptr), IFF_OK);
    for (int k = 0; k < c.elements; ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k << " with alpha");
        // The handle stands at image 0 after opening, so only later images need selecting.
        if (k > 0) {
            ASSERT_EQ(IFFCONTROL(handle, IFFC_SELECTIMAGE, 0, k, nullptr), IFF_OK);
        }
        const fs::path ref = referencePath(c, k, ".pam");
        Picture want;
        ASSERT_TRUE(readNetpbm(ref, want)) << "cannot read " << ref;
        // With RGBA delivery on, every image must present itself as 8-bit RGB, whatever bit count
        // the manifest gives.
        EXPECT_EQ(description.colourClass, IFF_CLASS_RGB);
        EXPECT_EQ(description.bitsPerSample, 8);
        EXPECT_EQ(description.width, want.width);
        EXPECT_EQ(std::abs(description.height), want.height);
        Picture got;
        decodeCurrentImage(handle, description, true, got);
        if (testing::Test::HasFatalFailure()) {
            break;
        }
        expectSamePicture(got, want);
    }
    EXPECT_EQ(IFFCLOSE(open.release()), IFF_OK);
}

// One image of an icon file as the reader gives it with RGBA delivery.
struct IconImage {
    std::int16_t type = 0;
    std::int16_t hotspot[2] = {};
    std::int16_t display[2] = {};
    // A copy taken while this image is selected, since the caller's description changes with the
    // next selection.
    IffImageDescription description{};
    std::vector<std::uint8_t> rgba;  // stored order
};

// Serves both the original and the rewritten file, so the two lists are gathered in the same way
// and can be compared image by image. The description must be the one given to IFFOPEN, because
// its size is read again after each selection.
void readIconImages(std::int16_t handle, IffImageDescription& description, int elements,
                    std::vector<IconImage>& images) {
    ASSERT_EQ(IFFCONTROL(handle, IFFC_BMPALPHA, 1, 0, nullptr), IFF_OK);
    for (int k = 0; k < elements; ++k) {
        if (k > 0) {
            ASSERT_EQ(IFFCONTROL(handle, IFFC_SELECTIMAGE, 0, k, nullptr), IFF_OK);
        }
        IconImage image;
        ASSERT_EQ(IFFCONTROL(handle, IFFC_BMPTYPE, 0, 0, &image.type), IFF_OK);
        // Plain bitmaps (the alpha bit fields) have none.
        ASSERT_EQ(IFFCONTROL(handle, IFFC_BMPHOTSPOT, 0, 0, image.hotspot),
                  image.type == IFF_TYPE_BITMAP ? IFF_UNSUPPORTED : IFF_OK);
        ASSERT_EQ(IFFCONTROL(handle, IFFC_BMPDISPLAYSIZE, 0, 0, image.display), IFF_OK);
        image.description = description;
        const int height = std::abs(description.height);
        image.rgba.resize(static_cast<std::size_t>(4 * description.width * height));
        // Asks for all lines in one call, unlike the line by line decoding above. They are kept in
        // stored order, ready to be handed to IFFPUTLINE unchanged.
        ASSERT_EQ(IFFGETLINE(handle, static_cast<std::uint16_t>(height), image.rgba.data(), 0),
                  IFF_OK);
        images.push_back(std::move(image));
    }
}

// Every image of a real file with transparency (icons, pointers, alpha bit
// fields) written again with the same type, size, hotspot, display size and
// header form (colour at 24 bits) reads back to the same RGBA, masks included.
void expectRewriteMatches(const CorpusFile& c, const fs::path& path) {
    IffImageDescription description{};
    OpenHandle open{IFFOPEN(fileName(path).c_str(), IFF_MODE_READ, &description)};
    ASSERT_GE(open.handle, 0) << "IFFOPEN gave " << open.handle;
    std::int16_t kind = 0;
    ASSERT_EQ(IFFCONTROL(open.handle, IFFC_BMPHEADER, 0, 0, &kind), IFF_OK);
    // Arrays are written again in their elements' header form, core or 2.x.
    std::int32_t elementInfo = 0;
    if (kind == IFF_HEADER_ARRAY) {
        std::ifstream in(path, std::ios::binary);
        // Zeroed first, so a short read leaves defined bytes for the test below.
        std::uint8_t start[20] = {};
        in.read(reinterpret_cast<char*>(start), sizeof start);
        // Byte 16 shows the first element's header form: 26, which is 14 + 12, selects the 12-byte
        // form and any other value the 64-byte one. The same byte of the rewritten file is checked
        // against this choice further down.
        elementInfo = start[16] == 14 + 12 ? 12 : 64;
    }
    std::vector<IconImage> images;
    readIconImages(open.handle, description, c.elements, images);
    // Stops here if reading failed part way, as the list would then be short. An earlier fatal
    // failure in the same test also stops the rewrite.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // Declared before the handle that writes to it, so on an early return the handle is closed
    // while the host still exists.
    MemoryHost written;
    OpenHandle writing{-1};
    for (std::size_t k = 0; k < images.size(); ++k) {
        const IconImage& image = images[k];
        // Icons and pointers of these two types are described as 1-bit images; everything else is
        // written as RGB with 8 bits per sample.
        const bool mono = image.type == IFF_TYPE_ICON || image.type == IFF_TYPE_POINTER;
        // The new file is always described with a positive height. Lines are written and compared
        // in stored order, so a file with a negative height still matches line for line.
        const auto height = static_cast<std::int16_t>(std::abs(image.description.height));
        IffImageDescription d =
            describeImage(image.description.width, height, mono ? IFF_CLASS_BILEVEL : IFF_CLASS_RGB,
                          mono ? 1 : 8);
        // The first image opens the file and fixes the header form for all of it; each later one
        // is added to the same handle with a description of its own.
        if (k == 0) {
            writing.handle = IFFOPEN(written.name(), IFF_MODE_WRITE | HOST_STREAMS, &d);
            ASSERT_GE(writing.handle, 0);
            ASSERT_EQ(IFFCONTROL(writing.handle, IFFC_BMPHEADER, kind, elementInfo, nullptr),
                      IFF_OK);
        } else {
            ASSERT_EQ(IFFCONTROL(writing.handle, IFFC_BMPNEXTIMAGE, 0, 0, &d), IFF_OK);
        }
        const std::int16_t h = writing.handle;
        // A writable copy, because the image is const here. It is used again for the display size
        // once the hotspot has been passed on.
        std::int16_t pair[2] = {image.hotspot[0], image.hotspot[1]};
        // Type, alpha and hotspot are set anew for each image, and before its lines are put.
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPTYPE, image.type, 0, nullptr), IFF_OK);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr), IFF_OK);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHOTSPOT, 0, 0, pair), IFF_OK);
        if (kind == IFF_HEADER_ARRAY) {
            std::memcpy(pair, image.display, sizeof pair);
            ASSERT_EQ(IFFCONTROL(h, IFFC_BMPDISPLAYSIZE, 0, 0, pair), IFF_OK);
        }
        ASSERT_EQ(IFFPUTLINE(h, static_cast<std::uint16_t>(d.height), image.rgba.data(), 0),
                  IFF_OK);
        // Closed inside the loop, right after the last image, so that the result is checked and
        // the file is complete before its bytes are read.
        if (k + 1 == images.size()) {
            ASSERT_EQ(IFFCLOSE(writing.release()), IFF_OK);
        }
    }
    if (kind == IFF_HEADER_ARRAY) {
        ASSERT_GT(written.bytes().size(), 16u);
        EXPECT_EQ(written.bytes()[16], 14 + elementInfo);
    }
    // A second host starts from the finished bytes, so the reading below depends on nothing but
    // what was written.
    MemoryHost again(written.bytes());
    IffImageDescription back{};
    OpenHandle reading{IFFOPEN(again.name(), IFF_MODE_READ | HOST_STREAMS, &back)};
    ASSERT_GE(reading.handle, 0);
    std::vector<IconImage> rewritten;
    readIconImages(reading.handle, back, c.elements, rewritten);
    // Fatal, because the loop indexes both lists with the same number.
    ASSERT_EQ(rewritten.size(), images.size());
    for (std::size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k << " written again");
        EXPECT_EQ(rewritten[k].type, images[k].type);
        EXPECT_EQ(rewritten[k].hotspot[0], images[k].hotspot[0]);
        EXPECT_EQ(rewritten[k].hotspot[1], images[k].hotspot[1]);
        EXPECT_EQ(rewritten[k].display[0], images[k].display[0]);
        EXPECT_EQ(rewritten[k].display[1], images[k].display[1]);
        // Compares length and content together; the alpha bytes carry the masks, so a changed mask
        // shows up here.
        EXPECT_EQ(rewritten[k].rgba, images[k].rgba);
    }
}

void expectRefusal(const fs::path& path) {
    IffImageDescription description{};
    const std::int16_t handle = IFFOPEN(fileName(path).c_str(), IFF_MODE_READ, &description);
    // Not fatal, so that a file which opens against expectation still reaches the close below.
    EXPECT_LT(handle, 0);
    EXPECT_TRUE(isResultCode(-handle)) << handle;
    if (handle >= 0) {
        IFFCLOSE(handle);
    }
}

// Damaged files: any pixels will do, as long as every answer is a result code.
void expectResultCodesOnly(const CorpusFile& c, const fs::path& path) {
    IffImageDescription description{};
    OpenHandle open{IFFOPEN(fileName(path).c_str(), IFF_MODE_READ, &description)};
    const std::int16_t handle = open.handle;
    // A damaged file may be refused at once, and that is a valid outcome as long as the code is a
    // known one.
    if (handle < 0) {
        EXPECT_TRUE(isResultCode(-handle)) << handle;
        return;
    }
    for (const std::int16_t layout : {IFF_LAYOUT_INDEX, IFF_LAYOUT_SCALED}) {
        ASSERT_EQ(IFFCONTROL(handle, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
        std::int16_t lineBytes = 0;
        ASSERT_EQ(IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &lineBytes), IFF_OK);
        ASSERT_GT(lineBytes, 0);
        std::uint8_t palette[768];
        // The palette is asked for whatever the colour class, so a refusal is as good as a palette
        // here.
        EXPECT_TRUE(isResultCode(IFFCONTROL(handle, IFFC_PALETTE, 0, 0, palette)));
        // Returns to the first line, so the second layout reads the image from its start as well.
        EXPECT_TRUE(isResultCode(IFFSEEK(handle, 0)));
        std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
        // Two lines more than the manifest's height, so reading past the end is tried too: a
        // height of -7 gives 9 reads.
        const int lines = std::abs(c.height) + 2;
        for (int i = 0; i < lines; ++i) {
            const std::int16_t rc = IFFGETLINE(handle, 1, line.data(), 0);
            EXPECT_TRUE(isResultCode(rc)) << "line " << i << " gave " << rc;
        }
        if (description.compression != 0) {
            break;  // run-length data cannot be read a second time
        }
    }
    EXPECT_TRUE(isResultCode(IFFCLOSE(open.release())));
}

// Keeps test listings readable: a case prints as its file.
void PrintTo(const CorpusFile& c, std::ostream* out) {
    *out << c.setDir.filename().string() << "/" << c.file << " (" << c.expect << ")";
}

class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, FileBehavesAsManifestSays) {
    const CorpusFile& c = GetParam();
    const fs::path path = c.setDir / c.file;
    ASSERT_TRUE(fs::is_regular_file(path)) << path << " is listed but missing";
    if (c.expect == "match") {
        expectMatch(c, path);
        // Done only for files expected to match, each step with a new handle. The plain comparison
        // comes first and also covers files with transparency.
        if (c.alpha) {
            expectAlphaMatch(c, path);
            expectRewriteMatches(c, path);
        }
    } else if (c.expect == "refuse") {
        expectRefusal(path);
    } else if (c.expect == "nocrash") {
        expectResultCodesOnly(c, path);
    } else {
        FAIL() << "unknown expect value '" << c.expect << "'";
    }
    // Whatever happened, every handle slot is free again.
    MemoryHost hosts[4];
    std::int16_t opened[4];
    int taken = 0;
    for (MemoryHost& host : hosts) {
        IffImageDescription d = describeImage(1, 1, IFF_CLASS_BILEVEL, 1);
        opened[taken] = IFFOPEN(host.name(), IFF_MODE_WRITE_RAW | HOST_STREAMS, &d);
        // A failed open does not advance the count, so its entry is overwritten by the next try
        // and the first taken entries are always open handles, which the loop below can close.
        taken += opened[taken] >= 0 ? 1 : 0;
    }
    EXPECT_EQ(taken, 4) << "a handle stayed taken";
    for (int i = 0; i < taken; ++i) {
        IFFCLOSE(opened[i]);
    }
}

// Google Test allows only letters, digits and underscores in these names and needs each to be
// unique. The folder name keeps equal file names in different sets apart: a-1.bmp in folder set
// becomes set_a_1_bmp. Two files of one folder that differ only in punctuation would collide.
std::string caseName(const testing::TestParamInfo<CorpusFile>& info) {
    std::string name = info.param.setDir.filename().string() + "_" + info.param.file;
    for (char& ch : name) {
        const bool alnum =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, Corpus, testing::ValuesIn(allCorpusFiles()), caseName);
// Without this, Google Test reports a parameterized suite with no cases as a failure, which would
// happen wherever the corpus is absent.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

// Without the corpus the cases above do not exist; CI must notice that.
TEST(CorpusPresence, ManifestsAreFound) {
    const std::vector<CorpusFile> files = allCorpusFiles();
    if (files.empty()) {
        const std::string message = "no MANIFEST.tsv rows under " + corpusDir().string() +
                                    " (set BMPLINE_CORPUS_DIR); the corpus tests did not run";
        // Being set is enough, whatever the value. Elsewhere a missing corpus only skips this
        // test.
        if (std::getenv("CI") != nullptr) {
            FAIL() << message;
        }
        GTEST_SKIP() << message;
    }
    EXPECT_GT(files.size(), 1u);
    // At least one row must have RGBA references, or the alpha comparison and the rewrite would
    // never run without anyone noticing.
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const CorpusFile& c) {
        return c.alpha;
    })) << "no RGBA references";
}

}  // namespace
