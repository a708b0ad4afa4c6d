// A fleet with a key table of its own. This test program is linked with the
// hello key table generated from DORVANE_OTHER_HELLO_KEY_TABLE instead of the
// build's own, so that the host stack and the in-process fleet in it hold
// that other table, while the dorvane-devsim program of the build holds the
// build's table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/appHost.h"
#include "protocol/deviceAdmission.h"
#include "protocol/helloCipher.h"
#include "tests/support/devsimProgram.h"
#include "tests/support/fakes.h"
#include "tests/support/transferRig.h"

namespace dorvane::test {
namespace {

using devsim::DeviceState;

std::string tableDigits() {
    std::string digits;
    for (std::uint8_t b : kHelloKeyTable) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        digits += hex;
    }
    return digits;
}

TEST(FleetKeyTable, TheProgramHoldsTheTableItWasBuiltWith) {
    EXPECT_EQ(tableDigits(), DORVANE_OTHER_HELLO_KEY_TABLE);
    EXPECT_NE(tableDigits(), DORVANE_HELLO_KEY_TABLE);
}

// Host and simulator built with the same (other) table: the devices open the
// hello answers, by address and by keys, and take the image.
TEST(FleetKeyTable, SameTableOnBothSidesUpdatesTheFleet) {
    for (std::uint8_t mode : {0, 1}) {
        RigOptions o;
        o.fleet.helloIntervalMs = 100;
        TransferRig rig(o);
        rig.settings.transfertMode = mode;
        rig.addDevices(3);
        rig.loadFirmware(makeImageBlocks(30, 64, 5));
        const RunResult r = rig.run(10 * 60 * 1000);
        ASSERT_TRUE(r.ended) << "mode " << int(mode);
        EXPECT_EQ(rig.countInState(DeviceState::Launched), 3u) << "mode " << int(mode);
        for (std::size_t i = 0; i < rig.fleet.size(); ++i) {
            EXPECT_TRUE(rig.fleet.report(i).imageMatch) << rig.fleet.reportLine(i);
            EXPECT_EQ(rig.fleet.device(i).counters().identityMismatches, 0u);
        }
    }
}

// This host (other table) against the dorvane-devsim program (the build's
// table) over UDP: every device refuses the hello answer, none is connected.
TEST(FleetKeyTable, DevicesWithAnotherTableRefuseEveryHelloAnswer) {
    CaptureLog capture;
    EventLog log(&capture, &capture);
    SteadyClock clock;
    SeededRandom random(3);
    HostSettings settings;
    settings.transfertMode = 0;
    UdpHostSide link;
    FakeImage image;
    image.blocks.push_back(FakeBlock{0x4400, std::vector<std::uint8_t>(16, 0x5A)});
    image.record.major = 2;
    FakeGrid grid;
    FakeControls controls;
    controls.minutes = 1;
    DeviceAdmission admission(grid, controls, settings, nullptr);
    admission.setImage(&image);
    AppHost::Ports ports;
    ports.log = &log;
    ports.clock = &clock;
    ports.random = &random;
    ports.settings = &settings;
    ports.link = &link;
    ports.admission = &admission;
    ports.image = &image;
    AppHost host(ports);

    const std::string dir = tempDir();
    Program p = start({"--host-port", std::to_string(link.port), "--listen-port", "0", "--devices", "4",
                       "--hello-interval", "100", "--until-done", "--run-time", "30", "--quiet"},
                      dir + "/report.txt");
    ASSERT_GT(p.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = -2;
    while (std::chrono::steady_clock::now() < deadline) {
        link.receive(host, 1);
        host.hostCycle();
        if (::waitpid(p.pid, &status, WNOHANG) == p.pid) break;
        status = -2;
    }
    if (status == -2) {
        EXPECT_EQ(finish(p, 1), 0) << "the simulator did not finish";
    }
    // The host did answer: the refusals are the devices' own.
    EXPECT_GE(capture.count("SSTP - App Host : MSG ELO TRS"), 4);
    const auto report = lines(dir + "/report.txt");
    int rejected = 0;
    for (const auto& l : report) {
        if (l.rfind("device 0x", 0) != 0) continue;
        EXPECT_NE(l.find(" state=rejected "), std::string::npos) << l;
        rejected += l.find(" state=rejected ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(rejected, 4);
    std::remove((dir + "/report.txt").c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace dorvane::test
