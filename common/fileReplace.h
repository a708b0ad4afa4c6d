// Replacing a file's contents at once: the bytes go to a new file beside the
// target, which is then renamed over it. A failure on the way leaves the
// target as it was and removes the temporary file.
#pragma once

#include <string>
#include <string_view>

namespace dorvane {

struct FileReplaceOptions {
    // The temporary file: empty for a unique name made from the target's
    // ("<path>.XXXXXX"); otherwise this exact path, which must not exist yet
    // (a name that does not repeat the target's suits targets whose name is
    // already as long as the directory allows).
    std::string temporary;
    // The permission bits the file gets; negative keeps the creation mode
    // (0666 less the umask for a named temporary, 0600 for a made-up one).
    int mode = -1;
    // Flush the data to the disk before the rename.
    bool sync = false;
};

enum class FileReplaceStep {
    Done,    // the target holds the bytes
    Create,  // the temporary file could not be created: nothing was touched
    Write,   // writing, flushing or closing the temporary file failed
    Rename,  // the temporary file could not be renamed over the target
};

struct FileReplaceResult {
    FileReplaceStep step = FileReplaceStep::Done;
    int error = 0;  // errno of the failing call
    explicit operator bool() const { return step == FileReplaceStep::Done; }
};

// Writes all the bytes to the descriptor, again after an interruption; false
// on any failure, errno telling which.
bool writeAll(int fd, std::string_view bytes);

FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, const FileReplaceOptions& options = {});

}  // namespace dorvane
