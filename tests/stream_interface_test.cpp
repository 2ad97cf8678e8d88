// The stream interface's optional entries serve whatever stream fills them, not
// only the default streams: a stream in memory that lends its bytes (and now
// and then declines) gives the same lines and files as the host's five
// callbacks alone.
#include <gtest/gtest.h>

#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "module_reset.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The host whose bytes the entries below lend, and which of their calls decline.
MemoryHost* lender = nullptr;
int lendCalls = 0;
int declineEvery = 0;  // 0: never

bool declines() { return declineEvery != 0 && ++lendCalls % declineEvery == 0; }

const std::uint8_t* takeFromHost(std::int16_t, std::uint16_t count) {
    if (declines() || lender->position + count > lender->data.size()) {
        return nullptr;
    }
    const std::uint8_t* taken = lender->data.data() + lender->position;
    lender->position += count;
    return taken;
}

// Lends exactly what is wanted, so the decoder meets windows no larger than asked.
const std::uint8_t* slideOverHost(std::int16_t, std::size_t used, std::size_t wanted,
                                  std::size_t& held) {
    lender->position += used;
    held = std::min(wanted, lender->data.size() - lender->position);
    return lender->data.data() + lender->position;
}

std::uint8_t* reserveInHost(std::int16_t, std::uint16_t count) {
    if (declines()) {
        return nullptr;
    }
    const std::size_t at = lender->position;
    if (lender->data.size() < at + count) {
        lender->data.resize(at + count);
    }
    lender->position += count;
    return lender->data.data() + at;
}

class OptionalEntries : public ModuleTest {
   protected:
    void TearDown() override {
        ModuleTest::TearDown();
        lender = nullptr;
        lendCalls = 0;
        declineEvery = 0;
    }
};

// A width x height 8-bit palette image of varied pixels, as the host gives it.
Bytes hostPixels(int width, int height) {
    Bytes pixels(static_cast<std::size_t>(width * height));
    std::uint32_t state = 7;
    for (std::uint8_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>((state >> 24) < 160 ? state >> 16 : 40);  // runs and noise
    }
    return pixels;
}

Bytes writeImage(MemoryHost& host, const Bytes& pixels, int width, std::int16_t compression,
                 bool reserving) {
    const int height = static_cast<int>(pixels.size()) / width;
    IffImageDescription d =
        describeImage(static_cast<std::int16_t>(width), static_cast<std::int16_t>(height),
                      IFF_CLASS_PALETTE, 8, compression);
    const std::int16_t h = IFFOPEN(host.name(), 1 | HOST_STREAMS, &d);
    EXPECT_GE(h, 0);
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    if (reserving) {
        lender = &host;
        bmpline::lookupHandle(h)->streams.reserveWriteProc = reserveInHost;
    }
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(IFFPUTLINE(h, 1, pixels.data() + y * width, 0), IFF_OK);
    }
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    return host.bytes();
}

// Every line of the file in layout 1, read through the host's callbacks, or
// with one of the optional entries set to lend from the host's bytes.
enum class Lending { none, take, slide };
Bytes readImage(const Bytes& file, Lending lending) {
    MemoryHost host(file);
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    EXPECT_GE(h, 0);
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    lender = &host;
    bmpline::StreamInterface& streams = bmpline::lookupHandle(h)->streams;
    if (lending == Lending::take) {
        streams.takeReadProc = takeFromHost;
    } else if (lending == Lending::slide) {
        streams.slideReadProc = slideOverHost;
    }
    host.clearCalls();
    Bytes lines(static_cast<std::size_t>(d.width * d.height));
    EXPECT_EQ(IFFGETLINE(h, static_cast<std::uint16_t>(d.height), lines.data(), 0), IFF_OK);
    if (lending == Lending::take) {
        EXPECT_EQ(host.callsOf('r'), lendCalls / declineEvery) << "one read per declined line";
    } else if (lending == Lending::slide) {
        EXPECT_EQ(host.callsOf('r'), 0) << "every coded byte came from the windows lent";
    }
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    return lines;
}

TEST_F(OptionalEntries, LinesTakenFromALendingStreamAreTheLinesRead) {
    MemoryHost host;
    const Bytes pixels = hostPixels(37, 20);
    const Bytes file = writeImage(host, pixels, 37, 0, false);
    EXPECT_EQ(readImage(file, Lending::none), pixels);
    declineEvery = 3;  // a declined line is read through readProc instead
    EXPECT_EQ(readImage(file, Lending::take), pixels);
    EXPECT_GT(lendCalls, 0);
}

TEST_F(OptionalEntries, RleDataInLentWindowsDecodeAsReadData) {
    MemoryHost host;
    const Bytes pixels = hostPixels(300, 160);  // coded data of several 12000-byte windows
    const Bytes file = writeImage(host, pixels, 300, 1, false);
    ASSERT_GT(file.size(), 3u * 12000);
    EXPECT_EQ(readImage(file, Lending::none), pixels);
    EXPECT_EQ(readImage(file, Lending::slide), pixels);
}

TEST_F(OptionalEntries, LinesBuiltInReservedRoomMakeTheSameFile) {
    const Bytes pixels = hostPixels(37, 20);
    MemoryHost plain, reserving;
    const Bytes expected = writeImage(plain, pixels, 37, 0, false);
    declineEvery = 4;  // a declined line goes out through writeProc
    EXPECT_EQ(writeImage(reserving, pixels, 37, 0, true), expected);
    EXPECT_GT(lendCalls, 0);
    EXPECT_EQ(readImage(expected, Lending::none), pixels);
}

}  // namespace
