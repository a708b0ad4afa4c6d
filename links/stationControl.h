// The HTTP control server's view of the host station: each call of the
// request handler's interface is one plain call of the station.
#pragma once

#include "links/controlStation.h"
#include "station/hostStation.h"

namespace dorvane {

// Each override forwards to the HostStation method of the same meaning and keeps no state of its
// own, so every answer is whatever the station reports at the moment of the call.
class StationControl final : public IControlStation {
public:
    explicit StationControl(station::HostStation& station) : station_(station) {}

    std::vector<DeviceRecord> deviceRecords() override { return station_.deviceList(); }
    std::string serialPortName() override { return station_.serialPortName(); }
    bool probePortOpens(const std::string& portName) override { return station_.probePortOpens(portName); }
    std::string portSelectionText() override { return station_.portSelectionText(); }
    // The selection box shows the new text.
    void setPortSelectionText(const std::string& text) override { station_.changePortSelectionText(text); }
    void applyPortSelection() override { station_.applyPortSelection(); }
    bool isSerialOpen() override { return station_.isSerialOpen(); }
    // The flags and both paths go to the station unchanged, and the station's outcome text comes
    // back through message.
    bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
                      std::string& message) override {
        return station_.loadFirmware(plain, withKeys, firmwarePath, keysPath, message);
    }
    void postCloseRequest() override { station_.postCloseRequest(); }
    std::string executableDirectory() override { return station_.executableDirectory(); }
    std::string resultsCsv() override { return station_.resultsCsv(); }
    std::string metricsText() override { return station_.metricsText(); }
    void logLine(const std::string& text) override {
        // A closed station drops the line. Otherwise the line is printed to the event log at level
        // 1 as a %s argument, so any percent signs in it are printed literally.
        if (!station_.isClosed()) station_.eventLog().print(1, "%s", text.c_str());
    }
    bool isActive() override { return station_.isActive(); }
    bool isConnecting() override { return station_.isConnecting(); }
    bool startNow() override { return station_.startNow(); }
    bool giveUp() override { return station_.giveUp(); }
    bool clean() override { return station_.clean(); }
    std::string statusJson() override { return station_.statusJson(); }

private:
    // Held by reference and not owned, so the station must outlive this object.
    station::HostStation& station_;
};

}  // namespace dorvane
