// BMP files through the module's exported interface. Threads may use separate
// handles at once, and the module has four: every handle here holds one of four
// slots, which an open waits for, so conversions may run on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/image/image.h"
#include "host/image/rows.h"
#include "iff.h"

namespace bmpline::host {

// What the module reports about the selected image.
struct BmpImageFacts {
    int width = 0;
    int height = 0;  // as stored: negative means the lines are stored top-down
    int bits = 0;    // bits per pixel in the file: 1, 4, 8 or 24
    int colourClass = 0;
    bool compressed = false;  // RLE8 for 8 bits, RLE4 for 4 bits
    bool hasResolutionFields = false;
    int xDpi = 0;
    int yDpi = 0;
    // An icon's or pointer's, as the file stores them: y counted from the
    // bottom line.
    int hotspotX = 0;
    int hotspotY = 0;
};

// A row counted from the top as counted from the bottom, and back: OS/2
// stores hotspots bottom-up, people count from the top-left corner.
constexpr int flippedRow(int y, int height) { return height - 1 - y; }

struct BmpReadOptions {
    std::uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool partial = false;  // lines that cannot be read become index 0
    // Rows as stored, the bottom row first when the height is positive, so
    // that RLE data need not be decoded whole before the first row.
    bool storedOrder = false;
};

// One reading handle. The module keeps the description's address for image
// selection, so a reader never moves.
class BmpReader {
   public:
    BmpReader(const std::string& path, const std::string& shown);
    // `name` and `openFlags` as IFFOPEN takes them: a stream table with
    // IFF_OPEN_HOSTSTREAMS, for bytes a host holds rather than a file.
    BmpReader(const void* name, std::uint16_t openFlags, const std::string& shown);
    ~BmpReader();
    BmpReader(const BmpReader&) = delete;
    BmpReader& operator=(const BmpReader&) = delete;

    const std::string& shown() const { return shown_; }
    int headerKind() const { return headerKind_; }
    int imageCount() const { return imageCount_; }
    int selected() const { return selected_; }
    const BmpImageFacts& facts() const { return facts_; }
    // Selects image `index`, delivered as stored.
    void select(int index);
    // Selects every image in turn and hands `use` its index; the failure of
    // an array's image says which one it was.
    void forEachImage(const std::function<void(int)>& use);
    // Asks for the selected image as red, green, blue and alpha (on) or as
    // stored (off); false when the module declines: alphaRefusal() is then
    // IFF_UNSUPPORTED for an image without transparency, IFF_BADFORMAT for an
    // icon whose mask does not fit it, which is still read as stored. Fills
    // the facts again: icons and pointers have their own height then, not the
    // double height of their masks.
    bool deliverAlpha(bool on);
    bool alpha() const { return alpha_; }
    int alphaRefusal() const { return alphaRefusal_; }
    // Takes the pixels of the selected image, as delivered, from `budget`
    // before it is read.
    void chargeTo(PixelBudget& budget) const;
    // Reads every line of the selected image and keeps none: is it all there?
    void checkLines(std::uint64_t maxPixels);
    // The rows of the selected image, top first unless options.storedOrder.
    // Plain files are read a block of lines at a time in picture order; RLE
    // data stored bottom-up are decoded into memory first when the top row is
    // wanted first, since they can be read only forwards.
    std::unique_ptr<class BmpRows> rows(const BmpReadOptions& options);
    void close();

   private:
    friend class BmpRows;
    void takeFacts();
    [[noreturn]] void fail(const std::string& what, int code) const;
    std::uint16_t chooseIndexLayout();  // and return the line size

    std::string shown_;
    std::int16_t handle_ = -1;
    IffImageDescription description_{};
    int headerKind_ = 0;
    int imageCount_ = 1;
    int selected_ = 0;
    bool alpha_ = false;
    int alphaRefusal_ = 0;
    BmpImageFacts facts_;
};

class BmpRows final : public RowReader {
   public:
    BmpRows(BmpReader& reader, const BmpReadOptions& options);
    const std::uint8_t* nextRow() override;
    // The next row into `into` (format().rowBytes() bytes), straight from the
    // module unless the lines were decoded into memory first.
    void readNextRow(std::uint8_t* into);
    int missingLines() const { return missing_; }
    // The first failure behind the missing lines, for the warning.
    const std::string& firstProblem() const { return firstProblem_; }

   private:
    bool readStoredLines(int first, int count, std::uint8_t* into);
    void readLine(int stored, std::uint8_t* into);

    BmpReader& reader_;
    BmpReadOptions options_;
    std::uint16_t lineBytes_ = 0;
    bool bottomUp_ = true;   // stored bottom-up and delivered top first
    bool inMemory_ = false;  // RLE stored bottom-up: every line decoded first
    PixelBuffer lines_;      // a block of lines, or all of them
    int blockFirst_ = 0;     // picture row of the block's first line (in picture order)
    int blockRows_ = 0;
    int nextRow_ = 0;
    int storedRead_ = 0;  // lines read so far when reading forwards
    int missing_ = 0;
    std::string firstProblem_;
};

struct BmpWriteOptions {
    int headerKind = IFF_HEADER_WINDOWS;
    bool rle = false;
};

// The widest 24-bit line a BMP holds: 3 bytes a pixel, padded to 4, within 65535 bytes.
constexpr int WIDEST_RGB_LINE = 21844;
constexpr int LARGEST_BMP_SIDE = 32767;

// `image` must be one a BMP holds (see fitForBmp): 8-bit samples, indexed
// 1/4/8 bits, gray 4/8 bits, RGB, or RGBA for a Windows header (a 32-bit
// image with an alpha bit field). `path` receives the whole file.
void writeBmp(const std::string& path, const std::string& shownName, const Image& image,
              const BmpWriteOptions& options);

// One icon or pointer, alone in its file or an element of an array.
struct IconImage {
    Image picture;  // 8-bit RGBA; alpha 128 and above is opaque, the rest transparent
    int type = IFF_TYPE_COLOURICON;
    int bits = 24;                      // the colour bitmap's ("CI", "CP"): 1, 4, 8 or 24
    std::vector<PaletteEntry> palette;  // at 1 to 8 bits; colours take the nearest entry
    int hotspotX = 0, hotspotY = 0;     // as stored: y counted from the bottom line
};

// How an icon file is laid out: one icon, or an array (OS/2 "BA") of one
// element per icon; the info headers of 12 bytes (OS/2 1.x) or 64 (2.x).
struct IconFileForm {
    bool array = false;
    bool coreHeaders = true;
};

void writeIcons(const std::string& path, const std::string& shownName,
                const std::vector<IconImage>& icons, IconFileForm form);

// "CI" and so on, from the type's value; "??" for another.
std::string iconTypeLetters(int type);

// "Windows BMP" and so on, and the names the --header option takes.
const char* headerKindWords(int kind);
const char* headerKindOption(int kind);
const char* colourClassWords(int colourClass);
const char* colourClassKey(int colourClass);

}  // namespace bmpline::host
