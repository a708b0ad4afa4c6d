// What the GWR pacing benchmarks share: the real links with every frame of
// the broadcast sweep timed as the App Host hands it over, a relay that
// reads the kernel's arrival stamp of every GWR datagram on its way to the
// simulator, the interval figures, and the command line's numbers.
#pragma once

#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/integration/integrationSupport.h"

namespace dorvane::integration {

// The real links, with the send routine timed: the time of every frame that
// the App Host sends while its broadcast sweep (step 5) runs, and whether the
// load (when one is given) ran at that time.
class TimedLinks final : public station::IHostLinks, public ILinkSender {
public:
    explicit TimedLinks(std::unique_ptr<DeviceLinks> real) : real_(std::move(real)) {}
    // timeWaits: also note when the wait each frame starts ends.
    void watch(station::HostStation* station, bool timeWaits) {
        station_ = station;
        host_ = &station->appHost();
        timeWaits_ = timeWaits;
    }

    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        if (host_ != nullptr && host_->state() == AppHost::kTransferring && host_->step() == 5) {
            const double at = monotonicMs();
            sweep.push_back(at);
            loaded.push_back(load != nullptr && load->load());
            // When the wait that this frame starts ends, as the App Host says
            // once the cycle that sends it is over: the next frame's lateness
            // is measured against it, whatever random (12) drew.
            if (timeWaits_) {
                QTimer::singleShot(0, [this, at] {
                    const std::optional<std::uint32_t> due = station_->nextCycleDueIn();
                    if (due && host_->step() == 5) waitEnds.push_back({at, monotonicMs() + *due / 1000.0});
                });
            }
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
    struct WaitEnd {
        double sentAt, endsAt;
    };
    std::vector<WaitEnd> waitEnds;

private:
    std::unique_ptr<DeviceLinks> real_;
    station::HostStation* station_ = nullptr;
    const AppHost* host_ = nullptr;
    bool timeWaits_ = false;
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

// The intervals between successive times, against the nominal 96..107 ms.
struct Intervals {
    double mean = 0, lo = 0, hi = 0, p99 = 0;
    int below96 = 0, outside = 0;
    std::size_t count = 0;
};

// keep(i), when given, says whether the interval that ends at times[i] counts.
inline Intervals intervalsOf(const std::vector<double>& times, const std::function<bool(std::size_t)>& keep = {}) {
    Intervals r;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (!keep || keep(i)) gaps.push_back(times[i] - times[i - 1]);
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

// The program directory with its catalogue and a package of `blocks` blocks,
// and a fleet of `devices` that must take its image, on a port of its own,
// sending to a free host port. False, with a message on the error output,
// when either is missing.
inline bool prepareFleet(const char* bench, ProgramDirectory& dir, int blocks, int devices, QString& package,
                         std::uint16_t& hostPort, Devsim& fleet) {
    dir.writeCatalogue();
    package = makePackage(dir, blocks);
    if (package.isEmpty()) {
        std::fprintf(stderr, "%s: dorvane-package failed\n", bench);
        return false;
    }
    hostPort = freeUdpPort();
    if (!fleet.start(hostPort, {"--devices", QString::number(devices), "--image", dir.file("image.txt"),
                                "--require-image"})) {
        std::fprintf(stderr, "%s: the simulator did not start\n", bench);
        return false;
    }
    return true;
}

// Starts the host with its links timed; the timed links (null when the host
// made none).
inline TimedLinks* startTimed(Host& host, bool timeWaits) {
    auto made = std::make_shared<TimedLinks*>(nullptr);
    host.wrapLinks = [made](std::unique_ptr<DeviceLinks> real) -> std::unique_ptr<station::IHostLinks> {
        auto wrapped = std::make_unique<TimedLinks>(std::move(real));
        *made = wrapped.get();
        return wrapped;
    };
    host.start();
    if (*made != nullptr) (*made)->watch(host.station.get(), timeWaits);
    return *made;
}

// The number after `name` on the command line, or fallback.
inline int parse(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace dorvane::integration
