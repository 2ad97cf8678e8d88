/*
 * Asks the module for RGBA delivery and puts its answer into words. askForAlpha turns delivery on
 * and, only when the refusal is IFF_BADFORMAT, rereads the file's stored headers so that
 * alphaRefusalReason can explain it with the image's own sizes and bit counts. transparencyOf
 * sorts an image into a kind from its type and a refusal code, and the two functions after it turn
 * that kind into a key or display words.
 */
#include "host/bmp/transparency.h"

#include <cstdlib>

#include "host/bmp/result_names.h"

namespace bmpline::host {
namespace {

// Host lines have 16-bit sizes: 4 bytes a pixel.
constexpr int WIDEST_RGBA_LINE = 16383;

std::string sizeOf(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(std::abs(height));
}

std::string bitsOf(int bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits"); }

}  // namespace

std::string alphaRefusalReason(const StoredImage& image, int alphaRefusal) {
    if (alphaRefusal == IFF_UNSUPPORTED) {
        return "its bitmaps are compressed (" + std::string(resultName(alphaRefusal)) + ")";
    }
    std::string reason = "its mask does not fit it";
    const StoredBitmap& mask = image.mask;
    const StoredBitmap& colour = image.colour;
    // Width is tested before the icon types, so an icon that is too wide is reported for its
    // width. At 4 bytes a pixel 16383 pixels take 65532 bytes, which 16 bits can hold; 16384 would
    // take 65536.
    if (colour.width > WIDEST_RGBA_LINE) {
        reason = "it is " + std::to_string(colour.width) + " pixels wide, RGBA lines hold " +
                 std::to_string(WIDEST_RGBA_LINE);
    } else if (isMonoIconType(image.type)) {
        reason = "its bitmap, " + sizeOf(mask.width, mask.height) + " at " + bitsOf(mask.bitCount) +
                 ", is not two 1-bit masks of one height";
    } else if (isColourIconType(image.type)) {
        // The mask is expected at twice the icon's height: for a 32 x 32 icon the text asks for 1
        // bit, 32 x 64.
        reason = "its mask, " + sizeOf(mask.width, mask.height) + " at " + bitsOf(mask.bitCount) +
                 ", does not fit the " + sizeOf(colour.width, colour.height) + " icon (1 bit, " +
                 sizeOf(colour.width, 2 * colour.height) + ")";
    }
    return reason + " (" + resultName(alphaRefusal) + ")";
}

std::optional<std::string> askForAlpha(BmpReader& reader, const std::string& path) {
    // The refusal code is looked at only after deliverAlpha has returned false. Codes other than
    // IFF_BADFORMAT give no warning.
    if (reader.deliverAlpha(true) || reader.alphaRefusal() != IFF_BADFORMAT) return std::nullopt;
    const StoredHeaders facts = readStoredHeaders(path);
    // A selection outside the stored list, a negative one included since the cast makes it huge,
    // falls back to an empty StoredImage.
    const auto index = static_cast<std::size_t>(reader.selected());
    const StoredImage image = index < facts.images.size() ? facts.images[index] : StoredImage{};
    const std::string which =
        reader.imageCount() > 1 ? "image " + std::to_string(reader.selected()) + ": " : "";
    return which +
           "its transparency cannot be delivered: " + alphaRefusalReason(image, IFF_BADFORMAT);
}

Transparency transparencyOf(const StoredImage& image, int alphaRefusal) {
    // An icon or pointer keeps its kind even when delivery was refused; the code counts only for
    // plain bitmaps.
    if (isIcon(image)) {
        return isPointerType(image.type) ? Transparency::pointerMask : Transparency::iconMask;
    }
    // A plain bitmap carries it when the module delivers it, or refuses only its width.
    if (alphaRefusal == 0 || alphaRefusal == IFF_BADFORMAT) return Transparency::alphaBitFields;
    return Transparency::none;
}

const char* transparencyKey(Transparency kind) {
    switch (kind) {
        case Transparency::iconMask:
            return "icon-mask";
        case Transparency::pointerMask:
            return "pointer-mask";
        case Transparency::alphaBitFields:
            return "alpha-bitfields";
        default:
            // Callers must test for null before making a string of this.
            return nullptr;
    }
}

const char* transparencyWords(Transparency kind) {
    switch (kind) {
        case Transparency::iconMask:
            return "icon mask";
        case Transparency::pointerMask:
            return "pointer mask";
        case Transparency::alphaBitFields:
            return "alpha bit fields";
        default:
            return "none";
    }
}

}  // namespace bmpline::host
