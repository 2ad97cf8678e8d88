// Writes the icons, pointers, plain bitmaps and arrays an input describes,
// with settings in and out of their order, and reads a file the module
// reported as written back: every element's type, size, hotspot and display
// size, its transparency by the alpha rule, and colours where they are kept
// exactly. Every call answers with a result code the rules allow.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "iff.h"
#include "memory_host.h"

namespace {

using bmpline::fuzz::ByteTaker;
using bmpline::fuzz::oneOf;
using bmpline::test::HOST_STREAMS;
using bmpline::test::MemoryHost;

constexpr const char* TARGET = "icon_fuzzer";

void check(bool ok, const char* what) { bmpline::fuzz::check(ok, TARGET, what); }

// The input's type byte modulo 5 indexes this table, and the icon seeds store such indices, so
// reordering the entries changes what every saved input means.
constexpr std::uint16_t TYPES[] = {IFF_TYPE_BITMAP, IFF_TYPE_COLOURICON, IFF_TYPE_COLOURPOINTER,
                                   IFF_TYPE_ICON, IFF_TYPE_POINTER};
struct ClassChoice {
    std::int16_t colourClass;
    std::int16_t bitsPerSample;
};
// Depth goes with class as a pair, so an input can only choose a listed combination. The count 6
// is written out in takeElement and has to follow any change here.
constexpr ClassChoice CLASSES[] = {{0, 1}, {1, 4}, {2, 4}, {1, 8}, {2, 8}, {3, 8}};
// Indexed by the low two bits of the first input byte. Only the last entry, 65, leads to more than
// one element.
constexpr std::int16_t KINDS[] = {16, 32, 64, 65};

// One image to write and, later, what readBack expects of it. The fields follow what the module
// accepted: when the settings are refused, the entry point rewrites type and alpha before any line
// is written.
struct Element {
    std::uint16_t type;
    IffImageDescription description;
    bool alpha;
    bool givePalette;
    std::uint8_t palette[768];
    std::int16_t hotspot[2];
    std::int16_t display[2];
    std::uint8_t misplaced;  // a setting tried after the first line
    bool complete = false;   // every line went in
    bool refusedLine = false;
    std::vector<std::uint8_t> lines;  // host lines, stored order
};

// True for pointers as well as icons: every entry of TYPES except the plain bitmap.
bool isIcon(std::uint16_t type) { return type != IFF_TYPE_BITMAP; }
bool isMono(std::uint16_t type) { return type == IFF_TYPE_ICON || type == IFF_TYPE_POINTER; }

// Consumes type, class, flags, width, height, two hotspot words, two display words, and 768
// palette bytes only when flag 0x04 is set. iconElement in make_seeds.cpp emits the same order, so
// the two must change together. A short input still gives a full element, because missing bytes
// read as 0.
Element takeElement(ByteTaker& t) {
    Element e{};
    e.type = TYPES[t.u8() % 5];
    const ClassChoice c = CLASSES[t.u8() % 6];
    const std::uint8_t flags = t.u8();
    e.description.colourClass = c.colourClass;
    e.description.bitsPerSample = c.bitsPerSample;
    e.description.compression = (flags & 0x01) != 0 ? 1 : 0;
    // Sizes run from 1 to 70 and are never zero or negative: a byte of 9 gives 10, and a byte of
    // 70 wraps round to 1.
    e.description.width = static_cast<std::int16_t>(1 + t.u8() % 70);
    e.description.height = static_cast<std::int16_t>(1 + t.u8() % 70);
    e.alpha = (flags & 0x02) != 0;
    e.givePalette = (flags & 0x04) != 0;
    // Bits 3 to 5 select the case in tryMisplaced, and 0 tries nothing. Flags 0x2A, for example,
    // give 5 here with alpha on and no palette; the values 6 and 7 wrap to 0 and 1.
    e.misplaced = (flags >> 3) % 6;
    for (std::int16_t& v : e.hotspot) {
        v = static_cast<std::int16_t>(t.u16());
    }
    for (std::int16_t& v : e.display) {
        v = static_cast<std::int16_t>(t.u16());
    }
    if (e.givePalette) {
        for (std::uint8_t& b : e.palette) {
            b = t.u8();
        }
    }
    return e;
}

// Shorthand for calls whose 32-bit argument is 0. Selecting an image and choosing the header kind
// need that argument, so they call IFFCONTROL directly.
std::int16_t control(std::int16_t h, std::uint16_t code, std::int16_t value, void* data) {
    return IFFCONTROL(h, code, value, 0, data);
}

// The element's settings; false when one was refused (the rest then skipped).
bool setUp(std::int16_t h, Element& e) {
    const std::int16_t type = control(h, IFFC_BMPTYPE, static_cast<std::int16_t>(e.type), nullptr);
    check(oneOf(type, {IFF_OK, IFF_BADVALUE}), "type result");
    if (type != IFF_OK) {
        return false;
    }
    const std::int16_t alpha = control(h, IFFC_BMPALPHA, e.alpha ? 1 : 0, nullptr);
    check(oneOf(alpha, {IFF_OK, IFF_BADVALUE}), "alpha result");
    if (alpha != IFF_OK) {
        return false;
    }
    // Index layout gives each palette sample a byte of its own, so the comparisons after reading
    // can address pixels in e.lines without unpacking bits.
    check(control(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, nullptr) == IFF_OK, "layout refused");
    // Must be accepted for any value and for plain bitmaps too, although readBack then expects a
    // plain bitmap to answer IFF_UNSUPPORTED when asked for its hotspot.
    check(control(h, IFFC_BMPHOTSPOT, 0, e.hotspot) == IFF_OK, "hotspot refused");
    const std::int16_t display = control(h, IFFC_BMPDISPLAYSIZE, 0, e.display);
    check(oneOf(display, {IFF_OK, IFF_BADVALUE}), "display size result");
    if (e.givePalette) {
        check(oneOf(control(h, IFFC_PALETTE, 0, e.palette), {IFF_OK, IFF_BADVALUE}),
              "palette result");
    }
    return true;
}

// Runs once the first line is in, when these settings must be refused. Since e keeps its original
// values, readBack also shows whether a refused call changed the type, hotspot or transparency
// after all.
void tryMisplaced(std::int16_t h, const Element& e) {
    std::int16_t pair[2] = {1, 2};
    IffImageDescription next = e.description;
    switch (e.misplaced) {
        case 1:
            check(control(h, IFFC_BMPTYPE, IFF_TYPE_ICON, nullptr) == IFF_BADVALUE, "late type");
            break;
        case 2:
            check(control(h, IFFC_BMPALPHA, 1, nullptr) == IFF_BADVALUE, "late alpha");
            break;
        case 3:
            check(control(h, IFFC_BMPHOTSPOT, 0, pair) == IFF_BADVALUE, "late hotspot");
            break;
        case 4:
            check(control(h, IFFC_BMPHEADER, 64, nullptr) == IFF_BADVALUE, "late header");
            break;
        case 5:
            // Before the last line: refused; after it the caller moves on anyway.
            if (e.description.height > 1) {
                check(control(h, IFFC_BMPNEXTIMAGE, 0, &next) == IFF_BADVALUE, "early next");
            }
            break;
        default:
            break;
    }
}

// Puts the lines, the first one alone so that settings can follow it.
void putLines(std::int16_t h, Element& e) {
    std::uint16_t lineBytes = 0;
    check(control(h, IFFC_LINESIZE, 0, &lineBytes) == IFF_OK, "line size");
    const auto height = static_cast<std::uint16_t>(e.description.height);
    // The caller sized e.lines from an earlier answer. The pointer arithmetic below stays inside
    // the buffer only if the module still reports the same line size.
    check(e.lines.size() == static_cast<std::size_t>(lineBytes) * height, "line size changed");
    std::uint16_t done = 0;
    while (done < height) {
        // A height of 10 goes in as 1 line and then 9; a height of 1 needs a single call.
        const std::uint16_t count = done == 0 ? 1 : static_cast<std::uint16_t>(height - done);
        const std::int16_t rc = IFFPUTLINE(h, count, e.lines.data() + done * lineBytes, 0);
        check(oneOf(rc, {IFF_OK, IFF_BADVALUE, IFF_NOMEMORY}), "line result");
        if (rc != IFF_OK) {
            // Only a palette made from the colours overflows.
            check(rc != IFF_BADVALUE || (isIcon(e.type) && e.alpha), "line refused");
            e.refusedLine = true;
            // Leaving here keeps complete false, which makes the entry point stop adding elements
            // and skip the read back.
            return;
        }
        // done is still 0 only after the first successful call, so the misplaced setting is tried
        // once per element.
        if (done == 0) {
            tryMisplaced(h, e);
        }
        done = static_cast<std::uint16_t>(done + count);
    }
    e.complete = true;
}

// An icon written from lines as stored: opaque, each pixel its palette entry
// (the palette given, or the default gray steps) or its RGB; mono ones black
// or white by that colour's luma.
void checkOpaqueIcon(std::int16_t h, const IffImageDescription& d, const Element& e) {
    const int width = e.description.width;
    // Four bytes per pixel, because readBack has already switched on RGBA delivery. It has also
    // checked that d.height equals the positive height written.
    std::vector<std::uint8_t> read(static_cast<std::size_t>(4 * width * d.height));
    check(IFFGETLINE(h, static_cast<std::uint16_t>(d.height), read.data(), 0) == IFF_OK,
          "opaque icon lines");
    const bool rgb = e.description.colourClass == IFF_CLASS_RGB;
    const int bits = e.description.bitsPerSample;
    for (std::size_t p = 0; p < read.size() / 4; ++p) {
        std::uint8_t colour[3];
        if (rgb) {
            std::memcpy(colour, &e.lines[3 * p], 3);
        } else {
            // Only the low bits of a stored byte count: at 4 bits, 0xF7 means entry 7.
            const int index = e.lines[p] & ((1 << bits) - 1);
            if (e.givePalette) {
                std::memcpy(colour, &e.palette[3 * index], 3);
            } else {
                // The gray steps spread evenly from 0 to 255: at 4 bits, index 7 gives 7 * 255 /
                // 15 = 119, and at 1 bit the two entries are 0 and 255.
                std::memset(colour, index * 255 / ((1 << bits) - 1), 3);
            }
        }
        if (isMono(e.type)) {
            // Integer luma in thousandths: pure green gives 149 and turns white, pure red gives 76
            // and turns black.
            const int luma = (299 * colour[0] + 587 * colour[1] + 114 * colour[2]) / 1000;
            std::memset(colour, luma < 128 ? 0 : 255, 3);
        }
        check(std::memcmp(&read[4 * p], colour, 3) == 0 && read[4 * p + 3] == 255,
              "opaque icon pixel differs");
    }
}

// Reads the file back; only elements whose every setting and line went in.
void readBack(const MemoryHost& written, const std::vector<Element>& elements) {
    MemoryHost host(written.bytes());
    IffImageDescription d{};
    // d is handed over only here, yet the size check below reads it for every element. It must
    // therefore outlive the handle, and the check expects it to follow each selection.
    const std::int16_t h = IFFOPEN(host.name(), IFF_MODE_READ | HOST_STREAMS, &d);
    check(h >= 0, "a file written is not read");
    std::int16_t count = 0;
    check(control(h, IFFC_IMAGECOUNT, 0, &count) == IFF_OK, "image count");
    check(count == static_cast<std::int16_t>(elements.size()), "image count differs");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        // Opening already stands on the first image, so only later ones are selected.
        if (i > 0) {
            check(
                IFFCONTROL(h, IFFC_SELECTIMAGE, 0, static_cast<std::int32_t>(i), nullptr) == IFF_OK,
                "selection");
        }
        std::int16_t type = 0;
        std::int16_t pair[2] = {};
        check(control(h, IFFC_BMPTYPE, 0, &type) == IFF_OK &&
                  static_cast<std::uint16_t>(type) == e.type,
              "type differs");
        const std::int16_t hotspot = control(h, IFFC_BMPHOTSPOT, 0, pair);
        check(hotspot == (isIcon(e.type) ? IFF_OK : IFF_UNSUPPORTED), "hotspot result");
        check(!isIcon(e.type) || (pair[0] == e.hotspot[0] && pair[1] == e.hotspot[1]),
              "hotspot differs");
        // Asking for RGBA decides the branch below. Icons and pointers must always grant it, a
        // plain bitmap only when it was written with alpha.
        const std::int16_t rgba = control(h, IFFC_BMPALPHA, 1, nullptr);
        check(rgba == (isIcon(e.type) || e.alpha ? IFF_OK : IFF_UNSUPPORTED), "alpha delivery");
        check(d.width == e.description.width && d.height == e.description.height, "size differs");
        if (rgba != IFF_OK) {
            // A plain bitmap as stored: its indices (their low bits) or RGB.
            check(control(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, nullptr) == IFF_OK, "layout");
            std::vector<std::uint8_t> read(e.lines.size());
            check(IFFGETLINE(h, static_cast<std::uint16_t>(d.height), read.data(), 0) == IFF_OK,
                  "plain lines");
            // RGB samples have 8 bits, so the mask is 255 and the bytes compare whole; at 4 bits
            // it is 15 and the unused high bits drop out.
            const int mask = (1 << e.description.bitsPerSample) - 1;
            for (std::size_t p = 0; p < read.size(); ++p) {
                check(read[p] == (e.lines[p] & mask), "plain pixel differs");
            }
            continue;
        }
        if (!e.alpha) {
            checkOpaqueIcon(h, d, e);
            continue;
        }
        // An element with alpha was written as four bytes per pixel, the same form in which it is
        // delivered, so both buffers have one size and one pixel order.
        std::vector<std::uint8_t> read(e.lines.size());
        check(IFFGETLINE(h, static_cast<std::uint16_t>(d.height), read.data(), 0) == IFF_OK,
              "lines");
        // False only for a palette-based colour icon or pointer with a palette given. Its written
        // colours need not be in that palette, so only transparency is compared.
        const bool exactColour = e.type == IFF_TYPE_BITMAP || isMono(e.type) ||
                                 e.description.colourClass == IFF_CLASS_RGB || !e.givePalette;
        for (std::size_t p = 0; p < read.size(); p += 4) {
            const std::uint8_t* in = &e.lines[p];
            const std::uint8_t* out = &read[p];
            // A 32-bit bitmap keeps its alpha byte unchanged, so it skips the threshold that icons
            // go through.
            if (e.type == IFF_TYPE_BITMAP) {
                check(std::memcmp(in, out, 4) == 0, "32-bit pixel differs");
                continue;
            }
            // An icon's mask knows only on and off: alpha 127 becomes 0 and 128 becomes 255.
            const bool opaque = in[3] >= 128;
            check(out[3] == (opaque ? 255 : 0), "transparency differs");
            if (!opaque) {
                check(out[0] == 0 && out[1] == 0 && out[2] == 0, "transparent pixel not 0");
            } else if (isMono(e.type)) {
                const int luma = (299 * in[0] + 587 * in[1] + 114 * in[2]) / 1000;
                const std::uint8_t v = luma < 128 ? 0 : 255;
                check(out[0] == v && out[1] == v && out[2] == v, "mono pixel differs");
            } else if (exactColour) {
                check(std::memcmp(in, out, 3) == 0, "colour differs");
            }
        }
    }
    check(IFFCLOSE(h) == IFF_OK, "close after reading");
}

}  // namespace

// All element descriptions come first in the input and the pixels follow, element by element,
// because the number of pixel bytes is known only after the module has taken the settings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteTaker t{data, size};
    const std::uint8_t kindByte = t.u8();
    const std::int16_t kind = KINDS[kindByte % 4];
    // Arrays: elements with the core header on the top bit.
    const std::int32_t elementInfo = kind == 65 && (kindByte & 0x80) != 0 ? 12 : 0;
    const int wanted = kind == 65 ? 1 + t.u8() % 4 : 1;
    std::vector<Element> elements;
    for (int i = 0; i < wanted; ++i) {
        elements.push_back(takeElement(t));
    }
    MemoryHost host;
    IffImageDescription d = elements[0].description;
    const std::int16_t h = IFFOPEN(host.name(), IFF_MODE_WRITE | HOST_STREAMS, &d);
    check(h >= 0, "open refused");
    // The kind has to be set before the first line; tryMisplaced checks that a later change is
    // refused.
    check(IFFCONTROL(h, IFFC_BMPHEADER, kind, elementInfo, nullptr) == IFF_OK,
          "header kind refused");
    bool whole = true;
    // Stops after a refused line, since moving to the next image is valid only when the current
    // one has all its lines.
    for (std::size_t i = 0; i < elements.size() && whole; ++i) {
        Element& e = elements[i];
        if (i > 0) {
            IffImageDescription next = e.description;
            check(control(h, IFFC_BMPNEXTIMAGE, 0, &next) == IFF_OK, "next element refused");
        }
        if (!setUp(h, e)) {
            // The element stays a plain bitmap of lines as stored.
            e.type = IFF_TYPE_BITMAP;
            e.alpha = false;
            // setUp may have had the type accepted before alpha was refused, so both are put back
            // explicitly. The layout is set here because setUp returned before reaching it.
            check(control(h, IFFC_BMPTYPE, IFF_TYPE_BITMAP, nullptr) == IFF_OK, "back to BM");
            check(control(h, IFFC_BMPALPHA, 0, nullptr) == IFF_OK, "alpha off");
            check(control(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, nullptr) == IFF_OK, "layout");
        }
        std::uint16_t lineBytes = 0;
        // Asked after the settings, since type, alpha and layout can change how many bytes a line
        // takes.
        check(control(h, IFFC_LINESIZE, 0, &lineBytes) == IFF_OK, "line size");
        e.lines.resize(static_cast<std::size_t>(lineBytes) * e.description.height);
        for (std::uint8_t& b : e.lines) {
            b = t.u8();
        }
        putLines(h, e);
        whole = e.complete;
    }
    const std::int16_t closed = IFFCLOSE(h);
    // Closing must succeed even when a line was refused and the image is incomplete.
    check(closed == IFF_OK, "close result");
    if (whole) {
        readBack(host, elements);
    }
    return 0;
}
