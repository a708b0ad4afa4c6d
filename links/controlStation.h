// What the HTTP control server's request handler drives: the device list,
// the serial port selection, the firmware load and the close. Every call is
// made on the user-interface thread.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace dorvane {

class IControlStation {
public:
    virtual ~IControlStation() = default;
    using DeviceRecord = std::array<std::string, 9>; // Time, Update, Type, Address, Major, Minor, Corrective, Build, Configuration
    virtual std::vector<DeviceRecord> deviceRecords() = 0;   // in the order added, not the on-screen sort
    virtual std::string serialPortName() = 0;                // FoTaComPort's current name
    virtual bool probePortOpens(const std::string& portName) = 0; // LocalComPort: open+close, true when it opened; serial link untouched
    virtual std::string portSelectionText() = 0;             // cbFoTaPortList's text
    virtual void setPortSelectionText(const std::string& text) = 0;
    virtual void applyPortSelection() = 0;                   // close, rename, open, configure the dongle; returns when done
    virtual bool isSerialOpen() = 0;
    virtual bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath, std::string& message) = 0;
    virtual void postCloseRequest() = 0;                     // window closes later as with its close box
    virtual std::string executableDirectory() = 0;
};

}  // namespace dorvane
