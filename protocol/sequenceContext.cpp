#include "protocol/sequenceContext.h"

#include <cstring>

namespace dorvane {

// ---- One-shot timer ------------------------------------------------------------

namespace {
void timerStart(OneShotTimer& t, IClock& clock, std::uint32_t ms) {
    std::uint32_t micros = 0;
    t.lastTick = clock.preciseTickCount(micros);
    t.remaining = ms;
    t.startMicros = static_cast<std::uint16_t>(ms != 0 && micros < 1000 ? micros : 0);
    t.microsPending = false;
    t.armed = true;
}
void timerStop(OneShotTimer& t) { t.armed = false; }
bool timerExpired(OneShotTimer& t, IClock& clock) {
    if (!t.armed) return false;
    if (t.remaining == 0 && !t.microsPending) return true;
    std::uint32_t micros = 0;
    const std::uint32_t now = clock.preciseTickCount(micros);
    const std::uint32_t elapsed = now - t.lastTick;  // wraps with the tick counter
    t.lastTick = now;
    if (t.remaining > elapsed) {
        t.remaining -= elapsed;
        return false;
    }
    // In the tick the milliseconds lead to, the wait is over only once as
    // far into it as it had started into its first one.
    const bool inLastTick = t.remaining == elapsed;
    t.remaining = 0;
    t.microsPending = inLastTick && micros < t.startMicros;
    return !t.microsPending;
}
std::uint32_t timerRemaining(const OneShotTimer& t) { return t.remaining; }
}  // namespace

// Reset disarms the timer, as stop does.
const OneShotTimerOps kOneShotTimerOps = {timerStart, timerStop, timerExpired, timerRemaining, timerStop};

bool oneShotTimerDueIn(const OneShotTimer& t, std::uint32_t nowTick, std::uint32_t nowMicros,
                       std::uint32_t& dueMicros) {
    dueMicros = 0;
    if (!t.armed) return false;
    if (t.remaining == 0 && !t.microsPending) return true;
    // The expiry: tick lastTick + remaining, startMicros into it. Ticks as a
    // signed difference, so that the tick counter's wrap does not matter.
    const std::int64_t ticks = static_cast<std::int32_t>(t.lastTick + t.remaining - nowTick);
    const std::int64_t micros = ticks * 1000 + static_cast<std::int64_t>(t.startMicros) - nowMicros;
    if (micros <= 0) return true;
    dueMicros = micros > kMaxDueMicros ? kMaxDueMicros : static_cast<std::uint32_t>(micros);
    return true;
}

// ---- Device table --------------------------------------------------------------

bool DeviceTable::contains(const std::uint8_t* address) const {
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (std::memcmp(entries_[i].address, address, kAddressSize) == 0) return true;
    }
    return false;
}

bool DeviceTable::append(const std::uint8_t* address) {
    if (count_ >= kCapacity) return false;
    std::memcpy(entries_[count_].address, address, kAddressSize);
    entries_[count_].status = sstp::kDropped;
    ++count_;
    return true;
}

bool DeviceTable::anyWithStatus(std::uint8_t status) const {
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (entries_[i].status == status) return true;
    }
    return false;
}

// ---- Block reader and seed payload ---------------------------------------------

std::uint8_t SequenceContext::readBlock(std::uint32_t number, std::uint8_t* destination, std::size_t capacity,
                                        std::uint32_t& loadAddress) {
    if (image == nullptr || !image->isValid() || image->blockCount() == 0 || destination == nullptr) return 255;
    if (number >= image->blockCount()) return 0;
    std::uint8_t length = 0;
    const std::uint8_t* data = nullptr;
    if (!image->block(number, length, loadAddress, data)) return 255;
    // Never past the frame buffer: a block longer than a frame can carry is
    // cut here and then refused whole by the Sck layer, as it must be.
    if (data != nullptr) std::memcpy(destination, data, length <= capacity ? length : capacity);
    return length;
}

void SequenceContext::showProgress(std::uint32_t number, std::uint8_t result) {
    if (progress == nullptr || result == 255) return;
    if (result == 0 && (image == nullptr || number >= image->blockCount())) {
        progress->setToMaximum();
        return;
    }
    progress->setPosition(number);
}

std::uint8_t SequenceContext::seedPayload(std::uint16_t seed, std::uint8_t out[3]) const {
    out[0] = settings.jammerMode;
    if (settings.jammerMode != 1) return 1;
    const std::uint16_t masked = static_cast<std::uint16_t>(seed ^ sstp::kSeedMask);
    out[1] = static_cast<std::uint8_t>(masked);
    out[2] = static_cast<std::uint8_t>(masked >> 8);
    return 3;
}

}  // namespace dorvane
