/*
 * Turns host lines, mostly one byte per sample, into stored lines with the first pixel in the
 * highest bits. packLine is the way in: it copies or inverts lines that are packed already, and
 * otherwise hands a SampleTaker to the packer for the depth. For 1-bit lines the vector routines
 * come first, each giving the number of stored bytes made so that the next, narrower one continues
 * from there, and plain code finishes the line. The packers fill unused bits of a last byte with
 * 0, inverted or not, and no state outlives a call.
 */
#include <cstring>

#include "convert/convert.h"
#include "core/line_layout.h"
#include "format/bytes.h"
#include "platform/compiler.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace bmpline {
namespace {

// One host byte to a sample: index layouts keep the low bits, the others the top
// bits, which undoes both the left-justified and the scaled read-side forms.
struct SampleTaker {
    // Between 1 and 8; the shift by 8 - depth in take() depends on it.
    int depth;
    bool lowBits;
    bool inverted;
    // At depth 4 the host byte 0xAB gives 0x0B from the low bits or 0x0A from the top ones;
    // inverted, these become 4 and 5. Subtracting from the maximum equals flipping the sample's
    // bits, which is why the faster routines can invert with an XOR.
    int take(std::uint8_t hostByte) const {
        const int maxSample = (1 << depth) - 1;
        const int s = lowBits ? hostByte & maxSample : hostByte >> (8 - depth);
        return inverted ? maxSample - s : s;
    }
};

// Samples enter the accumulator from the right, so the first one ends highest. At depth 2 the
// samples 1, 2, 3, 0 make 0x6C.
std::uint16_t packSmall(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                        const SampleTaker& taker) {
    const int perByte = 8 / taker.depth;
    int accumulator = 0;
    for (int i = 0; i < pixelCount; ++i) {
        accumulator = (accumulator << taker.depth) | taker.take(source[i]);
        // The AND stands for i % perByte, which holds because perByte is a power of two.
        if ((i & (perByte - 1)) == perByte - 1) {
            *destination++ = static_cast<std::uint8_t>(accumulator);
            accumulator = 0;
        }
    }
    // An incomplete last byte is moved up so that its samples start at the top bit: five 2-bit
    // pixels leave one sample, shifted by 6.
    if (const int rest = pixelCount % perByte; rest != 0) {
        *destination = static_cast<std::uint8_t>(accumulator << (taker.depth * (perByte - rest)));
    }
    return static_cast<std::uint16_t>((pixelCount + perByte - 1) / perByte);
}

// Two host bytes make a stored byte. A flip of 0xFF inverts both samples.
BMPLINE_VECTOR_CLONES
void packNibbles(std::uint8_t* __restrict destination, const std::uint8_t* __restrict source,
                 int bytes, bool lowBits, std::uint8_t flip) {
    // The choice is made once outside the loops, which leaves each loop body free of branches.
    // With low bits, 0x03 and 0x0A make 0x3A, or 0xC5 when flipped; the cast drops whatever the
    // left shift pushes beyond 8 bits.
    if (lowBits) {
        for (int i = 0; i < bytes; ++i) {
            destination[i] = static_cast<std::uint8_t>(
                ((source[2 * i] << 4) | (source[2 * i + 1] & 0x0F)) ^ flip);
        }
    } else {
        for (int i = 0; i < bytes; ++i) {
            destination[i] = static_cast<std::uint8_t>(
                ((source[2 * i] & 0xF0) | (source[2 * i + 1] >> 4)) ^ flip);
        }
    }
}

std::uint16_t packFourBit(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                          const SampleTaker& taker) {
    const int wholeBytes = pixelCount / 2;
    packNibbles(destination, source, wholeBytes, taker.lowBits, taker.inverted ? 0xFF : 0);
    // An odd last pixel has no partner to read. take() inverts the sample alone, so the low half
    // of this byte stays 0, where the flip of 0xFF would have set it.
    if ((pixelCount & 1) != 0) {
        destination[wholeBytes] =
            static_cast<std::uint8_t>(taker.take(source[pixelCount - 1]) << 4);
    }
    return static_cast<std::uint16_t>((pixelCount + 1) / 2);
}

#if defined(__SSE2__)
// Sixteen host bytes make two stored bytes: the chosen bit moved to the top of
// each byte, the bytes of each group of eight reversed so the first pixel
// lands highest, and the top bits gathered. Gives the stored bytes made.
int packBitsSse2(std::uint8_t* destination, const std::uint8_t* source, int wholeBytes,
                 bool lowBits, std::uint16_t flip) {
    int i = 0;
    for (; i + 2 <= wholeBytes; i += 2) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 8 * i));
        if (lowBits) {
            // Moves bit 0 of each byte to its bit 7. The shift works on 16-bit lanes, so bits of
            // the lower byte spill into the upper one, but only below its top bit, and movemask
            // reads nothing but top bits.
            x = _mm_slli_epi16(x, 7);
        }
        // 0x1B reverses the four 16-bit words of each half, and the next line swaps the two bytes
        // of each word; together they reverse each group of eight bytes. Pixel 0 thus lands in
        // byte 7 and becomes bit 7 of the mask.
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(x) ^ flip);
        // The low byte of the mask belongs to the first eight pixels, and x86 stores it first.
        std::memcpy(destination + i, &bits, sizeof bits);
    }
    return i;
}
#endif

#ifdef BMPLINE_AVX2
// The chosen bit of 32 host bytes, first pixel highest in each byte.
template <int SHIFT>
__attribute__((target("avx2"), always_inline)) inline std::uint32_t gather32(const std::uint8_t* at,
                                                                             __m256i reverse) {
    // SHIFT is 7 for the low bit and 0 for the top bit, a template argument because the shift
    // intrinsic wants a constant. The shuffle stays within 128-bit halves, which is enough for
    // reversing groups of eight.
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_shuffle_epi8(_mm256_slli_epi16(x, SHIFT), reverse)));
}

template <int SHIFT>
__attribute__((target("avx2"))) int gatherBitsAvx2(std::uint8_t* destination,
                                                   const std::uint8_t* source, int wholeBytes,
                                                   std::uint64_t flip) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int i = 0;
    // Four vectors a round: the loop costs more than the work.
    for (; i + 16 <= wholeBytes; i += 16) {
        const std::uint8_t* at = source + 8 * i;
        // The first operand is widened to 64 bits before the shift, as shifting a 32-bit value by
        // 32 is undefined. The earlier pixels go in the low half, which is stored first.
        const std::uint64_t low =
            std::uint64_t{gather32<SHIFT>(at + 32, reverse)} << 32 | gather32<SHIFT>(at, reverse);
        const std::uint64_t high = std::uint64_t{gather32<SHIFT>(at + 96, reverse)} << 32 |
                                   gather32<SHIFT>(at + 64, reverse);
        const std::uint64_t both[2] = {low ^ flip, high ^ flip};
        std::memcpy(destination + i, both, sizeof both);
    }
    // Single vectors take up what the large rounds leave. Up to three whole bytes can still
    // remain, and the returned count tells where they start.
    for (; i + 4 <= wholeBytes; i += 4) {
        const std::uint32_t bits =
            gather32<SHIFT>(source + 8 * i, reverse) ^ static_cast<std::uint32_t>(flip);
        std::memcpy(destination + i, &bits, sizeof bits);
    }
    return i;
}

// Where bits can be picked by their place in each eight host bytes, one
// instruction gathers 64 of them: half the work of the shift, shuffle and
// movemask above.
__attribute__((target("avx512bw,avx512bitalg"))) int packBitsAvx512(std::uint8_t* destination,
                                                                    const std::uint8_t* source,
                                                                    int wholeBytes, int bit,
                                                                    std::uint64_t flip) {
    // Stored bit 7 - k of each byte is the chosen bit of its host byte k.
    const __m512i pick =
        _mm512_set1_epi64(static_cast<long long>(0x0008101820283038 + 0x0101010101010101 * bit));
    int i = 0;
    // A round reads 128 host bytes for 16 stored ones, so the bound on wholeBytes keeps both loads
    // inside the line.
    for (; i + 16 <= wholeBytes; i += 16) {
        const std::uint64_t both[2] = {
            _mm512_bitshuffle_epi64_mask(_mm512_loadu_si512(source + 8 * i), pick) ^ flip,
            _mm512_bitshuffle_epi64_mask(_mm512_loadu_si512(source + 8 * i + 64), pick) ^ flip};
        std::memcpy(destination + i, both, sizeof both);
    }
    // At most one round of 64 host bytes is left here, and after it up to seven stored bytes for
    // the narrower routines.
    for (; i + 8 <= wholeBytes; i += 8) {
        const std::uint64_t bits =
            _mm512_bitshuffle_epi64_mask(_mm512_loadu_si512(source + 8 * i), pick) ^ flip;
        std::memcpy(destination + i, &bits, sizeof bits);
    }
    return i;
}

// The widest gathering the processor has; gives the stored bytes made.
int packBitsWide(std::uint8_t* destination, const std::uint8_t* source, int wholeBytes,
                 bool lowBits, bool inverted) {
    const std::uint64_t flip = inverted ? ~std::uint64_t{0} : 0;
    // Both features are asked for because packBitsAvx512 is built for both. The bit number is 0
    // for index layouts and 7 for the others, matching the shifts of 7 and 0 used for AVX2.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512bitalg")) {
        return packBitsAvx512(destination, source, wholeBytes, lowBits ? 0 : 7, flip);
    }
    if (!__builtin_cpu_supports("avx2")) {
        // With 0 bytes made, packOneBit goes on from the start of the line.
        return 0;
    }
    return lowBits ? gatherBitsAvx2<7>(destination, source, wholeBytes, flip)
                   : gatherBitsAvx2<0>(destination, source, wholeBytes, flip);
}
#endif

// Eight host bytes make a stored byte: their chosen bits, gathered first pixel
// highest by one multiplication (the partial products never overlap).
std::uint16_t packOneBit(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                         const SampleTaker& taker) {
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101;
    // The set bits are 0, 9, 18 and so on up to 63, which carry the bit of host byte k to bit 63 -
    // k of the product, that is to bit 7 - k of its top byte. If only the first pixel is set, the
    // product's top byte is 0x80; if only the last, 0x01.
    constexpr std::uint64_t GATHER = 0x8040201008040201;
    const int shift = taker.lowBits ? 0 : 7;
    // One bit per byte, since the flip is applied before the multiplication, while each sample
    // still sits in its own byte.
    const std::uint64_t flip = taker.inverted ? LOW_BITS : 0;
    const int wholeBytes = pixelCount / 8;
    int i = 0;
#ifdef BMPLINE_AVX2
    i = packBitsWide(destination, source, wholeBytes, taker.lowBits, taker.inverted);
#endif
#if defined(__SSE2__)
    // Both pointers advance by what is already done, eight host bytes for each stored byte. As
    // this works in pairs, it leaves at most one whole byte to the loop below.
    i += packBitsSse2(destination + i, source + 8 * i, wholeBytes - i, taker.lowBits,
                      taker.inverted ? 0xFFFF : 0);
#endif
    for (; i < wholeBytes; ++i) {
        const std::uint64_t eight = readU64le(source + 8 * i);  // the first pixel lowest
        const std::uint64_t bits = ((eight >> shift) & LOW_BITS) ^ flip;
        destination[i] = static_cast<std::uint8_t>((bits * GATHER) >> 56);
    }
    // The last pixels are placed one at a time from bit 7 down, without reading past the line as
    // an eight-byte load would. Ten pixels leave two, in bits 7 and 6, with zeros below.
    if (const int rest = pixelCount % 8; rest != 0) {
        int accumulator = 0;
        for (int k = 0; k < rest; ++k) {
            accumulator |= taker.take(source[8 * wholeBytes + k]) << (7 - k);
        }
        destination[wholeBytes] = static_cast<std::uint8_t>(accumulator);
    }
    return static_cast<std::uint16_t>((pixelCount + 7) / 8);
}

std::uint16_t packSixBit(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                         const SampleTaker& taker) {
    int s[4];
    // Four samples fill three bytes, the second and third sample being split across byte borders.
    // The samples 1, 2, 3, 4 make 0x04, 0x20, 0xC4.
    for (int g = 0; g < pixelCount / 4; ++g, source += 4) {
        for (int k = 0; k < 4; ++k) {
            s[k] = taker.take(source[k]);
        }
        *destination++ = static_cast<std::uint8_t>((s[0] << 2) | (s[1] >> 4));
        *destination++ = static_cast<std::uint8_t>(((s[1] & 0x0F) << 4) | (s[2] >> 2));
        *destination++ = static_cast<std::uint8_t>(((s[2] & 0x03) << 6) | s[3]);
    }
    const int rest = pixelCount % 4;
    // Samples past the end count as 0 and are not read from source, so the expressions below can
    // name s[1] and s[2] whatever the rest is.
    for (int k = 0; k < 4; ++k) {
        s[k] = k < rest ? taker.take(source[k]) : 0;
    }
    if (rest >= 1) {
        *destination++ = static_cast<std::uint8_t>((s[0] << 2) | (s[1] >> 4));
    }
    if (rest >= 2) {
        *destination++ = static_cast<std::uint8_t>(((s[1] & 0x0F) << 4) | (s[2] >> 2));
    }
    if (rest >= 3) {
        *destination = static_cast<std::uint8_t>((s[2] & 0x03) << 6);
    }
    // Rounded up to whole bytes: five pixels have 30 bits and give 4, the three of the full group
    // and one from the rest.
    return static_cast<std::uint16_t>((pixelCount * 6 + 7) / 8);
}

}  // namespace

std::uint16_t packLine(std::uint8_t* destination, const std::uint8_t* source,
                       std::int16_t pixelCount, std::int16_t depth, std::int16_t layout) {
    // Also keeps a negative count from turning into a huge size in the memcpy calls below.
    if (pixelCount <= 0) {
        return 0;
    }
    const std::int16_t form = layoutForm(layout);
    const bool inverted = layoutInverted(layout);
    if (form == IFF_LAYOUT_PACKED) {
        const auto n = static_cast<std::size_t>(packedLineBytes(pixelCount, depth));
        // Whole bytes are inverted here, so any unused bits at the end of the line flip as well,
        // unlike in the packers.
        if (inverted) {
            for (std::size_t i = 0; i < n; ++i) {
                destination[i] = static_cast<std::uint8_t>(~source[i]);
            }
        } else {
            std::memcpy(destination, source, n);
        }
        return static_cast<std::uint16_t>(n);
    }
    // Only the index form takes the low bits; every other form that gets here takes the top ones.
    const SampleTaker taker{depth, form == IFF_LAYOUT_INDEX, inverted};
    switch (depth) {
        case 1:
            return packOneBit(destination, source, pixelCount, taker);
        case 4:
            return packFourBit(destination, source, pixelCount, taker);
        case 2:
            return packSmall(destination, source, pixelCount, taker);
        case 6:
            return packSixBit(destination, source, pixelCount, taker);
        case 8:
            // At 8 bits the low and the top bits are the same whole byte, so the layout form makes
            // no difference and the taker is not needed.
            if (inverted) {
                for (int i = 0; i < pixelCount; ++i) {
                    destination[i] = static_cast<std::uint8_t>(~source[i]);
                }
            } else {
                std::memcpy(destination, source, static_cast<std::size_t>(pixelCount));
            }
            return static_cast<std::uint16_t>(pixelCount);
        // For any other depth nothing is written, and the result is 0, as for an empty line.
        default:
            return 0;
    }
}

}  // namespace bmpline
