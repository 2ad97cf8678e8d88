// 16- and 32-bit pixels taken apart by their channel masks, 24-bit ones
// reordered by theirs, and 2-bit lines widened to 4 bits.
#include <array>
#include <bit>
#include <cstring>

#include "convert/convert.h"
#include "platform/compiler.h"

namespace bmpline {
namespace {

// A channel of n bits with value v becomes round(v * 255 / (2^n - 1)); the
// maximum is odd, so no value lies halfway. Tables for n = 0..8 stand one
// after the other, n's from (2^n - 1) on.
constexpr int SCALE_TABLE_BYTES = 511;
constexpr int MAX_TABLED_BITS = 8;

constexpr std::uint8_t scaleArithmetic(std::uint32_t value, std::uint32_t maximum) {
    if (maximum == 0) {
        return 0;
    }
    return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + maximum / 2) / maximum);
}

constexpr std::array<std::uint8_t, SCALE_TABLE_BYTES> SCALE_TABLES = [] {
    std::array<std::uint8_t, SCALE_TABLE_BYTES> tables{};
    for (int n = 0; n <= MAX_TABLED_BITS; ++n) {
        const std::uint32_t maximum = (1u << n) - 1;
        for (std::uint32_t v = 0; v <= maximum; ++v) {
            tables[maximum + v] = scaleArithmetic(v, maximum);
        }
    }
    return tables;
}();

// The same rule as (v * multiplier + addend) >> shift, whose product stays
// within 16 bits, for loops the compiler vectorises; found by search, checked
// below for every v.
struct Expansion {
    std::uint16_t multiplier;
    std::uint16_t addend;
    int shift;
};
constexpr Expansion EXPANSIONS[MAX_TABLED_BITS + 1] = {
    {0, 0, 0},   {255, 0, 0},  {85, 0, 0},   {73, 0, 1}, {17, 0, 0},
    {527, 23, 6}, {259, 33, 6}, {129, 0, 6}, {1, 0, 0},
};

constexpr bool expansionsMatchTheRule() {
    for (int n = 0; n <= MAX_TABLED_BITS; ++n) {
        const std::uint32_t maximum = (1u << n) - 1;
        const Expansion& e = EXPANSIONS[n];
        for (std::uint32_t v = 0; v <= maximum; ++v) {
            const std::uint32_t product = v * e.multiplier + e.addend;
            if (product > 0xFFFF || (product >> e.shift) != scaleArithmetic(v, maximum)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(expansionsMatchTheRule());

struct Channel {
    int shift;
    std::uint32_t maximum;       // the channel's largest value, 2^bits - 1
    const std::uint8_t* scaled;  // the table for channels of up to 8 bits, else null
};

Channel channelOf(std::uint32_t mask) {
    if (mask == 0) {
        return {0, 0, SCALE_TABLES.data()};
    }
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const std::uint32_t maximum = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return {shift, maximum, bits <= MAX_TABLED_BITS ? SCALE_TABLES.data() + maximum : nullptr};
}

std::uint8_t scale(std::uint32_t pixel, const Channel& c) {
    const std::uint32_t value = (pixel >> c.shift) & c.maximum;
    return c.scaled != nullptr ? c.scaled[value] : scaleArithmetic(value, c.maximum);
}

template <int BYTES>
std::uint32_t pixelAt(const std::uint8_t* source, int i) {
    const std::uint8_t* p = source + BYTES * i;
    if constexpr (BYTES == 2) {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
    } else if constexpr (BYTES == 3) {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    } else {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
}

template <int BYTES, std::size_t CHANNELS>
void unpackChannels(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                    const Channel (&channels)[CHANNELS]) {
    for (int i = 0; i < pixelCount; ++i, destination += CHANNELS) {
        const std::uint32_t pixel = pixelAt<BYTES>(source, i);
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            destination[c] = scale(pixel, channels[c]);
        }
    }
}

// The usual 32-bit layouts, blue, green, red and a spare or alpha byte: plain
// loops the compiler vectorises.
BMPLINE_VECTOR_CLONES
void pickBlueGreenRed(std::uint8_t* __restrict destination, const std::uint8_t* __restrict source,
                      int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        destination[3 * i] = source[4 * i + 2];
        destination[3 * i + 1] = source[4 * i + 1];
        destination[3 * i + 2] = source[4 * i];
    }
}

BMPLINE_VECTOR_CLONES
void pickBlueGreenRedAlpha(std::uint8_t* __restrict destination,
                           const std::uint8_t* __restrict source, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        destination[4 * i] = source[4 * i + 2];
        destination[4 * i + 1] = source[4 * i + 1];
        destination[4 * i + 2] = source[4 * i];
        destination[4 * i + 3] = source[4 * i + 3];
    }
}

// 16-bit pixels whose channels have at most 8 bits each: a chunk at a time,
// each pixel becomes a 32-bit word laid out in memory as the default 32-bit
// pixel (blue, green, red, alpha), and the picks above deliver the words.
constexpr int SHORT_CHUNK = 256;

struct ShortChannel {
    int shift;
    std::uint32_t maximum;
    Expansion expansion;
    int placed;  // where the channel's byte goes in the word
};

template <std::size_t CHANNELS>
BMPLINE_ALWAYS_INLINE void expandShortChannels(std::uint32_t* __restrict words,
                                               const std::uint8_t* __restrict source,
                                               int pixelCount,
                                               const ShortChannel (&channels)[CHANNELS]) {
    // Copied, so that no store can be taken to change them.
    int shifts[CHANNELS], expansionShifts[CHANNELS], placed[CHANNELS];
    std::uint32_t maxima[CHANNELS], multipliers[CHANNELS], addends[CHANNELS];
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        shifts[c] = channels[c].shift;
        maxima[c] = channels[c].maximum;
        multipliers[c] = channels[c].expansion.multiplier;
        addends[c] = channels[c].expansion.addend;
        expansionShifts[c] = channels[c].expansion.shift;
        placed[c] = channels[c].placed;
    }
    for (int i = 0; i < pixelCount; ++i) {
        // Loaded whole: the compiler vectorises no byte-by-byte load here.
        std::uint16_t stored;
        std::memcpy(&stored, source + 2 * i, 2);
        if constexpr (std::endian::native == std::endian::big) {
            stored = static_cast<std::uint16_t>(stored << 8 | stored >> 8);
        }
        const std::uint32_t pixel = stored;
        std::uint32_t word = 0;
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const std::uint32_t value = (pixel >> shifts[c]) & maxima[c];
            word |= ((value * multipliers[c] + addends[c]) >> expansionShifts[c]) << placed[c];
        }
        words[i] = word;
    }
}

BMPLINE_VECTOR_CLONES
void expandShortRgb(std::uint32_t* __restrict words, const std::uint8_t* __restrict source,
                    int pixelCount, const ShortChannel (&channels)[3]) {
    expandShortChannels(words, source, pixelCount, channels);
}

BMPLINE_VECTOR_CLONES
void expandShortRgba(std::uint32_t* __restrict words, const std::uint8_t* __restrict source,
                     int pixelCount, const ShortChannel (&channels)[4]) {
    expandShortChannels(words, source, pixelCount, channels);
}

template <std::size_t CHANNELS>
void unpackShortChannels(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                         const Channel (&channels)[CHANNELS]) {
    constexpr int BYTE_OF_CHANNEL[4] = {2, 1, 0, 3};  // red, green, blue, alpha
    ShortChannel forShort[CHANNELS];
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        const int byte = BYTE_OF_CHANNEL[c];
        forShort[c] = {channels[c].shift, channels[c].maximum,
                       EXPANSIONS[std::popcount(channels[c].maximum)],
                       std::endian::native == std::endian::little ? 8 * byte : 24 - 8 * byte};
    }
    std::uint32_t words[SHORT_CHUNK];
    const auto* wordBytes = reinterpret_cast<const std::uint8_t*>(words);
    for (int start = 0; start < pixelCount; start += SHORT_CHUNK) {
        const int n = pixelCount - start < SHORT_CHUNK ? pixelCount - start : SHORT_CHUNK;
        if constexpr (CHANNELS == 3) {
            expandShortRgb(words, source + 2 * start, n, forShort);
            pickBlueGreenRed(destination + 3 * start, wordBytes, n);
        } else {
            expandShortRgba(words, source + 2 * start, n, forShort);
            pickBlueGreenRedAlpha(destination + 4 * start, wordBytes, n);
        }
    }
}

// Any other layout of whole bytes: each channel's byte within the pixel.
template <int PIXEL_BYTES, std::size_t CHANNELS>
void pickBytes(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
               const int (&at)[CHANNELS]) {
    for (int i = 0; i < pixelCount; ++i, source += PIXEL_BYTES, destination += CHANNELS) {
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            destination[c] = source[at[c]];
        }
    }
}

bool isByte(std::uint32_t mask) {
    return mask != 0 && std::popcount(mask) == 8 && std::countr_zero(mask) % 8 == 0;
}

// Red, green, blue and, with four channels, alpha, in that order.
template <std::size_t CHANNELS>
void unpackMasked(std::uint8_t* destination, const std::uint8_t* source, int pixelCount, int depth,
                  const std::uint32_t (&masks)[CHANNELS]) {
    bool bytes = depth == 32 || depth == 24;
    int at[CHANNELS];
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        bytes = bytes && isByte(masks[c]);
        at[c] = std::countr_zero(masks[c]) / 8;
    }
    if (bytes && depth == 24) {
        pickBytes<3>(destination, source, pixelCount, at);
        return;
    }
    if (bytes) {
        if (at[0] == 2 && at[1] == 1 && at[2] == 0 && (CHANNELS == 3 || at[CHANNELS - 1] == 3)) {
            if constexpr (CHANNELS == 3) {
                pickBlueGreenRed(destination, source, pixelCount);
            } else {
                pickBlueGreenRedAlpha(destination, source, pixelCount);
            }
        } else {
            pickBytes<4>(destination, source, pixelCount, at);
        }
        return;
    }
    Channel channels[CHANNELS];
    bool shortChannels = depth == 16;
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        channels[c] = channelOf(masks[c]);
        shortChannels = shortChannels && channels[c].scaled != nullptr;
    }
    if (shortChannels) {
        unpackShortChannels(destination, source, pixelCount, channels);
    } else if (depth == 16) {
        unpackChannels<2>(destination, source, pixelCount, channels);
    } else if (depth == 24) {
        unpackChannels<3>(destination, source, pixelCount, channels);
    } else if (depth == 32) {
        unpackChannels<4>(destination, source, pixelCount, channels);
    }
}

}  // namespace

void unpackBitfields(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                     std::int16_t depth, const ChannelMasks& masks) {
    if (pixelCount > 0) {
        const std::uint32_t rgb[3] = {masks.red, masks.green, masks.blue};
        unpackMasked(destination, source, pixelCount, depth, rgb);
    }
}

void unpackBitfieldsRgba(std::uint8_t* destination, const std::uint8_t* source,
                         std::int16_t pixelCount, std::int16_t depth, const ChannelMasks& masks) {
    if (pixelCount > 0) {
        const std::uint32_t rgba[4] = {masks.red, masks.green, masks.blue, masks.alpha};
        unpackMasked(destination, source, pixelCount, depth, rgba);
    }
}

void widenTwoBitLine(std::uint8_t* destination, const std::uint8_t* source,
                     std::int16_t pixelCount) {
    if (pixelCount <= 0) {
        return;
    }
    // From the end, so that destination may be source: output bytes 2i and
    // 2i + 1 come from input byte i, which is read before either is written.
    const int outputBytes = (pixelCount + 1) / 2;
    for (int i = (pixelCount + 3) / 4 - 1; i >= 0; --i) {
        const std::uint8_t in = source[i];
        const auto high = static_cast<std::uint8_t>((in >> 6) << 4 | ((in >> 4) & 3));
        const auto low = static_cast<std::uint8_t>(((in >> 2) & 3) << 4 | (in & 3));
        if (2 * i + 1 < outputBytes) {
            destination[2 * i + 1] = low;
        }
        destination[2 * i] = high;
    }
}

}  // namespace bmpline
