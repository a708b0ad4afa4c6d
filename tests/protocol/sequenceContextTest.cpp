// Level: unit — the device table the App Host shares with the sequences.
#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/sequenceContext.h"

namespace dorvane {
namespace {

const std::uint8_t kAddress[3][8] = {{0xB0, 0, 0, 0, 0, 0, 0, 1}, {0xB0, 0, 0, 0, 0, 0, 0, 2}, {0xB0, 0, 0, 0, 0, 0, 0, 3}};

TEST(DeviceTable, WritesStayInTheEntriesInUseAndTheCurrentDeviceWrapsAtTheCount) {
    DeviceTable table;
    ASSERT_TRUE(table.append(kAddress[0]));
    ASSERT_TRUE(table.append(kAddress[1]));
    EXPECT_TRUE(table.contains(kAddress[1]));
    EXPECT_FALSE(table.contains(kAddress[2]));

    // Past the entries in use: nothing is written and the status reads as dropped.
    table.setStatus(2, sstp::kLaunched);
    EXPECT_EQ(table.entry(2).status, sstp::kDropped);
    EXPECT_EQ(&table.entry(DeviceTable::kCapacity), &table.entry(0));  // never read past the table
    table.setCurrent(2);
    EXPECT_FALSE(table.currentInUse());
    table.setCurrentStatus(sstp::kAccepted);
    EXPECT_EQ(table.currentStatus(), sstp::kDropped);
    EXPECT_FALSE(table.anyWithStatus(sstp::kAccepted));

    table.setCurrent(1);
    table.setCurrentStatus(sstp::kMemoryReady);
    EXPECT_TRUE(table.anyWithStatus(sstp::kMemoryReady));
    table.wrappingAdvance();
    EXPECT_EQ(table.current(), 0);
    table.next();
    table.next();
    EXPECT_EQ(table.current(), 2);  // next() does not wrap

    // A cleared table starts again at entry 0, and new entries start dropped.
    table.clear();
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.current(), 0);
    ASSERT_TRUE(table.append(kAddress[2]));
    EXPECT_EQ(table.entry(0).status, sstp::kDropped);
}

}  // namespace
}  // namespace dorvane
