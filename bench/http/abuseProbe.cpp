// The real program's control server against careless and hostile local
// clients: a copy of the program run as a child process with its HTTP
// control interface on 127.0.0.1, probed over real sockets.
//
// 1. Memory: 32 clients each POST a 16 MiB body to /System.txt at once, once
//    with a body of nothing but "&" and once with one of plain text. The
//    program's peak resident size (VmHWM, reset before each round through
//    /proc/PID/clear_refs) against its resident size when idle.
// 2. A slow upload: 200 KB at 5 KB/s (40 s), beside everything else.
// 3. Lock-out: a client address that holds 100 connections sending nothing,
//    re-opening each one the server closes; meanwhile the answer times of
//    GET /DeviceList.txt from another address (127.0.0.2), and then, with 20
//    held, from the same address.
//
//   http_abuse_probe [--program PATH] [--clients N] [--megabytes M] [--probes P]
// PROGRAM defaults to the program built beside this probe; an older build
// can be given to compare.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string g_program = DORVANE_PROGRAM_BUILT;
}  // namespace

#define DORVANE_PROGRAM g_program
#include "tests/http/programSupport.h"
#include "bench/support/arguments.h"

using namespace dorvane::test;
using dorvane::bench::argument;

namespace {

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Resets the peak resident size to the current one.
bool resetPeak(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

struct Round {
    long idleKb = 0;
    long peakKb = 0;
    std::vector<int> codes;
    double seconds = 0;
};

Round memoryRound(ChildProcess& program, std::uint16_t port, int clients, std::size_t bytes, char fill, long idleKb) {
    Round r;
    r.idleKb = idleKb;
    resetPeak(program.pid());
    const std::string header = "POST /System.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(bytes) + "\r\n\r\n";
    const std::string body(bytes, fill);
    const double start = monotonicMs();
    std::vector<std::future<int>> answers;
    for (int i = 0; i < clients; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            RawClient client(port);
            if (!client.connected() || !client.send(header)) return -1;
            client.send(body);  // a refusal may cut it short: the answer says
            return client.receive(120000).code;
        }));
    for (auto& a : answers) r.codes.push_back(a.get());
    r.seconds = (monotonicMs() - start) / 1000.0;
    r.peakKb = statusKb(program.pid(), "VmHWM");
    return r;
}

void printRound(const char* name, const Round& r) {
    std::vector<int> codes = r.codes;
    std::sort(codes.begin(), codes.end());
    std::string summary;
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i;
        while (j < codes.size() && codes[j] == codes[i]) ++j;
        summary += (summary.empty() ? "" : ", ") + std::to_string(j - i) + " x " + std::to_string(codes[i]);
        i = j;
    }
    std::printf("%-34s idle %7.1f MB  peak %7.1f MB  above idle %7.1f MB  (%s; %.1f s)\n", name, r.idleKb / 1024.0,
                r.peakKb / 1024.0, (r.peakKb - r.idleKb) / 1024.0, summary.c_str(), r.seconds);
}

// Holds `count` connections from 127.0.0.1 that send nothing, re-opening
// each one the server closes or answers, until stopped.
class Hog {
public:
    Hog(std::uint16_t port, int count) : port_(port), target_(count) {
        thread_ = std::thread([this] { run(); });
    }
    ~Hog() { stop(); }
    void setCount(int count) { target_ = count; }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long reopened() const { return reopened_; }

private:
    int connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // A little apart, within the listener's backlog.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return fd;
    }
    void run() {
        std::vector<pollfd> open;
        while (!quit_) {
            while (static_cast<int>(open.size()) > target_) {
                ::close(open.back().fd);
                open.pop_back();
            }
            while (static_cast<int>(open.size()) < target_ && !quit_) open.push_back({connect(), POLLIN, 0});
            if (::poll(open.data(), open.size(), 20) <= 0) continue;
            for (pollfd& p : open) {
                // Anything from the server (an answer, a close): open again.
                if (p.revents == 0) continue;
                ::close(p.fd);
                p = {connect(), POLLIN, 0};
                ++reopened_;
            }
        }
        for (const pollfd& p : open) ::close(p.fd);
    }
    std::uint16_t port_;
    std::atomic<int> target_;
    std::atomic<bool> quit_{false};
    std::atomic<long> reopened_{0};
    std::thread thread_;
};

struct Times {
    int answered = 0;
    int asked = 0;
    double median = 0, worst = 0;
};

Times probe(std::uint16_t port, const char* from, int count) {
    Times t;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const double start = monotonicMs();
        const RawAnswer a = roundTrip(port, request("GET", "/DeviceList.txt"), 30000, from);
        const double took = monotonicMs() - start;
        ++t.asked;
        if (a.code == 200) ++t.answered;
        ms.push_back(a.code == 200 ? took : 1e9);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(ms.begin(), ms.end());
    t.median = ms[ms.size() / 2];
    t.worst = ms.back();
    return t;
}

void printTimes(const char* name, const Times& t) {
    const auto shown = [](double v) { return v >= 1e9 ? std::string("none") : std::to_string(v).substr(0, 6) + " ms"; };
    std::printf("%-52s %3d of %3d answered 200, median %s, worst %s\n", name, t.answered, t.asked,
                shown(t.median).c_str(), shown(t.worst).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--program") == 0) g_program = argv[i + 1];
    const int clients = std::max(1, argument(argc, argv, "--clients", 32));
    const std::size_t bytes = static_cast<std::size_t>(std::max(1, argument(argc, argv, "--megabytes", 16))) << 20;
    const int probes = std::max(1, argument(argc, argv, "--probes", 20));

    const std::uint16_t port = freePort();
    ProgramCopy p("[HTTP]\nPort=" + std::to_string(port) + "\nServer Without Page=1\nAddress=127.0.0.1\n");
    if (!p.start() || !p.waitStarted(30000)) {
        std::fprintf(stderr, "http_abuse_probe: the program did not start: %s\n", p.errors().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("program %s, pid %d; load average %s", g_program.c_str(), static_cast<int>(p.process.pid()),
                readFile("/proc/loadavg").c_str());

    // 200 KB at 5 KB/s: 1 KB every 200 ms.
    std::atomic<int> slowCode{-1};
    double slowSeconds = 0;
    std::thread slow([&] {
        const std::string body(200 * 1000, 'x');
        const double start = monotonicMs();
        RawClient client(port, "127.0.0.3");  // not one of the 32 of 127.0.0.1
        if (client.send("POST /V1.2.3.4_PROD.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n")) {
            for (std::size_t i = 0; i < body.size(); i += 1000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!client.send(body.substr(i, 1000))) break;
            }
            slowCode = client.receive(60000).code;
        }
        slowSeconds = (monotonicMs() - start) / 1000.0;
    });

    std::printf("-- %d clients, each POST /System.txt with a %zu MiB body, at once\n", clients, bytes >> 20);
    // Idle: started, nothing asked yet. Each round's peak is against it.
    const long idleKb = statusKb(p.process.pid(), "VmRSS");
    const Round amp = memoryRound(p.process, port, clients, bytes, '&', idleKb);
    printRound("body of nothing but \"&\"", amp);
    if (!p.process.running()) {
        std::printf("the program ended (status %d)\n", p.process.status());
        return 1;
    }
    const Round text = memoryRound(p.process, port, clients, bytes, 'x', idleKb);
    printRound("body of plain text", text);

    std::printf("-- one address holding idle connections, re-opening each one closed\n");
    {
        Hog hog(port, 100);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        printTimes("GET from 127.0.0.2, 100 held by 127.0.0.1", probe(port, "127.0.0.2", probes));
        hog.setCount(20);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        printTimes("GET from 127.0.0.1, 20 held by 127.0.0.1", probe(port, "127.0.0.1", probes));
        hog.stop();
        std::printf("%-52s %ld\n", "connections the hog had to re-open", hog.reopened());
    }
    slow.join();
    std::printf("%-52s answered %d after %.1f s\n", "200 KB upload at 5 KB/s", slowCode.load(), slowSeconds);
    const bool alive = p.process.running();
    std::printf("%-52s %s\n", "program still running", alive ? "yes" : "no");
    p.process.stop();
    return alive ? 0 : 1;
}
