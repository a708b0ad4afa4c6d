#include "station/deviceRecords.h"

namespace dorvane::station {

bool DeviceRecords::putRow(const DeviceRow& row) {
    const std::string address = row.cell(kColAddress);
    for (int i = 0; i < count(); ++i) {
        if (records_[static_cast<std::size_t>(i)][kColAddress] == address) {
            remove(i);
            break;
        }
    }
    Record record;
    for (int c = 0; c < kGridColumnCount; ++c) record[static_cast<std::size_t>(c)] = row.cell(c);
    const int at = count();
    if (view_ != nullptr) view_->beginAppend(at);
    records_.push_back(std::move(record));
    if (view_ != nullptr) view_->endAppend(at);
    return true;
}

bool DeviceRecords::remove(int i) {
    if (i < 0 || i >= count()) return false;
    if (view_ != nullptr) view_->beginRemove(i);
    records_.erase(records_.begin() + i);
    if (view_ != nullptr) view_->endRemove(i);
    return true;
}

void DeviceRecords::clear() {
    while (count() > 0) remove(0);
}

}  // namespace dorvane::station
