// Local calendar time to the millisecond, and where the stack reads it from.
#pragma once

#include <cstdint>

namespace dorvane {

// `set` false: no time.
struct LocalTime {
    bool set = false;
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint16_t millisecond = 0;
};

class ILocalTime {
public:
    virtual ~ILocalTime() = default;
    virtual LocalTime now() = 0;
};

}  // namespace dorvane
