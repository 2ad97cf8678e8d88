// The module as a host sees it: the shared library loaded by the system's
// loader (dlopen, LoadLibrary), the seven operations found by name, nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "bmp_builder.h"
#include "memory_host.h"

using namespace bmpline::test;

namespace {

#ifdef _WIN32
void* loadLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void unloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string loaderError() { return "LoadLibrary failed: error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW binds every symbol at load time, so a missing one fails here and not in the middle of a
// test. RTLD_LOCAL keeps the library's names out of the global lookup.
void* loadLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void unloadLibrary(void* library) { dlclose(library); }
// Reached only while the message of a failed load is built: with no error pending dlerror returns
// null, which std::string cannot take.
std::string loaderError() { return dlerror(); }
#endif

struct Library {
    void* handle = nullptr;
    decltype(&IFFOPEN) open = nullptr;
    decltype(&IFFCLOSE) close = nullptr;
    decltype(&IFFGETLINE) getLine = nullptr;
    decltype(&IFFPUTLINE) putLine = nullptr;
    decltype(&IFFSEEK) seek = nullptr;
    decltype(&IFFCONTROL) control = nullptr;
    decltype(&WEP) wep = nullptr;

    template <typename Proc>
    void resolve(Proc& proc, const char* name) {
        // A name that is not found leaves a null pointer and raises no error here; the first test
        // checks each pointer.
        proc = reinterpret_cast<Proc>(findSymbol(handle, name));
    }
};

// The library is loaded once for the whole suite. An assertion in SetUpTestSuite only leaves that
// function, so SetUp checks the handle again before a test can call through null pointers.
class Host : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        lib.handle = loadLibrary(BMPLINE_LIBRARY_PATH);
        ASSERT_NE(lib.handle, nullptr) << loaderError();
        lib.resolve(lib.open, "IFFOPEN");
        lib.resolve(lib.close, "IFFCLOSE");
        lib.resolve(lib.getLine, "IFFGETLINE");
        lib.resolve(lib.putLine, "IFFPUTLINE");
        lib.resolve(lib.seek, "IFFSEEK");
        lib.resolve(lib.control, "IFFCONTROL");
        lib.resolve(lib.wep, "WEP");
    }
    static void TearDownTestSuite() {
        if (lib.handle != nullptr) {
            unloadLibrary(lib.handle);
        }
    }
    void SetUp() override { ASSERT_NE(lib.handle, nullptr); }
    // All tests share one loaded module and its handles. They expect handle 0 from an open, so
    // each must close what it opened.
    static inline Library lib;
};

TEST_F(Host, FindsTheSevenOperationsByNameAndNoInternals) {
    EXPECT_NE(lib.open, nullptr);
    EXPECT_NE(lib.close, nullptr);
    EXPECT_NE(lib.getLine, nullptr);
    EXPECT_NE(lib.putLine, nullptr);
    EXPECT_NE(lib.seek, nullptr);
    EXPECT_NE(lib.control, nullptr);
    EXPECT_NE(lib.wep, nullptr);
    // This executable links the module's objects too; the host must get the library's.
    EXPECT_NE(reinterpret_cast<void*>(lib.open), reinterpret_cast<void*>(&IFFOPEN));
    // These are the mangled names of lookupHandle(short) and readerOpen(const void*,
    // HandleRecord&). Change them along with the signatures, or the lookup returns null for the
    // wrong reason.
    EXPECT_EQ(findSymbol(lib.handle, "_ZN7bmpline12lookupHandleEs"), nullptr);
    EXPECT_EQ(findSymbol(lib.handle, "_ZN7bmpline10readerOpenEPKvRNS_12HandleRecordE"), nullptr);
    EXPECT_EQ(lib.wep(0), 1);
}

TEST_F(Host, OpensReadsAndClosesAFileByName) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "bmpline-host-test.bmp").string();
    {
        // The inner block ends the life of the output stream, which flushes and closes the file
        // before the module opens it.
        const std::vector<std::uint8_t> file =
            buildBmp({.width = 3, .height = 2, .rows = {{10, 20, 30}, {40, 50, 60}}});
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    IffImageDescription d{};
    const std::int16_t h = lib.open(path.c_str(), 0, &d);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.colourClass, IFF_CLASS_GRAY);
    EXPECT_EQ(d.bitsPerSample, 8);
    std::int16_t lineBytes = 0;
    ASSERT_EQ(lib.control(h, IFFC_LINESIZE, 0, 0, &lineBytes), IFF_OK);
    EXPECT_EQ(lineBytes, 3);
    // Two lines of 3 bytes follow each other without a gap: the padding that fills a stored line
    // to 4 bytes is not delivered.
    std::uint8_t lines[6] = {};
    ASSERT_EQ(lib.getLine(h, 2, lines, 0), IFF_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(lines, lines + 6),
              (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(lib.close(h), IFF_OK);
    EXPECT_EQ(lib.close(h), IFF_INVALID);
    std::filesystem::remove(path);
}

TEST_F(Host, WritesAndReadsBackThroughItsOwnStreamTable) {
    MemoryHost written;
    IffImageDescription d = describeImage(4, 2, IFF_CLASS_GRAY, 8, /*compression=*/1);
    std::int16_t h = lib.open(written.name(), 1 | HOST_STREAMS, &d);
    ASSERT_EQ(h, 0);
    // One line is a single run and the other has no two equal neighbours, so both run and literal
    // coding are exercised.
    const std::uint8_t lines[8] = {1, 1, 1, 1, 9, 8, 7, 6};
    ASSERT_EQ(lib.putLine(h, 2, lines, 0), IFF_OK);
    ASSERT_EQ(lib.close(h), IFF_OK);
    // The compression field at offset 30 is read next, so the 54 header bytes must be there first.
    ASSERT_GT(written.bytes().size(), 54u);
    EXPECT_EQ(readLe(written.bytes(), 30, 4), 1u) << "written as RLE8";

    MemoryHost host(written.bytes());
    IffImageDescription r{};
    h = lib.open(host.name(), HOST_STREAMS, &r);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(host.openName, host.name());
    // Reading reports 2 for a run-length coded file, although 1 was asked for when writing.
    EXPECT_EQ(r.compression, 2);
    ASSERT_EQ(lib.seek(h, 1), IFF_OK);
    std::uint8_t line[4] = {};
    ASSERT_EQ(lib.getLine(h, 1, line, 0), IFF_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(line, line + 4), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(lib.close(h), IFF_OK);
    EXPECT_EQ(host.openStreams(), 0);
}

}  // namespace
