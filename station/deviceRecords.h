// The device records: one per device that said hello, as the admission
// evaluated it, kept in the order they were added (the order the device list
// of the HTTP control server reads). A grid shows them through
// IDeviceRecordsView and may sort its view as it likes without changing this
// order; station/deviceCells.h turns a record into the texts shown.
#pragma once

#include <vector>

#include "protocol/hello.h"

namespace dorvane::station {

// Told of every change, before and after it, as a table model needs to be.
class IDeviceRecordsView {
public:
    virtual ~IDeviceRecordsView() = default;
    virtual void beginRemove(int record) = 0;
    virtual void endRemove(int record) = 0;
    virtual void beginAppend(int record) = 0;
    // The record just appended is a device's newest.
    virtual void endAppend(int record) = 0;
};

class DeviceRecords final : public IAdmissionRecords {
public:
    using Record = AdmissionRecord;

    // The device's record: the record of the same address goes, this one is
    // appended at the end.
    bool put(const AdmissionRecord& record) override;

    int count() const { return static_cast<int>(records_.size()); }
    // Record i in the order added; i must be below count().
    const Record& record(int i) const { return records_[static_cast<std::size_t>(i)]; }
    const std::vector<Record>& all() const { return records_; }
    bool remove(int i);
    // Removes every record, always the first, one by one.
    void clear();

    void setView(IDeviceRecordsView* view) { view_ = view; }

private:
    std::vector<Record> records_;
    IDeviceRecordsView* view_ = nullptr;
};

}  // namespace dorvane::station
