// Level: transfer — the per-device results of whole transfers against the
// simulated fleet: they must say what the fleet itself reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/transferRig.h"

namespace dorvane {
namespace {

using devsim::DeviceState;
using test::makeDeviceConfig;
using test::makeImageBlocks;
using test::RigOptions;
using test::TransferRig;

// The host's result for a fleet device, or null when it took no part.
const DeviceResult* resultOf(const TransferRig& rig, std::size_t device) {
    // Scans the host's results in table order and returns the first one whose 8-byte address
    // equals the fleet device's configured address; returns null when none match.
    const TransferResults& results = rig.host->results();
    for (std::uint16_t i = 0; i < results.count(); ++i) {
        if (std::memcmp(results.result(i).address, rig.fleet.device(device).config().address, 8) == 0)
            return &results.result(i);
    }
    return nullptr;
}

// The result and the fleet's report agree on who the device was and on
// whether it ended launched or configured.
void expectAgreement(const TransferRig& rig, std::size_t device, const DeviceResult& r) {
    // Checks each identity field the host recorded against the fleet's state before the run:
    // versionBefore[0], [1] and [2] map to major, minor and corrective.
    const devsim::DeviceReport rep = rig.fleet.report(device);
    EXPECT_EQ(std::string(r.product), rep.product);
    EXPECT_EQ(r.major, rep.versionBefore[0]);
    EXPECT_EQ(r.minor, rep.versionBefore[1]);
    EXPECT_EQ(r.corrective, rep.versionBefore[2]);
    EXPECT_EQ(r.build, rep.buildBefore);
    EXPECT_EQ(r.configuration, rep.configurationBefore);
    // Each outcome must hold exactly when the fleet says so, so a Launched result for a device the
    // fleet left unlaunched fails, and so does the reverse.
    EXPECT_EQ(r.outcome == TransferOutcome::Launched, rep.state == DeviceState::Launched);
    EXPECT_EQ(r.outcome == TransferOutcome::Configured, rep.state == DeviceState::Configured);
}

TEST(TransferResults, MixedFleetLaunchedAndDroppedAsTheFleetSays) {
    RigOptions o;
    o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
    // Devices join in the order they are added, so the table order is fixed and does not depend on
    // a random first hello.
    o.fleet.randomFirstHello = false;
    TransferRig rig(o);
    rig.loadFirmware(makeImageBlocks(200, 64, 5));
    // One planned fault: which device gets it, and the step and reason its result must show; a
    // null step marks a device expected to have no result at all.
    struct Faulty {
        std::size_t device;
        devsim::DeviceFaults faults;
        const char* step;
        const char* reason;
    };
    devsim::DeviceFaults silentAtHer, silentAtHes, silentAtHfl, silentAtHpd, crash, memory, never;
    silentAtHer.mute = devsim::Mute::FromHer;
    silentAtHes.mute = devsim::Mute::FromHes;
    silentAtHfl.mute = devsim::Mute::FromHfl;
    silentAtHpd.mute = devsim::Mute::FromHpd;
    crash.crashInHfl = true;
    memory.memoryFault = true;
    never.mute = devsim::Mute::Always;
    // Devices 0, 2, 5 and 9 appear in no entry here, so the run expects them Launched.
    const Faulty faulty[] = {
        {1, silentAtHer, "HER", "too much retry"}, {3, silentAtHes, "HES", "too much retry"},
        {4, silentAtHfl, "HFL", "too much retry"}, {6, silentAtHpd, "HPD", "too much retry"},
        {7, crash, "HFL", "crash"},                {8, memory, "HES", "memory fault"},
        {10, never, nullptr, nullptr},
    };
    for (std::size_t i = 0; i < 11; ++i) {
        devsim::DeviceConfig c = makeDeviceConfig(i);
        // For example, device 3 gets build 13, so each result can be told apart by its build.
        c.build = static_cast<std::uint32_t>(10 + i);  // each its own version before (older than the image)
        for (const Faulty& f : faulty)
            if (f.device == i) c.faults = f.faults;
        rig.addDevice(c);
    }
    ASSERT_TRUE(rig.run().ended);
    const TransferResults& results = rig.host->results();
    // Eleven devices, minus device 10, which is always mute and never enters the host's table.
    EXPECT_EQ(results.count(), 10);
    EXPECT_FALSE(results.running());
    std::uint32_t sentAgain = 0;
    for (std::size_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(rig.fleet.reportLine(i));
        const Faulty* f = nullptr;
        for (const Faulty& x : faulty)
            if (x.device == i) f = &x;
        const DeviceResult* r = resultOf(rig, i);
        // Only device 10 matches here, since every other entry names a step.
        if (f != nullptr && f->step == nullptr) {
            EXPECT_EQ(r, nullptr) << "it never spoke";
            continue;
        }
        ASSERT_NE(r, nullptr);
        expectAgreement(rig, i, *r);
        EXPECT_TRUE(r->start.set);
        EXPECT_TRUE(r->end.set);
        // Summed over every device that has a result, dropped devices included.
        sentAgain += r->framesSentAgain;
        if (f == nullptr) {
            EXPECT_EQ(r->outcome, TransferOutcome::Launched);
        } else {
            EXPECT_EQ(r->outcome, TransferOutcome::Dropped);
            EXPECT_STREQ(stepText(r->step), f->step);
            EXPECT_STREQ(r->reason, f->reason);
        }
    }
    // Every frame the host sent again is counted for the device it was for.
    EXPECT_GT(sentAgain, 0u) << "with 10% loss some frames go out again";
    std::uint32_t resendLines = 0;
    // rfind at position 0 is a prefix test: it counts each resend log line exactly once.
    for (const std::string& m : rig.capture.messages())
        resendLines += m.rfind("SSTP - App Host : MSG GWR TRS - Re Sending frame", 0) == 0 ? 1 : 0;
    // Equal totals mean every resend was counted for exactly one device and none was lost.
    EXPECT_EQ(sentAgain, resendLines);
}

TEST(TransferResults, ConfigurationRunConfiguresTheFirstAndLeavesTheOthersNotReached) {
    RigOptions o;
    o.fleet.helloIntervalMs = 100;
    o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
    TransferRig rig(o);
    rig.loadConfiguration(makeImageBlocks(12, 40, 9, 0x1800, 6), 7);
    for (std::size_t i = 0; i < 4; ++i) {
        devsim::DeviceConfig c = makeDeviceConfig(i);
        // Distinct values 3 to 6, so the configurationBefore check in expectAgreement tells the
        // devices apart.
        c.configuration = static_cast<std::uint16_t>(3 + i);
        rig.addDevice(c);
    }
    ASSERT_TRUE(rig.run().ended);
    const TransferResults& results = rig.host->results();
    ASSERT_GE(results.count(), 2);
    for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
        SCOPED_TRACE(rig.fleet.reportLine(i));
        const DeviceResult* r = resultOf(rig, i);
        if (r == nullptr) continue;  // spoke too late for the 256 ms countdown
        expectAgreement(rig, i, *r);
        // Only the first entry of the host's table is configured; later entries end NotReached and
        // never get a start time.
        if (rig.tableIndex(rig.fleet.device(i)) == 0) {
            EXPECT_EQ(r->outcome, TransferOutcome::Configured);
        } else {
            EXPECT_EQ(r->outcome, TransferOutcome::NotReached);
            EXPECT_FALSE(r->start.set);
        }
    }
}

TEST(TransferResults, GiveUpDuringTheSweepLeavesEveryDeviceGivenUp) {
    RigOptions o;
    o.fleet.randomFirstHello = false;
    TransferRig rig(o);
    rig.loadFirmware(makeImageBlocks(200, 64, 1));
    rig.addDevices(3);
    // The tick cap keeps the loop from spinning forever if sending stalls; the assertion after it
    // checks that exactly 20 frames went out.
    for (int i = 0; i < 400000 && rig.host->framesSent() < 20; ++i) rig.tick();
    ASSERT_EQ(rig.host->framesSent(), 20);
    ASSERT_TRUE(rig.host->giveUp());
    // One more second lets the host finish closing every result after the give-up.
    rig.runFor(1000);
    const TransferResults& results = rig.host->results();
    ASSERT_EQ(results.count(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rig.fleet.reportLine(i));
        const DeviceResult* r = resultOf(rig, i);
        ASSERT_NE(r, nullptr);
        expectAgreement(rig, i, *r);
        // Devices that were mid-sweep end GivenUp, not Dropped, and each still gets an end time.
        EXPECT_EQ(r->outcome, TransferOutcome::GivenUp);
        EXPECT_TRUE(r->end.set);
    }
}

}  // namespace
}  // namespace dorvane
