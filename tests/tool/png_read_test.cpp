// The PNG reader on chunks it has no use for: a file of compressed text costs
// no memory, and what it does use (palette, tRNS, pHYs) still comes through.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/png/png_io.h"

namespace bmpline::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

void putU32(Bytes& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes chunk(const char* type, const Bytes& data) {
    Bytes out;
    putU32(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putU32(out,
           static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    return out;
}

// A 4 x 4 picture of 4 palette entries, entry 1 half transparent, 3780
// pixels a metre (96 dpi): index (x + y) % 4.
Bytes palettePng() {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng cannot write the fixture");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, 4, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    png_set_PLTE(png, info, palette, 4);
    png_byte alphas[2] = {255, 128};
    png_set_tRNS(png, info, alphas, 2, nullptr);
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < 4; ++y) {
        png_byte row[4];
        for (int x = 0; x < 4; ++x) row[x] = static_cast<png_byte>((x + y) % 4);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Kilobytes on Linux and the BSDs: the most this process has held at once.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PngRead, TextChunksCostNoMemoryAndTheUsedChunksStay) {
    // 100 zTXt chunks before the palette and 100 after the image data, each
    // inflating to 7.9 MB, just under libpng's default limit for one chunk:
    // 1.5 MB of file, 1.58 GB of text to a reader that keeps it.
    Bytes file = palettePng();
    {
        const Bytes text(7'900'000, 'a');
        Bytes packed(compressBound(static_cast<uLong>(text.size())));
        uLongf size = packed.size();
        ASSERT_EQ(compress2(packed.data(), &size, text.data(), static_cast<uLong>(text.size()), 9),
                  Z_OK);
        packed.resize(size);
        // Keyword, its end and the compression method, then the deflated text.
        const std::string keyword("Comment\0\0", 9);
        Bytes ztxt(keyword.begin(), keyword.end());
        ztxt.resize(keyword.size() + packed.size());
        std::copy(packed.begin(), packed.end(),
                  ztxt.begin() + static_cast<std::ptrdiff_t>(keyword.size()));
        const Bytes one = chunk("zTXt", ztxt);
        Bytes chunks;
        for (int i = 0; i < 100; ++i) chunks.insert(chunks.end(), one.begin(), one.end());
        constexpr std::size_t AFTER_IHDR = 8 + 25, IEND_BYTES = 12;
        file.insert(file.end() - IEND_BYTES, chunks.begin(), chunks.end());
        file.insert(file.begin() + AFTER_IHDR, chunks.begin(), chunks.end());
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bmpline-text-" + std::to_string(::getpid()) + ".png"))
                                 .string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        ASSERT_TRUE(out.good());
    }
    file = Bytes();
    const long before = peakKilobytes();
    Input input;
    input.name = input.shown = input.path = path;
    {
        auto rows = openPng(input, 1000);
        const ImageFormat& f = rows->format();
        ASSERT_EQ(f.kind, PixelKind::indexed);
        ASSERT_EQ(f.palette.size(), 4u);
        EXPECT_EQ(f.palette[1], (PaletteEntry{255, 0, 0, 128}));
        EXPECT_EQ(f.palette[3], (PaletteEntry{0, 0, 255, 255}));
        EXPECT_EQ(f.xDpi, 96);
        EXPECT_EQ(f.yDpi, 96);
        for (int y = 0; y < 4; ++y) {
            const std::uint8_t* row = rows->nextRow();
            for (int x = 0; x < 4; ++x) EXPECT_EQ(row[x], (x + y) % 4) << x << ", " << y;
        }
    }
    std::filesystem::remove(path);
    // A reader that keeps the text holds 790 MB or more; this one, a few KB.
    EXPECT_LT(peakKilobytes() - before, 64 * 1024);
}

}  // namespace
}  // namespace bmpline::host
