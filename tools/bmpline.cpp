// bmpline: inspect, convert and compare BMP files with the bmpline module.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"

namespace bmpline::tool {
namespace {

constexpr const char* MAIN_HELP =
    "usage: bmpline COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Inspect, convert and compare Windows and OS/2 BMP files.\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE...   header variant, images, sizes, palette, resolution\n"
    "  convert IN OUT [...]    BMP <-> PNG, or BMP into another BMP variant\n"
    "  compare A B             are the pixels of two images the same?\n"
    "  thumbnail [-s SIZE] IN OUT   a PNG of the largest image, shrunk to fit\n"
    "\n"
    "bmpline COMMAND --help shows a command's options; man bmpline has the details.\n";

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

FileFormat formatFromName(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension == "bmp" || extension == "dib" || extension == "ico" || extension == "ptr") {
        return FileFormat::bmp;
    }
    if (extension == "png") return FileFormat::png;
    if (extension == "ppm" || extension == "pnm") return FileFormat::ppm;
    return FileFormat::unknown;
}

FileFormat formatFromContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char start[8] = {};
    in.read(start, sizeof start);
    static const char PNG_SIGNATURE[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    if (in.gcount() == 8 && std::equal(start, start + 8, PNG_SIGNATURE)) return FileFormat::png;
    if (in.gcount() >= 2 && start[0] == 'P' && start[1] == '6') return FileFormat::ppm;
    return FileFormat::bmp;
}

FileFormat formatFromOption(const std::string& option, const std::string& value) {
    if (value == "bmp") return FileFormat::bmp;
    if (value == "png") return FileFormat::png;
    throw UsageError(option + " takes bmp or png, not '" + value + "'");
}

void reportError(const ToolError& error) {
    std::fprintf(stderr, "bmpline: %s: %s\n", error.file.c_str(), error.what());
}

}  // namespace bmpline::tool

int main(int argc, char** argv) {
    using namespace bmpline::tool;
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    const bool wantsHelp = std::find(args.begin(), args.end(), "--help") != args.end();
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(MAIN_HELP, stdout);
            return 0;
        }
        if (command == "info") {
            if (wantsHelp) return std::fputs(INFO_HELP, stdout) < 0;
            return runInfo(args);
        }
        if (command == "convert") {
            if (wantsHelp) return std::fputs(CONVERT_HELP, stdout) < 0;
            return runConvert(args);
        }
        if (command == "compare") {
            if (wantsHelp) return std::fputs(COMPARE_HELP, stdout) < 0;
            return runCompare(args);
        }
        if (command == "thumbnail") {
            if (wantsHelp) return std::fputs(THUMBNAIL_HELP, stdout) < 0;
            return runThumbnail(args);
        }
        throw UsageError(command.empty() ? "no command given"
                                         : "unknown command '" + command + "'");
    } catch (const UsageError& error) {
        const bool known = command == "info" || command == "convert" || command == "compare" ||
                           command == "thumbnail";
        std::fprintf(stderr, "bmpline: %s (see bmpline %s--help)\n", error.what(),
                     known ? (command + " ").c_str() : "");
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bmpline: out of memory\n");
        return 2;
    }
}
