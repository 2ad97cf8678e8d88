/*
 * Turns a decoded picture into a layout a BMP can store, refusing with a ToolError any loss the
 * options do not permit. fitForBmp settles alpha first, then 16-bit samples, then the target bit
 * count, because the helpers after that read pixels through colourAt, which expects samples of at
 * most 8 bits. From there a picture is returned nearly as it is, expanded to RGB, put on a gray
 * ramp or given a new palette. Exact conversions are tried before approximate ones, so allowing
 * reduction costs nothing when the picture already fits. The helpers share no state and build
 * their results in fresh images.
 */
#include "fit.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace bmpline::tool {
namespace {

// Packs a colour as 0xRRGGBB, so that it can serve as a hash key and medianCut can pick out a
// channel by shifting.
std::uint32_t packRgb(Rgb c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }
Rgb unpackRgb(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// Colour of pixel i, once every sample is 8 bits.
Rgb colourAt(const Image& image, std::size_t i) {
    // Gray samples are stretched to 0..255. The division is exact for depths of 1, 2, 4 and 8
    // bits, as 255 is a multiple of 1, 3, 15 and 255: a 2-bit sample of 2 gives 2 * 255 / 3 = 170.
    switch (image.kind) {
        case PixelKind::indexed:
            return image.palette[image.samples[i]];
        case PixelKind::gray: {
            const auto v =
                static_cast<std::uint8_t>(image.samples[i] * 255 / sampleMax(image.depth));
            return {v, v, v};
        }
        case PixelKind::rgb:
            break;
    }
    return {static_cast<std::uint8_t>(image.samples[3 * i]),
            static_cast<std::uint8_t>(image.samples[3 * i + 1]),
            static_cast<std::uint8_t>(image.samples[3 * i + 2])};
}

// Carries over size and resolution but neither palette nor alpha; a caller making an indexed
// picture must fill the palette itself. Samples start at zero.
Image withSamplesOf(const Image& image, PixelKind kind, int depth) {
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.xDpi = image.xDpi;
    out.yDpi = image.yDpi;
    out.kind = kind;
    out.depth = depth;
    out.samples.resize(image.pixelCount() * out.channels());
    return out;
}

Image toRgb(const Image& image) {
    Image out = withSamplesOf(image, PixelKind::rgb, 8);
    for (std::size_t i = 0; i < image.pixelCount(); ++i) {
        const Rgb c = colourAt(image, i);
        out.samples[3 * i] = c.r;
        out.samples[3 * i + 1] = c.g;
        out.samples[3 * i + 2] = c.b;
    }
    return out;
}

// Median cut over the histogram: split the box with the widest channel at
// its pixel-weighted median until there are `wanted` boxes.
std::vector<Rgb> medianCut(std::vector<std::pair<std::uint32_t, std::size_t>> histogram,
                           std::size_t wanted) {
    // A half-open range of histogram entries. The boxes together cover the histogram without
    // overlapping, so sorting one box's range leaves the others as they were.
    struct Box {
        std::size_t begin, end;
    };
    auto channel = [](std::uint32_t colour, int c) { return (colour >> (16 - 8 * c)) & 0xFF; };
    auto widest = [&](const Box& box, int& which) {
        std::uint32_t best = 0;
        which = 0;
        for (int c = 0; c < 3; ++c) {
            std::uint32_t low = 255, high = 0;
            for (std::size_t i = box.begin; i < box.end; ++i) {
                low = std::min(low, channel(histogram[i].first, c));
                high = std::max(high, channel(histogram[i].first, c));
            }
            // The second test guards the unsigned subtraction, which would wrap to a huge range
            // for an empty box. On equal ranges the later channel wins.
            if (high - low >= best && high >= low) {
                best = high - low;
                which = c;
            }
        }
        return best;
    };
    std::vector<Box> boxes{{0, histogram.size()}};
    while (boxes.size() < wanted) {
        std::size_t chosen = boxes.size();
        std::uint32_t chosenRange = 0;
        int chosenChannel = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            int which = 0;
            const std::uint32_t range = widest(boxes[b], which);
            // A box of one entry cannot be split. Entries are distinct colours, so a larger box
            // has a range above zero in some channel; on equal ranges the earlier box is kept.
            if (boxes[b].end - boxes[b].begin > 1 && range > chosenRange) {
                chosen = b;
                chosenRange = range;
                chosenChannel = which;
            }
        }
        if (chosen == boxes.size()) break;  // every box holds one colour
        Box box = boxes[chosen];
        std::sort(histogram.begin() + static_cast<std::ptrdiff_t>(box.begin),
                  histogram.begin() + static_cast<std::ptrdiff_t>(box.end),
                  [&](const auto& a, const auto& b) {
                      return channel(a.first, chosenChannel) < channel(b.first, chosenChannel);
                  });
        std::size_t total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += histogram[i].second;
        // Starting one past the beginning and stopping before the last entry keeps both halves
        // non-empty, which the mean below needs to avoid dividing by zero. With weights 1, 1, 6, 2
        // the total is 10: the second entry still fits in the half of 5, the third does not, so
        // the split falls after two entries.
        std::size_t split = box.begin + 1, seen = histogram[box.begin].second;
        while (split < box.end - 1 && seen + histogram[split].second <= total / 2) {
            seen += histogram[split++].second;
        }
        boxes[chosen] = {box.begin, split};
        boxes.push_back({split, box.end});
    }
    std::vector<Rgb> palette;
    for (const Box& box : boxes) {
        // A box's colour is the pixel-weighted mean, rounded to nearest: three pixels of 10 and
        // one of 13 sum to 43, and (43 + 2) / 4 gives 11.
        std::uint64_t sum[3] = {}, weight = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[c] += channel(histogram[i].first, c) * histogram[i].second;
            weight += histogram[i].second;
        }
        auto mean = [&](int c) {
            return static_cast<std::uint8_t>((sum[c] + weight / 2) / weight);
        };
        palette.push_back({mean(0), mean(1), mean(2)});
    }
    return palette;
}

// Compares squared distances, at most 3 * 255 * 255 = 195075 and so below the starting value. On a
// tie the lowest index wins.
std::size_t nearest(const std::vector<Rgb>& palette, Rgb c) {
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
    std::unordered_map<std::uint32_t, std::size_t> seen;
    std::vector<std::pair<std::uint32_t, std::size_t>> histogram;
    for (std::size_t i = 0; i < image.pixelCount(); ++i) {
        const std::uint32_t colour = packRgb(colourAt(image, i));
        // The map gives a colour's position in the histogram, which doubles as its palette index
        // when the colours fit.
        const auto [at, added] = seen.try_emplace(colour, histogram.size());
        if (added) histogram.push_back({colour, 0});
        ++histogram[at->second].second;
    }
    Image out = withSamplesOf(image, PixelKind::indexed, bits);
    if (histogram.size() <= room) {
        for (const auto& entry : histogram) out.palette.push_back(unpackRgb(entry.first));
        for (std::size_t i = 0; i < image.pixelCount(); ++i) {
            out.samples[i] = static_cast<std::uint16_t>(seen[packRgb(colourAt(image, i))]);
        }
        return out;
    }
    if (!reduce) {
        throw ToolError(file, "has " + std::to_string(histogram.size()) + " colours, more than a " +
                                  std::to_string(bits) + "-bit palette holds (" +
                                  std::to_string(room) +
                                  "); --reduce approximates them, --bits 24 keeps them");
    }
    // The new palette has its own order, so the indices in `seen` no longer apply. `mapped`
    // remembers the answer per distinct colour, sparing a palette search for each pixel.
    out.palette = medianCut(std::move(histogram), room);
    std::unordered_map<std::uint32_t, std::uint16_t> mapped;
    for (std::size_t i = 0; i < image.pixelCount(); ++i) {
        const Rgb c = colourAt(image, i);
        const auto [at, added] = mapped.try_emplace(packRgb(c), 0);
        if (added) at->second = static_cast<std::uint16_t>(nearest(out.palette, c));
        out.samples[i] = at->second;
    }
    return out;
}

// Gray onto the BMP gray ramp of `bits` (1: black and white), exactly or,
// when allowed, to the nearest level.
std::optional<Image> toGrayRamp(const Image& image, int bits, bool reduce) {
    const std::uint32_t levels = sampleMax(bits);
    Image out = withSamplesOf(image, bits == 1 ? PixelKind::indexed : PixelKind::gray, bits);
    if (bits == 1) out.palette = {{0, 0, 0}, {255, 255, 255}};
    for (std::size_t i = 0; i < image.pixelCount(); ++i) {
        const std::uint32_t g = colourAt(image, i).r;
        // A level is on the ramp when g * levels divides by 255. With 15 levels above black, 34
        // gives 510 and passes as 2; 40 gives 600 and does not, but rounds to (600 + 127) / 255 =
        // 2 when reduction is allowed. With `reduce` set the result therefore always holds a
        // picture.
        if (g * levels % 255 != 0 && !reduce) return std::nullopt;
        out.samples[i] = static_cast<std::uint16_t>((g * levels + 127) / 255);
    }
    return out;
}

}  // namespace

Image fitForBmp(Image image, const FitOptions& options, const std::string& file) {
    if (!image.alpha.empty()) {
        // Alpha that is 65535 throughout carries no transparency, so it is dropped without asking
        // for permission.
        const bool opaque =
            std::all_of(image.alpha.begin(), image.alpha.end(), [](auto a) { return a == 65535; });
        if (!opaque && !options.dropAlpha) {
            throw ToolError(
                file,
                "has transparent pixels, which a BMP cannot keep; --drop-alpha discards the "
                "transparency");
        }
        image.alpha.clear();
    }
    if (image.depth == 16) {
        // 16-bit samples that repeat their top byte are 8-bit values in disguise.
        const bool exact = std::all_of(image.samples.begin(), image.samples.end(),
                                       [](std::uint16_t v) { return (v >> 8) == (v & 0xFF); });
        if (!exact && !options.reduce) {
            throw ToolError(
                file, "has 16-bit samples; a BMP keeps 8 bits per channel, --reduce rounds them");
        }
        // Rounds to nearest and gives exact values back unchanged: 0x3434 becomes 0x34. The
        // largest product, 65535 * 255, plus the rounding term still fits 32 bits.
        for (std::uint16_t& v : image.samples)
            v = static_cast<std::uint16_t>((v * 255u + 32767u) / 65535u);
        image.depth = 8;
    }
    int bits = options.bits;
    // Picks the smallest listed size that holds the picture without loss. Gray of 2 bits goes to
    // 4, where its levels 0, 85, 170 and 255 are steps 0, 5, 10 and 15.
    if (bits == 0) {
        switch (image.kind) {
            case PixelKind::indexed:
                bits = image.palette.size() <= 2 ? 1 : image.palette.size() <= 16 ? 4 : 8;
                break;
            case PixelKind::gray:
                bits = image.depth == 1 ? 1 : image.depth <= 4 ? 4 : 8;
                break;
            case PixelKind::rgb:
                bits = 24;
                break;
        }
    }
    if (bits == 24) {
        return image.kind == PixelKind::rgb ? image : toRgb(image);
    }
    const std::size_t room = std::size_t{1} << bits;
    if (image.kind == PixelKind::gray) {
        if (bits == 8) {
            Image out = withSamplesOf(image, PixelKind::gray, 8);
            for (std::size_t i = 0; i < image.pixelCount(); ++i)
                out.samples[i] = colourAt(image, i).r;
            return out;
        }
        // Asked without reduction even if the options allow it, so that rounding waits until the
        // palette has been tried too.
        if (std::optional<Image> out = toGrayRamp(image, bits, false)) {
            return *out;
        }
        // Off the ramp: a palette of the levels used keeps them, else round to the ramp.
        std::unordered_set<std::uint16_t> levels(image.samples.begin(), image.samples.end());
        // Different samples give different grays, so this count equals the colours toPalette will
        // find, and its own refusal cannot trigger here.
        if (levels.size() <= room) {
            return toPalette(image, bits, false, file);
        }
        if (!options.reduce) {
            throw ToolError(file, "has " + std::to_string(levels.size()) +
                                      " gray levels, more than a " + std::to_string(bits) +
                                      "-bit palette holds (" + std::to_string(room) +
                                      "); --reduce rounds them, --bits 8 keeps them");
        }
        return *toGrayRamp(image, bits, true);
    }
    if (image.kind == PixelKind::indexed) {
        std::uint16_t highest = 0;
        for (std::uint16_t v : image.samples) highest = std::max(highest, v);
        // Keeps the stored indices and palette order when the indices in use fit. A 20-entry
        // palette whose highest used index is 9 is cut to 16 entries for 4 bits.
        if (image.palette.size() <= room || highest < room) {
            image.palette.resize(std::min(image.palette.size(), room));
            image.depth = bits;
            return image;
        }
    }
    // Reached by RGB, and by indexed pictures using an index too high for the new size. Only
    // colours that occur in pixels are counted, so a few scattered entries of a long palette are
    // renumbered from 0 without loss.
    return toPalette(image, bits, options.reduce, file);
}

}  // namespace bmpline::tool
