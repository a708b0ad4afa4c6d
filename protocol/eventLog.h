// The event log core: one formatted entry (print) over a fixed 192-byte
// buffer, keyword colouring, and the time stamp. Finished lines go to a sink.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "protocol/logSink.h"
#include "protocol/platform.h"

namespace dorvane {

class EventLog {
public:
    static constexpr std::size_t kMessageBufferSize = 192;
    static constexpr std::size_t kStampSize = 64;
    // Time stamp, " : ", and a message of at most 191 characters.
    static constexpr std::size_t kLineBufferSize = kStampSize + 3 + kMessageBufferSize;

    // The time stamp of a line, taken when its event happens, for a line
    // written a moment later (once something that must not wait is done).
    struct Stamp {
        char text[kStampSize] = {};
    };

    EventLog(ILogSink* sink, IDateTimeText* dateTime) : sink_(sink), dateTime_(dateTime) {}

    // Formats into the message buffer (cut to 191 characters) and logs the line.
    void print(std::uint8_t enable, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vprint(std::uint8_t enable, const char* format, std::va_list args);

    // The same with a time stamp taken earlier.
    void printStamped(const Stamp& stamp, std::uint8_t enable, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The time stamp as of now.
    void stamp(Stamp& out);

    // Appends one line: picks the colour, adds the time stamp, hands it to the sink.
    void line(const char* text);

    // The colour a line with this text would get, given the colour before it.
    static LogColour colourFor(const char* text, LogColour previous);

    LogColour currentColour() const { return colour_; }
    void setSink(ILogSink* sink) { sink_ = sink; }

private:
    void write(const char* stamp, const char* text);

    ILogSink* sink_;
    IDateTimeText* dateTime_;
    LogColour colour_ = LogColour::Black;
    char message_[kMessageBufferSize] = {};
    char line_[kLineBufferSize] = {};
};

}  // namespace dorvane
