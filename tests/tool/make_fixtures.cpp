// Writes the small files the tool's CTest cases run on: BMPs of every header
// variant built byte by byte, PNGs of every colour type through libpng, and
// damaged files. Usage: bmpline_tool_fixtures DIRECTORY
// Without libpng for the target (BMPLINE_FIXTURES_PNG 0) the PNGs are left out,
// and the tool's PNG cases skip.
#if BMPLINE_FIXTURES_PNG
#include <png.h>
#include <zlib.h>
#endif

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "bmp_builder.h"

using namespace bmpline::test;

namespace {

std::string directory;

void save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(directory + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        std::exit(1);
    }
}

#if BMPLINE_FIXTURES_PNG
struct PngShape {
    int width = 4, height = 4;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette{};
    std::vector<png_byte> transparency{};  // palette tRNS
    // Sample of channel c of pixel (x, y), at the bit depth.
    std::function<unsigned(int x, int y, int c)> sample{};
    png_uint_32 pixelsPerMetre = 0;  // pHYs, both directions; 0: none
};

void savePng(const std::string& name, const PngShape& s) {
    std::FILE* file = std::fopen((directory + "/" + name).c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (file == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        std::exit(1);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.transparency.empty()) {
        png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()),
                     nullptr);
    }
    if (s.pixelsPerMetre != 0) {
        png_set_pHYs(png, info, s.pixelsPerMetre, s.pixelsPerMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    const int sampleBytes = s.bitDepth == 16 ? 2 : 1;
    std::vector<png_byte> row(static_cast<std::size_t>(s.width * channels * sampleBytes));
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < s.height; ++y) {
            std::size_t at = 0;
            for (int x = 0; x < s.width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    const unsigned v = s.sample(x, y, c);
                    if (sampleBytes == 2) row[at++] = static_cast<png_byte>(v >> 8);
                    row[at++] = static_cast<png_byte>(v);
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

#endif

// A palette of distinct, clearly non-gray colours, blue-green-red.
std::vector<std::uint8_t> colourPalette(int entries) {
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < entries; ++i) {
        bgr.insert(bgr.end(), {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7),
                               static_cast<std::uint8_t>(i * 3 + 1)});
    }
    return bgr;
}

// Rows of `width` pixels of `bits` each, packed as a BMP stores them.
std::vector<std::vector<std::uint8_t>> packedRows(int width, int height, int bits,
                                                  const std::function<unsigned(int, int)>& pixel) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row((width * bits + 7) / 8, 0);
        for (int x = 0; x < width; ++x) {
            const unsigned v = pixel(x, y);
            if (bits == 24) {
                row[3 * x] = static_cast<std::uint8_t>(v),
                        row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8),
                        row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
            } else {
                const int bit = x * bits;
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// Two pictures that differ in 3 pixels, by at most 40 in one channel:
// sample c (red, green, blue) of pixel (x, y) of the first or the second.
unsigned diffSample(bool second, int x, int y, int c) {
    const unsigned v = static_cast<unsigned>(x * 30 + y * 20 + c * 10);
    if (!second) return v;
    if (x == 0 && y == 0 && c == 0) return v + 40;
    if (x == 3 && y == 1 && c == 2) return v - 7;
    if (x == 2 && y == 3) return v + 1;
    return v;
}

void makeBmps() {
    // Windows header, 8-bit colour palette, 72 x 96 dpi: pixels at 14 + 40 + 1024 = 1078.
    BmpShape windows8{.headerKind = 16,
                      .width = 5,
                      .height = 3,
                      .bitCount = 8,
                      .xPelsPerMetre = 2835,
                      .yPelsPerMetre = 3780,
                      .paletteBgr = colourPalette(256)};
    windows8.rows =
        packedRows(5, 3, 8, [](int x, int y) { return static_cast<unsigned>(x + 5 * y); });
    const std::vector<std::uint8_t> windows8File = buildBmp(windows8);
    save("windows8.bmp", windows8File);

    // OS/2 core header, 4 bits: pixels at 14 + 12 + 16 * 3 = 74.
    BmpShape core4{
        .headerKind = 32, .width = 5, .height = 3, .bitCount = 4, .paletteBgr = colourPalette(16)};
    core4.rows =
        packedRows(5, 3, 4, [](int x, int y) { return static_cast<unsigned>((x + 3 * y) % 16); });
    save("os2core4.bmp", buildBmp(core4));

    // OS/2 2.x header, 24 bits, 300 dpi: pixels at 14 + 64 = 78.
    BmpShape v2rgb{.headerKind = 64,
                   .width = 5,
                   .height = 3,
                   .bitCount = 24,
                   .xPelsPerMetre = 11811,
                   .yPelsPerMetre = 11811};
    v2rgb.rows = packedRows(5, 3, 24, [](int x, int y) {
        return static_cast<unsigned>(x * 50 | y * 90 << 8 | 0x400000);
    });
    save("os2v2rgb.bmp", buildBmp(v2rgb));
    // The same with the header size in its size field, as OS/2 writes it.
    std::vector<std::uint8_t> sizeField = buildBmp(v2rgb);
    sizeField[2] = 14 + 64;
    sizeField[3] = sizeField[4] = sizeField[5] = 0;
    save("os2v2_sizefield.bmp", sizeField);

    // 1 bit, red and blue: pixels at 14 + 40 + 8 = 62.
    BmpShape bilevel{.headerKind = 16,
                     .width = 9,
                     .height = 2,
                     .bitCount = 1,
                     .paletteBgr = {0, 0, 255, 255, 0, 0}};
    bilevel.rows =
        packedRows(9, 2, 1, [](int x, int y) { return static_cast<unsigned>((x + y) % 2); });
    save("windows1.bmp", buildBmp(bilevel));

    // Gray 8 bits (identity palette), stored top-down.
    BmpShape topDown{.headerKind = 16, .width = 4, .height = -3, .bitCount = 8};
    topDown.rows =
        packedRows(4, 3, 8, [](int x, int y) { return static_cast<unsigned>(x * 60 + y * 5); });
    save("topdown_gray8.bmp", buildBmp(topDown));

    // Gray 4 bits (the 17 * i ramp).
    BmpShape gray4{
        .headerKind = 16, .width = 6, .height = 2, .bitCount = 4, .paletteBgr = grayPalette(4)};
    gray4.rows = packedRows(6, 2, 4, [](int x, int y) { return static_cast<unsigned>(x * 2 + y); });
    save("gray4.bmp", buildBmp(gray4));

    // RLE8, 4 x 2: a run of four 7s, then an absolute run 1 2 3 4, end of bitmap.
    BmpShape rle8{.headerKind = 16,
                  .width = 4,
                  .height = 2,
                  .bitCount = 8,
                  .compression = 1,
                  .paletteBgr = colourPalette(256)};
    rle8.pixelData = {4, 7, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
    save("rle8.bmp", buildBmp(rle8));
    // The same data cut off inside its first line, and inside its last.
    rle8.pixelData = {4, 7};
    save("truncated_rle8.bmp", buildBmp(rle8));
    rle8.pixelData = {4, 7, 0, 0, 0, 4, 1, 2};
    save("truncated_rle8_last.bmp", buildBmp(rle8));

    // RLE4, 6 x 2: six pixels alternating 1 and 2, then 3 4 5 6 7 8 absolute, end.
    BmpShape rle4{.headerKind = 16,
                  .width = 6,
                  .height = 2,
                  .bitCount = 4,
                  .compression = 2,
                  .paletteBgr = colourPalette(16)};
    rle4.pixelData = {6, 0x12, 0, 0, 0, 6, 0x34, 0x56, 0x78, 0, 0, 1};
    save("rle4.bmp", buildBmp(rle4));

    // Core-form bitmap array: BM 8 bits, CI 4 bits, CP 24 bits.
    ArrayElement plain{.type = "BM",
                       .bitmap = {.headerKind = 32,
                                  .width = 4,
                                  .height = 2,
                                  .bitCount = 8,
                                  .paletteBgr = colourPalette(256)}};
    plain.bitmap.rows =
        packedRows(4, 2, 8, [](int x, int y) { return static_cast<unsigned>(10 + x + y); });
    ArrayElement icon{.type = "CI",
                      .bitmap = {.headerKind = 32,
                                 .width = 4,
                                 .height = 4,
                                 .bitCount = 4,
                                 .paletteBgr = colourPalette(16)}};
    icon.bitmap.rows =
        packedRows(4, 4, 4, [](int x, int y) { return static_cast<unsigned>(x * 4 + y); });
    ArrayElement pointer{.type = "CP",
                         .bitmap = {.headerKind = 32, .width = 2, .height = 2, .bitCount = 24}};
    pointer.bitmap.rows = packedRows(
        2, 2, 24, [](int x, int y) { return static_cast<unsigned>(0x102030 * (x + 2 * y + 1)); });
    save("array.bmp", buildArray({plain, icon, pointer}));

    // Wide-form array: a mono icon (IC) and a plain 8-bit bitmap.
    ArrayElement mono{.type = "IC",
                      .bitmap = {.headerKind = 64, .width = 8, .height = 8, .bitCount = 1}};
    mono.bitmap.rows =
        packedRows(8, 8, 1, [](int x, int y) { return static_cast<unsigned>(x == y); });
    ArrayElement wide8{.type = "BM",
                       .bitmap = {.headerKind = 64,
                                  .width = 3,
                                  .height = 3,
                                  .bitCount = 8,
                                  .xPelsPerMetre = 3780,
                                  .yPelsPerMetre = 3780}};
    wide8.bitmap.rows =
        packedRows(3, 3, 8, [](int x, int y) { return static_cast<unsigned>(x * y * 20); });
    save("array_wide.bmp", buildArray({mono, wide8}));

    // Damage: a file cut inside its info header, and one missing its last line.
    save("truncated_header.bmp",
         std::vector<std::uint8_t>(windows8File.begin(), windows8File.begin() + 30));
    save("truncated_pixels.bmp",
         std::vector<std::uint8_t>(windows8File.begin(), windows8File.end() - 8));
    // OS/2 1.x sizes are unsigned: a core header claiming 1 x 32769, no lines.
    save("core_tall.bmp", buildBmp({.headerKind = 32, .width = 1, .height = 32769, .bitCount = 1}));
    const std::string text = "this is a text file, not a bitmap\n";
    save("not_a_bmp.bmp", std::vector<std::uint8_t>(text.begin(), text.end()));
    // Other formats under BMP names, told by their first bytes: a Windows icon
    // directory (reserved 0, type 1, one entry of 16 x 16 at 4 bits), the same
    // as a cursor (type 2), and a PNG's signature with the start of its IHDR.
    const std::vector<std::uint8_t> windowsIcon = {
        0,  0,  1,  0, 1, 0,  // reserved, type, one entry: 16 x 16, 16 colours, 1 plane,
        16, 16, 16, 0, 1, 0, 4, 0, 0x68, 1, 0, 0, 22, 0, 0, 0};  // 4 bits, 360 bytes at 22
    save("windows.ico", windowsIcon);
    std::vector<std::uint8_t> windowsCursor = windowsIcon;
    windowsCursor[2] = 2;
    save("windows_cursor.ptr", windowsCursor);
    save("png_signature.bmp",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});

    // 12000 x 2 at 24 bits: 36000-byte lines, beyond a signed 16-bit line size.
    BmpShape wide{.headerKind = 16, .width = 12000, .height = 2, .bitCount = 24};
    wide.rows = packedRows(12000, 2, 24, [](int x, int y) {
        return static_cast<unsigned>(x * 7 + y * 50000) & 0xFFFFFF;
    });
    save("wide24.bmp", buildBmp(wide));

    // Valid RLE8 pictures of 32767 x 32767 pixels, all index 0: the data end at
    // once, so a file of 1080 bytes claims a gigapixel.
    const BmpShape gigapixel{.headerKind = 16,
                             .width = 32767,
                             .height = 32767,
                             .bitCount = 8,
                             .compression = 1,
                             .pixelData = {0, 1}};
    save("gigapixel_rle8.bmp", buildBmp(gigapixel));
    BmpShape wideGigapixel = gigapixel;
    wideGigapixel.headerKind = 64;
    ArrayElement element{.type = "BM", .bitmap = wideGigapixel};
    save("gigapixel_array.bmp", buildArray({element, element, element}));
    // 64 elements that all point at the first one's 2 bytes of RLE8, an
    // end-of-bitmap: each image of 32767 x 5461 is within the pixel limit,
    // the 64 together 62 times over it.
    BmpShape belowLimit = wideGigapixel;
    belowLimit.height = 5461;
    std::vector<std::uint8_t> shared =
        buildArray(std::vector<ArrayElement>(64, {.type = "BM", .bitmap = belowLimit}));
    const std::uint32_t sharedBits = readLe(shared, 14 + 10, 4);
    for (std::uint32_t at = readLe(shared, 6, 4); at != 0; at = readLe(shared, at + 6, 4)) {
        patchLe(shared, at + 14 + 10, sharedBits, 4);  // the element's pixel-data offset
    }
    save("shared_rle_array.bmp", shared);
    // Three plain images of different sizes, for compare --image.
    ArrayElement small{.type = "BM",
                       .bitmap = {.headerKind = 64, .width = 3, .height = 2, .bitCount = 8}};
    small.bitmap.rows =
        packedRows(3, 2, 8, [](int x, int y) { return static_cast<unsigned>(x * 40 + y); });
    ArrayElement other = small;
    other.bitmap.rows =
        packedRows(3, 2, 8, [](int x, int y) { return static_cast<unsigned>(x * 40 + y + 1); });
    save("two_images.bmp", buildArray({small, other}));
    // Element types that are not ASCII: "é" in UTF-8; its first byte with a
    // byte that cannot follow it; "/" in two bytes, a form UTF-8 forbids.
    save("odd_types.bmp", buildArray({small,
                                      {.type = "\xc3\xa9", .bitmap = small.bitmap},
                                      {.type = "\xe9\x80", .bitmap = small.bitmap},
                                      {.type = "\xc0\xaf", .bitmap = small.bitmap}}));

    // BMP twins of PNG fixtures, for the cases' BMP-only steps: pal200.png
    // (its palette is colourPalette's colours) and the two pictures of 3
    // differing pixels, stored top-down so that rows go in picture order.
    BmpShape pal200{.headerKind = 16,
                    .width = 20,
                    .height = -10,
                    .bitCount = 8,
                    .paletteBgr = colourPalette(200)};
    pal200.rows =
        packedRows(20, 10, 8, [](int x, int y) { return static_cast<unsigned>(x + 20 * y); });
    save("pal200.bmp", buildBmp(pal200));
    for (const bool second : {false, true}) {
        BmpShape diff{.headerKind = 16, .width = 4, .height = -4, .bitCount = 24};
        diff.rows = packedRows(4, 4, 24, [second](int x, int y) {
            return diffSample(second, x, y, 0) << 16 | diffSample(second, x, y, 1) << 8 |
                   diffSample(second, x, y, 2);
        });
        save(second ? "diff_b.bmp" : "diff_a.bmp", buildBmp(diff));
    }
    // diff_a's picture as 24-bit bit fields stored red, green, blue; and with
    // masks 24 bits cannot mean (green repeats red).
    BmpShape fields24{.headerKind = 16,
                      .infoBytes = 124,
                      .width = 4,
                      .height = -4,
                      .bitCount = 24,
                      .compression = 3,
                      .masks = {0xFF, 0xFF00, 0xFF0000, 0}};
    fields24.rows = packedRows(4, 4, 24, [](int x, int y) {
        return diffSample(false, x, y, 2) << 16 | diffSample(false, x, y, 1) << 8 |
               diffSample(false, x, y, 0);
    });
    save("rgb24_bitfields.bmp", buildBmp(fields24));
    fields24.masks[1] = 0xFF;
    save("rgb24_bad_masks.bmp", buildBmp(fields24));
    // 1-bit lines as wide as the widest 24-bit line (21844 pixels) and one
    // pixel wider, for --bits 24.
    for (const int width : {21844, 21845}) {
        BmpShape mono{.headerKind = 16, .width = width, .height = 2, .bitCount = 1};
        mono.rows = packedRows(width, 2, 1,
                               [](int x, int y) { return static_cast<unsigned>((x / 3 + y) % 2); });
        save("mono" + std::to_string(width) + ".bmp", buildBmp(mono));
    }
    // The wider one claiming 8000 lines (175 megapixels) and holding 2:
    // --bits 24 refuses it from its header, before the missing lines.
    BmpShape tall{.headerKind = 16, .width = 21845, .height = 2, .bitCount = 1};
    tall.rows = packedRows(21845, 2, 1, [](int, int) { return 0u; });
    std::vector<std::uint8_t> tallFile = buildBmp(tall);
    constexpr std::size_t HEIGHT_AT = 14 + 8;
    tallFile[HEIGHT_AT] = 8000 & 0xFF;
    tallFile[HEIGHT_AT + 1] = 8000 >> 8;
    save("mono21845_cut.bmp", tallFile);
}

// A PAM (P7, RGB_ALPHA) of red, green, blue, alpha bytes, top row first: the
// pixels a file must decode to with its transparency.
void savePam(const std::string& name, int width, int height,
             const std::vector<std::uint8_t>& rgba) {
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), rgba.begin(), rgba.end());
    save(name, bytes);
}

// An icon drawn a character a pixel, top row first: 'o' AND 0 XOR 0, 'x' AND 0
// XOR 1 (opaque: the colour, or a mono icon's second colour), 't' AND 1 XOR 0
// (transparent), 'i' AND 1 XOR 1 (inverts the screen: opaque black).
using IconPicture = std::vector<std::string>;

// The mask bitmap, twice the icon's height, in stored (bottom-up) order: in
// picture order the AND mask is its top half, the XOR mask its bottom half.
BmpShape maskOf(const IconPicture& picture, int headerKind) {
    const int width = static_cast<int>(picture[0].size());
    const int height = static_cast<int>(picture.size());
    BmpShape mask{.headerKind = headerKind, .width = width, .height = 2 * height, .bitCount = 1};
    mask.rows = packedRows(width, 2 * height, 1, [&](int x, int stored) {
        const int row = 2 * height - 1 - stored;
        const char c = picture[static_cast<std::size_t>(row % height)][static_cast<std::size_t>(x)];
        const bool andBit = c == 't' || c == 'i', xorBit = c == 'x' || c == 'i';
        return static_cast<unsigned>(row < height ? andBit : xorBit);
    });
    return mask;
}

// The icon's pixels by the mask rule; `colour` gives an opaque pixel's red,
// green and blue (a colour icon's bitmap, or a mono icon's palette entry).
std::vector<std::uint8_t> iconRgba(
    const IconPicture& picture,
    const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t y = 0; y < picture.size(); ++y) {
        for (std::size_t x = 0; x < picture[y].size(); ++x) {
            const char c = picture[y][x];
            if (c == 't') {
                rgba.insert(rgba.end(), {0, 0, 0, 0});
            } else if (c == 'i') {
                rgba.insert(rgba.end(), {0, 0, 0, 255});
            } else {
                const auto [r, g, b] = colour(static_cast<int>(x), static_cast<int>(y));
                rgba.insert(rgba.end(), {r, g, b, 255});
            }
        }
    }
    return rgba;
}

std::array<std::uint8_t, 3> paletteColour(const std::vector<std::uint8_t>& bgr, unsigned index) {
    return {bgr[3 * index + 2], bgr[3 * index + 1], bgr[3 * index]};
}

// A 4-bit colour icon of the picture's size through its mask, pixel (x, y)
// (top row first) of palette index `index(x, y)`.
ArrayElement colourIcon(const IconPicture& picture,
                        const std::function<unsigned(int, int)>& index) {
    const int width = static_cast<int>(picture[0].size());
    const int height = static_cast<int>(picture.size());
    ArrayElement icon{.type = "CI",
                      .bitmap = {.headerKind = 32,
                                 .width = width,
                                 .height = height,
                                 .bitCount = 4,
                                 .paletteBgr = colourPalette(16)},
                      .mask = maskOf(picture, 32)};
    icon.bitmap.rows = packedRows(width, height, 4,
                                  [&](int x, int stored) { return index(x, height - 1 - stored); });
    return icon;
}

// A mono icon's or pointer's bitmap, its two colours `paletteBgr`, and the
// pixels it shows: the XOR bit picks the colour where AND is 0.
BmpShape monoIcon(const IconPicture& picture, int headerKind,
                  const std::vector<std::uint8_t>& paletteBgr, std::vector<std::uint8_t>& rgba) {
    BmpShape bitmap = maskOf(picture, headerKind);
    bitmap.paletteBgr = paletteBgr;
    rgba = iconRgba(picture, [&](int x, int y) {
        const char c = picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        return paletteColour(paletteBgr, c == 'x' ? 1 : 0);
    });
    return bitmap;
}

// Icons and pointers with transparent, opaque and inverting pixels, an icon
// whose mask does not fit it, alpha bit fields; each with the RGBA pixels it
// must give (FILE.K.pam for image K).
void makeTransparentFiles() {
    const std::vector<std::uint8_t> palette16 = colourPalette(16);
    // A plain bitmap first: opaque, through its palette.
    ArrayElement plain{.type = "BM",
                       .bitmap = {.headerKind = 32,
                                  .width = 3,
                                  .height = 2,
                                  .bitCount = 8,
                                  .paletteBgr = colourPalette(256)}};
    plain.bitmap.rows = packedRows(3, 2, 8, [](int x, int stored) {
        return static_cast<unsigned>(20 + x + 3 * (1 - stored));
    });
    const std::vector<std::uint8_t> palette256 = colourPalette(256);
    savePam("icons.ico.0.pam", 3, 2, iconRgba({"ooo", "ooo"}, [&](int x, int y) {
                return paletteColour(palette256, static_cast<unsigned>(20 + x + 3 * y));
            }));
    // A 4-bit colour icon: AND 0 shows the colour whatever the XOR bit.
    const IconPicture ciPicture = {"otio", "toxo"};
    auto ciIndex = [](int x, int y) { return static_cast<unsigned>(1 + x + 4 * y); };
    const ArrayElement ci = colourIcon(ciPicture, ciIndex);
    savePam("icons.ico.1.pam", 4, 2, iconRgba(ciPicture, [&](int x, int y) {
                return paletteColour(palette16, ciIndex(x, y));
            }));
    // A mono icon, red and blue.
    std::vector<std::uint8_t> rgba;
    const ArrayElement ic{.type = "IC",
                          .bitmap = monoIcon({"oxti", "xoot"}, 32, {0, 0, 255, 255, 0, 0}, rgba)};
    savePam("icons.ico.2.pam", 4, 2, rgba);
    // A 24-bit colour pointer.
    const IconPicture cpPicture = {"to", "oi"};
    auto cpColour = [](int x, int y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(40 + x),
                                           static_cast<std::uint8_t>(80 + y), 160};
    };
    ArrayElement cp{.type = "CP",
                    .bitmap = {.headerKind = 32, .width = 2, .height = 2, .bitCount = 24},
                    .mask = maskOf(cpPicture, 32)};
    cp.bitmap.rows = packedRows(2, 2, 24, [&](int x, int stored) {
        const auto [r, g, b] = cpColour(x, 1 - stored);
        return static_cast<unsigned>(r << 16 | g << 8 | b);
    });
    savePam("icons.ico.3.pam", 2, 2, iconRgba(cpPicture, cpColour));
    save("icons.ico", buildArray({plain, ci, ic, cp}));

    // A single pointer file in the wide form.
    const BmpShape pt = monoIcon({"oxti", "tiox"}, 64, {0, 0, 0, 255, 255, 255}, rgba);
    std::vector<std::uint8_t> singlePtr = buildSingle({.type = "PT", .bitmap = pt});
    // Its hotspot at x 3 of the bottom line, as stored: 3,1 from the top-left corner.
    patchLe(singlePtr, 6, 3, 2);
    patchLe(singlePtr, 8, 0, 2);
    save("single.ptr", singlePtr);
    // The same cut inside its last stored line, the AND mask of the pointer's top line.
    save("truncated.ptr", std::vector<std::uint8_t>(singlePtr.begin(), singlePtr.end() - 2));
    // A pointer of 1024 x 512 (two masks of 64 KiB each): more than one read of a pipe.
    BmpShape largePointer{.headerKind = 32, .width = 1024, .height = 1024, .bitCount = 1};
    largePointer.rows = packedRows(1024, 1024, 1, [](int x, int y) {
        return static_cast<unsigned>(y < 512 && (x + y) % 3 == 0);  // AND mask below, XOR 0
    });
    save("large.ptr", buildSingle({.type = "PT", .bitmap = largePointer}));
    savePam("single.ptr.0.pam", 4, 2, rgba);

    // A colour icon whose mask is 3 lines high, not twice its 2, then a good one.
    ArrayElement misfit = ci;
    misfit.mask = {.headerKind = 32, .width = 4, .height = 3, .bitCount = 1};
    misfit.mask.rows.assign(3, {0});
    const IconPicture goodPicture = {"ot", "to"};
    const ArrayElement good = colourIcon(goodPicture, [](int, int) { return 5u; });
    save("badmask.ico", buildArray({misfit, good}));
    savePam("badmask.ico.1.pam", 2, 2,
            iconRgba(goodPicture, [&](int, int) { return paletteColour(palette16, 5); }));

    // 32-bit alpha bit fields (compression 6): straight alpha, a transparent
    // pixel keeping its colour.
    const std::vector<std::uint8_t> alphaPicture = {10, 20, 30, 0,   200, 100, 50,  128,
                                                    1,  2,  3,  255, 255, 255, 255, 64};
    BmpShape alpha{.headerKind = 16,
                   .width = 2,
                   .height = 2,
                   .bitCount = 32,
                   .compression = 6,
                   .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    for (int stored = 0; stored < 2; ++stored) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 2; ++x) {
            const std::uint8_t* p =
                &alphaPicture[static_cast<std::size_t>(8 * (1 - stored) + 4 * x)];
            row.insert(row.end(), {p[2], p[1], p[0], p[3]});  // blue, green, red, alpha
        }
        alpha.rows.push_back(row);
    }
    save("alpha32.bmp", buildBmp(alpha));
    savePam("alpha32.bmp.0.pam", 2, 2, alphaPicture);

    // Depths and compressions beyond the module's description: OS/2 Huffman
    // 1D, OS/2 RLE24, 16 bits, 2 bits.
    save(
        "huffman.bmp",
        buildBmp({.headerKind = 64,
                  .width = 8,
                  .height = 2,
                  .bitCount = 1,
                  .compression = 3,
                  .pixelData = huffmanData({{0, 0, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 0, 0}})}));
    // Runs of two pixels, blue-green-red, an end of line after each, end of bitmap.
    save("rle24.bmp", buildBmp({.headerKind = 64,
                                .width = 2,
                                .height = 2,
                                .bitCount = 24,
                                .compression = 4,
                                .pixelData = {2, 10, 20, 30, 0, 0, 2, 40, 50, 60, 0, 1}}));
    save("rgb16.bmp", buildBmp({.headerKind = 16,
                                .width = 2,
                                .height = 1,
                                .bitCount = 16,
                                .rows = {{0x1F, 0x00, 0x00, 0x7C}}}));
    BmpShape pal2{
        .headerKind = 16, .width = 4, .height = 1, .bitCount = 2, .paletteBgr = colourPalette(4)};
    pal2.rows = packedRows(4, 1, 2, [](int x, int) { return static_cast<unsigned>(x); });
    save("pal2.bmp", buildBmp(pal2));

    // A directory to walk: two bitmaps by their names, in a subdirectory
    // too, and a file that is none.
    std::filesystem::create_directories(directory + "/walk/sub");
    save("walk/b.bmp", buildBmp(pal2));
    save("walk/sub/a.ICO", buildArray({plain, ci}));
    save("walk/notes.txt", {'n', 'o', '\n'});
}

#if BMPLINE_FIXTURES_PNG
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putChunk(std::vector<std::uint8_t>& out, const char* type, std::vector<std::uint8_t> data) {
    putU32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putU32(out,
           static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A PNG of a few dozen bytes that claims width x height pixels of 16-bit
// RGBA and holds the compressed bytes of one row's first pixels.
void makeClaimingPng(const std::string& name, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    putU32(ihdr, width);
    putU32(ihdr, height);
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
    putChunk(png, "IHDR", ihdr);
    const std::uint8_t row[9] = {};
    std::vector<std::uint8_t> idat(64);
    uLongf size = idat.size();
    compress(idat.data(), &size, row, sizeof row);
    idat.resize(size);
    putChunk(png, "IDAT", idat);
    putChunk(png, "IEND", {});
    save(name, png);
}

std::vector<png_color> pngPalette(int entries) {
    std::vector<png_color> palette{};
    for (int i = 0; i < entries; ++i) {
        palette.push_back({static_cast<png_byte>(i * 3 + 1), static_cast<png_byte>(i * 7),
                           static_cast<png_byte>(255 - i)});
    }
    return palette;
}

void makePngs() {
    // Palette PNGs of 2, 3 and 200 entries, every entry used.
    savePng("pal2.png", {.width = 5,
                         .height = 3,
                         .colourType = PNG_COLOR_TYPE_PALETTE,
                         .bitDepth = 1,
                         .palette = pngPalette(2),
                         .sample = [](int x, int y, int) { return unsigned(x + y) % 2; }});
    savePng("pal3.png", {.width = 5,
                         .height = 3,
                         .colourType = PNG_COLOR_TYPE_PALETTE,
                         .bitDepth = 2,
                         .palette = pngPalette(3),
                         .sample = [](int x, int y, int) { return unsigned(x + y) % 3; }});
    savePng("pal200.png", {.width = 20,
                           .height = 10,
                           .colourType = PNG_COLOR_TYPE_PALETTE,
                           .bitDepth = 8,
                           .palette = pngPalette(200),
                           .sample = [](int x, int y, int) { return unsigned(x + 20 * y); }});
    // A palette with a half-transparent entry 0.
    savePng("pal_trns.png", {.width = 4,
                             .height = 2,
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 8,
                             .palette = pngPalette(4),
                             .transparency = {128},
                             .sample = [](int x, int, int) { return unsigned(x); }});

    // Gray at every PNG depth below 16, each level used.
    for (int depth : {1, 2, 4, 8}) {
        const unsigned levels = 1u << depth;
        savePng("gray" + std::to_string(depth) + ".png",
                {.width = 16,
                 .height = 16,
                 .colourType = PNG_COLOR_TYPE_GRAY,
                 .bitDepth = depth,
                 .sample = [levels](int x, int y, int) { return unsigned(x + 16 * y) % levels; }});
    }
    // Five gray levels off the 4-bit ramp: a 16-entry palette keeps them.
    savePng("gray_levels.png", {.width = 5,
                                .height = 2,
                                .colourType = PNG_COLOR_TYPE_GRAY,
                                .bitDepth = 8,
                                .sample = [](int x, int, int) { return unsigned(10 + 10 * x); }});
    // 40000 dpi: more than the module keeps in a BMP.
    savePng("gray_40000dpi.png", {.width = 3,
                                  .height = 2,
                                  .colourType = PNG_COLOR_TYPE_GRAY,
                                  .bitDepth = 8,
                                  .sample = [](int x, int y, int) { return unsigned(x + 3 * y); },
                                  .pixelsPerMetre = 1574803});
    // 16-bit gray: values that are 8-bit ones (v * 257), and values that are not.
    savePng("gray16_exact.png",
            {.width = 4,
             .height = 2,
             .colourType = PNG_COLOR_TYPE_GRAY,
             .bitDepth = 16,
             .sample = [](int x, int y, int) { return unsigned(x * 60 + y) * 257; }});
    savePng("gray16.png",
            {.width = 4,
             .height = 2,
             .colourType = PNG_COLOR_TYPE_GRAY,
             .bitDepth = 16,
             .sample = [](int x, int y, int) { return unsigned(x * 1000 + y * 7 + 1); }});

    // RGB: 24 colours; 300 colours; 16-bit; interlaced.
    auto colour24 = [](int x, int y, int c) {
        return unsigned(c == 0 ? x * 40 : c == 1 ? y * 60 : 200);
    };
    savePng("rgb24colours.png",
            {.width = 6, .height = 4, .colourType = PNG_COLOR_TYPE_RGB, .sample = colour24});
    savePng("rgb_interlaced.png", {.width = 6,
                                   .height = 4,
                                   .colourType = PNG_COLOR_TYPE_RGB,
                                   .interlaced = true,
                                   .sample = colour24});
    savePng("rgb300colours.png",
            {.width = 20,
             .height = 15,
             .colourType = PNG_COLOR_TYPE_RGB,
             .sample = [](int x, int y, int c) {
                 return unsigned(c == 0 ? x * 12 : c == 1 ? y * 17 : (x * y) % 256);
             }});
    savePng("rgb16.png",
            {.width = 3,
             .height = 2,
             .colourType = PNG_COLOR_TYPE_RGB,
             .bitDepth = 16,
             .sample = [](int x, int y, int c) { return unsigned(x * 20000 + y * 3 + c); }});
    // One icon drawn at the OS/2 sizes: a disc of five colours on a
    // transparent ground, its rim at alpha 200 (opaque by the mask rule), a
    // ring around it at alpha 60 (transparent), and what the mask rule makes
    // of it, in colour and in black and white (FILE.png.pam, FILE.png.mono.pam).
    for (const int side : {16, 20, 32, 40}) {
        auto pixel = [side](int x, int y) {
            const double d = std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0) / side;
            const unsigned alpha = d < 0.36 ? 255 : d < 0.42 ? 200 : d < 0.47 ? 60 : 0;
            const unsigned band = static_cast<unsigned>(5 * x / side);
            const unsigned r = 50 * band, g = 250 - 40 * band, b = y < side / 2 ? 30 : 220;
            return std::array<unsigned, 4>{alpha == 0 ? 0 : r, alpha == 0 ? 0 : g,
                                           alpha == 0 ? 0 : b, alpha};
        };
        const std::string name = "icon" + std::to_string(side) + ".png";
        savePng(name, {.width = side,
                       .height = side,
                       .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                       .sample = [&](int x, int y, int c) { return pixel(x, y)[c]; }});
        std::vector<std::uint8_t> colour, mono;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const auto [r, g, b, a] = pixel(x, y);
                const bool opaque = a >= 128;
                const auto luma = (299 * r + 587 * g + 114 * b) / 1000;
                const std::uint8_t bw = luma < 128 ? 0 : 255;
                colour.insert(colour.end(), {static_cast<std::uint8_t>(opaque ? r : 0),
                                             static_cast<std::uint8_t>(opaque ? g : 0),
                                             static_cast<std::uint8_t>(opaque ? b : 0),
                                             static_cast<std::uint8_t>(opaque ? 255 : 0)});
                mono.insert(mono.end(), {static_cast<std::uint8_t>(opaque ? bw : 0),
                                         static_cast<std::uint8_t>(opaque ? bw : 0),
                                         static_cast<std::uint8_t>(opaque ? bw : 0),
                                         static_cast<std::uint8_t>(opaque ? 255 : 0)});
            }
        }
        savePam(name + ".pam", side, side, colour);
        savePam(name + ".mono.pam", side, side, mono);
    }
    // 300 colours at 20 x 15 with alpha: a 24-bit colour icon, or an 8-bit
    // one only by approximation; and 147 x 147, the largest 24-bit icon (a
    // line of 147 bytes and 147 of 444 take 65415 of the 65535 bytes it is
    // collected in), and 148 x 148 past it.
    savePng("rgba300colours.png", {.width = 20,
                                   .height = 15,
                                   .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                                   .sample = [](int x, int y, int c) {
                                       return unsigned(c == 0   ? x * 12
                                                       : c == 1 ? y * 17
                                                       : c == 2 ? (x * y) % 256
                                                       : x == 0 ? 0
                                                                : 255);
                                   }});
    for (const int side : {147, 148}) {
        savePng("rgba" + std::to_string(side) + ".png",
                {.width = side,
                 .height = side,
                 .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                 .sample = [](int x, int y, int c) {
                     return unsigned(c == 3 ? 255 : (x + y * c) % 256);
                 }});
    }
    // RGBA: one transparent pixel; and an alpha channel that is opaque everywhere.
    savePng("rgba.png", {.width = 3,
                         .height = 2,
                         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                         .sample = [](int x, int y, int c) {
                             return c == 3 ? (x == 1 && y == 1 ? 0u : 255u)
                                           : unsigned(40 * (x + c));
                         }});
    // Three pixels: transparent in the colour named, opaque gray, half
    // transparent green. "faint" has its first pixel 1 above transparent.
    for (const auto& [name, red, firstAlpha] :
         {std::tuple{"trns_red.png", 255u, 0u}, std::tuple{"trns_blue.png", 0u, 0u},
          std::tuple{"trns_faint.png", 255u, 1u}}) {
        savePng(name, {.width = 3,
                       .height = 1,
                       .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                       .sample = [red = red, firstAlpha = firstAlpha](int x, int, int c) {
                           const unsigned first[4] = {red, 0, 255 - red, firstAlpha};
                           const unsigned gray[4] = {90, 90, 90, 255};
                           const unsigned green[4] = {0, 200, 0, 128};
                           return (x == 0 ? first : x == 1 ? gray : green)[c];
                       }});
    }
    savePng("rgba_opaque.png",
            {.width = 3,
             .height = 2,
             .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
             .sample = [](int x, int, int c) { return c == 3 ? 255u : unsigned(40 * (x + c)); }});

    for (const bool second : {false, true}) {
        savePng(second ? "diff_b.png" : "diff_a.png",
                {.width = 4,
                 .height = 4,
                 .colourType = PNG_COLOR_TYPE_RGB,
                 .sample = [second](int x, int y, int c) { return diffSample(second, x, y, c); }});
    }
    // RGB with more colours than a palette holds: 12000 wide converts to a
    // 24-bit BMP, 21844 is the widest one, 21845 is refused.
    for (int width : {12000, 21844, 21845}) {
        savePng("rgb" + std::to_string(width) + ".png",
                {.width = width,
                 .height = 2,
                 .colourType = PNG_COLOR_TYPE_RGB,
                 .sample = [](int x, int y, int c) {
                     return unsigned(c == 0 ? x % 256 : c == 1 ? x / 256 : y);
                 }});
    }
    makeClaimingPng("huge16.png", 32767, 32767);  // 8.6 GB
    // One pixel wider than a 24-bit BMP line holds: 1.4 GB.
    makeClaimingPng("wide_rgba16.png", 21845, 8192);
    // An empty file and a PNG cut inside its pixel data.
    save("empty.png", {});
    {
        std::ifstream in(directory + "/rgb12000.png", std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        bytes.resize(bytes.size() / 2);
        save("cut.png", bytes);
    }
    // Wider than a BMP's 16-bit width holds.
    savePng("too_wide.png", {.width = 40000,
                             .height = 1,
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 1,
                             .sample = [](int, int, int) { return 0u; }});
}

// The picture behind samples/sample.bmp: a sunset over hills in 64 x 48 pixels
// and few enough colours for an 8-bit palette.
void makeSample(const std::string& path) {
    auto colour = [](int x, int y, int c) -> unsigned {
        const double hill = 34 + 5 * std::sin(x / 9.0) + 3 * std::sin(x / 4.0 + 1);
        const double sunDistance = std::hypot(x - 42.0, y - 22.0);
        const unsigned sky[3] = {unsigned(250 - y * 2), unsigned(120 + y * 2), unsigned(90 + y)};
        if (y > hill + 6) return c == 0 ? 30u : c == 1 ? unsigned(90 + (y % 4) * 4) : 40u;
        if (y > hill) return c == 0 ? 60u : c == 1 ? 130u : 50u;
        if (sunDistance < 8) return c == 0 ? 255u : c == 1 ? 230u : 120u;
        return sky[c] / 4 * 4;
    };
    directory = ".";
    savePng(path, {.width = 64,
                   .height = 48,
                   .colourType = PNG_COLOR_TYPE_RGB,
                   .sample = colour,
                   .pixelsPerMetre = 2835});
}

#endif

}  // namespace

int main(int argc, char** argv) {
#if BMPLINE_FIXTURES_PNG
    if (argc == 3 && std::string(argv[1]) == "--sample") {
        makeSample(argv[2]);
        return 0;
    }
#endif
    if (argc != 2) {
        std::fprintf(stderr, "usage: bmpline_tool_fixtures DIRECTORY | --sample OUT.png\n");
        return 2;
    }
    directory = argv[1];
    std::filesystem::create_directories(directory);
    makeBmps();
    makeTransparentFiles();
#if BMPLINE_FIXTURES_PNG
    makePngs();
#endif
    return 0;
}
