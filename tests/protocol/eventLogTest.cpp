// Level: unit — the event log core: formatting, keyword colours, time stamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "protocol/eventLog.h"
#include "tests/support/fakes.h"

namespace dorvane {
namespace {

using test::CaptureLog;

// A message and the colour colourFor must return for it when the previous colour is Black.
struct ColourCase {
    const char* message;
    LogColour expected;
};

TEST(EventLogColour, LastMatchingKeywordRowDecides) {
    // A message holding keywords of several rows takes the colour of the row that comes later in
    // the table, wherever the keyword sits in the message. That is why both orders of ELO and
    // Initialization give Navy. Matching is case-sensitive, so "hes Elo" stays Black.
    const ColourCase cases[] = {
        {"*** Assert debug initialization ***", LogColour::Black},  // lower-case does not match
        {"SSTP App Host - Initialization", LogColour::Highlight},
        {"SSTP - App Host : MSG HES RCV + Status 'Succeeded'", LogColour::Purple},
        {"SSTP - App Host : MSG PMR RCV + Status OK", LogColour::Teal},
        {"SSTP - App Host : MSG HPD RCV + Bootloader will be executed", LogColour::Fuchsia},
        {"ELO then Initialization", LogColour::Navy},  // table order, not message order
        {"Initialization then ELO", LogColour::Navy},
        {"GWR and PIN", LogColour::Fuchsia},
        {"HFL", LogColour::Olive},
        {"PWR", LogColour::Green},
        {"hes Elo", LogColour::Black},  // case counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventLog::colourFor(c.message, LogColour::Black), c.expected) << c.message;
    }
}

// The first line has no keyword and no earlier colour, so it is Black. The HER line turns Teal,
// and the Mac line has no keyword of its own, so it stays Teal.
TEST(EventLogColour, LineWithoutKeywordKeepsThePreviousColour) {
    CaptureLog capture;
    EventLog log(&capture, &capture);
    log.line("plain before anything");
    log.print(1, "SSTP - App Host : MSG HER TRS for device n\xB0%u", 3u);
    log.print(1, "SSTP - Mac : Write Error");
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0].colour, LogColour::Black);
    EXPECT_EQ(capture.lines[1].colour, LogColour::Teal);
    EXPECT_EQ(capture.lines[2].colour, LogColour::Teal);
}

// A level-0 line is not written at all. Text is cut to 191 characters. The full line is the time
// stamp, " : ", then the message.
TEST(EventLogPrint, FormatsStampsAndCuts) {
    CaptureLog capture;
    EventLog log(&capture, &capture);
    log.print(1, "FoTa App Host - Version : %02u.%02u", 1u, 0u);
    log.print(0, "never shown");
    const std::string longText(300, 'x');
    log.print(1, "%s", longText.c_str());
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0].text, std::string(CaptureLog::kStamp) + " : FoTa App Host - Version : 01.00");
    EXPECT_EQ(capture.lines[1].message, std::string(191, 'x'));
}

// A line written after its event carries the time stamp of the event.
TEST(EventLogPrint, StampedLineKeepsTheStampTakenBefore) {
    // Each call to now() gives a new stamp, so the test can tell which call a line's stamp came
    // from. stamp() takes "stamp 1", print takes "stamp 2", and printStamped reuses "stamp 1".
    struct TickingTime final : IDateTimeText {
        void now(char* out, std::size_t size) override { std::snprintf(out, size, "stamp %d", ++calls); }
        int calls = 0;
    } time;
    CaptureLog capture;
    EventLog log(&capture, &time);
    EventLog::Stamp before;
    log.stamp(before);
    log.print(1, "in between");
    log.printStamped(before, 1, "SSTP - App Host : MSG GWR TRS - Sending frame n\xB0%u", 7u);
    log.printStamped(before, 0, "never shown");
    const std::string longText(300, 'x');
    log.printStamped(before, 1, "%s", longText.c_str());
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0].text, "stamp 2 : in between");
    EXPECT_EQ(capture.lines[1].text, "stamp 1 : SSTP - App Host : MSG GWR TRS - Sending frame n\xB0" "7");
    // The stamped line still gets its keyword colour, Green for this GWR message.
    EXPECT_EQ(capture.lines[1].colour, LogColour::Green);
    EXPECT_EQ(capture.lines[2].text, "stamp 1 : " + std::string(191, 'x'));
}

TEST(EventLogPrint, DegreeSignIsOneByte) {
    CaptureLog capture;
    EventLog log(&capture, &capture);
    log.print(1, "Device n\xB0%u", 7u);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].message, std::string("Device n") + '\xB0' + "7");
    // "Device n" is 8 bytes, the sign 1 and "7" 1: 10 in all, so \xB0 passes through as a single
    // byte.
    EXPECT_EQ(capture.lines[0].message.size(), 10u);
}

}  // namespace
}  // namespace dorvane
