// What the protocol stack needs from the platform it runs on: the device
// address type, the millisecond tick count, random(n), the date-and-time
// text of log lines, and the one link send routine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvane {

constexpr std::size_t kAddressSize = 8;
using Address = std::uint8_t[kAddressSize];

// Milliseconds since some fixed origin, 32-bit, wrapping.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::uint32_t tickCount() = 0;
    // The tick count and, from the same reading, how far into that
    // millisecond the clock is (0..999 microseconds). A clock that knows no
    // finer time than the millisecond gives 0.
    virtual std::uint32_t preciseTickCount(std::uint32_t& microsIntoTick) {
        microsIntoTick = 0;
        return tickCount();
    }
};

// random(n): a uniform integer 0..n-1, and 0 when n is 0.
class IRandom {
public:
    virtual ~IRandom() = default;
    virtual std::uint32_t random(std::uint32_t n) = 0;
};

// The one link send routine: takes one whole Phy frame (3..96 bytes).
class ILinkSender {
public:
    virtual ~ILinkSender() = default;
    virtual bool send(const std::uint8_t* bytes, std::uint8_t count) = 0;
};

// Local date and time text, in the system's short-date + long-time form.
class IDateTimeText {
public:
    virtual ~IDateTimeText() = default;
    // Writes a terminated text of at most size-1 characters.
    virtual void now(char* out, std::size_t size) = 0;
};

}  // namespace dorvane
