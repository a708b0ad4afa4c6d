// What the stack tells, and asks, the console: the console notification,
// the progress bar the download sequence moves, the operator's authorisation
// and connecting time-out, and the device row every evaluated hello writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvane {

// Console notification events sent by the App Host.
enum ConsoleEvent : std::uint8_t {
    kDevicesPending = 0,
    kTransferStarted = 1,
    kIdle = 2,
};

class IConsoleNotify {
public:
    virtual ~IConsoleNotify() = default;
    virtual void notify(std::uint8_t event) = 0;
};

// The progress bar of a transfer.
class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual void setRange(std::uint32_t minimum, std::uint32_t maximum) = 0;
    virtual void setPosition(std::uint32_t position) = 0;
    virtual void setToMaximum() = 0;
};

// The operator's side of admission: the authorisation toggle and the
// connecting time-out.
class IOperatorControls {
public:
    virtual ~IOperatorControls() = default;
    virtual bool isAuthorised() = 0;
    virtual std::uint8_t connectingTimeoutMinutes() = 0;
};

// Columns of a device row, in display order.
enum GridColumn : int {
    kColTime = 0,
    kColUpdate = 1,
    kColType = 2,
    kColAddress = 3,
    kColMajor = 4,
    kColMinor = 5,
    kColCorrective = 6,
    kColBuild = 7,
    kColConfiguration = 8,
    kGridColumnCount = 9,
};

// The admission's decision for a device, also the text of its Update cell.
enum class Decision : std::uint8_t { No, Off, Yes };
const char* decisionText(Decision decision);

// One device's row as the admission writes it: the nine cell texts, the
// Update cell holding the decision's text. Fixed storage: a product name of
// up to 128 characters fits the Type cell.
struct DeviceRow {
    static constexpr std::size_t kCellSize = 130;
    char cells[kGridColumnCount][kCellSize] = {};
    Decision decision = Decision::No;

    // Copies the text, cut to kCellSize - 1 characters. Bad columns are ignored.
    void setCell(int column, const char* text);
    const char* cell(int column) const;
};

// Where device rows go: one row per device, the Address cell telling the
// devices apart. Putting a row removes the row of the same address and
// appends this one at the end, as the device's newest. False when the row
// could not be kept.
class IDeviceRows {
public:
    virtual ~IDeviceRows() = default;
    virtual bool putRow(const DeviceRow& row) = 0;
};

}  // namespace dorvane
