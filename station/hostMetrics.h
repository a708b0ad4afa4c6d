// The host's metrics for a monitoring system: counters that only go up while
// the program runs (frames sent, transfers, device outcomes), gauges of what
// the host does now, and what it runs with, as the text a Prometheus server
// scrapes (text exposition format 0.0.4). Plain C++.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/platform.h"
#include "protocol/transferResults.h"

namespace dorvane::station {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The steps at which a device can be dropped, in the order the metrics list
// them; a dropped device whose step is none of these counts as "other".
inline constexpr std::array<const char*, 8> kDropSteps = {"HER", "HES", "GWR", "HFL", "HPD", "PMR", "PWR", "PIN"};

// Device outcomes and frames sent again, summed over transfers.
struct OutcomeTotals {
    std::uint64_t launched = 0;
    std::uint64_t configured = 0;
    std::uint64_t givenUp = 0;
    std::uint64_t notReached = 0;
    std::array<std::uint64_t, kDropSteps.size() + 1> dropped{};  // by step; the last: any other step
    std::uint64_t framesSentAgain = 0;

    // Adds the outcomes of one transfer's results (devices still without
    // outcome add nothing) and its frames sent again.
    void add(const TransferResults& results);
    OutcomeTotals& operator+=(const OutcomeTotals& other);
};

// The running totals, kept by the station: the link send routine counts
// every frame on its way to the link; the results of each transfer are added
// once it is over, and until then are read live, so that a value never goes
// down, not even when the next transfer replaces the results.
class HostCounters final : public ILinkSender {
public:
    // The link every frame goes on to (required before the first send).
    void setLink(ILinkSender& link) { link_ = &link; }
    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        ++framesSent_;
        return link_->send(bytes, count);
    }
    std::uint64_t framesSent() const { return framesSent_; }

    // A transfer started at this tick (milliseconds).
    void transferStarted(std::uint32_t tick) { startTick_ = tick; }
    // At idle: the results of a transfer that is over are added, once, and
    // its duration is taken from its start to this tick.
    void idle(const TransferResults& results, std::uint32_t tick);

    // The totals of the transfers added so far, plus those of the results
    // given when they belong to a transfer not added yet (the running one).
    OutcomeTotals totals(const TransferResults& results) const;
    // The last finished transfer's duration in milliseconds; 0 before any.
    std::uint32_t lastTransferMs() const { return lastTransferMs_; }

private:
    ILinkSender* link_ = nullptr;
    std::uint64_t framesSent_ = 0;
    OutcomeTotals added_;
    std::uint32_t transfersAdded_ = 0;
    std::uint32_t startTick_ = 0;
    std::uint32_t lastTransferMs_ = 0;
};

// Everything the metrics text shows, gathered by the station.
struct MetricsView {
    std::string instanceName;
    std::string programVersion;
    std::uint8_t hostState = 0;        // AppHost::State: 0 disconnected, 1 connecting, 2 transferring
    std::uint32_t countdownMs = 0;     // while connecting
    std::uint16_t devicesAdmitted = 0;
    std::uint64_t framesSent = 0;
    std::uint32_t transfers = 0;       // begun since the start
    OutcomeTotals outcomes;
    std::uint32_t lastTransferMs = 0;
    bool imageLoaded = false;
    std::string imageProduct;          // single-byte text
    std::string imageVersion;          // "major.minor.corrective.build"
    std::uint16_t imageConfiguration = 0xFFFF;
    std::uint32_t imageBlocks = 0;
    std::uint32_t imageChecksum = 0;
};

// The text exposition format, version 0.0.4: every family with its HELP and
// TYPE lines, label values escaped, single-byte text given as UTF-8.
std::string metricsText(const MetricsView& view);

// A label value as the format carries it: "\" "\"" and line feeds escaped,
// text that is not UTF-8 taken as single-byte (Latin-1) text.
std::string metricsLabelValue(const std::string& text);

}  // namespace dorvane::station
