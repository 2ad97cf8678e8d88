/*
 * Builds bitmap files and fax-coded line data in memory, byte by byte, so that tests can choose
 * each header field. Headers go out first with a pixel offset of 0, which is patched once the
 * place of the pixels is known. A plain bitmap has its pixels right behind its own headers, while
 * array elements queue theirs until the last header is written. Numbers are stored low byte first.
 * The fax part turns runs of pixels into code strings and packs them into bytes from the top bit
 * down.
 */
#include "bmp_builder.h"

#include <algorithm>
#include <stdexcept>

#include "bmpread/fax_codes.h"

namespace bmpline::test {
namespace {

// Keeps only the lowest bytes asked for: 0x0203 in 2 bytes gives 03 02. A negative size cast to
// unsigned keeps its two's complement form.
void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

constexpr std::uint32_t FILE_HEADER_SIZE = 14;

// Wide headers have 4-byte width and height fields and 4-byte palette entries; kind 32 has 2-byte
// fields and 3-byte entries.
bool isWide(const BmpShape& s) { return s.headerKind != 32; }

// A size set in the shape wins over the kind, which lets a test build shortened or extended
// headers.
int infoBytes(const BmpShape& s) {
    if (s.infoBytes != 0) {
        return s.infoBytes;
    }
    return s.headerKind == 32 ? 12 : s.headerKind == 64 ? 64 : 40;
}

// The mask bytes a header too short for them leaves to follow it.
std::vector<std::uint8_t> masksAfterHeader(const BmpShape& s) {
    // Masks start at byte 40 of the header. With three masks, a 40-byte header holds none and all
    // 12 bytes follow it; a 52-byte header holds them all and nothing follows.
    std::vector<std::uint8_t> all;
    for (const std::uint32_t mask : s.masks) {
        putLe(all, mask, 4);
    }
    const std::size_t inside =
        std::min(all.size(), static_cast<std::size_t>(std::max(0, infoBytes(s) - 40)));
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(inside), all.end());
}

std::vector<std::uint8_t> paletteBytes(const BmpShape& s) {
    std::vector<std::uint8_t> out;
    // Above 8 bits a palette is written only if the shape brings one; below that a gray ramp fills
    // in.
    if (s.bitCount > 8) {
        if (s.paletteBgr.empty()) {
            return out;
        }
    }
    std::vector<std::uint8_t> bgr = s.paletteBgr.empty() ? grayPalette(s.bitCount) : s.paletteBgr;
    std::size_t entries = bgr.size() / 3;
    // Brings the palette to the full count for the depth: 4 bits give 16 entries, the added ones
    // black and any surplus cut off.
    if (s.fullPalette && s.bitCount <= 8) {
        entries = std::size_t{1} << s.bitCount;
        bgr.resize(entries * 3, 0);
    }
    for (std::size_t i = 0; i < entries; ++i) {
        out.insert(out.end(), bgr.begin() + 3 * i, bgr.begin() + 3 * i + 3);
        if (isWide(s)) {
            out.push_back(0);
        }
    }
    return out;
}

std::vector<std::uint8_t> infoHeader(const BmpShape& s, std::uint32_t imageBytes) {
    std::vector<std::uint8_t> out;
    putLe(out, static_cast<std::uint32_t>(infoBytes(s)), 4);
    // The small header ends after four 2-byte fields: 4 + 4 * 2 = 12 bytes.
    if (!isWide(s)) {
        putLe(out, static_cast<std::uint32_t>(s.width), 2);
        putLe(out, static_cast<std::uint32_t>(s.height), 2);
        putLe(out, 1, 2);
        putLe(out, static_cast<std::uint32_t>(s.bitCount), 2);
        return out;
    }
    putLe(out, static_cast<std::uint32_t>(s.width), 4);
    putLe(out, static_cast<std::uint32_t>(s.height), 4);
    putLe(out, 1, 2);
    putLe(out, static_cast<std::uint32_t>(s.bitCount), 2);
    putLe(out, s.compression, 4);
    putLe(out, imageBytes, 4);
    putLe(out, static_cast<std::uint32_t>(s.xPelsPerMetre), 4);
    putLe(out, static_cast<std::uint32_t>(s.yPelsPerMetre), 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    // The fields so far fill 40 bytes. The masks are appended whatever the header size, and the
    // resize below cuts off what does not fit; masksAfterHeader then supplies that rest.
    for (const std::uint32_t mask : s.masks) {
        putLe(out, mask, 4);
    }
    // A short OS/2 2.x header loses the fields beyond its size.
    out.resize(static_cast<std::size_t>(infoBytes(s)), 0);
    return out;
}

std::vector<std::uint8_t> pixelArray(const BmpShape& s) {
    // Without rows the pixel data goes out as given, with no padding, which suits compressed data.
    if (s.rows.empty()) {
        return s.pixelData;
    }
    // Rows are padded to whole groups of 4 bytes: 2 pixels of 24 bits are 48 bits, (48 + 31) / 32
    // = 2 groups, so 8 bytes.
    const std::size_t stored =
        (static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.bitCount) + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    for (const auto& row : s.rows) {
        std::vector<std::uint8_t> line = row;
        // An empty row becomes a full row of zeros, which the default mask in appendElement relies
        // on. A longer row is cut.
        line.resize(stored, 0);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// A file header with a placeholder offset; patched once the pixels' place is known.
std::size_t fileHeader(std::vector<std::uint8_t>& out, const std::string& type,
                       std::uint32_t size) {
    out.push_back(static_cast<std::uint8_t>(type.at(0)));
    out.push_back(static_cast<std::uint8_t>(type.at(1)));
    putLe(out, size, 4);
    putLe(out, 0, 4);
    // The offset field sits 10 bytes into the header. Its index is returned, not a pointer,
    // because the vector may move as it grows.
    const std::size_t offsetAt = out.size();
    putLe(out, 0, 4);
    return offsetAt;
}

}  // namespace

std::vector<std::uint8_t> grayPalette(int bitCount) {
    std::vector<std::uint8_t> bgr;
    const int entries = 1 << bitCount;
    for (int i = 0; i < entries; ++i) {
        // Spreads the levels from 0 to 255: with 4 bits the step is 17. The depth must be at least
        // 1, or the divisor is 0.
        const auto level = static_cast<std::uint8_t>(i * 255 / (entries - 1));
        bgr.insert(bgr.end(), {level, level, level});
    }
    return bgr;
}

std::vector<std::uint8_t> buildBmp(const BmpShape& shape) {
    const std::vector<std::uint8_t> pixels = pixelArray(shape);
    std::vector<std::uint8_t> out;
    const std::size_t offsetAt = fileHeader(out, "BM", 0);
    append(out, infoHeader(shape, static_cast<std::uint32_t>(pixels.size())));
    append(out, masksAfterHeader(shape));
    append(out, paletteBytes(shape));
    // Has to run before the pixels are appended, while the length of the output still equals their
    // offset. The total size at byte 2 is patched after them.
    patchLe(out, offsetAt, static_cast<std::uint32_t>(out.size()), 4);
    append(out, pixels);
    patchLe(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    return out;
}

namespace {

struct PendingPixels {
    std::size_t offsetAt;
    std::vector<std::uint8_t> pixels;
};

// An element's bitmaps without the array header: for "CI" and "CP" the 1-bit
// mask first, then the bitmap; their pixels come once all headers are written.
void appendElement(std::vector<std::uint8_t>& out, const ArrayElement& element,
                   const BmpShape& bitmap, std::vector<PendingPixels>& pending) {
    // Counts the file header and info header only, without palette or pixels: 14 + 12 = 26 or 14 +
    // 64 = 78.
    const std::uint32_t headerSize =
        FILE_HEADER_SIZE + static_cast<std::uint32_t>(infoBytes(bitmap));
    if (element.type == "CI" || element.type == "CP") {
        BmpShape mask = element.mask;
        mask.headerKind = bitmap.headerKind;
        mask.infoBytes = bitmap.infoBytes;
        mask.bitCount = 1;
        // With no mask given, one of zeros is made at twice the bitmap's height: a bitmap 32 rows
        // high gets 64 mask rows.
        if (mask.rows.empty() && mask.pixelData.empty()) {
            mask.width = bitmap.width;
            mask.height = 2 * bitmap.height;
            mask.rows.assign(static_cast<std::size_t>(mask.height), {});
        }
        const std::size_t maskAt = fileHeader(out, element.type, headerSize);
        append(out, infoHeader(mask, 0));
        append(out, paletteBytes(mask));
        pending.push_back({maskAt, pixelArray(mask)});
    }
    const std::size_t bitsAt = fileHeader(out, element.type, headerSize);
    append(out, infoHeader(bitmap, 0));
    append(out, masksAfterHeader(bitmap));
    append(out, paletteBytes(bitmap));
    pending.push_back({bitsAt, pixelArray(bitmap)});
}

void appendPixels(std::vector<std::uint8_t>& out, const std::vector<PendingPixels>& pending) {
    for (const PendingPixels& p : pending) {
        // Offsets count from the start of the whole output, not from the element's own header.
        patchLe(out, p.offsetAt, static_cast<std::uint32_t>(out.size()), 4);
        append(out, p.pixels);
    }
}

}  // namespace

std::vector<std::uint8_t> buildArray(const std::vector<ArrayElement>& elements) {
    if (elements.empty()) {
        throw std::invalid_argument("an array needs an element");
    }
    // The first element decides the header kind for the whole array; the kinds and sizes set in
    // the others are overridden.
    const bool wide = isWide(elements.front().bitmap);
    std::vector<std::uint8_t> out;
    std::vector<std::size_t> nextAt;
    std::vector<PendingPixels> pending;
    for (const ArrayElement& element : elements) {
        // Links the previous element to the header about to be written. The last element's link
        // stays 0, which ends the chain.
        if (!nextAt.empty()) {
            patchLe(out, nextAt.back(), static_cast<std::uint32_t>(out.size()), 4);
        }
        BmpShape bitmap = element.bitmap;
        bitmap.headerKind = wide ? 64 : 32;
        bitmap.infoBytes = 0;
        out.push_back('B');
        out.push_back('A');
        // The array header's 14 bytes, a file header's 14 and the info header: 14 + 14 + 64 = 92
        // or 14 + 14 + 12 = 40.
        putLe(out, wide ? 92 : 40, 4);
        nextAt.push_back(out.size());
        putLe(out, 0, 4);
        putLe(out, 0, 2);
        putLe(out, 0, 2);
        appendElement(out, element, bitmap, pending);
    }
    appendPixels(out, pending);
    return out;
}

std::vector<std::uint8_t> buildSingle(const ArrayElement& element) {
    std::vector<std::uint8_t> out;
    std::vector<PendingPixels> pending;
    appendElement(out, element, element.bitmap, pending);
    appendPixels(out, pending);
    return out;
}

namespace {

struct BitWriter {
    std::vector<std::uint8_t> bytes;
    // Starting at 8 means no byte is open yet, so the first bit adds one. Unused low bits of the
    // last byte stay 0.
    int used = 8;  // bits of the last byte taken
    void put(const char* bits) {
        for (; *bits != '\0'; ++bits) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if (*bits == '1') {
                bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
            }
            ++used;
        }
    }
};

template <std::size_t N>
const char* codeFor(const CodeText (&table)[N], int run) {
    for (const CodeText& code : table) {
        if (code.run == run) {
            return code.bits;
        }
    }
    return nullptr;
}

// A run as makeup codes (the largest first) and a terminating code.
void putRun(BitWriter& out, int run, bool black) {
    // A run of 3000 becomes 2560, then 384, and leaves 56 for the terminating code. Codes from
    // 1792 up are the same for both colours.
    while (run >= 64) {
        const int makeup = std::min(run / 64 * 64, 2560);
        const char* bits = makeup >= 1792 ? codeFor(SHARED_TEXT, makeup)
                           : black        ? codeFor(BLACK_TEXT, makeup)
                                          : codeFor(WHITE_TEXT, makeup);
        out.put(bits);
        run -= makeup;
    }
    // Written even when 0 is left, because a run ends only with a terminating code: 64 is the
    // makeup code 64 followed by 0.
    out.put(black ? codeFor(BLACK_TEXT, run) : codeFor(WHITE_TEXT, run));
}

constexpr const char* EOL = "000000000001";

}  // namespace

// Each character takes one bit, and anything but '1' counts as 0: "101" gives the single byte
// 0xA0.
std::vector<std::uint8_t> bits(const std::string& text) {
    std::vector<std::uint8_t> out((text.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '1') {
            out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
    }
    return out;
}

std::vector<std::uint8_t> huffmanData(const std::vector<std::vector<std::uint8_t>>& lines,
                                      bool endData) {
    BitWriter out;
    for (const std::vector<std::uint8_t>& line : lines) {
        out.put(EOL);
        // Every line starts with a white run, so one that begins black gets a white run of 0
        // first: 1, 1, 0 becomes white 0, black 2, white 1. Pixels must be 0 or 1, since another
        // value matches neither colour and x would stop advancing.
        std::uint8_t colour = 0;
        std::size_t x = 0;
        while (x < line.size()) {
            std::size_t end = x;
            while (end < line.size() && line[end] == colour) {
                ++end;
            }
            putRun(out, static_cast<int>(end - x), colour != 0);
            x = end;
            colour ^= 1;
        }
    }
    // Six line ends in a row mark the end of the data; without endData the codes stop after the
    // last line.
    for (int i = 0; endData && i < 6; ++i) {
        out.put(EOL);
    }
    return out.bytes;
}

void patchLe(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // Overwrites in place; at() throws if the field reaches beyond the file, so a wrong offset
        // cannot pass unnoticed.
        file.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t readLe(const std::vector<std::uint8_t>& file, std::size_t offset, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= std::uint32_t{file.at(offset + static_cast<std::size_t>(i))} << (8 * i);
    }
    return value;
}

IffImageDescription describeImage(std::int16_t width, std::int16_t height, std::int16_t colourClass,
                                  std::int16_t bitsPerSample, std::int16_t compression) {
    // Fields not set below stay zero.
    IffImageDescription d{};
    d.width = width;
    d.height = height;
    d.colourClass = colourClass;
    d.bitsPerSample = bitsPerSample;
    d.compression = compression;
    return d;
}

}  // namespace bmpline::test
