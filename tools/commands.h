// The commands, their help texts and what they share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/system.h"
#include "host/image/image.h"

namespace bmpline::tool {

// The commands are written over the host library.
using namespace bmpline::host;

// Wrong use of the command line: a message, then exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "bmpline: FILE: problem" on stderr.
void reportError(const FileError& error);
std::string errorLine(const FileError& error);

// Flushes standard output; the failure, for "standard output", when what was
// printed there could not be written.
std::optional<FileError> flushStandardOutput();

// A number option's value: digits only, at most `largest`.
std::uint64_t parseCount(const std::string& option, const std::string& value,
                         std::uint64_t largest);

// Takes the value of the option being read: the text after its '=' (long)
// or after its letter (short), else the argument after it.
using OptionValue = std::function<const std::string&()>;

// A command's arguments: each one that starts with '-' (but "-" alone, a
// file) goes to `option` by its name (--name of --name=VALUE, -x of -xVALUE),
// which returns false for one it does not know; a flag given a value is
// wrong use. The others, and all after "--", are the files, in their order.
std::vector<std::string> parseArguments(
    const std::string& command, const std::vector<std::string>& args,
    const std::function<bool(const std::string& option, const OptionValue& value)>& option);

// The files a run reads, so that none of its outputs is one of them: an
// output over an input would destroy it before or while it is read. One file
// by identity, or by its full name (directories and links resolved) where it
// does not exist yet. "-" is no file here.
class RunInputs {
   public:
    explicit RunInputs(const std::vector<std::string>& inputs);
    // Throws UsageError, naming both, when `output` is one of the inputs.
    void refuseAsOutput(const std::string& output) const;

   private:
    std::map<FileIdentity, std::string> identities_;
    std::map<std::string, std::string> names_;
};

int runInfo(const std::vector<std::string>& args);
int runConvert(const std::vector<std::string>& args);
int runCompare(const std::vector<std::string>& args);
int runThumbnail(const std::vector<std::string>& args);
int runGallery(const std::vector<std::string>& args);
int runIcon(const std::vector<std::string>& args);

extern const char* const INFO_HELP;
extern const char* const CONVERT_HELP;
extern const char* const COMPARE_HELP;
extern const char* const THUMBNAIL_HELP;
extern const char* const GALLERY_HELP;
extern const char* const ICON_HELP;

}  // namespace bmpline::tool
