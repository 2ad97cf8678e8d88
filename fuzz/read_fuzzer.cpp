// Any byte string as a BMP file, served through a host stream table (and, to
// compare, the default streams and IFF_OPEN_MEMORY), read in
// both reading modes with every reading operation. The input's last bytes
// choose the layout, the image, the seek and a stream or memory fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmpread/fax_codes.h"
#include "channel_rule.h"
#include "fuzz_support.h"
#include "icon_reference.h"
#include "iff.h"
#include "memory_host.h"
#include "platform/memory.h"

namespace {

using bmpline::fuzz::ByteTaker;
using bmpline::fuzz::form;
using bmpline::fuzz::oneOf;
using bmpline::fuzz::packedSample;
using bmpline::fuzz::showsSample;
using bmpline::test::HOST_STREAMS;
using bmpline::test::MemoryHost;

constexpr const char* TARGET = "read_fuzzer";
// takeOptions consumes exactly this many bytes: six single bytes (layout, image index, seek line,
// fault, shortfall, flags) and one 16-bit value for faultAt. A new option needs a larger count
// here, which also moves the border between file and options in existing inputs.
constexpr std::size_t OPTION_BYTES = 8;
// exerciseSelection tries at most this many images from the front of the file, then one more index
// taken from the options.
constexpr int SELECTIONS = 8;
// A file may claim 32767 lines of 64 KB that all come out as zeros; the work
// per input is capped here, not in the module.
constexpr std::size_t DELIVERY_BUDGET = std::size_t{1} << 20;

// Compact inputs: the tag, then pieces to the input's end, each a length byte,
// that many bytes, a 32-bit repeat count, the offset of a 32-bit field in the
// piece and a 16-bit step added to that field once more in every copy (for
// chains whose next offsets grow). The file is the copies in turn, up to
// EXPANDED_LIMIT bytes: a few hundred bytes stand for the megabytes a sum
// near 2^32 needs (a Huffman run of 1.7 M makeup codes is 2.5 MB).
constexpr std::uint8_t COMPACT_TAG[] = {'X', 'P'};
constexpr std::size_t EXPANDED_LIMIT = std::size_t{3} << 20;

// The order of the values is part of the input's layout: takeOptions stores a byte modulo 8, so 1
// to 5 pick these faults in turn, and the rest reach the default case of armFault.
enum Fault : std::uint8_t { NO_FAULT, FAIL_OPEN, FAIL_READ, FAIL_SEEK, FAIL_CLOSE, FAIL_MEMORY };

// The defaults stand as they are when the input is shorter than the option bytes: a run without a
// fault, in the scaled layout, with the whole input taken as the file.
struct ReadOptions {
    std::int16_t layout = IFF_LAYOUT_SCALED;
    std::int32_t imageIndex = 0;
    std::uint8_t seekLine = 0;
    std::uint8_t fault = NO_FAULT;
    // takeOptions gives 1 to 1024. Reads and seeks use the number directly; armFault folds it to 1
    // to 32 for allocations.
    int faultAt = 1;
    int shortBy = 1;
    bool errorValue = false;  // a failed transfer returns 0xFFFF
    bool lineByLine = false;
    bool alpha = false;  // RGBA delivery asked for after open
};

// Takes the options off the end and shrinks the caller's `size`, so the file still starts at
// `data` with its offsets unmoved. For 100 input bytes the file is bytes 0 to 91 and the options
// are bytes 92 to 99. The caller has to run this before anything else uses `size`.
ReadOptions takeOptions(const std::uint8_t* data, std::size_t& size) {
    ReadOptions o;
    if (size < OPTION_BYTES) {
        return o;
    }
    size -= OPTION_BYTES;
    ByteTaker t{data + size, OPTION_BYTES};
    o.layout = bmpline::fuzz::LAYOUTS[t.u8() % 8];
    // The signed cast gives -128 to 127, so byte 0xFF asks for image -1 and indices below zero get
    // tried as well.
    o.imageIndex = static_cast<std::int8_t>(t.u8());
    o.seekLine = t.u8();
    o.fault = t.u8() % 8;  // 6 and 7: no fault
    o.faultAt = 1 + t.u16() % 1024;
    // One byte carries two options. 0 to 253 give a shortfall of 1 to 254; 254 gives 255 and turns
    // on the error value; 255 gives 65535.
    const std::uint8_t by = t.u8();
    o.shortBy = by == 255 ? 65535 : 1 + by;
    o.errorValue = by == 254;
    const std::uint8_t last = t.u8();
    o.lineByLine = (last & 1) != 0;
    o.alpha = (last & 2) != 0;
    return o;
}

void check(bool ok, const char* what) { bmpline::fuzz::check(ok, TARGET, what); }

// Reads a little-endian number of 1 to 4 bytes, starting at the highest: 34 12 gives 0x1234. The
// caller makes sure that the bytes exist.
std::uint32_t le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// The file a compact input stands for; false for any other input.
bool expandCompact(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& file) {
    if (size < sizeof COMPACT_TAG || std::memcmp(data, COMPACT_TAG, sizeof COMPACT_TAG) != 0) {
        return false;
    }
    ByteTaker t{data + sizeof COMPACT_TAG, size - sizeof COMPACT_TAG};
    while (t.left() > 0 && file.size() < EXPANDED_LIMIT) {
        const std::size_t length = std::min<std::size_t>(t.u8(), t.left());
        const std::uint8_t* piece = t.rest();
        t.at += length;
        const std::uint32_t count = t.u16() | std::uint32_t{t.u16()} << 16;
        const std::size_t fieldAt = t.u8();
        const std::uint16_t step = t.u16();
        for (std::uint32_t k = 0; length > 0 && k < count && file.size() < EXPANDED_LIMIT; ++k) {
            const std::size_t at = file.size();
            file.insert(file.end(), piece, piece + length);
            if (fieldAt + 4 <= length) {
                std::uint8_t* field = file.data() + at + fieldAt;
                const std::uint32_t value = le(field, 4) + k * step;
                for (int i = 0; i < 4; ++i) {
                    field[i] = static_cast<std::uint8_t>(value >> (8 * i));
                }
            }
        }
    }
    file.resize(std::min(file.size(), EXPANDED_LIMIT));
    file.shrink_to_fit();
    return true;
}

// Has to run before IFFOPEN, so that the fault can strike during the open too. All but one of the
// faults live in this host object and end with it; the allocation fault is set outside it and
// lasts until LLVMFuzzerTestOneInput sets it back with failAllocationAfter(0).
void armFault(MemoryHost& host, const ReadOptions& o) {
    host.shortBy = o.shortBy;
    host.failWithErrorValue = o.errorValue;
    switch (o.fault) {
        case FAIL_OPEN:
            host.failOpenAt = 1;
            break;
        case FAIL_READ:
            host.failReadAt = o.faultAt;
            break;
        case FAIL_SEEK:
            host.failSeekAt = o.faultAt;
            break;
        case FAIL_CLOSE:
            host.failCloseAt = 1;
            break;
        case FAIL_MEMORY:
            // faultAt 40 gives 1 + 40 % 32 = 9; the argument stays within 1 to 32 and so never
            // equals the 0 that is used to reset it.
            bmpline::failAllocationAfter(1 + o.faultAt % 32);
            break;
        default:
            break;
    }
}

// The description counts bits per sample, the line size rule bits per pixel. An RGB image is
// described with 8 bits and has three samples, hence 24; the other classes have one sample per
// pixel.
int bitCountOf(const IffImageDescription& d) {
    return d.colourClass == IFF_CLASS_RGB ? 24 : d.bitsPerSample;
}

// The caller's description is the struct given to IFFOPEN, which the module also updates on a
// selection and on a change to RGBA delivery, so readAs and exerciseSelection check it again after
// those calls. Height may be negative, except with compression 2. Depth 2 is not accepted here,
// since 2-bit files are reported as 4-bit.
void checkDescription(const IffImageDescription& d) {
    check(d.accepted == 1, "description not marked accepted");
    check(d.width > 0 && d.height != 0, "description with an empty image");
    switch (d.colourClass) {
        case IFF_CLASS_BILEVEL:
            check(d.bitsPerSample == 1, "bilevel image without 1 bit");
            break;
        case IFF_CLASS_GRAY:
        case IFF_CLASS_PALETTE:
            check(d.bitsPerSample == 4 || d.bitsPerSample == 8, "palette image of odd depth");
            break;
        case IFF_CLASS_RGB:
            check(d.bitsPerSample == 8, "RGB image without 8 bits per sample");
            break;
        default:
            check(false, "colour class outside 0-3");
    }
    check(d.compression == 0 || (d.compression == 2 && d.height > 0), "bad compression report");
}

// The module hands the size over in a signed 16-bit value, though lines may have up to 65535
// bytes. Casting back restores it: 40000 arrives as -25536 and leaves as 40000. Use this in place
// of the raw control result wherever a size is needed.
std::uint16_t lineSize(std::int16_t h) {
    std::int16_t bytes = 0;
    check(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &bytes) == IFF_OK, "line size refused");
    return static_cast<std::uint16_t>(bytes);
}

// Line results a host may see: with RGBA delivery asked for, icons seek to
// their mask lines, and the packed layout has no RGBA form.
bool isLineResult(std::int16_t rc, bool alpha) {
    return oneOf(rc, {IFF_OK, IFF_READFAILED}) ||
           (alpha && oneOf(rc, {IFF_SEEKFAILED, IFF_BADVALUE}));
}

// Reads up to `lines` lines into an exact-size block and sums them.
std::uint64_t readLines(std::int16_t h, std::size_t lines, bool lineByLine, bool alpha) {
    // The size depends on the layout, the selected image and RGBA delivery, so it is asked for
    // here, after the caller has set them, and not passed in.
    const std::size_t bytes = lineSize(h);
    // A failed selection may leave a line size of 0, and the division must not see it. With 30000
    // bytes a line the budget allows 1048576 / 30000 = 34 lines.
    if (bytes > 0) {
        lines = std::min(lines, DELIVERY_BUDGET / bytes);
    }
    lines = std::max<std::size_t>(lines, 1);
    std::vector<std::uint8_t> buffer(lines * bytes);
    if (lineByLine) {
        // The loop goes on after a failed line, so the module is also asked for lines after it has
        // reported an error, and each answer must still be one of the permitted codes.
        for (std::size_t i = 0; i < lines; ++i) {
            const std::int16_t rc = IFFGETLINE(h, 1, buffer.data() + i * bytes, 0);
            check(isLineResult(rc, alpha), "line read gave an odd code");
        }
    } else {
        const std::int16_t rc = IFFGETLINE(h, static_cast<std::uint16_t>(lines), buffer.data(), 0);
        check(isLineResult(rc, alpha), "line read gave an odd code");
    }
    // The sum depends on every delivered byte; it travels up to the volatile sink, which keeps the
    // reads from being optimised away.
    std::uint64_t sum = 0;
    for (std::uint8_t b : buffer) {
        sum += b;
    }
    return sum;
}

std::uint64_t exerciseControls(std::int16_t h, std::int16_t mode, const IffImageDescription& d,
                               const ReadOptions& o, const std::vector<std::uint8_t>& file) {
    std::uint64_t sum = 0;
    // Values a host may get wrong are refused and change nothing.
    const std::uint16_t before = lineSize(h);
    check(IFFCONTROL(h, IFFC_LAYOUT, static_cast<std::int16_t>(4 + o.seekLine % 4000), 0,
                     nullptr) == IFF_BADVALUE,
          "a layout outside 0-3 and 4096-4099 was taken");
    check(lineSize(h) == before, "a refused layout changed the line size");
    check(IFFCONTROL(h, static_cast<std::uint16_t>(4 + o.seekLine % 3), 0, 0, nullptr) ==
              IFF_UNSUPPORTED,
          "an unknown control code");
    check(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, nullptr) == IFF_BADVALUE, "line size into nothing");
    check(IFFCONTROL(h, IFFC_BMPALPHA, static_cast<std::int16_t>(2 + o.seekLine), 0, nullptr) ==
              IFF_BADVALUE,
          "RGBA delivery with a value other than 0 or 1");
    check(lineSize(h) == before, "a refused RGBA delivery changed the line size");
    std::int16_t none = -1;
    check(IFFCONTROL(h, IFFC_IMAGECOUNT, 1, 0, &none) == IFF_OK && none == 0,
          "image count with a value other than 0");
    check(IFFCONTROL(h, IFFC_LAYOUT, o.layout, 0, nullptr) == IFF_OK, "layout refused");
    check(lineSize(h) == bmpline::fuzz::expectedHostLineBytes(d.width, bitCountOf(d), o.layout),
          "line size differs from the layout's rule");

    std::int16_t transfer = 0;
    check(IFFCONTROL(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &transfer) == IFF_OK,
          "palette size query refused");
    const int form = o.layout >= IFF_LAYOUT_INVERTED ? o.layout - IFF_LAYOUT_INVERTED : o.layout;
    const bool shortTransfer = bitCountOf(d) == 4 && form <= IFF_LAYOUT_INDEX;
    check(transfer == (shortTransfer ? 48 : 768), "palette transfer size");

    std::uint8_t palette[768] = {};
    if (mode == IFF_MODE_READ_SET) {
        std::memcpy(palette, file.data(), std::min<std::size_t>(sizeof palette, file.size()));
    }
    const std::int16_t paletteRc = IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette);
    check(paletteRc == (d.colourClass == IFF_CLASS_RGB ? IFF_BADVALUE : IFF_OK),
          "palette transfer result");
    for (std::uint8_t b : palette) {
        sum += b;
    }

    std::int32_t resolution[2] = {o.seekLine, o.imageIndex};
    // Mode 3 sets them, refusing what a reader takes for unknown (above 32767 dpi).
    const std::int16_t resolutionRc = IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, resolution);
    const bool refused = mode == IFF_MODE_READ_SET && (o.imageIndex & 0xFFFF) > 32767;
    check(oneOf(resolutionRc, {refused ? IFF_BADVALUE : IFF_OK, IFF_UNSUPPORTED}),
          "resolution result");
    sum += static_cast<std::uint32_t>(resolution[0]) + static_cast<std::uint32_t>(resolution[1]);
    check(IFFPUTLINE(h, 1, palette, 0) == IFF_BADVALUE, "a reading handle took a line");
    return sum;
}

// Works on the handle's own description `d`, which a successful selection rewrites. Whatever state
// the last round leaves, including that of a failed selection, is what readAs then seeks and reads
// in.
std::uint64_t exerciseSelection(std::int16_t h, IffImageDescription& d, const ReadOptions& o) {
    std::int16_t count = 0;
    check(IFFCONTROL(h, IFFC_IMAGECOUNT, 0, 0, &count) == IFF_OK, "image count refused");
    check(count >= 1 && count <= 4096, "image count out of bounds");
    std::int16_t kind = 0;
    check(IFFCONTROL(h, IFFC_BMPHEADER, 0, 0, &kind) == IFF_OK, "header kind query refused");
    check(oneOf(kind, {16, 32, 64, 65}), "unknown header kind");
    check(kind == 65 || count == 1, "a plain file with several images");
    check(IFFCONTROL(h, IFFC_SELECTIMAGE, 2, 0, nullptr) == IFF_BADVALUE,
          "selection with a value byte other than 0 or 1");
    // Kind 16 stands for a Windows file, where even image 0 cannot be selected, so nothing is left
    // to do for it.
    if (kind == 16) {
        check(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 0, nullptr) == IFF_BADVALUE,
              "selection on a Windows file");
        return 0;
    }
    std::uint64_t sum = 0;
    // One round more than the images tried. A count of 20 gives 9 rounds: images 0 to 7, then
    // o.imageIndex. A count of 1 gives image 0 and then o.imageIndex, which may lie outside the
    // file.
    const int rounds = std::min<int>(count, SELECTIONS) + 1;
    for (int i = 0; i < rounds; ++i) {
        const std::int32_t index = i + 1 == rounds ? o.imageIndex : i;
        const std::int16_t rc = IFFCONTROL(h, IFFC_SELECTIMAGE, 0, index, nullptr);
        // The memory and stream codes are allowed because a fault armed before the open may strike
        // here, many calls later.
        check(oneOf(rc, {IFF_OK, IFF_READFAILED, IFF_SEEKFAILED, IFF_BADFORMAT, IFF_NOMEMORY}),
              "selection gave an odd code");
        if (rc == IFF_OK) {
            checkDescription(d);
            sum += readLines(h, 1, true, o.alpha);
        } else {
            // Nothing stands ready after a failed selection.
            std::uint8_t scratch[768];
            // The call must refuse before it writes: 768 bytes may be less than one line of the
            // image.
            check(IFFGETLINE(h, 1, scratch, 0) == IFF_READFAILED, "lines after a failed selection");
            check(IFFCONTROL(h, IFFC_PALETTE, 0, 0, scratch) == IFF_BADVALUE,
                  "palette after a failed selection");
        }
    }
    return sum;
}

// ---- an independent reading of plain files, to check the pixels ----

using Line = std::vector<std::uint8_t>;  // one sample per pixel

// A "BM" file as the format and the reading rules take it.
struct PlainImage {
    int width, height, bits;  // bits per pixel as stored
    // parsePlain sets this to 0 for Windows bit fields. After it, 3 therefore means OS/2 Huffman
    // and nothing else, and checkPixels picks its reference reader by that.
    std::uint32_t compression;
    // Signed, so a stored offset of 2^31 or more turns negative and makes the file unreadable.
    std::int32_t bitsOffset;
    bool windows;            // Windows headers (40 to 124 bytes); else OS/2
    std::uint32_t masks[4];  // 16 and 32 bits: red, green, blue, alpha
    bool readable;
};

bool isWindowsSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One run of set bits, or none.
bool isOneRun(std::uint32_t mask) {
    // Drops the zeros below the lowest set bit. A single run then has the form 2^k - 1 and shares
    // no bit with its successor: 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0. For 0x05 the result is
    // 5 & 6 = 4, so it is refused. A mask of 0 passes, and 0xFFFFFFFF passes because the addition
    // wraps to 0.
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
    }
    return (mask & (mask + 1)) == 0;
}

bool parsePlain(const std::uint8_t* f, std::size_t n, PlainImage& image) {
    if (n < 20 || f[0] != 'B' || f[1] != 'M') {
        return false;
    }
    const std::uint32_t infoBytes = le(f + 14, 4);
    const bool os2v2 =
        !isWindowsSize(infoBytes) && infoBytes >= 16 && infoBytes <= 64 && infoBytes % 4 == 0;
    if (infoBytes != 12 && !isWindowsSize(infoBytes) && !os2v2) {
        return false;
    }
    const bool wide = infoBytes != 12;
    image.windows = isWindowsSize(infoBytes);
    const std::size_t headerBytes = 14 + infoBytes;
    image.readable = false;
    if (n < headerBytes) {
        return true;
    }
    // A short OS/2 2.x header stores no fields beyond its size: they are 0.
    std::vector<std::uint8_t> header(f, f + headerBytes);
    header.resize(14 + 124 + 16, 0);
    const std::uint8_t* h = header.data();
    image.bitsOffset = static_cast<std::int32_t>(le(h + 10, 4));
    // Core headers store unsigned 16-bit sizes.
    const std::int32_t width = static_cast<std::int32_t>(wide ? le(h + 18, 4) : le(h + 18, 2));
    const std::int32_t height = static_cast<std::int32_t>(wide ? le(h + 22, 4) : le(h + 20, 2));
    image.bits = static_cast<int>(le(h + (wide ? 28 : 24), 2));
    image.compression = wide ? le(h + 30, 4) : 0;
    const int b = image.bits;
    const std::uint32_t c = image.compression;
    const bool bitFields = image.windows && (c == 3 || c == 6);
    // Masks stand at info offset 40 on; what a header has no room for follows it.
    std::size_t masksEnd = 0;
    if (bitFields) {
        masksEnd = 14 + 40 + (c == 3 ? 12 : 16);
        if (n < masksEnd) {
            return true;
        }
        if (headerBytes < masksEnd) {
            std::copy(f + headerBytes, f + masksEnd,
                      header.begin() + static_cast<std::ptrdiff_t>(headerBytes));
        }
    }
    const bool dimensionsOk =
        width > 0 && width <= 32767 && height != 0 && height >= -32768 && height <= 32767;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    const bool rgb = b == 16 || b == 24 || b == 32;
    const bool depthOk = b == 1 || b == 2 || b == 4 || b == 8 || rgb;
    const bool bottomUp = height > 0;
    bool compressionOk = false;
    switch (c) {
        case 0:
            compressionOk = true;
            break;
        case 1:
            compressionOk = b == 8 && bottomUp;
            break;
        case 2:
            compressionOk = b == 4 && bottomUp;
            break;
        case 3:
            compressionOk = image.windows ? rgb : wide && b == 1 && bottomUp;
            break;
        case 4:
            compressionOk = !image.windows && wide && b == 24 && bottomUp;
            break;
        case 6:
            compressionOk = image.windows && (b == 16 || b == 32);
            break;
        default:
            break;
    }
    std::fill(std::begin(image.masks), std::end(image.masks), 0);
    if (bitFields) {
        for (int i = 0; i < 3; ++i) {
            image.masks[i] = le(h + 54 + 4 * i, 4);
        }
        image.masks[3] = c == 6 || infoBytes >= 56 ? le(h + 66, 4) : 0;
    } else if (b == 16) {
        image.masks[0] = 0x7C00;
        image.masks[1] = 0x03E0;
        image.masks[2] = 0x001F;
    } else if (b == 32) {
        image.masks[0] = 0xFF0000;
        image.masks[1] = 0x00FF00;
        image.masks[2] = 0x0000FF;
    }
    std::uint32_t seen = 0;
    bool masksOk = true;
    for (const std::uint32_t mask : image.masks) {
        masksOk = masksOk && isOneRun(mask) && (seen & mask) == 0;
        seen |= mask;
    }
    if (b == 24 && bitFields) {
        // 24-bit bit fields are the three bytes in some order.
        masksOk = seen == 0xFFFFFF && image.masks[3] == 0;
        for (int i = 0; i < 3; ++i) {
            masksOk = masksOk && (image.masks[i] == 0xFF || image.masks[i] == 0xFF00 ||
                                  image.masks[i] == 0xFF0000);
        }
    }
    // Pixel data said to start inside the headers, or inside the palette's
    // first entry, start after the palette entries the file holds.
    const std::size_t palettePosition = std::max(headerBytes, masksEnd);
    const std::size_t entryBytes = b <= 8 ? (wide ? 4 : 3) : 0;
    const std::uint32_t offset = le(h + 10, 4);
    if (offset < palettePosition ||
        (offset > palettePosition && offset < palettePosition + entryBytes)) {
        const std::size_t entries =
            entryBytes == 0 || n < palettePosition
                ? 0
                : std::min<std::size_t>((n - palettePosition) / entryBytes, std::size_t{1} << b);
        image.bitsOffset = static_cast<std::int32_t>(palettePosition + entries * entryBytes);
    }
    const long stored = (static_cast<long>(width) * b + 31) / 32 * 4;
    const long host = rgb ? 3L * width : width;
    image.readable = dimensionsOk && depthOk && compressionOk && masksOk && stored <= 65535 &&
                     host <= 65535 && image.bitsOffset >= 0;
    if (bitFields) {
        image.compression = 0;  // plain lines, taken apart by the masks
    }
    return true;
}

// The lines of an RLE stream by the format's rules and the reading choices:
// unreached pixels 0, deltas applied, lines of 0 after end of bitmap up to the
// height, a line cut off by the end of the data kept with the whole pixels held.
// Stops at `maxLines`. RLE24 pixels are three values, stored blue, green, red
// and kept red, green, blue. `cut`: the data end inside the last line given
// before all its pixels are drawn; it is delivered, and its call fails.
std::vector<Line> referenceRle(const std::uint8_t* d, std::size_t n, const PlainImage& image,
                               std::size_t maxLines, bool& cut) {
    const bool rle4 = image.compression == 2;
    const std::size_t pixelBytes = image.compression == 4 ? 3 : 1;
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<Line> lines;
    std::size_t p = 0;
    int zeroLines = 0;
    std::size_t column = 0;
    bool endOfBitmap = false;
    auto nibble = [](std::uint8_t v, std::size_t k) { return k % 2 == 0 ? v >> 4 : v & 0x0F; };
    while (lines.size() < maxLines) {
        if (zeroLines > 0) {
            lines.emplace_back(width * pixelBytes, 0);
            --zeroLines;
            continue;
        }
        if (endOfBitmap) {
            if (lines.size() >= static_cast<std::size_t>(image.height)) {
                break;
            }
            lines.emplace_back(width * pixelBytes, 0);
            continue;
        }
        if (n - p < 2) {
            break;  // no line begins
        }
        Line line(width * pixelBytes, 0);
        std::size_t x = column;
        const bool delta = column != 0;
        column = 0;
        bool firstUnit = true;
        bool bareEnd = false;
        // Pixel `at` from the bytes at `from`, or sample `sample` for 4 and 8 bits.
        auto put = [&](std::size_t at, int sample, const std::uint8_t* from) {
            if (at >= width) {
                return;
            }
            if (pixelBytes == 3) {
                for (std::size_t k = 0; k < 3; ++k) {
                    line[3 * at + k] = from[2 - k];
                }
            } else {
                line[at] = static_cast<std::uint8_t>(sample);
            }
        };
        // The data end part-way: the line keeps what it holds, and is cut
        // unless all its pixels are drawn.
        auto endInside = [&] {
            lines.push_back(line);
            cut = x < width;
            return lines;
        };
        for (;; firstUnit = false) {
            if (n - p < 2) {
                return endInside();
            }
            const std::uint8_t count = d[p];
            const std::uint8_t second = d[p + 1];
            if (count != 0) {
                if (pixelBytes == 3 && n - p < 4) {
                    return endInside();
                }
                for (std::size_t k = 0; k < count; ++k) {
                    put(x + k, rle4 ? nibble(second, k) : second, d + p + 1);
                }
                x = std::min(x + count, width);
                p += pixelBytes == 3 ? 4 : 2;
                continue;
            }
            if (second == 0 || second == 1) {
                p += 2;
                endOfBitmap = second == 1;
                // End of bitmap right after the last line's end of line adds no line.
                bareEnd = endOfBitmap && firstUnit && !delta &&
                          lines.size() >= static_cast<std::size_t>(image.height);
                break;
            }
            if (second == 2) {
                if (n - p < 4) {
                    return endInside();
                }
                x = std::min(x + d[p + 2], width);
                const int down = d[p + 3];
                p += 4;
                if (down != 0) {
                    zeroLines = down - 1;
                    column = x;
                    break;
                }
                continue;
            }
            const std::size_t dataBytes = rle4 ? (second + 1u) / 2 : second * pixelBytes;
            const std::size_t unitBytes = 2 + dataBytes + (dataBytes & 1);
            // A run the data cut keeps the whole pixels they hold.
            const std::size_t held = std::min(n - p - 2, dataBytes);
            const std::size_t pixels =
                std::min<std::size_t>(second, rle4 ? 2 * held : held / pixelBytes);
            for (std::size_t k = 0; k < pixels; ++k) {
                put(x + k, rle4 ? nibble(d[p + 2 + k / 2], k) : d[p + 2 + k], d + p + 2 + 3 * k);
            }
            x = std::min(x + pixels, width);
            if (n - p < unitBytes) {
                return endInside();
            }
            p += unitBytes;
        }
        if (!bareEnd) {
            lines.push_back(line);
        }
    }
    return lines;
}

// OS/2 Huffman 1D read bit by bit against the code strings: runs alternate
// from white (0) in each line; an EOL ends a short line (the rest white); two
// EOLs before a line end the data, after which lines are 0 up to the height; a
// string that is no code ends the lines there; a line the data cut off is kept,
// and `cut` set.
template <std::size_t N>
int runOf(const std::string& code, const bmpline::CodeText (&table)[N]) {
    // -3 also comes back for the beginning of a longer code. nextCode relies on that: it takes a
    // negative result as a reason to add another bit.
    for (const bmpline::CodeText& entry : table) {
        if (code == entry.bits) {
            return entry.run;
        }
    }
    return -3;
}

std::vector<Line> referenceHuffman(const std::uint8_t* d, std::size_t n, const PlainImage& image,
                                   std::size_t maxLines, bool& cut) {
    const auto width = static_cast<std::size_t>(image.width);
    std::size_t bit = 0;
    auto bitsLeft = [&] { return n * 8 - bit; };
    auto bitAt = [&](std::size_t i) { return (d[i / 8] >> (7 - i % 8)) & 1; };
    // What stands at the read position: a run (>= 0), an EOL (-2), no code (-3),
    // or the end of the data (-1).
    auto nextCode = [&](bool black) -> int {
        std::size_t zeros = 0;
        while (bitsLeft() > 0 && bitAt(bit) == 0) {
            ++zeros;
            ++bit;
        }
        if (bitsLeft() == 0) {
            return -1;
        }
        if (zeros >= 11) {
            ++bit;
            return -2;
        }
        if (zeros > 7) {
            return -3;  // no code starts with more zeros
        }
        std::string code(zeros, '0');
        for (;;) {
            if (bitsLeft() == 0) {
                return -1;
            }
            code += bitAt(bit++) != 0 ? '1' : '0';
            int run = black ? runOf(code, bmpline::BLACK_TEXT) : runOf(code, bmpline::WHITE_TEXT);
            if (run < 0) {
                run = runOf(code, bmpline::SHARED_TEXT);
            }
            if (run >= 0) {
                return run;
            }
            if (code.size() >= 13) {
                return -3;
            }
        }
    };
    std::vector<Line> lines;
    bool ended = false;
    while (lines.size() < maxLines) {
        if (ended) {
            if (lines.size() >= static_cast<std::size_t>(image.height)) {
                break;
            }
            lines.emplace_back(width, 0);
            continue;
        }
        Line line(width, 0);
        std::size_t x = 0;
        bool black = false;
        bool started = false;
        int eols = 0;
        while (x < width) {
            int run = 0;
            int code = 0;
            do {
                code = nextCode(black);
                if (code >= 0 && static_cast<std::size_t>(run + code) > width - x) {
                    return lines;  // a run past the line, checked code by code: the lines end
                }
                if (code >= 0) {
                    run += code;
                }
            } while (code >= 64);
            if (code == -2 && run == 0 && !started) {
                if (++eols == 2) {
                    ended = true;
                    break;
                }
                continue;
            }
            if (code == -2 && run == 0) {
                break;  // short line
            }
            if (code == -1) {
                if (started || run > 0) {
                    lines.push_back(line);
                    cut = true;  // the line's last run never came
                }
                return lines;
            }
            if (code < 0) {
                return lines;  // no code: the lines end
            }
            started = true;
            for (int k = 0; k < run; ++k) {
                line[x + static_cast<std::size_t>(k)] = black ? 1 : 0;
            }
            x += static_cast<std::size_t>(run);
            black = !black;
        }
        if (!ended) {
            lines.push_back(line);
        }
    }
    return lines;
}

// `channels` 4: red, green, blue and the alpha mask's bits, for 16 and 32 bits.
std::vector<Line> referenceUncompressed(const std::uint8_t* f, std::size_t n,
                                        const PlainImage& image, std::size_t maxLines,
                                        std::size_t channels = 3) {
    const std::size_t stored = (static_cast<std::size_t>(image.width) * image.bits + 31) / 32 * 4;
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<Line> lines;
    for (std::size_t at = static_cast<std::size_t>(image.bitsOffset);
         lines.size() < maxLines && at <= n && n - at >= stored; at += stored) {
        const bool rgb = image.bits >= 16;
        Line line(rgb ? channels * width : width);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* pixel = f + at + x * static_cast<std::size_t>(image.bits / 8);
            if (image.bits == 24 && image.masks[0] == 0) {
                // Stored blue, green, red; delivered red, green, blue.
                line[3 * x] = pixel[2];
                line[3 * x + 1] = pixel[1];
                line[3 * x + 2] = pixel[0];
            } else if (rgb) {
                const std::uint32_t value = le(pixel, image.bits / 8);
                for (std::size_t k = 0; k < channels; ++k) {
                    line[channels * x + k] = bmpline::test::scaledChannel(value, image.masks[k]);
                }
            } else {
                line[x] = static_cast<std::uint8_t>(
                    packedSample(f + at, image.bits, static_cast<int>(x)));
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// A plain file read without faults must open exactly when the rules say it is
// readable and deliver exactly the lines an independent reading finds.
void checkPixels(const void* name, std::uint16_t flags, const std::uint8_t* f, std::size_t n,
                 const PlainImage& image, std::int16_t layout) {
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(name, flags, &d);
    check((h >= 0) == image.readable,
          image.readable ? "a readable file was refused" : "an unreadable file was opened");
    if (h < 0) {
        return;
    }
    check(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr) == IFF_OK, "layout refused");
    const std::size_t bytes = lineSize(h);
    const std::size_t maxLines = std::max<std::size_t>(
        1, std::min<std::size_t>(std::abs(image.height) + 2,
                                 DELIVERY_BUDGET / std::max<std::size_t>(bytes, 1)));
    const std::size_t from = std::min<std::size_t>(n, static_cast<std::size_t>(image.bitsOffset));
    bool cut = false;
    const std::vector<Line> expected =
        image.compression == 0   ? referenceUncompressed(f, n, image, maxLines)
        : image.compression == 3 ? referenceHuffman(f + from, n - from, image, maxLines, cut)
                                 : referenceRle(f + from, n - from, image, maxLines, cut);
    std::vector<std::uint8_t> line(bytes);
    for (std::size_t i = 0; i < maxLines; ++i) {
        const std::int16_t rc = IFFGETLINE(h, 1, line.data(), 0);
        if (i >= expected.size()) {
            check(rc == IFF_READFAILED, "a line past the data was delivered");
            break;
        }
        if (cut && i + 1 == expected.size()) {
            check(rc == IFF_READFAILED, "a line the data cut was not reported");
        } else {
            check(rc == IFF_OK, "a line in the data was not delivered");
        }
        // 2-bit pixels come as 4-bit ones of the same value.
        const int depth = image.bits == 2 ? 4 : image.bits;
        for (int x = 0; x < image.width; ++x) {
            if (image.bits >= 16) {
                check(std::memcmp(line.data() + 3 * x, expected[i].data() + 3 * x, 3) == 0,
                      "an RGB pixel differs from an independent reading");
            } else {
                check(showsSample(layout, depth, line.data(), x,
                                  expected[i][static_cast<std::size_t>(x)]),
                      "pixel differs from an independent reading");
            }
        }
    }
    check(IFFCLOSE(h) == IFF_OK, "close");
}

// Lines as red, green, blue, alpha must match `expected` line by line, with
// each line's result, in every layout but the packed one, which has none.
void checkRgbaLines(std::int16_t h, std::int16_t layout, std::size_t width,
                    const std::vector<std::int16_t>& results, const std::vector<Line>& expected) {
    // The reading position must be at the first line. `results` may be one longer than `expected`:
    // the extra entry is the failure after the last line, and the return on a failed result keeps
    // expected[i] within bounds.
    check(lineSize(h) == 4 * width, "an RGBA line size other than 4 x width");
    std::vector<std::uint8_t> line(4 * width);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::int16_t rc = IFFGETLINE(h, 1, line.data(), 0);
        if (form(layout) == IFF_LAYOUT_PACKED) {
            check(rc == IFF_BADVALUE, "RGBA lines in the packed layout");
            return;
        }
        check(rc == results[i], "an RGBA line result differs from an independent reading");
        if (rc != IFF_OK) {
            return;
        }
        check(line == expected[i], "an RGBA pixel differs from an independent reading");
    }
}

// RGBA delivery of a plain file: the alpha of its bit fields, or IFF_UNSUPPORTED
// and the lines as stored.
void checkPlainAlpha(const void* name, std::uint16_t flags, const std::uint8_t* f, std::size_t n,
                     const PlainImage& image, std::int16_t layout) {
    // The refusal to open has been checked by checkPixels, which runs before this on the same
    // file.
    if (!image.readable) {
        return;
    }
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(name, flags, &d);
    check(h >= 0, "a readable file was refused");
    check(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr) == IFF_OK, "layout refused");
    const std::uint16_t before = lineSize(h);
    const bool alpha = image.bits >= 16 && image.bits != 24 && image.masks[3] != 0;
    const std::int16_t rc = IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr);
    // Four bytes a pixel reach the line limit sooner than three. From width 16384 on a line would
    // need 65536 bytes, so an image that opens as RGB is refused RGBA delivery with IFF_BADFORMAT.
    // Without an alpha mask the answer is IFF_UNSUPPORTED at any width.
    if (!alpha || 4 * image.width > 65535) {
        check(rc == (alpha ? IFF_BADFORMAT : IFF_UNSUPPORTED), "RGBA delivery of a plain file");
        check(lineSize(h) == before, "a refused RGBA delivery changed the line size");
    } else {
        check(rc == IFF_OK, "RGBA delivery of alpha bit fields refused");
        check(d.colourClass == IFF_CLASS_RGB && d.bitsPerSample == 8 && d.height == image.height,
              "RGBA description");
        const std::size_t maxLines =
            std::min<std::size_t>(std::abs(image.height) + 2, DELIVERY_BUDGET / (4 * image.width));
        const std::vector<Line> expected = referenceUncompressed(f, n, image, maxLines, 4);
        std::vector<std::int16_t> results(expected.size(), IFF_OK);
        // Fewer lines than asked for means that the data ran out, so the next read must fail. With
        // all lines present nothing is claimed about the one after.
        if (expected.size() < maxLines) {
            results.push_back(IFF_READFAILED);
        }
        checkRgbaLines(h, layout, static_cast<std::size_t>(image.width), results, expected);
    }
    check(IFFCLOSE(h) == IFF_OK, "close");
}

// The first image of an icon or pointer file, or of an array led by one, as RGBA.
void checkIconAlpha(const void* name, std::uint16_t flags, const bmpline::fuzz::IconReference& ref,
                    std::int16_t layout) {
    // The reference gives the expected answer to the RGBA request, and its lines are compared only
    // when that answer is IFF_OK.
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(name, flags, &d);
    if (h < 0) {
        return;  // whether it opens is the business of the other checks
    }
    check(IFFCONTROL(h, IFFC_LAYOUT, layout, 0, nullptr) == IFF_OK, "layout refused");
    const std::int16_t rc = IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr);
    check(rc == ref.alphaResult, "RGBA delivery of an icon answers otherwise");
    if (rc == IFF_OK) {
        check(d.colourClass == IFF_CLASS_RGB && d.bitsPerSample == 8 && d.width == ref.width &&
                  d.height == ref.height,
              "RGBA description of an icon");
        checkRgbaLines(h, layout, static_cast<std::size_t>(ref.width), ref.results, ref.lines);
    }
    check(IFFCLOSE(h) == IFF_OK, "close");
}

// Runs each check twice, through the host's stream table and through a real file on disk with
// flags 0. No fault is armed in either, so results can be compared exactly and not just against a
// set of permitted codes.
void checkPlainFilePixels(const std::uint8_t* f, std::size_t n, std::int16_t layout) {
    const std::vector<std::uint8_t> bytes(f, f + n);
    MemoryHost host(bytes);
    const std::string& path = bmpline::fuzz::scratchFile(TARGET);
    PlainImage image{};
    if (parsePlain(f, n, image)) {
        checkPixels(host.name(), HOST_STREAMS, f, n, image, layout);
        checkPlainAlpha(host.name(), HOST_STREAMS, f, n, image, layout);
        // The default callbacks lend their buffers to the reader: the same pixels.
        bmpline::fuzz::writeFile(path, bytes);
        checkPixels(path.c_str(), 0, f, n, image, layout);
        checkPlainAlpha(path.c_str(), 0, f, n, image, layout);
        return;
    }
    // Reached when the bytes are no plain file. A reference that is not checkable makes no claim,
    // and the input is left to the other checks.
    const bmpline::fuzz::IconReference icon = bmpline::fuzz::referenceIcon(f, n);
    if (icon.checkable) {
        checkIconAlpha(host.name(), HOST_STREAMS, icon, layout);
        bmpline::fuzz::writeFile(path, bytes);
        checkIconAlpha(path.c_str(), 0, icon, layout);
    }
}

// What a host sees of one reading run: every result and every byte delivered.
struct Transcript {
    std::vector<std::int32_t> results;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Transcript&) const = default;
};

// Records the answers without judging them; only a difference between two runs counts. Calls go on
// after a refused selection or a failed line, so the behaviour after errors is compared too.
Transcript transcribe(const void* name, std::uint16_t flags, const ReadOptions& o) {
    Transcript t;
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(name, flags, &d);
    // The handle number is part of the transcript, so both runs must be given the same one. This
    // works because the first run closes its handle before the second opens.
    t.results.push_back(h);
    if (h < 0) {
        return t;
    }
    t.results.insert(t.results.end(),
                     {d.width, d.height, d.colourClass, d.bitsPerSample, d.compression});
    t.results.push_back(IFFCONTROL(h, IFFC_LAYOUT, o.layout, 0, nullptr));
    t.results.push_back(IFFCONTROL(h, IFFC_BMPALPHA, o.alpha ? 1 : 0, 0, nullptr));
    t.results.push_back(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, o.imageIndex, nullptr));
    std::uint8_t palette[768] = {};
    t.results.push_back(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette));
    t.bytes.assign(palette, palette + sizeof palette);
    // Asked for after the layout, RGBA delivery and selection, since each of them can change the
    // line size.
    const std::size_t bytes = lineSize(h);
    const std::size_t lines = std::max<std::size_t>(
        1, std::min<std::size_t>(std::abs(d.height) + 2,
                                 DELIVERY_BUDGET / std::max<std::size_t>(bytes, 1)));
    t.results.push_back(IFFSEEK(h, static_cast<std::int16_t>(o.seekLine % lines)));
    std::vector<std::uint8_t> line(bytes);
    for (std::size_t i = 0; i < lines; ++i) {
        t.results.push_back(IFFGETLINE(h, 1, line.data(), 0));
        // Added after a failed read as well, so anything such a read leaves in the buffer is
        // compared along with its code.
        t.bytes.insert(t.bytes.end(), line.begin(), line.end());
    }
    t.results.push_back(IFFCLOSE(h));
    return t;
}

// The default callbacks buffer and lend their bytes, memory streams lend the
// bytes themselves; a host's table does neither. Without faults all must give
// the host the same run.
void checkDefaultStreamsAgree(const std::uint8_t* f, std::size_t n, const ReadOptions& o) {
    const std::vector<std::uint8_t> bytes(f, f + n);
    MemoryHost host(bytes);
    const Transcript viaHost = transcribe(host.name(), HOST_STREAMS, o);
    const std::string& path = bmpline::fuzz::scratchFile(TARGET);
    bmpline::fuzz::writeFile(path, bytes);
    const Transcript viaFile = transcribe(path.c_str(), 0, o);
    check(viaHost == viaFile, "the default callbacks read differently from a host's table");
    // Read in place from an exact-size block: ASan sees a read past its end.
    const IffMemory memory{bytes.data(), bytes.size()};
    check(transcribe(&memory, IFF_OPEN_MEMORY, o) == viaHost,
          "reading from memory differs from a host's table");
}

// The only run with faults armed. A fault may strike at any call, so the checks accept a set of
// codes, but the description, the open streams and the close result must hold in every case.
std::uint64_t readAs(std::int16_t mode, const std::uint8_t* data, std::size_t size,
                     const ReadOptions& o) {
    const std::vector<std::uint8_t> file(data, data + size);  // exact size: ASan sees over-reads
    MemoryHost host(file);
    armFault(host, o);
    IffImageDescription d{};
    const std::int16_t h =
        IFFOPEN(host.name(), static_cast<std::uint16_t>(mode | HOST_STREAMS), &d);
    if (h < 0) {
        // A failed open returns the negated code. No handle exists then, so the stream has to be
        // closed already.
        check(oneOf(-h,
                    {IFF_NOMEMORY, IFF_BADFORMAT, IFF_OPENFAILED, IFF_READFAILED, IFF_SEEKFAILED}),
              "open failed with a code reading cannot give");
        check(host.openStreams() == 0, "a failed open left its stream open");
        return 0;
    }
    checkDescription(d);
    std::uint64_t sum = exerciseControls(h, mode, d, o, file);
    // Comes after exerciseControls, whose line size and palette checks expect the image as stored,
    // and before the selections, so that these are read in RGBA as well.
    if (o.alpha) {
        const std::int16_t rc = IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr);
        check(oneOf(rc, {IFF_OK, IFF_UNSUPPORTED, IFF_BADFORMAT, IFF_NOMEMORY, IFF_SEEKFAILED}),
              "RGBA delivery gave an odd code");
        // Checked after a refusal too: the description must still be valid then.
        checkDescription(d);
        if (rc == IFF_OK) {
            check(d.colourClass == IFF_CLASS_RGB && lineSize(h) == 4 * d.width,
                  "RGBA delivery without 4 bytes a pixel");
        }
    }
    sum += exerciseSelection(h, d, o);

    // The height is read again here because a selection or RGBA delivery may have changed the
    // description. The two extra lines take the read past the end of the image.
    const std::size_t lines = static_cast<std::size_t>(std::abs(d.height)) + 2;
    const std::size_t perLine = std::max<std::size_t>(lineSize(h), 1);
    // Skipped lines have to be decoded as well in a compressed image, so the seek is held to the
    // same budget as the reading. The target is at most 254 or 255 and fits 16 bits.
    const auto target = static_cast<std::int16_t>(
        std::min<std::size_t>(o.seekLine % lines, DELIVERY_BUDGET / perLine));
    check(oneOf(IFFSEEK(h, target), {IFF_OK, IFF_BADVALUE, IFF_SEEKFAILED, IFF_READFAILED}),
          "seek gave an odd code");
    sum += readLines(h, lines, o.lineByLine, o.alpha);

    const std::int16_t rc = IFFCLOSE(h);
    // Closing must succeed even after a read, seek or memory fault; a failure is accepted only
    // when the close fault was chosen.
    check(rc == IFF_OK || (rc == IFF_CLOSEFAILED && o.fault == FAIL_CLOSE), "close result");
    check(host.openStreams() == 0, "close left the stream open");
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static volatile std::uint64_t sink = 0;
    const ReadOptions options = takeOptions(data, size);
    std::vector<std::uint8_t> expanded;
    if (expandCompact(data, size, expanded)) {
        size = expanded.size();
        data = size > 0 ? expanded.data() : data;
    }
    checkPlainFilePixels(data, size, options.layout);
    checkDefaultStreamsAgree(data, size, options);
    for (std::int16_t mode : {IFF_MODE_READ, IFF_MODE_READ_SET}) {
        sink = sink + readAs(mode, data, size, options);
        bmpline::failAllocationAfter(0);
    }
    bmpline::fuzz::checkNoHandleLeft(TARGET);
    return 0;
}

#if defined(BMPLINE_LIBFUZZER)
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// Where each piece's repeat count stands in a compact input's body.
std::vector<std::size_t> compactCountsAt(const std::uint8_t* body, std::size_t size) {
    std::vector<std::size_t> counts;
    for (std::size_t at = sizeof COMPACT_TAG; at < size;) {
        const std::size_t countAt = at + 1 + body[at];
        if (countAt + 4 > size) {
            break;
        }
        counts.push_back(countAt);
        at = countAt + 7;  // count, field offset, step
    }
    return counts;
}

}  // namespace

// One mutation of a compact input in four scales a piece's repeat count
// (doubled, halved, one more or less, a power of two), which byte mutations
// rarely do: thresholds near 2^31 pixels or 4096 elements are crossed in a
// few steps. Everything else is libFuzzer's own.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    const std::size_t body = size >= OPTION_BYTES ? size - OPTION_BYTES : 0;
    const bool compact =
        body >= sizeof COMPACT_TAG && std::memcmp(data, COMPACT_TAG, sizeof COMPACT_TAG) == 0;
    const std::vector<std::size_t> counts =
        compact ? compactCountsAt(data, body) : std::vector<std::size_t>{};
    if (counts.empty() || random() % 4 != 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::uint8_t* field = data + counts[random() % counts.size()];
    std::uint32_t count = le(field, 4);
    switch (random() % 5) {
        case 0:
            count *= 2;
            break;
        case 1:
            count /= 2;
            break;
        case 2:
            ++count;
            break;
        case 3:
            --count;
            break;
        default:
            count = std::uint32_t{1} << (random() % 24);
            break;
    }
    for (int i = 0; i < 4; ++i) {
        field[i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    return size;
}
#endif
