// Control server benchmark: GET /DeviceList.txt with 512 rows in the grid,
// from a bounded local load (K client threads, N requests in all, one
// connection per request as the server closes after every answer), each
// request handed to the Qt event loop's thread and answered from there while
// a 1 ms timer runs on that loop as the host cycle does.
//
// Prints requests per second, the latency (median, 99th percentile, worst)
// and the timer's tick rate idle and during the load.
//
//   http_bench [--requests N] [--clients K]   (default 4000 and 2)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/controlBench.h"

using namespace dorvane;
using bench::getOnce;
using bench::nowMs;

namespace {

// The grid's rows: the device list's 512 records.
void fillGrid(bench::FakeStation& station, int rows) {
    for (int i = 0; i < rows; ++i) {
        char address[17];
        std::snprintf(address, sizeof address, "%016llX", 0x0102030405060000ull + static_cast<unsigned long long>(i));
        station.records.push_back({"12/03/2024 10:11:12", "Yes", "Sensor", address, "1", "2", "3", "4", "65535"});
    }
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 4000;
    int clients = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--requests") == 0) requests = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--clients") == 0) clients = std::max(1, std::atoi(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    bench::FakeStation station;
    fillGrid(station, 512);
    bench::LocalControlServer server(station);
    if (!server.start()) {
        std::fprintf(stderr, "the server does not start\n");
        return 1;
    }
    const std::uint16_t port = server.port();

    long ticks = 0;
    QTimer timerSys;
    QObject::connect(&timerSys, &QTimer::timeout, [&] { ++ticks; });
    timerSys.start(1);

    const std::string request = "GET /DeviceList.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::atomic<long> bytes{0};
    std::mutex latencyMutex;
    std::vector<double> latencies;
    const double deadline = nowMs() + 60000;  // bounded in time as well as in count
    double start = 0;
    double elapsed = 0;
    long ticksAtStart = 0;
    long ticksAtEnd = 0;

    // One second without load first: the timer's own rate on this machine.
    long idleTicks = 0;
    QTimer::singleShot(1000, [&] {
        idleTicks = ticks;
        ticksAtStart = ticks;
        start = nowMs();
        std::thread([&] {
            std::vector<std::thread> workers;
            for (int k = 0; k < clients; ++k)
                workers.emplace_back([&] {
                    std::vector<double> mine;
                    while (next++ < requests && nowMs() < deadline) {
                        const double t0 = nowMs();
                        const long n = bench::getOnce(port, request);
                        mine.push_back(nowMs() - t0);
                        if (n <= 0) ++failures;
                        else bytes += n;
                    }
                    std::lock_guard lock(latencyMutex);
                    latencies.insert(latencies.end(), mine.begin(), mine.end());
                });
            for (auto& w : workers) w.join();
            QMetaObject::invokeMethod(qApp, [&] {
                elapsed = nowMs() - start;
                ticksAtEnd = ticks;
                QCoreApplication::quit();
            });
        }).detach();
    });
    app.exec();
    server.stop();

    std::sort(latencies.begin(), latencies.end());
    const std::size_t done = latencies.size();
    const auto at = [&](double q) { return done ? latencies[std::min(done - 1, static_cast<std::size_t>(q * done))] : 0.0; };
    std::printf("GET /DeviceList.txt, 512 rows (%ld bytes per answer), %d clients, %zu requests, %d failed\n",
                done > 0 ? bytes.load() / static_cast<long>(done) : 0L, clients, done, failures.load());
    std::printf("  %.0f requests per second\n", done / (elapsed / 1000.0));
    std::printf("  latency: median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n", at(0.5), at(0.99),
                done ? latencies.back() : 0.0);
    std::printf("  1 ms timer: %ld ticks per second idle, %.0f during the load\n", idleTicks,
                (ticksAtEnd - ticksAtStart) / (elapsed / 1000.0));
    return failures.load() == 0 ? 0 : 1;
}
