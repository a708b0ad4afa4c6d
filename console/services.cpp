#include "console/services.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorvane::console {

QString longTimeFormat(const QLocale& locale) {
    // Qt's long time format ends with the time zone ("t"); the regional long
    // time of the desktop does not carry one, and the grid's Time column has
    // no room for it.
    QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) {
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t')) ++i;
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

std::string dateTimeText(const QDateTime& when, const QLocale& locale) {
    return dateTimeText(when.date(), when.time(), locale);
}

std::string dateTimeText(const QDate& date, const QTime& t, const QLocale& locale) {
    QString text = locale.toString(date, QLocale::ShortFormat);
    if (!(t.hour() == 0 && t.minute() == 0 && t.second() == 0))
        text += QLatin1Char(' ') + locale.toString(t, longTimeFormat(locale));
    return text.toLatin1().toStdString();
}

void LocaleDateTimeText::now(char* out, std::size_t size) {
    if (size == 0) return;
    const std::string text = dateTimeText(QDateTime::currentDateTime(), QLocale::system());
    std::snprintf(out, size, "%s", text.c_str());
}

std::string LocaleDateTimeText::text(const LocalTime& time) {
    if (!time.set) return "";
    // Every field but the millisecond in the key; the millisecond beside the text.
    const std::uint64_t key = (std::uint64_t{time.year} << 40) | (std::uint64_t{time.month} << 32) |
                              (std::uint64_t{time.day} << 24) | (std::uint64_t{time.hour} << 16) |
                              (std::uint64_t{time.minute} << 8) | std::uint64_t{time.second};
    const auto found = kept_.find(key);
    if (found != kept_.end() && found->second.millisecond == time.millisecond) return found->second.text;
    std::string text = dateTimeText(QDate(time.year, time.month, time.day),
                                    QTime(time.hour, time.minute, time.second, time.millisecond), QLocale::system());
    if (kept_.size() >= kKeptTexts) kept_.clear();
    kept_[key] = Kept{time.millisecond, text};
    return text;
}

XdgPageOpener::XdgPageOpener() {
    reaper_.setInterval(1000);
    QObject::connect(&reaper_, &QTimer::timeout, [this] { reap(); });
}

XdgPageOpener::~XdgPageOpener() { reap(); }

void XdgPageOpener::reap() {
    std::erase_if(running_, [](int pid) {
        int status = 0;
        return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) != 0;  // ended, or not ours any more
    });
    if (running_.empty()) reaper_.stop();
}

bool XdgPageOpener::open(const std::string& page) {
    reap();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open";
    std::string argument = page;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;

    // Waited for in the event loop, polling its exit: the window stays served.
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    int status = 0;
    pid_t ended = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended != 0 || elapsed.elapsed() >= kWaitMs) loop.quit();
    });
    poll.start();
    loop.exec();
    poll.stop();
    if (ended == 0) ended = ::waitpid(pid, &status, WNOHANG);  // the loop may have been left early
    if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0) return false;  // its status is not ours to know
    running_.push_back(static_cast<int>(pid));
    reaper_.start();
    return true;
}

}  // namespace dorvane::console
