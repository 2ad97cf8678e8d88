// The handle table, handle lookup for every operation, open modes and IFFCLOSE.
#include "api/handles.h"

#include <gtest/gtest.h>

#include <array>

#include "bmp_builder.h"
#include "memory_host.h"
#include "module_reset.h"
#include "platform/memory.h"

using namespace bmpline::test;

namespace {

// A 2 x 1 24-bit file: no palette, one stored line of 8 bytes.
std::vector<std::uint8_t> tinyFile() {
    return buildBmp({.width = 2, .height = 1, .bitCount = 24, .rows = {{1, 2, 3, 4, 5, 6}}});
}

class HandleTable : public ModuleTest {
   protected:
};

TEST_F(HandleTable, FourOpensFillTheTableAndAFifthGetsMinusOne) {
    // One host per open, so that calls on each stream can be counted separately.
    std::array<MemoryHost, 5> hosts;
    std::array<IffImageDescription, 5> descriptions{};
    for (std::int16_t i = 0; i < 4; ++i) {
        hosts[i].data = tinyFile();
        ASSERT_EQ(IFFOPEN(hosts[i].name(), HOST_STREAMS, &descriptions[i]), i);
    }
    hosts[4].data = tinyFile();
    // Marker values in the description. They must survive, because a refused open writes nothing
    // to it.
    descriptions[4].width = 99;
    descriptions[4].accepted = 77;
    // Handles are numbers from 0 up, so IFFOPEN reports an error as the negated code.
    EXPECT_EQ(IFFOPEN(hosts[4].name(), HOST_STREAMS, &descriptions[4]), -IFF_NOHANDLE);
    EXPECT_EQ(hosts[4].calls.size(), 0u) << "a full table opens no stream";
    EXPECT_EQ(descriptions[4].width, 99);
    EXPECT_EQ(descriptions[4].accepted, 77);
}

TEST_F(HandleTable, TheLowestFreeSlotIsTakenAgain) {
    std::array<MemoryHost, 4> hosts;
    std::array<IffImageDescription, 4> d{};
    for (std::int16_t i = 0; i < 4; ++i) {
        hosts[i].data = tinyFile();
        ASSERT_EQ(IFFOPEN(hosts[i].name(), HOST_STREAMS, &d[i]), i);
    }
    ASSERT_EQ(IFFCLOSE(1), IFF_OK);
    EXPECT_EQ(IFFOPEN(hosts[1].name(), HOST_STREAMS, &d[1]), 1);
    // Slot 2 is freed before slot 0, yet the next open must return 0. A table that reused the slot
    // freed first would return 2.
    ASSERT_EQ(IFFCLOSE(2), IFF_OK);
    ASSERT_EQ(IFFCLOSE(0), IFF_OK);
    EXPECT_EQ(IFFOPEN(hosts[0].name(), HOST_STREAMS, &d[0]), 0);
    EXPECT_EQ(IFFOPEN(hosts[2].name(), HOST_STREAMS, &d[2]), 2);
}

TEST_F(HandleTable, AnOpenRecordStartsWithTheOpenDefaults) {
    MemoryHost host(tinyFile());
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    ASSERT_EQ(h, 0);
    // Refers to the record in the table itself, so it may be used only while the handle is open.
    const bmpline::HandleRecord& record = *bmpline::lookupHandle(h);
    EXPECT_EQ(record.sampleLayout, IFF_LAYOUT_SCALED);
    EXPECT_EQ(record.mode, 0);
    EXPECT_EQ(record.lastError, 0);
    // The record holds the caller's pointer, so the description has to live as long as the handle.
    EXPECT_EQ(record.description, &d);
    EXPECT_GE(record.file, 0);
    EXPECT_EQ(record.currentLine, 0);
}

using Operation = std::int16_t (*)(std::int16_t);
// The lambdas in the table capture nothing, which lets them convert to this plain function
// pointer.
struct NamedOperation {
    const char* name;
    Operation call;
};
// Apart from the handle, the arguments are usable ones, so a refusal can be put down to the
// handle. The 16-byte buffers have room for the 6-byte line of the test file.
const NamedOperation EVERY_OPERATION[] = {
    {"IFFCLOSE", [](std::int16_t h) { return IFFCLOSE(h); }},
    {"IFFGETLINE",
     [](std::int16_t h) {
         std::uint8_t line[16] = {};
         return IFFGETLINE(h, 1, line, 0);
     }},
    {"IFFPUTLINE",
     [](std::int16_t h) {
         const std::uint8_t line[16] = {};
         return IFFPUTLINE(h, 1, line, 0);
     }},
    {"IFFSEEK", [](std::int16_t h) { return IFFSEEK(h, 0); }},
    {"IFFCONTROL",
     [](std::int16_t h) {
         std::int16_t size = 0;
         return IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &size);
     }},
};

TEST_F(HandleTable, EveryOperationRefusesAHandleThatIsNotOpen) {
    // Slot 0 stays open throughout; 1 was opened and closed; 2 was never used.
    MemoryHost host(tinyFile()), closed(tinyFile());
    IffImageDescription d{}, e{};
    ASSERT_EQ(IFFOPEN(host.name(), HOST_STREAMS, &d), 0);
    ASSERT_EQ(IFFOPEN(closed.name(), HOST_STREAMS, &e), 1);
    ASSERT_EQ(IFFCLOSE(1), IFF_OK);
    // Taken after the opens, so the comparison at the end covers just the refused calls.
    const std::size_t callsBefore = host.calls.size();
    for (const NamedOperation& op : EVERY_OPERATION) {
        // Covers a value below the table, one just past its last slot 3, a slot never used, a slot
        // already closed, and the lowest 16-bit number.
        for (const std::int16_t handle : {std::int16_t{-1}, std::int16_t{4}, std::int16_t{2},
                                          std::int16_t{1}, std::int16_t{-32768}}) {
            SCOPED_TRACE(testing::Message() << op.name << "(" << handle << ")");
            EXPECT_EQ(op.call(handle), IFF_INVALID);
        }
    }
    EXPECT_EQ(host.calls.size(), callsBefore) << "the open handle was not touched";
    EXPECT_EQ(bmpline::lookupHandle(0)->lastError, 0);
    // Two pixels of three bytes. The read succeeds, so slot 0 still works after all the refusals.
    std::uint8_t line[6];
    EXPECT_EQ(IFFGETLINE(0, 1, line, 0), IFF_OK);
}

TEST_F(HandleTable, ModeNumbersAboveThreeAreRefusedBeforeAnyStreamOpens) {
    // Several values have clear low bits: 0x100 and 0x4000 would pass for mode 0 if the number
    // were cut down to two bits. 0x8004 combines the no-effect flag with the number 4, which must
    // still be refused.
    for (const std::uint16_t mode : {4, 5, 7, 0x7F, 0x100, 0x4000, 0x8004, 0xFFFF}) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << mode);
        MemoryHost host(tinyFile());
        // A filled description leaves the mode as the reason for the refusal.
        IffImageDescription d = describeImage(2, 1, IFF_CLASS_RGB, 8);
        EXPECT_EQ(IFFOPEN(host.name(), mode | HOST_STREAMS, &d), -IFF_INVALID);
        EXPECT_EQ(host.callsOf('o'), 0);
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr) << "the slot was freed";
    }
}

TEST_F(HandleTable, TheNoEffectFlagLeavesTheModeNumberAlone) {
    // Pairs the mode passed to IFFOPEN with the number kept in the record and the flags the host's
    // open callback receives.
    struct Case {
        std::uint16_t mode;
        std::int16_t modeNumber;
        std::int16_t streamFlags;
    };
    // Modes 0 and 3 open the stream with one set of flags, modes 1 and 2 with another. The casts
    // are needed because these constants exceed the range of a signed 16-bit integer and braces
    // forbid narrowing.
    const Case cases[] = {
        {0x8000, 0, static_cast<std::int16_t>(0x8000)},
        {0x8001, 1, static_cast<std::int16_t>(0x8302)},
        {0x8002, 2, static_cast<std::int16_t>(0x8302)},
        {0x8003, 3, static_cast<std::int16_t>(0x8000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode);
        MemoryHost host(tinyFile());
        IffImageDescription d = describeImage(2, 1, IFF_CLASS_RGB, 8);
        const std::int16_t h = IFFOPEN(host.name(), c.mode | HOST_STREAMS, &d);
        ASSERT_EQ(h, 0);
        // The record keeps the bare number: 0x8002 is stored as 2.
        EXPECT_EQ(bmpline::lookupHandle(h)->mode, c.modeNumber);
        EXPECT_EQ(host.openFlags, c.streamFlags);
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

TEST_F(HandleTable, NoMemoryForTheRecordLeavesEverythingAsItWas) {
    MemoryHost host(tinyFile());
    IffImageDescription d{};
    d.width = 99;
    d.accepted = 77;
    // Makes the allocation in the next open fail. The setting is global to the module, so it is
    // put back to 0 straight after the call, before anything else allocates.
    bmpline::failAllocationAfter(1);
    EXPECT_EQ(IFFOPEN(host.name(), HOST_STREAMS, &d), -IFF_NOMEMORY);
    bmpline::failAllocationAfter(0);
    // No callback ran, so the failure came before the stream was opened and there is nothing to
    // close.
    EXPECT_EQ(host.calls.size(), 0u);
    EXPECT_EQ(d.width, 99);
    EXPECT_EQ(d.accepted, 77);
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    // The same host and description now open in slot 0, so the failed attempt did not use up the
    // slot.
    EXPECT_EQ(IFFOPEN(host.name(), HOST_STREAMS, &d), 0);
}

TEST_F(HandleTable, ClosingReleasesTheSlotOnceAndClosesTheStream) {
    MemoryHost host(tinyFile());
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(host.name(), HOST_STREAMS, &d);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    EXPECT_EQ(host.openStreams(), 0);
    EXPECT_EQ(bmpline::lookupHandle(h), nullptr);
    // The second close is refused at handle lookup. It never reaches the stream, which is why the
    // close count below stays at 1.
    EXPECT_EQ(IFFCLOSE(h), IFF_INVALID);
    EXPECT_EQ(host.callsOf('c'), 1);
}

TEST_F(HandleTable, AFailingCloseCallbackStillFreesTheSlot) {
    // Reading and writing modes are both covered, as closing a written file may involve more work
    // than closing a read one.
    for (const std::uint16_t mode : {0, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MemoryHost host(tinyFile());
        // The first close call on this host fails.
        host.failCloseAt = 1;
        IffImageDescription d = describeImage(2, 1, IFF_CLASS_RGB, 8);
        const std::int16_t h = IFFOPEN(host.name(), mode | HOST_STREAMS, &d);
        ASSERT_EQ(h, 0);
        // The failure is reported, but the handle is gone all the same, so a caller must not try
        // to close it again.
        EXPECT_EQ(IFFCLOSE(h), IFF_CLOSEFAILED);
        EXPECT_EQ(bmpline::lookupHandle(h), nullptr);
        MemoryHost next(tinyFile());
        IffImageDescription e{};
        // A new open receives the same number, which proves that the slot is usable again and not
        // just hidden from lookup.
        EXPECT_EQ(IFFOPEN(next.name(), HOST_STREAMS, &e), h);
        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

}  // namespace
