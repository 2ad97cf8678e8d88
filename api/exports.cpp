// The seven exported operations: each finds its handle and hands over to one step.
#include "api/control.h"
#include "api/handles.h"
#include "bmpread/reader.h"
#include "bmpwrite/writer.h"
#include "core/description.h"
#include "platform/default_streams.h"
#include "platform/memory_streams.h"

namespace {

// Exposes the C entry points of the module. IFFOPEN claims a handle record, checks its arguments,
// installs one of three stream tables and then runs the writer or the reader set-up; a failure
// after the claim goes through failOpen, which undoes the claim. The line, seek and control calls
// look the record up, answer IFF_INVALID when the slot is empty or out of range, and otherwise
// pass the work on. IFFCLOSE finishes a written file, closes the stream and frees the slot.
static_assert(bmpline::MEMORY_STREAM_SLOTS >= bmpline::HANDLE_SLOTS,
              "every handle may read from memory at once");

// Bits outside these flags stay in the mode number: 0x43 gives mode 3, while 0x13 stays 0x13 and
// is refused as above IFF_MODE_READ_SET.
constexpr std::uint16_t MODE_FLAGS = IFF_OPEN_HOSTSTREAMS | IFF_OPEN_MEMORY | IFF_OPEN_NOEFFECT;

// A host's table has the five callbacks alone: nothing lends a buffer.
void installStreams(bmpline::HandleRecord& record, const void* name, std::uint16_t mode) {
    if ((mode & IFF_OPEN_HOSTSTREAMS) != 0) {
        const auto* procs = static_cast<const IffStreamProcs*>(name);
        record.streams = {procs->openProc, procs->closeProc, procs->readProc, procs->writeProc,
                          procs->seekProc, nullptr,          nullptr,         nullptr};
    } else if ((mode & IFF_OPEN_MEMORY) != 0) {
        record.streams = bmpline::MEMORY_STREAMS;
    } else {
        record.streams = bmpline::DEFAULT_STREAMS;
    }
}

// Host bytes are only read, and only named by an IffMemory that names some.
bool memoryOpenRefused(const void* name, std::uint16_t mode, std::uint16_t modeNumber) {
    if ((mode & IFF_OPEN_MEMORY) == 0) {
        return false;
    }
    const auto* memory = static_cast<const IffMemory*>(name);
    // The order matters: the null test must come before memory->data is read. Null data with size
    // 0 passes and reads as an empty file.
    return (mode & IFF_OPEN_HOSTSTREAMS) != 0 ||
           !bmpline::isReadingMode(static_cast<std::int16_t>(modeNumber)) || memory == nullptr ||
           (memory->data == nullptr && memory->size != 0);
}

// Takes a positive result code and returns it negated, so IFF_INVALID (2) reaches the host as -2
// and cannot be mistaken for handle 2. The record is gone afterwards, so callers must return at
// once.
std::int16_t failOpen(std::int16_t handle, bmpline::HandleRecord& record, std::int16_t code) {
    if (record.file >= 0) {
        static_cast<void>(record.streams.closeProc(record.file));
        record.file = -1;
    }
    bmpline::releaseHandleBuffers(record);
    bmpline::freeHandle(handle);
    return static_cast<std::int16_t>(-code);
}

}  // namespace

extern "C" {

int16_t IFF_CALL IFFOPEN(const void* name, uint16_t mode,
                         IffImageDescription* description) noexcept {
    const auto modeNumber = static_cast<std::uint16_t>(mode & ~MODE_FLAGS);
    const bool hostStreams = (mode & IFF_OPEN_HOSTSTREAMS) != 0;
    const std::int16_t handle = bmpline::allocateHandle();
    if (handle < 0) {
        return handle;
    }
    bmpline::HandleRecord& record = *bmpline::lookupHandle(handle);
    // The record arrives zeroed, and 0 could be a real stream number. With -1, failOpen skips
    // closeProc, which is still null until installStreams has run.
    record.file = -1;
    if (description == nullptr || modeNumber > IFF_MODE_READ_SET ||
        (hostStreams && name == nullptr) || memoryOpenRefused(name, mode, modeNumber)) {
        return failOpen(handle, record, IFF_INVALID);
    }
    installStreams(record, name, mode);
    description->accepted = 0;
    record.lastError = 0;
    record.mode = static_cast<std::int16_t>(modeNumber);
    record.sampleLayout = IFF_LAYOUT_SCALED;
    record.description = description;
    if (!bmpline::isReadingMode(record.mode)) {
        // The description is judged before openWriter runs, so a refused one never gets that far.
        if (const std::int16_t rc = bmpline::acceptDescription(description, record); rc != IFF_OK) {
            return failOpen(handle, record, rc);
        }
        if (const std::int16_t rc = bmpline::openWriter(name, record); rc != IFF_OK) {
            return failOpen(handle, record, rc);
        }
    } else {
        if (const std::int16_t rc = bmpline::readerOpen(name, record); rc != IFF_OK) {
            return failOpen(handle, record, rc);
        }
        bmpline::fillDescription(record);
    }
    return handle;
}

int16_t IFF_CALL IFFCLOSE(int16_t handle) noexcept {
    bmpline::HandleRecord* record = bmpline::lookupHandle(handle);
    if (record == nullptr) {
        return IFF_INVALID;
    }
    std::int16_t result = IFF_OK;
    // After a recorded error finishing is skipped, and the close reports IFF_OK if the stream
    // closes.
    if (!bmpline::isReadingMode(record->mode) && record->lastError == 0) {
        bool keepOpen = false;
        result = bmpline::finishFile(*record, keepOpen);
        if (keepOpen) {
            return result;  // a second close releases the handle without finishing
        }
    }
    bmpline::releaseHandleBuffers(*record);
    // The stream must be closed before freeHandle, which releases the record holding closeProc. A
    // failed close replaces the finishing result, but the slot is freed either way.
    const bool closed = record->streams.closeProc(record->file) == 0;
    bmpline::freeHandle(handle);
    return closed ? result : static_cast<std::int16_t>(IFF_CLOSEFAILED);
}

int16_t IFF_CALL IFFGETLINE(int16_t handle, uint16_t count, void* buffer, int16_t) noexcept {
    bmpline::HandleRecord* record = bmpline::lookupHandle(handle);
    if (record == nullptr) {
        return IFF_INVALID;
    }
    return bmpline::getLines(*record, count, static_cast<std::uint8_t*>(buffer));
}

int16_t IFF_CALL IFFPUTLINE(int16_t handle, uint16_t count, const void* buffer, int16_t) noexcept {
    bmpline::HandleRecord* record = bmpline::lookupHandle(handle);
    if (record == nullptr) {
        return IFF_INVALID;
    }
    return bmpline::putLines(*record, count, static_cast<const std::uint8_t*>(buffer));
}

int16_t IFF_CALL IFFSEEK(int16_t handle, int16_t line) noexcept {
    bmpline::HandleRecord* record = bmpline::lookupHandle(handle);
    if (record == nullptr) {
        return IFF_INVALID;
    }
    return bmpline::seekLine(*record, line);
}

int16_t IFF_CALL IFFCONTROL(int16_t handle, uint16_t code, int16_t value, int32_t longValue,
                            void* data) noexcept {
    bmpline::HandleRecord* record = bmpline::lookupHandle(handle);
    if (record == nullptr) {
        return IFF_INVALID;
    }
    // The top bit of the code is a flag: 0x8002 is IFFC_PALETTE asking for its transfer size.
    return bmpline::control(*record, code, value, longValue, data);
}

int16_t IFF_CALL WEP(int16_t) noexcept { return 1; }

}  // extern "C"
