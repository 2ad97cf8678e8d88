/*
 * Cleans up between tests by trying each handle slot in turn, and ties a temporary directory's
 * lifetime to its fixture.
 */
#include "module_reset.h"

#include "api/handles.h"
#include "platform/memory.h"
#include "test_files.h"

namespace bmpline::test {

void resetModule() {
    bmpline::failAllocationAfter(0);
    for (std::int16_t h = 0; h < bmpline::HANDLE_SLOTS; ++h) {
        if (bmpline::lookupHandle(h) != nullptr) {
            static_cast<void>(IFFCLOSE(h));
        }
    }
}

void TempDirTest::SetUp() {
    dir = makeTemporaryDirectory("bmpline-test-");
    ASSERT_FALSE(dir.empty());
}

void TempDirTest::TearDown() {
    // Handles are closed first, since Windows can refuse to delete files still open.
    ModuleTest::TearDown();
    std::filesystem::remove_all(dir);
}

}  // namespace bmpline::test
