#include <cstring>

#include "api/handles.h"
#include "convert/convert.h"

namespace bmpline {
namespace {

// One host byte to a sample: index layouts keep the low bits, the others the top
// bits, which undoes both the left-justified and the scaled read-side forms.
struct SampleTaker {
    int depth;
    bool lowBits;
    bool inverted;
    int take(std::uint8_t hostByte) const {
        const int maxSample = (1 << depth) - 1;
        const int s = lowBits ? hostByte & maxSample : hostByte >> (8 - depth);
        return inverted ? maxSample - s : s;
    }
};

std::uint16_t packSmall(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                        const SampleTaker& taker) {
    const int perByte = 8 / taker.depth;
    int accumulator = 0;
    for (int i = 0; i < pixelCount; ++i) {
        accumulator = (accumulator << taker.depth) | taker.take(source[i]);
        if ((i & (perByte - 1)) == perByte - 1) {
            *destination++ = static_cast<std::uint8_t>(accumulator);
            accumulator = 0;
        }
    }
    if (const int rest = pixelCount % perByte; rest != 0) {
        *destination = static_cast<std::uint8_t>(accumulator << (taker.depth * (perByte - rest)));
    }
    return static_cast<std::uint16_t>((pixelCount + perByte - 1) / perByte);
}

std::uint16_t packSixBit(std::uint8_t* destination, const std::uint8_t* source, int pixelCount,
                         const SampleTaker& taker) {
    int s[4];
    for (int g = 0; g < pixelCount / 4; ++g, source += 4) {
        for (int k = 0; k < 4; ++k) {
            s[k] = taker.take(source[k]);
        }
        *destination++ = static_cast<std::uint8_t>((s[0] << 2) | (s[1] >> 4));
        *destination++ = static_cast<std::uint8_t>(((s[1] & 0x0F) << 4) | (s[2] >> 2));
        *destination++ = static_cast<std::uint8_t>(((s[2] & 0x03) << 6) | s[3]);
    }
    const int rest = pixelCount % 4;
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
    return static_cast<std::uint16_t>((pixelCount * 6 + 7) / 8);
}

}  // namespace

std::uint16_t packLine(std::uint8_t* destination, const std::uint8_t* source,
                       std::int16_t pixelCount, std::int16_t depth, std::int16_t layout) {
    if (pixelCount <= 0) {
        return 0;
    }
    const std::int16_t form = layoutForm(layout);
    const bool inverted = layoutInverted(layout);
    if (form == IFF_LAYOUT_PACKED) {
        const auto n = static_cast<std::size_t>(packedLineBytes(pixelCount, depth));
        if (inverted) {
            for (std::size_t i = 0; i < n; ++i) {
                destination[i] = static_cast<std::uint8_t>(~source[i]);
            }
        } else {
            std::memcpy(destination, source, n);
        }
        return static_cast<std::uint16_t>(n);
    }
    const SampleTaker taker{depth, form == IFF_LAYOUT_INDEX, inverted};
    switch (depth) {
        case 1:
        case 2:
        case 4:
            return packSmall(destination, source, pixelCount, taker);
        case 6:
            return packSixBit(destination, source, pixelCount, taker);
        case 8:
            if (inverted) {
                for (int i = 0; i < pixelCount; ++i) {
                    destination[i] = static_cast<std::uint8_t>(~source[i]);
                }
            } else {
                std::memcpy(destination, source, static_cast<std::size_t>(pixelCount));
            }
            return static_cast<std::uint16_t>(pixelCount);
        default:
            return 0;
    }
}

}  // namespace bmpline
