// Outputs that appear only when complete. A writer fills writePath(); commit()
// then renames it over a regular file (or a new one), keeping the mode of the
// file it replaces and following symlinks to the file they name, or copies it
// into what must be written in place: standard output ("-"), a device, a fifo.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/files/temporary_file.h"

namespace bmpline::host {

class OutputFile {
   public:
    explicit OutputFile(const std::string& name);  // throws FileError
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const std::string& shown() const { return shown_; }
    const std::string& writePath() const { return temporary_->path(); }
    // `keepBackup`: keep the replaced file aside until the object goes, for undo.
    void commit(bool keepBackup = false);
    // After commit: puts back the file it replaced (kept aside), or removes
    // the new file. Outputs written in place cannot be taken back.
    void undo();

   private:
    std::string shown_;
    std::string target_;  // the file to replace; empty when written in place
    bool replacing_ = false;
    int mode_ = 0;
    int inPlaceDescriptor_ = -1;  // standard output, or the opened device or fifo
    bool ownsDescriptor_ = false;
    std::unique_ptr<TemporaryFile> temporary_;
    std::unique_ptr<TemporaryFile> backup_;  // the replaced file, until the set is committed
    bool committed_ = false;
};

// Every output or none: commits them in order and, when one fails, undoes
// the ones before it.
void commitAll(const std::vector<std::unique_ptr<OutputFile>>& outputs);

}  // namespace bmpline::host
