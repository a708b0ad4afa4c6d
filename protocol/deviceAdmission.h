// The device admission: every evaluated hello puts the device's record (one
// record per device, the newest at the end) and decides whether the device
// is to receive the loaded package: admitted, eligible but not authorised,
// or not eligible. How records are shown is the records' owner's business.
#pragma once

#include <cstdint>

#include "protocol/consolePorts.h"
#include "protocol/firmwareAccess.h"
#include "protocol/hello.h"
#include "protocol/hostSettings.h"
#include "protocol/localTime.h"

namespace dorvane {

class DeviceAdmission final : public IDeviceAdmission {
public:
    static constexpr std::uint8_t kMaxProductName = AdmissionRecord::kMaxProductName;

    // localTime null: the records carry no time.
    DeviceAdmission(IAdmissionRecords& records, IOperatorControls& controls, const HostSettings& settings,
                    ILocalTime* localTime)
        : records_(records), controls_(controls), settings_(settings), localTime_(localTime) {}

    void setImage(const IFirmwareImage* image) { image_ = image; }
    void setKeyStore(const IKeyStore* keys) { keys_ = keys; }

    AdmissionResult evaluate(const Hello& hello) override;

    // Whether the device qualifies for the loaded image (before authorisation).
    bool isEligible(const Hello& hello) const;

    // The record the last evaluated hello put (or would have put).
    const AdmissionRecord& lastRecord() const { return record_; }

private:
    IAdmissionRecords& records_;
    IOperatorControls& controls_;
    const HostSettings& settings_;
    ILocalTime* localTime_;
    const IFirmwareImage* image_ = nullptr;
    const IKeyStore* keys_ = nullptr;
    AdmissionRecord record_;
};

}  // namespace dorvane
