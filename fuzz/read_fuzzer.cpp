// Any byte string as a BMP file, served through a host stream table, read in
// both reading modes with every reading operation. The input's last bytes
// choose the layout, the image, the seek and a stream or memory fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "iff.h"
#include "memory_host.h"
#include "platform/platform.h"

namespace {

using bmpline::fuzz::ByteTaker;
using bmpline::fuzz::oneOf;
using bmpline::test::HOST_STREAMS;
using bmpline::test::MemoryHost;

constexpr const char* TARGET = "read_fuzzer";
constexpr std::size_t OPTION_BYTES = 8;
constexpr int SELECTIONS = 8;
// A file may claim 32767 lines of 64 KB that all come out as zeros; the work
// per input is capped here, not in the module.
constexpr std::size_t DELIVERY_BUDGET = std::size_t{1} << 20;

enum Fault : std::uint8_t { NO_FAULT, FAIL_OPEN, FAIL_READ, FAIL_SEEK, FAIL_CLOSE, FAIL_MEMORY };

struct ReadOptions {
    std::int16_t layout = IFF_LAYOUT_SCALED;
    std::int32_t imageIndex = 0;
    std::uint8_t seekLine = 0;
    std::uint8_t fault = NO_FAULT;
    int faultAt = 1;
    int shortBy = 1;
    bool errorValue = false;  // a failed transfer returns 0xFFFF
    bool lineByLine = false;
};

ReadOptions takeOptions(const std::uint8_t* data, std::size_t& size) {
    ReadOptions o;
    if (size < OPTION_BYTES) {
        return o;
    }
    size -= OPTION_BYTES;
    ByteTaker t{data + size, OPTION_BYTES};
    o.layout = bmpline::fuzz::LAYOUTS[t.u8() % 8];
    o.imageIndex = static_cast<std::int8_t>(t.u8());
    o.seekLine = t.u8();
    o.fault = t.u8() % 8;  // 6 and 7: no fault
    o.faultAt = 1 + t.u16() % 1024;
    const std::uint8_t by = t.u8();
    o.shortBy = by == 255 ? 65535 : 1 + by;
    o.errorValue = by == 254;
    o.lineByLine = (t.u8() & 1) != 0;
    return o;
}

void check(bool ok, const char* what) { bmpline::fuzz::check(ok, TARGET, what); }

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
            bmpline::failAllocationAfter(1 + o.faultAt % 32);
            break;
        default:
            break;
    }
}

int bitCountOf(const IffImageDescription& d) {
    return d.colourClass == IFF_CLASS_RGB ? 24 : d.bitsPerSample;
}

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

std::uint16_t lineSize(std::int16_t h) {
    std::int16_t bytes = 0;
    check(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &bytes) == IFF_OK, "line size refused");
    return static_cast<std::uint16_t>(bytes);
}

// Reads up to `lines` lines into an exact-size block and sums them.
std::uint64_t readLines(std::int16_t h, std::size_t lines, bool lineByLine) {
    const std::size_t bytes = lineSize(h);
    if (bytes > 0) {
        lines = std::min(lines, DELIVERY_BUDGET / bytes);
    }
    lines = std::max<std::size_t>(lines, 1);
    std::vector<std::uint8_t> buffer(lines * bytes);
    if (lineByLine) {
        for (std::size_t i = 0; i < lines; ++i) {
            const std::int16_t rc = IFFGETLINE(h, 1, buffer.data() + i * bytes, 0);
            check(oneOf(rc, {IFF_OK, IFF_READFAILED}), "line read gave an odd code");
        }
    } else {
        const std::int16_t rc = IFFGETLINE(h, static_cast<std::uint16_t>(lines), buffer.data(), 0);
        check(oneOf(rc, {IFF_OK, IFF_READFAILED}), "line read gave an odd code");
    }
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
    check(oneOf(IFFCONTROL(h, IFFC_RESOLUTION, 3, 0, resolution), {IFF_OK, IFF_UNSUPPORTED}),
          "resolution result");
    sum += static_cast<std::uint32_t>(resolution[0]) + static_cast<std::uint32_t>(resolution[1]);
    check(IFFPUTLINE(h, 1, palette, 0) == IFF_BADVALUE, "a reading handle took a line");
    return sum;
}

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
    if (kind == 16) {
        check(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 0, nullptr) == IFF_BADVALUE,
              "selection on a Windows file");
        return 0;
    }
    std::uint64_t sum = 0;
    const int rounds = std::min<int>(count, SELECTIONS) + 1;
    for (int i = 0; i < rounds; ++i) {
        const std::int32_t index = i + 1 == rounds ? o.imageIndex : i;
        const std::int16_t rc = IFFCONTROL(h, IFFC_SELECTIMAGE, 0, index, nullptr);
        check(oneOf(rc, {IFF_OK, IFF_READFAILED, IFF_SEEKFAILED, IFF_BADFORMAT, IFF_NOMEMORY}),
              "selection gave an odd code");
        if (rc == IFF_OK) {
            checkDescription(d);
            sum += readLines(h, 1, true);
        } else {
            // Nothing stands ready after a failed selection.
            std::uint8_t scratch[768];
            check(IFFGETLINE(h, 1, scratch, 0) == IFF_READFAILED, "lines after a failed selection");
            check(IFFCONTROL(h, IFFC_PALETTE, 0, 0, scratch) == IFF_BADVALUE,
                  "palette after a failed selection");
        }
    }
    return sum;
}

std::uint64_t readAs(std::int16_t mode, const std::uint8_t* data, std::size_t size,
                     const ReadOptions& o) {
    const std::vector<std::uint8_t> file(data, data + size);  // exact size: ASan sees over-reads
    MemoryHost host(file);
    armFault(host, o);
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), static_cast<std::uint16_t>(mode | HOST_STREAMS), &d);
    if (h < 0) {
        check(oneOf(-h, {IFF_NOMEMORY, IFF_BADFORMAT, IFF_OPENFAILED, IFF_READFAILED,
                         IFF_SEEKFAILED}),
              "open failed with a code reading cannot give");
        check(host.openStreams() == 0, "a failed open left its stream open");
        return 0;
    }
    checkDescription(d);
    std::uint64_t sum = exerciseControls(h, mode, d, o, file);
    sum += exerciseSelection(h, d, o);

    const std::size_t lines = static_cast<std::size_t>(std::abs(d.height)) + 2;
    const std::size_t perLine = std::max<std::size_t>(lineSize(h), 1);
    const auto target = static_cast<std::int16_t>(
        std::min<std::size_t>(o.seekLine % lines, DELIVERY_BUDGET / perLine));
    check(oneOf(IFFSEEK(h, target), {IFF_OK, IFF_BADVALUE, IFF_SEEKFAILED, IFF_READFAILED}),
          "seek gave an odd code");
    sum += readLines(h, lines, o.lineByLine);

    const std::int16_t rc = IFFCLOSE(h);
    check(rc == IFF_OK || (rc == IFF_CLOSEFAILED && o.fault == FAIL_CLOSE), "close result");
    check(host.openStreams() == 0, "close left the stream open");
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static volatile std::uint64_t sink = 0;
    const ReadOptions options = takeOptions(data, size);
    for (std::int16_t mode : {IFF_MODE_READ, IFF_MODE_READ_SET}) {
        sink = sink + readAs(mode, data, size, options);
        bmpline::failAllocationAfter(0);
    }
    bmpline::fuzz::checkNoHandleLeft(TARGET);
    return 0;
}
