// bmpline gallery: every image of some files on one self-contained HTML page,
// each over a checkerboard, so that a person sees an icon collection at once.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "host/bmp/bmp_io.h"
#include "host/bmp/stored_headers.h"
#include "host/bmp/transparency.h"
#include "host/files/input.h"
#include "host/files/output_file.h"
#include "host/png/png_io.h"

namespace bmpline::tool {

// The numbers in this text are written by hand. A change to LARGEST_FACTOR, the default pixel
// limit or the exit statuses has to be repeated here.
const char* const GALLERY_HELP =
    "usage: bmpline gallery FILE... -o OUT [OPTIONS]\n"
    "\n"
    "Writes one HTML page showing every image of every FILE on a checkerboard, so\n"
    "that transparent pixels show as such, scaled up by a whole factor (up to 8) so\n"
    "that small icons can be seen, with the file, index, size, type, an icon's\n"
    "hotspot (from the top-left corner, also framed in red on the picture) and\n"
    "whether it is transparent under each. The images are PNGs inside the page (data URIs): it\n"
    "needs no other file. A FILE that is a directory is walked, its subdirectories\n"
    "too, for files named .bmp .dib .ico .ptr (any case), in name order. A file that\n"
    "cannot be read is listed on the page with its error, and on stderr; the others\n"
    "are still shown. OUT appears only when complete; - is standard output.\n"
    "\n"
    "  -o, --output OUT   the page to write\n"
    "  --no-alpha         images as stored, as convert --no-alpha writes them\n"
    "  --max-pixels N     refuse images of more pixels, and files whose images hold\n"
    "                     more together (default 178956970)\n"
    "\n"
    "Exit status 0 when every file was shown, 1 when one failed, 2 for wrong use.\n";

namespace {

// Small images are shown up to this size, by whole factors of at most 8.
constexpr int SHOWN_SIDE = 128;
constexpr int LARGEST_FACTOR = 8;

// `maxPixels` serves both as the limit for one image and as the budget for all images of a file
// together.
struct GalleryOptions {
    std::vector<std::string> files;
    std::string out;
    bool alpha = true;
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
};

// The callback returns false for an option it does not know, and asks for value() only where the
// option takes one. What parseArguments returns is taken as the list of files. Both checks at the
// end run before any file is opened.
GalleryOptions parseOptions(const std::vector<std::string>& args) {
    GalleryOptions options;
    options.files =
        parseArguments("gallery", args, [&](const std::string& arg, const OptionValue& value) {
            if (arg == "-o" || arg == "--output") {
                options.out = value();
            } else if (arg == "--no-alpha") {
                options.alpha = false;
            } else if (arg == "--max-pixels") {
                options.maxPixels = parseCount(arg, value(), UINT64_MAX / 2);
            } else {
                return false;
            }
            return true;
        });
    if (options.out.empty()) throw UsageError("gallery needs -o OUT, the page to write");
    if (options.files.empty()) throw UsageError("gallery: no FILE given");
    return options;
}

// Replaces both kinds of quote as well, so the result can stand inside an attribute such as
// data-file and not just in running text. Going through the input once keeps the & of a new entity
// from being replaced again.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string base64(const std::vector<char>& bytes) {
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each group of three bytes, a partial last group counted as a whole one.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 3; ++k) {
            // The cast matters where char is signed: a byte such as 0xFF would otherwise widen to
            // a negative number and overwrite the bytes already in the group.
            const auto byte = k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u;
            group = group << 8 | byte;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes need n + 1 digits, and the rest is padding. The single byte 0x4D makes the
            // group 0x4D0000, whose first two digits are 19 and 16, giving TQ==.
            out += k <= n ? DIGITS[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

// The page, written as the files are read.
class Page {
   public:
    // `path` is where the bytes go, `shown` the name used in error messages; the two can differ,
    // as the output is written under the path that OutputFile hands out.
    Page(const std::string& path, const std::string& shown)
        : shown_(shown), out_(path, std::ios::binary) {
        if (!out_) throw FileError(shown, std::string("cannot create: ") + std::strerror(errno));
    }
    // Writes are not checked one by one: a failed stream stays failed, and close() reports it.
    void put(const std::string& text) { out_ << text; }
    // Must be called before the output is committed. Closing flushes what is still buffered, so a
    // full disk may show up only here, and the test after it also catches earlier failed writes.
    void close() {
        out_.close();
        if (!out_) throw FileError(shown_, "cannot write the file (disk full?)");
    }

   private:
    std::string shown_;
    std::ofstream out_;
};

constexpr const char* PAGE_START =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>bmpline gallery</title>\n<style>\n"
    "body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; background: #f2f2f2; color: "
    "#222; }\n"
    "h1 { font-size: 18px; }\n"
    "h2 { font-size: 15px; margin: 1.6em 0 0.5em; word-break: break-all; }\n"
    ".images { display: flex; flex-wrap: wrap; gap: 14px; align-items: flex-end; }\n"
    "figure { margin: 0; padding: 8px; background: #fff; border: 1px solid #ddd; }\n"
    ".checker { display: inline-block; position: relative; line-height: 0; background: "
    "conic-gradient(#c8c8c8 25%, #fff 0 50%, #c8c8c8 0 75%, #fff 0) 0 0 / 16px 16px; }\n"
    "img { display: block; image-rendering: pixelated; }\n"
    ".hotspot { position: absolute; box-sizing: border-box; border: 2px solid #e00; "
    "outline: 1px solid #fff; }\n"
    "figcaption { font-size: 12px; margin-top: 6px; color: #444; word-break: break-all; "
    "max-width: 24em; }\n"
    ".problem { color: #a00; font-family: monospace; }\n"
    "</style>\n</head>\n<body>\n";

// Keeps references to the options and the page, so both must outlive it. Nothing is carried over
// from one file to the next.
class Gallery {
   public:
    Gallery(const GalleryOptions& options, Page& page) : options_(options), page_(page) {}
    // Shows every image of `name`, or as many as can be read and the failure.
    bool show(const std::string& name);

   private:
    void showImage(BmpReader& reader, const Input& input, const StoredImage& stored,
                   PixelBudget& budget);
    // Reports on stderr and on the page alike. The last character of the line goes to stderr
    // alone.
    void problem(const FileError& error) {
        const std::string line = errorLine(error);
        std::fputs(line.c_str(), stderr);
        page_.put("<p class=\"problem\">" + escaped(line.substr(0, line.size() - 1)) + "</p>\n");
    }

    const GalleryOptions& options_;
    Page& page_;
};

bool Gallery::show(const std::string& name) {
    // The heading is written before the file is opened, so a file that cannot be read still gets
    // its section. The handlers below close the same tags as the normal end does, and images
    // already written stay on the page.
    page_.put("<section>\n<h2>" + escaped(name) + "</h2>\n<div class=\"images\">\n");
    try {
        const Input input = openInput(name, options_.maxPixels);
        requireBmp(input);
        BmpReader reader(input.path, input.shown);
        const StoredHeaders facts = readStoredHeaders(input.path);
        // One budget for the whole file, passed to each showImage call, so many moderate images
        // can exceed the limit together.
        PixelBudget budget(input.shown, options_.maxPixels);
        reader.forEachImage([&](int k) {
            const auto at = static_cast<std::size_t>(k);
            // The headers are read separately from the reader and may list fewer images than it
            // visits; a default StoredImage then stands in for the missing entry.
            showImage(reader, input, at < facts.images.size() ? facts.images[at] : StoredImage{},
                      budget);
        });
        reader.close();
    } catch (const FileError& error) {
        page_.put("</div>\n");
        problem(error);
        page_.put("</section>\n");
        return false;
    } catch (const std::bad_alloc&) {
        // Running out of memory counts as a failure of this file, so the remaining files still get
        // their turn.
        page_.put("</div>\n");
        problem(FileError(name, "out of memory"));
        page_.put("</section>\n");
        return false;
    }
    page_.put("</div>\n</section>\n");
    return true;
}

void Gallery::showImage(BmpReader& reader, const Input& input, const StoredImage& stored,
                        PixelBudget& budget) {
    std::string note;
    if (options_.alpha) {
        // Asked before the rows are fetched. A refusal is reported but the image is still shown,
        // and show() does not count it as a failure. The note set here also keeps the general
        // wording below from replacing it.
        if (const auto refused = askForAlpha(reader, input.path)) {
            problem(FileError(input.shown, *refused + "; shown opaque, as stored"));
            note = "opaque: its mask does not fit it";
        }
    }
    if (note.empty()) {
        note = reader.alpha()
                   ? std::string("transparent: ") + transparencyWords(transparencyOf(stored, 0))
               : options_.alpha ? "opaque"
                                : "as stored, without transparency (--no-alpha)";
    }
    // Charged before the rows are requested, so an image that exceeds the budget is refused before
    // it is converted.
    reader.chargeTo(budget);
    const auto rows = reader.rows({options_.maxPixels, false});
    const int width = rows->format().width, height = rows->format().height;
    // writePng writes to a path, so the PNG takes a detour through a temporary file and is then
    // read back whole for encoding.
    TemporaryFile png = TemporaryFile::spool(input.shown);
    writePng(png.path(), input.shown, *rows, 1);
    std::ifstream in(png.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // A stream that could not open its file has its fail state set without end of file, which is
    // what this catches.
    if (!in.eof() && in.fail()) throw FileError(input.shown, "cannot read back its PNG");

    // Integer division keeps the factor whole. A side of 48 gives 128 / 48 = 2, a side of 8 gives
    // 16 and is held to 8, and a side of 200 gives 0 and is raised to 1.
    const int factor = std::clamp(SHOWN_SIDE / std::max(width, height), 1, LARGEST_FACTOR);
    // The section's heading holds the whole path; the caption names the file.
    const std::string fileName = std::filesystem::path(input.shown).filename().string();
    const std::string index = std::to_string(reader.selected());
    // Already holds an HTML entity, so it must go onto the page without passing through escaped().
    const std::string size = std::to_string(width) + " &times; " + std::to_string(height);
    // The figure is begun only after the image has been decoded and its PNG read back, so a file
    // error in those steps leaves no half-written figure behind.
    page_.put("<figure><div class=\"checker\"><img src=\"data:image/png;base64,");
    page_.put(base64(bytes));
    // An icon's hotspot, from the top-left corner, framed on the picture.
    std::string hotspot, marker;
    if (isIcon(stored)) {
        const int x = reader.facts().hotspotX;
        const int y = flippedRow(reader.facts().hotspotY, iconHeight(stored));
        hotspot = ", hotspot " + std::to_string(x) + "," + std::to_string(y);
        // The frame is centred on the enlarged pixel and at least 4 wide, to stay visible. At
        // factor 8 and x = 3 it starts at 24 + 4 - 4 = 24 and covers exactly that pixel; at factor
        // 1 it starts at 3 + 0 - 2 = 1 and surrounds it.
        const int side = std::max(factor, 4);
        marker = "<span class=\"hotspot\" style=\"left: " +
                 std::to_string(x * factor + factor / 2 - side / 2) +
                 "px; top: " + std::to_string(y * factor + factor / 2 - side / 2) +
                 "px; width: " + std::to_string(side) + "px; height: " + std::to_string(side) +
                 "px\"></span>";
    }
    // The PNG keeps its stored size and the browser does the scaling through these attributes. The
    // marker follows the image inside the same box, which is what its offsets are measured from.
    page_.put("\" width=\"" + std::to_string(width * factor) + "\" height=\"" +
              std::to_string(height * factor) + "\" alt=\"image " + index + "\" data-file=\"" +
              escaped(input.name) + "\" data-index=\"" + index + "\">" + marker +
              "</div>\n<figcaption>" + escaped(fileName) + "<br>image " + index + ", " +
              escaped(typeText(stored)) + ", " + size +
              (factor > 1 ? ", shown &times;" + std::to_string(factor) : "") + hotspot + "<br>" +
              escaped(note) + "</figcaption></figure>\n");
}

}  // namespace

int runGallery(const std::vector<std::string>& args) {
    const GalleryOptions options = parseOptions(args);
    // Failures met while walking directories are collected rather than reported at once, because
    // the page they also belong on is not open yet.
    std::vector<FileError> walkFailures;
    std::vector<std::string> files;
    for (const FoundFile& found : expandDirectories(options.files, walkFailures)) {
        files.push_back(found.path);
    }
    // Checked before the output is created, so that a page cannot be written over one of its own
    // inputs.
    RunInputs(files).refuseAsOutput(options.out);
    int status = 0;
    try {
        OutputFile output(options.out);
        // Declared after `output`, so when an exception leaves this block the stream is closed
        // before the output object is destroyed.
        Page page(output.writePath(), output.shown());
        page.put(PAGE_START);
        page.put("<h1>bmpline gallery: " + std::to_string(files.size()) +
                 (files.size() == 1 ? " file" : " files") + "</h1>\n");
        for (const FileError& failure : walkFailures) {
            reportError(failure);
            page.put("<p class=\"problem\">" + escaped(errorLine(failure)) + "</p>\n");
            status = 1;
        }
        Gallery gallery(options, page);
        for (const std::string& file : files) {
            // A failed file changes the exit status but does not end the loop.
            if (!gallery.show(file)) status = 1;
        }
        page.put("</body>\n</html>\n");
        page.close();
        // Reached only once the page has closed without error. A FileError before this point skips
        // the commit and returns 1; errors of single input files do not get here, since show()
        // handles them itself.
        output.commit();
    } catch (const FileError& error) {
        reportError(error);
        return 1;
    }
    return status;
}

}  // namespace bmpline::tool
