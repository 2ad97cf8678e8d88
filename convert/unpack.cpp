#include <array>
#include <cstring>

#include "convert/convert.h"
#include "core/line_layout.h"
#include "platform/compiler.h"

#ifdef BMPLINE_AVX2
#include <immintrin.h>
#endif

namespace bmpline {
namespace {

// At depth 4 each form's entry is the sample times 1, 16 or 17, and inversion
// flips the nibble: entry v == (v ^ flip) * step. Such a table is applied with
// arithmetic the compiler vectorises.
struct NibbleRule {
    // When false, flip and step mean nothing and the lookup path must be used.
    bool applies;
    std::uint8_t flip;
    std::uint8_t step;
};

constexpr NibbleRule findNibbleRule(const std::array<std::uint8_t, 16>& entry) {
    constexpr std::uint8_t FLIPS[] = {0, 0x0F};
    for (const std::uint8_t flip : FLIPS) {
        const std::uint8_t step = entry[1 ^ flip];
        if (step != 1 && step != 16 && step != 17) {
            continue;
        }
        bool all = true;
        for (int v = 0; v < 16 && all; ++v) {
            all = entry[static_cast<std::size_t>(v)] == static_cast<std::uint8_t>((v ^ flip) * step);
        }
        if (all) {
            return {true, flip, step};
        }
    }
    return {};
}

// Host bytes for the samples of one depth in one form, plain or inverted.
// Every table is built by the compiler, so lines on any thread share them
// read-only and none is built at run time.
template <int DEPTH>
struct SampleTable {
    std::array<std::uint8_t, std::size_t{1} << DEPTH> entry;  // entry v: the host byte for sample value v
    // For depths 1, 2 and 4: the host bytes of all samples of source byte b, so a
    // line costs one lookup per source byte rather than one per pixel.
    std::array<std::array<std::uint8_t, std::size_t{8 / DEPTH}>, std::size_t{DEPTH <= 4 ? 256 : 0}> expanded;
    NibbleRule nibbles;  // depth 4
};

template <int DEPTH>
constexpr SampleTable<DEPTH> buildSampleTable(int form, bool inverted) {
    constexpr int MAX_SAMPLE = (1 << DEPTH) - 1;
    SampleTable<DEPTH> t{};
    for (int v = 0; v <= MAX_SAMPLE; ++v) {
        const int s = inverted ? MAX_SAMPLE - v : v;
        int entry;
        if (form == IFF_LAYOUT_INDEX) {
            entry = s;
        } else if (form == IFF_LAYOUT_LEFT) {
            entry = (s << (8 - DEPTH)) & 0xFF;
        } else {
            entry = (s * 255 + MAX_SAMPLE / 2) / MAX_SAMPLE;
        }
        t.entry[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(entry);
    }
    for (std::size_t b = 0; b < t.expanded.size(); ++b) {
        for (int k = 0; k < 8 / DEPTH; ++k) {
            t.expanded[b][static_cast<std::size_t>(k)] =
                t.entry[(b >> (8 - DEPTH * (k + 1))) & MAX_SAMPLE];
        }
    }
    if constexpr (DEPTH == 4) {
        t.nibbles = findNibbleRule(t.entry);
    }
    return t;
}

// [form - 1][inverted] for the forms index, left and scaled.
template <int DEPTH>
using SampleTables = std::array<std::array<SampleTable<DEPTH>, 2>, 3>;

template <int DEPTH>
constexpr SampleTables<DEPTH> SAMPLE_TABLES = [] {
    SampleTables<DEPTH> tables{};
    for (int form = IFF_LAYOUT_INDEX; form <= IFF_LAYOUT_SCALED; ++form) {
        for (const bool inverted : {false, true}) {
            tables[static_cast<std::size_t>(form - 1)][inverted] =
                buildSampleTable<DEPTH>(form, inverted);
        }
    }
    return tables;
}();

// Every depth-4 table goes by arithmetic.
static_assert([] {
    for (const auto& plainAndInverted : SAMPLE_TABLES<4>) {
        for (const SampleTable<4>& t : plainAndInverted) {
            if (!t.nibbles.applies) {
                return false;
            }
        }
    }
    return true;
}());

// Null for a form without a table (the packed one, or no form at all).
template <int DEPTH>
const SampleTable<DEPTH>* sampleTableFor(std::int16_t form, bool inverted) {
    if (form < IFF_LAYOUT_INDEX || form > IFF_LAYOUT_SCALED) {
        return nullptr;
    }
    return &SAMPLE_TABLES<DEPTH>[static_cast<std::size_t>(form - 1)][inverted];
}

template <int DEPTH>
void unpackSmall(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                 const SampleTable<DEPTH>& t) {
    constexpr int PER_BYTE = 8 / DEPTH;
    const int wholeBytes = pixelCount / PER_BYTE;
    for (int i = 0; i < wholeBytes; ++i) {
        std::memcpy(destination, t.expanded[source[i]].data(), PER_BYTE);
        destination += PER_BYTE;
    }
    if (const int rest = pixelCount % PER_BYTE; rest != 0) {
        std::memcpy(destination, t.expanded[source[wholeBytes]].data(),
                    static_cast<std::size_t>(rest));
    }
}

// The step is a template argument so each loop multiplies by a constant. Byte 0x3A with step 17
// gives 51 and 170; with flip 0x0F it gives 204 and 85.
template <unsigned STEP>
BMPLINE_ALWAYS_INLINE void splitNibbles(std::uint8_t* __restrict destination,
                                        const std::uint8_t* __restrict source, int bytes,
                                        std::uint8_t flip) {
    for (int i = 0; i < bytes; ++i) {
        destination[2 * i] = static_cast<std::uint8_t>(((source[i] >> 4) ^ flip) * STEP);
        destination[2 * i + 1] = static_cast<std::uint8_t>(((source[i] & 0x0F) ^ flip) * STEP);
    }
}

BMPLINE_VECTOR_CLONES
void splitNibbleLine(std::uint8_t* __restrict destination, const std::uint8_t* __restrict source,
                     int bytes, NibbleRule rule) {
    switch (rule.step) {
        case 1:
            splitNibbles<1>(destination, source, bytes, rule.flip);
            break;
        case 16:
            splitNibbles<16>(destination, source, bytes, rule.flip);
            break;
        // Stands for step 17, the only other step findNibbleRule accepts; the caller must have
        // checked applies.
        default:
            splitNibbles<17>(destination, source, bytes, rule.flip);
            break;
    }
}

void unpackFourBit(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                   const SampleTable<4>& t) {
    const int wholeBytes = pixelCount / 2;
    splitNibbleLine(destination, source, wholeBytes, t.nibbles);
    if ((pixelCount & 1) != 0) {
        destination[pixelCount - 1] = t.expanded[source[wholeBytes]][0];
    }
}

void unpackSixBit(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                  const SampleTable<6>& t) {
    const auto& table = t.entry;
    const int groups = pixelCount / 4;
    for (int g = 0; g < groups; ++g, source += 3) {
        *destination++ = table[source[0] >> 2];
        *destination++ =
            table[static_cast<std::size_t>(((source[0] & 0x03) << 4) | (source[1] >> 4))];
        *destination++ =
            table[static_cast<std::size_t>(((source[1] & 0x0F) << 2) | (source[2] >> 6))];
        *destination++ = table[source[2] & 0x3F];
    }
    const int rest = pixelCount % 4;
    if (rest >= 1) {
        *destination++ = table[source[0] >> 2];
    }
    if (rest >= 2) {
        *destination++ =
            table[static_cast<std::size_t>(((source[0] & 0x03) << 4) | (source[1] >> 4))];
    }
    if (rest >= 3) {
        *destination =
            table[static_cast<std::size_t>(((source[1] & 0x0F) << 2) | (source[2] >> 6))];
    }
}

// The pointers are declared __restrict, so the two buffers must not overlap.
BMPLINE_VECTOR_CLONES
void complementBytes(std::uint8_t* __restrict destination, const std::uint8_t* __restrict source,
                     std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        destination[i] = static_cast<std::uint8_t>(~source[i]);
    }
}

}  // namespace

void unpackLine(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount,
                std::int16_t depth, std::int16_t layout) {
    if (pixelCount <= 0) {
        return;
    }
    const std::int16_t form = layoutForm(layout);
    const bool inverted = layoutInverted(layout);
    if (form == IFF_LAYOUT_PACKED) {
        const auto n = static_cast<std::size_t>(packedLineBytes(pixelCount, depth));
        if (inverted) {
            complementBytes(destination, source, n);
        } else {
            std::memcpy(destination, source, n);
        }
        return;
    }
    switch (depth) {
        case 1:
            if (const auto* t = sampleTableFor<1>(form, inverted)) {
                unpackSmall<1>(destination, source, pixelCount, *t);
            }
            break;
        case 2:
            if (const auto* t = sampleTableFor<2>(form, inverted)) {
                unpackSmall<2>(destination, source, pixelCount, *t);
            }
            break;
        case 4:
            if (const auto* t = sampleTableFor<4>(form, inverted)) {
                unpackFourBit(destination, source, pixelCount, *t);
            }
            break;
        case 6:
            if (const auto* t = sampleTableFor<6>(form, inverted)) {
                unpackSixBit(destination, source, pixelCount, *t);
            }
            break;
        case 8:
            if (inverted) {
                complementBytes(destination, source, static_cast<std::size_t>(pixelCount));
            } else {
                std::memcpy(destination, source, static_cast<std::size_t>(pixelCount));
            }
            break;
        case 12:
            // Only the top 8 bits of each 12-bit sample reach the host.
            for (int pair = 0; pair < pixelCount / 2; ++pair, source += 3) {
                *destination++ = source[0];
                *destination++ =
                    static_cast<std::uint8_t>(((source[1] & 0x0F) << 4) | (source[2] >> 4));
            }
            break;
        default:
            break;
    }
}

namespace {

#ifdef BMPLINE_AVX2
// Where bytes can be permuted across a whole vector, one permutation swaps 21
// triples. Each round stores 64 bytes, the last of which the next round or the
// caller's loop writes again; it stops while a 64-byte load stays inside the
// line. Gives the pixels done.
constexpr auto TRIPLE_SWAP = [] {  // byte j of the result comes from byte TRIPLE_SWAP[j]
    std::array<std::uint8_t, 64> order{};
    for (std::size_t j = 0; j < 63; ++j) {
        order[j] = static_cast<std::uint8_t>(j - j % 3 + 2 - j % 3);
    }
    order[63] = 63;
    return order;
}();

__attribute__((target("avx512bw,avx512vbmi"))) int swapTriplesVbmi(
    std::uint8_t* __restrict destination, const std::uint8_t* __restrict source, int pixelCount) {
    const __m512i permutation = _mm512_loadu_si512(TRIPLE_SWAP.data());
    int i = 0;
    for (; i + 22 <= pixelCount; i += 21) {
        const __m512i x = _mm512_loadu_si512(source + 3 * i);
        // The masked form: the plain one trips GCC 12's uninitialised warning.
        _mm512_storeu_si512(destination + 3 * i,
                            _mm512_maskz_permutexvar_epi8(~__mmask64{0}, permutation, x));
    }
    return i;
}
#endif

BMPLINE_VECTOR_CLONES
void swapTripleLine(std::uint8_t* __restrict destination, const std::uint8_t* __restrict source,
                    int pixelCount) {
    for (int i = 0; i < pixelCount; ++i, destination += 3, source += 3) {
        destination[0] = source[2];
        destination[1] = source[1];
        destination[2] = source[0];
    }
}

}  // namespace

void swapTriples(std::uint8_t* destination, const std::uint8_t* source, std::int16_t pixelCount) {
    int done = 0;
#ifdef BMPLINE_AVX2
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
        done = swapTriplesVbmi(destination, source, pixelCount);
    }
#endif
    swapTripleLine(destination + 3 * done, source + 3 * done, pixelCount - done);
}

}  // namespace bmpline
