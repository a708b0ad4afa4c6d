// The device links as the station drives them, behind an interface of the
// station's own: the links themselves (serial port, UDP, dongle dialogue)
// are Qt and live in links/. The station makes them once, at its
// construction, with everything they need handed in: the receiver of what
// they receive (the station), the mode chosen for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/platform.h"

namespace dorvane::station {

// What the links hand to the station, and read from it. The station is the
// one gate: it drops received bytes before the stack's first host cycle and
// after the close, and log lines after the close.
class ILinkReceiver {
public:
    virtual ~ILinkReceiver() = default;
    // A datagram: one chunk of 1..255 bytes.
    virtual void receiveChunk(std::uint8_t count, const std::uint8_t* bytes) = 0;
    // The serial line: a byte stream, in pieces of any length.
    virtual void receiveStream(const std::uint8_t* bytes, std::size_t count) = 0;
    // The success rate in percent, read at every receive event.
    virtual int successRatePercent() = 0;
    // One message for the event log (the log adds the time stamp).
    virtual void logLine(const char* message) = 0;
};

class IHostLinks {
public:
    virtual ~IHostLinks() = default;
    // The one link send routine the stack sends through: the loopback link's
    // in loopback mode, the serial link's otherwise.
    virtual ILinkSender& sender() = 0;
    // Loopback mode: listen on the local port. False when the port cannot be bound.
    virtual bool startLoopback() = 0;
    // Close the serial port, name it, open it, configure the dongle with the
    // dongle command list. Returns when the dialogue is over; its waits run
    // the event loop.
    virtual void applyPortSelection(const std::string& portName) = 0;
    virtual bool isSerialOpen() = 0;
    // The serial port's current name (written back as SYSTEM/COM).
    virtual std::string serialPortName() = 0;
    // The port probe behind the selection box (leaves the serial link closed).
    virtual std::vector<std::string> probePorts() = 0;
    // Opens and closes the port on a probe port of its own; true when it
    // opened. The serial link is not touched.
    virtual bool probePortOpens(const std::string& portName) = 0;
    // The first step of the shutdown: ends a dongle dialogue that is waiting
    // (it runs the event loop, in which the close came), then closes the
    // serial port and stops the loopback link. From then on a port selection
    // does nothing.
    virtual void shutDown() = 0;
};

// What the links are made with.
struct LinkSetup {
    bool loopbackMode = false;
    std::uint16_t localPort = 0;  // the loopback link's own UDP port
    std::uint16_t peerPort = 0;   // where it sends on 127.0.0.1
    std::string serialDirectory;  // where "COMn" names a device node
    // The lines of LoRaDongle.cfg, or none.
    std::optional<std::vector<std::string>> dongleCommands;
    ILinkReceiver* receiver = nullptr;  // required
    IRandom* random = nullptr;
    IClock* clock = nullptr;
};

using LinksFactory = std::function<std::unique_ptr<IHostLinks>(LinkSetup setup)>;

}  // namespace dorvane::station
