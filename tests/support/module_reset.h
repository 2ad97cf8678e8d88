// Leaving the module as a test found it, so one test's handles or armed
// allocation fault never reach the next.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace bmpline::test {

// Closes every open handle and disarms the allocation fault.
void resetModule();

class ModuleTest : public ::testing::Test {
   protected:
    void TearDown() override { resetModule(); }
};

// A fresh temporary directory per test, removed afterwards.
class TempDirTest : public ModuleTest {
   protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const char* leaf) const { return (dir / leaf).string(); }
    std::filesystem::path dir;
};

}  // namespace bmpline::test
