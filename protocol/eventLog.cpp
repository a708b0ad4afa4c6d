/*
 * Formats log messages into a fixed member buffer, puts a time stamp in front, and hands each
 * finished line with its colour to the sink. print and vprint stamp the line when it is written,
 * while printStamped uses a stamp taken earlier with stamp(). The colour carries over from line to
 * line until a keyword in a text sets a new one.
 */
#include "protocol/eventLog.h"

#include <cstdio>
#include <cstring>

namespace dorvane {

namespace {
struct KeywordColour {
    const char* keyword;
    LogColour colour;
};

// Tested in this order; the last row that matches decides.
constexpr KeywordColour kKeywordColours[] = {
    {"Initialization", LogColour::Highlight},
    {"ELO", LogColour::Navy},
    {"HER", LogColour::Teal},
    {"HES", LogColour::Purple},
    {"GWR", LogColour::Green},
    {"HFL", LogColour::Olive},
    {"HPD", LogColour::Fuchsia},
    {"PMR", LogColour::Teal},
    {"PWR", LogColour::Green},
    {"PIN", LogColour::Fuchsia},
};
}  // namespace

void EventLog::print(std::uint8_t enable, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprint(enable, format, args);
    va_end(args);
}

void EventLog::vprint(std::uint8_t enable, const char* format, std::va_list args) {
    if (enable == 0) return;
    std::vsnprintf(message_, sizeof message_, format, args);
    message_[sizeof message_ - 1] = '\0';
    line(message_);
}

void EventLog::printStamped(const Stamp& stamp, std::uint8_t enable, const char* format, ...) {
    if (enable == 0) return;
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message_, sizeof message_, format, args);
    va_end(args);
    message_[sizeof message_ - 1] = '\0';
    write(stamp.text, message_);
}

void EventLog::stamp(Stamp& out) {
    out.text[0] = '\0';
    // Without a date-time source the stamp stays empty, and the line starts with " : ".
    if (dateTime_ != nullptr) dateTime_->now(out.text, sizeof out.text);
}

LogColour EventLog::colourFor(const char* text, LogColour previous) {
    LogColour colour = previous;
    // Every row is tested, so a line containing both HER and GWR gets GWR's colour; a line with no
    // keyword keeps the previous colour.
    for (const auto& row : kKeywordColours) {
        if (std::strstr(text, row.keyword) != nullptr) colour = row.colour;
    }
    return colour;
}

void EventLog::line(const char* text) {
    Stamp now;
    stamp(now);
    write(now.text, text);
}

void EventLog::write(const char* stamp, const char* text) {
    if (text == nullptr) text = "";
    colour_ = colourFor(text, colour_);
    // line_ fits a 63-character stamp, " : " and a 191-character message, so a line from print is
    // not cut here.
    std::snprintf(line_, sizeof line_, "%s : %s", stamp, text);
    if (sink_ != nullptr) sink_->appendLine(line_, colour_);
}

}  // namespace dorvane
