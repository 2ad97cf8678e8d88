// The default streams move bytes through an internal buffer: counts, positions
// and file contents must stay exactly those of the unbuffered calls, and a
// write the buffer deferred must still fail somewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "module_reset.h"
#include "platform/default_streams.h"

using bmpline::DEFAULT_STREAMS;
using namespace bmpline::test;
namespace fs = std::filesystem;

namespace {

// 0x8000 does not fit a signed 16-bit value; the cast keeps its bit pattern. The same holds for
// the next constant.
constexpr std::int16_t READING = static_cast<std::int16_t>(0x8000);
constexpr std::int16_t WRITING = static_cast<std::int16_t>(0x8302);
// Octal 0666, the usual permission bits for a new file.
constexpr std::int16_t PERMISSION = 0x1B6;

// A small generator with its seed in plain view, so each test repeats the same sequence of
// operations on every run.
struct Rng {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // Drops the 8 lowest bits, which repeat after at most 256 steps, and leaves a 24-bit
        // number.
        return state >> 8;
    }
    // Gives 0 to n - 1; n must not be 0.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Sizes that fall inside, across and beyond a 64 KiB buffer.
constexpr std::uint16_t COUNTS[] = {1, 2, 3, 4, 7, 100, 4096, 12000, 40000, 65535};

class BufferedStreams : public TempDirTest {};

// A file that cannot be opened gives an empty vector, which then shows up in the caller's
// comparison.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is flushed and closed when it goes out of scope, so the file is complete once this
// returns.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file model: what read(), write() and lseek() on an unbuffered descriptor give.
struct FileModel {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end after a seek: reads there give 0 bytes, and a write fills the gap.
    std::int64_t position = 0;

    std::uint16_t read(std::uint8_t* out, std::uint16_t count) {
        const std::int64_t size = static_cast<std::int64_t>(bytes.size());
        // With 100 bytes and position 90, a read of 40 gives 10. At position 120 the difference is
        // -20, which the clamp turns into 0.
        const std::int64_t n = std::clamp<std::int64_t>(size - position, 0, count);
        std::copy_n(bytes.begin() + position, n, out);
        position += n;
        return static_cast<std::uint16_t>(n);
    }
    void write(const std::uint8_t* in, std::uint16_t count) {
        // The file grows to the end of the write, if that lies past the present end. With 10
        // bytes, position 15 and a count of 4 the size becomes 19, and bytes 10 to 14 are zeros.
        if (bytes.size() < static_cast<std::size_t>(position) + count) {
            bytes.resize(static_cast<std::size_t>(position) + count, 0);  // a gap reads as zeros
        }
        std::copy_n(in, count, bytes.begin() + position);
        position += count;
    }
    std::int32_t seek(std::int32_t offset, std::int16_t origin) {
        const std::int64_t base = origin == 0   ? 0
                                  : origin == 1 ? position
                                                : static_cast<std::int64_t>(bytes.size());
        // A target before the start fails and leaves the position as it was. A target past the end
        // is accepted and does not change the size.
        if (base + offset < 0) {
            return -1;
        }
        position = base + offset;
        return static_cast<std::int32_t>(position);
    }
};

// One random operation on both the stream and the model; false at the first difference.
void stepBoth(Rng& rng, std::int16_t fd, FileModel& model, bool writes, int step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // 65535 is the largest count the calls can take. The buffers are static so that thousands of
    // steps do not allocate them again.
    static std::vector<std::uint8_t> got(65535), expected(65535), data(65535);
    // Operations 0 and 1 read, 2 and 3 seek, 4 and 5 write. A range of 4 therefore leaves out
    // writing, and with 6 each kind gets about a third of the steps.
    const std::uint32_t op = rng.below(writes ? 6 : 4);
    const std::uint16_t count = COUNTS[rng.below(std::size(COUNTS))];
    const std::int32_t size = static_cast<std::int32_t>(model.bytes.size());
    if (op <= 1) {
        const std::uint16_t n = model.read(expected.data(), count);
        // The count is compared before the bytes, since n, taken from the model, also bounds the
        // comparison below.
        ASSERT_EQ(DEFAULT_STREAMS.readProc(fd, got.data(), count), n) << "read of " << count;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, expected.begin()));
    } else if (op == 2) {
        // Reaches up to 4999 bytes past the end, so that reads at the end of the file and writes
        // that leave a gap both occur.
        const auto target =
            static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(size) + 5000));
        ASSERT_EQ(DEFAULT_STREAMS.seekProc(fd, target, 0), model.seek(target, 0));
    } else if (op == 3) {
        const std::int16_t origin = rng.below(2) == 0 ? 1 : 2;
        // Offsets run from -70000 to 19999. The negative ones can jump back by more than a whole
        // buffer or to before the start, where both sides must return the same -1.
        const auto offset = static_cast<std::int32_t>(rng.below(90000)) - 70000;
        ASSERT_EQ(DEFAULT_STREAMS.seekProc(fd, offset, origin), model.seek(offset, origin))
            << "offset " << offset << " from origin " << origin;
    } else {
        for (std::uint16_t i = 0; i < count; ++i) {
            // The step number is part of the pattern, so bytes left over from an earlier write at
            // the same place can be told apart: step 2 starts at 62, step 3 at 93.
            data[i] = static_cast<std::uint8_t>(step * 31 + i);
        }
        model.write(data.data(), count);
        ASSERT_EQ(DEFAULT_STREAMS.writeProc(fd, data.data(), count), count);
    }
}

TEST_F(BufferedStreams, ReadsAndSeeksInAnyMixGiveThePlainFileCallsResults) {
    FileModel model;
    // Three buffers and a bit, 197842 bytes, so the data cannot sit in the buffer as a whole and
    // the last filling is a partial one.
    model.bytes.resize(3 * 65536 + 1234);
    for (std::size_t i = 0; i < model.bytes.size(); ++i) {
        // i * 131 alone would repeat every 256 bytes and hide data taken from the wrong buffer.
        // The second term breaks this: byte 0 is 0, while byte 65536 is 5.
        model.bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    }
    writeFile(path("in"), model.bytes);
    const std::int16_t fd = DEFAULT_STREAMS.openProc(path("in").c_str(), READING, PERMISSION);
    ASSERT_GE(fd, 0);
    Rng rng{5};
    // A fatal assertion inside stepBoth returns from that function alone, so the loop has to ask
    // for the failure itself. Going on would report follow-up differences once stream and model
    // have parted.
    for (int step = 0; step < 4000 && !HasFatalFailure(); ++step) {
        stepBoth(rng, fd, model, false, step);
    }
    EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0);
}

TEST_F(BufferedStreams, WritesSeeksAndReadsInAnyMixLeaveThePlainFileCallsBytes) {
    // The same descriptor is read as well as written, so a read must also see bytes that are still
    // waiting in the buffer.
    const std::int16_t fd = DEFAULT_STREAMS.openProc(path("out").c_str(), WRITING, PERMISSION);
    ASSERT_GE(fd, 0);
    FileModel model;
    Rng rng{9};
    for (int step = 0; step < 3000 && !HasFatalFailure(); ++step) {
        stepBoth(rng, fd, model, true, step);
    }
    // The close comes before the comparison, because deferred bytes need not be in the file until
    // then.
    ASSERT_EQ(DEFAULT_STREAMS.closeProc(fd), 0);
    EXPECT_EQ(readFile(path("out")), model.bytes) << "every byte on file by close";
}

TEST_F(BufferedStreams, AWriteTheBufferDeferredStillFailsByCloseAtTheLatest) {
    // The device exists on Linux but not on every platform, hence the skip.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const std::vector<std::uint8_t> bytes(100, 1);
    // Every write to /dev/full fails; whichever call first meets it must say so.
    {
        const std::int16_t fd = DEFAULT_STREAMS.openProc("/dev/full", WRITING, PERMISSION);
        ASSERT_GE(fd, 0);
        const std::uint16_t put = DEFAULT_STREAMS.writeProc(fd, bytes.data(), 100);
        const std::int16_t closed = DEFAULT_STREAMS.closeProc(fd);
        // It is left open which of the two calls reports the failure; what must not happen is that
        // neither does.
        EXPECT_TRUE(put != 100 || closed != 0) << "write and close both reported success";
    }
    for (const bool writeAgain : {true, false}) {
        SCOPED_TRACE(writeAgain ? "a write after the seek" : "close after the seek");
        const std::int16_t fd = DEFAULT_STREAMS.openProc("/dev/full", WRITING, PERMISSION);
        ASSERT_GE(fd, 0);
        // A stream that reports the failure at once is accepted too. It then has nothing left to
        // tell, so its close must succeed.
        if (DEFAULT_STREAMS.writeProc(fd, bytes.data(), 100) != 100) {
            EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0);  // told at once, as unbuffered
            continue;
        }
        // The seek that flushes still reaches its place; the failure waits for
        // the next write, which fails, as does every write after it...
        EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, 0, 0), 0);
        if (writeAgain) {
            // The 100 bytes written before the seek are lost, so this write fails whatever its own
            // data. The next one, of a single byte, shows that the failure lasts.
            EXPECT_EQ(DEFAULT_STREAMS.writeProc(fd, bytes.data(), 100), bmpline::STREAM_FAILURE);
            EXPECT_EQ(DEFAULT_STREAMS.writeProc(fd, bytes.data(), 1), bmpline::STREAM_FAILURE);
            EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0) << "told once already";
        } else {
            EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), -1) << "...or for the close";
        }
    }
    // Through the module, in both writing modes: some call reports the failure
    // (mode 1 at the size fields' writes, mode 2 at the close).
    for (const std::uint16_t mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // 64 x 8 pixels of 8 bits are 512 bytes, few enough to wait in the buffer, so IFFPUTLINE
        // can succeed although nothing has reached the device.
        IffImageDescription d = describeImage(64, 8, IFF_CLASS_GRAY, 8);
        const std::int16_t h = IFFOPEN("/dev/full", mode, &d);
        ASSERT_GE(h, 0);
        const std::vector<std::uint8_t> lines(64 * 8, 9);
        const bool putOk = IFFPUTLINE(h, 8, lines.data(), 0) == IFF_OK;
        std::int16_t closed = IFFCLOSE(h);
        if (bmpline::lookupHandle(h) != nullptr) {
            closed = IFFCLOSE(h);  // a kept handle is released by the second close
        }
        EXPECT_FALSE(putOk && closed == IFF_OK) << "the lines never reached the device";
    }
    // More lines than the buffer holds: the flush inside IFFPUTLINE fails it, and
    // close, with the failure recorded, succeeds as after any failed write.
    {
        // 1000 x 100 bytes are 100000, more than the 65536 of the buffer, so some must go to the
        // device before IFFPUTLINE returns.
        IffImageDescription d = describeImage(1000, 100, IFF_CLASS_GRAY, 8);
        const std::int16_t h = IFFOPEN("/dev/full", 1, &d);
        ASSERT_GE(h, 0);
        const std::vector<std::uint8_t> lines(1000 * 100, 9);
        EXPECT_EQ(IFFPUTLINE(h, 100, lines.data(), 0), IFF_WRITEFAILED);
        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    }
}

// A picture with runs and noise, so RLE blocks and plain lines both span many buffers.
std::vector<std::uint8_t> picture(int width, int height, int bits) {
    // The largest sample value: 1, 15 or 255 for 1, 4 or 8 bits, and 255 for each of the three
    // samples of a 24-bit pixel.
    const int maximum = bits == 24 ? 255 : (1 << bits) - 1;
    // Below 24 bits the picture holds one index a byte, even for 1-bit images, so a line of 1000
    // pixels is 1000 bytes; with 24 bits it is 3000.
    const int lineBytes = bits == 24 ? 3 * width : width;
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(lineBytes) * height);
    Rng rng{3};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Stretches of 700 bytes: one of noise, then two of runs. Bytes 0 to 699 are noise, 700 to
        // 2099 runs, and at 2100 noise starts again.
        const bool noisy = (i / 700) % 3 == 0;
        // Outside the noise a value lasts for 37 bytes. The remainder keeps it within the depth:
        // byte 740 gives 740 / 37 = 20, which at 4 bits becomes 4.
        lines[i] = static_cast<std::uint8_t>((noisy ? rng.next() : i / 37) % (maximum + 1));
    }
    return lines;
}

TEST_F(BufferedStreams, TheModuleWritesAndReadsFilesAsItDoesAHostTable) {
    constexpr int WIDTH = 1000, HEIGHT = 150;  // 150 kB of 8-bit lines: several buffers
    for (const int kind : {16, 32, 64, 65}) {
        for (const int bits : {1, 4, 8, 24}) {
            for (const int rle : {0, 1}) {
                for (const std::uint16_t mode : {1, 2}) {
                    if (mode == 2 && kind != 16) {
                        continue;  // mode 2 reports the header kind rather than setting it
                    }
                    SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << bits
                                                    << " bits, rle " << rle << ", mode " << mode);
                    const std::int16_t cls = bits == 1 ? 0 : bits == 24 ? 3 : 2;
                    const std::vector<std::uint8_t> lines = picture(WIDTH, HEIGHT, bits);
                    const std::size_t lineBytes = lines.size() / HEIGHT;
                    // Used for both targets, so the host table and the file get exactly the same
                    // calls. The assertions return from the lambda alone; a failed write then
                    // shows up again in the comparison of the bytes.
                    auto write = [&](const void* name, std::uint16_t flags) {
                        IffImageDescription d =
                            describeImage(WIDTH, HEIGHT, cls, bits == 24 ? 8 : bits, rle);
                        const std::int16_t h = IFFOPEN(name, mode | flags, &d);
                        ASSERT_GE(h, 0);
                        if (mode == 1) {
                            // Set before the first line is put, since the header kind decides how
                            // the file is laid out.
                            ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, kind, 0, nullptr), IFF_OK);
                        }
                        // The reader below sets the same layout, so the bytes it returns can be
                        // compared directly with the ones put here.
                        ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
                        // 150 lines are 21 calls of 7 and a last one of 3. A call of 7 lines is
                        // 7000 or 21000 bytes, so the calls do not line up with the buffer's
                        // edges.
                        for (int y = 0; y < HEIGHT; y += 7) {  // 7 lines a call, then the rest
                            const int n = std::min(7, HEIGHT - y);
                            ASSERT_EQ(IFFPUTLINE(h, static_cast<std::uint16_t>(n),
                                                 lines.data() + y * lineBytes, 0),
                                      IFF_OK);
                        }
                        ASSERT_EQ(IFFCLOSE(h), IFF_OK);
                    };
                    MemoryHost host;
                    write(host.name(), HOST_STREAMS);
                    write(path("out.bmp").c_str(), 0);
                    // Compares whole files, headers and padding included, before any reading is
                    // tried.
                    ASSERT_EQ(readFile(path("out.bmp")), host.bytes());
                    if (mode == 2) {
                        continue;  // the size fields stay open: not for reading back
                    }
                    // Read back, with a jump back (plain lines) or ahead (RLE) midway.
                    // The core header carries no compression.
                    const bool compressed = rle != 0 && (bits == 4 || bits == 8) && kind != 32;
                    // Returns a value, so it cannot use the fatal assertions, which need a void
                    // function; hence EXPECT throughout.
                    auto read = [&](const void* name, std::uint16_t flags) {
                        IffImageDescription d{};
                        const std::int16_t h = IFFOPEN(name, flags, &d);
                        EXPECT_GE(h, 0);
                        EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
                        // Starts as zeros, so lines that are never read stay 0 and can be
                        // predicted.
                        std::vector<std::uint8_t> got(lines.size());
                        EXPECT_EQ(IFFGETLINE(h, 100, got.data(), 0), IFF_OK);
                        const std::int16_t resume = compressed ? 120 : 40;
                        EXPECT_EQ(IFFSEEK(h, resume), IFF_OK);
                        EXPECT_EQ(IFFGETLINE(h, static_cast<std::uint16_t>(HEIGHT - resume),
                                             got.data() + resume * lineBytes, 0),
                                  IFF_OK);
                        // With plain lines, one more line than the height must fail instead of
                        // returning something from the buffer.
                        if (!compressed) {
                            std::vector<std::uint8_t> past(lineBytes);
                            EXPECT_EQ(IFFGETLINE(h, 1, past.data(), 0), IFF_READFAILED)
                                << "the file ends after the last line";
                        }
                        EXPECT_EQ(IFFCLOSE(h), IFF_OK);
                        return got;
                    };
                    MemoryHost back(host.bytes());
                    const std::vector<std::uint8_t> fromFile = read(path("out.bmp").c_str(), 0);
                    std::vector<std::uint8_t> expected = lines;
                    if (compressed) {
                        // Lines 100 to 119 were passed over.
                        std::fill_n(expected.begin() + 100 * lineBytes, 20 * lineBytes, 0);
                    }
                    // Two separate claims: the file and the host table deliver the same bytes, and
                    // those bytes are the picture that was written.
                    EXPECT_EQ(fromFile, read(back.name(), HOST_STREAMS));
                    EXPECT_EQ(fromFile, expected);
                }
            }
        }
    }
}

// Closed before its last line, the file gets its missing lines of index 0 in
// the stream's buffer as it would through the host's own writes.
TEST_F(BufferedStreams, AFileClosedEarlyIsFinishedAsThroughAHostTable) {
    // 60 of the 150 lines are never given and have to be supplied by the close.
    constexpr int WIDTH = 1000, HEIGHT = 150, GIVEN = 90;
    for (const int bits : {1, 8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const std::vector<std::uint8_t> lines = picture(WIDTH, GIVEN, bits);
        auto write = [&](const void* name, std::uint16_t flags) {
            IffImageDescription d = describeImage(WIDTH, HEIGHT,
                                                  bits == 1    ? 0
                                                  : bits == 24 ? 3
                                                               : 2,
                                                  bits == 24 ? 8 : bits);
            const std::int16_t h = IFFOPEN(name, 1 | flags, &d);
            ASSERT_GE(h, 0);
            ASSERT_EQ(IFFCONTROL(h, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
            // The 90 lines go in one call: 90000 bytes at one byte a pixel, 270000 with 24 bits.
            ASSERT_EQ(IFFPUTLINE(h, GIVEN, lines.data(), 0), IFF_OK);
            ASSERT_EQ(IFFCLOSE(h), IFF_OK);
        };
        MemoryHost host;
        write(host.name(), HOST_STREAMS);
        write(path("early.bmp").c_str(), 0);
        // The size of a stored line, rounded up to a multiple of 4 bytes: 1000 pixels take 128
        // bytes at 1 bit, 1000 at 8 bits and 3000 at 24 bits.
        const std::size_t stored = (static_cast<std::size_t>(WIDTH) * bits + 31) / 32 * 4;
        const std::vector<std::uint8_t> file = readFile(path("early.bmp"));
        // Fatal, so the tail below is taken from a file already known to match the host's.
        ASSERT_EQ(file, host.bytes());
        // The lines given come first in the file, so the supplied ones are its last 60 * stored
        // bytes, 7680 for 1 bit.
        const std::vector<std::uint8_t> missing(file.end() - (HEIGHT - GIVEN) * stored, file.end());
        EXPECT_EQ(missing, std::vector<std::uint8_t>(missing.size(), 0));
    }
}

TEST_F(BufferedStreams, AFileCutInsideALineReadsAsAHostTableDoes) {
    constexpr int WIDTH = 1000, HEIGHT = 80;
    struct Case {
        int bits, rle;
    };
    for (const Case c : {Case{1, 0}, Case{8, 0}, Case{24, 0}, Case{8, 1}, Case{4, 1}}) {
        const int bits = c.bits;
        SCOPED_TRACE(testing::Message() << bits << " bits, rle " << c.rle);
        const std::int16_t cls = bits == 1 ? 0 : bits == 24 ? 3 : 2;
        const std::vector<std::uint8_t> lines = picture(WIDTH, HEIGHT, bits);
        MemoryHost host;
        IffImageDescription d = describeImage(WIDTH, HEIGHT, cls, bits == 24 ? 8 : bits, c.rle);
        // The image is written to the host table alone; the file is made afterwards from the same
        // shortened bytes, so both readers start from identical input.
        const std::int16_t w = IFFOPEN(host.name(), 1 | HOST_STREAMS, &d);
        ASSERT_GE(w, 0);
        ASSERT_EQ(IFFCONTROL(w, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
        ASSERT_EQ(IFFPUTLINE(w, HEIGHT, lines.data(), 0), IFF_OK);
        ASSERT_EQ(IFFCLOSE(w), IFF_OK);
        // Cut halfway through line 70, well past the first buffer; RLE data
        // lose their last eighth.
        const std::size_t stored = (static_cast<std::size_t>(WIDTH) * bits + 31) / 32 * 4;
        const auto removed = c.rle != 0
                                 ? static_cast<std::ptrdiff_t>(host.bytes().size() / 8)
                                 : static_cast<std::ptrdiff_t>(stored * (HEIGHT - 71) + stored / 2);
        const std::vector<std::uint8_t> cut(host.bytes().begin(), host.bytes().end() - removed);
        writeFile(path("cut.bmp"), cut);
        auto readAll = [&](const void* name, std::uint16_t flags) {
            IffImageDescription r{};
            const std::int16_t h = IFFOPEN(name, flags, &r);
            EXPECT_GE(h, 0);
            EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, 1, 0, nullptr), IFF_OK);
            const std::size_t lineBytes = lines.size() / HEIGHT;
            // Not cleared between lines. What a failed call leaves in it goes into the result too,
            // so both streams must agree on that as well as on the codes.
            std::vector<std::uint8_t> got(lineBytes, 0);
            std::vector<std::int16_t> codes;
            std::vector<std::uint8_t> all;
            for (int y = 0; y < 72; ++y) {
                codes.push_back(IFFGETLINE(h, 1, got.data(), 0));
                all.insert(all.end(), got.begin(), got.end());
            }
            // A failed read must not spoil the close.
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
            return std::make_pair(codes, all);
        };
        MemoryHost back(cut);
        const auto fromFile = readAll(path("cut.bmp").c_str(), 0);
        EXPECT_EQ(fromFile, readAll(back.name(), HOST_STREAMS));
        if (c.rle == 0) {
            EXPECT_EQ(fromFile.first[69], IFF_OK);
            EXPECT_EQ(fromFile.first[70], IFF_READFAILED) << "the cut line";
        } else {
            // Where compressed data run out depends on the picture, so just the first and the last
            // code are fixed here; the comparison above covers the ones between.
            EXPECT_EQ(fromFile.first[0], IFF_OK);
            EXPECT_EQ(fromFile.first.back(), IFF_READFAILED) << "the data ran out";
        }
    }
}

}  // namespace
