// The image description: what reading reports (colour class above all) and what
// writing accepts, with the writer's set-up at open.
#include <gtest/gtest.h>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "module_reset.h"
#include "platform/memory.h"

using namespace bmpline::test;

namespace {

class Description : public ModuleTest {
   protected:
};

// Entry i is (i * step, i * step, i * step).
std::vector<std::uint8_t> ramp(int entries, int step) {
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < entries; ++i) {
        // The product has to fit a byte. The largest values used are 255 * 1, 15 * 17 and 1 * 255,
        // all exactly 255; anything above would wrap in the cast.
        const auto level = static_cast<std::uint8_t>(i * step);
        bgr.insert(bgr.end(), {level, level, level});
    }
    return bgr;
}

// `at` is a byte offset, three per entry in blue, green, red order, so 3 * 128 + 1 = 385 is the
// green of entry 128. The palette is taken by value, leaving the caller's own copy unchanged, and
// at() throws if the offset lies outside it.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bgr, std::size_t at,
                                   std::uint8_t value) {
    bgr.at(at) = value;
    return bgr;
}

// Gray is expected only for an exact ramp that reaches 255: step 1 over 256 entries or step 17
// over 16. One bit is bilevel even when its two colours are red and blue, and 24 bits is RGB.
TEST_F(Description, TheColourClassFollowsTheDepthAndThePalette) {
    struct Case {
        const char* what;
        int bits;
        std::vector<std::uint8_t> paletteBgr;
        std::int16_t colourClass, bitsPerSample;
    };
    // The single-byte changes fall on the first, middle and last entries and on different
    // channels, so a palette check that stops early or compares one channel only would fail here.
    const Case cases[] = {
        {"1 bit, black and white", 1, {0, 0, 0, 255, 255, 255}, IFF_CLASS_BILEVEL, 1},
        {"1 bit, red and blue", 1, {0, 0, 255, 255, 0, 0}, IFF_CLASS_BILEVEL, 1},
        {"8 bits, identity ramp", 8, ramp(256, 1), IFF_CLASS_GRAY, 8},
        {"8 bits, entry 0 blue 1", 8, withByte(ramp(256, 1), 0, 1), IFF_CLASS_PALETTE, 8},
        {"8 bits, entry 128 green 127", 8, withByte(ramp(256, 1), 3 * 128 + 1, 127),
         IFF_CLASS_PALETTE, 8},
        {"8 bits, entry 255 red 254", 8, withByte(ramp(256, 1), 3 * 255 + 2, 254),
         IFF_CLASS_PALETTE, 8},
        {"4 bits, ramp 0, 17 .. 255", 4, ramp(16, 17), IFF_CLASS_GRAY, 4},
        {"4 bits, identity ramp 0 .. 15", 4, ramp(16, 1), IFF_CLASS_PALETTE, 4},
        {"4 bits, entry 15 green 254", 4, withByte(ramp(16, 17), 3 * 15 + 1, 254),
         IFF_CLASS_PALETTE, 4},
        {"4 bits, entry 0 red 1", 4, withByte(ramp(16, 17), 2, 1), IFF_CLASS_PALETTE, 4},
        {"24 bits", 24, {}, IFF_CLASS_RGB, 8},
    };
    for (const Case& c : cases) {
        for (const int kind : {16, 32}) {
            SCOPED_TRACE(testing::Message() << c.what << (kind == 32 ? ", core header" : ""));
            MemoryHost host(buildBmp({.headerKind = kind,
                                      .width = 3,
                                      .height = 2,
                                      .bitCount = c.bits,
                                      .paletteBgr = c.paletteBgr}));
            IffImageDescription d{};
            // 99 is no expected class, so a field that open left unwritten cannot pass the
            // comparison below.
            d.colourClass = 99;
            const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
            ASSERT_EQ(h, 0);
            EXPECT_EQ(d.colourClass, c.colourClass);
            EXPECT_EQ(d.bitsPerSample, c.bitsPerSample);
            // The record keeps the depth of a whole pixel while the description gives bits per
            // sample: a 24-bit image shows 24 here and 8 above.
            EXPECT_EQ(bmpline::lookupHandle(h)->hostBitCount, c.bits);
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        }
    }
}

// The description folds both codings into 2, while the handle record keeps the file's own value.
// RLE8 is therefore 2 in the description but 1 in the record.
TEST_F(Description, BothRunLengthCodingsAreReportedAsCompressionTwo) {
    struct Case {
        const char* what;
        int bits;
        std::uint32_t compression;
        std::int16_t reported;
    };
    const Case cases[] = {{"uncompressed", 8, 0, 0}, {"RLE8", 8, 1, 2}, {"RLE4", 4, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host(buildBmp({.width = 4,
                                  .height = 1,
                                  .bitCount = c.bits,
                                  .compression = c.compression,
                                  .pixelData = {0, 1, 0, 0}}));
        IffImageDescription d{};
        // Markers in the first and last of the four bytes reveal an open that clears or overwrites
        // the whole description.
        d.hostData[0] = 0xA5;
        d.hostData[3] = 0x5A;
        ASSERT_EQ(IFFOPEN(host.name(), HOST_STREAMS, &d), 0);
        EXPECT_EQ(d.compression, c.reported);
        EXPECT_EQ(bmpline::lookupHandle(0)->compression, static_cast<std::int32_t>(c.compression));
        EXPECT_EQ(d.hostData[0], 0xA5) << "the host's four bytes are left alone";
        EXPECT_EQ(d.hostData[3], 0x5A);
        EXPECT_EQ(IFFCLOSE(0), IFF_OK);
    }
}

// The tables fill this by position and the five numbers share one type, so swapping two members
// would compile and silently change what each row tests.
struct Offer {
    const char* what;
    std::int16_t width, height, colourClass, bitsPerSample, compression;
};

TEST_F(Description, WritingRefusesDescriptionsItCannotWrite) {
    // The last row sits just over the line limit: 21845 pixels * 3 bytes = 65535, which padding to
    // a multiple of four raises to 65536. RGB is offered as 8 bits per sample, so 24 is refused.
    const Offer refused[] = {
        {"bilevel with 4 bits", 8, 2, 0, 4, 0},
        {"bilevel with 8 bits", 8, 2, 0, 8, 0},
        {"gray with 1 bit", 8, 2, 1, 1, 0},
        {"gray with 24 bits", 8, 2, 1, 24, 0},
        {"palette with 1 bit", 8, 2, 2, 1, 0},
        {"RGB with 24 bits", 8, 2, 3, 24, 0},
        {"RGB with 4 bits", 8, 2, 3, 4, 0},
        {"class -1", 8, 2, -1, 8, 0},
        {"class 4", 8, 2, 4, 8, 0},
        {"class 7", 8, 2, 7, 1, 0},
        {"width 0", 0, 2, 2, 8, 0},
        {"width -3", -3, 2, 2, 8, 0},
        {"height 0", 8, 0, 2, 8, 0},
        {"height -2", 8, -2, 2, 8, 0},
        {"compression 3", 8, 2, 2, 8, 3},
        {"compression -1", 8, 2, 2, 8, -1},
        {"RGB line of 65536 bytes", 21845, 1, 3, 8, 0},
    };
    for (const Offer& o : refused) {
        SCOPED_TRACE(o.what);
        MemoryHost host;
        IffImageDescription d =
            describeImage(o.width, o.height, o.colourClass, o.bitsPerSample, o.compression);
        // 9 is neither answer, so the 0 expected below must have been written by the refusal
        // itself.
        d.accepted = 9;
        // Open returns handles from 0 upwards, so its error codes come back negated.
        EXPECT_EQ(IFFOPEN(host.name(), 1 | HOST_STREAMS, &d), -IFF_INVALID);
        EXPECT_EQ(d.accepted, 0);
        EXPECT_EQ(host.callsOf('o'), 0) << "no stream was opened";
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    }
}

TEST_F(Description, WritingMapsTheCompressionRequestOntoWhatTheDepthAllows) {
    struct Accepted {
        Offer offer;
        std::int16_t bitCount;
        std::int32_t compression;
    };
    // A compression request of 1 or 2 only asks for run-length coding; the depth picks the stored
    // value, 2 for 4 bits and 1 for 8 bits. Bilevel and RGB drop the request and are still
    // accepted. The widest RGB line is 21844 * 3 = 65532 bytes, already a multiple of four.
    const Accepted cases[] = {
        {{"bilevel", 8, 2, 0, 1, 0}, 1, 0},
        {{"bilevel asking for RLE", 8, 2, 0, 1, 2}, 1, 0},
        {{"gray 4 bits asking 1", 8, 2, 1, 4, 1}, 4, 2},
        {{"palette 4 bits asking 2", 8, 2, 2, 4, 2}, 4, 2},
        {{"gray 8 bits asking 1", 8, 2, 1, 8, 1}, 8, 1},
        {{"palette 8 bits asking 2", 8, 2, 2, 8, 2}, 8, 1},
        {{"palette 8 bits uncompressed", 8, 2, 2, 8, 0}, 8, 0},
        {{"RGB asking 1", 8, 2, 3, 8, 1}, 24, 0},
        {{"RGB line of 65532 bytes", 21844, 1, 3, 8, 0}, 24, 0},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.offer.what);
        MemoryHost host;
        IffImageDescription d = describeImage(c.offer.width, c.offer.height, c.offer.colourClass,
                                              c.offer.bitsPerSample, c.offer.compression);
        const std::int16_t h = IFFOPEN(host.name(), 1 | HOST_STREAMS, &d);
        ASSERT_EQ(h, 0);
        EXPECT_EQ(d.accepted, 1);
        const bmpline::HandleRecord& r = *bmpline::lookupHandle(h);
        EXPECT_EQ(r.hostBitCount, c.bitCount);
        EXPECT_EQ(r.compression, c.compression);
        // The bit count alone cannot tell gray from palette at 4 or 8 bits, so the record has to
        // carry the class as well.
        EXPECT_EQ(r.write.colourClass, c.offer.colourClass);
        EXPECT_EQ(r.width, c.offer.width);
        EXPECT_EQ(r.height, c.offer.height);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(Description, TheWriterStartsWithAGrayPaletteAndACreatedEmptyStream) {
    struct Case {
        std::int16_t colourClass, bits;
        int entries, step;
    };
    // The step is 255 / (entries - 1), which spreads the grays from black to white: 255 / 1, 255 /
    // 15 = 17 and 255 / 255 = 1. RGB has no palette, hence zero entries.
    const Case cases[] = {{0, 1, 2, 255}, {1, 4, 16, 17}, {2, 8, 256, 1}, {3, 8, 0, 0}};
    for (const Case& c : cases) {
        for (const std::uint16_t mode : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "class " << c.colourClass << ", mode " << mode);
            MemoryHost host;
            IffImageDescription d = describeImage(5, 2, c.colourClass, c.bits);
            ASSERT_EQ(IFFOPEN(host.name(), mode | HOST_STREAMS, &d), 0);
            const bmpline::HandleRecord& r = *bmpline::lookupHandle(0);
            EXPECT_EQ(host.openName, host.name());
            // 0x8302 is 33538, above the int16_t maximum, and the cast turns it into -31998.
            // Comparing with the plain literal would test for a different number.
            EXPECT_EQ(host.openFlags, static_cast<std::int16_t>(0x8302));
            EXPECT_EQ(host.openPermission, 0x1B6);
            EXPECT_EQ(host.callsOf('w'), 0) << "nothing is written at open";
            EXPECT_EQ(r.headerKind, 16);
            EXPECT_EQ(r.wideHeader, 1);
            // The headers wait because the host may still change the header kind through
            // IFFCONTROL after opening, as the fault tests do before their first line.
            EXPECT_EQ(r.write.stage, bmpline::WRITER_HEADERS_PENDING);
            if (c.entries == 0) {
                EXPECT_EQ(r.palette, nullptr);
            } else {
                ASSERT_NE(r.palette, nullptr);
                EXPECT_EQ(std::vector<std::uint8_t>(r.palette, r.palette + 3 * c.entries),
                          ramp(c.entries, c.step));
            }
            EXPECT_EQ(IFFCLOSE(0), IFF_OK);
        }
    }
}

// `accepted` judges the description alone, not the outcome of the open. It stays 1 in both
// failures here, unlike a refused description, which sets it to 0.
TEST_F(Description, AWriterThatCannotStartFreesItsSlotWithTheDescriptionAccepted) {
    {
        SCOPED_TRACE("no memory for the palette");
        MemoryHost host;
        IffImageDescription d = describeImage(5, 2, IFF_CLASS_GRAY, 8);
        // The count depends on the order of allocations inside open; a new one ahead of the
        // palette would move the fault to a different place.
        bmpline::failAllocationAfter(2);  // the record, then the palette
        EXPECT_EQ(IFFOPEN(host.name(), 1 | HOST_STREAMS, &d), -IFF_NOMEMORY);
        // The armed fault is not part of the host object, so it has to be switched off by hand
        // before later code allocates again.
        bmpline::failAllocationAfter(0);
        EXPECT_EQ(d.accepted, 1);
        // The palette is allocated before the stream is opened, so this failure leaves no stream
        // to close.
        EXPECT_EQ(host.callsOf('o'), 0);
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    }
    {
        SCOPED_TRACE("the open callback fails");
        MemoryHost host;
        // By the time this callback fails the record and palette already exist, so the error path
        // has to give up the slot as well as return the code.
        host.failOpenAt = 1;
        IffImageDescription d = describeImage(5, 2, IFF_CLASS_GRAY, 8);
        EXPECT_EQ(IFFOPEN(host.name(), 2 | HOST_STREAMS, &d), -IFF_OPENFAILED);
        EXPECT_EQ(d.accepted, 1);
        EXPECT_EQ(host.callsOf('c'), 0) << "a stream that never opened is not closed";
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    }
}

}  // namespace
