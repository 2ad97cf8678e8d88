// bmpline: inspect, convert, compare and show BMP files with the bmpline module.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "host/files/system.h"

namespace bmpline::tool {
namespace {

// Turns the process arguments into one command call and its outcome into an exit status. main
// hands the first argument and the rest to runCommand, which answers help and version requests
// itself or finds the command in a table. The commands come back to the helpers here to split
// options from files, to parse counts and to refuse an output that is also an input. Errors travel
// as exceptions up to main, which prints them on stderr and picks the status.
constexpr const char* MAIN_HELP =
    "usage: bmpline COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Inspect, convert and compare Windows and OS/2 BMP files.\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE...   header variant, images, sizes, palette, resolution\n"
    "  convert IN OUT [...]    BMP <-> PNG, or BMP into another BMP variant\n"
    "  convert FILE... --out-dir DIR   many files in one run\n"
    "  compare A B             are the pixels of two images the same?\n"
    "  thumbnail [-s SIZE] IN OUT   a PNG of the largest image, scaled to fit\n"
    "  gallery FILE... -o OUT  an HTML page of every image, on a checkerboard\n"
    "  icon PNG... -o OUT      an OS/2 icon or pointer, or an array of several sizes\n"
    "\n"
    "A FILE of - is standard input (or output). Options take their value as\n"
    "--option VALUE or --option=VALUE, short ones also glued (-s64); -- ends them.\n"
    "bmpline --version shows the version; bmpline help COMMAND (or COMMAND -h)\n"
    "shows a command's options; man bmpline has the details.\n";

struct Command {
    const char* name;
    // A reference to the pointer, not a copy of it: the texts are defined in other source files,
    // so their values are no constants here, while the reference binds without reading them.
    const char* const& help;
    int (*run)(const std::vector<std::string>&);
};
const Command COMMANDS[] = {
    {"info", INFO_HELP, runInfo},          {"convert", CONVERT_HELP, runConvert},
    {"compare", COMPARE_HELP, runCompare}, {"thumbnail", THUMBNAIL_HELP, runThumbnail},
    {"gallery", GALLERY_HELP, runGallery}, {"icon", ICON_HELP, runIcon}};

// main asks this to word its hint after wrong use. "help" is not in the table, so mistakes in its
// arguments lead to the main help.
bool isCommand(const std::string& name) {
    return std::any_of(std::begin(COMMANDS), std::end(COMMANDS),
                       [&](const Command& c) { return name == c.name; });
}

// A command's help is asked for by -h or --help among its options.
bool asksForHelp(const std::vector<std::string>& args) {
    // After "--" everything is a file, so a file named -h there asks for nothing.
    const auto end = std::find(args.begin(), args.end(), "--");
    return std::find_if(args.begin(), end, [](const std::string& arg) {
               return arg == "-h" || arg == "--help";
           }) != end;
}

// Runs the command and returns its exit status.
int runCommand(const std::string& command, const std::vector<std::string>& args) {
    if (command == "--help" || command == "-h" || (command == "help" && args.empty())) {
        std::fputs(MAIN_HELP, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("bmpline %s\n", BMPLINE_VERSION);
        return 0;
    }
    const bool helpCommand = command == "help";
    if (helpCommand && args.size() > 1) throw UsageError("help takes one COMMAND");
    // args.front() exists here: help without arguments has returned above, and more than one
    // argument was refused.
    const std::string& name = helpCommand ? args.front() : command;
    for (const Command& c : COMMANDS) {
        if (name != c.name) continue;
        // Help is looked for before the command sees its arguments, so it is shown even when the
        // rest of them would be wrong use.
        if (!helpCommand && !asksForHelp(args)) return c.run(args);
        std::fputs(c.help, stdout);
        return 0;
    }
    // The name is empty when the program was started without arguments, since main passes "" then.
    throw UsageError(name.empty() ? "no command given" : "unknown command '" + name + "'");
}

// The absolute name, with the links and ".." of the part that exists resolved.
std::string fullName(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    // weakly_canonical accepts a path whose last parts do not exist, so an output still to be made
    // gets a name that compares with those of the inputs. On failure the absolute name is only
    // tidied as text.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : resolved).string();
}

}  // namespace

RunInputs::RunInputs(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (input == "-") continue;
        // An input without an identity is still known by its name below. emplace keeps the first
        // entry, so of two inputs that are one file the first is named in the message.
        if (const auto identity = fileIdentity(input)) identities_.emplace(*identity, input);
        names_.emplace(fullName(input), input);
    }
}

void RunInputs::refuseAsOutput(const std::string& output) const {
    if (output == "-") return;
    const auto input = names_.find(fullName(output));
    const std::string* same = input != names_.end() ? &input->second : nullptr;
    // The identity is looked up only when the name found nothing; it finds an input reached under
    // another name. An output that does not exist yet has just the name to go by.
    if (const auto identity = fileIdentity(output); same == nullptr && identity) {
        const auto found = identities_.find(*identity);
        if (found != identities_.end()) same = &found->second;
    }
    if (same != nullptr) {
        throw UsageError("the output " + output + " is the input " + *same +
                         ": writing it would destroy what is read");
    }
}

std::string errorLine(const FileError& error) {
    return "bmpline: " + error.file + ": " + error.what() + "\n";
}

void reportError(const FileError& error) { std::fputs(errorLine(error).c_str(), stderr); }

std::optional<FileError> flushStandardOutput() {
    // Cleared first, so that a value left by some earlier call is not reported as the reason.
    errno = 0;
    // ferror tells of a print that failed earlier, which a flush with nothing left to write would
    // not show.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return std::nullopt;
    // A failed write seen only by an earlier flush leaves no errno here.
    const int error = errno;
    return FileError("standard output",
                     "cannot write" + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
}

std::uint64_t parseCount(const std::string& option, const std::string& value,
                         std::uint64_t largest) {
    std::uint64_t number = 0;
    // Nineteen digits reach at most 9999999999999999999, which is below 2 to the 64th, so the sum
    // cannot wrap round. Leading zeros count among the nineteen.
    bool fits = !value.empty() && value.size() <= 19;
    for (const char c : value) {
        if (c < '0' || c > '9') fits = false;
        // Once fits is false it stays false: "12a" adds up to 12, fails at the a, and is refused
        // below.
        if (fits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!fits || number > largest) {
        throw UsageError(option + " takes a number from 0 to " + std::to_string(largest) +
                         ", not '" + value + "'");
    }
    return number;
}

std::vector<std::string> parseArguments(
    const std::string& command, const std::vector<std::string>& args,
    const std::function<bool(const std::string& option, const OptionValue& value)>& option) {
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and "-" are shorter than two characters and so count as files.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=VALUE, and a short option's value glued to it: -s64.
        std::string name = arg;
        std::optional<std::string> attached;
        const bool longOption = arg[1] == '-';
        // Only long options split at '='; -s=64 is the option -s with the value "=64".
        if (const std::size_t equals = arg.find('='); longOption && equals != std::string::npos) {
            name = arg.substr(0, equals);
            attached = arg.substr(equals + 1);
        } else if (!longOption && arg.size() > 2) {
            name = arg.substr(0, 2);
            attached = arg.substr(2);
        }
        bool taken = false;
        // The handler calls this only for an option that wants a value, and once at most: without
        // an attached value each call moves i on and uses up one more argument. The reference it
        // returns is good for this round of the loop.
        const OptionValue value = [&]() -> const std::string& {
            taken = true;
            if (attached) return *attached;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        if (!option(name, value)) throw UsageError(command + ": unknown option '" + name + "'");
        // Can be known only after the handler ran. It also means that short flags cannot be
        // joined: -qx is -q with the value x, and refused.
        if (attached && !taken) throw UsageError(name + " takes no value, not '" + arg + "'");
    }
    return files;
}

}  // namespace bmpline::tool

int main(int argc, char** argv) {
    using namespace bmpline::tool;
    useBinaryStandardStreams();
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        // With no command the range starts at argv + argc and is empty; min keeps it from starting
        // past the end.
        const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
        const int status = runCommand(command, args);
        // Standard output is buffered: a failed write (a full disk, a closed
        // pipe) may show only now, and fails the run.
        if (const auto lost = flushStandardOutput()) throw *lost;
        return status;
    } catch (const UsageError& error) {
        // A known command gives "see bmpline convert --help", anything else "see bmpline --help".
        const bool known = isCommand(command);
        std::fprintf(stderr, "bmpline: %s (see bmpline %s--help)\n", error.what(),
                     known ? (command + " ").c_str() : "");
        return 2;
    } catch (const FileError& error) {
        reportError(error);
        return command == "compare" ? 2 : 1;  // compare's 1 means "different"
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bmpline: out of memory\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bmpline: %s\n", error.what());
        return 2;
    }
}
