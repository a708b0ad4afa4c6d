// What the HTTP control server's request handler needs from the program: the
// device grid, the serial ports, the port selection, the firmware loader, the
// close request and the executable's directory. Every call is made on the
// user-interface thread. Plain C++, no Qt.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace dorvane {

class IControlStation {
public:
    // Time, Update, Type, Address, Major, Minor, Corrective, Build, Configuration.
    using DeviceRecord = std::array<std::string, 9>;

    virtual ~IControlStation() = default;

    // The device grid's records in the order in which they were added (not
    // the order the grid may be sorted in on screen), every cell as text.
    virtual std::vector<DeviceRecord> deviceRecords() = 0;

    // `FoTaComPort`'s current port name.
    virtual std::string serialPortName() = 0;
    // `LocalComPort`: closes the probe port, names it, opens it, and closes it
    // again when it opened. True when it opened. The serial link is not touched.
    virtual bool probePortOpens(const std::string& portName) = 0;

    // The text of the port selection box `cbFoTaPortList`.
    virtual std::string portSelectionText() = 0;
    virtual void setPortSelectionText(const std::string& text) = 0;
    // Closes the serial port, names it after the selection box's text, opens
    // it and configures the dongle; returns when all of that is done.
    virtual void applyPortSelection() = 0;
    virtual bool isSerialOpen() = 0;

    // The firmware loader, as the Open button runs it; message is always set.
    virtual bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath,
                              const std::string& keysPath, std::string& message) = 0;

    // Posts a close request to the main window: the window closes later, as if
    // its close box had been used, after the current answer has gone out.
    virtual void postCloseRequest() = 0;

    // The directory of the executable, without a trailing "/".
    virtual std::string executableDirectory() = 0;

    // One line of the event log (its label included); a station without a
    // log drops it.
    virtual void logLine(const std::string& text) { (void)text; }

    // The last transfer's per-device results as CSV text (the header line
    // only before any transfer).
    virtual std::string resultsCsv() = 0;

    // The host's metrics in the Prometheus text exposition format (0.0.4).
    virtual std::string metricsText() = 0;

    // ---- Supervising a transfer: the window's Hot Start, Give Up and Clean
    // (each refused as the button would be), and the status document.
    virtual bool isActive() = 0;
    virtual bool isConnecting() = 0;
    // Hot Start: false, and nothing done, unless devices are pending.
    virtual bool startNow() = 0;
    // Give Up (the window's question answered OK): false when not active.
    virtual bool giveUp() = 0;
    // Clean: false, and nothing cleared, while active.
    virtual bool clean() = 0;
    // GET /Status.json's document.
    virtual std::string statusJson() = 0;
};

}  // namespace dorvane
