// GWR pacing of the real program over UDP: the main window with the real
// links in loopback mode, the device fleet simulator as a child process. The
// benchmark times every GWR frame as the host hands it to its link during the
// broadcast, and again on the wire: the host sends to a relay of this
// benchmark (a thread of its own), which reads the kernel's arrival stamp of
// every datagram and passes it on to the simulator. It compares the intervals with
// the nominal 96 + random(12) ms (96..107 ms, mean 101.5 ms), and measures
// the processor time the host uses during the transfer.
//
//   integration_bench [--blocks N] [--devices N]   (defaults 100 and 5)
#include <QApplication>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/integration/integrationSupport.h"

using namespace dorvane;
using namespace dorvane::integration;

namespace {

// The real links, with the send routine timed: the time of every frame that
// the App Host sends while its broadcast sweep (step 5) runs.
class TimedLinks final : public station::IHostLinks, public ILinkSender {
public:
    explicit TimedLinks(std::unique_ptr<DeviceLinks> real) : real_(std::move(real)) {}
    void watch(station::HostStation* station) {
        station_ = station;
        host_ = &station->appHost();
    }

    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        if (host_ != nullptr && host_->state() == AppHost::kTransferring && host_->step() == 5) {
            const double at = monotonicMs();
            sweep.push_back(at);
            // When the wait that this frame starts ends, as the App Host says
            // once the cycle that sends it is over: the next frame's lateness
            // is measured against it, whatever random (12) drew.
            QTimer::singleShot(0, [this, at] {
                const std::optional<std::uint32_t> due = station_->nextCycleDueIn();
                if (due && host_->step() == 5) waitEnds.push_back({at, monotonicMs() + *due / 1000.0});
            });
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
    struct WaitEnd {
        double sentAt, endsAt;
    };
    std::vector<WaitEnd> waitEnds;

private:
    std::unique_ptr<DeviceLinks> real_;
    station::HostStation* station_ = nullptr;
    const AppHost* host_ = nullptr;
};

// Host -> relay -> simulator; the time every GWR datagram arrived (the
// kernel's stamp, on the realtime clock: only differences are used).
class WireRelay {
public:
    bool start(std::uint16_t to) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        const int on = 1;
        if (setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return false;
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(to);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~WireRelay() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    std::uint16_t port = 0;
    std::vector<double> gwr;  // read after stop()

private:
    void run() {
        std::uint8_t b[512];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            // The kernel's time of arrival, not this thread's: a late
            // wake-up of the relay must not shorten or lengthen an interval.
            char control[CMSG_SPACE(sizeof(timespec))];
            iovec io{b, sizeof b};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &m, 0);
            if (n <= 0) continue;
            double at = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
                }
            }
            if (at < 0) continue;
            // A whole frame: start byte, then the Sck type at offset 18; GWR
            // is request type 8.
            if (n > 18 && b[0] == 0x24 && b[18] == 8) gwr.push_back(at);
            sendto(fd_, b, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        }
    }
    int fd_ = -1;
    sockaddr_in to_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Intervals {
    double mean = 0, lo = 0, hi = 0, p99 = 0;
    int below96 = 0, outside = 0;
    std::size_t count = 0;
};

Intervals intervalsOf(const std::vector<double>& times) {
    Intervals r;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    r.count = gaps.size();
    if (gaps.empty()) return r;
    double sum = 0;
    r.lo = 1e9;
    for (double g : gaps) {
        sum += g;
        r.lo = std::min(r.lo, g);
        r.hi = std::max(r.hi, g);
        if (g < 96.0) ++r.below96;
        if (g < 96.0 || g >= 108.0) ++r.outside;
    }
    r.mean = sum / static_cast<double>(gaps.size());
    std::sort(gaps.begin(), gaps.end());
    r.p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    return r;
}

int parse(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = std::max(2, parse(argc, argv, "--blocks", 100));
    const int devices = std::max(1, parse(argc, argv, "--devices", 5));

    ProgramDirectory dir;
    dir.writeCatalogue();
    const QString package = makePackage(dir, blocks);
    if (package.isEmpty()) {
        std::fprintf(stderr, "integration_bench: dorvane-package failed\n");
        return 1;
    }
    const std::uint16_t hostPort = freeUdpPort();
    Devsim fleet;
    if (!fleet.start(hostPort, {"--devices", QString::number(devices), "--image", dir.file("image.txt"),
                                "--require-image"})) {
        std::fprintf(stderr, "integration_bench: the simulator did not start\n");
        return 1;
    }
    WireRelay relay;
    if (!relay.start(fleet.port)) {
        std::fprintf(stderr, "integration_bench: the relay did not start\n");
        return 1;
    }
    dir.writeConfig(QStringLiteral("[DEBUG]\nHOST=1\n[HOST]\nPort=%1\nPeer Port=%2\n[DEVICE]\nTransfert Mode=0\n")
                        .arg(hostPort).arg(relay.port).toLatin1());

    int result = 0;
    {
        Host host(dir);
        TimedLinks* timed = nullptr;
        host.wrapLinks = [&timed](std::unique_ptr<DeviceLinks> real) -> std::unique_ptr<station::IHostLinks> {
            auto wrapped = std::make_unique<TimedLinks>(std::move(real));
            timed = wrapped.get();
            return wrapped;
        };
        host.start();
        timed->watch(host.station.get());
        if (!host.open(package)) {
            std::fprintf(stderr, "integration_bench: the package did not load: %s\n", host.lastBox().c_str());
            return 1;
        }
        const AppHost& a = host.station->appHost();
        if (!runUntil([&] { return a.deviceCount() == devices; }, 30000)) {
            std::fprintf(stderr, "integration_bench: only %u devices admitted\n", unsigned(a.deviceCount()));
            return 1;
        }
        const double cpu0 = cpuMs(), wall0 = monotonicMs();
        QTest::mousePress(host.parts().cxStart, Qt::LeftButton);
        const bool ended = runUntil([&] { return a.state() == AppHost::kTransferring; }, 2000) &&
                           runUntil([&] { return !a.isActive(); }, 600000);
        const double cpu = cpuMs() - cpu0, wall = monotonicMs() - wall0;
        int status = -2;
        const int good = fleet.finish(QStringLiteral("launched"), status);

        relay.stop();
        const Intervals sent = intervalsOf(timed->sweep), wire = intervalsOf(relay.gwr);

        std::printf("GWR pacing over UDP, %d blocks to %d devices (real window, real links, dorvane-devsim)\n",
                    blocks, devices);
        std::printf("%-34s %12s %12s %12s\n", "", "handed over", "on the wire", "nominal");
        std::printf("%-34s %12zu %12zu %12d\n", "GWR frames in the broadcast", timed->sweep.size(), relay.gwr.size(),
                    blocks);
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "mean interval", sent.mean, wire.mean, "101.50 ms");
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "minimum interval", sent.lo, wire.lo, "96 ms");
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "99th percentile interval", sent.p99, wire.p99, "");
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "maximum interval", sent.hi, wire.hi, "107 ms");
        std::printf("%-34s %12d %12d %12s\n", "intervals under 96 ms", sent.below96, wire.below96, "0");
        std::printf("%-34s %12d %12d %12s\n", "intervals outside 96..108 ms", sent.outside, wire.outside, "0");
        // Each frame's hand-over against the end of the wait the frame before started.
        double lateSum = 0, lateMax = -1e9, lateMin = 1e9;
        int lateCount = 0;
        std::vector<double> lates;
        for (const auto& w : timed->waitEnds) {
            const auto next = std::upper_bound(timed->sweep.begin(), timed->sweep.end(), w.sentAt);
            if (next == timed->sweep.end()) continue;
            const double late = *next - w.endsAt;
            lates.push_back(late);
            lateSum += late;
            lateMax = std::max(lateMax, late);
            lateMin = std::min(lateMin, late);
            ++lateCount;
        }
        if (lateCount > 0) {
            std::printf("%-34s %9.3f ms %12s %12s\n", "hand-over after its wait, mean", lateSum / lateCount, "", "0");
            std::printf("%-34s %9.3f ms %12s %12s\n", "hand-over after its wait, min", lateMin, "", ">= 0");
            std::sort(lates.begin(), lates.end());
            std::printf("%-34s %9.3f ms\n", "hand-over after its wait, median", lates[lates.size() / 2]);
            std::printf("%-34s %9.3f ms\n", "hand-over after its wait, 90th pct", lates[lates.size() * 9 / 10]);
            std::printf("%-34s %9.3f ms %12s %12s\n", "hand-over after its wait, max", lateMax, "", "");
        }
        std::printf("%-34s %10.2f s %12s\n", "transfer (Hot Start to idle)", wall / 1000.0, "");
        std::printf("%-34s %10.1f %% %12s\n", "host CPU during the transfer", 100.0 * cpu / wall, "");
        std::printf("%-34s %9.3f ms %12s\n", "host CPU per GWR frame (transfer)",
                    timed->sweep.empty() ? 0.0 : cpu / static_cast<double>(timed->sweep.size()), "");
        std::printf("%-34s %12d %12d\n", "devices with the exact image", good, devices);
        if (!ended || status != 0 || good != devices) {
            std::fprintf(stderr, "integration_bench: the transfer did not complete (ended %d, simulator status %d)\n",
                         int(ended), status);
            result = 1;
        }
        host.window->close();
        host.window.reset();
    }
    return result;
}
