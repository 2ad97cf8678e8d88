// Output that appears under its name only when complete: everything is
// written to a temporary file in the same directory and renamed at the end.
#pragma once

#include <string>

namespace bmpline::tool {

class OutputFile {
   public:
    explicit OutputFile(const std::string& finalPath);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temporaryPath() const { return temporary_; }
    const std::string& finalPath() const { return final_; }
    void commit();

   private:
    std::string final_;
    std::string temporary_;
    int slot_ = -1;
    bool committed_ = false;
};

}  // namespace bmpline::tool
