// The HTTP control server under load in the real program's parts: the main
// window with the real links in loopback mode, the real control server over
// the station, the device fleet simulator as a child process. Measures the
// request rate of GET /DeviceList.txt with 512 rows, then runs one transfer
// with the same load on during its first half and off during its second, and
// compares the GWR pacing of the two halves (nominal 96 + random(12) ms).
//
//   http_load_bench [--blocks N] [--clients K] [--seconds S]   (defaults 200, 2, 3)
//                   [--document /Status.json] [--interval-ms M]
// --document names the document the clients ask for (default
// /DeviceList.txt); --interval-ms makes each client wait that long between
// two requests (the supervising page asks for /Status.json every 500 ms
// while a transfer runs; 0, the default, is back to back).
// Two clients back to back keep both cores of a small machine busy with the
// server and the window; more measure the host starved of processor time.
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/httpControlServer.h"
#include "tests/http/httpTestSupport.h"
#include "bench/integration/gwrPacing.h"

using namespace dorvane;
using namespace dorvane::integration;

namespace {

// K clients asking for the device list back to back while `on` holds.
class Load {
public:
    Load(std::uint16_t port, int clients, std::atomic<bool>& on, std::string document, int intervalMs) : on_(on) {
        for (int i = 0; i < clients; ++i) {
            threads_.emplace_back([this, port, document, intervalMs] {
                while (!quit_) {
                    if (!on_) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        continue;
                    }
                    const test::RawAnswer a = test::roundTrip(port, test::request("GET", document), 10000);
                    (a.code == 200 ? ok_ : failed_)++;
                    bytes_ += a.body.size();
                    if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
                }
            });
        }
    }
    ~Load() {
        quit_ = true;
        for (auto& t : threads_) t.join();
    }
    long ok() const { return ok_; }
    long failed() const { return failed_; }
    long bytes() const { return bytes_; }

private:
    std::atomic<bool>& on_;
    std::atomic<bool> quit_{false};
    std::atomic<long> ok_{0}, failed_{0}, bytes_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = std::max(20, argument(argc, argv, "--blocks", 200));
    const int clients = std::max(1, argument(argc, argv, "--clients", 2));
    const int seconds = std::max(1, argument(argc, argv, "--seconds", 3));
    const int intervalMs = std::max(0, argument(argc, argv, "--interval-ms", 0));
    std::string document = "/DeviceList.txt";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--document") == 0) document = argv[i + 1];
    constexpr int kDevices = 5;
    constexpr int kRows = 512;

    ProgramDirectory dir;
    QString package;
    std::uint16_t hostPort = 0;
    Devsim fleet;
    if (!prepareFleet("http_load_bench", dir, blocks, kDevices, package, hostPort, fleet)) return 1;
    dir.writeConfig(QStringLiteral("[DEBUG]\nHOST=1\n[HOST]\nPort=%1\nPeer Port=%2\n[DEVICE]\nTransfert Mode=0\n")
                        .arg(hostPort)
                        .arg(fleet.port)
                        .toLatin1());

    int result = 0;
    Host host(dir);
    TimedLinks* timed = startTimed(host, false);
    // A server of its own over the station, on a free port.
    HttpControlServer server(*host.station, host.station->configuration());
    if (!server.start(0, "127.0.0.1")) {
        std::fprintf(stderr, "http_load_bench: the control server did not start\n");
        return 1;
    }
    const std::uint16_t port = server.port();

    // 512 rows besides the fleet's (which come later, at the end).
    for (int i = 0; i < kRows - kDevices; ++i) {
        AdmissionRecord record;
        const std::uint8_t address[kAddressSize] = {0x70, 0xB3, 0xD5, 0x7E, static_cast<std::uint8_t>(i >> 24),
                                                    static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                                    static_cast<std::uint8_t>(i)};
        std::memcpy(record.address, address, kAddressSize);
        record.evaluated = LocalTime{true, 2026, 2, 1, 10, 11, 12, 0};
        record.decision = Decision::No;
        std::memcpy(record.productName, "PROD", 5);
        record.productNameLength = 4;
        record.major = 1;
        record.minor = 2;
        record.corrective = 3;
        record.build = 4;
        record.configuration = 65535;
        host.station->deviceRecords().put(record);
    }

    std::atomic<bool> on{false};
    Load load(port, clients, on, document, intervalMs);
    timed->load = &on;

    // Request rate, the event loop running as in the program.
    on = true;
    const double t0 = monotonicMs();
    runFor(seconds * 1000);
    on = false;
    const double elapsed = monotonicMs() - t0;
    runFor(200);
    const long requests = load.ok();
    std::printf("HTTP control server, GET %s, %d rows, %d clients %s on 127.0.0.1 (real window, station, "
                "links and server in one process)\n",
                document.c_str(), host.station->deviceRecords().count(), clients,
                intervalMs > 0 ? ("each asking every " + std::to_string(intervalMs) + " ms").c_str() : "back to back");
    std::printf("%-40s %12.0f /s %10s\n", "requests answered 200", requests * 1000.0 / elapsed, ">= 2000");
    std::printf("%-40s %12ld\n", "requests failed", load.failed());
    std::printf("%-40s %12.0f KiB\n", "document size", requests ? load.bytes() / 1024.0 / requests : 0.0);

    // A transfer: load during the first half of the sweep, none during the second.
    if (!host.open(package)) {
        std::fprintf(stderr, "http_load_bench: the package did not load: %s\n", host.lastBox().c_str());
        return 1;
    }
    const AppHost& a = host.station->appHost();
    if (!runUntil([&] { return a.deviceCount() == kDevices; }, 30000)) {
        std::fprintf(stderr, "http_load_bench: only %u devices admitted\n", unsigned(a.deviceCount()));
        return 1;
    }
    const long before = load.ok();
    on = true;
    QTest::mousePress(host.parts().cxStart, Qt::LeftButton);
    const bool ended = runUntil([&] { return a.state() == AppHost::kTransferring; }, 2000) &&
                       runUntil([&] {
                           if (on && static_cast<int>(timed->sweep.size()) >= blocks / 2) on = false;
                           return !a.isActive();
                       }, 600000);
    on = false;
    const long duringTransfer = load.ok() - before;
    int status = -2;
    const int good = fleet.finish(QStringLiteral("launched"), status);
    // An interval counts for the half whose state both its frames share.
    const auto under = [&](bool load) {
        return [&, load](std::size_t i) { return timed->loaded[i] == load && timed->loaded[i - 1] == load; };
    };
    const Intervals with = intervalsOf(timed->sweep, under(true));
    const Intervals without = intervalsOf(timed->sweep, under(false));
    std::printf("GWR pacing, %d blocks to %d devices, first half under the load above\n", blocks, kDevices);
    std::printf("%-40s %8zu %9.2f ms %7.2f..%.2f ms\n", "intervals under load (count, mean, range)", with.count,
                with.mean, with.lo, with.hi);
    std::printf("%-40s %8zu %9.2f ms %7.2f..%.2f ms\n", "intervals without load", without.count, without.mean,
                without.lo, without.hi);
    const double difference = without.mean > 0 ? 100.0 * (with.mean - without.mean) / without.mean : 0.0;
    std::printf("%-40s %11.2f %% %10s\n", "mean under load against without", difference, "within 1 %");
    std::printf("%-40s %12ld\n", "requests answered during the transfer", duringTransfer);
    std::printf("%-40s %12d %12d\n", "devices with the exact image", good, kDevices);
    if (!ended || status != 0 || good != kDevices || with.count == 0 || without.count == 0) {
        std::fprintf(stderr, "http_load_bench: the transfer did not complete (ended %d, simulator status %d)\n",
                     int(ended), status);
        result = 1;
    }
    server.stop();
    host.window->close();
    return result;
}
