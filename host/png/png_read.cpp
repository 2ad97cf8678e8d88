// PNG reading through libpng, a row at a time.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/png/png_io.h"

namespace bmpline::host {
namespace {

// Deflate turns a byte into at most 1032 (a 258-byte match in two bits), so a
// file of n bytes holds at most about 1032 n bytes of rows.
constexpr std::uintmax_t DEFLATE_MOST_GROWTH = 1032;

// The chunks read besides IHDR, PLTE, tRNS and the image data: the tool uses
// nothing else (text, profiles, gamma are not converted), so every other
// chunk is skipped unread and a file of compressed text costs no memory.
constexpr png_byte CHUNKS_USED[] = "pHYs";
// Whatever a chunk still inflates or stores is bounded: the chunks read are
// fixed-size, the palette the largest (768 bytes).
constexpr png_alloc_size_t LARGEST_CHUNK_KEPT = 64 << 10;
constexpr png_uint_32 MOST_CHUNKS_KEPT = 16;

// libpng reports errors by longjmp; the message waits here until the C++
// side can throw it. No object with a destructor lives in a frame that the
// jump leaves.
struct PngContext {
    std::FILE* file = nullptr;
    char message[200] = "";
    bool endedEarly = false;
};

void onPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (!context->endedEarly) {
        std::snprintf(context->message, sizeof context->message, "%s", message);
    }
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}  // warnings do not stop a conversion

void readBytes(png_structp png, png_bytep into, png_size_t count) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (std::fread(into, 1, count, context->file) != count) {
        context->endedEarly = true;
        png_error(png, "ends early");
    }
}

int dpiFromPixelsPerMetre(png_uint_32 ppm) {
    return static_cast<int>((static_cast<unsigned long long>(ppm) * 254 + 5000) / 10000);
}

class PngRows final : public RowReader {
   public:
    PngRows(const Input& input, std::uint64_t maxPixels);
    ~PngRows() override;
    const std::uint8_t* nextRow() override;

   private:
    void open(std::uint64_t maxPixels);
    void readWhole();
    void finish();
    [[noreturn]] void fail() const;

    std::string shown_;
    std::uintmax_t fileBytes_ = 0;
    PngContext context_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool interlaced_ = false;
    PixelBuffer rows_;  // one row, or the whole image of an interlaced file
    int next_ = 0;
};

PngRows::PngRows(const Input& input, std::uint64_t maxPixels) : shown_(input.shown) {
    context_.file = std::fopen(input.path.c_str(), "rb");
    if (context_.file == nullptr) {
        throw FileError(shown_, std::string("cannot open: ") + std::strerror(errno));
    }
    std::fseek(context_.file, 0, SEEK_END);
    fileBytes_ = static_cast<std::uintmax_t>(std::max(0L, std::ftell(context_.file)));
    std::rewind(context_.file);
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, context_.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(context_.file);
        throw FileError(shown_, "not a PNG (no PNG signature)");
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context_, onPngError, onPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
        png_destroy_read_struct(&png_, &info_, nullptr);
        std::fclose(context_.file);
        throw std::bad_alloc();
    }
    try {
        open(maxPixels);
    } catch (...) {
        png_destroy_read_struct(&png_, &info_, nullptr);
        std::fclose(context_.file);
        throw;
    }
}

PngRows::~PngRows() {
    png_destroy_read_struct(&png_, &info_, nullptr);
    std::fclose(context_.file);
}

void PngRows::fail() const {
    if (context_.endedEarly) throw FileError(shown_, "PNG ends early");
    if (std::strcmp(context_.message, "Not enough image data") == 0) {
        throw FileError(shown_, "PNG ends early: its image data stop before the last row");
    }
    throw FileError(shown_, std::string("not a readable PNG: ") + context_.message);
}

void PngRows::open(std::uint64_t maxPixels) {
    if (setjmp(png_jmpbuf(png_))) fail();
    png_set_read_fn(png_, &context_, readBytes);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_AS_DEFAULT, CHUNKS_USED,
                                sizeof CHUNKS_USED / 5);
    png_set_chunk_malloc_max(png_, LARGEST_CHUNK_KEPT);
    png_set_chunk_cache_max(png_, MOST_CHUNKS_KEPT);
    png_set_sig_bytes(png_, 8);
    png_read_info(png_, info_);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png_, info_, &width, &height, &bitDepth, &colourType, &interlace, nullptr,
                 nullptr);
    checkPixelLimit(shown_, width, height, maxPixels);
    format_.width = static_cast<int>(width);
    format_.height = static_cast<int>(height);
    format_.depth = bitDepth;
    switch (colourType) {
        case PNG_COLOR_TYPE_PALETTE:
            format_.kind = PixelKind::indexed;
            break;
        case PNG_COLOR_TYPE_GRAY:
            format_.kind = PixelKind::gray;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            format_.kind = PixelKind::grayAlpha;
            break;
        case PNG_COLOR_TYPE_RGB:
            format_.kind = PixelKind::rgb;
            break;
        default:
            format_.kind = PixelKind::rgba;
            break;
    }
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (png_get_PLTE(png_, info_, &palette, &paletteSize) != 0) {
        for (int i = 0; i < paletteSize; ++i) {
            format_.palette.push_back({palette[i].red, palette[i].green, palette[i].blue, 255});
        }
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png_, info_, &alphas, &alphaCount, &colour) != 0) {
        if (format_.kind == PixelKind::indexed && alphas != nullptr) {
            for (int i = 0; i < alphaCount && i < paletteSize; ++i)
                format_.palette[i].a = alphas[i];
        } else if (colour != nullptr && format_.kind == PixelKind::gray) {
            format_.transparentKey = {{colour->gray, 0, 0}};
        } else if (colour != nullptr && format_.kind == PixelKind::rgb) {
            format_.transparentKey = {{colour->red, colour->green, colour->blue}};
        }
    }
    png_uint_32 xPpm = 0, yPpm = 0;
    int unit = 0;
    if (png_get_pHYs(png_, info_, &xPpm, &yPpm, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        format_.xDpi = dpiFromPixelsPerMetre(xPpm);
        format_.yDpi = dpiFromPixelsPerMetre(yPpm);
    }
    if (bitDepth < 8) png_set_packing(png_);  // a byte per sample, value unchanged
    interlaced_ = interlace != PNG_INTERLACE_NONE;
    if (interlaced_) png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != format_.rowBytes()) {
        png_error(png_, "unexpected row size");
    }
}

// Interlaced rows arrive in seven passes over the whole image, so it is held
// at once; but only when the file is long enough to fill it.
void PngRows::readWhole() {
    const std::uintmax_t packedRow =
        (static_cast<std::uintmax_t>(format_.width) * format_.channels() * format_.depth + 7) / 8;
    if (fileBytes_ * DEFLATE_MOST_GROWTH < (packedRow + 1) * format_.height) {
        throw FileError(shown_, "PNG ends early: its " + std::to_string(fileBytes_) +
                                    " bytes cannot hold " + std::to_string(format_.width) + " x " +
                                    std::to_string(format_.height) + " pixels");
    }
    std::uint8_t* pixels = rows_.append(format_.rowBytes() * format_.height);
    std::vector<png_bytep> rowPointers(static_cast<std::size_t>(format_.height));
    for (int y = 0; y < format_.height; ++y) {
        rowPointers[y] = pixels + static_cast<std::size_t>(y) * format_.rowBytes();
    }
    png_bytepp pointers = rowPointers.data();
    if (setjmp(png_jmpbuf(png_))) fail();
    png_read_image(png_, pointers);
}

void PngRows::finish() {
    if (setjmp(png_jmpbuf(png_))) fail();
    png_read_end(png_, nullptr);
}

const std::uint8_t* PngRows::nextRow() {
    const int y = next_++;
    if (interlaced_) {
        if (y == 0) readWhole();
        if (y == format_.height - 1) finish();
        return rows_.data() + static_cast<std::size_t>(y) * format_.rowBytes();
    }
    if (y == 0) rows_.append(format_.rowBytes());
    png_bytep row = rows_.data();
    if (setjmp(png_jmpbuf(png_))) fail();
    png_read_row(png_, row, nullptr);
    if (y == format_.height - 1) finish();
    return rows_.data();
}

}  // namespace

std::unique_ptr<RowReader> openPng(const Input& input, std::uint64_t maxPixels) {
    return std::make_unique<PngRows>(input, maxPixels);
}

}  // namespace bmpline::host
