/*
 * Reads bitmaps as rows of indices, RGB or RGBA and writes images and icon files, all through the
 * module's handles, with failing result codes turned into FileError. A BmpReader owns one handle
 * and keeps the facts of the selected image; the BmpRows made from it read through that same
 * handle, so the reader must stay open and on that image meanwhile. Image and alpha delivery are
 * chosen before rows are made, because both affect the line size. Writing goes the other way
 * through a BmpWriter: header, layout, palette and other settings, then the rows, then finish(). A
 * semaphore shared by readers and writers keeps the handles in use to four.
 */
#include "host/bmp/bmp_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <semaphore>

#include "host/bmp/result_names.h"

namespace bmpline::host {
namespace {

// A palette transfer is at most 256 red-green-blue entries.
constexpr int PALETTE_TRANSFER_BYTES = 768;
// Turns RGBA delivery of the selected image on (1) or off (0).
constexpr std::uint16_t RGBA_DELIVERY = 0x4402;
// Plain lines are read this many bytes' worth at a time, in picture order.
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

// The module's four handles: an open waits here for one rather than failing
// while other threads hold them all.
std::counting_semaphore<4> handleSlots{4};

// One of the module's four handles, held from open to close.
struct HandleSlot {
    // Lets give() be called again without harm; a second release would raise the count above the
    // four handles there are.
    bool held = false;
    void take() {
        // Blocks until another reader or writer gives its slot back. There is no destructor, so
        // whoever takes a slot must see to its return.
        handleSlots.acquire();
        held = true;
    }
    void give() {
        if (held) handleSlots.release();
        held = false;
    }
};

std::string lineOf(int stored, int height) {
    return "reading line " + std::to_string(stored + 1) + " of " + std::to_string(height);
}

}  // namespace

// Flags of 0 make the module take the name as a path and use its default callbacks.
BmpReader::BmpReader(const std::string& path, const std::string& shown)
    : BmpReader(path.c_str(), 0, shown) {}

BmpReader::BmpReader(const void* name, std::uint16_t openFlags, const std::string& shown)
    : shown_(shown) {
    // On success this local slot simply ends with its count still taken; from then on handle_ >= 0
    // means that close() or the destructor has one to release.
    HandleSlot slot;
    slot.take();
    const auto mode = static_cast<std::uint16_t>(IFF_MODE_READ | openFlags);
    const std::int16_t handle = IFFOPEN(name, mode, &description_);
    // A negative handle is a result code with its sign turned, so it is negated back for the
    // message and the exception.
    if (handle < 0) {
        slot.give();
        throw FileError(shown, describeResult(-handle), -handle);
    }
    handle_ = handle;
    std::int16_t value = 0;
    if (const int rc = IFFCONTROL(handle_, IFFC_BMPHEADER, 0, 0, &value); rc != IFF_OK) {
        fail("asking for the header kind", rc);
    }
    // Asked once per file, unlike the facts, which are taken again whenever the image changes.
    headerKind_ = value;
    value = 0;
    if (const int rc = IFFCONTROL(handle_, IFFC_IMAGECOUNT, 0, 0, &value); rc != IFF_OK) {
        fail("asking for the image count", rc);
    }
    imageCount_ = value;
    takeFacts();
}

// For readers that were not closed with close(). A destructor must not throw, so the result is
// dropped; a caller that wants to hear of a failing close calls close() first.
BmpReader::~BmpReader() {
    if (handle_ >= 0) {
        (void)IFFCLOSE(handle_);  // an error path: reported already
        handleSlots.release();
    }
}

// The reader must still be open.
void BmpReader::close() {
    const std::int16_t handle = handle_;
    // Cleared before the close, so that the destructor does not close the handle and release the
    // slot again when this throws.
    handle_ = -1;
    const int rc = IFFCLOSE(handle);
    // Released before the result is looked at, so a failed close gives up its slot as well.
    handleSlots.release();
    if (rc != IFF_OK) {
        throw FileError(shown_, "closing: " + describeResult(rc), rc);
    }
}

void BmpReader::fail(const std::string& what, int code) const {
    throw FileError(shown_, what + ": " + describeResult(code), code);
}

// Stops at the first image that fails. Only FileError gets the image number added; other
// exceptions pass through as they are.
void BmpReader::forEachImage(const std::function<void(int)>& use) {
    for (int k = 0; k < imageCount_; ++k) {
        try {
            select(k);
            use(k);
        } catch (const FileError& error) {
            // With a single image the number would tell the user nothing, so the error goes on
            // unchanged.
            if (imageCount_ == 1) throw;
            // A new exception is built to extend the text; file and result code are carried over
            // so that callers can still tell the cause.
            throw FileError(error.file, "image " + std::to_string(k) + ": " + error.what(),
                            error.resultCode);
        }
    }
}

// Leaves the image as stored, with alpha delivery off. An index outside the file is reported here,
// before the module is asked.
void BmpReader::select(int index) {
    if (index < 0 || index >= imageCount_) {
        throw FileError(shown_, "has " + std::to_string(imageCount_) +
                                    (imageCount_ == 1 ? " image" : " images") +
                                    "; there is no image " + std::to_string(index));
    }
    // Comes before the test for the same index, so that selecting the current image again also
    // resets alpha.
    if (alpha_) deliverAlpha(false);
    if (index == selected_) {
        return;
    }
    if (const int rc = IFFCONTROL(handle_, IFFC_SELECTIMAGE, 0, index, nullptr); rc != IFF_OK) {
        fail("selecting image " + std::to_string(index), rc);
    }
    // Set only after the module agreed, so a failed selection does not count as done and the next
    // call tries again.
    selected_ = index;
    takeFacts();
}

// False means that this image cannot be delivered with alpha and is still usable as it is;
// anything unexpected throws.
bool BmpReader::deliverAlpha(bool on) {
    const int rc = IFFCONTROL(handle_, RGBA_DELIVERY, on ? 1 : 0, 0, nullptr);
    // Only a request to turn alpha on may be refused quietly. A failure to turn it off would leave
    // the line size in doubt, so that throws.
    if (on && (rc == IFF_UNSUPPORTED || rc == IFF_BADFORMAT)) {
        alphaRefusal_ = rc;  // the image stays as stored
        return false;
    }
    if (rc != IFF_OK) fail(on ? "asking for alpha" : "turning alpha off", rc);
    alphaRefusal_ = 0;
    alpha_ = on;
    // Taken again because the facts must match what the handle now delivers.
    takeFacts();
    return true;
}

void BmpReader::takeFacts() {
    // Start from empty, or an image without resolution or hotspot would show those of the image
    // before it.
    facts_ = {};
    facts_.width = description_.width;
    // The sign is kept: BmpRows takes a positive height as stored bottom-up. Code that needs a
    // count uses the absolute value.
    facts_.height = description_.height;
    facts_.colourClass = description_.colourClass;
    // Bits per pixel, where the description gives bits per sample: RGB with 8 per sample becomes
    // 24, the others stay as they are.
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
    std::int16_t hotspot[2] = {0, 0};
    if (const int rc = IFFCONTROL(handle_, IFFC_BMPHOTSPOT, 0, 0, hotspot); rc == IFF_OK) {
        facts_.hotspotX = hotspot[0];
        facts_.hotspotY = hotspot[1];
    } else if (rc != IFF_UNSUPPORTED) {  // a plain bitmap may have none
        fail("asking for the hotspot", rc);
    }
}

// Call it after alpha is settled, since that decides between four bytes per pixel and fewer.
std::uint16_t BmpReader::chooseIndexLayout() {
    // One byte per pixel holding the index; 24-bit pixels come as red, green, blue.
    if (const int rc = IFFCONTROL(handle_, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
        rc != IFF_OK) {
        fail("choosing the sample layout", rc);
    }
    std::uint16_t lineBytes = 0;
    if (const int rc = IFFCONTROL(handle_, IFFC_LINESIZE, 0, 0, &lineBytes); rc != IFF_OK) {
        fail("asking for the line size", rc);
    }
    // Alpha is asked first because it overrides the stored depth. At a width of 100 the line must
    // be 400 bytes with alpha, 300 for 24-bit and 100 for indices.
    const int channels = alpha_ ? 4 : facts_.bits == 24 ? 3 : 1;
    // Buffers are sized by the module's figure and used by width, so the two must agree. The
    // figure has 16 bits, so a product above 65535 can never match and ends here.
    if (lineBytes != facts_.width * channels) {
        fail("line size " + std::to_string(lineBytes), IFF_BADVALUE);
    }
    return lineBytes;
}

void BmpReader::chargeTo(PixelBudget& budget) const {
    budget.take(facts_.width, std::abs(facts_.height));
}

// Reads each line without a buffer, for the result code alone. It does not seek, so it starts
// where the handle stands, which should be the first line.
void BmpReader::checkLines(std::uint64_t maxPixels) {
    const int height = std::abs(facts_.height);
    // Checked first, so that an image over the limit costs no decoding.
    checkPixelLimit(shown_, facts_.width, height, maxPixels);
    for (int stored = 0; stored < height; ++stored) {
        if (const int rc = IFFGETLINE(handle_, 1, nullptr, 0); rc != IFF_OK) {
            fail(lineOf(stored, height), rc);
        }
    }
}

std::unique_ptr<BmpRows> BmpReader::rows(const BmpReadOptions& options) {
    return std::make_unique<BmpRows>(*this, options);
}

BmpRows::BmpRows(BmpReader& reader, const BmpReadOptions& options)
    : reader_(reader), options_(options) {
    const BmpImageFacts& facts = reader.facts();
    format_.width = facts.width;
    format_.height = std::abs(facts.height);
    // Comes before the first buffer is allocated, since a few header bytes can claim a huge
    // picture.
    checkPixelLimit(reader.shown(), format_.width, format_.height, options.maxPixels);
    format_.xDpi = facts.xDpi;
    format_.yDpi = facts.yDpi;
    // The palette read below relies on the layout chosen here, which makes its entries arrive one
    // after the other.
    lineBytes_ = reader.chooseIndexLayout();
    if (reader.alpha()) {
        format_.kind = PixelKind::rgba;
        // Depth counts bits per channel here, so RGB and RGBA both have 8 although a pixel takes
        // 24 or 32.
        format_.depth = 8;
    } else if (facts.bits == 24) {
        format_.kind = PixelKind::rgb;
        format_.depth = 8;
    } else {
        std::uint8_t transfer[PALETTE_TRANSFER_BYTES] = {};
        if (const int rc = IFFCONTROL(reader.handle_, IFFC_PALETTE, 0, 0, transfer); rc != IFF_OK) {
            reader.fail("reading the palette", rc);
        }
        // A gray image's palette is the ramp, so its indices are the gray levels.
        format_.kind = facts.colourClass == IFF_CLASS_GRAY ? PixelKind::gray : PixelKind::indexed;
        format_.depth = facts.bits;
        // Bilevel images land here too, with two entries, so their colours are kept.
        if (format_.kind == PixelKind::indexed) {
            // 4 bits give 16 entries, the first 48 bytes of the transfer; 8 bits use all 768.
            const int entries = 1 << facts.bits;
            format_.palette.resize(static_cast<std::size_t>(entries));
            for (int i = 0; i < entries; ++i) {
                format_.palette[i] = {transfer[3 * i], transfer[3 * i + 1], transfer[3 * i + 2]};
            }
        }
    }
    // True when rows must be turned over to come out top first. With storedOrder they are
    // delivered just as the file has them.
    bottomUp_ = facts.height > 0 && !options.storedOrder;
    if (facts.compressed && bottomUp_) {
        // Run-length lines can only be read forwards, yet the top row is stored last. So the whole
        // picture is decoded here, and under --partial the missing lines are already counted when
        // the constructor returns.
        inMemory_ = true;
        for (int stored = 0; stored < format_.height; ++stored) {
            readLine(stored, lines_.append(lineBytes_));
        }
    }
}

// Reads `count` stored lines from `first` on; false when one of them failed.
bool BmpRows::readStoredLines(int first, int count, std::uint8_t* into) {
    const std::int16_t handle = reader_.handle_;
    // Always seeks, so it does not depend on where an earlier read stopped.
    int rc = IFFSEEK(handle, static_cast<std::int16_t>(first));
    if (rc == IFF_OK) {
        rc = IFFGETLINE(handle, static_cast<std::uint16_t>(count), into, 0);
    }
    return rc == IFF_OK;
}

// One stored line, read forwards; a line that fails is index 0 with --partial.
void BmpRows::readLine(int stored, std::uint8_t* into) {
    const std::int16_t handle = reader_.handle_;
    int rc = IFF_OK;
    // storedRead_ is the stored line the handle would read next, so lines taken in order need no
    // seek. Compressed data are never sought in; callers must ask for those lines in ascending
    // order.
    if (!reader_.facts().compressed && storedRead_ != stored) {
        rc = IFFSEEK(handle, static_cast<std::int16_t>(stored));
    }
    // A failing line is left untouched, or, where the data cut it, comes with
    // the pixels they hold: --partial keeps those.
    if (options_.partial) std::memset(into, 0, lineBytes_);
    if (rc == IFF_OK) rc = IFFGETLINE(handle, 1, into, 0);
    storedRead_ = rc == IFF_OK ? stored + 1 : -1;  // after a failure, seek again
    if (rc == IFF_OK) return;
    const std::string problem = lineOf(stored, format_.height) + ": " + describeResult(rc);
    // Without --partial the first bad line ends the read, with its number and result code.
    if (!options_.partial) throw FileError(reader_.shown(), problem, rc);
    // All failed lines are counted, but only the first one's text is kept.
    if (missing_++ == 0) firstProblem_ = problem;
}

// Returns rows in picture order, or in stored order if that was asked for. The pointer leads into
// a buffer that later calls may refill, so use the row before asking for the next, and ask at most
// height times.
const std::uint8_t* BmpRows::nextRow() {
    const int row = nextRow_++;
    const int height = format_.height;
    if (inMemory_) {
        return lines_.data() + static_cast<std::size_t>(height - 1 - row) * lineBytes_;
    }
    if (!reader_.facts().compressed) {
        // True on the first call and whenever the current block is used up.
        if (row >= blockFirst_ + blockRows_) {
            // The next block of picture rows; bottom-up files store them in reverse.
            blockFirst_ = row;
            // With lines of 3000 bytes a block is 1048576 / 3000 = 349 rows, or fewer at the end
            // of the picture. The lower bound of 1 makes sure that each block moves forward.
            blockRows_ = std::min<int>(
                height - row, static_cast<int>(std::max<std::size_t>(1, BLOCK_BYTES / lineBytes_)));
            lines_.shrink(0);
            std::uint8_t* block = lines_.append(static_cast<std::size_t>(blockRows_) * lineBytes_);
            const int firstStored = bottomUp_ ? height - row - blockRows_ : row;
            if (!readStoredLines(firstStored, blockRows_, block)) {
                // Line by line, to name the line that fails or keep the others.
                storedRead_ = -1;
                for (int i = 0; i < blockRows_; ++i) {
                    readLine(firstStored + i, block + static_cast<std::size_t>(i) * lineBytes_);
                }
            }
            storedRead_ = firstStored + blockRows_;
        }
        const int inBlock = row - blockFirst_;
        const int line = bottomUp_ ? blockRows_ - 1 - inBlock : inBlock;
        return lines_.data() + static_cast<std::size_t>(line) * lineBytes_;
    }
    // RLE stored top-down: forwards, one line at a time.
    if (lines_.size() == 0) lines_.append(lineBytes_);
    // Also the way for bottom-up files read in stored order. Row and stored line are the same
    // here, and one line buffer is used again for each row.
    readLine(row, lines_.data());
    return lines_.data();
}

// Puts the row straight into the caller's buffer, which must hold a full line. It shares the row
// counter with nextRow() but leaves the block alone.
void BmpRows::readNextRow(std::uint8_t* into) {
    if (inMemory_) {
        std::memcpy(into, nextRow(), lineBytes_);
        return;
    }
    const int row = nextRow_++;
    // In a bottom-up file each row lies before the one just read, so every call seeks; nextRow()
    // avoids that by reading blocks.
    readLine(bottomUp_ ? format_.height - 1 - row : row, into);
}

namespace {

// One writing handle, closed whatever fails: a failure recorded in the
// module keeps it from finishing the file, which the caller then removes.
class BmpWriter {
   public:
    BmpWriter(const std::string& path, const std::string& shownName,
              IffImageDescription& description)
        : shown_(shownName) {
        slot_.take();
        const std::int16_t handle = IFFOPEN(path.c_str(), IFF_MODE_WRITE, &description);
        if (handle < 0) {
            // Given back by hand, as the destructor does not run for an object whose constructor
            // throws.
            slot_.give();
            fail("opening for writing", -handle);
        }
        handle_ = handle;
    }
    // After finish() the handle is -1 and only the slot is left to return. Otherwise an exception
    // is on its way, and the result of the close is dropped in its favour.
    ~BmpWriter() {
        if (handle_ >= 0) (void)IFFCLOSE(handle_);
        slot_.give();
    }
    // A copy would close the same handle and return the same slot a second time.
    BmpWriter(const BmpWriter&) = delete;
    BmpWriter& operator=(const BmpWriter&) = delete;

    [[noreturn]] void fail(const std::string& what, int code) const {
        throw FileError(shown_, what + ": " + describeResult(code), code);
    }
    // Sends one setting or question to the module and throws on any result but IFF_OK, with `what`
    // naming the step for the user.
    void control(std::uint16_t code, std::int16_t value, void* data, const std::string& what,
                 std::int32_t longValue = 0) {
        if (const int rc = IFFCONTROL(handle_, code, value, longValue, data); rc != IFF_OK) {
            fail(what, rc);
        }
    }
    // Layout 1 takes the entries one after the other; missing ones are black.
    void setPalette(const std::vector<PaletteEntry>& palette) {
        std::uint8_t transfer[PALETTE_TRANSFER_BYTES] = {};
        // Stops at 256 entries, which fill the 768 bytes exactly; further ones are ignored.
        for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
            transfer[3 * i] = palette[i].r;
            transfer[3 * i + 1] = palette[i].g;
            transfer[3 * i + 2] = palette[i].b;
        }
        control(IFFC_PALETTE, 0, transfer, "setting the palette");
    }
    // The image's rows, bottom first as BMP stores them.
    void putRows(const Image& image) {
        std::uint16_t lineBytes = 0;
        control(IFFC_LINESIZE, 0, &lineBytes, "asking for the line size");
        // IFFPUTLINE is given no length, so it goes by its own line size. Rows of another size
        // would be read past their end or cut short. Layout and alpha must therefore be set before
        // this point.
        if (lineBytes != image.rowBytes())
            fail("line size " + std::to_string(lineBytes), IFF_BADVALUE);
        const int height = image.format.height;
        for (int stored = 0; stored < height; ++stored) {
            const std::uint8_t* row = image.row(flippedRow(stored, height));
            if (const int rc = IFFPUTLINE(handle_, 1, row, 0); rc != IFF_OK) {
                fail("writing line " + std::to_string(stored + 1) + " of " + std::to_string(height),
                     rc);
            }
        }
    }
    // Needed for success to mean anything: only here is a failing close reported, while the
    // destructor keeps silent about it.
    void finish() {
        const std::int16_t handle = handle_;
        // Cleared first, so that the destructor does not close again if the code below throws.
        handle_ = -1;
        if (const int rc = IFFCLOSE(handle); rc == IFF_CLOSEFAILED) {
            // Closing flushes what the stream still holds, so this is a write failing late.
            throw FileError(shown_,
                            "finishing the file: cannot write its last bytes (disk full?) (" +
                                std::string(resultName(rc)) + ")",
                            rc);
        } else if (rc != IFF_OK) {
            fail("finishing the file", rc);
        }
    }

   private:
    std::string shown_;
    HandleSlot slot_;
    std::int16_t handle_ = -1;
};

// Width and height must fit the 16-bit fields, so at most 32767 each. 24 bits per pixel turn into
// 8 per sample, which is only right together with the RGB class.
IffImageDescription describe(int width, int height, int colourClass, int bits) {
    IffImageDescription description{};
    description.width = static_cast<std::int16_t>(width);
    description.height = static_cast<std::int16_t>(height);
    description.colourClass = static_cast<std::int16_t>(colourClass);
    description.bitsPerSample = static_cast<std::int16_t>(bits == 24 ? 8 : bits);
    return description;
}

// The colour bitmap an icon's description asks for; mono icons take any.
IffImageDescription describeIcon(const IconImage& icon) {
    // For these two types the icon's own depth is ignored and a bilevel picture described.
    const bool mono = icon.type == IFF_TYPE_ICON || icon.type == IFF_TYPE_POINTER;
    const int bits = mono ? 1 : icon.bits;
    const int colourClass = bits == 24  ? IFF_CLASS_RGB
                            : bits == 1 ? IFF_CLASS_BILEVEL
                                        : IFF_CLASS_PALETTE;
    return describe(icon.picture.format.width, icon.picture.format.height, colourClass, bits);
}

}  // namespace

// Settings go in before the first row because the module refuses header and palette changes once
// the headers are written. Any step that fails throws, and the writer's destructor closes the
// handle.
void writeBmp(const std::string& path, const std::string& shownName, const Image& image,
              const BmpWriteOptions& options) {
    const ImageFormat& format = image.format;
    // RGBA is described as plain RGB; the fourth channel is asked for separately below.
    const bool rgb = format.kind == PixelKind::rgb || format.kind == PixelKind::rgba;
    const int colourClass = rgb                              ? IFF_CLASS_RGB
                            : format.kind == PixelKind::gray ? IFF_CLASS_GRAY
                            : format.depth == 1              ? IFF_CLASS_BILEVEL
                                                             : IFF_CLASS_PALETTE;
    IffImageDescription description =
        describe(format.width, format.height, colourClass, rgb ? 24 : format.depth);
    description.compression = options.rle ? 1 : 0;
    BmpWriter writer(path, shownName, description);
    writer.control(IFFC_BMPHEADER, static_cast<std::int16_t>(options.headerKind), nullptr,
                   "choosing the header");
    writer.control(IFFC_LAYOUT, IFF_LAYOUT_INDEX, nullptr, "choosing the sample layout");
    if (format.kind == PixelKind::rgba) {
        writer.control(IFFC_BMPALPHA, 1, nullptr, "asking for alpha");
    }
    // Gray images set no palette, since without one the module writes the gray ramp.
    if (format.kind == PixelKind::indexed) writer.setPalette(format.palette);
    // The module refuses what its reader would take for unknown: above 32767 dpi.
    const bool dpiFits =
        format.xDpi > 0 && format.yDpi > 0 && format.xDpi <= 32767 && format.yDpi <= 32767;
    // An unusable resolution is left out instead of failing the whole file. The OS/2 1.x header
    // has no fields for it, and asking would come back as unsupported.
    if (options.headerKind != IFF_HEADER_OS2 && dpiFits) {
        std::int32_t slots[2] = {format.xDpi, format.yDpi};
        writer.control(IFFC_RESOLUTION, 3, slots, "setting the resolution");
    }
    writer.putRows(image);
    writer.finish();
}

// Needs at least one icon, as the first one describes the image the file is opened with. Header
// and layout are set once; type, alpha, palette and hotspot are set for each image before its
// rows.
void writeIcons(const std::string& path, const std::string& shownName,
                const std::vector<IconImage>& icons, IconFileForm form) {
    IffImageDescription description = describeIcon(icons.front());
    BmpWriter writer(path, shownName, description);
    if (form.array) {
        // An array's element headers: longValue 12 for the core form, else 2.x's.
        writer.control(IFFC_BMPHEADER, IFF_HEADER_ARRAY, nullptr, "choosing the header",
                       form.coreHeaders ? 12 : 64);
    } else {
        writer.control(IFFC_BMPHEADER, form.coreHeaders ? IFF_HEADER_OS2 : IFF_HEADER_OS2V2,
                       nullptr, "choosing the header");
    }
    writer.control(IFFC_LAYOUT, IFF_LAYOUT_INDEX, nullptr, "choosing the sample layout");
    for (std::size_t k = 0; k < icons.size(); ++k) {
        const IconImage& icon = icons[k];
        // Messages name the image only when there are several.
        const std::string which = icons.size() > 1 ? "image " + std::to_string(k) + ": " : "";
        // The open has already started image 0, so only later ones are announced, each with its
        // own size and depth.
        if (k > 0) {
            description = describeIcon(icon);
            writer.control(IFFC_BMPNEXTIMAGE, 0, &description, which + "starting it");
        }
        writer.control(IFFC_BMPTYPE, static_cast<std::int16_t>(icon.type), nullptr,
                       which + "choosing the type " + iconTypeLetters(icon.type));
        writer.control(IFFC_BMPALPHA, 1, nullptr, which + "asking for alpha");
        // An empty palette is not sent, as setPalette() would turn it into 256 black entries.
        if (!icon.palette.empty()) writer.setPalette(icon.palette);
        std::int16_t hotspot[2] = {static_cast<std::int16_t>(icon.hotspotX),
                                   static_cast<std::int16_t>(icon.hotspotY)};
        writer.control(IFFC_BMPHOTSPOT, 0, hotspot, which + "setting the hotspot");
        writer.putRows(icon.picture);
    }
    writer.finish();
}

std::string iconTypeLetters(int type) {
    switch (type) {
        case IFF_TYPE_BITMAP:
        case IFF_TYPE_COLOURICON:
        case IFF_TYPE_COLOURPOINTER:
        case IFF_TYPE_ICON:
        case IFF_TYPE_POINTER:
            return {static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
        default:
            return "??";
    }
}

// Wording for people to read, while headerKindOption() gives one lower-case word per kind. A new
// header kind needs a case in both, or it shows as unknown.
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

// The readable form; colourClassKey() has the same cases but keeps each to a single lower-case
// word, so the two must be extended together.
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

}  // namespace bmpline::host
