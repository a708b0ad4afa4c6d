/*
 * Writes the new contents to a temporary file beside the target and renames it over the target.
 * writeAll pushes the whole buffer through one descriptor. replaceFile creates, fills, optionally
 * syncs, closes and renames the temporary file, and reports the first step that failed with its
 * errno.
 */
#include "common/fileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvane {

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Each call may write only part of the buffer, so the loop resumes at the offset written
        // so far. A zero return counts as failure, which keeps the loop from spinning forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, const FileReplaceOptions& options) {
    FileReplaceResult result;
    // mkstemp rewrites the trailing XXXXXX in place, so it needs this writable copy of the name.
    std::string temporary = options.temporary.empty() ? path + ".XXXXXX" : options.temporary;
    const int fd = options.temporary.empty()
                       ? ::mkstemp(temporary.data())
                       : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode < 0 ? 0666 : 0600);
    if (fd < 0) {
        result.step = FileReplaceStep::Create;
        result.error = errno;
        return result;
    }
    const bool written = (options.mode < 0 || ::fchmod(fd, static_cast<mode_t>(options.mode)) == 0) &&
                         writeAll(fd, bytes) && (!options.sync || ::fsync(fd) == 0);
    // Saved before close, which may overwrite errno. If writing succeeded and only close failed,
    // close's errno is reported instead.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        result.step = FileReplaceStep::Write;
        result.error = written ? errno : writeError;
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        result.step = FileReplaceStep::Rename;
        result.error = errno;
    }
    // unlink can change errno, so errno is set back to the recorded failure for the caller.
    if (!result) {
        ::unlink(temporary.c_str());
        errno = result.error;
    }
    return result;
}

}  // namespace dorvane
