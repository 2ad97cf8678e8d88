#include "largest_image.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace bmpline::tool {
namespace {

// Turns RGBA delivery on (value 1) or off (0) for the selected image. Modules
// that deliver RGBA answer IFF_OK for images with transparency; others, and
// images without it, answer IFF_UNSUPPORTED (or IFF_BADVALUE) and deliver as
// before, which is no failure here.
constexpr std::uint16_t RGBA_DELIVERY = 0x4402;

// A palette transfer is at most 256 red-green-blue entries.
constexpr int PALETTE_TRANSFER_BYTES = 768;

struct Candidate {
    int index = 0;
    std::int64_t pixels = 0;
    std::uint32_t colours = 0;
    bool rgba = false;
};

bool larger(const Candidate& a, const Candidate& b) {
    return a.pixels != b.pixels ? a.pixels > b.pixels : a.colours > b.colours;
}

std::int64_t pixelsOf(const IffImageDescription& d) {
    return std::int64_t{d.width} * std::abs(std::int64_t{d.height});
}

std::uint32_t coloursOf(const IffImageDescription& d) {
    const int bits = d.colourClass == IFF_CLASS_RGB ? 24 : d.bitsPerSample;
    return bits >= 1 && bits <= 24 ? std::uint32_t{1} << bits : 0;
}

std::int16_t setRgba(std::int16_t handle, bool on) {
    return IFFCONTROL(handle, RGBA_DELIVERY, on ? 1 : 0, 0, nullptr);
}

// Colours count as stored, so they are taken before RGBA delivery is tried;
// with it on, icons and pointers report their own size rather than the mask's
// double height, so the pixels are counted after.
std::int16_t measure(LargestImage& image, int index, Candidate& candidate) {
    candidate = {index, pixelsOf(image.description), coloursOf(image.description), false};
    const std::int16_t rc = setRgba(image.handle, true);
    if (rc == IFF_UNSUPPORTED || rc == IFF_BADVALUE) return IFF_OK;
    if (rc != IFF_OK) return rc;
    candidate.rgba = true;
    candidate.pixels = pixelsOf(image.description);
    return setRgba(image.handle, false);
}

std::int16_t select(LargestImage& image, int index) {
    return IFFCONTROL(image.handle, IFFC_SELECTIMAGE, 0, index, nullptr);
}

std::int16_t chooseLargest(LargestImage& image) {
    std::int16_t count = 0;
    if (const std::int16_t rc = IFFCONTROL(image.handle, IFFC_IMAGECOUNT, 0, 0, &count);
        rc != IFF_OK) {
        return rc;
    }
    if (count < 1) return IFF_BADFORMAT;
    // The first image is selected at open; a plain file has no other to select.
    Candidate best;
    if (const std::int16_t rc = measure(image, 0, best); rc != IFF_OK) return rc;
    for (int k = 1; k < count; ++k) {
        if (const std::int16_t rc = select(image, k); rc != IFF_OK) return rc;
        Candidate candidate;
        if (const std::int16_t rc = measure(image, k, candidate); rc != IFF_OK) return rc;
        if (larger(candidate, best)) best = candidate;
    }
    if (best.index != count - 1) {
        if (const std::int16_t rc = select(image, best.index); rc != IFF_OK) return rc;
    }
    if (best.rgba) {
        if (const std::int16_t rc = setRgba(image.handle, true); rc != IFF_OK) return rc;
    }
    const IffImageDescription& d = image.description;
    if (d.width <= 0 || d.height == 0) return IFF_BADFORMAT;
    image.imageCount = count;
    image.imageIndex = best.index;
    image.width = d.width;
    image.height = std::abs(int{d.height});
    image.channels = best.rgba ? 4 : 3;
    return IFF_OK;
}

}  // namespace

std::int16_t openLargestImage(LargestImage& image, const void* name, std::uint16_t openFlags) {
    const std::int16_t handle =
        IFFOPEN(name, static_cast<std::uint16_t>(IFF_MODE_READ | openFlags), &image.description);
    if (handle < 0) return static_cast<std::int16_t>(-handle);
    image.handle = handle;
    if (const std::int16_t rc = chooseLargest(image); rc != IFF_OK) {
        (void)closeLargestImage(image);  // the choice's failure is the one to report
        return rc;
    }
    return IFF_OK;
}

std::int16_t readLargestImage(LargestImage& image, std::uint8_t* pixels, std::size_t stride) {
    const std::int16_t handle = image.handle;
    if (const std::int16_t rc = IFFCONTROL(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
        rc != IFF_OK) {
        return rc;
    }
    // Layout 1 gives a palette index per pixel, or red, green, blue (and alpha).
    const bool indexed = image.channels == 3 && image.description.colourClass != IFF_CLASS_RGB;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    std::uint16_t lineBytes = 0;  // the module's 16-bit count, whatever its signedness
    if (const std::int16_t rc = IFFCONTROL(handle, IFFC_LINESIZE, 0, 0, &lineBytes); rc != IFF_OK) {
        return rc;
    }
    if (lineBytes < (indexed ? static_cast<std::size_t>(image.width) : rowBytes)) {
        return IFF_BADVALUE;
    }
    std::uint8_t palette[PALETTE_TRANSFER_BYTES] = {};
    if (indexed) {
        if (const std::int16_t rc = IFFCONTROL(handle, IFFC_PALETTE, 0, 0, palette); rc != IFF_OK) {
            return rc;
        }
    }
    const std::unique_ptr<std::uint8_t[]> line(new (std::nothrow) std::uint8_t[lineBytes]);
    if (line == nullptr) return IFF_NOMEMORY;
    const bool bottomUp = image.description.height > 0;
    for (int stored = 0; stored < image.height; ++stored) {
        if (const std::int16_t rc = IFFGETLINE(handle, 1, line.get(), 0); rc != IFF_OK) {
            return rc;
        }
        const int row = bottomUp ? image.height - 1 - stored : stored;
        std::uint8_t* out = pixels + static_cast<std::size_t>(row) * stride;
        if (!indexed) {
            std::memcpy(out, line.get(), rowBytes);
            continue;
        }
        // Indices stay below the 2, 16 or 256 entries the transfer holds.
        for (int x = 0; x < image.width; ++x) {
            std::memcpy(out + 3 * x, palette + 3 * line[x], 3);
        }
    }
    return IFF_OK;
}

std::int16_t closeLargestImage(LargestImage& image) {
    const std::int16_t rc = IFFCLOSE(image.handle);
    image.handle = -1;
    return rc;
}

}  // namespace bmpline::tool
