// The event log's colours and the sink its finished lines go to (the
// window's log view, or a test capture).
#pragma once

#include <cstdint>

namespace dorvane {

// Highlight is the platform's selection colour, which only the view knows
// how to render.
enum class LogColour : std::uint8_t {
    Black,
    Highlight,
    Navy,
    Teal,
    Purple,
    Green,
    Olive,
    Fuchsia,
};

class ILogSink {
public:
    virtual ~ILogSink() = default;
    // text is the whole line: time stamp, " : ", message. Must not fail the caller.
    virtual void appendLine(const char* text, LogColour colour) = 0;
};

}  // namespace dorvane
