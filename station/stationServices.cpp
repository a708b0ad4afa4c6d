#include "station/stationServices.h"

#include <ctime>

namespace dorvane::station {

std::uint32_t MonotonicClock::tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t MonotonicClock::preciseTickCount(std::uint32_t& microsIntoTick) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    microsIntoTick = static_cast<std::uint32_t>((static_cast<std::uint64_t>(ts.tv_nsec) / 1000u) % 1000u);
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t SeededRandom::random(std::uint32_t n) {
    if (n == 0) return 0;
    std::uniform_int_distribution<std::uint32_t> draw(0, n - 1);
    return draw(engine_);
}

}  // namespace dorvane::station
