// bmpline thumbnail: a PNG of a file's largest image, shrunk to fit a square,
// for file managers (desktop/bmpline.thumbnailer runs it).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host_streams.h"
#include "largest_image.h"
#include "output_file.h"
#include "png_io.h"
#include "result_names.h"
#include "scale.h"

namespace bmpline::tool {

const char* const THUMBNAIL_HELP =
    "usage: bmpline thumbnail [-s SIZE] IN OUT\n"
    "\n"
    "Writes to OUT a PNG of the largest image of IN (most pixels, then most colours;\n"
    "the first of equals), shrunk by area averaging to fit SIZE x SIZE pixels with\n"
    "its proportions kept; a smaller image keeps its size. Transparency is kept.\n"
    "OUT is PNG whatever its name, and appears only when complete.\n"
    "\n"
    "  -s, --size SIZE   the square to fit, 1 to 32767 pixels (default 128)\n"
    "\n"
    "Exit status 0 on success, 1 when IN cannot be read or OUT written, 2 for wrong\n"
    "use.\n";

namespace {

constexpr int DEFAULT_SIZE = 128;    // the freedesktop "normal" thumbnail
constexpr int LARGEST_SIZE = 32767;  // a side the module can hold

struct ThumbnailOptions {
    std::string in, out;
    int size = DEFAULT_SIZE;
};

ThumbnailOptions parseOptions(const std::vector<std::string>& args) {
    ThumbnailOptions options;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-s" || arg == "--size") {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            const std::string& value = args[++i];
            std::size_t used = 0;
            int size = 0;
            try {
                size = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != value.size() || size < 1 || size > LARGEST_SIZE) {
                throw UsageError(arg + " takes a number from 1 to 32767, not '" + value + "'");
            }
            options.size = size;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("thumbnail: unknown option '" + arg + "'");
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) throw UsageError("thumbnail takes IN and OUT");
    options.in = files[0];
    options.out = files[1];
    return options;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

Raster readLargest(const std::string& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw ToolError(path, "is a directory, not a file");
    }
    HostStream stream = fileStream(file.get());
    LargestImage image;
    if (const int rc = openLargestImage(image, &stream.procs, IFF_OPEN_HOSTSTREAMS); rc != IFF_OK) {
        throw ToolError(path, describeResult(rc), rc);
    }
    Raster raster{image.width, image.height, image.channels, {}};
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    raster.samples.resize(rowBytes * static_cast<std::size_t>(image.height));
    const int rc = readLargestImage(image, raster.samples.data(), rowBytes);
    const int closed = closeLargestImage(image);
    if (rc != IFF_OK) {
        throw ToolError(
            path, "reading image " + std::to_string(image.imageIndex) + ": " + describeResult(rc),
            rc);
    }
    if (closed != IFF_OK) throw ToolError(path, "closing: " + describeResult(closed), closed);
    return raster;
}

Image asImage(const Raster& raster) {
    Image image;
    image.width = raster.width;
    image.height = raster.height;
    image.kind = PixelKind::rgb;
    image.depth = 8;
    image.samples.reserve(raster.samples.size());
    for (std::size_t i = 0; i < raster.samples.size(); i += raster.channels) {
        image.samples.insert(image.samples.end(), raster.samples.begin() + i,
                             raster.samples.begin() + i + 3);
        if (raster.channels == 4) image.alpha.push_back(raster.samples[i + 3] * 257);
    }
    return image;
}

}  // namespace

int runThumbnail(const std::vector<std::string>& args) {
    const ThumbnailOptions options = parseOptions(args);
    try {
        Raster picture = readLargest(options.in);
        const Size size = fitInto(picture.width, picture.height, options.size);
        if (size.width != picture.width || size.height != picture.height) {
            picture = shrink(picture, size);
        }
        OutputFile output(options.out);
        writePng(output.temporaryPath(), options.out, asImage(picture));
        output.commit();
    } catch (const ToolError& error) {
        reportError(error);
        return 1;
    }
    return 0;
}

}  // namespace bmpline::tool
