/*
 * Widens a pixel of any kind to 16-bit red, green, blue and alpha: the kind decides how the colour
 * is found, and alpha is added last for all kinds alike.
 */
#include "image.h"

namespace bmpline::tool {

std::array<std::uint32_t, 4> pixelRgba16(const Image& image, std::size_t i) {
    std::array<std::uint32_t, 4> rgba{};
    switch (image.kind) {
        case PixelKind::indexed: {
            const std::uint16_t index = image.samples[i];
            // An index beyond the palette gives black instead of a read past its end.
            const Rgb c = index < image.palette.size() ? image.palette[index] : Rgb{};
            rgba = {c.r * 257u, c.g * 257u, c.b * 257u, 0};
            break;
        }
        case PixelKind::gray: {
            // At depth 4, sample 5 becomes 5 * 65535 / 15 = 21845.
            const std::uint32_t v = image.samples[i] * 65535u / sampleMax(image.depth);
            rgba = {v, v, v, 0};
            break;
        }
        case PixelKind::rgb: {
            // 255 * 257 is 65535, so full 8-bit colour reaches full scale.
            const std::uint32_t scale = image.depth == 16 ? 1 : 257;
            rgba = {image.samples[3 * i] * scale, image.samples[3 * i + 1] * scale,
                    image.samples[3 * i + 2] * scale, 0};
            break;
        }
    }
    rgba[3] = image.alpha.empty() ? 65535u : image.alpha[i];
    return rgba;
}

}  // namespace bmpline::tool
