// BMP files through the module's exported interface.
#pragma once

#include <cstdint>
#include <string>

#include "iff.h"
#include "image.h"

namespace bmpline::tool {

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
};

// One reading handle. The module keeps the description's address for image
// selection, so a reader never moves.
class BmpReader {
   public:
    explicit BmpReader(const std::string& path);
    ~BmpReader();
    BmpReader(const BmpReader&) = delete;
    BmpReader& operator=(const BmpReader&) = delete;

    int headerKind() const { return headerKind_; }
    int imageCount() const { return imageCount_; }
    const BmpImageFacts& facts() const { return facts_; }
    void select(int index);
    Image readPixels();
    void close();

   private:
    void takeFacts();
    [[noreturn]] void fail(const std::string& what, int code) const;

    std::string path_;
    std::int16_t handle_ = -1;
    IffImageDescription description_{};
    int headerKind_ = 0;
    int imageCount_ = 1;
    int selected_ = 0;
    BmpImageFacts facts_;
};

struct BmpWriteOptions {
    int headerKind = IFF_HEADER_WINDOWS;
    bool rle = false;
};

// `image` must be one a BMP holds (see fitForBmp): no alpha, 8-bit samples,
// indexed 1/4/8 bits, gray 4/8 bits or RGB. `path` receives the whole file.
void writeBmp(const std::string& path, const std::string& shownName, const Image& image,
              const BmpWriteOptions& options);

// "Windows BMP" and so on, and the names the --header option takes.
const char* headerKindWords(int kind);
const char* headerKindOption(int kind);
const char* colourClassWords(int colourClass);
const char* colourClassKey(int colourClass);

}  // namespace bmpline::tool
