#include "host/bmp/largest_image.h"

#include <cstdint>
#include <cstdlib>

namespace bmpline::host {
namespace {

struct Measure {
    std::int64_t pixels = 0;
    std::uint32_t colours = 0;
    bool alpha = false;
};

std::int64_t pixelsOf(const BmpImageFacts& facts) {
    return std::int64_t{facts.width} * std::abs(std::int64_t{facts.height});
}

// Colours count as stored, so they are taken before alpha is asked for; with
// it on, icons and pointers report their own size rather than the double
// height of their masks, so the pixels are counted after.
Measure measure(BmpReader& reader) {
    const int bits = reader.facts().bits;
    Measure m{pixelsOf(reader.facts()), bits >= 1 && bits <= 24 ? std::uint32_t{1} << bits : 0};
    if (reader.deliverAlpha(true)) {
        m.alpha = true;
        m.pixels = pixelsOf(reader.facts());
        reader.deliverAlpha(false);
    }
    return m;
}

}  // namespace

int selectLargestImage(BmpReader& reader) {
    int chosen = 0;
    Measure most;
    for (int k = 0; k < reader.imageCount(); ++k) {
        reader.select(k);
        const Measure m = measure(reader);
        const bool larger =
            m.pixels != most.pixels ? m.pixels > most.pixels : m.colours > most.colours;
        if (k == 0 || larger) {
            chosen = k;
            most = m;
        }
    }
    reader.select(chosen);
    if (most.alpha) reader.deliverAlpha(true);
    return chosen;
}

}  // namespace bmpline::host
