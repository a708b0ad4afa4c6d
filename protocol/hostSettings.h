// The host settings the stack reads whenever it needs them, taken from the
// host configuration at start-up, and the loopback link's two UDP ports.
#pragma once

#include <cstdint>

#include "protocol/platform.h"

namespace dorvane {

// The loopback link's ports on 127.0.0.1: the device simulator listens on
// kDefaultPeerPort and sends to the host's kDefaultLocalPort. The HTTP
// control server's port defaults to the same number as the peer port.
constexpr std::uint16_t kDefaultPeerPort = 56700;
constexpr std::uint16_t kDefaultLocalPort = 57000;

struct HostSettings {
    std::uint8_t hostAddress[kAddressSize] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x01};
    std::uint8_t transfertMode = 1;
    std::uint8_t jammerMode = 1;
    bool strictConfigurationUpdate = false;
    bool technicianMode = false;
    bool softwareFileUnJammed = false;
    std::uint16_t peerPort = kDefaultPeerPort;
};

}  // namespace dorvane
