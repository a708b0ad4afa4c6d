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

#include "links/httpControlServer.h"
#include "tests/http/httpTestSupport.h"
#include "tests/integration/integrationSupport.h"

using namespace dorvane;
using namespace dorvane::integration;

namespace {

// The real links, with the time of every frame the App Host sends during its
// broadcast sweep (step 5) recorded, and whether the load ran at that time.
class TimedLinks final : public station::IHostLinks, public ILinkSender {
public:
    explicit TimedLinks(std::unique_ptr<DeviceLinks> real) : real_(std::move(real)) {}
    void watch(const AppHost* host) { host_ = host; }

    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        if (host_ != nullptr && host_->state() == AppHost::kTransferring && host_->step() == 5) {
            sweep.push_back(monotonicMs());
            loaded.push_back(load != nullptr && load->load());
        }
        return real_->sender().send(bytes, count);
    }
    ILinkSender& sender() override { return *this; }
    bool startLoopback() override { return real_->startLoopback(); }
    void applyPortSelection(const std::string& name) override { real_->applyPortSelection(name); }
    bool isSerialOpen() override { return real_->isSerialOpen(); }
    std::string serialPortName() override { return real_->serialPortName(); }
    std::vector<std::string> probePorts() override { return real_->probePorts(); }
    bool probePortOpens(const std::string& name) override { return real_->probePortOpens(name); }
    void shutDown() override { real_->shutDown(); }

    std::vector<double> sweep;
    std::vector<bool> loaded;
    const std::atomic<bool>* load = nullptr;

private:
    std::unique_ptr<DeviceLinks> real_;
    const AppHost* host_ = nullptr;
};

int parse(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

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

struct Pacing {
    int count = 0;
    double mean = 0, lo = 0, hi = 0;
};

Pacing pacing(const std::vector<double>& times, const std::vector<bool>& loaded, bool underLoad) {
    Pacing p;
    double sum = 0;
    p.lo = 1e9;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (loaded[i] != underLoad || loaded[i - 1] != underLoad) continue;
        const double g = times[i] - times[i - 1];
        sum += g;
        p.lo = std::min(p.lo, g);
        p.hi = std::max(p.hi, g);
        ++p.count;
    }
    if (p.count > 0) p.mean = sum / p.count;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = std::max(20, parse(argc, argv, "--blocks", 200));
    const int clients = std::max(1, parse(argc, argv, "--clients", 2));
    const int seconds = std::max(1, parse(argc, argv, "--seconds", 3));
    const int intervalMs = std::max(0, parse(argc, argv, "--interval-ms", 0));
    std::string document = "/DeviceList.txt";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--document") == 0) document = argv[i + 1];
    constexpr int kDevices = 5;
    constexpr int kRows = 512;

    ProgramDirectory dir;
    dir.writeCatalogue();
    const QString package = makePackage(dir, blocks);
    if (package.isEmpty()) {
        std::fprintf(stderr, "http_load_bench: dorvane-package failed\n");
        return 1;
    }
    const std::uint16_t hostPort = freeUdpPort();
    Devsim fleet;
    if (!fleet.start(hostPort, {"--devices", QString::number(kDevices), "--image", dir.file("image.txt"),
                                "--require-image"})) {
        std::fprintf(stderr, "http_load_bench: the simulator did not start\n");
        return 1;
    }
    dir.writeConfig(QStringLiteral("[DEBUG]\nHOST=1\n[HOST]\nPort=%1\nPeer Port=%2\n[DEVICE]\nTransfert Mode=0\n")
                        .arg(hostPort)
                        .arg(fleet.port)
                        .toLatin1());

    int result = 0;
    Host host(dir);
    TimedLinks* timed = nullptr;
    host.wrapLinks = [&timed](std::unique_ptr<DeviceLinks> real) -> std::unique_ptr<station::IHostLinks> {
        auto wrapped = std::make_unique<TimedLinks>(std::move(real));
        timed = wrapped.get();
        return wrapped;
    };
    host.start();
    timed->watch(&host.station->appHost());
    HttpControlServer server;
    server.attach(*host.station);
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
    const Pacing with = pacing(timed->sweep, timed->loaded, true);
    const Pacing without = pacing(timed->sweep, timed->loaded, false);
    std::printf("GWR pacing, %d blocks to %d devices, first half under the load above\n", blocks, kDevices);
    std::printf("%-40s %8d %9.2f ms %7.2f..%.2f ms\n", "intervals under load (count, mean, range)", with.count,
                with.mean, with.lo, with.hi);
    std::printf("%-40s %8d %9.2f ms %7.2f..%.2f ms\n", "intervals without load", without.count, without.mean,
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
    server.release();
    host.window->close();
    return result;
}
