// The event log on disk: every line the log view shows, appended to
// "Dorvane-YYYYMMDD.log" (one file a day, by the line's local date) in a
// directory, each line followed by CR LF. The file stays open and is flushed
// after every line, so a crash loses no line written. A file that cannot be
// written costs one line on standard error, once, and nothing else.
#pragma once

#include <cstdio>
#include <string>

#include "protocol/transferResults.h"

namespace dorvane::station {

class LogFile {
public:
    // The dates come from `clock` (required).
    LogFile(std::string directory, ILocalTime& clock) : directory_(std::move(directory)), clock_(clock) {}
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void append(const char* line);
    // Closes the file; a later line opens it again.
    void close();

    // "Dorvane-YYYYMMDD.log" for the day of that time.
    static std::string fileName(const LocalTime& time);
    // The file in use, or "".
    const std::string& path() const { return path_; }
    bool failed() const { return reported_; }

private:
    void fail(const std::string& path, int error);

    std::string directory_;
    ILocalTime& clock_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::uint32_t day_ = 0;  // YYYYMMDD of the open file
    bool reported_ = false;
};

}  // namespace dorvane::station
