// Estimate benchmark: how far the time-left estimate of a running transfer is
// from the time the transfer really had left, over many seeds, with the host
// stack against the in-process device fleet on the fake clock.
//
// Fleets: the demo's (sixteen devices in range, eight of them admitted, one
// of those silent from HER on; the other eight are not concerned and take no
// part in the transfer), and sixteen admitted devices; 10 % loss each way; an
// image of 64 frames of 64 bytes. From the end of the sweep on, the estimate
// is sampled every 250 ms of protocol time and compared with the time left
// until the transfer ended: error = (estimate - real) / real. The table gives
// the error's distribution at the end of the sweep (one sample a run) and
// over every sample from there on, and by how much of the time after the
// sweep had passed.
//
// Last, what answering GET /Status.json costs the user-interface thread: the
// document (with its estimate) built a thousand times in the middle of the
// devices' turns, for 16 and 512 devices.
//
//   estimate_bench [--runs N (100)] [--blocks N (64)]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/transferEstimate.h"
#include "station/statusDocument.h"
#include "tests/support/transferRig.h"

using namespace dorvane;
using namespace dorvane::test;

namespace {

struct Sample {
    double fraction;  // of the time after the sweep that had passed
    double error;     // (estimate - real) / real
};

struct Fleet {
    const char* name;
    std::size_t admitted;
    bool oneMute;
};

void runFleet(const Fleet& f, int runs, const std::vector<devsim::ImageBlock>& blocks) {
    std::vector<double> atSweepEnd;
    std::vector<Sample> samples;
    std::vector<double> durations;
    for (int seed = 1; seed <= runs; ++seed) {
        RigOptions o;
        o.captureLog = false;
        o.hostRandomSeed = static_cast<std::uint64_t>(seed) * 31 + 7;
        o.fleet.seed = static_cast<std::uint64_t>(seed);
        o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
        TransferRig rig(o);
        rig.loadFirmware(blocks);
        for (std::size_t i = 0; i < f.admitted; ++i) {
            devsim::DeviceConfig c = makeDeviceConfig(i);
            if (f.oneMute && i + 1 == f.admitted) c.faults.mute = devsim::Mute::FromHer;
            rig.addDevice(c);
        }
        // Until the countdown is over: hellos, then Start now.
        std::uint64_t t = 0;
        while (rig.host->state() != AppHost::kConnecting && t < 600000) {
            rig.tick();
            ++t;
        }
        rig.runFor(3000);  // the other hellos
        rig.host->startNow();
        bool started = false, sweepOver = false;
        std::uint64_t sweepEnd = 0;
        std::vector<std::pair<std::uint64_t, double>> estimates;
        std::uint64_t end = 0;
        for (std::uint64_t ms = 0; ms < 3600000; ++ms) {
            rig.tick();
            const AppHost& h = *rig.host;
            if (!started) {
                started = h.state() == AppHost::kTransferring;
                continue;
            }
            if (h.state() != AppHost::kTransferring) {
                end = rig.clock.now();
                break;
            }
            if (!sweepOver && h.step() >= sstp::kStepGwrResend) {
                sweepOver = true;
                sweepEnd = rig.clock.now();
            }
            if (sweepOver && (rig.clock.now() - sweepEnd) % 250 == 0)
                estimates.emplace_back(rig.clock.now(), estimateTransfer(h).remainingMs);
        }
        if (end == 0 || !sweepOver || estimates.empty()) continue;
        durations.push_back(static_cast<double>(end - sweepEnd) / 1000.0);
        for (const auto& [when, estimate] : estimates) {
            const double real = static_cast<double>(end - when);
            if (real <= 0) continue;
            const double error = (estimate - real) / real;
            if (when == sweepEnd) atSweepEnd.push_back(error);
            samples.push_back({static_cast<double>(when - sweepEnd) / static_cast<double>(end - sweepEnd), error});
        }
    }

    const auto describe = [](const char* label, std::vector<double> errors) {
        if (errors.empty()) return;
        std::sort(errors.begin(), errors.end());
        std::vector<double> absolute;
        std::size_t within = 0;
        double sum = 0;
        for (double e : errors) {
            absolute.push_back(std::fabs(e));
            within += std::fabs(e) <= 0.20 ? 1 : 0;
            sum += e;
        }
        std::sort(absolute.begin(), absolute.end());
        const auto at = [](const std::vector<double>& v, double q) {
            return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
        };
        std::printf("  %-30s %6zu %+7.1f%% %+7.1f%% %+7.1f%% %+7.1f%% %7.1f%% %7.1f%% %7.1f%%\n", label, errors.size(),
                    100 * sum / static_cast<double>(errors.size()), 100 * at(errors, 0.05), 100 * at(errors, 0.5),
                    100 * at(errors, 0.95), 100 * at(absolute, 0.5), 100 * at(absolute, 0.9),
                    100.0 * static_cast<double>(within) / static_cast<double>(errors.size()));
    };
    double meanDuration = 0;
    for (double d : durations) meanDuration += d;
    std::printf("%s: %zu runs, %.1f s from the end of the sweep to the end on average\n", f.name, durations.size(),
                durations.empty() ? 0.0 : meanDuration / static_cast<double>(durations.size()));
    std::printf("  %-30s %6s %8s %8s %8s %8s %8s %8s %8s\n", "samples", "count", "mean", "p5", "median", "p95",
                "|e| p50", "|e| p90", "<=20%");
    describe("at the end of the sweep", atSweepEnd);
    // For comparison: the estimate that knew the mean of the real times in
    // advance (what no estimate can beat on average: the spread of the real
    // time itself).
    std::vector<double> oracle;
    for (double d : durations) oracle.push_back((meanDuration / static_cast<double>(durations.size()) - d) / d);
    describe("  the real times' own mean", oracle);
    std::vector<double> all;
    for (const Sample& s : samples) all.push_back(s.error);
    describe("from the sweep's end on", all);
    for (const auto& [from, to, label] : std::vector<std::tuple<double, double, const char*>>{
             {0.0, 0.25, "  first quarter after it"},
             {0.25, 0.5, "  second quarter"},
             {0.5, 0.75, "  third quarter"},
             {0.75, 1.0, "  last quarter"}}) {
        std::vector<double> part;
        for (const Sample& s : samples)
            if (s.fraction >= from && s.fraction < to) part.push_back(s.error);
        describe(label, part);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void documentCost(std::size_t devices, const std::vector<devsim::ImageBlock>& blocks) {
    RigOptions o;
    o.captureLog = false;
    o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
    TransferRig rig(o);
    rig.loadFirmware(blocks);
    rig.addDevices(devices);
    for (std::uint64_t t = 0; t < 600000 && rig.host->state() != AppHost::kConnecting; ++t) rig.tick();
    rig.runFor(3000);
    rig.host->startNow();
    // Until half of the devices have their outcome.
    for (std::uint64_t t = 0; t < 24ull * 3600 * 1000; ++t) {
        rig.tick();
        std::size_t done = 0;
        for (std::uint16_t i = 0; i < rig.host->results().count(); ++i)
            done += rig.host->results().result(i).outcome != TransferOutcome::None ? 1 : 0;
        if (rig.host->state() == AppHost::kTransferring && done * 2 >= devices) break;
    }
    std::size_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int kBuilds = 1000;
    for (int i = 0; i < kBuilds; ++i)
        bytes += station::statusDocument(*rig.host, rig.host->image(), estimateTransfer(*rig.host)).size();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kBuilds;
    std::printf("  %4zu devices: %8.1f us per document of %zu bytes\n", devices, us, bytes / kBuilds);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 100;
    std::size_t blockCount = 64;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--blocks" && i + 1 < argc) blockCount = std::strtoul(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: estimate_bench [--runs N] [--blocks N]\n");
            return 2;
        }
    }
    if (runs <= 0 || blockCount == 0) return 2;
    const auto blocks = makeImageBlocks(blockCount, 64, 12345);
    std::printf("estimate of the time left against the time the transfer really had left; %zu frames, 10 %% loss "
                "each way; error = (estimate - real) / real\n\n",
                blocks.size());
    runFleet({"the demo's fleet (8 of 16 admitted, one silent from HER on)", 8, true}, runs, blocks);
    runFleet({"sixteen devices admitted", 16, false}, runs, blocks);
    std::printf("GET /Status.json: the document and its estimate, built on the user-interface thread\n");
    documentCost(16, blocks);
    documentCost(512, blocks);
    return 0;
}
