/*
 * Moves BMP pixels between files and the tool's Image type through the handle-based IFF calls,
 * turning their result codes into ToolError exceptions that carry a path or name. On the reading
 * side, opening fills a description, takeFacts condenses it into facts_, and readPixels relies on
 * those facts for sizes, channels and row order, so a different image has to be selected before
 * its pixels are read. Writing is a single function that opens, configures, sends rows and closes.
 * The closing functions map header kinds and colour classes to fixed words.
 */
#include "bmp_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "result_names.h"

namespace bmpline::tool {
namespace {

// A palette transfer is at most 256 red-green-blue entries.
constexpr int PALETTE_TRANSFER_BYTES = 768;

// Says why a file cannot be opened before the module is asked, since its
// open failure carries no reason.
void checkReadable(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    // A directory passes stat and can pass the read check below, so it is rejected separately with
    // its own message.
    if (S_ISDIR(status.st_mode)) {
        throw ToolError(path, "is a directory, not a file");
    }
    if (access(path.c_str(), R_OK) != 0) {
        throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    }
}

}  // namespace

// The open call returns either a handle or a negated result code, which is why a negative value is
// flipped before it is described. The module gets the address of description_, and takeFacts reads
// that member, so the facts can only be taken after the open has succeeded.
BmpReader::BmpReader(const std::string& path) : path_(path) {
    checkReadable(path);
    const std::int16_t handle = IFFOPEN(path.c_str(), IFF_MODE_READ, &description_);
    if (handle < 0) {
        throw ToolError(path, describeResult(-handle), -handle);
    }
    handle_ = handle;
    std::int16_t value = 0;
    if (const int rc = IFFCONTROL(handle_, IFFC_BMPHEADER, 0, 0, &value); rc != IFF_OK) {
        fail("asking for the header kind", rc);
    }
    headerKind_ = value;
    value = 0;
    if (const int rc = IFFCONTROL(handle_, IFFC_IMAGECOUNT, 0, 0, &value); rc != IFF_OK) {
        fail("asking for the image count", rc);
    }
    imageCount_ = value;
    takeFacts();
}

// A handle of -1 means close() has already run, so nothing is closed twice.
BmpReader::~BmpReader() {
    if (handle_ >= 0) {
        (void)IFFCLOSE(handle_);  // an error path; the first failure was reported
    }
}

// Use this rather than the destructor when a failed close must be reported. The member is set to
// -1 before the call, so even if closing throws, the destructor will not close the same handle
// again.
void BmpReader::close() {
    const std::int16_t handle = handle_;
    handle_ = -1;
    if (const int rc = IFFCLOSE(handle); rc != IFF_OK) {
        throw ToolError(path_, "closing: " + describeResult(rc), rc);
    }
}

void BmpReader::fail(const std::string& what, int code) const {
    throw ToolError(path_, what + ": " + describeResult(code), code);
}

// Indices count from zero: with 3 images, 0 to 2 are accepted and 3 is refused with the count in
// the message. Choosing the current image again returns early without calling the module. If the
// module refuses the selection, selected_ and facts_ still describe the previous image.
void BmpReader::select(int index) {
    if (index < 0 || index >= imageCount_) {
        throw ToolError(path_, "has " + std::to_string(imageCount_) +
                                   (imageCount_ == 1 ? " image" : " images") +
                                   "; there is no image " + std::to_string(index));
    }
    if (index == selected_) {
        return;
    }
    if (const int rc = IFFCONTROL(handle_, IFFC_SELECTIMAGE, 0, index, nullptr); rc != IFF_OK) {
        fail("selecting image " + std::to_string(index), rc);
    }
    selected_ = index;
    takeFacts();
}

// Runs after opening and after each change of image, and counts on description_ describing the
// selected image by then. Resetting facts_ first keeps one image's resolution from carrying over
// to another that has none.
void BmpReader::takeFacts() {
    facts_ = {};
    facts_.width = description_.width;
    facts_.height = description_.height;
    facts_.colourClass = description_.colourClass;
    // The description counts bits per sample while facts_.bits counts bits per pixel, so an RGB
    // image becomes 24 and other classes keep their value, such as 4 for a 4-bit palette image.
    facts_.bits = description_.colourClass == IFF_CLASS_RGB ? 24 : description_.bitsPerSample;
    facts_.compressed = description_.compression != 0;
    std::int32_t slots[2] = {0, 0};
    const int rc = IFFCONTROL(handle_, IFFC_RESOLUTION, 3, 0, slots);
    if (rc == IFF_OK) {
        facts_.hasResolutionFields = true;
        facts_.xDpi = slots[0];
        facts_.yDpi = slots[1];
    } else if (rc != IFF_UNSUPPORTED) {  // the core header has no resolution fields
        fail("asking for the resolution", rc);
    }
}

// Returns the selected image with its rows top-down, whatever order the file stores them in. A
// negative height marks top-down storage, so its absolute value gives the row count and its sign
// is consulted again when rows are placed.
Image BmpReader::readPixels() {
    Image image;
    image.width = facts_.width;
    image.height = std::abs(facts_.height);
    image.xDpi = facts_.xDpi;
    image.yDpi = facts_.yDpi;
    // One byte per pixel holding the index; 24-bit pixels come as red, green, blue.
    if (const int rc = IFFCONTROL(handle_, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
        rc != IFF_OK) {
        fail("choosing the sample layout", rc);
    }
    std::int16_t lineBytes = 0;
    if (const int rc = IFFCONTROL(handle_, IFFC_LINESIZE, 0, 0, &lineBytes); rc != IFF_OK) {
        fail("asking for the line size", rc);
    }
    const int channels = facts_.bits == 24 ? 3 : 1;
    // The copy below takes width times channels bytes from each line buffer, so a shorter line
    // would be read past its end. An RGB image 5 pixels wide needs at least 15 bytes; a longer
    // line is accepted and its tail ignored.
    if (lineBytes < image.width * channels) {
        fail("line size " + std::to_string(lineBytes), IFF_BADVALUE);
    }
    if (facts_.bits == 24) {
        image.kind = PixelKind::rgb;
        image.depth = 8;
    } else {
        std::uint8_t transfer[PALETTE_TRANSFER_BYTES] = {};
        if (const int rc = IFFCONTROL(handle_, IFFC_PALETTE, 0, 0, transfer); rc != IFF_OK) {
            fail("reading the palette", rc);
        }
        // A gray image's palette is the ramp, so its indices are the gray levels.
        image.kind = facts_.colourClass == IFF_CLASS_GRAY ? PixelKind::gray : PixelKind::indexed;
        image.depth = facts_.bits;
        if (image.kind == PixelKind::indexed) {
            // The palette gets one entry for each index the depth can express: 4 bits give 16. At
            // 8 bits the last entry, 255, uses transfer bytes 765 to 767, exactly the end of the
            // buffer.
            const int entries = 1 << facts_.bits;
            image.palette.resize(entries);
            for (int i = 0; i < entries; ++i) {
                image.palette[i] = {transfer[3 * i], transfer[3 * i + 1], transfer[3 * i + 2]};
            }
        }
    }
    image.samples.resize(image.pixelCount() * channels);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    const std::size_t rowValues = static_cast<std::size_t>(image.width) * channels;
    for (int stored = 0; stored < image.height; ++stored) {
        if (const int rc = IFFGETLINE(handle_, 1, line.data(), 0); rc != IFF_OK) {
            fail("reading line " + std::to_string(stored + 1) + " of " +
                     std::to_string(image.height),
                 rc);
        }
        // Stored bottom-up unless the height is negative.
        const int row = facts_.height > 0 ? image.height - 1 - stored : stored;
        std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(rowValues),
                  image.samples.begin() + static_cast<std::ptrdiff_t>(row * rowValues));
    }
    return image;
}

// Opens path but names shownName in errors, so the two may differ. Rows in the Image are top-down
// and are sent in reverse. The samples must hold height times width times channels values, since
// they are indexed without a check.
void writeBmp(const std::string& path, const std::string& shownName, const Image& image,
              const BmpWriteOptions& options) {
    auto fail = [&](const std::string& what, int code) {
        throw ToolError(shownName, what + ": " + describeResult(code), code);
    };
    IffImageDescription description{};
    description.width = static_cast<std::int16_t>(image.width);
    description.height = static_cast<std::int16_t>(image.height);
    int bits = image.depth;
    switch (image.kind) {
        case PixelKind::rgb:
            description.colourClass = IFF_CLASS_RGB;
            bits = 24;
            break;
        case PixelKind::gray:
            description.colourClass = IFF_CLASS_GRAY;
            break;
        case PixelKind::indexed:
            // A two-colour indexed image has a class of its own; readPixels turns it back into an
            // indexed image with two palette entries.
            description.colourClass = image.depth == 1 ? IFF_CLASS_BILEVEL : IFF_CLASS_PALETTE;
            break;
    }
    // The reverse of the conversion in takeFacts: 24 bits per pixel are described as 8 per sample,
    // while gray and indexed depths pass through unchanged.
    description.bitsPerSample = static_cast<std::int16_t>(bits == 24 ? 8 : bits);
    description.compression = options.rle ? 1 : 0;

    const std::int16_t handle = IFFOPEN(path.c_str(), IFF_MODE_WRITE, &description);
    if (handle < 0) {
        fail("opening for writing", -handle);
    }
    // Whatever fails below, the handle is closed; a recorded failure keeps the
    // module from finishing the file, which the caller then removes.
    struct Closer {
        std::int16_t handle;
        bool open = true;
        ~Closer() {
            if (open) (void)IFFCLOSE(handle);
        }
    } closer{handle};

    if (const int rc = IFFCONTROL(handle, IFFC_BMPHEADER,
                                  static_cast<std::int16_t>(options.headerKind), 0, nullptr);
        rc != IFF_OK) {
        fail("choosing the header", rc);
    }
    if (const int rc = IFFCONTROL(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
        rc != IFF_OK) {
        fail("choosing the sample layout", rc);
    }
    if (image.kind == PixelKind::indexed) {
        // Layout 1 takes the entries one after the other; missing ones are black.
        std::uint8_t transfer[PALETTE_TRANSFER_BYTES] = {};
        // Entry i fills bytes 3i to 3i+2, so entry 2 goes to bytes 6, 7 and 8. The limit of 256
        // keeps a longer palette from overrunning the buffer.
        for (std::size_t i = 0; i < image.palette.size() && i < 256; ++i) {
            transfer[3 * i] = image.palette[i].r;
            transfer[3 * i + 1] = image.palette[i].g;
            transfer[3 * i + 2] = image.palette[i].b;
        }
        if (const int rc = IFFCONTROL(handle, IFFC_PALETTE, 0, 0, transfer); rc != IFF_OK) {
            fail("setting the palette", rc);
        }
    }
    // Both values must lie in 1 to 65535 or neither is written: 70000 by 72 leaves the resolution
    // unset without an error. The OS/2 1.x header is skipped because it has no fields for it.
    const bool dpiFits =
        image.xDpi > 0 && image.yDpi > 0 && image.xDpi <= 65535 && image.yDpi <= 65535;
    if (options.headerKind != IFF_HEADER_OS2 && dpiFits) {
        std::int32_t slots[2] = {image.xDpi, image.yDpi};
        if (const int rc = IFFCONTROL(handle, IFFC_RESOLUTION, 3, 0, slots); rc != IFF_OK) {
            fail("setting the resolution", rc);
        }
    }
    std::int16_t lineBytes = 0;
    if (const int rc = IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &lineBytes); rc != IFF_OK) {
        fail("asking for the line size", rc);
    }
    const std::size_t rowValues = static_cast<std::size_t>(image.width) * image.channels();
    if (static_cast<std::size_t>(lineBytes) < rowValues) {
        fail("line size " + std::to_string(lineBytes), IFF_BADVALUE);
    }
    // The buffer starts zeroed and each row overwrites only the first rowValues bytes, so any
    // extra bytes the module asks for stay zero.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    for (int stored = 0; stored < image.height; ++stored) {
        const std::size_t row = static_cast<std::size_t>(image.height - 1 - stored);  // bottom-up
        for (std::size_t i = 0; i < rowValues; ++i) {
            line[i] = static_cast<std::uint8_t>(image.samples[row * rowValues + i]);
        }
        if (const int rc = IFFPUTLINE(handle, 1, line.data(), 0); rc != IFF_OK) {
            fail("writing line " + std::to_string(stored + 1) + " of " +
                     std::to_string(image.height),
                 rc);
        }
    }
    // Disarms the guard before the explicit close, so the handle is closed once and the result is
    // checked here; the guard's destructor discards it.
    closer.open = false;
    if (const int rc = IFFCLOSE(handle); rc == IFF_CLOSEFAILED) {
        // Closing flushes what the stream still holds, so this is a write failing late.
        throw ToolError(shownName,
                        "finishing the file: cannot write its last bytes (disk full?) (" +
                            std::string(resultName(rc)) + ")",
                        rc);
    } else if (rc != IFF_OK) {
        fail("finishing the file", rc);
    }
}

// Returns wording for people. The result is a string literal, so callers must not free it, and an
// unlisted kind gets a fallback instead of an error.
const char* headerKindWords(int kind) {
    switch (kind) {
        case IFF_HEADER_WINDOWS:
            return "Windows BMP";
        case IFF_HEADER_OS2:
            return "OS/2 1.x BMP";
        case IFF_HEADER_OS2V2:
            return "OS/2 2.x BMP";
        case IFF_HEADER_ARRAY:
            return "OS/2 bitmap array";
        default:
            return "unknown header";
    }
}

// Covers the same kinds as headerKindWords, but as short lower-case words without spaces. A new
// header kind needs a case in both functions, or it falls through to the unknown text.
const char* headerKindOption(int kind) {
    switch (kind) {
        case IFF_HEADER_WINDOWS:
            return "windows";
        case IFF_HEADER_OS2:
            return "os2";
        case IFF_HEADER_OS2V2:
            return "os2v2";
        case IFF_HEADER_ARRAY:
            return "array";
        default:
            return "unknown";
    }
}

const char* colourClassWords(int colourClass) {
    switch (colourClass) {
        case IFF_CLASS_BILEVEL:
            return "bilevel";
        case IFF_CLASS_GRAY:
            return "gray";
        case IFF_CLASS_PALETTE:
            return "palette colour";
        case IFF_CLASS_RGB:
            return "RGB";
        default:
            return "unknown class";
    }
}

// Single-word, lower-case counterpart of colourClassWords: the palette class is "palette" here and
// "palette colour" there. The two switches have to be extended together.
const char* colourClassKey(int colourClass) {
    switch (colourClass) {
        case IFF_CLASS_BILEVEL:
            return "bilevel";
        case IFF_CLASS_GRAY:
            return "gray";
        case IFF_CLASS_PALETTE:
            return "palette";
        case IFF_CLASS_RGB:
            return "rgb";
        default:
            return "unknown";
    }
}

}  // namespace bmpline::tool
