// What the station takes from the platform besides its links: the tick
// count, random(n), the desktop's opener for the supervising page and the
// HTTP control server's start. The console provides the real ones; tests
// provide stand-ins.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protocol/platform.h"
#include "protocol/transferResults.h"

namespace dorvane::station {

// Milliseconds since the system started (CLOCK_MONOTONIC), 32-bit, wrapping.
class MonotonicClock final : public IClock {
public:
    std::uint32_t tickCount() override;
    std::uint32_t preciseTickCount(std::uint32_t& microsIntoTick) override;
};

// The local calendar time, to the millisecond.
class SystemLocalTime final : public ILocalTime {
public:
    LocalTime now() override;
};

// random(n), seeded once at start-up from the calendar time.
class SeededRandom final : public IRandom {
public:
    void seed(std::uint32_t value) { engine_.seed(value); }
    std::uint32_t random(std::uint32_t n) override;

private:
    std::mt19937 engine_{1};
};

// Opens the supervising page with the desktop's default handler.
class IPageOpener {
public:
    virtual ~IPageOpener() = default;
    // True when the page was handed to the handler with success. May run
    // the event loop while it waits.
    virtual bool open(const std::string& page) = 0;
};

// The HTTP control server, as far as the start-up and the shutdown are
// concerned.
class IControlServer {
public:
    virtual ~IControlServer() = default;
    // Binds and listens on the port, at the numeric address (empty: every
    // local address), holding the connections that come without serving
    // them; false when it cannot.
    virtual bool listen(std::uint16_t port, const std::string& address) = 0;
    // Serves the connections held and every later one: the server runs.
    virtual void serve() = 0;
    // Serving.
    virtual bool isRunning() const = 0;
    // No request reaches the station any more once it returns; a listener
    // not yet served is closed. Callable from inside a request that runs the
    // event loop.
    virtual void stop() = 0;
    // What the uploads of this run left on disk: their files, then their
    // folder; what the shutdown deletes, in that order.
    virtual std::vector<std::string> uploadedFiles() const = 0;
};

}  // namespace dorvane::station
