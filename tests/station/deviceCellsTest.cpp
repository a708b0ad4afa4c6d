// Unit: the nine cells of a device record, as the grid and the HTTP device
// list show them. The expected texts are those the admission wrote into the
// grid row before records were typed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "station/deviceCells.h"

namespace dorvane::station {
namespace {

// An eight-byte address; the expected address cell shows how it is printed: each byte in order, as
// two upper-case hex digits after "0x".
const std::uint8_t kDevice[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34};
const std::uint8_t kZero[8] = {};
const std::uint8_t kOnes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Gives each record time the text the case asks for.
class GivenTimeText final : public ILocalTimeText {
public:
    // Counts its calls and keeps the last time it was given. The tests use this to check that the
    // record's own evaluation time is passed through, and that no call is made when that time is
    // unset.
    std::string text(const LocalTime& time) override {
        ++calls;
        last = time;
        return given;
    }
    std::string given;
    LocalTime last;
    int calls = 0;
};

// Builds a Hello from the given fields and turns it into a record. It then sets the decision and a
// fixed evaluation time, so the time cell shows whatever text the case gives, not this date.
AdmissionRecord record(const std::uint8_t* address, std::uint8_t major, std::uint8_t minor, std::uint8_t corrective,
                       std::uint32_t build, std::uint16_t configuration, const std::string& name, Decision decision) {
    Hello h;
    h.address = address;
    h.major = major;
    h.minor = minor;
    h.corrective = corrective;
    h.build = build;
    h.configuration = configuration;
    h.productName = name.data();
    // The name's length is stored in one byte, so the 128-byte name used below fits.
    h.productNameLength = static_cast<std::uint8_t>(name.size());
    AdmissionRecord r = AdmissionRecord::of(h);
    r.decision = decision;
    r.evaluated = LocalTime{true, 2024, 3, 5, 10, 0, 0, 0};
    return r;
}

// Configuration is shown as a signed 16-bit number: 0xFFFF gives -1, 0x8000 gives -32768 and
// 0xFFFE gives -2. Build 0xFFFFFF gives 16777215. The name is cut at a zero byte but otherwise
// kept byte for byte. The time text is cut at a zero byte or after 63 characters.
TEST(DeviceCells, TheNineTextsOfARecord) {
    struct Case {
        const char* name;
        AdmissionRecord record;
        std::string time;  // what the time text gives
        DeviceCells cells;
    };
    const Case cases[] = {
        {"admitted", record(kDevice, 1, 2, 3, 99, 0xFFFF, "PROD", Decision::Yes), "05/03/2024 10:00:00",
         {"05/03/2024 10:00:00", "Yes", "PROD", "0x70B3D57ED0001234", "1", "2", "3", "99", "-1"}},
        {"not authorised", record(kDevice, 1, 2, 3, 99, 0xFFFF, "PROD", Decision::Off), "3/5/24 10:00:00 AM",
         {"3/5/24 10:00:00 AM", "Off", "PROD", "0x70B3D57ED0001234", "1", "2", "3", "99", "-1"}},
        {"midnight, configuration", record(kZero, 1, 2, 3, 100, 0x0005, "PROD", Decision::No), "05/03/2024",
         {"05/03/2024", "No", "PROD", "0x0000000000000000", "1", "2", "3", "100", "5"}},
        {"largest numbers", record(kOnes, 255, 255, 255, 0xFFFFFF, 0x8000, "Other", Decision::No), "",
         {"", "No", "Other", "0xFFFFFFFFFFFFFFFF", "255", "255", "255", "16777215", "-32768"}},
        {"empty name, zeros", record(kOnes, 0, 0, 0, 0, 0x7FFF, "", Decision::No), "x",
         {"x", "No", "", "0xFFFFFFFFFFFFFFFF", "0", "0", "0", "0", "32767"}},
        {"name cut at a zero byte", record(kDevice, 1, 2, 3, 99, 0xFFFE, std::string("AB\0CD", 5), Decision::No), "t",
         {"t", "No", "AB", "0x70B3D57ED0001234", "1", "2", "3", "99", "-2"}},
        {"name taken as it is", record(kDevice, 1, 2, 3, 99, 0xFFFF, "n\xB0;x\r\n", Decision::No), "t",
         {"t", "No", "n\xB0;x\r\n", "0x70B3D57ED0001234", "1", "2", "3", "99", "-1"}},
        {"longest name, time cut at 63", record(kDevice, 1, 2, 3, 99, 0xFFFF, std::string(128, 'Q'), Decision::No),
         std::string(80, 'T'),
         {std::string(63, 'T'), "No", std::string(128, 'Q'), "0x70B3D57ED0001234", "1", "2", "3", "99", "-1"}},
        {"time cut at a zero byte", record(kDevice, 1, 2, 3, 99, 0xFFFF, "PROD", Decision::Yes),
         std::string("10:00\0junk", 10), {"10:00", "Yes", "PROD", "0x70B3D57ED0001234", "1", "2", "3", "99", "-1"}},
    };
    // Each case is checked twice: once through the whole-row function and once column by column.
    // This shows that both give the same texts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenTimeText times;
        times.given = c.time;
        EXPECT_EQ(deviceCells(c.record, times), c.cells);
        for (int column = 0; column < kDeviceCellCount; ++column)
            EXPECT_EQ(deviceCell(c.record, column, times), c.cells[static_cast<std::size_t>(column)]) << column;
    }
}

TEST(DeviceCells, TimeOfTheEvaluationNoTimeAndNoBuild) {
    GivenTimeText times;
    times.given = "stamp";
    AdmissionRecord r = record(kDevice, 1, 2, 3, 99, 0xFFFF, "PROD", Decision::Yes);
    r.evaluated = LocalTime{true, 2026, 12, 13, 8, 41, 7, 250};
    EXPECT_EQ(deviceCell(r, kColTime, times), "stamp");
    // The record's time reaches the text object unchanged, down to the milliseconds.
    EXPECT_EQ(times.last.year, 2026);
    EXPECT_EQ(times.last.second, 7);
    EXPECT_EQ(times.last.millisecond, 250);

    // A record without time or build shows those cells empty.
    r.evaluated = LocalTime{};
    r.hasBuild = false;
    // The count is reset so that the next check proves an unset time is never handed to the text
    // object.
    times.calls = 0;
    const DeviceCells cells = deviceCells(r, times);
    EXPECT_EQ(cells[kColTime], "");
    EXPECT_EQ(times.calls, 0);
    EXPECT_EQ(cells[kColBuild], "");
    // The update cell follows the decision alone; it does not need the time or the build.
    EXPECT_EQ(cells[kColUpdate], "Yes");
    // Columns below zero, or at the cell count and beyond, give an empty text.
    EXPECT_EQ(deviceCell(r, -1, times), "");
    EXPECT_EQ(deviceCell(r, kDeviceCellCount, times), "");
}

// An unset time gives empty text. A midnight time gives only a date, which must not be empty. The
// checks use only a prefix and a substring, so the exact date format of the C library may vary.
TEST(DeviceCells, CLibraryFormLeavesOutMidnight) {
    CLocalTimeText c;
    EXPECT_EQ(c.text(LocalTime{}), "");
    const std::string midnight = c.text(LocalTime{true, 2024, 3, 5, 0, 0, 0, 0});
    const std::string later = c.text(LocalTime{true, 2024, 3, 5, 14, 3, 27, 0});
    EXPECT_FALSE(midnight.empty());
    // rfind with start 0 is a prefix test. The later time must begin with the midnight text of the
    // same day, followed by a space.
    EXPECT_EQ(later.rfind(midnight + " ", 0), 0u) << later;
    EXPECT_NE(later.find("14:03:27"), std::string::npos) << later;
}

}  // namespace
}  // namespace dorvane::station
