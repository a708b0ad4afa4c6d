// The device admission: every evaluated hello puts the device's row (one row
// per device, the newest at the end) and decides whether the device is to
// receive the loaded package: "Yes", "Off" (eligible but not authorised) or
// "No". How rows are shown is the rows' owner's business.
#pragma once

#include <cstdint>

#include "protocol/appHost.h"
#include "protocol/consolePorts.h"
#include "protocol/firmwareAccess.h"
#include "protocol/hostSettings.h"
#include "protocol/platform.h"

namespace dorvane {

class DeviceAdmission final : public IDeviceAdmission {
public:
    static constexpr std::uint8_t kMaxProductName = 128;

    DeviceAdmission(IDeviceRows& rows, IOperatorControls& controls, const HostSettings& settings,
                    IDateTimeText& dateTime)
        : rows_(rows), controls_(controls), settings_(settings), dateTime_(dateTime) {}

    void setImage(const IFirmwareImage* image) { image_ = image; }
    void setKeyStore(const IKeyStore* keys) { keys_ = keys; }

    AdmissionResult evaluate(const Hello& hello) override;

    // "0x" and the 8 address bytes as 16 upper-case hexadecimal digits.
    static void addressText(const std::uint8_t* address, char out[19]);
    // Whether the device qualifies for the loaded image (before authorisation).
    bool isEligible(const Hello& hello) const;

    // The row the last evaluated hello put (or would have put).
    const DeviceRow& lastRow() const { return row_; }

private:
    void fillRow(const Hello& hello, const char* address);

    IDeviceRows& rows_;
    IOperatorControls& controls_;
    const HostSettings& settings_;
    IDateTimeText& dateTime_;
    const IFirmwareImage* image_ = nullptr;
    const IKeyStore* keys_ = nullptr;
    DeviceRow row_;
};

}  // namespace dorvane
