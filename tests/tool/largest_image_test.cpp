// The largest-image walk that the thumbnailer and the desktop loader share,
// through a host's stream: its cost in stream calls grows with the elements.
#include "host/bmp/largest_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bmp_builder.h"
#include "memory_host.h"

namespace bmpline::test {
namespace {

// `count` elements of 4 x 4, 8 bits, and one of 5 x 5 at `largest`.
std::vector<std::uint8_t> arrayOf(int count, int largest) {
    std::vector<ArrayElement> elements(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        BmpShape& bitmap = elements[static_cast<std::size_t>(k)].bitmap;
        bitmap.headerKind = 64;
        bitmap.width = bitmap.height = k == largest ? 5 : 4;
        bitmap.rows.assign(static_cast<std::size_t>(bitmap.height),
                           std::vector<std::uint8_t>(static_cast<std::size_t>(bitmap.width), 0));
    }
    return buildArray(elements);
}

struct Walk {
    int chosen;
    int calls;  // reads and seeks
};

Walk walk(int count) {
    MemoryHost host(arrayOf(count, count - 2));
    host::BmpReader reader(host.name(), IFF_OPEN_HOSTSTREAMS, "array");
    host.clearCalls();
    const int chosen = host::selectLargestImage(reader);
    return {chosen, host.callsOf('r') + host.callsOf('s')};
}

// Each further 200 elements cost the same: the walk is linear, where one
// that starts from the first element for each grows by more every time.
TEST(LargestImage, WalkCostsTheSameForEachElementWhereverItIs) {
    const Walk w200 = walk(200), w400 = walk(400), w600 = walk(600);
    EXPECT_EQ(w200.chosen, 198);
    EXPECT_EQ(w400.chosen, 398);
    EXPECT_EQ(w600.chosen, 598);
    EXPECT_EQ(w600.calls - w400.calls, w400.calls - w200.calls);
}

}  // namespace
}  // namespace bmpline::test
