// The commands, their help texts and what they share.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image.h"

namespace bmpline::tool {

// Wrong use of the command line: a message, then exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "bmpline: FILE: problem" on stderr.
void reportError(const ToolError& error);
std::string errorLine(const ToolError& error);

// A number option's value: digits only, at most `largest`.
std::uint64_t parseCount(const std::string& option, const std::string& value,
                         std::uint64_t largest);

int runInfo(const std::vector<std::string>& args);
int runConvert(const std::vector<std::string>& args);
int runCompare(const std::vector<std::string>& args);

extern const char* const INFO_HELP;
extern const char* const CONVERT_HELP;
extern const char* const COMPARE_HELP;

}  // namespace bmpline::tool
