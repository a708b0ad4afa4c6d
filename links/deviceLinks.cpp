/*
 * Builds the station's links from one set-up: a serial link and a UDP loopback link that both
 * deliver to the set-up's receiver, a dongle configurator attached to the serial link, and the one
 * sender the run's mode picks. Port names and command lines cross between std::string and QString
 * as Latin-1. Once shutDown has run, startLoopback and applyPortSelection do nothing.
 */
#include "links/deviceLinks.h"

namespace dorvane {

namespace {

// Port names and the dongle's lines are single-byte texts.
QString qtText(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string plainText(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace

DeviceLinks::DeviceLinks(station::LinkSetup setup)
    : setup_(std::move(setup)),
      serial_(*setup_.random, *setup_.receiver),
      udp_(*setup_.random, *setup_.receiver),
      configurator_(*setup_.clock, *setup_.receiver),
      serialSender_(serial_),
      udpSender_(udp_),
      sender_(setup_.loopbackMode ? static_cast<ILinkSender*>(&udpSender_) : &serialSender_) {
    // Without a command list commands_ stays null, and each port selection's configure then
    // returns false without sending anything.
    if (setup_.dongleCommands) {
        commands_ = std::make_unique<QStringList>();
        for (const std::string& line : *setup_.dongleCommands) commands_->append(qtText(line));
    }
    serial_.setDeviceDirectory(qtText(setup_.serialDirectory));
    serial_.setConfigurator(&configurator_);
    udp_.setLocalPort(setup_.localPort);
    udp_.setPeerPort(setup_.peerPort);
}

// Members are destroyed in reverse order, so configurator_ goes before serial_; ending its
// dialogues and detaching it first keeps the serial link from holding a pointer to a destroyed
// configurator.
DeviceLinks::~DeviceLinks() {
    configurator_.stop();
    serial_.setConfigurator(nullptr);
}

bool DeviceLinks::startLoopback() {
    // After shutDown it returns false without binding a port.
    if (shutDown_) return false;
    return udp_.start(setup_.localPort);
}

void DeviceLinks::applyPortSelection(const std::string& portName) {
    if (shutDown_) return;
    dorvane::applyPortSelection(serial_, configurator_, commands_.get(), qtText(portName));
}

std::string DeviceLinks::serialPortName() { return plainText(serial_.portName()); }

std::vector<std::string> DeviceLinks::probePorts() {
    std::vector<std::string> names;
    for (const QString& name : serial_.probe()) names.push_back(plainText(name));
    return names;
}

bool DeviceLinks::probePortOpens(const std::string& portName) { return serial_.probePortOpens(qtText(portName)); }

void DeviceLinks::shutDown() {
    shutDown_ = true;
    // The dialogue first: it must not write to the port once the shutdown goes on.
    configurator_.stop();
    serial_.close();
    udp_.stop();
}

std::unique_ptr<station::IHostLinks> makeDeviceLinks(station::LinkSetup setup) {
    return std::make_unique<DeviceLinks>(std::move(setup));
}

}  // namespace dorvane
