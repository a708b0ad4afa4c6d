// The station's links: the dongle's serial port with its AT-command
// configuration and the UDP loopback link to a device simulator, made once
// with the station's link set-up. The send routine is the one link of the
// run's mode; received bytes go to the set-up's receiver, from both links.
#pragma once

#include <QStringList>

#include <memory>

#include "links/links.h"
#include "station/hostLinks.h"

namespace dorvane {

class DeviceLinks final : public station::IHostLinks {
public:
    explicit DeviceLinks(station::LinkSetup setup);
    ~DeviceLinks() override;

    ILinkSender& sender() override { return *sender_; }
    bool startLoopback() override;
    void applyPortSelection(const std::string& portName) override;
    bool isSerialOpen() override { return serial_.isOpen(); }
    std::string serialPortName() override;
    std::vector<std::string> probePorts() override;
    bool probePortOpens(const std::string& portName) override;
    void shutDown() override;

    // The links themselves, for tests and benchmarks.
    SerialLink& serial() { return serial_; }
    UdpLoopbackLink& udp() { return udp_; }
    DongleConfigurator& configurator() { return configurator_; }

private:
    station::LinkSetup setup_;
    // The dongle command list for the whole run; kept until the links go,
    // so that a dialogue that is still unwinding never reads a freed list.
    std::unique_ptr<QStringList> commands_;
    SerialLink serial_;
    UdpLoopbackLink udp_;
    DongleConfigurator configurator_;
    SerialSender serialSender_;
    UdpSender udpSender_;
    ILinkSender* sender_;
    bool shutDown_ = false;
};

// The factory the station is made with.
std::unique_ptr<station::IHostLinks> makeDeviceLinks(station::LinkSetup setup);

}  // namespace dorvane
