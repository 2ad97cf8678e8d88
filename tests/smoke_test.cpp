/*
 * Writes a small image into memory, reads it back through a second host and compares the lines,
 * for each combination of header kind, bit depth and compression value. The reader is built from
 * the writer's bytes after IFFCLOSE, so it sees the finished file.
 */
#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "memory_host.h"

using namespace bmpline::test;

TEST(Smoke, WriteThenReadEveryKind) {
    for (int kind : {16, 32, 64, 65}) {
        for (int bits : {1, 4, 8, 24}) {
            for (int rle : {0, 1}) {
                SCOPED_TRACE(testing::Message() << kind << " " << bits << " " << rle);
                MemoryHost host;
                const std::int16_t cls = bits == 1 ? 0 : bits == 24 ? 3 : 2;
                // For 24-bit images the description gives 8 bits together with class 3.
                IffImageDescription d = describeImage(7, 3, cls, bits == 24 ? 8 : bits, rle);
                std::int16_t h = IFFOPEN(host.name(), 1 | HOST_STREAMS, &d);
                ASSERT_GE(h, 0);
                ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
                // The layout is set before the line size is asked, so that the buffer fits lines
                // in that layout.
                ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
                std::int16_t lineSize = 0;
                ASSERT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineSize), IFF_OK);
                const int max = bits == 24 ? 256 : 1 << bits;
                std::vector<std::uint8_t> lines(3 * lineSize);
                // Values stay below the number a pixel can take, for example 0 to 15 at 4 bits; a
                // larger one could not come back unchanged.
                for (size_t i = 0; i < lines.size(); ++i) lines[i] = (i * 7 / 3) % max;
                ASSERT_EQ(IFFPUTLINE(h, 3, lines.data(), 0), IFF_OK);
                ASSERT_EQ(IFFCLOSE(h), IFF_OK);
                MemoryHost reader(host.bytes());
                IffImageDescription r{};
                h = IFFOPEN(reader.name(), HOST_STREAMS, &r);
                ASSERT_GE(h, 0);
                EXPECT_EQ(r.width, 7);
                EXPECT_EQ(r.height, 3);
                ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
                std::vector<std::uint8_t> back(lines.size());
                ASSERT_EQ(IFFGETLINE(h, 3, back.data(), 0), IFF_OK);
                EXPECT_EQ(back, lines);
                ASSERT_EQ(IFFCLOSE(h), IFF_OK);
            }
        }
    }
}
