// The system calls over Win32 file handles.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <malloc.h>
#include <windows.h>

#include <cstdlib>

#include "platform/slot_claims.h"
#include "platform/system.h"

namespace bmpline {
namespace {

// Win32 handles are pointers, so an open file is known by the number of its
// slot here, which fits the 16-bit stream handle. Four handles use at most
// four; the rest is room for a host that leaves streams open.
constexpr int FILE_SLOTS = 256;
HANDLE files[FILE_SLOTS];  // null: the slot is free
SlotClaims<FILE_SLOTS> claims;

HANDLE handleOf(SystemFile file) { return file >= 0 && file < FILE_SLOTS ? files[file] : nullptr; }

DWORD clampedCount(std::size_t count) {
    return count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
}

// Names come in UTF-8; a name that is not UTF-8 opens nothing.
wchar_t* widenName(const char* name) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (units <= 0) {
        return nullptr;
    }
    auto* wide =
        static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
    if (wide != nullptr &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, units) != units) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

}  // namespace

SystemFile openSystemFile(const char* name, bool writable, bool create) {
    const int slot = claimSlot(claims, 0);
    wchar_t* wide = slot >= 0 ? widenName(name) : nullptr;
    if (wide == nullptr) {
        if (slot >= 0) {
            giveBackSlot(claims, slot);
        }
        return -1;
    }
    // Shared every way, as a POSIX descriptor is: other readers, writers and
    // renames go on while the module holds the file.
    const HANDLE file = CreateFileW(wide, GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    writable && create ? CREATE_ALWAYS : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    std::free(wide);
    if (file == INVALID_HANDLE_VALUE) {
        giveBackSlot(claims, slot);
        return -1;
    }
    files[slot] = file;
    return static_cast<SystemFile>(slot);
}

bool closeSystemFile(SystemFile file) {
    const HANDLE handle = handleOf(file);
    if (handle == nullptr) {
        return false;
    }
    files[file] = nullptr;
    giveBackSlot(claims, file);
    return CloseHandle(handle) != 0;
}

std::ptrdiff_t readSystemFile(SystemFile file, std::uint8_t* bytes, std::size_t count) {
    const HANDLE handle = handleOf(file);
    DWORD got = 0;
    if (handle == nullptr) {
        return -1;
    }
    if (ReadFile(handle, bytes, clampedCount(count), &got, nullptr) == 0) {
        // A pipe whose writer has gone has ended, like a POSIX pipe.
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t writeSystemFile(SystemFile file, const std::uint8_t* bytes, std::size_t count) {
    const HANDLE handle = handleOf(file);
    DWORD put = 0;
    if (handle == nullptr || WriteFile(handle, bytes, clampedCount(count), &put, nullptr) == 0) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(put);
}

std::int64_t seekSystemFile(SystemFile file, std::int64_t offset, SeekFrom from) {
    const HANDLE handle = handleOf(file);
    const DWORD method = from == SeekFrom::start     ? FILE_BEGIN
                         : from == SeekFrom::current ? FILE_CURRENT
                                                     : FILE_END;
    LARGE_INTEGER distance;
    LARGE_INTEGER reached;
    distance.QuadPart = offset;
    if (handle == nullptr || SetFilePointerEx(handle, distance, &reached, method) == 0) {
        return -1;
    }
    return reached.QuadPart;
}

void* allocateAligned(std::size_t bytes, std::size_t alignment) {
    return _aligned_malloc(bytes == 0 ? 1 : bytes, alignment);
}

void releaseAligned(void* block) { _aligned_free(block); }

}  // namespace bmpline
