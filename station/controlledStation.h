// What the HTTP control interface asks of the host station: the device list,
// the serial ports and the port selection, the firmware loader, the
// transfer's buttons, the documents, the event log and the close request.
// The station implements it itself; the request handler (control/) is made
// over it. Every call is made on the user-interface thread. Plain C++.
#pragma once

#include <string>
#include <vector>

#include "station/deviceCells.h"

namespace dorvane::station {

class IControlledStation {
public:
    // Time, Update, Type, Address, Major, Minor, Corrective, Build, Configuration.
    using DeviceRecord = DeviceCells;

    virtual ~IControlledStation() = default;

    // The device records in the order in which they were added (not the
    // order the grid may be sorted in on screen), every cell as text.
    virtual std::vector<DeviceRecord> deviceListRecords() const = 0;

    // `FoTaComPort`'s current port name, and whether it is open.
    virtual std::string serialPortName() = 0;
    virtual bool isSerialOpen() = 0;
    // `LocalComPort`: closes the probe port, names it, opens it, and closes it
    // again when it opened. True when it opened. The serial link is not touched.
    virtual bool probePortOpens(const std::string& portName) = 0;
    // Sets the port selection box's text from elsewhere than the window (the
    // window shows the new text).
    virtual void changePortSelectionText(const std::string& text) = 0;
    // Closes the serial port, names it after the selection box's text, opens
    // it and configures the dongle; returns when all of that is done.
    virtual void applyPortSelection() = 0;

    // The firmware loader, as the Open button runs it; message is always set.
    virtual bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath,
                              const std::string& keysPath, std::string& message) = 0;

    // Supervising a transfer: the window's Hot Start, Give Up and Clean, each
    // refused as the button would be.
    virtual bool isActive() const = 0;
    virtual bool isConnecting() const = 0;
    // Hot Start: false, and nothing done, unless devices are pending.
    virtual bool startNow() = 0;
    // Give Up (the window's question answered OK): false when not active.
    virtual bool giveUp() = 0;
    // Clean: false, and nothing cleared, while active.
    virtual bool clean() = 0;

    // The last transfer's per-device results as CSV text (the header line
    // only before any transfer).
    virtual std::string resultsCsv() const = 0;
    // The host's metrics in the Prometheus text exposition format (0.0.4).
    virtual std::string metricsText() const = 0;
    // GET /Status.json's document.
    virtual std::string statusJson() const = 0;

    // One line of the event log (its label included); dropped once the
    // station is closed.
    virtual void logLine(const std::string& text) = 0;
    // Posts a close request to the main window: the window closes later, as if
    // its close box had been used, after the current answer has gone out.
    virtual void postCloseRequest() = 0;
    // The directory of the executable, without a trailing "/".
    virtual const std::string& executableDirectory() const = 0;
};

}  // namespace dorvane::station
