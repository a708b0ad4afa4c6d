// A mixed fleet: groups of devices of different products and versions, built
// the way the simulator program builds them, against the real App Host and
// device admission in-process; and the program's own handling of --group.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/devsimProgram.h"
#include "tests/support/transferRig.h"
#include "tools/devsim/simFleet.h"

namespace dorvane::test {
namespace {

using devsim::DeviceGroup;
using devsim::DeviceState;

TEST(FleetGroups, ParsesGroupsAndRefusesMalformedOnes) {
    struct Good {
        const char* text;
        std::size_t count;
        const char* product;
        unsigned major, minor, corrective;
        std::uint32_t build;
        std::uint16_t configuration;
    } good[] = {
        {"6:PRODA:1.0.0.0", 6, "PRODA", 1, 0, 0, 0, 0xFFFF},
        {"1:B-2:255.255.255.16777215", 1, "B-2", 255, 255, 255, 16777215, 0xFFFF},
        {"100000:X:0.1.2.3:7", 100000, "X", 0, 1, 2, 3, 7},
        {"2:PROD:1.2.3.4:65535", 2, "PROD", 1, 2, 3, 4, 0xFFFF},
    };
    for (const auto& c : good) {
        DeviceGroup g;
        std::string error;
        ASSERT_TRUE(devsim::parseDeviceGroup(c.text, g, error)) << c.text << ": " << error;
        EXPECT_EQ(g.count, c.count) << c.text;
        EXPECT_EQ(g.product, c.product) << c.text;
        EXPECT_EQ(g.major, c.major) << c.text;
        EXPECT_EQ(g.minor, c.minor) << c.text;
        EXPECT_EQ(g.corrective, c.corrective) << c.text;
        EXPECT_EQ(g.build, c.build) << c.text;
        EXPECT_EQ(g.configuration, c.configuration) << c.text;
    }
    const char* bad[] = {
        "",                       // nothing
        "6:PRODA",                // no version
        "0:PRODA:1.0.0.0",        // no device
        "100001:PRODA:1.0.0.0",   // too many
        "-1:PRODA:1.0.0.0",       // negative
        "6::1.0.0.0",             // empty product
        "6:PRODA:1.0.0",          // three parts
        "6:PRODA:1.0.0.0.0",      // five parts
        "6:PRODA:256.0.0.0",      // major too large
        "6:PRODA:1.0.0.16777216", // build too large
        "6:PRODA:1.0.x.0",        // not a number
        "6:PRODA:1.0.0.0:65536",  // configuration too large
        "6:PRODA:1.0.0.0:7:8",    // a field too many
        "6:PRODA:1..0.0",         // empty part
    };
    for (const char* text : bad) {
        DeviceGroup g;
        g.count = 42;
        std::string error;
        EXPECT_FALSE(devsim::parseDeviceGroup(text, g, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(g.count, 42u) << "a refused group changes nothing: " << text;
    }
    DeviceGroup g;
    std::string error;
    EXPECT_TRUE(devsim::parseDeviceGroup("1:" + std::string(60, 'P') + ":1.0.0.0", g, error));
    EXPECT_FALSE(devsim::parseDeviceGroup("1:" + std::string(61, 'P') + ":1.0.0.0", g, error));
}

TEST(FleetGroups, NumbersDevicesAcrossGroupsAndTakesTheirKeysByAddress) {
    std::vector<DeviceGroup> groups(2);
    groups[0].count = 2;
    groups[0].product = "A";
    groups[1].count = 3;
    groups[1].product = "B";
    groups[1].major = 2;
    groups[1].configuration = 9;
    // Keys for device 3 only, and a record for an address outside the fleet.
    std::vector<devsim::KeyRecord> keys(2);
    const std::uint8_t device3[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02};
    std::memcpy(keys[0].address, device3, 8);
    std::memset(keys[0].nwkSKey, 0x11, 16);
    std::memset(keys[0].appSKey, 0x22, 16);
    std::memset(keys[0].appKey, 0x33, 16);
    std::memset(keys[1].address, 0x77, 8);
    std::memset(keys[1].nwkSKey, 0x44, 16);

    std::vector<devsim::DeviceConfig> devices;
    std::string error;
    // Base 0x00000000 0000FFFF: the addresses carry into the next byte.
    ASSERT_TRUE(devsim::devicesFromGroups(groups, 0xFFFFull, keys, devices, error)) << error;
    ASSERT_EQ(devices.size(), 5u);
    const char* products[] = {"A", "A", "B", "B", "B"};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::uint64_t address = 0;
        for (int b = 0; b < 8; ++b) address = address << 8 | devices[i].address[b];
        EXPECT_EQ(address, 0xFFFFull + i) << i;
        EXPECT_EQ(devices[i].product, products[i]) << i;
        EXPECT_EQ(devices[i].major, i < 2 ? 1 : 2) << i;
        EXPECT_EQ(devices[i].configuration, i < 2 ? 0xFFFF : 9) << i;
        const std::uint8_t expected = i == 3 ? 0x11 : 0x00;
        for (int b = 0; b < 16; ++b) ASSERT_EQ(devices[i].keys[0][b], expected) << i;
    }
    EXPECT_EQ(devices[3].keys[1][0], 0x22);
    EXPECT_EQ(devices[3].keys[2][15], 0x33);

    // Addresses that would wrap past the last one are refused.
    EXPECT_FALSE(devsim::devicesFromGroups(groups, ~0ull - 3, keys, devices, error));
    EXPECT_NE(error.find("FFFFFFFFFFFFFFFF"), std::string::npos) << error;
    EXPECT_TRUE(devsim::devicesFromGroups(groups, ~0ull - 4, keys, devices, error)) << error;
}

TEST(FleetGroups, ImageIdentityFromTheFileName) {
    struct Case {
        const char* name;
        bool known;
        const char* product;
        unsigned major, minor, corrective;
        std::uint32_t build;
        std::uint16_t configuration;
    } cases[] = {
        {"V1.1.0.0_PRODA.txt", true, "PRODA", 1, 1, 0, 0, 0xFFFF},
        {"/tmp/demo/sample/V1.2.3.4_PROD.txt", true, "PROD", 1, 2, 3, 4, 0xFFFF},
        {"V1.2.3.4.7_PROD.txt", true, "PROD", 1, 2, 3, 7, 0xFFFF},  // the larger build
        {"V1.2.3.9.7_PROD.txt", true, "PROD", 1, 2, 3, 9, 0xFFFF},
        {"C1.2.3.4_PROD.12.txt", true, "PROD", 1, 2, 3, 4, 12},
        {"V1.2.3_PROD.txt", false, "", 0, 0, 0, 0, 0},
        {"X1.2.3.4_PROD.txt", false, "", 0, 0, 0, 0, 0},
        {"image.txt", false, "", 0, 0, 0, 0, 0},
        {"V1.2.3.4PROD.txt", false, "", 0, 0, 0, 0, 0},
        {"V1.2.3.4_.txt", false, "", 0, 0, 0, 0, 0},
        {"C1.2.3.4_PROD.txt", false, "", 0, 0, 0, 0, 0},  // no configuration number
    };
    for (const auto& c : cases) {
        devsim::ImageIdentity id;
        EXPECT_EQ(devsim::imageIdentityFromFileName(c.name, id), c.known) << c.name;
        EXPECT_EQ(id.known, c.known) << c.name;
        if (!c.known) continue;
        EXPECT_EQ(id.product, c.product) << c.name;
        EXPECT_EQ(id.major, c.major) << c.name;
        EXPECT_EQ(id.minor, c.minor) << c.name;
        EXPECT_EQ(id.corrective, c.corrective) << c.name;
        EXPECT_EQ(id.build, c.build) << c.name;
        EXPECT_EQ(id.configuration, c.configuration) << c.name;
    }
}

// The rig loads V1.2.3.100 of PROD. The fleet: older PROD devices (to be
// updated), PROD devices already on 1.2.3.100 and on a newer version, and
// devices of another product on an older version.
TEST(FleetGroups, OnlyOlderDevicesOfTheImagesProductAreUpdated) {
    const char* groupTexts[] = {"3:PROD:1.2.3.99", "2:PROD:1.2.3.100", "1:PROD:1.3.0.0", "3:OTHER:1.0.0.0"};
    std::vector<DeviceGroup> groups;
    for (const char* t : groupTexts) {
        DeviceGroup g;
        std::string error;
        ASSERT_TRUE(devsim::parseDeviceGroup(t, g, error)) << error;
        groups.push_back(g);
    }
    // Every device listed in the host's keys list, keys of its own.
    std::vector<devsim::KeyRecord> keys(9);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t address = 0xA000000000000001ull + i;
        for (int b = 0; b < 8; ++b) keys[i].address[b] = static_cast<std::uint8_t>(address >> (8 * (7 - b)));
        for (auto* key : {keys[i].nwkSKey, keys[i].appSKey, keys[i].appKey})
            for (int b = 0; b < 16; ++b) key[b] = static_cast<std::uint8_t>(rng());
    }
    std::vector<devsim::DeviceConfig> devices;
    std::string error;
    ASSERT_TRUE(devsim::devicesFromGroups(groups, 0xA000000000000001ull, keys, devices, error)) << error;
    ASSERT_EQ(devices.size(), 9u);
    // A fault given by device number lands on the device of that number
    // across the groups: device 2 is the last of the first group.
    devices[2].faults.mute = devsim::Mute::FromHer;

    RigOptions o;
    o.fleet.lossToDevices = o.fleet.lossToHost = 0.10;
    o.fleet.seed = 11;
    TransferRig rig(o);
    for (const auto& d : devices) rig.addDevice(d);
    rig.loadFirmware(makeImageBlocks(40, 64, 9));
    devsim::ImageIdentity identity;
    ASSERT_TRUE(devsim::imageIdentityFromFileName("V1.2.3.100_PROD.txt", identity));
    rig.fleet.setImageIdentity(identity);
    const RunResult r = rig.run();
    ASSERT_TRUE(r.ended);

    for (std::size_t i = 0; i < devices.size(); ++i) {
        const devsim::DeviceReport rep = rig.fleet.report(i);
        const std::string line = rig.fleet.reportLine(i);
        char address[20];
        std::snprintf(address, sizeof address, "0x%016llX", 0xA000000000000001ull + i);
        EXPECT_EQ(line.rfind(std::string("device ") + address + " product=" + devices[i].product + " version=", 0), 0u)
            << line;
        if (i < 2) {
            EXPECT_EQ(rep.state, DeviceState::Launched) << line;
            EXPECT_TRUE(rep.imageMatch) << line;
            EXPECT_NE(line.find(" version=1.2.3.99->1.2.3.100 config=65535 state=launched image=match frames="),
                      std::string::npos)
                << line;
        } else if (i == 2) {
            // Mute from HER: admitted, never answers, holds nothing.
            EXPECT_EQ(rep.state, DeviceState::Connected) << line;
            EXPECT_FALSE(rep.hasData) << line;
            EXPECT_NE(line.find(" version=1.2.3.99 config=65535 state=connected image=none "), std::string::npos)
                << line;
            EXPECT_EQ(line.substr(line.size() - 5), " mute") << line;
        } else {
            // Left alone: its hellos are never answered, nothing is
            // written, its version is unchanged.
            EXPECT_EQ(rep.state, DeviceState::Hello) << line;
            EXPECT_GT(rep.device.hellos, 1u) << line;
            EXPECT_FALSE(rep.hasData) << line;
            // It heard the broadcast sweep but took none of it.
            EXPECT_EQ(rep.device.gwrStored, 0u) << line;
            EXPECT_EQ(rep.framesHeld, 0u) << line;
            EXPECT_EQ(line.find("->"), std::string::npos) << line;
            EXPECT_NE(line.find(" image=none "), std::string::npos) << line;
            EXPECT_EQ(rig.tableIndex(rig.fleet.device(i)), -1) << line;
            EXPECT_EQ(rep.ofImageProduct, i < 6) << line;
            EXPECT_FALSE(rep.imageExpected) << line;  // as new as the image, or another product
        }
    }
}

// The simulator's "done" (--until-done): a device the host leaves alone
// stays at hello for good; it counts as done once a transfer without it has
// ended, and not before (until then it cannot be told from a device whose
// answer is still to come).
TEST(FleetGroups, LeftAloneDevicesAreDoneOnceTheTransferWithoutThemEnded) {
    TransferRig rig;
    rig.addDevice(makeDeviceConfig(0));  // 1.2.3.99: to update
    devsim::DeviceConfig sameVersion = makeDeviceConfig(1);
    sameVersion.build = 100;
    rig.addDevice(sameVersion);
    devsim::DeviceConfig otherProduct = makeDeviceConfig(2);
    otherProduct.product = "OTHER";
    rig.addDevice(otherProduct);
    devsim::DeviceConfig mute = makeDeviceConfig(3);
    mute.faults.mute = devsim::Mute::Always;
    rig.addDevice(mute);
    EXPECT_FALSE(rig.fleet.allFinal());
    rig.loadFirmware(makeImageBlocks(10, 64, 2));
    while (rig.host->state() != AppHost::kTransferring && rig.clock.now() < 600000) rig.tick();
    ASSERT_EQ(rig.host->state(), AppHost::kTransferring);
    EXPECT_FALSE(rig.fleet.allFinal());
    ASSERT_TRUE(rig.run().ended);
    EXPECT_EQ(rig.fleet.device(0).state(), DeviceState::Launched);
    EXPECT_EQ(rig.fleet.device(1).state(), DeviceState::Hello);
    EXPECT_EQ(rig.fleet.device(2).state(), DeviceState::Hello);
    EXPECT_TRUE(rig.fleet.allFinal());

    // A device that is meant to get the image and missed this transfer (it
    // came after) is not left alone: once the fleet knows the image, it is
    // not done until a later transfer has reached it.
    rig.addDevice(makeDeviceConfig(4));  // 1.2.3.99 of the image's product
    devsim::ImageIdentity identity;
    ASSERT_TRUE(devsim::imageIdentityFromFileName("V1.2.3.100_PROD.txt", identity));
    rig.fleet.setImageIdentity(identity);
    ASSERT_TRUE(rig.fleet.report(4).imageExpected);
    EXPECT_FALSE(rig.fleet.report(1).imageExpected);
    EXPECT_FALSE(rig.fleet.allFinal());
}

// A device is done once it has launched, but the fleet is not while the
// device's last answer is still on its way: a fleet that stopped then (the
// simulator's --until-done) would leave the host waiting for that answer,
// and the device dropped, though it holds the image.
TEST(FleetGroups, NotDoneWhileTheLastAnswerIsOnItsWay) {
    RigOptions options;
    options.fleet.latencyToHostMs = 5;
    TransferRig rig(options);
    rig.addDevice(makeDeviceConfig(0));
    rig.loadFirmware(makeImageBlocks(4, 64, 4));
    while (rig.fleet.device(0).state() != DeviceState::Launched && rig.clock.now() < 600000) rig.tick();
    ASSERT_EQ(rig.fleet.device(0).state(), DeviceState::Launched);
    EXPECT_FALSE(rig.fleet.allFinal());  // the HPD answer has not reached the host
    ASSERT_TRUE(rig.run().ended);
    EXPECT_TRUE(rig.fleet.allFinal());
    ASSERT_EQ(rig.host->results().count(), 1u);
    EXPECT_EQ(rig.host->results().result(0).outcome, TransferOutcome::Launched);
}

// What --require-image asks of each device once the image's name tells its
// product and version: a firmware only of older devices of that product, a
// configuration of every device of that product.
TEST(FleetGroups, TheImageIsExpectedOnlyOfTheDevicesMeantToGetIt) {
    const struct {
        const char* image;
        const char* product;
        std::uint8_t major, minor, corrective;
        std::uint32_t build;
        bool expected;
    } cases[] = {
        {"V1.2.3.100_PROD.txt", "PROD", 1, 2, 3, 99, true},
        {"V1.2.3.100_PROD.txt", "PROD", 0, 255, 255, 0xFFFFFF, true},
        {"V1.2.3.100_PROD.txt", "PROD", 1, 2, 3, 100, false},
        {"V1.2.3.100_PROD.txt", "PROD", 1, 3, 0, 0, false},
        {"V1.2.3.100_PROD.txt", "OTHER", 1, 0, 0, 0, false},
        {"C1.2.3.100_PROD.12.txt", "PROD", 1, 2, 3, 100, true},
        {"C1.2.3.100_PROD.12.txt", "OTHER", 1, 2, 3, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.product + " build " + std::to_string(c.build));
        TransferRig rig;
        devsim::DeviceConfig device = makeDeviceConfig(0);
        device.product = c.product;
        device.major = c.major;
        device.minor = c.minor;
        device.corrective = c.corrective;
        device.build = c.build;
        rig.addDevice(device);
        devsim::ImageIdentity identity;
        ASSERT_TRUE(devsim::imageIdentityFromFileName(c.image, identity));
        rig.fleet.setImageIdentity(identity);
        EXPECT_EQ(rig.fleet.report(0).imageExpected, c.expected);
    }
    // An image whose name tells nothing: every device is expected to get it.
    TransferRig rig;
    rig.addDevice(makeDeviceConfig(0));
    EXPECT_TRUE(rig.fleet.report(0).imageExpected);
}

TEST(FleetGroups, ADeviceOfAnotherProductHoldingDataIsReportedWritten) {
    // The sequence cannot write into a device it never admitted, so the
    // report's "written" is shown with the fleet's own wiring: the rig loads
    // a PROD image while the fleet is told the image belongs to OTHER.
    TransferRig rig;
    rig.addDevices(1);
    rig.loadFirmware(makeImageBlocks(10, 64, 2));
    devsim::ImageIdentity identity;
    ASSERT_TRUE(devsim::imageIdentityFromFileName("V1.2.3.100_OTHER.txt", identity));
    rig.fleet.setImageIdentity(identity);
    ASSERT_TRUE(rig.run().ended);
    const devsim::DeviceReport rep = rig.fleet.report(0);
    EXPECT_TRUE(rep.hasData);
    EXPECT_FALSE(rep.ofImageProduct);
    EXPECT_FALSE(rep.imageMatch);
    const std::string line = rig.fleet.reportLine(0);
    EXPECT_NE(line.find(" product=PROD version=1.2.3.99->1.2.3.100 config=65535 state=launched image=written "),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("first-difference"), std::string::npos) << line;
}

TEST(FleetGroups, TheProgramTakesGroupsAndNumbersFaultsAcrossThem) {
    const std::string dir = tempDir();
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        // 2 + 2 devices: device 3 is the last of the second group.
        {{"--group", "2:A:1.0.0.0", "--group", "2:B:2.0.0.5:7", "--mute", "3", "--run-time", "0.3"}, 0},
        {{"--group", "2:A:1.0.0.0", "--group", "2:B:2.0.0.5", "--mute", "4", "--run-time", "0.3"}, 2},
        {{"--group", "2:A:1.0.0.0", "--devices", "3", "--run-time", "0.3"}, 2},
        {{"--group", "2:A:1.0.0", "--run-time", "0.3"}, 2},
    };
    int n = 0;
    for (auto& c : cases) {
        const std::string out = dir + "/report" + std::to_string(n++) + ".txt";
        c.args.insert(c.args.end(), {"--listen-port", "0", "--host-port", "9", "--quiet"});
        ChildProcess p;
        ASSERT_TRUE(startDevsim(p, c.args, out));
        EXPECT_EQ(p.finish(20000), c.status) << c.args[1] << " " << c.args[3];
        if (c.status != 0) continue;
        const auto l = lines(out);
        ASSERT_GE(l.size(), 5u);
        const char* expected[] = {
            "device 0xA000000000000001 product=A version=1.0.0.0 config=65535 state=hello image=none ",
            "device 0xA000000000000002 product=A version=1.0.0.0 config=65535 state=hello image=none ",
            "device 0xA000000000000003 product=B version=2.0.0.5 config=7 state=hello image=none ",
            "device 0xA000000000000004 product=B version=2.0.0.5 config=7 state=hello image=none ",
        };
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(l[i].rfind(expected[i], 0), 0u) << l[i];
            EXPECT_EQ(l[i].size() > 5 && l[i].substr(l[i].size() - 5) == " mute", i == 3) << l[i];
        }
        EXPECT_EQ(l[4].rfind("fleet devices=4 ", 0), 0u) << l[4];
    }
}

}  // namespace
}  // namespace dorvane::test
