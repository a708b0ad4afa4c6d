/*
 * Tests the decision DeviceAdmission makes on each hello: whether the device gets the image, with
 * how many minutes, and what row it writes to the grid. The fixture wires fake grid, controls,
 * local time, image and keys around real HostSettings. The image is version 1.2.3 build 100 with
 * no configuration, under transfertMode 0. Each case reads the decision back from the last grid
 * row, or from lastRecord when the grid refuses the row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/deviceAdmission.h"
#include "tests/support/fakes.h"

namespace dorvane {
namespace {

// Default device address for the hellos; a test can pass another address to get a second row.
const std::uint8_t kAddress[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34};

struct AdmissionTest : ::testing::Test {
    AdmissionTest() : admission(grid, controls, settings, &localTime) {
        // Image version 1.2.3 build 100 with no configuration. The version cases compare against
        // this.
        image.record = {1, 2, 3, 100, kNoConfiguration};
        admission.setImage(&image);
        admission.setKeyStore(&keys);
        settings.transfertMode = 0;
    }
    // The hello keeps the name and address pointers as given, so both must outlive evaluate. The
    // name length is measured with strlen.
    Hello hello(std::uint8_t major, std::uint8_t minor, std::uint8_t corrective, std::uint32_t build,
                std::uint16_t configuration = kNoConfiguration, const char* name = "PROD",
                const std::uint8_t* address = kAddress) {
        Hello h;
        h.address = address;
        h.major = major;
        h.minor = minor;
        h.corrective = corrective;
        h.build = build;
        h.configuration = configuration;
        h.productName = name;
        h.productNameLength = static_cast<std::uint8_t>(std::strlen(name));
        return h;
    }
    // Reads the decision the last evaluation wrote. This assumes a row exists.
    Decision update() { return grid.rows.back().decision; }

    test::FakeGrid grid;
    test::FakeControls controls;
    HostSettings settings;
    test::FakeClock clock{1000};
    test::FakeLocalTime localTime{clock};
    test::FakeImage image;
    test::FakeKeys keys;
    DeviceAdmission admission;
};

TEST_F(AdmissionTest, FirmwarePackageReachesOlderDevicesOnly) {
    struct Case {
        std::uint8_t major, minor, corrective;
        std::uint32_t build;
        bool authorised;
        Decision expected;
    };
    // Build 99 is older, so Yes, or Off when not authorised. The same version gives No, and a
    // newer minor gives No. Major 0 is older whatever follows, and 1.2.2 is older despite build
    // 0xFFFFFF. Admitted hellos get the 5 minutes the controls give.
    const Case cases[] = {
        {1, 2, 3, 99, true, Decision::Yes}, {1, 2, 3, 99, false, Decision::Off}, {1, 2, 3, 100, true, Decision::No},
        {1, 3, 0, 0, true, Decision::No},   {0, 99, 99, 999, true, Decision::Yes}, {1, 2, 2, 0xFFFFFF, true, Decision::Yes},
    };
    for (const auto& c : cases) {
        controls.authorised = c.authorised;
        const AdmissionResult r = admission.evaluate(hello(c.major, c.minor, c.corrective, c.build));
        EXPECT_EQ(update(), c.expected) << int(c.major) << "." << int(c.minor) << "." << int(c.corrective) << "."
                                        << c.build;
        EXPECT_EQ(r.admitted, c.expected == Decision::Yes);
        EXPECT_EQ(r.minutes, r.admitted ? 5 : 0);
    }
}

TEST_F(AdmissionTest, ConfigurationPackageAndStrictUpdate) {
    image.record.configuration = 7;
    struct Case {
        bool strict;
        std::uint8_t major;
        std::uint32_t build;
        std::uint16_t configuration;
        Decision expected;
    };
    // With the image holding configuration 7, a different configuration qualifies under any
    // version unless strict. Strict admits only the same or an older version, and an equal
    // configuration with the same version gets No.
    const Case cases[] = {
        {false, 9, 0, 3, Decision::Yes},    // differs, any version
        {true, 9, 0, 3, Decision::No},      // strict: newer version refused
        {true, 1, 100, 3, Decision::Yes},   // strict: same version
        {true, 1, 99, 3, Decision::Yes},    // strict: older (older always qualifies)
        {false, 1, 100, 7, Decision::No},   // same configuration, same version
    };
    for (const auto& c : cases) {
        settings.strictConfigurationUpdate = c.strict;
        admission.evaluate(hello(c.major, 2, 3, c.build, c.configuration));
        EXPECT_EQ(update(), c.expected) << c.strict << " " << int(c.major) << " " << c.build;
    }
}

TEST_F(AdmissionTest, ProductNameAndKeysList) {
    // Lower-case "prod" is refused against the image's product name. Under transfertMode 1, the
    // address must also be in the keys list.
    admission.evaluate(hello(0, 0, 0, 0, kNoConfiguration, "prod"));
    EXPECT_EQ(update(), Decision::No);
    settings.transfertMode = 1;
    admission.evaluate(hello(0, 0, 0, 0));
    EXPECT_EQ(update(), Decision::No);  // not listed
    test::FakeKeyRecord r{};
    std::memcpy(r.address, kAddress, 8);
    keys.records.push_back(r);
    admission.evaluate(hello(0, 0, 0, 0));
    EXPECT_EQ(update(), Decision::Yes);
}

TEST_F(AdmissionTest, RecordHoldsTheHelloAndReplacesTheDevicesEarlierRecord) {
    const std::uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Three hellos from two addresses leave two rows. kAddress's second hello replaces its first,
    // so its row holds build 98 and configuration 5, and the other address's row stays in front.
    admission.evaluate(hello(1, 2, 3, 99, 0xFFFF));
    admission.evaluate(hello(0, 0, 0, 0, 0xFFFF, "PROD", other));
    clock.advance(61234);
    admission.evaluate(hello(1, 2, 3, 98, 0x0005));
    ASSERT_EQ(grid.rows.size(), 2u);
    const AdmissionRecord& row = grid.rows.back();
    // The local time of the evaluation: 10:01:01.234 on the fake calendar.
    EXPECT_TRUE(row.evaluated.set);
    EXPECT_EQ(row.evaluated.year, 2024);
    EXPECT_EQ(row.evaluated.minute, 1);
    EXPECT_EQ(row.evaluated.second, 1);
    EXPECT_EQ(row.evaluated.millisecond, 234);
    EXPECT_STREQ(row.productName, "PROD");
    EXPECT_EQ(row.productNameLength, 4);
    EXPECT_EQ(0, std::memcmp(row.address, kAddress, 8));
    EXPECT_EQ(row.major, 1);
    EXPECT_EQ(row.minor, 2);
    EXPECT_EQ(row.corrective, 3);
    EXPECT_EQ(row.build, 98u);
    EXPECT_TRUE(row.hasBuild);
    EXPECT_EQ(row.configuration, 5);
    EXPECT_EQ(0, std::memcmp(grid.rows.front().address, other, 8));
    // A later hello with 0xFFFF overwrites the stored configuration too.
    admission.evaluate(hello(1, 2, 3, 98, 0xFFFF));
    EXPECT_EQ(grid.rows.back().configuration, 0xFFFF);
}

TEST_F(AdmissionTest, LongNameTouchesNoRowAndARowNotKeptStillDecides) {
    // 129 bytes is one past the 128-byte cell: the hello is refused and no row is written.
    std::string name(129, 'P');
    Hello h = hello(1, 2, 3, 99);
    h.productName = name.c_str();
    h.productNameLength = 129;
    EXPECT_FALSE(admission.evaluate(h).admitted);
    EXPECT_TRUE(grid.rows.empty());

    // The longest name fits its cell whole.
    std::string longest(128, 'Q');
    h.productName = longest.c_str();
    h.productNameLength = 128;
    admission.evaluate(h);
    ASSERT_EQ(grid.rows.size(), 1u);
    EXPECT_EQ(std::string(grid.rows.back().productName, grid.rows.back().productNameLength), longest);

    // With the grid refusing the row, the decision is still made and kept in lastRecord: Off when
    // not authorised, then Yes.
    grid.failPut = true;
    controls.authorised = false;
    const AdmissionResult r = admission.evaluate(hello(1, 2, 3, 99));
    EXPECT_FALSE(r.admitted);
    EXPECT_EQ(admission.lastRecord().decision, Decision::Off);
    controls.authorised = true;
    EXPECT_TRUE(admission.evaluate(hello(1, 2, 3, 99)).admitted);
    EXPECT_EQ(admission.lastRecord().decision, Decision::Yes);
}

TEST_F(AdmissionTest, ZeroMinuteTimeoutAdmitsWithZeroMinutesAndNoImageAdmitsNobody) {
    // A 0 minute timeout still admits, with 0 minutes. An invalid image admits nobody and writes
    // No.
    controls.minutes = 0;
    AdmissionResult r = admission.evaluate(hello(1, 2, 3, 99));
    EXPECT_TRUE(r.admitted);
    EXPECT_EQ(r.minutes, 0);
    image.valid = false;
    controls.minutes = 5;
    r = admission.evaluate(hello(1, 2, 3, 99));
    EXPECT_FALSE(r.admitted);
    EXPECT_EQ(update(), Decision::No);
}

}  // namespace
}  // namespace dorvane
