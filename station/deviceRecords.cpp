/*
 * Keeps one record per device address in insertion order. Each vector change is wrapped in the
 * view's begin and end calls so that a table model stays in step.
 */
#include "station/deviceRecords.h"

#include <cstring>

namespace dorvane::station {

bool DeviceRecords::put(const AdmissionRecord& record) {
    // Only the first match is removed. Since every put removes an earlier record of the same
    // address, there is never more than one.
    for (int i = 0; i < count(); ++i) {
        if (std::memcmp(records_[static_cast<std::size_t>(i)].address, record.address, kAddressSize) == 0) {
            remove(i);
            break;
        }
    }
    const int at = count();
    if (view_ != nullptr) view_->beginAppend(at);
    records_.push_back(record);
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
