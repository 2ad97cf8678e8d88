// Files for tests, the same way on every system.
#pragma once

#include <filesystem>
#include <string>

namespace bmpline::test {

// A new, empty directory under the system's temporary directory, named
// `prefix` and a random part; empty when none could be made.
std::filesystem::path makeTemporaryDirectory(const std::string& prefix);

// A path as the module's default streams take a name: UTF-8 on every system
// (a path's c_str() is UTF-16 on Windows).
std::string fileName(const std::filesystem::path& path);

}  // namespace bmpline::test
