// Every stream call and every allocation of a full read and a full write,
// failed in turn: the failure gives its documented code at the exported call
// that made it, the calls before it are untouched, the host then closes
// cleanly, nothing leaks, no handle is left behind, and a mode-1 file whose
// writing failed is not finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "memory_host.h"
#include "platform/memory.h"
#include "read_fixtures.h"

// Present only in sanitizer builds.
#if defined(__ELF__)
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
#endif

namespace {

using namespace bmpline::test;
using Bytes = std::vector<std::uint8_t>;

// One exported call of a run: what it returned, the line it delivered, and the
// range of the host's stream calls it made.
struct Step {
    // 'C' has its own letter because writeAll closes again only after a failed close, and the
    // result of that second call tells whether the handle was still held.
    char what;  // 'o' open, 'a' alpha on, 's' select, 'g' get line, 'p' put line, 'c' close,
                // 'C' close again
    std::int16_t result;
    // Filled in by readAll after the step is recorded, and empty for other kinds of step.
    Bytes line;
    // The range is half open and indexes the run's calls: 4 and 6 mean calls 4 and 5, and equal
    // values mean that the step made no stream call.
    std::size_t firstCall;
    std::size_t endCall;
};

// A run without faults gives the trace the others are measured against. It tells how many calls
// there are to fail, which step made each, and what the results, lines and file should be.
struct Trace {
    std::vector<Step> steps;
    std::vector<StreamCall> calls;
    Bytes beforeClose;  // writing: the file as the last line left it
    Bytes file;         // writing: the file after close
};

// In place of a byte count to fall short by: the failure value 0xFFFF.
constexpr int ERROR_VALUE = -1;

// Says only how a transfer fails. Which one fails is set apart from this, through failReadAt or
// failWriteAt.
void failTransfers(MemoryHost& host, int shortBy) {
    host.failWithErrorValue = shortBy == ERROR_VALUE;
    host.shortBy = shortBy == ERROR_VALUE ? 1 : shortBy;
}

// Bytes a failed transfer of `count` still moves.
int movedBy(int count, int shortBy) {
    // Must agree with what failTransfers sets up, since the tests derive the expected file from
    // it. Of 14 bytes, short by 1 leaves 13, while short by 65535 and the error value both leave
    // 0.
    return shortBy == ERROR_VALUE ? 0 : std::max(0, count - shortBy);
}

// Runs one exported call and notes which stream calls it made, by taking the length of the host's
// call list before and after. The result is recorded before the caller looks at it, so a failing
// call is in the trace too.
template <class Call>
std::int16_t step(Trace& run, MemoryHost& host, char what, Call call) {
    const std::size_t first = host.calls.size();
    const std::int16_t rc = call();
    run.steps.push_back({what, rc, {}, first, host.calls.size()});
    return rc;
}

// Counts from 1, like the host's fail-at numbers. With no such call the test is marked as failed
// but goes on with index 0.
std::size_t nthCallIndex(const Trace& run, char kind, int n) {
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
        // The order of the two conditions matters: n is counted down only for a call of the wanted
        // kind.
        if (run.calls[i].kind == kind && --n == 0) {
            return i;
        }
    }
    ADD_FAILURE() << "no call " << n << " of kind " << kind;
    return 0;
}

// The layout, line-size and header-kind calls in readAll and writeAll are not steps, so a stream
// call looked up here that one of them had made would be reported as outside.
std::size_t stepOf(const Trace& run, std::size_t call) {
    for (std::size_t s = 0; s < run.steps.size(); ++s) {
        if (call >= run.steps[s].firstCall && call < run.steps[s].endCall) {
            return s;
        }
    }
    ADD_FAILURE() << "stream call " << call << " made outside any step";
    return 0;
}

int count(const Trace& run, char kind) {
    return static_cast<int>(std::count_if(run.calls.begin(), run.calls.end(),
                                          [kind](const StreamCall& c) { return c.kind == kind; }));
}

// The write tests compare this text with literals such as "o=0 p=0 p=0 p=0 c=0 ", so its form,
// including the blank after the last step, is part of what they check.
std::string describe(const Trace& run) {
    std::string s;
    for (const Step& st : run.steps) {
        s += std::string(1, st.what) + "=" + std::to_string(st.result) + " ";
    }
    return s;
}

// Compares the steps before upTo and stops quietly if the run is shorter. Callers therefore check
// the number of steps themselves.
void expectSameSteps(const Trace& clean, const Trace& run, std::size_t upTo) {
    for (std::size_t i = 0; i < upTo && i < run.steps.size(); ++i) {
        EXPECT_EQ(run.steps[i].what, clean.steps[i].what) << "step " << i;
        EXPECT_EQ(run.steps[i].result, clean.steps[i].result) << "step " << i;
        EXPECT_EQ(run.steps[i].line, clean.steps[i].line) << "line of step " << i;
    }
}

// For a fault that turned out to have no effect. A reading trace leaves file empty on both sides,
// so there the last comparison holds by itself.
void expectSameRun(const Trace& clean, const Trace& run) {
    ASSERT_EQ(run.steps.size(), clean.steps.size()) << describe(run);
    expectSameSteps(clean, run, clean.steps.size());
    EXPECT_EQ(run.file, clean.file);
}

// The step that met the fault fails with `code`; the host then closes, and
// the close succeeds.
void expectFailureAt(const Trace& clean, const Trace& run, std::size_t s, std::int16_t code) {
    SCOPED_TRACE(describe(run));
    ASSERT_GT(run.steps.size(), s);
    expectSameSteps(clean, run, s);
    const char what = clean.steps[s].what;
    EXPECT_EQ(run.steps[s].what, what);
    // Open has to tell a code from a handle and returns it negated; the other calls return it as
    // it is.
    EXPECT_EQ(run.steps[s].result, what == 'o' ? -code : code);
    // A failed open leaves no handle to close, so the run ends there. After any other step but the
    // close, exactly one more must follow: the host's close, and it must succeed.
    if (what == 'o') {
        EXPECT_EQ(run.steps.size(), 1u);
    } else if (what != 'c') {
        ASSERT_EQ(run.steps.size(), s + 2);
        EXPECT_EQ(run.steps[s + 1].what, 'c');
        EXPECT_EQ(run.steps[s + 1].result, IFF_OK);
    }
}

// Nothing of a failed run stays behind: its stream is closed and all four
// handles open again.
void expectNothingLeft(const MemoryHost& host) {
    EXPECT_EQ(host.openStreams(), 0);
    // Static because this runs after every faulted run, and the same small file does each time.
    static const Bytes small = buildBmp({.width = 3, .height = 1, .bitCount = 1});
    // The four hosts have to outlive the four handles, which are closed at the end of this
    // function.
    MemoryHost hosts[4];
    std::int16_t handles[4];
    for (int i = 0; i < 4; ++i) {
        hosts[i].data = small;
        IffImageDescription d{};
        handles[i] = IFFOPEN(hosts[i].name(), HOST_STREAMS, &d);
        // Slots are given out from 0 upwards, so a slot still held by the failed run would shift
        // the numbers or make the last open fail.
        EXPECT_EQ(handles[i], i) << "a handle was left behind";
    }
    for (std::int16_t h : handles) {
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

void expectNoLeaks() {
#if defined(__ELF__)
    // The symbol is weak: without the leak checker its address is null and the check is skipped.
    // The recoverable form lets the process go on after a leak, so it can be called after each
    // test.
    if (__lsan_do_recoverable_leak_check != nullptr) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked";
    }
#endif
}

// ---- reading ----

// Opens, reads every line of every image (selecting each after the first),
// and closes; the host stops at the first failure and closes.
Trace readAll(MemoryHost& host, const ReadFixture& f) {
    Trace run;
    IffImageDescription d{};
    const std::int16_t h =
        step(run, host, 'o', [&] { return IFFOPEN(host.name(), HOST_STREAMS, &d); });
    if (h >= 0) {
        // Without alpha the step is not made at all, so such a trace has no 'a'. A failure here
        // skips the images and goes straight to the close.
        bool ok = !f.alpha || step(run, host, 'a', [&] {
                                  return IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr);
                              }) == IFF_OK;
        for (int image = 0; ok && image < f.images; ++image) {
            // Open leaves image 0 selected, so selection starts with the second image.
            if (image > 0) {
                ok = step(run, host, 's', [&] {
                         return IFFCONTROL(h, IFFC_SELECTIMAGE, 0, image, nullptr);
                     }) == IFF_OK;
            }
            std::int16_t lineBytes = 0;
            // Layout and line size are asked for again for each image because an array can mix
            // depths, as the alpha arrays do with 8, 24 and 1 bit. They are checked on the spot
            // and are not steps.
            EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
            EXPECT_EQ(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes), IFF_OK);
            // A BMP height can be negative for rows stored from the top down, so the number of
            // lines is its absolute value.
            for (int y = 0; ok && y < std::abs(d.height); ++y) {
                // The buffer starts as zeros, so bytes that a call leaves alone compare equal
                // between two runs.
                Bytes line(static_cast<std::size_t>(lineBytes));
                ok = step(run, host, 'g', [&] { return IFFGETLINE(h, 1, line.data(), 0); }) ==
                     IFF_OK;
                // Stored for a failed call too, but expectFailureAt compares lines only before the
                // failing step.
                run.steps.back().line = line;
            }
        }
        step(run, host, 'c', [&] { return IFFCLOSE(h); });
    }
    // Copied after the close, so that the stream calls made by closing are in the trace.
    run.calls = host.calls;
    return run;
}

// Every seek the reader makes must land where it asked, or its call fails; a
// seek to the end answers with the file's length, which nothing can check.
bool isCheckedSeek(const Trace& clean, std::size_t call) { return clean.calls[call].origin != 2; }

// A seek to the end answering a wrong length: the chain's bounds move by a byte,
// so any result of the reading set is possible, but never a crash or a stuck handle.
void expectOnlyReadingCodes(const Trace& run) {
    SCOPED_TRACE(describe(run));
    for (const Step& st : run.steps) {
        // The permitted codes differ from step to step; open's are negated. The close falls under
        // default and has to succeed whatever went wrong before.
        switch (st.what) {
            case 'o':
                EXPECT_TRUE(st.result >= 0 || st.result == -IFF_NOMEMORY ||
                            st.result == -IFF_BADFORMAT || st.result == -IFF_READFAILED ||
                            st.result == -IFF_SEEKFAILED);
                break;
            case 's':
                EXPECT_TRUE(st.result == IFF_OK || st.result == IFF_NOMEMORY ||
                            st.result == IFF_BADFORMAT || st.result == IFF_READFAILED ||
                            st.result == IFF_SEEKFAILED);
                break;
            case 'a':
                EXPECT_TRUE(st.result == IFF_OK || st.result == IFF_UNSUPPORTED ||
                            st.result == IFF_BADFORMAT);
                break;
            case 'g':
                EXPECT_TRUE(st.result == IFF_OK || st.result == IFF_READFAILED);
                break;
            default:
                EXPECT_EQ(st.result, IFF_OK);
        }
    }
}

// Each fixture is first read without a fault. The tests then repeat the read with one call failing
// at a time and compare with that trace, up to the step that met the fault.
class ReadFaults : public testing::TestWithParam<ReadFixture> {
   protected:
    void SetUp() override {
        MemoryHost host(GetParam().file);
        clean = readAll(host, GetParam());
        for (const Step& st : clean.steps) {
            ASSERT_GE(st.result, 0) << describe(clean);
            ASSERT_TRUE(st.what != 'a' || st.result == IFF_OK) << describe(clean);
        }
        // The close being last is relied on later, where steps.size() - 1 stands for the close.
        ASSERT_EQ(clean.steps.back().what, 'c');
    }
    void TearDown() override { expectNoLeaks(); }

    // arm is a plain function pointer, so the lambdas passed in cannot capture. The number of the
    // call and the shortfall reach them as arguments instead.
    Trace faultedRun(void (*arm)(MemoryHost&, int, int), int n, int shortBy = 1) {
        MemoryHost host(GetParam().file);
        arm(host, n, shortBy);
        Trace run = readAll(host, GetParam());
        // Has to come before the check that follows: its four opens allocate, and a failure still
        // armed would hit one of them.
        bmpline::failAllocationAfter(0);
        expectNothingLeft(host);
        return run;
    }

    Trace clean;
};

TEST_P(ReadFaults, EveryShortReadFailsTheCallThatMadeIt) {
    // The three ways to fail are one byte missing, nothing delivered, and the failure value in
    // place of a count.
    for (int shortBy : {1, 65535, ERROR_VALUE}) {
        for (int n = 1; n <= count(clean, 'r'); ++n) {
            SCOPED_TRACE(testing::Message() << "read " << n << " short by " << shortBy);
            const Trace run = faultedRun(
                [](MemoryHost& h, int at, int by) {
                    h.failReadAt = at;
                    failTransfers(h, by);
                },
                n, shortBy);
            // Looking the call up in the clean trace is enough, since both runs make the same
            // calls until the fault.
            const std::size_t call = nthCallIndex(clean, 'r', n);
            const StreamCall& c = clean.calls[call];
            // A read that already came up short (the end of the RLE data) loses nothing more.
            const int delivered = std::min(c.origin, movedBy(c.count, shortBy));
            // Suppose a read asked for 512 bytes and got the last 24. Short by 1 allows 511, so
            // the 24 still arrive and the run must not differ. Short by 65535 allows 0, and the
            // call has to fail.
            if (delivered == c.origin) {
                expectSameRun(clean, run);
            } else {
                expectFailureAt(clean, run, stepOf(clean, call), IFF_READFAILED);
            }
        }
    }
}

TEST_P(ReadFaults, EverySeekIsCheckedOrHarmless) {
    for (int n = 1; n <= count(clean, 's'); ++n) {
        SCOPED_TRACE(testing::Message() << "seek " << n);
        const Trace run = faultedRun([](MemoryHost& h, int at, int) { h.failSeekAt = at; }, n);
        const std::size_t call = nthCallIndex(clean, 's', n);
        if (isCheckedSeek(clean, call)) {
            expectFailureAt(clean, run, stepOf(clean, call), IFF_SEEKFAILED);
        } else {
            expectOnlyReadingCodes(run);
        }
    }
}

TEST_P(ReadFaults, OpenAndCloseCallbacksFail) {
    const Trace opened = faultedRun([](MemoryHost& h, int, int) { h.failOpenAt = 1; }, 1);
    expectFailureAt(clean, opened, 0, IFF_OPENFAILED);
    const Trace closed = faultedRun([](MemoryHost& h, int, int) { h.failCloseAt = 1; }, 1);
    // A reader's failing close is its last step. Unlike writeAll, readAll does not call close a
    // second time.
    expectFailureAt(clean, closed, clean.steps.size() - 1, IFF_CLOSEFAILED);
}

TEST_P(ReadFaults, EveryAllocationFailsTheCallThatMadeIt) {
    // The number of allocations is not known beforehand, so n grows until a run passes unharmed.
    int n = 1;
    for (; n < 64; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        const Trace run =
            faultedRun([](MemoryHost&, int at, int) { bmpline::failAllocationAfter(at); }, n);
        // Finds the first step whose result differs from the clean run. If there is none and the
        // lengths agree, no allocation failed and n is past the last one.
        std::size_t s = 0;
        while (s < run.steps.size() && s < clean.steps.size() &&
               run.steps[s].result == clean.steps[s].result) {
            ++s;
        }
        if (s == clean.steps.size() && run.steps.size() == s) {
            expectSameRun(clean, run);
            break;  // past the last allocation
        }
        expectFailureAt(clean, run, s, IFF_NOMEMORY);
    }
    EXPECT_LT(n, 64) << "a read allocates without bound";
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ReadFaults, testing::ValuesIn(readFixtures()),
                         [](const testing::TestParamInfo<ReadFixture>& info) {
                             return info.param.name;
                         });

// ---- writing ----

struct WriteFixture {
    // Carries the same duty as a ReadFixture's name: it labels the test and has to be unique.
    std::string name;
    std::int16_t kind;
    std::int16_t colourClass;
    std::int16_t bitsPerSample;
    // 0 or 1 in these fixtures; 1 asks for run-length coding and the writer picks the code that
    // suits the depth.
    std::int16_t compression;
};

void PrintTo(const WriteFixture& f, std::ostream* os) { *os << f.name; }

// Wide enough that an RLE block holds one line, so blocks go out between lines.
constexpr std::int16_t WRITE_WIDTH = 1999;
// The three lines give the three 'p' steps spelled out in the expected texts below, so a change
// here means changing those too.
constexpr std::int16_t WRITE_HEIGHT = 3;

std::vector<WriteFixture> writeFixtures() {
    struct Image {
        const char* name;
        std::int16_t colourClass, bits;
    };
    const Image images[] = {{"bilevel", 0, 1}, {"gray4", 1, 4}, {"palette8", 2, 8}, {"rgb", 3, 8}};
    std::vector<WriteFixture> all;
    for (std::int16_t kind : {16, 32, 64, 65}) {
        for (const Image& image : images) {
            const std::string name = "kind" + std::to_string(kind) + "_" + image.name;
            all.push_back({name, kind, image.colourClass, image.bits, 0});
            // Run-length coding needs 4 or 8 bits, hence gray and palette, and a header that can
            // name a compression, which kind 32 cannot.
            const bool rle = kind != 32 && (image.colourClass == 1 || image.colourClass == 2);
            if (rle) {
                all.push_back({name + "_rle", kind, image.colourClass, image.bits, 1});
            }
        }
    }
    return all;
}

Bytes hostLines(const WriteFixture& f) {
    const int perPixel = f.colourClass == 3 ? 3 : 1;
    // Keeps samples within the depth: 2 levels at 1 bit, 16 at 4 and 256 at 8. RGB samples use the
    // full byte.
    const int levels = f.colourClass == 3 ? 256 : 1 << f.bitsPerSample;
    Bytes lines;
    for (int y = 0; y < WRITE_HEIGHT; ++y) {
        for (int x = 0; x < WRITE_WIDTH * perPixel; ++x) {
            // Runs of four with a change every so often: encoded and absolute runs.
            lines.push_back(static_cast<std::uint8_t>((x / 4 * 5 + (x % 7 == 3) + y) % levels));
        }
    }
    return lines;
}

Trace writeAll(MemoryHost& host, const WriteFixture& f, const Bytes& lines) {
    Trace run;
    IffImageDescription d =
        describeImage(WRITE_WIDTH, WRITE_HEIGHT, f.colourClass, f.bitsPerSample, f.compression);
    const std::int16_t h = step(
        run, host, 'o', [&] { return IFFOPEN(host.name(), IFF_MODE_WRITE | HOST_STREAMS, &d); });
    if (h >= 0) {
        // The kind has to be chosen now, while the header is still pending after open.
        EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, f.kind, 0, nullptr), IFF_OK);
        EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
        // The buffer holds the lines one after another without padding: 1999 bytes a line, or 5997
        // for RGB.
        const std::size_t lineBytes = lines.size() / WRITE_HEIGHT;
        for (int y = 0; y < WRITE_HEIGHT; ++y) {
            const std::uint8_t* line = lines.data() + y * lineBytes;
            if (step(run, host, 'p', [&] { return IFFPUTLINE(h, 1, line, 0); }) != IFF_OK) {
                break;
            }
        }
        // Taken whether or not a line failed. What differs between this and file is the work of
        // the close: a last block appended and size fields filled in.
        run.beforeClose = host.bytes();
        // The second close tells two failures apart. 0 means that the first one had kept the
        // handle, 2 that it was already released.
        if (step(run, host, 'c', [&] { return IFFCLOSE(h); }) != IFF_OK) {
            step(run, host, 'C', [&] { return IFFCLOSE(h); });
        }
    }
    run.file = host.bytes();
    run.calls = host.calls;
    return run;
}

// The size test has to come first, as equal would otherwise read past the end of the shorter
// whole.
bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The size fields finishing wrote: the offsets of the seeks made at close.
std::vector<std::size_t> patchedFields(const Trace& clean) {
    std::vector<std::size_t> fields;
    // Holds for a clean trace, whose last step is the one close.
    const Step& close = clean.steps.back();
    for (std::size_t i = close.firstCall; i < close.endCall; ++i) {
        if (clean.calls[i].kind == 's' && clean.calls[i].origin == 0) {
            fields.push_back(static_cast<std::size_t>(clean.calls[i].count));
        }
    }
    return fields;
}

// Puts back the old bytes of a four-byte field from firstByte on. With firstByte 3 the first three
// keep their new value and the last one is restored, as after a write that fell one byte short.
void restoreField(Bytes& file, const Bytes& from, std::size_t at, std::size_t firstByte = 0) {
    for (std::size_t i = firstByte; i < 4; ++i) {
        file[at + i] = from[at + i];
    }
}

// Works like ReadFaults, but what counts here is the file: each test builds the bytes that should
// be there after the fault and compares them.
class WriteFaults : public testing::TestWithParam<WriteFixture> {
   protected:
    void SetUp() override {
        lines = hostLines(GetParam());
        MemoryHost host;
        clean = writeAll(host, GetParam(), lines);
        // Fixes handle 0, three good lines and one good close, on which the expected texts and the
        // use of the last step as the close depend.
        ASSERT_EQ(describe(clean), "o=0 p=0 p=0 p=0 c=0 ");
        // The fixture is only a test when the file is finished at close.
        ASSERT_FALSE(patchedFields(clean).empty());
        ASSERT_NE(clean.file, clean.beforeClose);
    }
    void TearDown() override { expectNoLeaks(); }

    Trace faultedRun(void (*arm)(MemoryHost&, int, int), int n, int shortBy = 1) {
        MemoryHost host;
        arm(host, n, shortBy);
        Trace run = writeAll(host, GetParam(), lines);
        bmpline::failAllocationAfter(0);
        expectNothingLeft(host);
        return run;
    }

    // A failure while lines were going out: the host stops and closes, and the
    // file is what had been written up to the fault, never finished.
    void expectUnfinished(const Trace& run, std::size_t bytesWritten) {
        // Size and prefix together say that the bytes are those of the clean run, cut off at the
        // fault, with no size field filled in.
        EXPECT_EQ(run.file.size(), bytesWritten);
        EXPECT_TRUE(isPrefix(run.file, clean.beforeClose))
            << "the failed file was changed at close";
    }

    Bytes lines;
    Trace clean;
};

TEST_P(WriteFaults, EveryShortWriteFailsTheCallThatMadeIt) {
    for (int shortBy : {1, 65535, ERROR_VALUE}) {
        for (int n = 1; n <= count(clean, 'w'); ++n) {
            SCOPED_TRACE(testing::Message() << "write " << n << " short by " << shortBy);
            const Trace run = faultedRun(
                [](MemoryHost& h, int at, int by) {
                    h.failWriteAt = at;
                    failTransfers(h, by);
                },
                n, shortBy);
            const std::size_t call = nthCallIndex(clean, 'w', n);
            const std::size_t s = stepOf(clean, call);
            const StreamCall& c = clean.calls[call];
            const auto partial = static_cast<std::size_t>(movedBy(c.count, shortBy));
            if (clean.steps[s].what == 'p') {
                expectFailureAt(clean, run, s, IFF_WRITEFAILED);
                // Adds up the bytes taken by the earlier writes. The part of the failed write that
                // got through comes on top.
                std::size_t before = 0;
                for (std::size_t i = 0; i < call; ++i) {
                    before += clean.calls[i].kind == 'w' ? clean.calls[i].origin : 0;
                }
                expectUnfinished(run, before + partial);
                continue;
            }
            ASSERT_EQ(clean.steps[s].what, 'c');
            // A size field is written straight after a seek from the start of the file, which
            // tells it from a data block written at the end.
            const StreamCall& previous = clean.calls[call - 1];
            if (previous.kind == 's' && previous.origin == 0) {
                // A size field: the handle is released, the other field still written.
                EXPECT_EQ(describe(run), "o=0 p=0 p=0 p=0 c=11 C=2 ");
                Bytes expected = clean.file;
                // The bytes that got through are new and the rest old: short by 1 leaves the
                // field's last byte old, and with partial 0 the entire field stays.
                restoreField(expected, clean.beforeClose, static_cast<std::size_t>(previous.count),
                             partial);
                EXPECT_EQ(run.file, expected);
            } else {
                // The last RLE block: the handle stays open until a second close.
                EXPECT_EQ(describe(run), "o=0 p=0 p=0 p=0 c=11 C=0 ");
                // The block begins where the file ended before the close, so its bytes are taken
                // from the clean file at that offset. The size fields keep their old values, even
                // after the second close succeeds.
                Bytes expected = clean.beforeClose;
                const auto block = clean.file.begin() + static_cast<long>(expected.size());
                expected.insert(expected.end(), block, block + static_cast<long>(partial));
                EXPECT_EQ(run.file, expected);
            }
        }
    }
}

TEST_P(WriteFaults, EverySeekAtCloseIsChecked) {
    for (int n = 1; n <= count(clean, 's'); ++n) {
        SCOPED_TRACE(testing::Message() << "seek " << n);
        const Trace run = faultedRun([](MemoryHost& h, int at, int) { h.failSeekAt = at; }, n);
        const std::size_t call = nthCallIndex(clean, 's', n);
        // Writing lines needs no seek, so each one found belongs to the close.
        ASSERT_EQ(clean.steps[stepOf(clean, call)].what, 'c');
        const StreamCall& c = clean.calls[call];
        Bytes expected = clean.file;
        if (c.origin == 2) {
            // The answer is the file length by definition: the field after it
            // takes whatever the host reported.
            EXPECT_EQ(describe(run), "o=0 p=0 p=0 p=0 c=0 ");
            // Looks for the next seek from the start, whose offset is that of the field that
            // receives the reported length.
            std::size_t next = call + 1;
            while (!(clean.calls[next].kind == 's' && clean.calls[next].origin == 0)) {
                ++next;
            }
            const auto at = static_cast<std::size_t>(clean.calls[next].count);
            // The faulty answer is one byte more than the real length, so the field holds its
            // clean value plus 1 and the rest of the file is as usual.
            patchLe(expected, at, readLe(clean.file, at, 4) + 1, 4);
        } else {
            // A seek that misses: nothing more is written, anywhere.
            EXPECT_EQ(describe(run), "o=0 p=0 p=0 p=0 c=12 C=2 ");
            // Fields patched before the failed seek keep their new value; this one and those after
            // it stay old. A failed field write differs, as the other field is then still written.
            const Step& close = clean.steps[stepOf(clean, call)];
            for (std::size_t i = call; i < close.endCall; ++i) {
                if (clean.calls[i].kind == 's' && clean.calls[i].origin == 0) {
                    restoreField(expected, clean.beforeClose,
                                 static_cast<std::size_t>(clean.calls[i].count));
                }
            }
        }
        EXPECT_EQ(run.file, expected);
    }
}

TEST_P(WriteFaults, OpenAndCloseCallbacksFail) {
    const Trace opened = faultedRun([](MemoryHost& h, int, int) { h.failOpenAt = 1; }, 1);
    // The code of a failed open, negated, and the single step shows that the host had nothing to
    // close.
    EXPECT_EQ(describe(opened), "o=-8 ");
    EXPECT_TRUE(opened.file.empty());
    const Trace closed = faultedRun([](MemoryHost& h, int, int) { h.failCloseAt = 1; }, 1);
    // The second close answers 2: the handle is released although the callback failed, so closing
    // cannot be tried again.
    EXPECT_EQ(describe(closed), "o=0 p=0 p=0 p=0 c=9 C=2 ");
    EXPECT_EQ(closed.file, clean.file) << "the file is finished before the stream is closed";
}

TEST_P(WriteFaults, EveryAllocationFailsTheCallThatMadeIt) {
    int n = 1;
    for (; n < 64; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        const Trace run =
            faultedRun([](MemoryHost&, int at, int) { bmpline::failAllocationAfter(at); }, n);
        // As in the read test, the first differing result marks the step the allocation belonged
        // to.
        std::size_t s = 0;
        while (s < run.steps.size() && s < clean.steps.size() &&
               run.steps[s].result == clean.steps[s].result) {
            ++s;
        }
        if (s == clean.steps.size() && run.steps.size() == s) {
            expectSameRun(clean, run);
            break;
        }
        expectFailureAt(clean, run, s, IFF_NOMEMORY);
        if (run.steps[s].what == 'p') {
            // No clean call tells how far the line had got, so the run's own size before the close
            // is taken: closing must add nothing and leave the bytes as they were.
            expectUnfinished(run, run.beforeClose.size());
        }
    }
    EXPECT_LT(n, 64) << "a write allocates without bound";
}

INSTANTIATE_TEST_SUITE_P(AllKinds, WriteFaults, testing::ValuesIn(writeFixtures()),
                         [](const testing::TestParamInfo<WriteFixture>& info) {
                             return info.param.name;
                         });

}  // namespace
