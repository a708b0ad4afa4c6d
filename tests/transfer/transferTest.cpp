// Level: transfer — whole transfers: the host stack (App Host, both
// sequences, the real device admission) against the simulated fleet, on the
// fake clock.
//
// Loss is per frame and per direction: every frame the host sends is lost
// for each receiving device with the host-to-device rate, every frame a
// device sends is lost with the device-to-host rate.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "protocol/logText.h"
#include "tests/support/transferRig.h"

namespace dorvane::test {
namespace {

using devsim::DeviceState;

std::string deviceNo(int index) { return std::string(DORVANE_NO) + std::to_string(index); }

constexpr std::size_t kImageBlocks = 400;  // several hundred GWR frames

// Every device that was dropped has the host's status 0 and a log line that
// names it; every launched device holds the exact image.
void expectEveryDeviceAccountedFor(TransferRig& rig) {
    for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
        const devsim::DeviceReport r = rig.fleet.report(i);
        const int entry = rig.tableIndex(rig.fleet.device(i));
        if (r.state == DeviceState::Launched) {
            EXPECT_TRUE(r.imageMatch) << rig.fleet.reportLine(i);
            ASSERT_GE(entry, 0);
            EXPECT_EQ(rig.host->entry(entry).status, AppHost::kLaunched) << rig.fleet.reportLine(i);
            continue;
        }
        if (entry < 0) continue;  // never admitted
        EXPECT_EQ(rig.host->entry(entry).status, AppHost::kDropped) << rig.fleet.reportLine(i);
        bool named = false;
        for (const auto& m : rig.capture.messages()) {
            if (m.find(deviceNo(entry)) != std::string::npos &&
                (m.find("too much retry") != std::string::npos || m.find("dropped") != std::string::npos)) {
                named = true;
            }
        }
        const bool droppedByAnswer = rig.capture.contains("SSTP - App Host : MSG HFL RCV + Big crash") ||
                                     rig.capture.contains("SSTP - App Host : MSG HPD RCV + Something is wrong !!") ||
                                     rig.capture.contains("SSTP - App Host : MSG HER RCV + Status NOK") ||
                                     rig.capture.contains("SSTP - App Host : MSG HES RCV + Status 'Memory fault'");
        EXPECT_TRUE(named || droppedByAnswer) << rig.fleet.reportLine(i);
    }
}

struct LossCase {
    const char* name;
    std::size_t devices;
    double lossIn, lossOut;
    bool everyDeviceLaunched;  // false: the protocol's limits may drop devices
};

// Measured over 200 seeds with this image (transfer_bench --sweep): every
// device finished in every run at 10 % each way and at 30 % device-to-host;
// at 30 % round trip (16.3 % each way) 198 of 200 single-device runs did. At
// 30 % each way the HFL retry limit drops a device in most runs (81 of 200
// single-device runs and 4 of 200 twenty-device runs finished), so those
// cases assert only that the run ends with every device launched with the
// exact image or dropped with its log line.
const LossCase kLossCases[] = {
    {"1 device, no loss", 1, 0.0, 0.0, true},
    {"20 devices, no loss", 20, 0.0, 0.0, true},
    {"1 device, 10% each way", 1, 0.10, 0.10, true},
    {"20 devices, 10% each way", 20, 0.10, 0.10, true},
    {"1 device, 30% round trip", 1, 0.16334, 0.16334, true},
    {"20 devices, 30% device to host", 20, 0.0, 0.30, true},
    {"1 device, 30% each way", 1, 0.30, 0.30, false},
    {"20 devices, 30% each way", 20, 0.30, 0.30, false},
};

TEST(FirmwareTransfer, EveryDeviceEndsLaunchedWithTheImage) {
    for (const LossCase& c : kLossCases) {
        for (std::uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            RigOptions o;
            o.fleet.lossToDevices = c.lossIn;
            o.fleet.lossToHost = c.lossOut;
            o.fleet.seed = seed;
            o.hostRandomSeed = seed;
            TransferRig rig(o);
            rig.loadFirmware(makeImageBlocks(kImageBlocks, 64, seed));
            rig.addDevices(c.devices);
            const RunResult r = rig.run();
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(rig.host->deviceCount(), c.devices);
            EXPECT_GE(rig.fleet.hostFramesOfType(kMsgGWR), kImageBlocks);
            if (c.everyDeviceLaunched) {
                for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
                    const devsim::DeviceReport rep = rig.fleet.report(i);
                    EXPECT_EQ(rep.state, DeviceState::Launched) << rig.fleet.reportLine(i);
                    EXPECT_TRUE(rep.imageMatch) << rig.fleet.reportLine(i);
                }
            }
            expectEveryDeviceAccountedFor(rig);
            EXPECT_EQ(rig.console.events.back(), kIdle);
            if (c.lossIn == 0.0) {
                EXPECT_EQ(rig.fleet.hostFramesOfType(kMsgGWR), kImageBlocks);  // nothing to resend
            }
        }
    }
}

TEST(FirmwareTransfer, WithoutLossOrJitterItTakesExactlyTheNominalWaits) {
    // 96 ms before the first GWR frame and after each of the F frames, and
    // one host cycle for each of the four exchanges per device (answered at
    // once) plus three between the phases: the lower bound the benchmark
    // measures against.
    for (const std::size_t devices : {1u, 7u}) {
        RigOptions o;
        o.hostJitter = false;
        TransferRig rig(o);
        rig.loadFirmware(makeImageBlocks(kImageBlocks, 64, 1));
        rig.addDevices(devices);
        const RunResult r = rig.run();
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(rig.countInState(DeviceState::Launched), devices);
        EXPECT_EQ(r.durationMs(), 96u * (kImageBlocks + 1) + 4u * devices + 3u) << devices << " devices";
    }
}

TEST(FirmwareTransfer, MuteAndCrashingDevicesAreDroppedWithoutStoppingTheOthers) {
    RigOptions o;
    o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
    o.fleet.randomFirstHello = false;  // admitted in the order added
    TransferRig rig(o);
    rig.loadFirmware(makeImageBlocks(kImageBlocks, 64, 5));
    struct Faulty {
        std::size_t device;
        devsim::DeviceFaults faults;
        const char* line;  // how the host lets it go; "%s" is its number
    };
    devsim::DeviceFaults silentAtHer, silentAtHes, silentAtHfl, silentAtHpd, crash, memory, never;
    silentAtHer.mute = devsim::Mute::FromHer;
    silentAtHes.mute = devsim::Mute::FromHes;
    silentAtHfl.mute = devsim::Mute::FromHfl;
    silentAtHpd.mute = devsim::Mute::FromHpd;
    crash.crashInHfl = true;
    memory.memoryFault = true;
    never.mute = devsim::Mute::Always;
    const Faulty faulty[] = {
        {2, silentAtHer, "SSTP - App Host : MSG HER TRS too much retry for device %s"},
        {5, silentAtHes, "SSTP - App Host : MSG HES TRS too much retry for device %s"},
        {8, silentAtHfl, "SSTP - App Host : MSG HFL TRS too much retry for device %s"},
        {11, silentAtHpd, "SSTP - App Host : MSG HFL TRS too much retry for device %s"},
        {14, crash, "SSTP - App Host : MSG HFL RCV + Big crash"},
        {17, memory, "SSTP - App Host : MSG HES RCV + Status 'Memory fault'"},
        {19, never, nullptr},
    };
    for (std::size_t i = 0; i < 20; ++i) {
        devsim::DeviceConfig c = makeDeviceConfig(i);
        for (const Faulty& f : faulty)
            if (f.device == i) c.faults = f.faults;
        rig.addDevice(c);
    }
    const RunResult r = rig.run();
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(rig.host->deviceCount(), 19);  // the one that never spoke is unknown to the host
    for (std::size_t i = 0; i < 20; ++i) {
        const Faulty* f = nullptr;
        for (const Faulty& x : faulty)
            if (x.device == i) f = &x;
        const devsim::DeviceReport rep = rig.fleet.report(i);
        if (f == nullptr) {
            EXPECT_EQ(rep.state, DeviceState::Launched) << rig.fleet.reportLine(i);
            EXPECT_TRUE(rep.imageMatch) << rig.fleet.reportLine(i);
            continue;
        }
        EXPECT_NE(rep.state, DeviceState::Launched) << rig.fleet.reportLine(i);
        if (f->line == nullptr) {
            EXPECT_EQ(rig.tableIndex(rig.fleet.device(i)), -1);
            continue;
        }
        const int entry = rig.tableIndex(rig.fleet.device(i));
        ASSERT_GE(entry, 0);
        EXPECT_EQ(rig.host->entry(entry).status, AppHost::kDropped);
        char line[160];
        std::snprintf(line, sizeof line, f->line, deviceNo(entry).c_str());
        EXPECT_TRUE(rig.capture.contains(line)) << line;
    }
    // The device silent at HPD held the whole image: only the launch failed.
    EXPECT_TRUE(rig.fleet.report(11).imageMatch);
    EXPECT_EQ(rig.fleet.device(11).state(), DeviceState::MemoryReady);
}

// The host cycle driven every millisecond, as a test of the App Host's "next
// cycle" answer: a cycle that comes before the time it gave (after the last
// cycle or the last frame received) does nothing at all, so a scheduler that
// runs cycles only when due loses nothing; and the transfer does end, so the
// answer never put a needed cycle off for good.
TEST(CycleSchedule, NoCycleBeforeItsDueTimeDoesAnything) {
    struct Case {
        const char* name;
        bool configuration;
        std::size_t devices;
        double loss;
    };
    const Case cases[] = {
        {"firmware, 6 devices, no loss", false, 6, 0.0},
        {"firmware, 6 devices, 20 % loss", false, 6, 0.20},
        {"configuration, 3 devices, 20 % loss", true, 3, 0.20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.fleet.helloIntervalMs = 100;
        o.fleet.lossToDevices = o.fleet.lossToHost = c.loss;
        TransferRig rig(o);
        if (c.configuration) rig.loadConfiguration(makeImageBlocks(10, 40, 3, 0x1800, 6), 7);
        else rig.loadFirmware(makeImageBlocks(40, 64, 3));
        for (std::size_t i = 0; i < c.devices; ++i) {
            devsim::DeviceConfig d = makeDeviceConfig(i);
            if (c.configuration) d.configuration = 3;
            rig.addDevice(d);
        }
        AppHost& host = *rig.host;
        struct Snapshot {
            std::uint32_t framesSent;
            std::size_t logLines;
            std::uint8_t state, step, retry;
            std::uint16_t current, sweep;
            bool operator==(const Snapshot&) const = default;
        };
        const auto snapshot = [&] {
            return Snapshot{rig.fleet.hostFrames(), rig.capture.lines.size(),
                            static_cast<std::uint8_t>(host.state()), host.step(), host.retryCounter(),
                            host.currentIndex(), host.framesSent()};
        };
        std::optional<std::uint32_t> due;  // the tick the last answer gave
        const auto plan = [&] {
            const std::optional<std::uint32_t> in = host.nextCycleDueIn(rig.clock.now());
            if (in) {
                EXPECT_EQ(*in % 1000u, 0u);  // a clock of whole milliseconds: whole milliseconds
            }
            due = in ? std::optional<std::uint32_t>(rig.clock.now() + *in / 1000u) : std::nullopt;
        };
        bool started = false, ended = false;
        std::uint64_t earlyCycles = 0, dueCycles = 0;
        host.hostCycle();
        plan();
        for (std::uint32_t ms = 0; ms < 2u * 3600u * 1000u && !ended; ++ms) {
            rig.clock.advance(1);
            const bool early = !due || static_cast<std::int32_t>(rig.clock.now() - *due) < 0;
            const Snapshot before = snapshot();
            host.hostCycle();
            if (early) {
                ++earlyCycles;
                ASSERT_TRUE(snapshot() == before) << "a cycle before its due time did something at " << rig.clock.now();
            } else {
                ++dueCycles;
            }
            plan();
            started = started || host.state() == AppHost::kTransferring;
            ended = started && host.state() == AppHost::kDisconnected;
            rig.fleet.poll();
            plan();
        }
        EXPECT_TRUE(ended);
        EXPECT_GT(earlyCycles, 10 * dueCycles);  // the waits are most of the time
        if (c.configuration) {
            EXPECT_TRUE(rig.capture.contains("SSTP - App Host : Parameters have been downloaded !!"));
        } else if (c.loss == 0.0) {
            EXPECT_EQ(rig.countInState(DeviceState::Launched), c.devices);
        }
    }
}

TEST(ConfigurationTransfer, ProgramsTheFirstAdmittedDeviceOnly) {
    for (const double loss : {0.0, 0.10}) {
        SCOPED_TRACE(loss);
        RigOptions o;
        o.fleet.helloIntervalMs = 100;  // all of them speak within the 256 ms countdown
        o.fleet.lossToDevices = o.fleet.lossToHost = loss;
        TransferRig rig(o);
        const auto blocks = makeImageBlocks(12, 40, 9, 0x1800, 6);
        rig.loadConfiguration(blocks, 7);
        for (std::size_t i = 0; i < 5; ++i) {
            devsim::DeviceConfig c = makeDeviceConfig(i);
            c.configuration = 3;
            rig.addDevice(c);
        }
        const RunResult r = rig.run();
        ASSERT_TRUE(r.ended);
        ASSERT_GE(rig.host->deviceCount(), 2) << "the test needs more than one admitted device";
        EXPECT_TRUE(rig.capture.contains("SSTP - App Host : Parameters have been downloaded !!"));
        for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
            const devsim::SimDevice& d = rig.fleet.device(i);
            if (rig.tableIndex(d) == 0) {
                EXPECT_EQ(d.state(), DeviceState::Configured);
                EXPECT_TRUE(rig.fleet.report(i).imageMatch) << rig.fleet.reportLine(i);
                // Block by block, in order, each as it was loaded.
                ASSERT_GE(d.parameterWrites().size(), blocks.size());
                if (loss == 0.0) {
                    ASSERT_EQ(d.parameterWrites().size(), blocks.size());
                    for (std::size_t b = 0; b < blocks.size(); ++b) {
                        EXPECT_EQ(d.parameterWrites()[b].address, blocks[b].address);
                        EXPECT_EQ(d.parameterWrites()[b].data, blocks[b].data);
                    }
                }
            } else {
                EXPECT_NE(d.state(), DeviceState::Configured) << rig.fleet.reportLine(i);
                EXPECT_NE(d.state(), DeviceState::ConfigOpen) << rig.fleet.reportLine(i);
                EXPECT_TRUE(d.memory().empty());
            }
        }
    }
}

TEST(JammerMode, EachModeDeliversTheExactImage) {
    // Mode 1 scrambles GWR and PWR data with the transfer seed, 0 and 2 send
    // it plain; the devices undo whatever HER and PMR announced.
    const auto firmware = makeImageBlocks(60, 64, 11);
    const auto configuration = makeImageBlocks(5, 50, 12, 0x1800);
    for (const std::uint8_t mode : {0, 1, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const bool configPackage : {false, true}) {
            RigOptions o;
            o.fleet.trace = true;
            o.fleet.helloIntervalMs = configPackage ? 100 : 1000;
            TransferRig rig(o);
            rig.settings.jammerMode = mode;
            const auto& blocks = configPackage ? configuration : firmware;
            if (configPackage) rig.loadConfiguration(blocks, 7);
            else rig.loadFirmware(blocks);
            for (std::size_t i = 0; i < 2; ++i) {
                devsim::DeviceConfig c = makeDeviceConfig(i);
                c.configuration = 3;
                rig.addDevice(c);
            }
            ASSERT_TRUE(rig.run().ended);
            const std::size_t served = configPackage ? 1 : 2;
            EXPECT_EQ(rig.countInState(configPackage ? DeviceState::Configured : DeviceState::Launched), served);
            for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
                const devsim::SimDevice& d = rig.fleet.device(i);
                if (configPackage && rig.tableIndex(d) != 0) continue;
                EXPECT_EQ(d.jammerMode(), mode);
                EXPECT_TRUE(rig.fleet.report(i).imageMatch) << rig.fleet.reportLine(i);
                if (mode == 1) {
                    EXPECT_EQ(d.seed(), rig.host->transferSeed());
                }
            }
            // On the medium: the first data frame is plain exactly when the
            // mode is not 1.
            const std::uint8_t type = configPackage ? kMsgPWR : kMsgGWR;
            const std::size_t skip = configPackage ? 0 : 2;  // GWR data follows the frame number
            for (const auto& t : rig.fleet.trace()) {
                if (!t.fromHost || t.bytes[18] != type) continue;
                const std::vector<std::uint8_t> data(t.bytes.begin() + 22 + skip, t.bytes.end() - 1);
                EXPECT_EQ(data == blocks[0].data, mode != 1);
                break;
            }
        }
    }
}

TEST(Admission, RefusedDevicesAreNotServed) {
    struct Case {
        const char* name;
        std::uint8_t transfertMode;
        void (*shape)(devsim::DeviceConfig&);
        bool listed;
        Decision update;  // the admission's decision
    };
    const Case cases[] = {
        {"another product", 1, [](devsim::DeviceConfig& c) { c.product = "PRODX"; }, true, Decision::No},
        {"product differs in case", 1, [](devsim::DeviceConfig& c) { c.product = "prod"; }, true, Decision::No},
        {"same version", 1, [](devsim::DeviceConfig& c) { c.build = 100; }, true, Decision::No},
        {"newer version", 1, [](devsim::DeviceConfig& c) { c.minor = 3; c.build = 0; }, true, Decision::No},
        {"missing from the keys list", 1, [](devsim::DeviceConfig&) {}, false, Decision::No},
        {"missing from the keys list, mode 0", 0, [](devsim::DeviceConfig&) {}, false, Decision::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRig rig;
        rig.settings.transfertMode = c.transfertMode;
        rig.loadFirmware(makeImageBlocks(30, 64, 2));
        rig.addDevice(makeDeviceConfig(0));
        devsim::DeviceConfig odd = makeDeviceConfig(1);
        c.shape(odd);
        devsim::SimDevice& device = rig.addDevice(odd, c.listed);
        ASSERT_TRUE(rig.run().ended);
        EXPECT_EQ(rig.fleet.device(0).state(), DeviceState::Launched);
        bool found = false;
        for (const auto& row : rig.grid.rows) {
            const std::uint8_t second[8] = {0xA0, 0, 0, 0, 0, 0, 0, 0x02};
            if (std::memcmp(row.address, second, 8) != 0) continue;
            found = true;
            EXPECT_EQ(row.decision, c.update);
        }
        EXPECT_TRUE(found);
        if (c.update == Decision::Yes) {
            EXPECT_EQ(device.state(), DeviceState::Launched);
            EXPECT_TRUE(rig.fleet.report(1).imageMatch);
        } else {
            // Never answered: still saying hello, nothing received.
            EXPECT_EQ(rig.tableIndex(device), -1);
            EXPECT_EQ(device.state(), DeviceState::Hello);
            EXPECT_EQ(device.counters().helloAnswers, 0u);
            EXPECT_TRUE(device.memory().empty());
            EXPECT_GT(device.counters().gwrIgnored, 0u);  // it heard the sweep and kept out of it
        }
    }
}

TEST(Admission, NotAuthorisedDevicesShowOffAndKeepSayingHello) {
    RigOptions o;
    o.fleet.trace = true;
    TransferRig rig(o);
    rig.controls.authorised = false;
    rig.loadFirmware(makeImageBlocks(30, 64, 2));
    rig.addDevices(2);
    rig.runFor(5000);
    EXPECT_FALSE(rig.host->isActive());
    ASSERT_EQ(rig.grid.rows.size(), 2u);  // one row per device, however many hellos
    for (const auto& row : rig.grid.rows) EXPECT_EQ(row.decision, Decision::Off);
    EXPECT_EQ(rig.countInState(DeviceState::Hello), 2u);
    // A hello every interval, each with a fresh nonce.
    std::vector<std::uint64_t> times;
    std::vector<std::vector<std::uint8_t>> nonces;
    for (const auto& t : rig.fleet.trace()) {
        if (t.fromHost || t.device != 0) continue;
        EXPECT_EQ(t.bytes[18], kMsgELO);
        times.push_back(t.time);
        nonces.emplace_back(t.bytes.begin() + 22, t.bytes.begin() + 26);
    }
    ASSERT_GE(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(times[i] - times[i - 1], o.fleet.helloIntervalMs);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(nonces[i], nonces[j]);
    }
}

TEST(Admission, DeviceHoldingOtherKeysRefusesTheHost) {
    // The host lists the device, but the device's own keys differ: the hello
    // answer does not prove the host knows it, so it refuses HER and PMR.
    for (const bool configPackage : {false, true}) {
        SCOPED_TRACE(configPackage);
        RigOptions o;
        o.fleet.helloIntervalMs = configPackage ? 100 : 1000;
        o.fleet.randomFirstHello = false;
        TransferRig rig(o);
        if (configPackage) rig.loadConfiguration(makeImageBlocks(3, 40, 4, 0x1800), 7);
        else rig.loadFirmware(makeImageBlocks(30, 64, 4));
        devsim::DeviceConfig wrong = makeDeviceConfig(0);
        wrong.faults.wrongKeys = true;
        wrong.configuration = 3;
        rig.addDevice(wrong);
        devsim::DeviceConfig good = makeDeviceConfig(1);
        good.configuration = 3;
        rig.addDevice(good);
        ASSERT_TRUE(rig.run().ended);
        EXPECT_EQ(rig.fleet.device(0).state(), DeviceState::Rejected);
        EXPECT_EQ(rig.fleet.device(0).counters().identityMismatches, 1u);
        EXPECT_TRUE(rig.fleet.device(0).memory().empty());
        if (configPackage) {
            // The device refused is the first admitted: the run ends there.
            EXPECT_EQ(rig.fleet.device(0).counters().pmrRefusals, 8u);
            EXPECT_TRUE(rig.capture.contains("SSTP - App Host : Authenticate keys seem to be wrong"));
        } else {
            EXPECT_TRUE(rig.capture.contains("SSTP - App Host : MSG HER RCV + Status NOK"));
            EXPECT_EQ(rig.fleet.device(1).state(), DeviceState::Launched);
        }
        // The same keys on both sides: the identity checks out.
        EXPECT_EQ(rig.fleet.device(1).counters().identityMismatches, 0u);
    }
}

TEST(Admission, TransfertModeZeroProvesTheHostByTheAddress) {
    TransferRig rig;
    rig.settings.transfertMode = 0;
    rig.loadFirmware(makeImageBlocks(30, 64, 4));
    devsim::DeviceConfig c = makeDeviceConfig(0);
    c.faults.wrongKeys = true;  // keys play no part in mode 0
    rig.addDevice(c, false);
    ASSERT_TRUE(rig.run().ended);
    EXPECT_EQ(rig.fleet.device(0).state(), DeviceState::Launched);
    EXPECT_EQ(rig.fleet.device(0).minutes(), 1);
}

TEST(Admission, ZeroConnectingMinutesMeansNotConcerned) {
    TransferRig rig;
    rig.controls.minutes = 0;  // technician mode allows 0
    rig.loadFirmware(makeImageBlocks(30, 64, 4));
    rig.addDevices(1);
    rig.runFor(3000);
    EXPECT_EQ(rig.fleet.device(0).state(), DeviceState::NotConcerned);
    EXPECT_FALSE(rig.host->isActive());
}

TEST(SimulatorCatchesTheHost, CorruptedFrameEndsWithAMismatchAndARefusedLaunch) {
    RigOptions o;
    o.fleet.randomFirstHello = false;
    TransferRig rig(o);
    rig.loadFirmware(makeImageBlocks(100, 64, 6));
    devsim::DeviceConfig c = makeDeviceConfig(0);
    c.faults.corruptFrame = 42;
    rig.addDevice(c);
    rig.addDevice(makeDeviceConfig(1));
    ASSERT_TRUE(rig.run().ended);
    const devsim::DeviceReport bad = rig.fleet.report(0);
    EXPECT_EQ(bad.medium.corrupted, 1u);
    EXPECT_FALSE(bad.imageMatch);
    EXPECT_EQ(bad.state, DeviceState::HpdRefused);
    EXPECT_NE(bad.device.hpdChecksumOwn, bad.device.hpdChecksumHost);
    EXPECT_NE(rig.fleet.reportLine(0).find("image=mismatch"), std::string::npos);
    EXPECT_TRUE(rig.capture.contains("SSTP - App Host : MSG HPD RCV + Something is wrong !!"));
    EXPECT_EQ(rig.fleet.device(1).state(), DeviceState::Launched);
}

TEST(SimulatorCatchesTheHost, WrongImageChecksumIsRefusedByEveryDevice) {
    TransferRig rig;
    rig.loadFirmware(makeImageBlocks(100, 64, 6));
    rig.image.sum += 1;
    rig.addDevices(3);
    ASSERT_TRUE(rig.run().ended);
    EXPECT_EQ(rig.countInState(DeviceState::HpdRefused), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(rig.fleet.report(i).imageMatch);  // the data was right
    EXPECT_EQ(rig.capture.count("SSTP - App Host : MSG HPD RCV + Something is wrong !!"), 3);
}

}  // namespace
}  // namespace dorvane::test
