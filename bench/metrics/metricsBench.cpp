// Metrics benchmark: GET /metrics of a real host station (the stack, the
// firmware image, the device admission) with 512 devices admitted, served by
// the control server with every request handed to the Qt event loop's
// thread, where a timer runs the host cycle as the program does. The links
// are a sink: no device answers. Measured twice: while the host counts down
// with the 512 devices admitted, and once the transfer over them has started
// (the running transfer's 512 results are summed live at every request).
// Also the time of the metrics text alone, in the event loop's thread, and
// for comparison the latency of the cheapest document, GET /Results.csv
// before any transfer, by the same way: the floor set by the connection and
// the hand-over on this machine.
//
// Prints the latency of each phase (median, 99th percentile, worst) and
// whether the median is under 1 ms.
//
//   metrics_bench [--requests N]   (default 2000 per phase)
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/controlBench.h"
#include "station/hostStation.h"
#include "tests/support/hostHarness.h"

using namespace dorvane;
using bench::getOnce;
using bench::nowMs;

namespace {

class SinkLinks final : public station::IHostLinks, public ILinkSender {
public:
    bool send(const std::uint8_t*, std::uint8_t) override { return true; }
    ILinkSender& sender() override { return *this; }
    bool startLoopback() override { return true; }
    void applyPortSelection(const std::string&) override {}
    bool isSerialOpen() override { return false; }
    std::string serialPortName() override { return ""; }
    std::vector<std::string> probePorts() override { return {}; }
    bool probePortOpens(const std::string&) override { return false; }
    void shutDown() override {}
};

class Stamp final : public IDateTimeText {
public:
    void now(char* out, std::size_t size) override { std::snprintf(out, size, "13/12/2026 10:00:00"); }
};

class NoOpener final : public station::IPageOpener {
public:
    bool open(const std::string&) override { return false; }
};

// The station's own server never starts here: the benchmark serves the
// station on a free port of its own.
class NoServer final : public station::IControlServer {
public:
    bool listen(std::uint16_t, const std::string&) override { return false; }
    void serve() override {}
    bool isRunning() const override { return false; }
    void stop() override {}
    std::vector<std::string> uploadedFiles() const override { return {}; }
};

struct Latencies {
    std::vector<double> ms;
    int failures = 0;
    long bytes = 0;
    double at(double q) const { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; }
};

Latencies measure(std::uint16_t port, int requests, const char* path = "/metrics") {
    Latencies l;
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const double deadline = nowMs() + 60000;
    for (int i = 0; i < requests && nowMs() < deadline; ++i) {
        const double t0 = nowMs();
        const long n = bench::getOnce(port, request);
        l.ms.push_back(nowMs() - t0);
        if (n <= 0) ++l.failures;
        else l.bytes = n;
    }
    std::sort(l.ms.begin(), l.ms.end());
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 2000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--requests") == 0) requests = std::max(1, std::atoi(argv[i + 1]));
    QCoreApplication app(argc, argv);

    char pattern[] = "/tmp/dorvane-metrics-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/LoRaHostEmbeddedProducts.json")
        << "[\n  {\n    \"embedded product name\": \"PROD\",\n    \"transfer buffer size\": 64,\n"
           "    \"displayed product name\": \"Product\"\n  }\n]\n";
    std::ofstream(dir + "/LoRaHost.cfg") << "[DEVICE]\nTransfert Mode=0\n[DEBUG]\nHOST=1\n";
    {
        std::ofstream image(dir + "/V1.2.3.4_PROD.txt");
        image << "@F000\n";
        for (int line = 0; line < 256; ++line) image << "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n";
        image << "q\n";
    }

    Stamp stamp;
    NoOpener opener;
    station::StationEnvironment environment;
    environment.executableDirectory = dir;
    environment.configuration = station::readHostConfiguration(dir, {});
    environment.dateTime = &stamp;
    environment.pageOpener = &opener;
    environment.makeControlServer = [](station::IControlledStation&, const station::HostConfiguration&) {
        return std::make_unique<NoServer>();
    };
    environment.makeLinks = [](station::LinkSetup) -> std::unique_ptr<station::IHostLinks> {
        return std::make_unique<SinkLinks>();
    };
    environment.instanceName = "bench";
    environment.programVersion = "bench";
    station::HostStation host(std::move(environment));
    std::string message;
    host.resetVersion();
    host.startLinks();
    if (!host.readCatalogue(message) || !host.takeLockFile()) {
        std::fprintf(stderr, "the station does not start: %s\n", message.c_str());
        return 1;
    }
    host.hostCycle();
    if (!host.loadFirmware(true, false, dir + "/V1.2.3.4_PROD.txt", "", message)) {
        std::fprintf(stderr, "the firmware does not load: %s\n", message.c_str());
        return 1;
    }
    const std::uint8_t hostAddress[8] = {1, 2, 3, 4, 5, 6, 7, 1};
    for (int i = 0; i < AppHost::kMaxDevices; ++i) {
        const std::uint8_t address[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, static_cast<std::uint8_t>(i >> 8),
                                         static_cast<std::uint8_t>(i)};
        test::DeviceFrames frames(address);
        const std::uint8_t nonce[4] = {1, 2, 3, 4};
        const std::vector<std::uint8_t> hello =
            frames.request(hostAddress, kMsgELO, 0, test::helloPayload(nonce, 1, 2, 3, 1, 0xFFFF, "PROD"));
        host.receiveChunk(static_cast<std::uint8_t>(hello.size()), hello.data());
    }
    if (host.appHost().deviceCount() != AppHost::kMaxDevices || !host.isConnecting()) {
        std::fprintf(stderr, "%u devices admitted, not %u\n", unsigned{host.appHost().deviceCount()},
                     unsigned{AppHost::kMaxDevices});
        return 1;
    }

    bench::LocalControlServer server(host);
    if (!server.start()) {
        std::fprintf(stderr, "the server does not start\n");
        return 1;
    }
    const std::uint16_t port = server.port();
    QTimer timerSys;
    QObject::connect(&timerSys, &QTimer::timeout, [&] { host.hostCycle(); });
    timerSys.start(1);

    Latencies baseline, counting, transferring;
    double textUs = 0;
    std::size_t textBytes = 0;
    QTimer::singleShot(100, [&] {
        // The text alone, in the event loop's thread.
        const double t0 = nowMs();
        for (int i = 0; i < 1000; ++i) textBytes = host.metricsText().size();
        textUs = (nowMs() - t0);  // ms for 1000 = us each
        std::thread([&] {
            baseline = measure(port, requests, "/Results.csv");
            counting = measure(port, requests);
            QMetaObject::invokeMethod(qApp, [&] {
                host.startNow();
                QTimer::singleShot(200, [&] {
                    std::thread([&] {
                        transferring = measure(port, requests);
                        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); });
                    }).detach();
                });
            });
        }).detach();
    });
    app.exec();
    server.stop();
    const bool running = host.appHost().state() == AppHost::kTransferring;
    host.close();
    std::filesystem::remove_all(dir);

    std::printf("GET /metrics, 512 devices admitted, one client, a new connection per request\n");
    std::printf("  metrics text alone: %.1f us, %zu bytes\n", textUs, textBytes);
    std::printf("  for comparison, GET /Results.csv before any transfer (the header line), the same way:\n"
                "                 median %.3f ms, 99th percentile %.3f ms\n",
                baseline.at(0.5), baseline.at(0.99));
    bool ok = true;
    for (const auto& [name, l] : {std::pair<const char*, const Latencies&>{"counting down", counting},
                                  {"transferring", transferring}}) {
        std::printf("  %-14s %zu requests, %d failed: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", name,
                    l.ms.size(), l.failures, l.at(0.5), l.at(0.99), l.ms.empty() ? 0.0 : l.ms.back());
        ok = ok && l.failures == 0 && !l.ms.empty() && l.at(0.5) < 1.0;
    }
    if (!running) std::printf("  (the transfer was no longer running at the end)\n");
    std::printf("  median under 1 ms: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
