// Level: transfer — what a supervisor is told while a transfer runs (each
// device's step, the frames it reported missing, the time left), against
// whole transfers of the simulated fleet at 10 % loss.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/transferEstimate.h"
#include "tests/support/transferRig.h"

namespace dorvane {
namespace {

using test::makeDeviceConfig;
using test::makeImageBlocks;
using test::RigOptions;
using test::TransferRig;

// Per cycle of whole transfers: every device's step only moves forward in
// the protocol's order (the sweep is GWR for every device memory ready when
// it begins, and a frame sent again during HFL does not take it back); the
// frames it reported missing never exceed those sent again for it (each
// report is answered by a resend, or drops it); the estimate is known
// exactly while a transfer is pending or running, and shrinks by the time
// gone by while the host only waits.
TEST(TransferProgress, StepsMoveForwardAndTheEstimateFollowsTheRun) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        RigOptions o;
        o.fleet.seed = seed;
        o.hostRandomSeed = seed * 7;
        o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
        TransferRig rig(o);
        rig.loadFirmware(makeImageBlocks(64, 64, seed));
        for (std::size_t i = 0; i < 6; ++i) {
            devsim::DeviceConfig c = makeDeviceConfig(i);
            if (i == 5) c.faults.mute = devsim::Mute::FromHes;
            rig.addDevice(c);
        }
        std::vector<std::uint8_t> order(6, 0);
        bool started = false, sweepSeen = false;
        std::uint32_t lastEstimate = 0;
        std::uint8_t lastStep = 0;
        for (std::uint64_t ms = 0; ms < 20 * 60 * 1000; ++ms) {
            rig.tick();
            const AppHost& h = *rig.host;
            const TransferEstimate e = estimateTransfer(h);
            ASSERT_EQ(e.known, h.state() != AppHost::kDisconnected);
            if (h.state() == AppHost::kConnecting && h.deviceCount() == 6) rig.host->startNow();
            if (h.state() != AppHost::kTransferring) {
                if (started) break;
                continue;
            }
            started = true;
            const TransferResults& results = h.results();
            ASSERT_EQ(results.count(), 6);
            for (std::uint16_t i = 0; i < results.count(); ++i) {
                const DeviceResult& r = results.result(i);
                const std::uint8_t now = r.outcome != TransferOutcome::None ? 6 : stepOrder(r.phase);
                ASSERT_GE(now, order[i]) << "device " << i << " went back";
                order[i] = now;
                EXPECT_LE(r.framesMissing, r.framesSentAgain + 1u);
            }
            if (h.step() == sstp::kStepGwrSweep) {
                sweepSeen = true;
                for (std::uint16_t i = 0; i < 5; ++i)
                    if (h.entry(i).status == sstp::kMemoryReady) EXPECT_EQ(results.result(i).phase, sstp::kMsgGWR);
            }
            // While the sweep only waits between frames, one millisecond
            // gone by takes about one millisecond off.
            if (lastStep == sstp::kStepGwrSweep && h.step() == sstp::kStepGwrSweep && h.framesSent() > 0 &&
                rig.host->framesSent() < 60) {
                EXPECT_LE(e.remainingMs, lastEstimate + 200) << "at frame " << h.framesSent();
            }
            lastEstimate = e.remainingMs;
            lastStep = h.step();
        }
        EXPECT_TRUE(started && sweepSeen);
        EXPECT_EQ(rig.host->state(), AppHost::kDisconnected);
        EXPECT_FALSE(estimateTransfer(*rig.host).known);
        // Every device ended; the one silent from HES on at HES.
        for (std::uint16_t i = 0; i < 6; ++i) EXPECT_NE(rig.host->results().result(i).outcome, TransferOutcome::None);
        bool mutedDropped = false;
        for (std::uint16_t i = 0; i < 6; ++i) {
            const DeviceResult& r = rig.host->results().result(i);
            if (std::memcmp(r.address, makeDeviceConfig(5).address, 8) == 0)
                mutedDropped = r.outcome == TransferOutcome::Dropped && r.phase == sstp::kMsgHES;
        }
        EXPECT_TRUE(mutedDropped);
    }
}

// The frames a device reported missing: distinct reports count, a report of
// the frame just reported does not count again.
TEST(TransferProgress, MissingFramesCountDistinctReports) {
    TransferResults results;
    const std::uint8_t address[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    results.admitted(0, AdmissionRecord::of({address, 1, 0, 0, 0, 0xFFFF, "P", 1}));
    results.begin(1);
    for (const std::uint16_t frame : {3, 3, 7, 7, 7, 3, 12}) results.reportedMissing(0, frame);
    EXPECT_EQ(results.result(0).framesMissing, 4);
    // The phase never goes back: HFL, then a GWR sent again, stays HFL.
    results.reached(0, sstp::kMsgHFL);
    results.phaseReached(0, sstp::kMsgGWR);
    EXPECT_EQ(results.result(0).phase, sstp::kMsgHFL);
    results.reached(0, sstp::kMsgHPD);
    EXPECT_EQ(results.result(0).phase, sstp::kMsgHPD);
}

}  // namespace
}  // namespace dorvane
