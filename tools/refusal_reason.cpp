/*
 * Turns a refused file into a message that says why. It reads the stored headers from the path,
 * runs check() on the first image and words the Refusal that comes back, then sets that between
 * the meaning and the name of IFF_BADFORMAT. A refusal without wording falls back to the plain
 * result text.
 */
#include "refusal_reason.h"

#include <cstdint>

#include "host/bmp/result_names.h"
#include "host/bmp/stored_headers.h"

namespace bmpline::tool {

using namespace bmpline::host;
namespace {

// The module's own check names the reason; this words it for people. A
// refused chain and a type the module does not know get no words of their own.
std::string reasonOf(const StoredHeaders& stored) {
    // front() needs at least one stored image; later images are not looked at.
    const StoredImage& image = stored.images.front();
    const StoredBitmap& b = image.colour;
    // Shared by the three cases that blame the compression itself or its pairing with a depth or
    // row order.
    const std::string named =
        compressionWords(image) + " compression (" + std::to_string(b.compression) + ")";
    switch (check(stored.form, image).reason) {
        case Refusal::headerSize:
            return "a " + std::to_string(stored.form.infoHeaderBytes) + "-byte info header";
        case Refusal::width:
            return "width " + std::to_string(b.width);
        case Refusal::height:
            return "height " + std::to_string(b.height);
        case Refusal::compression:
            return compressionKey(image);
        case Refusal::foreignData:
            return named;
        case Refusal::bitCount:
            return std::to_string(b.bitCount) + " bits per pixel";
        case Refusal::compressionBits:
            return named + " on " + std::to_string(b.bitCount) + "-bit pixels";
        case Refusal::codedTopDown:
            return named + " on a top-down image";
        case Refusal::masks24:
            return "24-bit bit-field masks other than the three bytes in some order";
        case Refusal::masks:
            return "bit-field masks that overlap or are not one run of bits each";
        case Refusal::lineBytes:
            return "lines of " + std::to_string(longestLineBytes(b)) + " bytes (at most " +
                   std::to_string(MAX_LINE_BYTES) + ")";
        // Empty tells describeRefusal that there is nothing specific to add; a Refusal value
        // without a case of its own ends up here too.
        default:
            return "";
    }
}

}  // namespace

std::string describeRefusal(const std::string& path) {
    const std::string reason = reasonOf(readStoredHeaders(path));
    if (reason.empty()) return describeResult(IFF_BADFORMAT);
    return std::string(resultMeaning(IFF_BADFORMAT)) + ": " + reason + " (" +
           resultName(IFF_BADFORMAT) + ")";
}

}  // namespace bmpline::tool
