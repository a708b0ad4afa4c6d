/*
 * Gives the text for an admission decision and bounds-checked access to a device row's cells. Any
 * decision other than Yes or Off reads as No.
 */
#include "protocol/consolePorts.h"

#include <cstdio>

namespace dorvane {

const char* decisionText(Decision decision) {
    switch (decision) {
        case Decision::Yes:
            return "Yes";
        case Decision::Off:
            return "Off";
        case Decision::No:
        default:
            return "No";
    }
}

void DeviceRow::setCell(int column, const char* text) {
    if (column < 0 || column >= kGridColumnCount) return;
    // A null text empties the cell; snprintf truncates to fit kCellSize and always terminates.
    std::snprintf(cells[column], kCellSize, "%s", text != nullptr ? text : "");
}

const char* DeviceRow::cell(int column) const {
    return column >= 0 && column < kGridColumnCount ? cells[column] : "";
}

}  // namespace dorvane
