// Files a host writes before they are complete, or spools of a stream it
// reads: removed when the object goes, and by an interrupt too.
#pragma once

#include <string>

namespace bmpline::host {

class TemporaryFile {
   public:
    // A new empty file named after `base` in `directory` ("" is the current
    // one); throws FileError naming `shownName`.
    TemporaryFile(const std::string& directory, const std::string& base,
                  const std::string& shownName);
    // A spool in $TMPDIR (or /tmp).
    static TemporaryFile spool(const std::string& shownName);
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();  // removes the file unless kept

    const std::string& path() const { return path_; }
    void keep();  // it has been renamed into place: nothing to remove

   private:
    std::string path_;
    int slot_ = -1;
};

}  // namespace bmpline::host
