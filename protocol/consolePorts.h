// What the stack tells, and asks, the console: the console notification,
// the progress bar the download sequence moves, and the operator's
// authorisation and connecting time-out.
#pragma once

#include <cstdint>

namespace dorvane {

// Console notification events sent by the App Host.
enum ConsoleEvent : std::uint8_t {
    kDevicesPending = 0,
    kTransferStarted = 1,
    kIdle = 2,
};

class IConsoleNotify {
public:
    virtual ~IConsoleNotify() = default;
    virtual void notify(std::uint8_t event) = 0;
};

// The progress bar of a transfer.
class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual void setRange(std::uint32_t minimum, std::uint32_t maximum) = 0;
    virtual void setPosition(std::uint32_t position) = 0;
    virtual void setToMaximum() = 0;
};

// The operator's side of admission: the authorisation toggle and the
// connecting time-out.
class IOperatorControls {
public:
    virtual ~IOperatorControls() = default;
    virtual bool isAuthorised() = 0;
    virtual std::uint8_t connectingTimeoutMinutes() = 0;
};

}  // namespace dorvane
