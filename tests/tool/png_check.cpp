// Checks the tool's PNG output with readers of its own, none of the tool's
// code: PNGs through libpng's simplified reader, PAM and PPM references by
// hand, and the module's pixels through iff.h as a plain host reads them.
//
//   bmpline_png_check same A B [K]
//       A and B (PNG, PAM "P7" or PPM "P6"; A also a BMP, its image K as the
//       module delivers it) hold the same 8-bit red, green, blue and alpha
//       values, every pixel, transparent ones included.
//   bmpline_png_check pixel PNG X Y
//       prints pixel (X, Y) of PNG as "R,G,B,A".
//   bmpline_png_check gallery PAGE FILE...
//       PAGE shows every image of every FILE once, as an embedded PNG whose
//       pixels are what the module delivers: with RGBA delivery where the
//       module grants it, else as stored.
//
// Exit status 0 when it holds, 1 when it does not (the first difference is
// shown), 2 when a file cannot be read.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "iff.h"

namespace {

// One common form for the readers below, so that same() can compare pictures from different
// formats. The readers fill pixels with exactly 4 * width * height bytes, rows packed without
// padding; same() and the pixel command index by that rule.
struct Rgba {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // top-down, 4 bytes a pixel
};

// Ends the process through exit, so callers need no error path after it. Objects on the stack are
// not destroyed on the way out: a ModuleFile that is open at that moment does not reach its
// IFFCLOSE.
[[noreturn]] void unreadable(const std::string& what) {
    std::fprintf(stderr, "png_check: %s\n", what.c_str());
    std::exit(2);
}

// Binary mode keeps line-ending translation away from the samples. An empty file comes back as an
// empty string and is left to the decoders to refuse.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) unreadable("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads in libpng's two steps: begin parses the header and fills in the size, finish decodes into
// a buffer the caller has sized in between.
Rgba decodePng(const std::string& bytes, const std::string& name) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        unreadable(name + ": " + image.message);
    }
    // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    // Asking for RGBA also makes libpng expand palettes and gray, reduce 16-bit samples to 8 and
    // give alpha 255 to pictures that have none.
    image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // The row stride of 0 means rows packed with no gap, top row first, which is the layout Rgba
    // promises. No background is needed because alpha is kept.
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        unreadable(name + ": " + image.message);
    }
    return out;
}

// P7 with DEPTH 4 (RGB_ALPHA) or 3, or P6; MAXVAL 255.
Rgba decodeNetpbm(const std::string& bytes, const std::string& name) {
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    Rgba out;
    // With maxval starting at 0, an unknown magic, or a P7 header without MAXVAL, fails the check
    // below. Depth starts at 3 because P6 has no field for it.
    int depth = 3, maxval = 0;
    if (magic == "P7") {
        for (std::string key; in >> key && key != "ENDHDR";) {
            if (key == "WIDTH") in >> out.width;
            if (key == "HEIGHT") in >> out.height;
            if (key == "DEPTH") in >> depth;
            if (key == "MAXVAL") in >> maxval;
            // Takes the value along with its keyword, so that the next turn of the loop starts at
            // a keyword again.
            if (key == "TUPLTYPE") in >> key;
        }
    } else if (magic == "P6") {
        in >> out.width >> out.height >> maxval;
    }
    // Just one byte is taken, since a sample may itself have the value of a space or newline. If
    // nothing follows the header, this read fails and the check on the stream refuses the file.
    in.get();  // the white space before the samples
    if (!in || maxval != 255 || (depth != 3 && depth != 4) || out.width <= 0 || out.height <= 0) {
        unreadable(name + ": not an 8-bit PAM or PPM of 3 or 4 channels");
    }
    const auto count = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    // Offset of the first sample in bytes. It is valid only because the stream was checked just
    // before: tellg gives -1 on a failed stream.
    const auto start = static_cast<std::size_t>(in.tellg());
    if (bytes.size() < start + count * static_cast<std::size_t>(depth)) {
        unreadable(name + ": ends early");
    }
    out.pixels.resize(4 * count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < 4; ++c) {
            // With depth 3 the fourth channel is not in the file and becomes 255. Pixel 2 then
            // reads bytes start + 6 to start + 8, while its output goes to pixels 8 to 11.
            const bool stored = c < static_cast<std::size_t>(depth);
            out.pixels[4 * i + c] =
                stored ? static_cast<unsigned char>(bytes[start + i * depth + c]) : 255;
        }
    }
    return out;
}

bool same(const Rgba& a, const Rgba& b, const std::string& what) {
    // Equal sizes are required before the loop, which walks a's pixels and uses the same offsets
    // in b.
    if (a.width != b.width || a.height != b.height) {
        std::printf("%s: %d x %d against %d x %d\n", what.c_str(), a.width, a.height, b.width,
                    b.height);
        return false;
    }
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 4) != 0) {
            // Turns the byte offset back into coordinates: in a picture 4 wide, i = 24 is pixel 6,
            // shown as (2, 1).
            const auto pixel = static_cast<int>(i / 4);
            std::printf("%s: pixel (%d, %d) is %d,%d,%d,%d against %d,%d,%d,%d\n", what.c_str(),
                        pixel % a.width, pixel / a.width, a.pixels[i], a.pixels[i + 1],
                        a.pixels[i + 2], a.pixels[i + 3], b.pixels[i], b.pixels[i + 1],
                        b.pixels[i + 2], b.pixels[i + 3]);
            return false;
        }
    }
    return true;
}

// A host of the module: the image as it is delivered, RGBA where granted.
class ModuleFile {
   public:
    // Opens the file for the lifetime of the object, which owns the handle and closes it when
    // destroyed. A negative handle carries the refusal code, shown without its sign.
    explicit ModuleFile(const std::string& path) : path_(path) {
        handle_ = IFFOPEN(path.c_str(), IFF_MODE_READ, &description_);
        if (handle_ < 0)
            unreadable(path + ": the module refuses it, code " + std::to_string(-handle_));
        // The module writes the count through a pointer, so it needs a variable of exactly 16
        // bits; count_ itself is a plain int.
        std::int16_t count = 0;
        control(IFFC_IMAGECOUNT, 0, 0, &count);
        count_ = count;
    }
    ~ModuleFile() { IFFCLOSE(handle_); }
    int count() const { return count_; }

    // Can be called repeatedly on one object, as checkGallery does. The order matters: alpha
    // delivery left on by the previous call is switched off before selecting, then asked for
    // again, and the line size is queried only once alpha and layout are settled, because the line
    // buffer is sized from it.
    Rgba image(int index) {
        // Selected as stored: an icon whose mask the module refuses is read so.
        control(IFFC_BMPALPHA, 0, 0, nullptr);
        if (count_ > 1) control(IFFC_SELECTIMAGE, 0, index, nullptr);
        // Calls IFFCONTROL directly because a refusal is an expected answer here: it selects the
        // RGB or palette path below, where control() would end the program.
        const bool rgba = IFFCONTROL(handle_, IFFC_BMPALPHA, 1, 0, nullptr) == IFF_OK;
        control(IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
        std::uint16_t lineBytes = 0;
        control(IFFC_LINESIZE, 0, 0, &lineBytes);
        // Room for 256 entries of 3 bytes, so an index from 0 to 255 stays inside: the last one
        // reads bytes 765 to 767.
        unsigned char palette[768] = {};
        const bool rgb = description_.colourClass == IFF_CLASS_RGB;
        if (!rgb) control(IFFC_PALETTE, 0, 0, palette);
        Rgba out;
        out.width = description_.width;
        out.height = std::abs(description_.height);
        out.pixels.resize(4 * static_cast<std::size_t>(out.width) * out.height);
        std::vector<unsigned char> line(lineBytes);
        for (int stored = 0; stored < out.height; ++stored) {
            if (IFFGETLINE(handle_, 1, line.data(), 0) != IFF_OK) {
                unreadable(path_ + ": image " + std::to_string(index) + " cannot be read");
            }
            const int row = description_.height > 0 ? out.height - 1 - stored : stored;
            unsigned char* to = &out.pixels[4 * static_cast<std::size_t>(row) * out.width];
            for (int x = 0; x < out.width; ++x, to += 4) {
                if (rgba) {
                    std::memcpy(to, &line[4 * static_cast<std::size_t>(x)], 4);
                } else if (rgb) {
                    std::memcpy(to, &line[3 * static_cast<std::size_t>(x)], 3);
                    // Full opacity is also what the PNG and Netpbm readers give a picture without
                    // alpha, so the two can compare equal.
                    to[3] = 255;
                } else {
                    std::memcpy(to, &palette[3 * line[static_cast<std::size_t>(x)]], 3);
                    to[3] = 255;
                }
            }
        }
        return out;
    }

   private:
    // For requests that must succeed: any other result ends the program with status 2, so callers
    // use the data without checking.
    void control(std::uint16_t code, std::int16_t value, std::int32_t longValue, void* data) {
        if (const int rc = IFFCONTROL(handle_, code, value, longValue, data); rc != IFF_OK) {
            unreadable(path_ + ": control " + std::to_string(code) + " gives " +
                       std::to_string(rc));
        }
    }

    std::string path_;
    IffImageDescription description_{};
    std::int16_t handle_ = -1;
    int count_ = 1;
};

// A PNG, PAM or PPM; anything else is a BMP, whose image `index` the module
// delivers.
Rgba decodeFile(const std::string& path, int index) {
    const std::string bytes = contents(path);
    // The comparison starts at byte 1 because a PNG signature opens with a non-text byte before
    // the letters. Its full length is 8 bytes.
    if (bytes.size() >= 8 && bytes.compare(1, 3, "PNG") == 0) return decodePng(bytes, path);
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '6' || bytes[1] == '7')) {
        return decodeNetpbm(bytes, path);
    }
    ModuleFile module(path);
    if (index >= module.count()) unreadable(path + " has no image " + std::to_string(index));
    return module.image(index);
}

std::string attribute(const std::string& tag, const std::string& name) {
    // The leading space keeps a name from matching the tail of a longer one: "src" is not found in
    // "data-src". Only double-quoted values are recognised.
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    // A missing attribute and an empty one look the same to the caller.
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    std::string value = tag.substr(from, tag.find('"', from) - from);
    for (const auto& [entity, text] : std::map<std::string, std::string>{
             {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t k = value.find(entity); k != std::string::npos;
             k = value.find(entity, k + 1)) {
            value.replace(k, entity.size(), text);
        }
    }
    return value;
}

std::string unbase64(const std::string& text) {
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero of its string, so a zero character would
        // otherwise count as digit 64.
        const char* at = c == '\0' ? nullptr : std::strchr(digits, c);
        if (at == nullptr) break;  // '=' ends it
        group = group << 6 | static_cast<std::uint32_t>(at - digits);
        bits += 6;
        // Bits pile up six at a time and leave in eights. For "TWFu", T (19) and W (22) make 1238
        // in 12 bits; shifting right by 4 gives 77, 'M', and 4 bits wait for the next digit. Older
        // bits above these are masked off, and leftovers at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return out;
}

// Works in two passes: the page's images go into a map, then the images the module finds in the
// files are looked up, compared and taken out. What remains in the map belongs to no listed file.
// File names must match data-file as text, so the same file under another spelling of its path is
// not found.
int checkGallery(const std::string& page, const std::vector<std::string>& files) {
    const std::string html = contents(page);
    const std::string prefix = "data:image/png;base64,";
    std::map<std::pair<std::string, int>, std::string> shown;  // (file, index) -> PNG bytes
    for (std::size_t at = html.find("<img "); at != std::string::npos;
         at = html.find("<img ", at + 1)) {
        const std::string tag = html.substr(at, html.find('>', at) - at);
        const std::string source = attribute(tag, "src");
        const std::string file = attribute(tag, "data-file");
        // A tag without data-index counts as image 0, since atoi gives 0 for an empty string.
        const int index = std::atoi(attribute(tag, "data-index").c_str());
        if (source.rfind(prefix, 0) != 0 || file.empty()) {
            std::printf("an image that is no embedded PNG of a file: %s\n",
                        tag.substr(0, 80).c_str());
            return 1;
        }
        // emplace leaves an existing entry alone and reports it, which is how a second copy of the
        // same image is noticed.
        if (!shown.emplace(std::make_pair(file, index), unbase64(source.substr(prefix.size())))
                 .second) {
            std::printf("%s image %d is shown twice\n", file.c_str(), index);
            return 1;
        }
    }
    std::size_t checked = 0;
    for (const std::string& file : files) {
        ModuleFile module(file);
        for (int k = 0; k < module.count(); ++k) {
            const auto found = shown.find({file, k});
            const std::string what = file + " image " + std::to_string(k);
            if (found == shown.end()) {
                std::printf("%s is not on the page\n", what.c_str());
                return 1;
            }
            if (!same(decodePng(found->second, what), module.image(k), what)) return 1;
            // Removing the match leaves only unclaimed images for the check after the loop. It
            // also means that a file listed twice fails the second time as not on the page.
            shown.erase(found);
            ++checked;
        }
    }
    if (!shown.empty()) {
        std::printf("%s image %d is on the page but not among the files\n",
                    shown.begin()->first.first.c_str(), shown.begin()->first.second);
        return 1;
    }
    std::printf("gallery: %zu images checked\n", checked);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "same") {
        const int index = args.size() == 4 ? std::atoi(args[3].c_str()) : 0;
        // K applies to A alone; B is read with index 0.
        if (!same(decodeFile(args[1], index), decodeFile(args[2], 0),
                  args[1] + " against " + args[2])) {
            return 1;
        }
        std::printf("same pixels\n");
        return 0;
    }
    if (args.size() == 4 && args[0] == "pixel") {
        const Rgba picture = decodeFile(args[1], 0);
        const int x = std::atoi(args[2].c_str()), y = std::atoi(args[3].c_str());
        // Coordinates outside the picture end with status 2, like a file that cannot be read, and
        // are caught before they are used as an offset.
        if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
            unreadable(args[1] + " has no pixel " + args[2] + "," + args[3]);
        }
        const unsigned char* p =
            &picture.pixels[4 * (static_cast<std::size_t>(y) * picture.width + x)];
        std::printf("%d,%d,%d,%d\n", p[0], p[1], p[2], p[3]);
        return 0;
    }
    if (args.size() >= 3 && args[0] == "gallery") {
        return checkGallery(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    std::fprintf(stderr,
                 "usage: png_check same A B [K] | png_check pixel PNG X Y | png_check gallery PAGE "
                 "FILE...\n");
    return 2;
}
