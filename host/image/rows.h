// A picture read one row at a time, top row first: what the PNG writer and
// compare consume, so that a file can pass through with a few rows in memory.
#pragma once

#include <cstdint>

#include "host/image/image.h"

namespace bmpline::host {

class RowReader {
   public:
    virtual ~RowReader() = default;
    const ImageFormat& format() const { return format_; }
    // The next row (format().rowBytes() bytes), valid until the next call;
    // throws FileError when the file cannot deliver it.
    virtual const std::uint8_t* nextRow() = 0;

   protected:
    ImageFormat format_;
};

// The rows of an image held in memory.
class ImageRows final : public RowReader {
   public:
    explicit ImageRows(const Image& image) : image_(image) { format_ = image.format; }
    const std::uint8_t* nextRow() override { return image_.row(next_++); }

   private:
    const Image& image_;
    int next_ = 0;
};

// Every row into memory; the buffer grows as rows arrive.
Image readAllRows(RowReader& rows);

}  // namespace bmpline::host
