// Transfer benchmark: the host stack against the in-process device fleet on
// the fake clock.
//
// For each fleet size and loss rate it runs one firmware download and
// reports the simulated transfer time (from the start of the sequence to its
// end) against the protocol's own lower bound for that image:
//
//   bound = 96 × (F + 1) + 4 × N + 3 ms
//
// F GWR frames and N devices: the sweep waits 96 ms before the first frame
// and 96 ms after each frame (the minimum pacing, without the up to 11 ms of
// jitter); every HER, HES, HFL and HPD is answered at once, which costs the
// one host cycle (1 ms) the host needs to take the next step; 3 more cycles
// pass between the phases. A run without loss and without jitter takes
// exactly this long, so the ratio measures what jitter, loss and the
// protocol's time-outs add. The host's CPU time is the time spent inside its
// host cycle and its receive entry during the transfer, per frame the host
// sent in it.
//
//   transfer_bench                 the table (1, 64, 512 devices; 0 and 10 % loss)
//   transfer_bench --sweep [RUNS]  how often every device finishes, at several losses
//   transfer_bench --breakdown     where the time of a transfer at 10 % loss goes
//                                  (1, 64, 512 devices), against the waits the
//                                  protocol's own numbers predict
//   options: --blocks N (400), --block-size N (64), --seed N (1)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "protocol/sstp.h"
#include "tests/support/transferRig.h"

using namespace dorvane;
using namespace dorvane::test;

namespace {

// Counts the log lines that drop a device, by the limit that did it.
class DropCounter final : public ILogSink {
public:
    void appendLine(const char* text, LogColour) override {
        for (std::size_t i = 0; i < kReasons; ++i)
            if (std::strstr(text, kPatterns[i]) != nullptr) ++counts[i];
    }
    static constexpr std::size_t kReasons = 7;
    static constexpr const char* kPatterns[kReasons] = {
        "MSG HER TRS too much retry", "MSG HES TRS too much retry", "MSG HFL TRS too much retry",
        "MSG GWR TRS too much retry", "too many lost frames", "still in progress", "Something is wrong"};
    static constexpr const char* kNames[kReasons] = {"HER limit", "HES limit", "HFL/HPD limit", "lost-frame repeat",
                                                     "resend bound", "HES bound", "HPD refused"};
    std::uint64_t counts[kReasons] = {};
};

struct Outcome {
    RunResult run;
    std::size_t devices = 0;
    std::size_t launched = 0;   // launched with the exact image
    std::size_t badImage = 0;   // launched with anything else (must stay 0)
    std::uint32_t hostFrames = 0;
    std::uint32_t gwrFrames = 0;
    std::int64_t hostNs = 0;
    std::int64_t idleNs = 0;
    std::uint64_t idleCycles = 0;
    double wallSeconds = 0;
    DropCounter drops;
};

Outcome runOnce(std::size_t devices, double lossIn, double lossOut, const std::vector<devsim::ImageBlock>& blocks,
                std::uint64_t seed, bool timeHost) {
    RigOptions o;
    o.captureLog = false;
    o.timeHost = timeHost;
    o.hostRandomSeed = seed * 31 + 7;
    o.fleet.seed = seed;
    o.fleet.lossToDevices = lossIn;
    o.fleet.lossToHost = lossOut;
    TransferRig rig(o);
    Outcome out;
    rig.log.setSink(&out.drops);
    rig.loadFirmware(blocks);
    rig.addDevices(devices);
    const auto t0 = std::chrono::steady_clock::now();
    out.run = rig.run();
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.devices = devices;
    for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
        const devsim::DeviceReport r = rig.fleet.report(i);
        if (r.state == devsim::DeviceState::Launched) {
            if (r.imageMatch) ++out.launched;
            else ++out.badImage;
        }
    }
    out.hostFrames = timeHost ? static_cast<std::uint32_t>(rig.timedFrames) : rig.fleet.hostFrames();
    out.gwrFrames = rig.fleet.hostFramesOfType(kMsgGWR);
    out.hostNs = rig.hostNs();
    out.idleNs = rig.idleCycleNs;
    out.idleCycles = rig.idleCycles;
    return out;
}

std::uint64_t lowerBoundMs(std::size_t frames, std::size_t devices) {
    return 96ull * (frames + 1) + 4ull * devices + 3;
}

void table(const std::vector<devsim::ImageBlock>& blocks, std::uint64_t seed) {
    const std::size_t frames = blocks.size();
    std::printf("image: %zu blocks (GWR frames) of up to %zu bytes\n", frames, blocks.front().data.size());
    std::printf("bound = 96 x (F + 1) + 4 x N + 3 ms; loss is per frame, in each direction\n\n");
    std::printf("host CPU: time inside the host's cycle and receive entry while it transfers (one thread,\n"
                "no sleeps), best of 3; frames = frames the host sent in the transfer:\n"
                "  per frame = all of it / frames sent; work = without the cycles that sent nothing;\n"
                "  idle = one cycle that only polls its timer\n\n");
    std::printf("%7s %5s %10s %8s %6s %9s %7s %11s %10s %8s %7s\n", "devices", "loss", "simulated", "bound",
                "ratio", "launched", "frames", "ns/frame", "work/frm", "idle ns", "wall s");
    for (const std::size_t devices : {1u, 64u, 512u}) {
        for (const double loss : {0.0, 0.10}) {
            Outcome o = runOnce(devices, loss, loss, blocks, seed, true);
            for (int again = 0; again < 2; ++again) {
                const Outcome p = runOnce(devices, loss, loss, blocks, seed, true);
                if (p.hostNs < o.hostNs) o = p;
            }
            const std::uint64_t bound = lowerBoundMs(frames, devices);
            const double frames = o.hostFrames ? o.hostFrames : 1;
            std::printf("%7zu %4.0f%% %9.1fs %7.1fs %6.3f %4zu/%-4zu %7u %11.0f %10.0f %8.1f %7.2f%s\n", devices,
                        loss * 100, o.run.durationMs() / 1000.0, bound / 1000.0,
                        static_cast<double>(o.run.durationMs()) / static_cast<double>(bound), o.launched, o.devices,
                        o.hostFrames, o.hostNs / frames, (o.hostNs - o.idleNs) / frames,
                        o.idleCycles ? static_cast<double>(o.idleNs) / o.idleCycles : 0.0, o.wallSeconds,
                        o.badImage ? "  LAUNCHED WITH A WRONG IMAGE" : "");
            std::fflush(stdout);
        }
    }
}

// Where the simulated time of one transfer goes. Every frame the host sends
// opens an interval that lasts until its next frame; the interval is the
// frame's: a sweep GWR's pacing wait, a resent GWR's, or a request's wait for
// its answer. A request's interval is put down to its answer when the answer
// reached the host before the next frame, to a lost answer when the device
// answered but the medium lost it, and to a lost request when the device
// sent nothing back (the request never reached it). The protocol predicts
// every lost request or answer to cost its whole wait: HER and HES
// 256 + random(32) ms (271.5 on average), HFL 512 + random(64) (543.5), HPD
// 5120; and every GWR, sweep or resent, 96 + random(12) (101.5).
void breakdown(const std::vector<devsim::ImageBlock>& blocks, std::uint64_t seed) {
    constexpr double kLoss = 0.10;
    std::printf("image: %zu GWR frames; loss %.0f %% per frame in each direction; simulated clock\n\n", blocks.size(),
                kLoss * 100);
    enum Outcome { kAnswered, kAnswerLost, kRequestLost, kOutcomes };
    struct Type {
        const char* name;
        std::uint8_t type;
        double meanWaitMs;
    };
    const Type types[] = {{"HER", kMsgHER, 256 + 15.5},
                          {"HES", kMsgHES, 256 + 15.5},
                          {"HFL", kMsgHFL, 512 + 31.5},
                          {"HPD", kMsgHPD, 5120}};
    for (const std::size_t devices : {1u, 64u, 512u}) {
        RigOptions o;
        o.captureLog = false;
        o.hostRandomSeed = seed * 31 + 7;
        o.fleet.seed = seed;
        o.fleet.lossToDevices = o.fleet.lossToHost = kLoss;
        o.fleet.trace = true;
        TransferRig rig(o);
        rig.loadFirmware(blocks);
        rig.addDevices(devices);
        const RunResult r = rig.run();
        const auto& trace = rig.fleet.trace();
        double sweepMs = 0, resentMs = 0, leadMs = 0;
        std::uint64_t sweepFrames = 0, resentFrames = 0;
        double ms[4][kOutcomes] = {};
        std::uint64_t count[4][kOutcomes] = {};
        int maxSweep = -1;
        bool first = true;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const devsim::TraceEntry& e = trace[i];
            if (!e.fromHost || e.time < r.startMs || e.bytes.size() <= sstp::kOffsetSckHeader) continue;
            if (first) {
                leadMs += static_cast<double>(e.time - r.startMs);
                first = false;
            }
            std::size_t next = i + 1;
            while (next < trace.size() && !trace[next].fromHost) ++next;
            const std::uint64_t end = next < trace.size() ? trace[next].time : r.endMs;
            const double gap = static_cast<double>(end - e.time);
            const std::uint8_t header = e.bytes[sstp::kOffsetSckHeader];
            if (header & 0x80) continue;  // an ELO answer
            const std::uint8_t type = header & sstp::kTypeMask;
            if (type == kMsgGWR) {
                const int frame = e.bytes.size() > sstp::kOffsetSckPayload + 1
                                      ? e.bytes[sstp::kOffsetSckPayload] | (e.bytes[sstp::kOffsetSckPayload + 1] << 8)
                                      : 0;
                if (frame > maxSweep) {
                    maxSweep = frame;
                    sweepMs += gap;
                    ++sweepFrames;
                } else {
                    resentMs += gap;
                    ++resentFrames;
                }
                continue;
            }
            int t = -1;
            for (int k = 0; k < 4; ++k)
                if (types[k].type == type) t = k;
            if (t < 0) continue;
            Outcome outcome = kRequestLost;
            for (std::size_t j = i + 1; j < next; ++j) {
                const devsim::TraceEntry& a = trace[j];
                if (a.bytes.size() <= sstp::kOffsetSckHeader || (a.bytes[sstp::kOffsetSckHeader] & sstp::kTypeMask) != type)
                    continue;
                if (!a.lost) {
                    outcome = kAnswered;
                    break;
                }
                outcome = kAnswerLost;
            }
            ms[t][outcome] += gap;
            ++count[t][outcome];
        }
        const double total = static_cast<double>(r.durationMs());
        std::size_t launched = 0;
        for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
            const devsim::DeviceReport d = rig.fleet.report(i);
            launched += d.state == devsim::DeviceState::Launched && d.imageMatch ? 1 : 0;
        }
        std::printf("%zu device%s: transfer %.1f s simulated, %zu/%zu launched with the image\n", devices,
                    devices == 1 ? "" : "s", total / 1000.0, launched, devices);
        std::printf("  %-28s %7s %10s %7s %12s %8s\n", "", "count", "measured", "share", "predicted", "ratio");
        const auto row = [&](const char* name, std::uint64_t n, double measured, double predicted) {
            std::printf("  %-28s %7llu %9.1fs %6.1f%% ", name, static_cast<unsigned long long>(n), measured / 1000.0,
                        total > 0 ? 100.0 * measured / total : 0.0);
            if (predicted > 0) std::printf("%11.1fs %8.3f\n", predicted / 1000.0, measured / predicted);
            else std::printf("%12s %8s\n", "", "");
        };
        row("sweep (GWR pacing)", sweepFrames, sweepMs, 101.5 * sweepFrames);
        row("frames sent again (GWR)", resentFrames, resentMs, 101.5 * resentFrames);
        const char* outcomeNames[kOutcomes] = {"answered", "wait on lost answer", "wait on lost request"};
        double accounted = sweepMs + resentMs + leadMs;
        for (int t = 0; t < 4; ++t) {
            for (int k = 0; k < kOutcomes; ++k) {
                accounted += ms[t][k];
                if (count[t][k] == 0) continue;
                char name[64];
                std::snprintf(name, sizeof name, "%s %s", types[t].name, outcomeNames[k]);
                row(name, count[t][k], ms[t][k], k == kAnswered ? 0.0 : types[t].meanWaitMs * count[t][k]);
            }
        }
        row("before the first frame", 0, leadMs, 0);
        row("unaccounted", 0, total - accounted, 0);
        std::printf("\n");
        std::fflush(stdout);
    }
}

void sweep(const std::vector<devsim::ImageBlock>& blocks, int runs) {
    struct Loss {
        const char* name;
        double in, out;
    };
    // "Round trip 30 %": a request and its answer together fail 30 % of the
    // time, i.e. each direction loses 1 - sqrt(0.7) = 16.3 %.
    const Loss losses[] = {
        {"10% each way", 0.10, 0.10},       {"20% each way", 0.20, 0.20},
        {"30% each way", 0.30, 0.30},       {"30% host->device only", 0.30, 0.0},
        {"30% device->host only", 0.0, 0.30}, {"30% round trip (16.3% each way)", 0.16334, 0.16334},
    };
    std::printf("image: %zu GWR frames; %d runs (seeds 1..%d) per line\n", blocks.size(), runs, runs);
    std::printf("%-34s %8s %16s %18s %14s\n", "loss", "devices", "runs all done", "devices launched", "mean sim s");
    for (const Loss& l : losses) {
        for (const std::size_t devices : {1u, 20u}) {
            int allDone = 0;
            std::size_t launched = 0, total = 0, bad = 0;
            double simulated = 0;
            std::uint64_t drops[DropCounter::kReasons] = {};
            for (int s = 1; s <= runs; ++s) {
                const Outcome o = runOnce(devices, l.in, l.out, blocks, static_cast<std::uint64_t>(s), false);
                allDone += o.launched == o.devices ? 1 : 0;
                launched += o.launched;
                total += o.devices;
                bad += o.badImage;
                simulated += o.run.durationMs() / 1000.0;
                for (std::size_t k = 0; k < DropCounter::kReasons; ++k) drops[k] += o.drops.counts[k];
            }
            std::printf("%-34s %8zu %9d/%-6d %11zu/%-6zu %14.1f%s\n", l.name, devices, allDone, runs, launched, total,
                        simulated / runs, bad ? "  LAUNCHED WITH A WRONG IMAGE" : "");
            std::string why;
            for (std::size_t k = 0; k < DropCounter::kReasons; ++k) {
                if (drops[k] == 0) continue;
                why += (why.empty() ? "" : ", ") + std::string(DropCounter::kNames[k]) + " " + std::to_string(drops[k]);
            }
            if (!why.empty()) std::printf("%43s dropped by: %s\n", "", why.c_str());
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t blockCount = 400, blockSize = 64;
    std::uint64_t seed = 1;
    int sweepRuns = 0;
    bool timeBreakdown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sweep") {
            sweepRuns = 200;
            if (i + 1 < argc && argv[i + 1][0] != '-') sweepRuns = std::atoi(argv[++i]);
        } else if (a == "--breakdown") {
            timeBreakdown = true;
        } else if (a == "--blocks" && i + 1 < argc) {
            blockCount = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--block-size" && i + 1 < argc) {
            blockSize = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: transfer_bench [--sweep [RUNS] | --breakdown] [--blocks N] [--block-size N] [--seed N]\n");
            return 2;
        }
    }
    if (blockCount == 0 || blockSize == 0 || blockSize > sstp::kMaxGwrData) {
        std::fprintf(stderr, "transfer_bench: 1 or more blocks of 1 to %zu bytes\n", sstp::kMaxGwrData);
        return 2;
    }
    const auto blocks = makeImageBlocks(blockCount, blockSize, 12345);
    if (sweepRuns > 0) sweep(blocks, sweepRuns);
    else if (timeBreakdown) breakdown(blocks, seed);
    else table(blocks, seed);
    return 0;
}
