/*
 * Sends each frame over one link and ignores the write result. Applies a port selection by
 * reopening the serial link under the new name.
 */
#include "links/links.h"

namespace dorvane {

bool SerialSender::send(const std::uint8_t* bytes, std::uint8_t count) {
    serial_.write(bytes, count);
    return true;
}

bool UdpSender::send(const std::uint8_t* bytes, std::uint8_t count) {
    udp_.send(bytes, count);
    return true;
}

void applyPortSelection(SerialLink& link, DongleConfigurator& configurator, const QStringList* commands,
                        const QString& portName) {
    link.close();
    link.setPortName(portName);
    // A port that will not open gets no dialogue.
    if (!link.open()) return;
    configurator.configure(commands, link);
}

}  // namespace dorvane
