// What the GWR pacing benchmarks share: the real links with every frame of
// the broadcast sweep timed as the App Host hands it over, a relay that
// reads the kernel's arrival stamp of every GWR datagram on its way to the
// simulator (bench/support/wireRelay.h), the interval figures, and the command line's numbers.
#pragma once

#include <QTimer>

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

#include "bench/support/arguments.h"
#include "bench/support/wireRelay.h"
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

using bench::WireRelay;
using bench::argument;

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

}  // namespace dorvane::integration
