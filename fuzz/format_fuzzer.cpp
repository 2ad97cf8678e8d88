// Parses and checks any bytes as a BMP file, whole and cut short, and holds
// the parse to its promises: it says it is short exactly when it lacks
// headers, a prefix refuses nothing the whole file does not, a prefix that
// holds every header reads as the whole file, and the module's reader,
// reading the same bytes piece by piece through a stream, refuses them
// exactly when the check does.
#include <cstdint>
#include <span>
#include <vector>

#include "format/header.h"
#include "fuzz_support.h"
#include "iff.h"
#include "memory_host.h"

namespace {

using bmpline::FileHeaders;
using bmpline::StoredImage;

constexpr const char* TARGET = "format_fuzzer";

void check(bool ok, const char* what) { bmpline::fuzz::check(ok, TARGET, what); }

bool sameVerdict(const bmpline::Verdict& a, const bmpline::Verdict& b) {
    return a.reason == b.reason && a.field == b.field && a.value == b.value;
}

bool sameImage(const StoredImage& a, const StoredImage& b) {
    return a.type == b.type && a.colour.width == b.colour.width &&
           a.colour.height == b.colour.height && a.colour.bitCount == b.colour.bitCount &&
           a.colour.compression == b.colour.compression &&
           a.colour.bitsOffset == b.colour.bitsOffset && a.mask.bitsOffset == b.mask.bitsOffset &&
           a.masks[0] == b.masks[0] && a.masks[3] == b.masks[3] && a.bytesNeeded == b.bytesNeeded;
}

void checkParse(std::span<const std::uint8_t> bytes, const FileHeaders& headers) {
    check(headers.truncated == (bytes.size() < headers.bytesNeeded), "truncated disagrees");
    check(headers.bytesNeeded >= bmpline::FORM_BYTES, "fewer bytes needed than the form's");
    check(headers.elementCount >= 0 && headers.elementCount <= bmpline::MAX_ARRAY_ELEMENTS,
          "element count out of bounds");
    for (int k = 0; k < headers.elementCount; ++k) {
        const std::uint32_t at = headers.elementAt[k];
        const StoredImage image = bmpline::parseImage(
            bytes.subspan(std::min<std::size_t>(at, bytes.size())), headers.form, at);
        check(image.complete == (bytes.size() >= at + image.bytesNeeded) || at > bytes.size(),
              "an element's completeness disagrees");
        check(!bmpline::accepted(bmpline::checkForm(headers.form)) ||
                  image.bytesNeeded <= bmpline::MAX_IMAGE_HEADER_BYTES,
              "an image's headers longer than the reader's buffer");
        const bmpline::Verdict verdict = bmpline::check(headers.form, image);
        check(bmpline::refusalText(verdict.reason)[0] != '?', "a reason without text");
        if (bmpline::accepted(verdict) && image.complete) {
            const auto palette = bmpline::paletteOf(headers.form, image, at + 0u, 0, bytes.size());
            check(palette.entries <= 256, "more than 256 palette entries");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FileHeaders whole;  // too big for the stack
    static FileHeaders cut;
    const std::span<const std::uint8_t> bytes(data, size);
    bmpline::parseFileHeaders(bytes, size, whole);
    checkParse(bytes, whole);

    // One prefix, its length taken from the input.
    const std::size_t n = size == 0 ? 0 : (data[0] * 131u + data[size - 1]) % (size + 1);
    bmpline::parseFileHeaders(bytes.first(n), size, cut);
    checkParse(bytes.first(n), cut);
    check(bmpline::accepted(cut.verdict) || sameVerdict(cut.verdict, whole.verdict),
          "a prefix refused what the whole file does not");
    if (n >= whole.bytesNeeded) {
        check(!cut.truncated && cut.elementCount == whole.elementCount &&
                  sameVerdict(cut.verdict, whole.verdict) && sameImage(cut.first, whole.first),
              "a prefix holding every header reads otherwise");
    }

    if (!whole.truncated) {
        bmpline::test::MemoryHost host(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        IffImageDescription description{};
        const std::int16_t rc = IFFOPEN(host.name(), bmpline::test::HOST_STREAMS, &description);
        if (rc >= 0) {
            IFFCLOSE(rc);
        }
        check((rc == -IFF_BADFORMAT) == !bmpline::accepted(whole.verdict),
              "the reader and the check disagree");
    }
    return 0;
}
