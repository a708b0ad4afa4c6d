/*
 * Deletes dated log and results files, one directory level deep, when the date in the name falls
 * before a cutoff. datedFileDay accepts only the two exact name forms, checks any time of day and
 * the calendar date, and converts the date through calendarDay into days since the epoch.
 * removeOldLogFiles works out the first kept day from today and keepDays. It collects the matching
 * regular files while iterating, then removes them and counts successes and failures.
 */
#include "station/logRetention.h"

#include <chrono>
#include <filesystem>
#include <vector>

namespace dorvane::station {

namespace {

// `count` decimal digits at `at`, into value; false when any is not a digit.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    // An index past the end of text counts as a non-digit, so a short name fails and is never read
    // out of range. value keeps a partial number on failure.
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::int64_t> calendarDay(unsigned year, unsigned month, unsigned day) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                              std::chrono::day{day}};
    // ok() rejects a digit-only but impossible date, such as month 13 or day 31 of a 30-day month.
    if (!date.ok()) return std::nullopt;
    return sys_days{date}.time_since_epoch().count();
}

std::optional<std::int64_t> datedFileDay(std::string_view name) {
    // "Dorvane-" 8 digits ".log", or "Results-" 8 digits "-" 6 digits ".csv".
    std::size_t dateAt = 0;
    // The lengths are prefix 8, date 8 and extension 4. The date always starts right after the
    // prefix, at 8.
    if (startsWith(name, "Dorvane-") && name.size() == 8 + 8 + 4 && name.substr(16) == ".log") {
        dateAt = 8;
    } else if (startsWith(name, "Results-") && name.size() == 8 + 8 + 1 + 6 + 4 && name[16] == '-' &&
               name.substr(23) == ".csv") {
        unsigned hour = 0, minute = 0, second = 0;
        // The time digits are only validated; the day comes from the date alone, so the time of
        // day never affects retention.
        if (!digits(name, 17, 2, hour) || !digits(name, 19, 2, minute) ||
            !digits(name, 21, 2, second) || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        dateAt = 8;
    } else {
        return std::nullopt;
    }
    unsigned year = 0, month = 0, day = 0;
    if (!digits(name, dateAt, 4, year) || !digits(name, dateAt + 4, 2, month) || !digits(name, dateAt + 6, 2, day))
        return std::nullopt;
    return calendarDay(year, month, day);
}

RetentionOutcome removeOldLogFiles(const std::string& directory, const LocalTime& today, int keepDays) {
    RetentionOutcome outcome;
    if (keepDays < 1 || !today.set) return outcome;
    const std::optional<std::int64_t> todayDay = calendarDay(today.year, today.month, today.day);
    if (!todayDay) return outcome;
    // With keepDays 3 and today as day D, firstKept is D - 2. Files of D-2, D-1 and D stay, and
    // earlier ones go.
    const std::int64_t firstKept = *todayDay - (keepDays - 1);
    // The names first, the removals after: the folder is not changed while it is read.
    std::vector<std::filesystem::path> old;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) return outcome;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        // An iteration error ends the scan. Files already collected are still removed.
        if (error) break;
        const std::filesystem::directory_entry& entry = *it;
        const std::optional<std::int64_t> day = datedFileDay(entry.path().filename().string());
        if (!day || *day >= firstKept) continue;
        // A link or a folder of that name is not one of our files.
        std::error_code statusError;
        if (entry.is_symlink(statusError) || !entry.is_regular_file(statusError)) continue;
        old.push_back(entry.path());
    }
    for (const std::filesystem::path& path : old) {
        std::error_code removeError;
        if (std::filesystem::remove(path, removeError)) ++outcome.removed;
        else ++outcome.failed;
    }
    return outcome;
}

}  // namespace dorvane::station
