/*
 * Implements the platform clocks and the random source with POSIX calls. The tick counts read
 * CLOCK_MONOTONIC in milliseconds, cut to 32 bits. The local time converts CLOCK_REALTIME through
 * localtime_r, and random draws uniformly from a seeded Mersenne Twister.
 */
#include "station/stationServices.h"

#include <ctime>

namespace dorvane::station {

std::uint32_t MonotonicClock::tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

LocalTime SystemLocalTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    const std::time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &local);
    LocalTime t;
    t.set = true;
    t.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    t.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    t.day = static_cast<std::uint8_t>(local.tm_mday);
    t.hour = static_cast<std::uint8_t>(local.tm_hour);
    t.minute = static_cast<std::uint8_t>(local.tm_min);
    t.second = static_cast<std::uint8_t>(local.tm_sec);
    t.millisecond = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
    return t;
}

std::uint32_t MonotonicClock::preciseTickCount(std::uint32_t& microsIntoTick) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // This is the microseconds past the whole millisecond, 0 to 999, taken from the same reading
    // as the returned tick.
    microsIntoTick = static_cast<std::uint32_t>((static_cast<std::uint64_t>(ts.tv_nsec) / 1000u) % 1000u);
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t SeededRandom::random(std::uint32_t n) {
    // Returns 0 instead of building a range from n - 1, which would wrap for unsigned n.
    if (n == 0) return 0;
    std::uniform_int_distribution<std::uint32_t> draw(0, n - 1);
    return draw(engine_);
}

}  // namespace dorvane::station
