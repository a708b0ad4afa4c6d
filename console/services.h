// The platform's services that need Qt: the date-and-time text of log lines
// and of the device records' times, and the desktop's opener for the
// supervising page.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/platform.h"
#include "station/deviceCells.h"
#include "station/stationServices.h"

namespace dorvane::console {

// The locale's long time format without its time-zone field.
QString longTimeFormat(const QLocale& locale);
// The locale's short date, a blank and its long time; the time is left out
// at exactly 00:00:00. Single-byte (Latin-1) text.
std::string dateTimeText(const QDateTime& when, const QLocale& locale);
std::string dateTimeText(const QDate& date, const QTime& time, const QLocale& locale);

// The current time's text for log lines, and a given time's text in the
// same form for the device records. The records' times are shown again and
// again (the grid's painting, the HTTP device list every second or so): their
// texts are kept, up to kKeptTexts of them, so each is formatted once.
class LocaleDateTimeText final : public IDateTimeText, public station::ILocalTimeText {
public:
    static constexpr std::size_t kKeptTexts = 4096;
    void now(char* out, std::size_t size) override;
    std::string text(const LocalTime& time) override;

private:
    struct Kept {
        std::uint16_t millisecond = 0;
        std::string text;
    };
    std::unordered_map<std::uint64_t, Kept> kept_;
};

// Runs "xdg-open page" (looked up on the PATH) and waits for it at most
// kWaitMs, running the event loop meanwhile: the window never blocks on it.
// The page counts as opened when the opener exits with status 0 within the
// wait, or is still running after it: without a desktop environment the
// opener runs the browser in the foreground and returns only when the
// browser is closed. A start that fails, or any other exit within the wait,
// is a failure. An opener still running is left to run (it is not stopped
// with the program) and reaped when it ends.
class XdgPageOpener final : public station::IPageOpener {
public:
    static constexpr int kWaitMs = 2000;
    XdgPageOpener();
    ~XdgPageOpener() override;
    bool open(const std::string& page) override;

private:
    void reap();
    std::vector<int> running_;  // process ids of openers still running
    QTimer reaper_;
};

}  // namespace dorvane::console
