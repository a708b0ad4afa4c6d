// The device records as text, formatted only where they are shown (the
// grid, the HTTP device list): nine cells per record, in the grid's column
// order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/hello.h"
#include "protocol/localTime.h"

namespace dorvane::station {

// The nine cells of a device record, in display order.
enum DeviceColumn : int {
    kColTime = 0,
    kColUpdate = 1,
    kColType = 2,
    kColAddress = 3,
    kColMajor = 4,
    kColMinor = 5,
    kColCorrective = 6,
    kColBuild = 7,
    kColConfiguration = 8,
    kDeviceCellCount = 9,
};

using DeviceCells = std::array<std::string, kDeviceCellCount>;

// The text of a local time, in the form the event log stamps its lines with
// (the locale's short date and long time).
class ILocalTimeText {
public:
    virtual ~ILocalTimeText() = default;
    virtual std::string text(const LocalTime& time) = 0;
};

// The C library's locale form (%x %X); the time part is left out at exactly
// midnight.
class CLocalTimeText final : public ILocalTimeText {
public:
    std::string text(const LocalTime& time) override;
};

// The Update cell: "Yes", "Off" or "No".
const char* decisionText(Decision decision);

// One cell of a record; "" for a column out of range:
// - Time: the evaluation time's text, at most 63 characters; "" when not set;
// - Update: the decision's text;
// - Type: the product name up to its first zero byte;
// - Address: "0x" and the 8 address bytes as 16 upper-case hexadecimal digits;
// - Major, Minor, Corrective: decimal;
// - Build: decimal, "" for a record without build;
// - Configuration: read as a signed 16-bit number, decimal.
std::string deviceCell(const AdmissionRecord& record, int column, ILocalTimeText& times);
// The nine cells, in display order.
DeviceCells deviceCells(const AdmissionRecord& record, ILocalTimeText& times);

}  // namespace dorvane::station
