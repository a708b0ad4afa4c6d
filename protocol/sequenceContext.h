// What the two transfer sequences share with the App Host that drives them:
// the device table, the frame layers, the one-shot timer, the log, and the
// image, the random function and the progress bar. The App Host owns all of
// it; a sequence only borrows it while it runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/eventLog.h"
#include "protocol/frameLayers.h"
#include "protocol/ports.h"
#include "protocol/sstp.h"
#include "protocol/transferResults.h"

namespace dorvane {

// ---- One-shot timer ------------------------------------------------------------

// The App Host's only timer; every wait of the sequences uses it. Its five
// operations are reached through a fixed table.
//
// A wait is measured from the moment it starts, to the microsecond when the
// clock knows it: a wait started 0.7 ms into a tick ends 0.7 ms into the
// tick its milliseconds lead to, not at that tick's start. (Measured in whole
// ticks, a frame sent late in a millisecond could be followed by the next one
// up to a millisecond before its wait is over.)
struct OneShotTimer {
    bool armed = false;
    std::uint32_t lastTick = 0;
    std::uint32_t remaining = 0;
    std::uint16_t startMicros = 0;  // how far into its tick the wait started
    bool microsPending = false;     // the milliseconds are over, the part of the last one is not
};

struct OneShotTimerOps {
    void (*start)(OneShotTimer&, IClock&, std::uint32_t ms);
    void (*stop)(OneShotTimer&);
    bool (*expired)(OneShotTimer&, IClock&);
    std::uint32_t (*remaining)(const OneShotTimer&);
    void (*reset)(OneShotTimer&);
};

extern const OneShotTimerOps kOneShotTimerOps;

// Microseconds from now (tick and microseconds into it) until the armed
// timer expires: 0 when it has expired or expires now; capped at kMaxDueMicros.
// A disarmed timer never expires: nothing.
inline constexpr std::uint32_t kMaxDueMicros = 3600000000u;  // an hour
bool oneShotTimerDueIn(const OneShotTimer& timer, std::uint32_t nowTick, std::uint32_t nowMicros,
                       std::uint32_t& dueMicros);

// ---- Device table --------------------------------------------------------------

struct DeviceEntry {
    std::uint8_t address[kAddressSize] = {};
    std::uint8_t status = 0;
};

// The devices admitted for the next transfer, in the order admitted, and the
// current device: the one the running sequence serves.
class DeviceTable {
public:
    static constexpr std::uint16_t kCapacity = 512;

    std::uint16_t count() const { return count_; }
    // Any of the 512 entries, in use or not (out of range: entry 0).
    const DeviceEntry& entry(std::uint16_t index) const { return entries_[index < kCapacity ? index : 0]; }
    // Empties the table and puts the current device back to 0.
    void clear() {
        count_ = 0;
        current_ = 0;
    }
    bool contains(const std::uint8_t* address) const;
    // A new entry with status 0; false when the table is full.
    bool append(const std::uint8_t* address);
    bool anyWithStatus(std::uint8_t status) const;
    // Only entries in use are written; nothing lands outside the table.
    void setStatus(std::uint16_t index, std::uint8_t status) {
        if (index < count_) entries_[index].status = status;
    }

    std::uint16_t current() const { return current_; }
    void setCurrent(std::uint16_t index) { current_ = index; }
    // The next entry; may move past the entries in use.
    void next() { ++current_; }
    // The next entry, and back to 0 past the last one in use.
    void wrappingAdvance() {
        ++current_;
        if (current_ >= count_) current_ = 0;
    }
    bool currentInUse() const { return current_ < count_; }
    // The current entry's status; an index past the entries in use reads as dropped.
    std::uint8_t currentStatus() const {
        return currentInUse() ? entries_[current_].status : std::uint8_t{sstp::kDropped};
    }
    void setCurrentStatus(std::uint8_t status) { setStatus(current_, status); }
    const std::uint8_t* currentAddress() const { return entry(current_).address; }

private:
    DeviceEntry entries_[kCapacity];
    std::uint16_t count_ = 0;
    std::uint16_t current_ = 0;
};

// ---- The context ---------------------------------------------------------------

struct SequenceContext {
    SequenceContext(EventLog& log, IClock& clock, const HostSettings& settings, FrameLayers& frames,
                    DeviceTable& table, OneShotTimer& timer, TransferResults& results)
        : log(log), clock(clock), settings(settings), frames(frames), table(table), timer(timer), results(results) {}

    EventLog& log;
    IClock& clock;
    const HostSettings& settings;
    FrameLayers& frames;
    DeviceTable& table;
    OneShotTimer& timer;
    // Each device's outcome, recorded where the sequences log it.
    TransferResults& results;
    // May be null: no image reads as "no image", no random function gives no
    // jitter, no progress bar shows nothing.
    const IFirmwareImage* image = nullptr;
    IRandom* random = nullptr;
    IProgressBar* progress = nullptr;

    void startTimer(std::uint32_t ms) { kOneShotTimerOps.start(timer, clock, ms); }
    bool timerExpired() { return kOneShotTimerOps.expired(timer, clock); }
    // random (n): 0..n-1.
    std::uint32_t jitter(std::uint32_t n) { return random != nullptr ? random->random(n) : 0; }
    bool isConfigurationPackage() const {
        return image != nullptr && image->isValid() && image->isConfigurationPackage();
    }

    // Block reader: reads block `number` into `destination` (at most
    // `capacity` bytes) and gives its load address. Returns 255 when there is
    // no image, 0 past the last block, else the block's length.
    std::uint8_t readBlock(std::uint32_t number, std::uint8_t* destination, std::size_t capacity,
                           std::uint32_t& loadAddress);
    // The progress bar after a read of block `number` that gave `result`:
    // past the last block it goes to its maximum, on a block to the block;
    // no image moves nothing. Apart from the read, so that a frame can go out
    // first and the bar (which may paint) follow.
    void showProgress(std::uint32_t number, std::uint8_t result);

    // The HER and PMR payload: `Jammer Mode`, and with mode 1 the masked
    // transfer seed. Returns its length (1 or 3).
    std::uint8_t seedPayload(std::uint16_t seed, std::uint8_t out[3]) const;
};

// The answers a sequence waits for: none, or the type of the one request out.
inline constexpr std::uint8_t kNothingAwaited = 0xFF;

}  // namespace dorvane
