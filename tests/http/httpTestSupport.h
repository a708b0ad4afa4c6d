// A fake station, a stand-in user-interface thread and a raw HTTP client over
// 127.0.0.1 for the control server tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/controlServer.h"

namespace dorvane::test {

inline double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Waits (bounded) until the condition holds.
inline bool eventually(const std::function<bool()>& condition, double limitMs = 5000) {
    const double end = monotonicMs() + limitMs;
    while (!condition()) {
        if (monotonicMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/dorvane-http-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The program as the handler sees it. The serial port opens when the
// selection names one of `ports` (the same ports the probe finds).
class FakeStation final : public station::IControlledStation {
public:
    std::vector<DeviceRecord> records;
    std::set<std::string> ports;
    std::string selectionText;
    std::string serialName = "COM1";
    bool serialOpen = false;
    std::vector<std::string> applied;  // the selection text at every apply
    int probes = 0;
    // The loader's outcome and what it was given.
    bool loaderSucceeds = true;
    std::string loaderMessage = "Firmware loaded";
    std::vector<std::string> loaderCalls;
    std::atomic<int> closeRequests{0};
    std::string directory;
    std::function<void()> onApply;  // runs inside applyPortSelection
    std::function<void()> onClose;  // runs inside postCloseRequest
    mutable std::thread::id lastThread;

    std::vector<DeviceRecord> deviceListRecords() const override {
        note();
        return records;
    }
    std::string serialPortName() override { return serialName; }
    bool probePortOpens(const std::string& name) override {
        ++probes;
        // The serial link holds its own port: a second open fails.
        return ports.count(name) != 0 && !(serialOpen && name == serialName);
    }
    void changePortSelectionText(const std::string& text) override { selectionText = text; }
    void applyPortSelection() override {
        note();
        applied.push_back(selectionText);
        serialName = selectionText;
        serialOpen = ports.count(selectionText) != 0;
        if (onApply) onApply();
    }
    bool isSerialOpen() override { return serialOpen; }
    bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
                      std::string& message) override {
        loaderCalls.push_back(std::string(plain ? "plain" : "package") + (withKeys ? "+keys " : " ") + firmwarePath +
                              " " + keysPath);
        message = loaderMessage;
        return loaderSucceeds;
    }
    void postCloseRequest() override {
        ++closeRequests;
        if (onClose) onClose();
    }
    const std::string& executableDirectory() const override { return directory; }
    std::string results = "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent "
                          "again;Start;End\r\n";
    std::string resultsCsv() const override {
        note();
        return results;
    }
    std::string metrics = "dorvane_transfers_total 0\n";
    std::string metricsText() const override {
        note();
        return metrics;
    }
    std::vector<std::string> logLines;
    void logLine(const std::string& text) override { logLines.push_back(text); }
    // The App Host's state as the window's buttons see it, and what they did.
    enum class HostState { Idle, Connecting, Transferring };
    HostState hostState = HostState::Idle;
    int starts = 0, giveUps = 0, cleans = 0;
    std::string status = "{\"version\":1}";
    bool isActive() const override { return hostState != HostState::Idle; }
    bool isConnecting() const override { return hostState == HostState::Connecting; }
    bool startNow() override {
        if (hostState == HostState::Idle) return false;
        ++starts;
        return true;
    }
    bool giveUp() override {
        if (hostState == HostState::Idle) return false;
        ++giveUps;
        hostState = HostState::Idle;
        return true;
    }
    bool clean() override {
        if (hostState != HostState::Idle) return false;
        ++cleans;
        records.clear();
        return true;
    }
    std::string statusJson() const override {
        note();
        return status;
    }

private:
    void note() const { lastThread = std::this_thread::get_id(); }
};

// A thread that plays the user-interface thread: runs posted tasks in order.
class FakeUiThread final : public IUiExecutor {
public:
    FakeUiThread() : thread_([this] { loop(); }) {}
    ~FakeUiThread() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }
    // Tasks posted and not yet started.
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    std::thread::id id() const { return thread_.get_id(); }
    // Runs the function on this thread and waits for it.
    void runAndWait(const std::function<void()>& fn) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post([&] {
            fn();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    // Lets the tasks waiting in the queue run now, as an event loop nested in
    // the running task would (for instance while the dongle is configured).
    void processPending() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
        }
        for (auto& task : now) task();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::thread thread_;
};

// One HTTP answer as it came off the wire.
struct RawAnswer {
    std::string raw;  // every byte received until the server closed
    bool closed = false;  // the server closed (rather than the client giving up)
    int code = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::vector<std::string> headerLines;         // as sent
    std::string body;

    bool empty() const { return raw.empty(); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline RawAnswer parseAnswer(std::string raw, bool closed) {
    RawAnswer a;
    a.raw = std::move(raw);
    a.closed = closed;
    std::size_t pos = 0;
    // A "100 Continue" interim answer comes before the real one.
    while (a.raw.compare(pos, 12, "HTTP/1.1 100") == 0) {
        const std::size_t end = a.raw.find("\r\n\r\n", pos);
        if (end == std::string::npos) return a;
        pos = end + 4;
    }
    const std::size_t headEnd = a.raw.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return a;
    std::istringstream head(a.raw.substr(pos, headEnd - pos));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 12) {
        a.code = std::atoi(line.substr(9, 3).c_str());
        a.reason = line.size() > 13 ? line.substr(13) : std::string();
    }
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        a.headerLines.push_back(line);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers[name] = value;
    }
    a.body = a.raw.substr(headEnd + 4);
    return a;
}

// A plain TCP client to 127.0.0.1, from 127.0.0.1 or from another address of
// 127/8 (every one of them is local), so that a test can be several clients.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Reads until the server closes, or gives up after the limit.
    RawAnswer receive(double limitMs = 10000) {
        std::string raw;
        const double end = monotonicMs() + limitMs;
        char buffer[65536];
        for (;;) {
            const double left = end - monotonicMs();
            if (left <= 0) return parseAnswer(std::move(raw), false);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return parseAnswer(std::move(raw), true);
            raw.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The request line, a Host header, the extra lines, and (when there is a
// body) its Content-Length.
inline std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                           const std::string& extra = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

inline RawAnswer roundTrip(std::uint16_t port, const std::string& bytes, double limitMs = 10000,
                           const char* from = nullptr) {
    RawClient client(port, from);
    if (!client.connected()) return {};
    client.send(bytes);
    return client.receive(limitMs);
}

}  // namespace dorvane::test
