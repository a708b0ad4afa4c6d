/*
 * Appends log lines to one file per local day in the given directory and keeps that file open
 * between calls. append builds a YYYYMMDD number from the clock; when it differs from the open
 * file's day, append closes the file and opens the new day's name in append mode. Each line is
 * then written and flushed. close clears path and day, so the next append reopens; fail closes and
 * writes only the first failure to stderr.
 */
#include "station/logFile.h"

#include <cerrno>
#include <cstring>

#include "station/hostConfiguration.h"

namespace dorvane::station {

LogFile::~LogFile() { close(); }

std::string LogFile::fileName(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "Dorvane-%04u%02u%02u.log", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day});
    return text;
}

void LogFile::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    path_.clear();
    day_ = 0;
}

void LogFile::fail(const std::string& path, int error) {
    close();
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "Dorvane: the log file %s cannot be written: %s\n", path.c_str(), std::strerror(error));
}

void LogFile::append(const char* line) {
    if (line == nullptr) return;
    const LocalTime now = clock_.now();
    // The year, month and day digits sit side by side, so two times on one local day give the same
    // number. The value 0 marks that no file is open.
    const std::uint32_t day = now.year * 10000u + now.month * 100u + now.day;
    if (file_ != nullptr && day != day_) close();
    if (file_ == nullptr) {
        // Only reached with no file open: the first line, after close, after a failure or after a
        // day change.
        const std::string path = pathIn(directory_, fileName(now).c_str());
        file_ = std::fopen(path.c_str(), "ab");
        if (file_ == nullptr) {
            fail(path, errno);
            return;
        }
        path_ = path;
        day_ = day;
    }
    const std::size_t length = std::strlen(line);
    // The line and CR LF are written separately and flushed each time, so errno reflects whichever
    // step failed.
    if (std::fwrite(line, 1, length, file_) != length || std::fwrite("\r\n", 1, 2, file_) != 2 ||
        std::fflush(file_) != 0) {
        fail(path_, errno);
    }
}

}  // namespace dorvane::station
