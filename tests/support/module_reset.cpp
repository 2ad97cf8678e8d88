#include "module_reset.h"

#include <stdlib.h>

#include "api/handles.h"
#include "platform/platform.h"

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
    std::string pattern = (std::filesystem::temp_directory_path() / "bmpline-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

void TempDirTest::TearDown() {
    ModuleTest::TearDown();
    std::filesystem::remove_all(dir);
}

}  // namespace bmpline::test
