// 16- and 32-bit pixels taken apart by their channel masks, 24-bit ones
// reordered by theirs, and 2-bit lines widened to 4 bits.
#include <array>
#include <bit>
#include <cstring>

#include "convert/convert.h"
#include "platform/compiler.h"

#ifdef BMPLINE_AVX2
#include <immintrin.h>
#endif

namespace bmpline {
namespace {

// A channel of n bits with value v becomes round(v * 255 / (2^n - 1)); the
// maximum is odd, so no value lies halfway. Tables for n = 0..8 stand one
// after the other, n's from (2^n - 1) on.
constexpr int SCALE_TABLE_BYTES = 511;
constexpr int MAX_TABLED_BITS = 8;

// Adding maximum / 2 before the division rounds to nearest: a 5-bit 16 gives (4080 + 15) / 31 =
// 132. The product is taken in 64 bits because a channel may be 32 bits wide, and value * 255
// would then overflow 32 bits. A maximum of 0, a channel without bits, gives 0 instead of a
// division by zero.
constexpr std::uint8_t scaleArithmetic(std::uint32_t value, std::uint32_t maximum) {
    if (maximum == 0) {
        return 0;
    }
    return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + maximum / 2) / maximum);
}

// The table for n bits has 2^n entries, and the ones before it take 2^n - 1 bytes, so a channel's
// maximum is also its table's offset. For 5 bits the table runs from 31 to 62 and the 6-bit one
// starts at 63; the last entry is 255 + 255 = 510.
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
    // The multiplier and addend are 16 bits wide so that they also fit the 16-bit lanes of the
    // AVX2 path.
    std::uint16_t multiplier;
    std::uint16_t addend;
    int shift;
};
// Indexed by the channel's number of bits. With 5 bits, 31 gives (31 * 527 + 23) >> 6 = 16360 >> 6
// = 255 and 16 gives 8455 >> 6 = 132, as in the tables. Entry 0 turns a channel without a mask
// into 0.
constexpr Expansion EXPANSIONS[MAX_TABLED_BITS + 1] = {
    {0, 0, 0},   {255, 0, 0},  {85, 0, 0},   {73, 0, 1}, {17, 0, 0},
    {527, 23, 6}, {259, 33, 6}, {129, 0, 6}, {1, 0, 0},
};

// Runs at compile time through the static_assert, so an edited entry that departs from the tables
// by even one value stops the build.
constexpr bool expansionsMatchTheRule() {
    for (int n = 0; n <= MAX_TABLED_BITS; ++n) {
        const std::uint32_t maximum = (1u << n) - 1;
        const Expansion& e = EXPANSIONS[n];
        for (std::uint32_t v = 0; v <= maximum; ++v) {
            const std::uint32_t product = v * e.multiplier + e.addend;
            // The 0xFFFF limit matters as much as the result: expandLanes keeps only the low 16
            // bits of each product, so a larger one would give wrong colours there and right ones
            // elsewhere.
            if (product > 0xFFFF || (product >> e.shift) != scaleArithmetic(v, maximum)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(expansionsMatchTheRule());

// One mask in the form the loops need: shift the pixel right, AND with maximum, then scale. The
// pointer leads into SCALE_TABLES, which is static, so a Channel can be copied freely.
struct Channel {
    int shift;
    std::uint32_t maximum;       // the channel's largest value, 2^bits - 1
    const std::uint8_t* scaled;  // the table for channels of up to 8 bits, else null
};

// Shift and bit count describe the mask fully only when its bits form one run. 0xF800 gives shift
// 11, 5 bits, maximum 31 and the table from index 31 on.
Channel channelOf(std::uint32_t mask) {
    if (mask == 0) {
        // An absent channel must leave here: countr_zero(0) is 32, and shifting a 32-bit pixel by
        // 32 is undefined. Maximum 0 makes every value 0, and the first table entry is 0 too.
        return {0, 0, SCALE_TABLES.data()};
    }
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // A mask of all 32 bits is set apart because 1u << 32 is undefined.
    const std::uint32_t maximum = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return {shift, maximum, bits <= MAX_TABLED_BITS ? SCALE_TABLES.data() + maximum : nullptr};
}

// The AND with maximum keeps the index within the channel's own table. Channels of more than 8
// bits have no table and pay for a division per value.
std::uint8_t scale(std::uint32_t pixel, const Channel& c) {
    const std::uint32_t value = (pixel >> c.shift) & c.maximum;
    return c.scaled != nullptr ? c.scaled[value] : scaleArithmetic(value, c.maximum);
}

// Pixels are put together byte by byte, so neither the alignment of source nor the byte order of
// the machine matters. Each byte is widened to unsigned 32 bits first, which keeps the shift by 24
// out of the sign bit of an int.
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

// The general path, one pixel and one channel at a time, for masks that neither whole-byte picking
// nor the short-channel path can take. Output bytes follow the order of the channels array.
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
    // Stored pixels have blue lowest and the output has red first, so bytes 2, 1, 0 are taken and
    // byte 3 is dropped. The __restrict pointers promise that the two buffers do not overlap.
    for (int i = 0; i < pixelCount; ++i) {
        destination[3 * i] = source[4 * i + 2];
        destination[3 * i + 1] = source[4 * i + 1];
        destination[3 * i + 2] = source[4 * i];
    }
}

BMPLINE_VECTOR_CLONES
void pickBlueGreenRedAlpha(std::uint8_t* __restrict destination,
                           const std::uint8_t* __restrict source, int pixelCount) {
    // As above, but byte 3 is carried over unchanged as alpha, so 4 bytes go out for 4 read.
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

// A Channel for the 16-bit loops: the table pointer gives way to an Expansion, so that scaling is
// plain arithmetic with no memory lookup.
struct ShortChannel {
    int shift;
    std::uint32_t maximum;
    Expansion expansion;
    int placed;  // where the channel's byte goes in the word
};

// CHANNELS is a template argument so that the inner loop has a fixed length, and the body is
// inlined into the two marked wrappers below, which makes it part of each of them.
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
        // memcpy reads two bytes at any address; a cast to a 16-bit pointer would need source to
        // be aligned.
        std::memcpy(&stored, source + 2 * i, 2);
        if constexpr (std::endian::native == std::endian::big) {
            // Stored pixels are little-endian, so a big-endian machine swaps the two bytes after
            // the load.
            stored = static_cast<std::uint16_t>(stored << 8 | stored >> 8);
        }
        const std::uint32_t pixel = stored;
        std::uint32_t word = 0;
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const std::uint32_t value = (pixel >> shifts[c]) & maxima[c];
            // Each scaled value is at most 255 and each channel has its own byte, so OR joins them
            // without carries. On a little-endian machine, pixel 0xF800 with a red mask of 0xF800
            // gives 31, then 255, then 0x00FF0000 with red placed at 16.
            word |= ((value * multipliers[c] + addends[c]) >> expansionShifts[c]) << placed[c];
        }
        words[i] = word;
    }
}

// With three channels the word's spare byte stays 0, and pickBlueGreenRed drops it afterwards.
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

#ifdef BMPLINE_AVX2
// Sixteen pixels a round, each channel in 16-bit lanes (the products fit):
// no words in between, and no byte-by-byte picking.
struct ShortLanes {
    // The two shift counts are in 128-bit registers because _mm256_srl_epi16 takes one run-time
    // count for all lanes from such a register.
    __m128i shift;
    __m256i maximum;
    __m256i multiplier;
    __m256i addend;
    __m128i expansionShift;
};

// The multiplication keeps the low 16 bits of each product, which is the whole product under the
// limit checked by expansionsMatchTheRule. Each lane ends as 0..255 with its high byte clear, so a
// second channel, shifted left by 8, can be ORed in.
__attribute__((target("avx2"), always_inline)) inline __m256i expandLanes(__m256i pixels,
                                                                          const ShortLanes& c) {
    const __m256i value = _mm256_and_si256(_mm256_srl_epi16(pixels, c.shift), c.maximum);
    return _mm256_srl_epi16(_mm256_add_epi16(_mm256_mullo_epi16(value, c.multiplier), c.addend),
                            c.expansionShift);
}

// Byte j of eight red, green, blue pixels (24 bytes) from the red-green lanes
// (red low) or from the blue lanes; 0x80 gives 0. Both halves of a vector alike.
constexpr auto tripleOrder(int firstByte, bool blue) {
    std::array<std::uint8_t, 32> order{};
    for (int j = 0; j < 32; ++j) {
        // The position in the 24 output bytes, which is also split into pixel and channel. The j %
        // 16 repeats the pattern, since the shuffle works within each 128-bit half.
        const int at = firstByte + j % 16;
        const int pixel = at / 3;
        const int channel = at % 3;
        // Positions that belong to the other source, or lie past the 24 bytes, get 0x80 and become
        // 0, so the two shuffled vectors can simply be ORed. In RED_GREEN_FIRST the order begins
        // 0, 1, 0x80, 2, 3, 0x80; in BLUE_FIRST it begins 0x80, 0x80, 0, 0x80, 0x80, 2.
        const bool fromThis = at < 24 && (channel == 2) == blue;
        order[static_cast<std::size_t>(j)] =
            static_cast<std::uint8_t>(fromThis ? 2 * pixel + channel % 2 : 0x80);
    }
    return order;
}
constexpr auto RED_GREEN_FIRST = tripleOrder(0, false);
constexpr auto BLUE_FIRST = tripleOrder(0, true);
// The second part starts at output byte 16, which is the green of pixel 5, so this order begins
// with 2 * 5 + 1 = 11.
constexpr auto RED_GREEN_REST = tripleOrder(16, false);
constexpr auto BLUE_REST = tripleOrder(16, true);

// An array of bytes need not be aligned to 32, hence the unaligned load.
__attribute__((target("avx2"), always_inline)) inline __m256i loadOrder(
    const std::array<std::uint8_t, 32>& order) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(order.data()));
}

// Gives the pixels done, a multiple of 16; the caller's loop does the rest.
template <std::size_t CHANNELS>
__attribute__((target("avx2"))) int expandShortAvx2(std::uint8_t* destination,
                                                    const std::uint8_t* source, int pixelCount,
                                                    const ShortChannel (&channels)[CHANNELS]) {
    // Channels come in the order red, green, blue and perhaps alpha, and the loop below relies on
    // those positions. The maxima are at most 255 here, so the casts to short lose nothing.
    ShortLanes lanes[CHANNELS];
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        const ShortChannel& s = channels[c];
        lanes[c] = {_mm_cvtsi32_si128(s.shift), _mm256_set1_epi16(static_cast<short>(s.maximum)),
                    _mm256_set1_epi16(static_cast<short>(s.expansion.multiplier)),
                    _mm256_set1_epi16(static_cast<short>(s.expansion.addend)),
                    _mm_cvtsi32_si128(s.expansion.shift)};
    }
    const __m256i redGreenFirst = loadOrder(RED_GREEN_FIRST);
    const __m256i blueFirst = loadOrder(BLUE_FIRST);
    const __m256i redGreenRest = loadOrder(RED_GREEN_REST);
    const __m256i blueRest = loadOrder(BLUE_REST);
    int i = 0;
    // A round reads 32 bytes and writes exactly 48 or 64, so with i + 16 <= pixelCount nothing is
    // touched beyond the line at either end.
    for (; i + 16 <= pixelCount; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
        // Each lane holds red in its low byte and green in its high byte, the arrangement
        // tripleOrder counts on.
        const __m256i redGreen = _mm256_or_si256(expandLanes(x, lanes[0]),
                                                 _mm256_slli_epi16(expandLanes(x, lanes[1]), 8));
        const __m256i blue = expandLanes(x, lanes[2]);
        std::uint8_t* out = destination + CHANNELS * static_cast<std::size_t>(i);
        if constexpr (CHANNELS == 3) {
            // Each half's eight pixels: 16 bytes, then 8.
            const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(redGreen, redGreenFirst),
                                                  _mm256_shuffle_epi8(blue, blueFirst));
            const __m256i rest = _mm256_or_si256(_mm256_shuffle_epi8(redGreen, redGreenRest),
                                                 _mm256_shuffle_epi8(blue, blueRest));
            // The lower half of the vectors holds pixels 0-7 and fills bytes 0-23, the upper half
            // holds 8-15 and fills bytes 24-47. The 8-byte stores write only the part of rest that
            // carries data.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(rest));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24),
                             _mm256_extracti128_si256(first, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40),
                             _mm256_extracti128_si256(rest, 1));
        } else {
            const __m256i blueAlpha =
                _mm256_or_si256(blue, _mm256_slli_epi16(expandLanes(x, lanes[3]), 8));
            // Unpacking interleaves within each 128-bit half, which leaves the pixels in the
            // groups noted. The permutes below put them in order: 0x20 joins the two lower halves,
            // pixels 0-7, and 0x31 the two upper ones, 8-15.
            const __m256i low = _mm256_unpacklo_epi16(redGreen, blueAlpha);   // 0-3, 8-11
            const __m256i high = _mm256_unpackhi_epi16(redGreen, blueAlpha);  // 4-7, 12-15
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                _mm256_permute2x128_si256(low, high, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                                _mm256_permute2x128_si256(low, high, 0x31));
        }
    }
    return i;
}
#endif

// Needs channels of at most 8 bits each: the bit count of the maximum indexes EXPANSIONS, which
// ends at 8. Wider channels must go through unpackChannels.
template <std::size_t CHANNELS>
void unpackShortChannels(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                         const Channel (&channels)[CHANNELS]) {
    constexpr int BYTE_OF_CHANNEL[4] = {2, 1, 0, 3};  // red, green, blue, alpha
    ShortChannel forShort[CHANNELS];
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        const int byte = BYTE_OF_CHANNEL[c];
        // The shift is chosen so that the word's bytes lie in memory as blue, green, red, alpha on
        // either byte order. Red is byte 2: shift 16 on a little-endian machine, 24 - 16 = 8 on a
        // big-endian one.
        forShort[c] = {channels[c].shift, channels[c].maximum,
                       EXPANSIONS[std::popcount(channels[c].maximum)],
                       std::endian::native == std::endian::little ? 8 * byte : 24 - 8 * byte};
    }
    int done = 0;
#ifdef BMPLINE_AVX2
    // Asked at run time, because the build may enable this path and still run on a processor
    // without AVX2. Of 100 pixels it does 96, and the loop below the remaining 4.
    if (__builtin_cpu_supports("avx2")) {
        done = expandShortAvx2(destination, source, pixelCount, forShort);
    }
#endif
    // The words are reused for every chunk, so a line of any length needs 1 KiB of stack here.
    std::uint32_t words[SHORT_CHUNK];
    const auto* wordBytes = reinterpret_cast<const std::uint8_t*>(words);
    for (int start = done; start < pixelCount; start += SHORT_CHUNK) {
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
    // Offsets are in output order, so a 32-bit pixel with red in its top byte, then green, then
    // blue, has at = {3, 2, 1}.
    for (int i = 0; i < pixelCount; ++i, source += PIXEL_BYTES, destination += CHANNELS) {
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            destination[c] = source[at[c]];
        }
    }
}

// 0x0FF0 has eight bits but starts at bit 4, so it fails and is scaled the general way. A single
// run of bits is taken for granted.
bool isByte(std::uint32_t mask) {
    return mask != 0 && std::popcount(mask) == 8 && std::countr_zero(mask) % 8 == 0;
}

// Red, green, blue and, with four channels, alpha, in that order.
template <std::size_t CHANNELS>
void unpackMasked(std::uint8_t* destination, const std::uint8_t* source, int pixelCount, int depth,
                  const std::uint32_t (&masks)[CHANNELS]) {
    // Whole-byte channels need no scaling, since 8 bits already span 0..255. One channel that is
    // not a whole byte sends the entire line to the scaling paths.
    bool bytes = depth == 32 || depth == 24;
    int at[CHANNELS];
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        bytes = bytes && isByte(masks[c]);
        // For a mask of 0 this gives 4, which is outside the pixel, but isByte has then cleared
        // bytes and the offsets go unused.
        at[c] = std::countr_zero(masks[c]) / 8;
    }
    if (bytes && depth == 24) {
        pickBytes<3>(destination, source, pixelCount, at);
        return;
    }
    if (bytes) {
        // The masks 0x00FF0000, 0x0000FF00, 0x000000FF, with 0xFF000000 for alpha, take the
        // vectorised loops. Indexing with CHANNELS - 1 keeps the expression within the array for
        // three channels too.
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
    // A 16-bit line takes the fast path only if no channel exceeds 8 bits. An absent channel
    // counts as short, because channelOf gives it a table as well.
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
        // A depth other than 16, 24 or 32 matches no branch and leaves destination as it was.
        unpackChannels<4>(destination, source, pixelCount, channels);
    }
}

}  // namespace

// Writes 3 bytes per pixel and does not look at masks.alpha. A count of 0 or less writes nothing.
void unpackBitfields(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                     std::int16_t depth, const ChannelMasks& masks) {
    if (pixelCount > 0) {
        const std::uint32_t rgb[3] = {masks.red, masks.green, masks.blue};
        unpackMasked(destination, source, pixelCount, depth, rgb);
    }
}

// Writes 4 bytes per pixel. With an alpha mask of 0 each pixel gets alpha 0, not 255, so a format
// without alpha comes out transparent.
void unpackBitfieldsRgba(std::uint8_t* destination, const std::uint8_t* source,
                         std::int16_t pixelCount, std::int16_t depth, const ChannelMasks& masks) {
    if (pixelCount > 0) {
        const std::uint32_t rgba[4] = {masks.red, masks.green, masks.blue, masks.alpha};
        unpackMasked(destination, source, pixelCount, depth, rgba);
    }
}

// Each input byte of four samples becomes two output bytes of two: 0x1B, the samples 0, 1, 2, 3,
// becomes 0x01 and 0x23.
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
        // The last input byte may hold only one or two pixels, and its second output byte would
        // then lie past the line. Five pixels make 3 bytes: input byte 1 writes byte 2 and skips
        // byte 3.
        if (2 * i + 1 < outputBytes) {
            destination[2 * i + 1] = low;
        }
        destination[2 * i] = high;
    }
}

}  // namespace bmpline
