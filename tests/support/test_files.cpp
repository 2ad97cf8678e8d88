/*
 * Creates randomly named scratch directories, retrying on failure, and converts paths to UTF-8
 * byte strings.
 */
#include "test_files.h"

#include <random>
#include <system_error>

namespace bmpline::test {

std::filesystem::path makeTemporaryDirectory(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code error;
        // False for a name already taken as well as for an error, so either one moves on to
        // another random name.
        if (std::filesystem::create_directory(dir, error)) {
            return dir;  // made here, so nobody else's
        }
    }
    return {};
}

std::string fileName(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    // A u8string holds char8_t and does not convert to std::string, so its bytes are copied one by
    // one.
    return std::string(name.begin(), name.end());
}

}  // namespace bmpline::test
