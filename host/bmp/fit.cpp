/*
 * Turns a decoded picture into a form the BMP and icon writers accept, or throws a FileError that
 * names the file and says what does not fit. fitForBmp settles size, palette indices,
 * transparency, sample depth and bits per pixel in that order, and the order matters: the colour
 * helpers expect byte samples, indices within the palette and no alpha. fitForIcon goes through
 * RGBA instead and gathers a palette from the opaque pixels alone; placeHotspot then works on its
 * result, whose size and type it needs. Exact conversions are tried before approximate ones, which
 * need the reduce option.
 */
#include "host/bmp/fit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/bmp/bmp_io.h"

namespace bmpline::host {
namespace {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// The packed form 0x00RRGGBB serves as hash key and histogram entry: red 1, green 2, blue 3 give
// 0x010203. Alpha has no place in it, so unpackRgb makes every colour opaque.
std::uint32_t packRgb(Rgb c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }
PaletteEntry unpackRgb(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v), 255};
}

// Colour of pixel i, once every sample is a byte and there is no alpha.
Rgb colourAt(const Image& image, std::size_t i) {
    const std::uint8_t* p = image.pixels.data();
    switch (image.format.kind) {
        case PixelKind::indexed: {
            // The index is not tested here; fitForBmp has run checkIndices before any indexed
            // picture arrives.
            const PaletteEntry& e = image.format.palette[p[i]];
            return {e.r, e.g, e.b};
        }
        case PixelKind::gray: {
            // Stretches the sample to 0..255. At 4 bits the maximum is 15, so sample 5 becomes 5 *
            // 255 / 15 = 85. The maxima 1, 3, 15 and 255 all divide 255, so nothing is lost at
            // depths 1, 2, 4 and 8.
            const auto v = static_cast<std::uint8_t>(p[i] * 255 / sampleMax(image.format.depth));
            return {v, v, v};
        }
        // Steps three bytes a pixel, so alpha samples must be gone by now or the pixels would be
        // read out of step.
        default:
            return {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    }
}

// A new picture with the size and resolution of `image` but no palette or transparent key; the
// caller fills in every pixel. The format must be complete before the pixels are added, because
// rowBytes() depends on it. Callers write one byte per sample even at 1 or 4 bits.
Image withSamplesOf(const Image& image, PixelKind kind, int depth) {
    Image out;
    out.format.width = image.format.width;
    out.format.height = image.format.height;
    out.format.xDpi = image.format.xDpi;
    out.format.yDpi = image.format.yDpi;
    out.format.kind = kind;
    out.format.depth = depth;
    out.pixels.append(out.format.rowBytes() * out.format.height);
    return out;
}

Image toRgb(const Image& image) {
    Image out = withSamplesOf(image, PixelKind::rgb, 8);
    std::uint8_t* p = out.pixels.data();
    for (std::size_t i = 0; i < image.format.pixelCount(); ++i) {
        const Rgb c = colourAt(image, i);
        p[3 * i] = c.r;
        p[3 * i + 1] = c.g;
        p[3 * i + 2] = c.b;
    }
    return out;
}

// Median cut over the histogram: split the box with the widest channel at
// its pixel-weighted median until there are `wanted` boxes.
std::vector<PaletteEntry> medianCut(std::vector<std::pair<std::uint32_t, std::size_t>> histogram,
                                    std::size_t wanted) {
    // A half-open range of histogram entries. The boxes together cover the histogram without
    // overlapping, and none is ever empty, which the division by the weight below relies on.
    struct Box {
        std::size_t begin, end;
    };
    auto channel = [](std::uint32_t colour, int c) { return (colour >> (16 - 8 * c)) & 0xFF; };
    // Returns the spread of the box's widest channel and puts its number in `which`; on a tie the
    // later channel wins. The test high >= low rejects an empty range, where the unsigned
    // difference would wrap to a huge value.
    auto widest = [&](const Box& box, int& which) {
        std::uint32_t best = 0;
        which = 0;
        for (int c = 0; c < 3; ++c) {
            std::uint32_t low = 255, high = 0;
            for (std::size_t i = box.begin; i < box.end; ++i) {
                low = std::min(low, channel(histogram[i].first, c));
                high = std::max(high, channel(histogram[i].first, c));
            }
            if (high - low >= best && high >= low) {
                best = high - low;
                which = c;
            }
        }
        return best;
    };
    std::vector<Box> boxes{{0, histogram.size()}};
    while (boxes.size() < wanted) {
        // boxes.size() stands for "none found". As a range must exceed 0 to be chosen, boxes of
        // one colour are passed over, and among equal ranges the earliest box wins.
        std::size_t chosen = boxes.size();
        std::uint32_t chosenRange = 0;
        int chosenChannel = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            int which = 0;
            const std::uint32_t range = widest(boxes[b], which);
            if (boxes[b].end - boxes[b].begin > 1 && range > chosenRange) {
                chosen = b;
                chosenRange = range;
                chosenChannel = which;
            }
        }
        if (chosen == boxes.size()) break;  // every box holds one colour
        // A copy, because the entry in `boxes` is overwritten below while box.end is still needed
        // for the second half.
        Box box = boxes[chosen];
        // Only this box's slice is reordered, so the ranges of the other boxes stay valid.
        std::sort(histogram.begin() + static_cast<std::ptrdiff_t>(box.begin),
                  histogram.begin() + static_cast<std::ptrdiff_t>(box.end),
                  [&](const auto& a, const auto& b) {
                      return channel(a.first, chosenChannel) < channel(b.first, chosenChannel);
                  });
        std::size_t total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += histogram[i].second;
        // The left half starts with one entry and the loop stops before the last, so both halves
        // keep at least one colour however uneven the counts. With counts 2, 3, 4, 1 the total is
        // 10: 2 + 3 = 5 is within half, adding 4 is not, so the split falls after the second
        // entry.
        std::size_t split = box.begin + 1, seen = histogram[box.begin].second;
        while (split < box.end - 1 && seen + histogram[split].second <= total / 2) {
            seen += histogram[split++].second;
        }
        boxes[chosen] = {box.begin, split};
        boxes.push_back({split, box.end});
    }
    std::vector<PaletteEntry> palette;
    for (const Box& box : boxes) {
        std::uint64_t sum[3] = {}, weight = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[c] += channel(histogram[i].first, c) * histogram[i].second;
            weight += histogram[i].second;
        }
        auto mean = [&](int c) {
            // The pixel-weighted mean, rounded to nearest. A channel of 10 in one pixel and 13 in
            // three sums to 49 over a weight of 4, and (49 + 2) / 4 gives 12.
            return static_cast<std::uint8_t>((sum[c] + weight / 2) / weight);
        };
        palette.push_back({mean(0), mean(1), mean(2), 255});
    }
    return palette;
}

// Nearest by squared distance in RGB; the first of equally near entries wins. The largest possible
// distance, 3 * 255 * 255 = 195075, is well below the starting value, so some entry is chosen
// whenever the palette has one.
std::size_t nearest(const std::vector<PaletteEntry>& palette, Rgb c) {
    std::size_t best = 0;
    int bestDistance = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Indices into a palette of the picture's own colours, first seen first;
// beyond `room` colours only with permission to approximate.
Image toPalette(const Image& image, int bits, bool reduce, const std::string& file) {
    const std::size_t room = std::size_t{1} << bits;
    const std::size_t count = image.format.pixelCount();
    std::unordered_map<std::uint32_t, std::size_t> seen;
    std::vector<std::pair<std::uint32_t, std::size_t>> histogram;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t colour = packRgb(colourAt(image, i));
        // A new colour is given the position its histogram entry is about to take, so the map and
        // the histogram stay in step and that position doubles as the palette index. Pixels red,
        // blue, red give positions 0, 1, 0 and counts 2 and 1.
        const auto [at, added] = seen.try_emplace(colour, histogram.size());
        if (added) histogram.push_back({colour, 0});
        ++histogram[at->second].second;
    }
    Image out = withSamplesOf(image, PixelKind::indexed, bits);
    std::uint8_t* p = out.pixels.data();
    if (histogram.size() <= room) {
        for (const auto& entry : histogram) out.format.palette.push_back(unpackRgb(entry.first));
        for (std::size_t i = 0; i < count; ++i) {
            // The lookup never inserts, since the first pass entered every colour of this same
            // picture.
            p[i] = static_cast<std::uint8_t>(seen[packRgb(colourAt(image, i))]);
        }
        return out;
    }
    // This must come before the histogram is moved away, as the message needs its size.
    if (!reduce) {
        throw FileError(file, "has " + std::to_string(histogram.size()) + " colours, more than a " +
                                  std::to_string(bits) + "-bit palette holds (" +
                                  std::to_string(room) +
                                  "); --reduce approximates them, --bits 24 keeps them");
    }
    out.format.palette = medianCut(std::move(histogram), room);
    // The positions in `seen` mean nothing for the new palette, so colours are matched afresh.
    // Remembering each answer runs the palette search once per distinct colour instead of once per
    // pixel.
    std::unordered_map<std::uint32_t, std::uint8_t> mapped;
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb c = colourAt(image, i);
        const auto [at, added] = mapped.try_emplace(packRgb(c), 0);
        if (added) at->second = static_cast<std::uint8_t>(nearest(out.format.palette, c));
        p[i] = at->second;
    }
    return out;
}

// Gray onto the BMP gray ramp of `bits` (1: black and white), exactly or,
// when allowed, to the nearest level.
std::optional<Image> toGrayRamp(const Image& image, int bits, bool reduce) {
    const std::uint32_t levels = sampleMax(bits);
    Image out = withSamplesOf(image, bits == 1 ? PixelKind::indexed : PixelKind::gray, bits);
    // At 1 bit the result is indexed, so black and white have to be spelled out as its palette; 4
    // bits stay gray and need none.
    if (bits == 1) out.format.palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
    std::uint8_t* p = out.pixels.data();
    for (std::size_t i = 0; i < image.format.pixelCount(); ++i) {
        const std::uint32_t g = colourAt(image, i).r;
        // A level is on the ramp when it scales without remainder. At 4 bits the steps are 17
        // apart: 34 * 15 = 510 is exactly level 2, while 40 * 15 = 600 leaves 90, so 40 is
        // refused, or rounded to (600 + 127) / 255 = 2 when reducing.
        if (g * levels % 255 != 0 && !reduce) return std::nullopt;
        p[i] = static_cast<std::uint8_t>((g * levels + 127) / 255);
    }
    return out;
}

// Looks for a pixel that is really not opaque, not just for a format that could hold one: an alpha
// channel full of 255, or a clear palette entry that no pixel uses, does not count.
bool isTransparent(const Image& image) {
    const ImageFormat& f = image.format;
    const std::uint8_t* p = image.pixels.data();
    const std::size_t count = f.pixelCount();
    const int channels = f.channels(), bytes = f.sampleBytes();
    switch (f.kind) {
        case PixelKind::indexed: {
            // An opaque palette settles the matter without a walk over the pixels.
            const bool anyClear = std::any_of(f.palette.begin(), f.palette.end(),
                                              [](const PaletteEntry& e) { return e.a != 255; });
            if (!anyClear) return false;
            for (std::size_t i = 0; i < count; ++i) {
                if (p[i] < f.palette.size() && f.palette[p[i]].a != 255) return true;
            }
            return false;
        }
        case PixelKind::grayAlpha:
        case PixelKind::rgba:
            for (std::size_t i = 0; i < count; ++i) {
                // Alpha is the last sample of its pixel. A 16-bit one is opaque only when both of
                // its bytes are 255.
                const std::uint8_t* alpha = p + (i * channels + channels - 1) * bytes;
                if (alpha[0] != 255 || (bytes == 2 && alpha[1] != 255)) return true;
            }
            return false;
        default:
            if (!f.transparentKey) return false;
            for (std::size_t i = 0; i < count; ++i) {
                bool match = true;
                for (int c = 0; c < channels; ++c) {
                    const std::uint8_t* s = p + (i * channels + c) * bytes;
                    // 16-bit samples lie high byte first: bytes 1 and 2 make 258. A pixel matches
                    // the key only if every channel does.
                    const std::uint32_t v = bytes == 2 ? std::uint32_t{s[0]} << 8 | s[1] : s[0];
                    match = match && v == (*f.transparentKey)[c];
                }
                if (match) return true;
            }
            return false;
    }
}

// Drops the alpha samples in place: gray and alpha becomes gray, RGBA RGB.
void dropAlpha(Image& image) {
    ImageFormat& f = image.format;
    for (PaletteEntry& e : f.palette) e.a = 255;
    f.transparentKey.reset();
    if (f.kind != PixelKind::grayAlpha && f.kind != PixelKind::rgba) return;
    // Bytes of colour per pixel, taken while the format still counts alpha: 16-bit RGBA keeps 6 of
    // every 8.
    const std::size_t keep = static_cast<std::size_t>(f.channels() - 1) * f.sampleBytes();
    const std::size_t stride = keep + f.sampleBytes();
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < f.pixelCount(); ++i) {
        // Going forwards is required, as each pixel moves towards the start over data already
        // copied. Source and target can overlap, hence memmove: the second 8-bit RGBA pixel moves
        // from byte 4 to byte 3.
        std::memmove(p + i * keep, p + i * stride, keep);
    }
    // The kind has to change before the shrink, because rowBytes() must already leave alpha out.
    f.kind = f.kind == PixelKind::grayAlpha ? PixelKind::gray : PixelKind::rgb;
    image.pixels.shrink(f.rowBytes() * f.height);
}

void checkIndices(const Image& image, const std::string& file) {
    const ImageFormat& f = image.format;
    if (f.kind != PixelKind::indexed) return;
    const std::uint8_t* p = image.pixels.data();
    // Without pixels max_element would return the end pointer, which must not be read, so 0 stands
    // in.
    const std::uint8_t highest = f.pixelCount() == 0 ? 0 : *std::max_element(p, p + f.pixelCount());
    if (highest >= f.palette.size()) {
        throw FileError(file, "uses palette index " + std::to_string(highest) +
                                  ", past its palette of " + std::to_string(f.palette.size()) +
                                  " colours");
    }
}

// 16-bit samples to 8 bits: exactly when they repeat their top byte (8-bit
// values in disguise), rounded only when allowed.
void toEightBitSamples(Image& image, bool reduce, const std::string& file) {
    ImageFormat& f = image.format;
    if (f.depth != 16) return;
    std::uint8_t* p = image.pixels.data();
    const std::size_t samples = image.pixels.size() / 2;
    bool exact = true;
    // A sample with equal bytes is its 8-bit value times 257, so the rounding below gives that
    // byte back exactly: 0xABAB becomes 0xAB. The loop stops at the first sample that differs.
    for (std::size_t i = 0; i < samples && exact; ++i) exact = p[2 * i] == p[2 * i + 1];
    if (!exact && !reduce) {
        throw FileError(file,
                        "has 16-bit samples; a BMP keeps 8 bits per channel, --reduce rounds them");
    }
    // Works in place: sample i is written at byte i after bytes 2i and 2i + 1 were read, so no
    // unread sample is overwritten. For 0x1280, which is 4736, (4736 * 255 + 32767) / 65535 gives
    // 18. The largest product fits 32 bits.
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint32_t v = std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1];
        p[i] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    }
    f.depth = 8;
    image.pixels.shrink(samples);
}

// Any picture of 8-bit samples as red, green, blue and alpha.
Image toRgba(const Image& image) {
    Image out = withSamplesOf(image, PixelKind::rgba, 8);
    const Rgb8Rows converter(image.format, true);
    for (int y = 0; y < image.format.height; ++y) converter.convert(image.row(y), out.row(y));
    return out;
}

// What a bitmap of this size takes stored: lines padded to 4 bytes.
std::size_t storedBytes(int width, int height, int bits) {
    // Rounds each line up to whole 32-bit words: 10 pixels at 24 bits are 240 bits, so 8 words or
    // 32 bytes. The cast makes the product a size_t from the start.
    return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4 *
           static_cast<std::size_t>(height);
}

// The module collects an icon in two buffers of 65535 bytes: the masks, and
// the colour bitmap with a line of a byte a pixel to build it in (mono
// icons: seven bytes a pixel, a line of RGBA and one as stored).
void checkIconSize(const ImageFormat& f, int colourBits, const std::string& file) {
    constexpr std::size_t LARGEST_ICON_BUFFER = 65535;
    const auto width = static_cast<std::size_t>(f.width);
    // Two masks of one bit a pixel, hence the double height: 64 x 64 takes 128 lines of 8 bytes,
    // 1024 in all.
    const std::size_t masks = storedBytes(f.width, 2 * f.height, 1);
    // colourBits 0 marks a mono icon. At 8 bits 255 x 255 just fits, with 255 lines of 256 bytes
    // plus 255 making 65535; 256 x 256 needs 65792 and is refused.
    const std::size_t colour =
        colourBits == 0 ? 7 * width : width + storedBytes(f.width, f.height, colourBits);
    if (masks <= LARGEST_ICON_BUFFER && colour <= LARGEST_ICON_BUFFER) return;
    const std::string what =
        colour <= LARGEST_ICON_BUFFER ? std::string("its masks")
        : colourBits == 0             ? std::string("a line of it")
                                      : "its colour bitmap at " + std::to_string(colourBits) +
                                (colourBits == 1 ? " bit" : " bits") + " and a line to build it in";
    throw FileError(file, "is " + std::to_string(f.width) + " x " + std::to_string(f.height) +
                              ": as an icon, " + what + " would take " +
                              std::to_string(colour <= LARGEST_ICON_BUFFER ? masks : colour) +
                              " bytes, more than the 65535 an icon is collected in");
}

}  // namespace

// Needs only the format, so it can be called before there are pixels. Gray with alpha is absent
// from the 24-bit kinds because it loses its alpha and stays gray at 8 bits or fewer.
void checkFitsBmp(const ImageFormat& format, const FitOptions& options, const std::string& file) {
    if (format.width > LARGEST_BMP_SIDE || format.height > LARGEST_BMP_SIDE) {
        throw FileError(file, "is larger than a BMP holds (32767 pixels a side)");
    }
    // Colour, with or without alpha, becomes 24-bit unless --bits says otherwise.
    const bool rgb = options.bits != 0
                         ? options.bits == 24
                         : format.kind == PixelKind::rgb || format.kind == PixelKind::rgba;
    // 21844 pixels take 65532 bytes; one more takes 65535, which padding raises to 65536.
    if (rgb && format.width > WIDEST_RGB_LINE) {
        throw FileError(file, "is " + std::to_string(format.width) +
                                  " pixels wide; a 24-bit BMP holds lines of at most " +
                                  std::to_string(WIDEST_RGB_LINE) + " pixels");
    }
}

Image fitForBmp(Image image, const FitOptions& options, const std::string& file) {
    // A reference into `image`, so the kind, depth and palette read below are those left by
    // dropAlpha and toEightBitSamples, which change the picture in place.
    ImageFormat& f = image.format;
    checkFitsBmp(f, options, file);
    checkIndices(image, file);
    if (isTransparent(image) && !options.dropAlpha) {
        if (!options.alpha) {
            throw FileError(file,
                            "has transparent pixels, which an OS/2 BMP cannot keep; a Windows BMP "
                            "(--header windows) keeps them, --drop-alpha discards them");
        }
        // Transparency in a BMP here means 32 bits a pixel, so any explicit --bits rules it out.
        if (options.bits != 0) {
            throw FileError(file, "has transparent pixels, which --bits " +
                                      std::to_string(options.bits) +
                                      " cannot keep; without --bits a 32-bit BMP keeps them, "
                                      "--drop-alpha discards them");
        }
        constexpr int WIDEST_RGBA_LINE = 16383;  // 4 bytes a pixel, within 65535
        if (f.width > WIDEST_RGBA_LINE) {
            throw FileError(file, "has transparent pixels and is " + std::to_string(f.width) +
                                      " pixels wide; a 32-bit BMP holds lines of at most " +
                                      std::to_string(WIDEST_RGBA_LINE) +
                                      " pixels, --drop-alpha discards the transparency");
        }
        toEightBitSamples(image, options.reduce, file);
        return toRgba(image);
    }
    // Also for pictures whose alpha is opaque throughout: RGBA becomes RGB here, so that the steps
    // below meet only indexed, gray and RGB.
    dropAlpha(image);
    toEightBitSamples(image, options.reduce, file);
    int bits = options.bits;
    // 0 leaves the choice to the format, not to the colours in use: a palette of 16 entries gives
    // 4 bits and one of 17 gives 8, even if few entries appear. Gray of 2 bits goes up to 4, since
    // a BMP has no 2-bit form.
    if (bits == 0) {
        switch (f.kind) {
            case PixelKind::indexed:
                bits = f.palette.size() <= 2 ? 1 : f.palette.size() <= 16 ? 4 : 8;
                break;
            case PixelKind::gray:
                bits = f.depth == 1 ? 1 : f.depth <= 4 ? 4 : 8;
                break;
            default:
                bits = 24;
                break;
        }
    }
    if (bits == 24) {
        return f.kind == PixelKind::rgb ? std::move(image) : toRgb(image);
    }
    const std::size_t room = std::size_t{1} << bits;
    if (f.kind == PixelKind::gray) {
        if (bits == 8) {
            if (f.depth == 8) return image;
            Image out = withSamplesOf(image, PixelKind::gray, 8);
            for (std::size_t i = 0; i < f.pixelCount(); ++i) {
                out.pixels.data()[i] = colourAt(image, i).r;
            }
            return out;
        }
        // Tried without rounding even when --reduce is given, so a picture that fits exactly is
        // never altered.
        if (std::optional<Image> out = toGrayRamp(image, bits, false)) {
            return std::move(*out);
        }
        // Off the ramp: a palette of the levels used keeps them, else round to the ramp.
        const std::uint8_t* p = image.pixels.data();
        // All samples share one depth, so distinct bytes are distinct grays. Levels 0, 100 and 200
        // miss the 4-bit ramp, but a palette of three entries keeps them exactly.
        const std::unordered_set<std::uint8_t> levels(p, p + f.pixelCount());
        if (levels.size() <= room) {
            return toPalette(image, bits, false, file);
        }
        if (!options.reduce) {
            throw FileError(file, "has " + std::to_string(levels.size()) +
                                      " gray levels, more than a " + std::to_string(bits) +
                                      "-bit palette holds (" + std::to_string(room) +
                                      "); --reduce rounds them, --bits 8 keeps them");
        }
        // With reduction allowed toGrayRamp always returns a picture, so there is a value to take.
        return std::move(*toGrayRamp(image, bits, true));
    }
    if (f.kind == PixelKind::indexed) {
        const std::uint8_t* p = image.pixels.data();
        const std::uint8_t highest =
            f.pixelCount() == 0 ? 0 : *std::max_element(p, p + f.pixelCount());
        // Cutting the palette's tail is harmless when no pixel points there: with 20 entries and
        // highest index 9, 4 bits keep the first 16. The indices are a byte each already, so only
        // the depth changes. If a higher index is used, toPalette renumbers the colours in use:
        // indices 3 and 200, if their colours differ, become 0 and 1 or 1 and 0.
        if (f.palette.size() <= room || highest < room) {
            f.palette.resize(std::min(f.palette.size(), room));
            f.depth = bits;
            return image;
        }
    }
    return toPalette(image, bits, options.reduce, file);
}

IconImage fitForIcon(Image image, const IconFitOptions& options, const std::string& file) {
    const bool mono = options.type == IFF_TYPE_ICON || options.type == IFF_TYPE_POINTER;
    // Refused before its colours are gathered, at the fewest bits it could take.
    checkIconSize(image.format, mono ? 0 : options.bits != 0 ? options.bits : 1, file);
    checkIndices(image, file);
    toEightBitSamples(image, options.reduce, file);
    IconImage icon;
    icon.type = options.type;
    icon.picture = toRgba(image);
    const ImageFormat& f = icon.picture.format;
    std::uint8_t* p = icon.picture.pixels.data();
    const std::size_t count = f.pixelCount();
    bool partial = false;
    Image opaque;  // the colours the mask leaves, in one row
    opaque.format.kind = PixelKind::rgb;
    opaque.format.height = 1;
    std::unordered_set<std::uint32_t> colours;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = p + 4 * i;
        // Comes before the tests on alpha, so a picture whose alpha is dropped counts as fully
        // opaque and cannot be refused as partly transparent.
        if (options.dropAlpha) pixel[3] = 255;
        partial = partial || (pixel[3] != 0 && pixel[3] != 255);
        // Pixels the mask hides add no colours, so whatever lies under them neither raises the bit
        // count nor takes palette room. 127 is hidden, 128 is kept.
        if (pixel[3] < 128) continue;
        std::memcpy(opaque.pixels.append(3), pixel, 3);
        colours.insert(packRgb({pixel[0], pixel[1], pixel[2]}));
    }
    if (partial && !options.partialAlpha) {
        throw FileError(file,
                        "has partly transparent pixels (alpha 1 to 254), which an icon's mask "
                        "cannot keep; --reduce makes those of alpha 128 and above opaque, the "
                        "others transparent");
    }
    // A mono icon returns with an empty palette; its colours are not counted against any limit.
    if (mono) {
        icon.bits = 1;
        return icon;
    }
    int bits = options.bits;
    if (bits == 0) {
        const std::size_t n = colours.size();
        bits = n <= 2 ? 1 : n <= 16 ? 4 : n <= 256 ? 8 : 24;
    }
    // The first check assumed 1 bit when none was asked for, so it is repeated with the real
    // figure. A 200 x 200 picture of 300 colours passes at 1 bit with 5800 bytes but fails at 24
    // bits with 120200.
    checkIconSize(f, bits, file);
    icon.bits = bits;
    opaque.format.width = static_cast<int>(opaque.pixels.size() / 3);
    // Only the palette is kept from this conversion; icon.picture retains its own colours. An icon
    // with no opaque pixel has nothing to gather and keeps an empty palette.
    if (bits != 24 && opaque.format.width > 0) {
        icon.palette = toPalette(opaque, bits, options.reduce, file).format.palette;
    }
    return icon;
}

void placeHotspot(IconImage& icon, const std::optional<std::pair<int, int>>& fromTopLeft,
                  const std::string& file) {
    const int width = icon.picture.format.width, height = icon.picture.format.height;
    int x = 0, y = 0;  // from the top-left
    if (fromTopLeft) {
        std::tie(x, y) = *fromTopLeft;
        // Columns and rows count from 0, so x equal to the width is already outside: 32 pixels
        // have columns 0 to 31.
        if (x >= width || y >= height) {
            throw FileError(file, "the hotspot " + std::to_string(x) + "," + std::to_string(y) +
                                      " is outside the " + std::to_string(width) + " x " +
                                      std::to_string(height) + " picture");
        }
    } else if (icon.type != IFF_TYPE_COLOURPOINTER && icon.type != IFF_TYPE_POINTER) {
        // OS/2's own icons have theirs in the middle.
        icon.hotspotX = width / 2;
        // Already counted from the bottom, so it is not flipped: at height 32 the value 16 is row
        // 15 from the top.
        icon.hotspotY = height / 2;
        return;
    }
    icon.hotspotX = x;
    // A pointer without a given hotspot gets its top-left corner: row 0 of 32 is stored as 31.
    icon.hotspotY = flippedRow(y, height);
}

}  // namespace bmpline::host
