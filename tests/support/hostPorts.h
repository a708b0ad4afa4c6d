// The App Host's ports wired to the parts of a test rig, in one place. A rig
// names its parts as the ports do (log, clock, random, settings, admission,
// image, and where it has them console, keys, progress, localTime); the link
// is named apart, since rigs hand the host different ends of their medium.
#pragma once

#include "protocol/appHost.h"

namespace dorvane::test {

template <class Parts>
AppHost::Ports hostPorts(Parts& parts, ILinkSender& link) {
    AppHost::Ports ports;
    ports.log = &parts.log;
    ports.clock = &parts.clock;
    ports.random = &parts.random;
    ports.settings = &parts.settings;
    ports.link = &link;
    ports.admission = &parts.admission;
    ports.image = &parts.image;
    if constexpr (requires { parts.console; }) ports.console = &parts.console;
    if constexpr (requires { parts.keys; }) ports.keys = &parts.keys;
    if constexpr (requires { parts.progress; }) ports.progress = &parts.progress;
    if constexpr (requires { parts.localTime; }) ports.localTime = &parts.localTime;
    return ports;
}

}  // namespace dorvane::test
