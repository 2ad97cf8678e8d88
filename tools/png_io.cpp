/*
 * Converts between PNG files and the Image type through libpng. Reading has two stages:
 * decodePng() fills a RawPng with the file's own values, then readPng() turns these into samples,
 * palette, 16-bit alpha and dpi. Writing runs the other way: writePng() lays out one byte per
 * sample, and encodePng() hands the rows to libpng. In both directions a libpng error jumps back
 * into the decode or encode function, which returns false, and only its caller throws.
 */
#include "png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bmpline::tool {
namespace {

// The BMP fields are 16-bit, so nothing larger can be converted.
constexpr png_uint_32 LARGEST_SIDE = 32767;

// libpng reports errors by longjmp; the message waits here until the C++
// side can throw it. No object with a destructor lives in a frame that the
// jump leaves.
struct PngContext {
    // Longer messages are cut to fit by snprintf(), which always leaves a terminating zero.
    char message[200] = "";
    bool tooLarge = false;
};

// libpng requires that an error handler never returns. The jump lands at the setjmp() of
// decodePng() or encodePng(), with the message already stored.
void onPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}  // warnings do not stop a conversion

// Closes the file on every way out, exceptions included. A null handle means there is nothing to
// close, which writePng() uses to take the closing over.
struct File {
    std::FILE* handle;
    ~File() {
        if (handle != nullptr) std::fclose(handle);
    }
};

// Lives in the frame of readPng(), not of decodePng(), so its vectors outlast a jump and are freed
// normally.
struct RawPng {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<png_color> palette;
    std::vector<png_byte> transparency;  // tRNS alpha of each palette entry
    bool hasTransparentColour = false;
    png_color_16 transparentColour{};
    png_uint_32 xPixelsPerMetre = 0, yPixelsPerMetre = 0;
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    std::size_t rowBytes = 0;
};

// Reads the whole file into `raw`; false with the reason in `context`.
bool decodePng(std::FILE* file, RawPng& raw, PngContext& context) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) {
        std::snprintf(context.message, sizeof context.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Any libpng error from here on comes back to this line with a nonzero result. png and info
    // are set before it and not assigned again until they are destroyed, so their values are still
    // defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Tested only now because png_error() needs the jump target set above.
    if (info == nullptr) {
        png_error(png, "out of memory");
    }
    png_init_io(png, file);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &raw.width, &raw.height, &raw.bitDepth, &raw.colourType, &interlace,
                 nullptr, nullptr);
    // Checked before the pixel buffer is sized from these numbers. The flag lets readPng() give
    // its own message instead of libpng's.
    if (raw.width > LARGEST_SIDE || raw.height > LARGEST_SIDE) {
        context.tooLarge = true;
        png_error(png, "too large");
    }
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (png_get_PLTE(png, info, &palette, &paletteSize) != 0) {
        // Copied, because the array belongs to libpng and goes when the read structure is
        // destroyed.
        raw.palette.assign(palette, palette + paletteSize);
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &colour) != 0) {
        // tRNS has two forms: a list of alphas for palette images, or one colour to be treated as
        // transparent for gray and RGB.
        if (raw.colourType == PNG_COLOR_TYPE_PALETTE && alphas != nullptr) {
            raw.transparency.assign(alphas, alphas + alphaCount);
        } else if (colour != nullptr) {
            raw.hasTransparentColour = true;
            raw.transparentColour = *colour;
        }
    }
    png_uint_32 xPpm = 0, yPpm = 0;
    int unit = 0;
    // Without the metre unit, pHYs gives only the shape of a pixel, so the resolution stays 0,
    // meaning not known.
    if (png_get_pHYs(png, info, &xPpm, &yPpm, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        raw.xPixelsPerMetre = xPpm;
        raw.yPixelsPerMetre = yPpm;
    }
    png_set_packing(png);  // 1, 2, 4 bits: a byte per sample, value unchanged
    png_set_interlace_handling(png);
    // Must follow the transformations above, because it works out the row size they lead to: ten
    // 4-bit pixels take 5 bytes packed but 10 once unpacked.
    png_read_update_info(png, info);
    raw.rowBytes = png_get_rowbytes(png, info);
    // One block holds all rows, and rows points into it, so pixels must not be resized after the
    // pointers are set.
    raw.pixels.resize(raw.rowBytes * raw.height);
    raw.rows.resize(raw.height);
    for (png_uint_32 y = 0; y < raw.height; ++y) {
        raw.rows[y] = raw.pixels.data() + y * raw.rowBytes;
    }
    png_read_image(png, raw.rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// An inch is 0.0254 m, and adding 5000 rounds to the nearest: 3780 * 254 + 5000 = 965120, and
// divided by 10000 that is 96 dpi. The 64-bit product cannot overflow, and 0 stays 0.
int dpiFromPixelsPerMetre(png_uint_32 ppm) {
    return static_cast<int>((static_cast<unsigned long long>(ppm) * 254 + 5000) / 10000);
}

}  // namespace

Image readPng(const std::string& path) {
    File file{std::fopen(path.c_str(), "rb")};
    if (file.handle == nullptr) {
        throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    RawPng raw;
    PngContext context;
    if (!decodePng(file.handle, raw, context)) {
        if (context.tooLarge) {
            throw ToolError(path, "is larger than a BMP holds (32767 pixels a side)");
        }
        throw ToolError(path, std::string("not a readable PNG: ") + context.message);
    }
    Image image;
    image.width = static_cast<int>(raw.width);
    image.height = static_cast<int>(raw.height);
    image.depth = raw.bitDepth;
    image.xDpi = dpiFromPixelsPerMetre(raw.xPixelsPerMetre);
    image.yDpi = dpiFromPixelsPerMetre(raw.yPixelsPerMetre);
    const bool hasAlphaChannel = (raw.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    int channels = 1;
    if (raw.colourType == PNG_COLOR_TYPE_PALETTE) {
        image.kind = PixelKind::indexed;
        for (const png_color& c : raw.palette) {
            image.palette.push_back({c.red, c.green, c.blue});
        }
    } else if ((raw.colourType & PNG_COLOR_MASK_COLOR) != 0) {
        image.kind = PixelKind::rgb;
        channels = 3;
    } else {
        image.kind = PixelKind::gray;
    }
    // Samples per pixel in the file against those kept as colour: RGBA has 4 and 3, gray with
    // alpha 2 and 1. Alpha goes to a plane of its own.
    const int stored = channels + (hasAlphaChannel ? 1 : 0);
    const int sampleBytes = raw.bitDepth == 16 ? 2 : 1;
    // Stretches 8-bit alpha to the full 16 bits: 255 * 257 = 65535.
    const std::uint32_t alphaScale = raw.bitDepth == 16 ? 1 : 257;
    const std::size_t count = image.pixelCount();
    image.samples.resize(count * channels);
    const bool keyed = raw.hasTransparentColour;
    if (hasAlphaChannel || keyed || !raw.transparency.empty()) {
        // Starts out opaque, so the loop needs to touch only pixels that are given another alpha.
        image.alpha.assign(count, 65535);
    }
    for (std::size_t y = 0; y < raw.height; ++y) {
        const png_byte* row = raw.pixels.data() + y * raw.rowBytes;
        for (std::size_t x = 0; x < raw.width; ++x) {
            const std::size_t pixel = y * raw.width + x;
            std::uint16_t values[4] = {};
            for (int c = 0; c < stored; ++c) {
                // PNG stores 16-bit samples high byte first. For x = 2, c = 1, 4 samples and 2
                // bytes each, the offset is (2 * 4 + 1) * 2 = 18.
                const png_byte* at = row + (x * stored + c) * sampleBytes;
                values[c] =
                    sampleBytes == 2 ? static_cast<std::uint16_t>(at[0] << 8 | at[1]) : at[0];
            }
            for (int c = 0; c < channels; ++c) {
                image.samples[pixel * channels + c] = values[c];
            }
            if (image.kind == PixelKind::indexed) {
                // A file may hold an index its palette lacks; refusing it here keeps later lookups
                // within the palette.
                if (values[0] >= image.palette.size()) {
                    throw ToolError(path, "uses palette index " + std::to_string(values[0]) +
                                              ", past its palette of " +
                                              std::to_string(image.palette.size()) + " colours");
                }
                // tRNS may list fewer alphas than there are palette entries; the entries past its
                // end stay opaque.
                if (values[0] < raw.transparency.size()) {
                    image.alpha[pixel] =
                        static_cast<std::uint16_t>(raw.transparency[values[0]] * 257);
                }
            } else if (hasAlphaChannel) {
                // The alpha sample follows the colour samples, so it sits at index channels.
                image.alpha[pixel] = static_cast<std::uint16_t>(values[channels] * alphaScale);
            } else if (keyed) {
                // Compared with unscaled samples, because the key is given at the image's own bit
                // depth.
                const png_color_16& key = raw.transparentColour;
                const bool match =
                    image.kind == PixelKind::gray
                        ? values[0] == key.gray
                        : values[0] == key.red && values[1] == key.green && values[2] == key.blue;
                if (match) image.alpha[pixel] = 0;
            }
        }
    }
    return image;
}

namespace {

// Expects one byte per sample and rows of rowBytes, as writePng() lays them out. Its locals have
// no destructors, so the jump may leave this frame.
bool encodePng(std::FILE* file, const Image& image, const std::vector<png_byte>& pixels,
               std::size_t rowBytes, PngContext& context) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) {
        std::snprintf(context.message, sizeof context.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (info == nullptr) {
        png_error(png, "out of memory");
    }
    png_init_io(png, file);
    // Alpha is considered for RGB only; indexed and gray override the choice, which holds because
    // writePng() refuses alpha with either.
    int colourType = image.alpha.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    if (image.kind == PixelKind::indexed) {
        colourType = PNG_COLOR_TYPE_PALETTE;
    } else if (image.kind == PixelKind::gray) {
        colourType = PNG_COLOR_TYPE_GRAY;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), image.depth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (image.kind == PixelKind::indexed) {
        // Capped at the size of the local array, which is also the most a PNG palette can hold.
        const int entries = static_cast<int>(std::min<std::size_t>(image.palette.size(), 256));
        for (int i = 0; i < entries; ++i) {
            palette[i] = {image.palette[i].r, image.palette[i].g, image.palette[i].b};
        }
        png_set_PLTE(png, info, palette, entries);
    }
    // Left out unless both axes are known, since 0 stands for no resolution.
    if (image.xDpi > 0 && image.yDpi > 0) {
        // The inverse of dpiFromPixelsPerMetre(), with 127 as half of 254 for rounding: 96 * 10000
        // + 127 = 960127, and divided by 254 that is 3780.
        auto ppm = [](int dpi) { return static_cast<png_uint_32>((dpi * 10000LL + 127) / 254); };
        png_set_pHYs(png, info, ppm(image.xDpi), ppm(image.yDpi), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Rows arrive with a byte per sample; for depths of 1, 2 or 4 libpng packs them as it writes.
    png_set_packing(png);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * rowBytes);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// path is the file written, shownName the name used in messages; they differ when the output goes
// to a temporary first. The pixels are prepared before the file is opened, so refused alpha leaves
// the disk untouched.
void writePng(const std::string& path, const std::string& shownName, const Image& image) {
    const bool withAlpha = !image.alpha.empty();
    if (withAlpha && (image.kind != PixelKind::rgb || image.depth != 8)) {
        throw ToolError(shownName, "cannot write the PNG: alpha goes only with 8-bit RGB");
    }
    const int channels = image.channels() + (withAlpha ? 1 : 0);
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * channels;
    std::vector<png_byte> pixels(rowBytes * image.height);
    for (std::size_t p = 0, i = 0; p < image.pixelCount(); ++p) {
        for (int c = 0; c < image.channels(); ++c) {
            pixels[i++] = static_cast<png_byte>(image.samples[p * image.channels() + c]);
        }
        // Undoes the scaling by 257 on reading: 128 became 32896, and 32896 >> 8 is 128 again.
        if (withAlpha) pixels[i++] = static_cast<png_byte>(image.alpha[p] >> 8);
    }
    File file{std::fopen(path.c_str(), "wb")};
    if (file.handle == nullptr) {
        throw ToolError(shownName, std::string("cannot create: ") + std::strerror(errno));
    }
    PngContext context;
    if (!encodePng(file.handle, image, pixels, rowBytes, context)) {
        throw ToolError(shownName, std::string("cannot write the PNG: ") + context.message);
    }
    // Taken out of File so that its destructor does not close the handle a second time. The result
    // of fclose() matters because it flushes the last buffered bytes, and a full disk may show
    // only then.
    std::FILE* handle = file.handle;
    file.handle = nullptr;
    if (std::ferror(handle) != 0 || std::fclose(handle) != 0) {
        throw ToolError(shownName, "cannot write the file (disk full?)");
    }
}

}  // namespace bmpline::tool
