// Files that do not pile up: the event log files ("Dorvane-YYYYMMDD.log") and
// the results files ("Results-YYYYMMDD-hhmmss.csv") older than a number of
// days are removed from the log folder. Only regular files whose names have
// exactly one of those two forms, with a real calendar date, are touched;
// the date is the one the name gives. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/transferResults.h"

namespace dorvane::station {

// The day a log or results file name gives, as days since 1970-01-01;
// nothing when the name has neither form exactly or its date is not a date.
std::optional<std::int64_t> datedFileDay(std::string_view name);

// Days since 1970-01-01 of a calendar date; nothing when it is not a date.
std::optional<std::int64_t> calendarDay(unsigned year, unsigned month, unsigned day);

struct RetentionOutcome {
    unsigned removed = 0;
    unsigned failed = 0;  // dated too far back, but could not be removed
};

// Keeps the files of the last `keepDays` days, `today` included: removes
// from `directory` (not from its subfolders) the files dated before that.
// Nothing is removed when keepDays is below 1 or today is not set.
RetentionOutcome removeOldLogFiles(const std::string& directory, const LocalTime& today, int keepDays);

}  // namespace dorvane::station
