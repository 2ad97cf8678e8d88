// Writes the image an input describes through a host stream table, reads the
// file back through the module and stops at the first sample, palette entry,
// resolution or description field that differs from what was written. When a
// fault was injected, a run that reports success must still read back whole.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "iff.h"
#include "memory_host.h"
#include "platform/memory.h"

namespace {

using bmpline::fuzz::ByteTaker;
using bmpline::fuzz::form;
using bmpline::fuzz::oneOf;
using bmpline::fuzz::packedSample;
using bmpline::fuzz::showsSample;
using bmpline::fuzz::storedSample;
using bmpline::test::HOST_STREAMS;
using bmpline::test::MemoryHost;

constexpr const char* TARGET = "write_fuzzer";

// Binds TARGET so that the checks below need only a condition and a text, which should say what
// went wrong, not what was expected.
void check(bool ok, const char* what) { bmpline::fuzz::check(ok, TARGET, what); }

struct ClassChoice {
    std::int16_t colourClass;
    std::int16_t bitsPerSample;
};
// takeCase() picks a row with % 6, so that modulus has to follow the length of this table. The
// pairs are ones acceptable() also allows, which is why writeCase() lets an open fail only for the
// width or an injected fault.
constexpr ClassChoice CLASSES[] = {{0, 1}, {1, 4}, {2, 4}, {1, 8}, {2, 8}, {3, 8}};
// Picked with % 4. Kind 32 is the odd one: it takes neither compression nor a resolution, which
// expectedCompression() and the resolution checks allow for.
constexpr std::int16_t KINDS[] = {16, 32, 64, 65};

// takeCase() stores a number from 0 to 4 and armFault() lets its default branch handle
// FAIL_MEMORY. A new fault needs both the modulus and a case of its own, or it would run as a
// memory failure.
enum Fault : std::uint8_t { FAIL_WRITE, FAIL_SEEK, FAIL_CLOSE, FAIL_OPEN, FAIL_MEMORY };

// All choices of a run are made before the first module call. writeCase() takes the case as const,
// so it can make the same calls twice, once through memory and once through a real file, and the
// results can be compared.
struct WriteCase {
    ClassChoice image;
    int bitCount;  // as stored: 24 for RGB
    std::int16_t kind;
    std::int16_t compressionRequest;
    std::int16_t mode;
    std::int16_t layout;
    std::int16_t width;
    std::int16_t height;
    // Can lie up to two below or above the height, to cover both missing lines and lines the
    // module must refuse.
    int linesWritten;
    int chunk;
    bool skipPutLine;
    bool emptyFirstPut;
    bool setPalette;
    std::uint8_t palette[768];
    bool setResolution;
    std::int32_t resolution[2];
    bool faulty;
    std::uint8_t fault;
    // From 1 to 600. Writes use it as it is; armFault() folds it to 1 to 8 for seeks and
    // allocations.
    int faultAt;
    int shortBy;
    bool errorValue;
    // A raw byte, reduced in readBack() to a line the file really holds.
    int seekProbe;
    bool goOnAfterFailure;
    bool rawDescription;  // try the raw fields below first
    IffImageDescription raw;
    std::vector<std::uint8_t> pixels;  // host lines, back to back
};

// Each number is folded into its range with a modulus or a bit test. The order of the takes is the
// input format: moving one, or adding one before the end, changes what every stored seed means.
WriteCase takeCase(const std::uint8_t* data, std::size_t size) {
    ByteTaker t{data, size};
    WriteCase c{};
    c.image = CLASSES[t.u8() % 6];
    c.bitCount = c.image.colourClass == IFF_CLASS_RGB ? 24 : c.image.bitsPerSample;
    c.kind = KINDS[t.u8() % 4];
    const std::uint8_t flags = t.u8();
    // Bit 0 turns compression on and bit 1 then picks the request: 0x01 gives 1, 0x03 gives 2, and
    // 0x02 alone still gives 0.
    c.compressionRequest = (flags & 0x01) == 0 ? 0 : (flags & 0x02) == 0 ? 1 : 2;
    c.mode = (flags & 0x04) == 0 ? IFF_MODE_WRITE : IFF_MODE_WRITE_RAW;
    c.setPalette = (flags & 0x08) != 0;
    c.setResolution = (flags & 0x10) != 0;
    const bool oddLineCount = (flags & 0x20) != 0;
    const bool wide = (flags & 0x40) != 0;
    c.faulty = (flags & 0x80) != 0;
    c.layout = bmpline::fuzz::LAYOUTS[t.u8() % 8];
    const std::uint16_t width = t.u16();
    // Adding 1 keeps the width positive: 1 to 97 normally, 1 to 32767 when wide. A taken value of
    // 200 without the wide flag gives 1 + 200 % 97 = 7.
    c.width = static_cast<std::int16_t>(1 + (wide ? width % 32767 : width % 97));
    const std::uint8_t height = t.u8();
    // Wide images get at most 4 lines and others at most 24, which bounds the pixel buffer
    // allocated below.
    c.height = static_cast<std::int16_t>(1 + (wide ? height % 4 : height % 24));
    const std::uint8_t adjust = t.u8();
    // The offset runs from -2 to 2. Height 1 with an offset of -2 would be -1 lines, so the count
    // stops at 0.
    c.linesWritten = oddLineCount ? std::max(0, c.height + adjust % 5 - 2) : c.height;
    const std::uint8_t chunk = t.u8();
    c.chunk = 1 + chunk % 8;
    c.emptyFirstPut = (chunk & 0x40) != 0;
    // Only a case without lines may leave out the line calls altogether; in mode 2 such a run must
    // leave an empty file.
    c.skipPutLine = c.linesWritten == 0 && (chunk & 0x80) != 0;
    c.seekProbe = t.u8();
    for (std::int32_t& slot : c.resolution) {
        // Makes a 24-bit value, so the part above 16 bits, which the writer drops, gets used too:
        // 0x0060 and then 1 give 0x10060, which must read back as 96.
        slot = static_cast<std::int32_t>(std::uint32_t{t.u16()} | std::uint32_t{t.u8()} << 16);
    }
    const std::uint8_t fault = t.u8();
    // One byte serves twice: its remainder by 5 picks the fault, its upper five bits the
    // shortfall. 255 gives fault 0, a shortfall of 32 and the error value.
    c.fault = fault % 5;
    c.faultAt = 1 + t.u16() % 600;
    c.shortBy = 1 + (fault >> 3);
    c.errorValue = (fault >> 3) == 31;
    const std::uint8_t extras = t.u8();
    c.goOnAfterFailure = (extras & 0x01) != 0;
    c.rawDescription = (extras & 0x02) != 0;
    // The raw fields reach beyond what acceptable() allows: class -1 to 4, depth 0 to 9, request 0
    // to 3, and sizes that may be zero or negative.
    c.raw.colourClass = static_cast<std::int16_t>(t.u8() % 6 - 1);
    c.raw.bitsPerSample = static_cast<std::int16_t>(t.u8() % 10);
    c.raw.compression = static_cast<std::int16_t>(t.u8() % 4);
    c.raw.width = static_cast<std::int16_t>(t.u16());
    c.raw.height = static_cast<std::int8_t>(t.u8());
    if (c.setPalette) {
        // Taken before the pixels, which use up whatever input remains.
        for (std::uint8_t& b : c.palette) {
            b = t.u8();
        }
    }
    // The line length depends on width, depth and layout, so those must be settled by now.
    const std::size_t hostLine =
        bmpline::fuzz::expectedHostLineBytes(c.width, c.bitCount, c.layout);
    c.pixels.resize(hostLine * static_cast<std::size_t>(c.linesWritten));
    const std::size_t left = t.left();
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
        // The remaining input repeats until all lines are full. With none left a fixed pattern
        // starting 11, 48, 85 stands in, so an input of any length gives a full set of lines.
        c.pixels[i] = left > 0 ? t.rest()[i % left] : static_cast<std::uint8_t>(i * 37 + 11);
    }
    return c;
}

// Mode 2 cannot choose the header kind: it writes the default.
std::int16_t writtenKind(const WriteCase& c) { return c.mode == IFF_MODE_WRITE ? c.kind : 16; }

// The writer keeps the low 16 bits of a resolution and refuses what a reader
// takes for unknown (above 32767 dpi), setting neither value.
bool keepsResolution(const WriteCase& c) {
    // One slot that is too high spoils both: 96 and 32768 leave the file with 0 and 0, while 65632
    // passes because its low 16 bits are 96.
    return std::all_of(std::begin(c.resolution), std::end(c.resolution),
                       [](std::int32_t slot) { return (slot & 0xFFFF) <= 32767; });
}

// Gives BMP's own codes, 1 for 8-bit and 2 for 4-bit run-length data. The depth decides between
// them, not whether the request was 1 or 2; callers only ask whether the result is 0.
std::int32_t expectedCompression(const WriteCase& c) {
    if (c.compressionRequest == 0 || writtenKind(c) == 32) {
        return 0;
    }
    if (c.image.bitsPerSample == 4) {
        return 2;
    }
    // RGB also has 8 bits per sample, so the class must be tested as well. RGB and 1-bit images
    // are stored plain even when compression is requested.
    return c.image.bitsPerSample == 8 && c.image.colourClass != IFF_CLASS_RGB ? 1 : 0;
}

// Rounds the bits up to bytes and those up to a multiple of 4. At 24 bits a width of 21844 gives
// 65532 and fits, while 21845 gives 65535, rounded to 65536, and does not.
bool tooWide(const WriteCase& c) { return ((c.width * c.bitCount + 7) / 8 + 3) / 4 * 4 > 65535; }

// Whether a description is one the writer takes: the class and depth pair,
// the sizes are positive, the stored line fits 16 bits, the request is 0-2.
bool acceptable(const IffImageDescription& d) {
    bool pairs;
    switch (d.colourClass) {
        case IFF_CLASS_BILEVEL:
            pairs = d.bitsPerSample == 1;
            break;
        case IFF_CLASS_GRAY:
        case IFF_CLASS_PALETTE:
            pairs = d.bitsPerSample == 4 || d.bitsPerSample == 8;
            break;
        case IFF_CLASS_RGB:
            pairs = d.bitsPerSample == 8;
            break;
        default:
            pairs = false;
    }
    const int bits = d.colourClass == IFF_CLASS_RGB ? 24 : d.bitsPerSample;
    // The sign tests are needed beside the size rule, since a negative width would pass that rule
    // easily.
    return pairs && d.width > 0 && d.height > 0 && d.compression >= 0 && d.compression <= 2 &&
           ((d.width * bits + 7) / 8 + 3) / 4 * 4 <= 65535;
}

// Palette entry i (red, green, blue) that the file must hold.
void expectedEntry(const WriteCase& c, int i, std::uint8_t rgb[3]) {
    // Valid for 1, 4 and 8 bits only; the callers deal with 24-bit images before they ask for an
    // entry.
    const int entries = 1 << c.bitCount;
    if (!c.setPalette) {
        // Without a palette the file holds an even gray ramp. At 4 bits the step is 255 / 15 = 17,
        // so entry 5 is 85, 85, 85; at 1 bit the entries are 0 and 255.
        std::memset(rgb, i * (255 / (entries - 1)), 3);
        return;
    }
    // From IFF_LAYOUT_LEFT on, the host's entries sit apart in a table of 256. At 4 bits the
    // spread is 16, so entry 3 is taken from index 48, byte 144.
    const int spread = form(c.layout) >= IFF_LAYOUT_LEFT ? 256 / entries : 1;
    std::memcpy(rgb, c.palette + 3 * i * spread, 3);
}

// The class a reader reports follows from the file's palette, not from the class written. A gray
// image given other colours comes back as palette, and a palette image left with the default ramp
// comes back as gray.
std::int16_t expectedClass(const WriteCase& c) {
    if (c.bitCount == 24) {
        return IFF_CLASS_RGB;
    }
    if (c.bitCount == 1) {
        return IFF_CLASS_BILEVEL;
    }
    const int entries = 1 << c.bitCount;
    const int step = c.bitCount == 4 ? 17 : 1;
    for (int i = 0; i < entries; ++i) {
        std::uint8_t rgb[3];
        expectedEntry(c, i, rgb);
        // A single component off the ramp is enough to make it a palette image.
        if (rgb[0] != i * step || rgb[1] != i * step || rgb[2] != i * step) {
            return IFF_CLASS_PALETTE;
        }
    }
    return IFF_CLASS_GRAY;
}

// Has to run before writeCase(). The short count and the error value are set whatever the fault;
// the switch then picks the one call that fails.
void armFault(MemoryHost& host, const WriteCase& c) {
    if (!c.faulty) {
        return;
    }
    host.shortBy = c.shortBy;
    host.failWithErrorValue = c.errorValue;
    switch (c.fault) {
        case FAIL_WRITE:
            host.failWriteAt = c.faultAt;
            break;
        case FAIL_SEEK:
            host.failSeekAt = 1 + c.faultAt % 8;
            break;
        case FAIL_CLOSE:
            host.failCloseAt = 1;
            break;
        case FAIL_OPEN:
            host.failOpenAt = 1;
            break;
        default:
            // This counter does not belong to the host, so it outlives it until the entry point
            // resets it with 0.
            bmpline::failAllocationAfter(1 + c.faultAt % 8);
            break;
    }
}

// A description the writer must refuse with -2 before it opens any stream.
bool refusesRawDescription(const WriteCase& c) {
    // An acceptable raw description is not written; the run goes on with the regular case instead.
    if (!c.rawDescription || acceptable(c.raw)) {
        return false;
    }
    MemoryHost out;
    IffImageDescription d = c.raw;
    // 7 is neither 0 nor 1, so finding 0 afterwards proves that the module set the field.
    d.accepted = 7;
    const std::int16_t h =
        IFFOPEN(out.name(), static_cast<std::uint16_t>(c.mode | HOST_STREAMS), &d);
    check(h == -IFF_INVALID, "an unacceptable description was not refused with -2");
    check(d.accepted == 0 && out.calls.empty(), "a refused description touched the stream");
    return true;
}

// What a write left on file: the host lines the file holds, in order (calls
// that would pass the height are refused and hold none), and whether any line
// call went through, which writes the headers.
struct Written {
    std::vector<int> hostLines;
    bool headers = false;
};

// Writes the case through the stream table that `name` and `flags` open;
// true when every call reported success. Each call's result goes to `results`.
bool writeCase(const WriteCase& c, const void* name, std::uint16_t flags,
               std::vector<std::int32_t>& results, Written& written) {
    IffImageDescription d = {};
    d.width = c.width;
    d.height = c.height;
    d.colourClass = c.image.colourClass;
    d.bitsPerSample = c.image.bitsPerSample;
    d.compression = c.compressionRequest;
    const std::int16_t h = IFFOPEN(name, static_cast<std::uint16_t>(c.mode | flags), &d);
    // The handle number is recorded too, so the second run matches only if the first gave its
    // handle back.
    results.push_back(h);
    if (h < 0) {
        // A line that is too long must be refused even without a fault, though an injected memory
        // failure may come first. Any other failed open needs a fault to explain it.
        if (tooWide(c)) {
            check(h == -IFF_INVALID || (c.faulty && h == -IFF_NOMEMORY), "too wide: open result");
        } else {
            check(c.faulty && oneOf(-h, {IFF_NOMEMORY, IFF_OPENFAILED}), "open failed");
        }
        return false;
    }
    check(!tooWide(c), "a line over 64 KB was accepted");
    check(d.accepted == 1, "description not marked accepted");
    bool ok = true;
    if (c.mode == IFF_MODE_WRITE) {
        check(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, nullptr) == IFF_OK, "header kind refused");
    } else {
        // Mode 2 accepts the call but answers 16 whatever kind was asked for, in agreement with
        // writtenKind().
        std::int16_t kind = 0;
        check(IFFCONTROL(h, IFFC_BMPHEADER, c.kind, 0, &kind) == IFF_OK && kind == 16,
              "mode 2 header kind");
    }
    check(IFFCONTROL(h, IFFC_LAYOUT, c.layout, 0, nullptr) == IFF_OK, "layout refused");
    std::int16_t lineBytes = 0;
    check(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes) == IFF_OK, "line size refused");
    // The expected size is for the layout just chosen, so the layout call must come before the
    // line size is asked for.
    const std::uint16_t hostLine =
        bmpline::fuzz::expectedHostLineBytes(c.width, c.bitCount, c.layout);
    // The size comes back in a signed 16-bit slot, so 40000 bytes arrive as -25536 until cast
    // back.
    check(static_cast<std::uint16_t>(lineBytes) == hostLine, "line size differs from the rule");
    if (c.setPalette) {
        std::uint8_t palette[768];
        // The module gets a copy because its pointer is writable, while the case must stay
        // unchanged for the second run.
        std::memcpy(palette, c.palette, sizeof palette);
        check(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette) ==
                  (c.image.colourClass == IFF_CLASS_RGB ? IFF_BADVALUE : IFF_OK),
              "palette transfer result");
    }
    if (c.setResolution) {
        std::int32_t slots[2] = {c.resolution[0], c.resolution[1]};
        // The header kind is judged first: kind 32 has no resolution fields, so even values out of
        // range give IFF_UNSUPPORTED there.
        const std::int16_t want = writtenKind(c) == 32 ? IFF_UNSUPPORTED
                                  : keepsResolution(c) ? IFF_OK
                                                       : IFF_BADVALUE;
        check(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, slots) == want, "resolution result");
    }
    if (!c.skipPutLine) {
        if (c.emptyFirstPut || c.linesWritten == 0) {
            // A call with no lines still writes the headers, which is how a case with zero lines
            // produces a file.
            const std::int16_t rc = IFFPUTLINE(h, 0, c.pixels.data(), 0);
            results.push_back(rc);
            check(oneOf(rc, {IFF_OK, IFF_WRITEFAILED, IFF_NOMEMORY}), "line write code");
            ok = ok && rc == IFF_OK;
            written.headers = written.headers || rc == IFF_OK;
        }
        // The loop normally ends at the first failure. With goOnAfterFailure it keeps calling, to
        // see that a broken handle still answers with known codes.
        for (int line = 0; (ok || c.goOnAfterFailure) && line < c.linesWritten; line += c.chunk) {
            const int n = std::min(c.chunk, c.linesWritten - line);
            const std::int16_t rc =
                IFFPUTLINE(h, static_cast<std::uint16_t>(n),
                           c.pixels.data() + static_cast<std::size_t>(line) * hostLine, 0);
            results.push_back(rc);
            // A chunk is refused whole: with 2 of 3 lines taken, another 2 are turned down
            // although one would fit.
            const bool passesHeight = static_cast<int>(written.hostLines.size()) + n > c.height;
            if (ok) {
                // Before any failure the module's line count is the lines taken.
                check(passesHeight ? rc == IFF_BADVALUE : rc != IFF_BADVALUE,
                      "lines past the height");
            }
            check(oneOf(rc, {IFF_OK, IFF_WRITEFAILED, IFF_NOMEMORY, IFF_BADVALUE}),
                  "line write code");
            if (rc == IFF_BADVALUE) {
                continue;  // nothing written, and not a failure of the file
            }
            ok = ok && rc == IFF_OK;
            if (rc == IFF_OK) {
                written.headers = true;
                for (int k = 0; k < n; ++k) {
                    written.hostLines.push_back(line + k);
                }
            }
            // True once exactly one chunk has gone through. The headers are then on file, so
            // header kind and palette can no longer change.
            if (written.hostLines.size() == static_cast<std::size_t>(n)) {
                check(c.mode != IFF_MODE_WRITE ||
                          IFFCONTROL(h, IFFC_BMPHEADER, 16, 0, nullptr) == IFF_BADVALUE,
                      "header kind changed after the headers were written");
                std::uint8_t palette[768] = {};
                check(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette) == IFF_BADVALUE,
                      "palette changed after the headers were written");
            }
        }
    }
    std::uint8_t scratch[4];
    // Zero lines are asked for, so the refusal has to come from the handle being a writing one.
    check(IFFGETLINE(h, 0, scratch, 0) == IFF_BADVALUE, "a writing handle gave a line");
    const std::int16_t closed = IFFCLOSE(h);
    results.push_back(closed);
    check(oneOf(closed, {IFF_OK, IFF_WRITEFAILED, IFF_SEEKFAILED, IFF_CLOSEFAILED, IFF_NOMEMORY}),
          "close code");
    if (closed != IFF_OK) {
        // Only a failed last block keeps the handle; a second close releases it.
        check(oneOf(IFFCLOSE(h), {IFF_INVALID, IFF_OK, IFF_CLOSEFAILED}), "second close");
    }
    ok = ok && closed == IFF_OK;
    // Without an injected fault there is no excuse for any failed call.
    check(ok || c.faulty, "a clean write failed");
    return ok;
}

// Opens its own host over the written bytes, so two readers of one file keep separate positions.
// There is no destructor; readBack() closes the handles.
struct Reader {
    MemoryHost host;
    IffImageDescription d{};
    std::int16_t handle;
    explicit Reader(const std::vector<std::uint8_t>& bytes) : host(bytes) {
        handle = IFFOPEN(host.name(), HOST_STREAMS, &d);
        check(handle >= 0, "the written file does not open");
    }
};

// The reader must already be on the packed layout, since the palette comparison counts on its
// order of entries.
void checkHeaderFields(const WriteCase& c, Reader& r) {
    const std::int16_t kind = writtenKind(c);
    check(r.d.width == c.width && r.d.height == c.height, "dimensions read back");
    check(r.d.bitsPerSample == c.image.bitsPerSample, "bits per sample read back");
    check(r.d.compression == (expectedCompression(c) == 0 ? 0 : 2), "compression read back");
    check(r.d.colourClass == expectedClass(c), "colour class read back");
    std::int16_t kindBack = 0;
    check(IFFCONTROL(r.handle, IFFC_BMPHEADER, 0, 0, &kindBack) == IFF_OK && kindBack == kind,
          "header kind read back");
    // No expected value is negative, so slots the module left alone would fail the comparison.
    std::int32_t slots[2] = {-1, -1};
    const std::int16_t rc = IFFCONTROL(r.handle, IFFC_RESOLUTION, 3, 0, slots);
    if (kind == 32) {
        check(rc == IFF_UNSUPPORTED, "core header reports a resolution");
    } else {
        check(rc == IFF_OK, "resolution read back refused");
        for (int i = 0; i < 2; ++i) {
            const std::int32_t want = c.setResolution && keepsResolution(c)
                                          ? static_cast<std::uint16_t>(c.resolution[i])
                                          : 0;
            check(slots[i] == want, "resolution read back");
        }
    }
    if (c.bitCount == 24) {
        return;
    }
    // Layout 0 sends the entries once each: 2, 16 or 256 of them.
    std::uint8_t palette[768];
    // The filler shows up any byte the transfer leaves out. At 1 bit two entries take 6 bytes and
    // the other 762 must be zero.
    std::memset(palette, 0xA5, sizeof palette);
    check(IFFCONTROL(r.handle, IFFC_PALETTE, 0, 0, palette) == IFF_OK, "palette read back");
    const int entries = 1 << c.bitCount;
    for (int i = 0; i < entries; ++i) {
        std::uint8_t rgb[3];
        expectedEntry(c, i, rgb);
        check(std::memcmp(palette + 3 * i, rgb, 3) == 0, "palette entry read back");
    }
    if (c.bitCount == 1) {
        for (int i = 6; i < 768; ++i) {
            check(palette[i] == 0, "1-bit palette transfer not zero-filled");
        }
    }
}

// A null host stands for a line that was never given, which must read as zeros.
void checkLine(const WriteCase& c, const std::uint8_t* host, const std::uint8_t* packed,
               const std::uint8_t* inLayout) {
    if (c.bitCount == 24) {
        const auto n = static_cast<std::size_t>(3 * c.width);
        check(host == nullptr ? std::all_of(packed, packed + n, [](int b) { return b == 0; })
                              : std::memcmp(packed, host, n) == 0,
              "24-bit line read back (layout 0)");
        // 24-bit samples are the same bytes in every layout, so plain comparisons over three bytes
        // per pixel are enough.
        check(std::memcmp(packed, inLayout, n) == 0, "24-bit line read back (host layout)");
        return;
    }
    for (int x = 0; x < c.width; ++x) {
        const int s = host == nullptr ? 0 : storedSample(c.layout, c.bitCount, host, x);
        check(packedSample(packed, c.bitCount, x) == s, "stored sample read back (layout 0)");
        check(showsSample(c.layout, c.bitCount, inLayout, x, s),
              "sample read back in the writing layout");
    }
}

void readBack(const WriteCase& c, const Written& written, const std::vector<std::uint8_t>& file) {
    // Mode 2 writes nothing until a line call goes through, so there is no file to open here.
    if (c.mode == IFF_MODE_WRITE_RAW && !written.headers) {
        check(file.empty(), "mode 2 wrote a file without lines");
        return;
    }
    Reader packed(file);
    Reader layout(file);
    check(IFFCONTROL(packed.handle, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr) == IFF_OK,
          "layout");
    check(IFFCONTROL(layout.handle, IFFC_LAYOUT, c.layout, 0, nullptr) == IFF_OK, "layout");
    checkHeaderFields(c, packed);
    const std::size_t hostLine =
        bmpline::fuzz::expectedHostLineBytes(c.width, c.bitCount, c.layout);
    const std::size_t packedLine =
        bmpline::fuzz::expectedHostLineBytes(c.width, c.bitCount, IFF_LAYOUT_PACKED);
    std::vector<std::uint8_t> a(packedLine), b(hostLine);
    // Lines from the two handles alternate, so the shared sample table is
    // switched between their layouts on every line.
    const auto stored = static_cast<int>(written.hostLines.size());
    // A mode-1 file holds every line, the missing ones index 0; run-length
    // data leave them 0 after end of bitmap.
    const bool complete = expectedCompression(c) != 0 || c.mode == IFF_MODE_WRITE;
    auto hostLineOf = [&](int line) -> const std::uint8_t* {
        return line < stored
                   ? c.pixels.data() + static_cast<std::size_t>(written.hostLines[line]) * hostLine
                   : nullptr;  // past the last line given: zeros
    };
    for (int line = 0; line < c.height; ++line) {
        const std::int16_t ra = IFFGETLINE(packed.handle, 1, a.data(), 0);
        const std::int16_t rb = IFFGETLINE(layout.handle, 1, b.data(), 0);
        // Only a plain mode-2 file can end early; its first missing line must fail on both
        // handles, and the lines after it are not tried.
        if (line >= stored && !complete) {
            check(ra == IFF_READFAILED && rb == IFF_READFAILED, "line read past the data");
            break;
        }
        check(ra == IFF_OK && rb == IFF_OK, "line read back failed");
        checkLine(c, hostLineOf(line), a.data(), b.data());
    }
    if (expectedCompression(c) == 0 && (complete || stored > 0)) {
        const int probe = c.seekProbe % (complete ? c.height : stored);
        check(IFFSEEK(layout.handle, static_cast<std::int16_t>(probe)) == IFF_OK, "seek back");
        check(IFFGETLINE(layout.handle, 1, b.data(), 0) == IFF_OK, "line after a seek");
        check(IFFSEEK(packed.handle, static_cast<std::int16_t>(probe)) == IFF_OK, "seek back");
        check(IFFGETLINE(packed.handle, 1, a.data(), 0) == IFF_OK, "line after a seek");
        checkLine(c, hostLineOf(probe), a.data(), b.data());
    }
    check(IFFCLOSE(packed.handle) == IFF_OK && IFFCLOSE(layout.handle) == IFF_OK, "close");
}

}  // namespace

// The case runs against the memory host, is read back if all went well, and without a fault is
// written again to a real file. Each way out ends with a check that no handle is still open.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WriteCase c = takeCase(data, size);
    if (refusesRawDescription(c)) {
        bmpline::fuzz::checkNoHandleLeft(TARGET);
        return 0;
    }
    MemoryHost out;
    armFault(out, c);
    std::vector<std::int32_t> results;
    Written onFile;
    const bool written = writeCase(c, out.name(), HOST_STREAMS, results, onFile);
    // A memory fault that has not struck yet would otherwise hit the readers in readBack().
    bmpline::failAllocationAfter(0);
    // Holds for failed writes as well.
    check(out.openStreams() == 0, "a stream was left open");
    if (written) {
        readBack(c, onFile, out.bytes());
    }
    if (!c.faulty) {
        // The default callbacks buffer what they are given and lend the writer
        // their buffer: the same calls must give the same results and file.
        const std::string& path = bmpline::fuzz::scratchFile(TARGET);
        // A file left by an earlier input could pass for this one's when the run writes nothing.
        std::remove(path.c_str());
        std::vector<std::int32_t> viaFile;
        Written again;
        writeCase(c, path.c_str(), 0, viaFile, again);
        check(viaFile == results, "the default callbacks wrote with other results");
        // An unsuccessful run here means a refused width, so there is no file to compare.
        check(!written || bmpline::fuzz::readFile(path) == out.bytes(),
              "the default callbacks wrote another file");
    }
    bmpline::fuzz::checkNoHandleLeft(TARGET);
    return 0;
}
