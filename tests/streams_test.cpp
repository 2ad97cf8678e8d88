// The default stream callbacks over real files and pipes, alone and under IFFOPEN.
// What only one system has (umask, descriptors, signals; byte-range locks) is
// tested in that system's form.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "api/handles.h"
#include "bmp_builder.h"
#include "module_reset.h"
#include "platform/default_streams.h"
#include "test_files.h"

using bmpline::DEFAULT_STREAMS;
using namespace bmpline::test;
namespace fs = std::filesystem;

namespace {

// The cast turns 32768 into -32768, so the flags have to be read as bits and never by sign.
// Neither 0x0002 nor 0x0100 is set here, and the table of cases below shows that such an open
// gives a read-only stream.
constexpr std::int16_t READING = static_cast<std::int16_t>(0x8000);
constexpr std::int16_t WRITING = static_cast<std::int16_t>(0x8302);
// This is 0666 in octal: 0x1B6 is 110 110 110 in binary, read and write for owner, group and
// others.
constexpr std::int16_t PERMISSION = 0x1B6;

class DefaultStreams : public TempDirTest {};

// The default mode of ofstream empties an existing file first, and its destructor closes the file,
// so the bytes are in place when the function returns.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The streambuf iterators take raw bytes and skip no whitespace, which a formatted read would do.
// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
// Whether the open stream on `path` may write, seen from outside: a handle
// that shares reading only cannot be opened beside one that writes.
int accessMode(std::int16_t, const std::string& path) {
    const HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A refused probe means the stream holds write access. Any other cause of refusal, such as a
    // missing file, fails the expectation inside the branch.
    if (probe == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        return O_RDWR;
    }
    // Left open, the probe would itself block later writing or deleting of the file, because it
    // shares reading only.
    CloseHandle(probe);
    return O_RDONLY;
}
#else
// F_GETFL also returns status flags such as O_APPEND, so the mask is needed before comparing with
// O_RDONLY or O_RDWR. The path goes unused; it keeps the signature equal to the Windows form, so
// the tests call both alike.
int accessMode(std::int16_t fd, const std::string&) { return fcntl(fd, F_GETFL) & O_ACCMODE; }

mode_t permissionBits(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type: a regular file's 0100600 becomes 0600.
    return st.st_mode & 0777;
}
#endif

// Reads a whole file through the API. Both lines come back in their stored order with each pixel's
// bytes reversed, so the stored 1, 2, 3 arrives as 3, 2, 1. The builder pads each 6-byte row to 8
// bytes, and the 12 bytes expected here show that the padding is not delivered.
TEST_F(DefaultStreams, ReadingOpensReadOnlyAndDeliversTheLines) {
    const std::vector<std::uint8_t> file =
        buildBmp({.width = 2,
                  .height = 2,
                  .bitCount = 24,
                  .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}});
    writeFile(path("in.bmp"), file);
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(path("in.bmp").c_str(), 0, &d);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(accessMode(bmpline::lookupHandle(h)->file, path("in.bmp")), O_RDONLY);
    EXPECT_EQ(d.width, 2);
    std::uint8_t lines[12] = {};
    ASSERT_EQ(IFFGETLINE(h, 2, lines, 0), IFF_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(lines, lines + 12),
              (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
    EXPECT_EQ(IFFGETLINE(h, 1, lines, 0), IFF_READFAILED) << "the file ends after two lines";
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
    // Byte equality with the original shows that opening, reading and closing left the file alone.
    EXPECT_EQ(readFile(path("in.bmp")), file);
}

TEST_F(DefaultStreams, WritingCreatesOrTruncatesReadWriteWithPermission666UnderTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits and no umask";
#else
    // A new file should get 0666 without the mask's bits: 0644 for 022, 0666 for 0 and 0600 for
    // 077.
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        // The umask belongs to the whole process, so the old value is kept and set back after the
        // opens; later tests would otherwise create files under this one.
        const mode_t saved = umask(mask);
        const std::string fresh = path("fresh.bmp"), existing = path("existing.bmp");
        // The pass before created this file. Left in place, it would keep its old permission and
        // the new mask would never be applied.
        fs::remove(fresh);
        writeFile(existing, std::vector<std::uint8_t>(100, 7));
        // The bits are set explicitly because the mask in force also shaped the file written just
        // above. 0600 differs from what a new file gets under masks 022 and 0, so a file that was
        // replaced instead of truncated would show.
        fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write);
        for (const std::string& target : {fresh, existing}) {
            IffImageDescription d = describeImage(4, 2, IFF_CLASS_GRAY, 8);
            const std::int16_t h = IFFOPEN(target.c_str(), 2, &d);
            ASSERT_EQ(h, 0) << target;
            EXPECT_EQ(accessMode(bmpline::lookupHandle(h)->file, target), O_RDWR);
            // Measured before IFFCLOSE, so the size of 0 speaks for the open alone. The existing
            // file held 100 bytes until then.
            EXPECT_EQ(fs::file_size(target), 0u) << "created empty or truncated";
            EXPECT_EQ(IFFCLOSE(h), IFF_OK);
        }
        umask(saved);
        EXPECT_EQ(permissionBits(fresh), 0666 & ~mask);
        EXPECT_EQ(permissionBits(existing), 0600u) << "an existing file keeps its permission";
    }
#endif
}

TEST_F(DefaultStreams, NamesAreUtf8OnEverySystem) {
    // The path is built from UTF-8 text, and the library converts it to the system's own form. The
    // name mixes characters of one, two and three bytes, so decoding it with a one-byte code page
    // would give a different name.
    const fs::path file = dir / fs::path(u8"bild-\u00e4\u00df-\u65e5\u672c.bmp");
    const std::string name = fileName(file);
    IffImageDescription d = describeImage(4, 2, IFF_CLASS_GRAY, 8);
    std::int16_t h = IFFOPEN(name.c_str(), 1, &d);
    ASSERT_EQ(h, 0);
    const std::uint8_t lines[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(IFFPUTLINE(h, 2, lines, 0), IFF_OK);
    ASSERT_EQ(IFFCLOSE(h), IFF_OK);
    // Writing and reading back through the same wrong decoding would still agree with each other.
    // This check uses the path built without the module, so it catches that.
    EXPECT_TRUE(fs::exists(file)) << "the file has the name the UTF-8 bytes spell";
    IffImageDescription r{};
    h = IFFOPEN(name.c_str(), 0, &r);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(IFFCLOSE(h), IFF_OK);
#ifdef _WIN32
    // Bytes that are not UTF-8 name no file on Windows.
    EXPECT_EQ(IFFOPEN((dir.string() + "\\\xFF\xFE.bmp").c_str(), 1, &d), -IFF_OPENFAILED);
    // The one entry is the file written above; the refused open must not have created a second
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
#endif
}

// After each refused open, slot 0 must look empty again. Errors come back negated, which keeps
// them apart from handles, since those start at 0.
TEST_F(DefaultStreams, AFileThatCannotBeOpenedGivesOpenFailedAndFreesTheSlot) {
    IffImageDescription d = describeImage(4, 2, IFF_CLASS_GRAY, 8);
    EXPECT_EQ(IFFOPEN(path("missing.bmp").c_str(), 0, &d), -IFF_OPENFAILED);
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    EXPECT_EQ(IFFOPEN(path("no/such/dir.bmp").c_str(), 1, &d), -IFF_OPENFAILED);
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    EXPECT_FALSE(fs::exists(path("missing.bmp")));

    // Bilevel with 4 bits per sample does not fit together. The absent file afterwards shows that
    // the description is checked before anything is opened for writing.
    IffImageDescription refused = describeImage(4, 2, IFF_CLASS_BILEVEL, 4);
    EXPECT_EQ(IFFOPEN(path("refused.bmp").c_str(), 1, &refused), -IFF_INVALID);
    EXPECT_FALSE(fs::exists(path("refused.bmp"))) << "a refused description creates no file";

    // No name names no file, in every mode; with a host's table it is no table.
    EXPECT_EQ(DEFAULT_STREAMS.openProc(nullptr, WRITING, PERMISSION), -1);
    for (const std::uint16_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(IFFOPEN(nullptr, mode, &d), -IFF_OPENFAILED);
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
        EXPECT_EQ(IFFOPEN(nullptr, mode | IFF_OPEN_HOSTSTREAMS, &d), -IFF_INVALID);
        EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    }

    // The closing open gets handle 0 only if each failure before it gave its slot back.
    writeFile(path("there.bmp"), buildBmp({.bitCount = 24}));
    EXPECT_EQ(IFFOPEN(path("there.bmp").c_str(), 0, &d), 0);
}

// Runs the open callback alone over combinations of flags, on a file of ten bytes and on a missing
// one. The size afterwards tells a kept file (10) from a truncated one (0).
TEST_F(DefaultStreams, OpenMapsOnlyTheReadWriteAndCreateBits) {
    writeFile(path("ten"), std::vector<std::uint8_t>(10, 1));
    struct Case {
        const char* what;
        std::int16_t flags;
        // Picks the target: true takes the path "new", which is removed before each case, and
        // false takes "ten".
        bool onMissingFile;
        std::int16_t result;  // -1, or 0 for "a descriptor"
        int accessMode;
        std::uintmax_t sizeAfter;
    };
    const Case cases[] = {
        {"reading", READING, false, 0, O_RDONLY, 10},
        {"reading a missing file", READING, true, -1, 0, 0},
        {"create without read-write stays read-only", 0x0100, true, -1, 0, 0},
        {"read-write without create", 0x0002, false, 0, O_RDWR, 10},
        {"read-write without create, missing", 0x0002, true, -1, 0, 0},
        {"writing", WRITING, false, 0, O_RDWR, 0},
        {"writing a new file", WRITING, true, 0, O_RDWR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = c.onMissingFile ? path("new") : path("ten");
        // Case order must not matter, so whatever an earlier writing case created under this name
        // goes first.
        fs::remove(path("new"));
        const std::int16_t fd = DEFAULT_STREAMS.openProc(target.c_str(), c.flags, PERMISSION);
        // For a refused open the access mode and size in the table are fillers and are not
        // compared. What counts is that no file was left behind.
        if (c.result < 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_FALSE(c.onMissingFile && fs::exists(target));
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(accessMode(fd, target), c.accessMode);
        EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0);
        // The stream is closed by now, so the size is final.
        EXPECT_EQ(fs::file_size(target), c.sizeAfter);
        // The writing case empties this file; refilling it gives the next case its ten bytes
        // again.
        writeFile(path("ten"), std::vector<std::uint8_t>(10, 1));
    }
}

// Each call depends on the position the one before it left, so the order of the lines matters. The
// file holds its own offsets as bytes, which makes a wrong position visible in the data.
TEST_F(DefaultStreams, TransfersSeeksAndClosesReportLikeThePlatformCalls) {
    writeFile(path("ten"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::int16_t fd = DEFAULT_STREAMS.openProc(path("ten").c_str(), READING, PERMISSION);
    ASSERT_GE(fd, 0);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(DEFAULT_STREAMS.readProc(fd, buffer, 4), 4);
    // Moving by 0 from the current position (origin 1) only asks where the stream is: 4 after the
    // first read.
    EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, 0, 1), 4);
    EXPECT_EQ(DEFAULT_STREAMS.readProc(fd, buffer, 16), 6)
        << "a short count at the end of the file";
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(DEFAULT_STREAMS.readProc(fd, buffer, 16), 0);
    // Origin 2 counts from the end, so -3 in ten bytes gives 7. Origin 0 then sets 2, and 3 more
    // from there gives 5.
    EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, -3, 2), 7);
    EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, 2, 0), 2);
    EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, 3, 1), 5);
    EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, -1, 0), -1);
    EXPECT_EQ(DEFAULT_STREAMS.seekProc(fd, 0, 3), -1) << "no such origin";
    EXPECT_EQ(DEFAULT_STREAMS.writeProc(fd, buffer, 4), bmpline::STREAM_FAILURE)
        << "opened read-only";
    EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0);
    // The number is no longer open, so a second close and a read must both report failure. Nothing
    // may open a stream in between, as it could be given the same number.
    EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), -1);
    EXPECT_EQ(DEFAULT_STREAMS.readProc(fd, buffer, 4), bmpline::STREAM_FAILURE);

    const std::string directory = dir.string();
    const std::int16_t dirFd = DEFAULT_STREAMS.openProc(directory.c_str(), READING, PERMISSION);
#ifdef _WIN32
    EXPECT_EQ(dirFd, -1) << "Windows opens no directory as a file";
#else
    // POSIX lets a directory be opened for reading; it is the read that fails. This gives a failed
    // read on a valid descriptor.
    ASSERT_GE(dirFd, 0);
    EXPECT_EQ(DEFAULT_STREAMS.readProc(dirFd, buffer, 4), bmpline::STREAM_FAILURE);
    EXPECT_EQ(DEFAULT_STREAMS.closeProc(dirFd), 0);
#endif
}

#ifdef _WIN32
TEST_F(DefaultStreams, TheReadFailureValueIsNeverTakenAsAByteCount) {
    // A pipe whose server cuts the client off fails in ReadFile: the callback
    // gives 0xFFFF for the 20 bytes asked.
    const std::string name = "\\\\.\\pipe\\" + dir.filename().string();
    // The pipe is named after the temporary directory, which keeps it apart from the pipes of
    // other tests.
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // ConnectNamedPipe blocks until a client arrives, and the client is the IFFOPEN call on the
    // test's thread, so the server side needs a thread of its own.
    std::thread cutter([server] {
        ConnectNamedPipe(server, nullptr);  // returns once the module has opened the pipe
        DisconnectNamedPipe(server);
    });
    IffImageDescription d{};
    EXPECT_EQ(IFFOPEN(name.c_str(), 0, &d), -IFF_READFAILED);
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
    // The thread still uses the server handle, so it has to end before the handle is closed.
    cutter.join();
    CloseHandle(server);
}
#else
TEST_F(DefaultStreams, TheReadFailureValueIsNeverTakenAsAByteCount) {
    // Reading a directory fails in read(): the callback gives 0xFFFF for 20 bytes asked.
    IffImageDescription d{};
    // The open itself succeeds and the header read fails, hence READFAILED and not OPENFAILED.
    // Taken as a count, 0xFFFF would be 65535, more than the 20 bytes asked for, and the failure
    // would pass as a full header.
    EXPECT_EQ(IFFOPEN(dir.string().c_str(), 0, &d), -IFF_READFAILED);
    EXPECT_EQ(bmpline::lookupHandle(0), nullptr);
}
#endif

#ifdef _WIN32
TEST_F(DefaultStreams, StreamNumbersFitSixteenBitsAndAFullTableFailsTheOpen) {
    writeFile(path("any"), {1, 2, 3});
    std::vector<std::int16_t> held;
    // The loop ends at the first refused open. A 16-bit number has only 32768 values from 0 up, so
    // reaching 40000 would mean that numbers repeat or the table has no end.
    for (std::int16_t fd = 0; fd >= 0 && held.size() < 40000;) {
        fd = DEFAULT_STREAMS.openProc(path("any").c_str(), READING, PERMISSION);
        if (fd >= 0) {
            held.push_back(fd);
        }
    }
    ASSERT_LT(held.size(), 40000u) << "the opens never stopped";
    EXPECT_GE(held.size(), 4u) << "four handles must have their streams";
    // Sorting puts equal numbers side by side for adjacent_find. It works on a copy because
    // held.back() must stay the stream opened last.
    std::vector<std::int16_t> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a number twice";
    // A closed stream's number serves the next open.
    ASSERT_EQ(DEFAULT_STREAMS.closeProc(held.back()), 0);
    // The table was full and one stream was closed, so only that number can come back. Every
    // number in the list is then open again for the closing loop.
    EXPECT_EQ(DEFAULT_STREAMS.openProc(path("any").c_str(), READING, PERMISSION), held.back());
    for (const std::int16_t fd : held) {
        EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0);
    }
}
#else

TEST_F(DefaultStreams, ADescriptorBeyondSixteenBitsIsClosedAndReportedAsAFailedOpen) {
    // A signed 16-bit number ends at 32767, so this is the first descriptor that cannot be
    // returned.
    constexpr int FIRST_TOO_WIDE = 32768;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The 16 extra leave room for descriptor 32768 and the probe taken after it.
    const rlim_t needed = FIRST_TOO_WIDE + 16;
    rlimit raised = saved;
    raised.rlim_cur = needed;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < needed) {
        raised.rlim_max = needed;  // allowed with the privilege to raise it
    }
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        GTEST_SKIP() << "needs " << needed << " descriptors; the hard limit is " << saved.rlim_max;
    }
    // Written before the descriptors run out of low numbers, since writing the file needs one too.
    writeFile(path("any"), {1, 2, 3});
    // Every lower descriptor taken, so the next open gets 32768.
    const int base = open("/dev/null", O_RDONLY);
    std::vector<int> held;
    // dup gives the lowest free number, so the list climbs without gaps. The loop has to stop on
    // 32767: one more dup would take 32768, which the open under test must get.
    for (int fd = dup(base); fd >= 0 && fd < FIRST_TOO_WIDE; fd = dup(base)) {
        held.push_back(fd);
        if (fd == FIRST_TOO_WIDE - 1) {
            break;
        }
    }
    if (held.empty() || held.back() != FIRST_TOO_WIDE - 1) {
        ADD_FAILURE() << "could not take every descriptor below " << FIRST_TOO_WIDE;
    } else {
        EXPECT_EQ(DEFAULT_STREAMS.openProc(path("any").c_str(), READING, PERMISSION), -1);
        // dup takes the lowest free number again. It gets 32768 only if the refused open closed
        // its descriptor; a leaked one would push the probe to 32769.
        const int probe = dup(base);
        EXPECT_EQ(probe, FIRST_TOO_WIDE) << "the wide descriptor was closed again";
        close(probe);
    }
    for (const int fd : held) {
        close(fd);
    }
    close(base);
    // The limit holds for the whole process, so it is put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}
#endif

// Bytes in which a lost, doubled or misplaced part shows.
std::vector<std::uint8_t> patterned(std::size_t bytes, std::size_t step, std::size_t offset) {
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        // The cast keeps the value modulo 256. With step 7, byte 1000 is 7000 mod 256 = 88 while
        // byte 0 is 0, so parts of 1000 bytes that change places do not match.
        out[i] = static_cast<std::uint8_t>(i * step + offset);
    }
    return out;
}

#ifdef _WIN32
// No signal interrupts a Windows file call, but a named pipe hands over what
// its server has written so far: reads come in parts.
TEST_F(DefaultStreams, ReadsAndWritesCarryOnAfterPartialTransfers) {
    using namespace std::chrono_literals;
    const std::string name = "\\\\.\\pipe\\" + dir.filename().string();
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::vector<std::uint8_t> sent = patterned(3000, 7, 0);
    // The pipe delivers 1000 bytes at a time.
    std::thread writer([&] {
        ConnectNamedPipe(server, nullptr);
        for (int part = 0; part < 3; ++part) {
            std::this_thread::sleep_for(20ms);
            DWORD put = 0;
            WriteFile(server, sent.data() + 1000 * part, 1000, &put, nullptr);
        }
    });
    // Read-write without create: the pipe is there already.
    const std::int16_t fd = DEFAULT_STREAMS.openProc(name.c_str(), 0x0002, PERMISSION);
    if (fd < 0) {
        // The writer is still waiting in ConnectNamedPipe, and joining it now would hang. Opening
        // the pipe once as a client lets it go on.
        CloseHandle(CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        writer.join();  // released by that client
        CloseHandle(server);
        FAIL() << "the pipe did not open";
    }
    std::vector<std::uint8_t> received(3000);
    // One ReadFile may return just the part sent so far, so a count of 3000 shows that the
    // callback keeps reading until the request is filled.
    EXPECT_EQ(DEFAULT_STREAMS.readProc(fd, received.data(), 3000), 3000);
    writer.join();
    EXPECT_EQ(received, sent);

    // A write bigger than the pipe holds goes out whole as the server drains it.
    const std::vector<std::uint8_t> big = patterned(40000, 13, 1);
    std::vector<std::uint8_t> drained;
    std::thread reader([&] {
        std::uint8_t chunk[1500];
        DWORD got = 0;
        while (drained.size() < big.size() &&
               ReadFile(server, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
            drained.insert(drained.end(), chunk, chunk + got);
            std::this_thread::sleep_for(2ms);
        }
    });
    // 40000 is beyond a signed 16-bit count but below the failure value 65535, so it must come
    // back unchanged.
    EXPECT_EQ(DEFAULT_STREAMS.writeProc(fd, big.data(), 40000), 40000);
    EXPECT_EQ(DEFAULT_STREAMS.closeProc(fd), 0) << "what the buffer held went out";
    reader.join();
    EXPECT_EQ(drained, big);
    CloseHandle(server);
}
#else
// An empty handler is needed: by default SIGUSR1 ends the process, and an ignored signal would not
// interrupt a blocked call.
void ignoreSignal(int) {}

// Interrupts the given thread with SIGUSR1 now and then while `work` runs on this one.
class Interrupter {
   public:
    explicit Interrupter(pthread_t target) : target_(target) {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        action.sa_flags = 0;  // no SA_RESTART: blocked calls return EINTR
        sigemptyset(&action.sa_mask);
        // The action is set for the whole process, so the earlier one is saved here and the
        // destructor puts it back.
        sigaction(SIGUSR1, &action, &saved_);
    }
    ~Interrupter() { sigaction(SIGUSR1, &saved_, nullptr); }
    // Aimed at one thread; a signal sent to the process could land on the helper thread and
    // interrupt nothing of interest.
    void interrupt() { pthread_kill(target_, SIGUSR1); }

   private:
    pthread_t target_;
    struct sigaction saved_ {};
};

TEST_F(DefaultStreams, ReadsAndWritesCarryOnAfterPartialTransfersAndInterrupts) {
    using namespace std::chrono_literals;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Made on the test's own thread, the one that blocks inside readProc and writeProc, so the
    // helper threads interrupt those calls.
    Interrupter interrupter(pthread_self());
    const std::vector<std::uint8_t> sent = patterned(3000, 7, 0);
    // The pipe delivers 1000 bytes at a time with interrupts in between.
    std::thread writer([&] {
        for (int part = 0; part < 3; ++part) {
            std::this_thread::sleep_for(20ms);
            // The signal comes before the part is written, while the read is normally still
            // waiting for data.
            interrupter.interrupt();
            std::this_thread::sleep_for(20ms);
            ASSERT_EQ(write(fds[1], sent.data() + 1000 * part, 1000), 1000);
        }
    });
    std::vector<std::uint8_t> received(3000);
    EXPECT_EQ(DEFAULT_STREAMS.readProc(static_cast<std::int16_t>(fds[0]), received.data(), 3000),
              3000);
    writer.join();
    EXPECT_EQ(received, sent);

    // A write bigger than the pipe holds is taken in parts as the reader drains it.
    ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
    const std::vector<std::uint8_t> big = patterned(40000, 13, 1);
    std::vector<std::uint8_t> drained;
    std::thread reader([&] {
        std::uint8_t chunk[1500];
        while (drained.size() < big.size()) {
            // The pause lets the writer fill the pipe and block, so the signal tends to reach it
            // in the middle of its write.
            std::this_thread::sleep_for(2ms);
            interrupter.interrupt();
            const ssize_t got = read(fds[0], chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            drained.insert(drained.end(), chunk, chunk + got);
        }
    });
    EXPECT_EQ(DEFAULT_STREAMS.writeProc(static_cast<std::int16_t>(fds[1]), big.data(), 40000),
              40000);
    close(fds[1]);  // the reader then meets the end, whatever was written
    reader.join();
    EXPECT_EQ(drained, big);
    close(fds[0]);
}

#endif

}  // namespace
