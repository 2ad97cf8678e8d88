// The commands, their help texts and what they share.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "image.h"

namespace bmpline::tool {

// Wrong use of the command line: a message, then exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class FileFormat { unknown, bmp, png, ppm };

// From the name's extension (.bmp .dib .ico .ptr, .png, .ppm .pnm).
FileFormat formatFromName(const std::string& path);
// From the first bytes: the PNG signature, "P6", else BMP (the module decides).
FileFormat formatFromContent(const std::string& path);
// The value of --from / --to.
FileFormat formatFromOption(const std::string& option, const std::string& value);

// "bmpline: FILE: problem" on stderr.
void reportError(const ToolError& error);

int runInfo(const std::vector<std::string>& args);
int runConvert(const std::vector<std::string>& args);
int runCompare(const std::vector<std::string>& args);
int runThumbnail(const std::vector<std::string>& args);

extern const char* const INFO_HELP;
extern const char* const CONVERT_HELP;
extern const char* const COMPARE_HELP;
extern const char* const THUMBNAIL_HELP;

}  // namespace bmpline::tool
