/*
 * Records each device's outcome of a transfer. admitted stores a device's hello details in a
 * staging array. begin copies the first count of them into the live results and starts the run.
 * While running, the per-device recorders change only entries that have no outcome yet. finish
 * closes the run by giving every entry still open an outcome. stepOrder ranks message types so
 * that a device's phase only moves forward.
 */
#include "protocol/transferResults.h"

#include <cstring>

#include "protocol/sstp.h"

namespace dorvane {

const char* outcomeText(TransferOutcome outcome) {
    switch (outcome) {
    case TransferOutcome::Launched: return "launched";
    case TransferOutcome::Configured: return "configured";
    case TransferOutcome::Dropped: return "dropped";
    case TransferOutcome::GivenUp: return "given up";
    case TransferOutcome::NotReached: return "not reached";
    default: return "";
    }
}

const char* stepText(std::uint8_t messageType) { return sstp::messageName(messageType); }

// Ranks are per sequence: HER to HPD are 1 to 5 for the download, and PMR to PIN are 1 to 3 for
// programming. Any other type, ELO included, ranks 0, so it can never become a phase.
std::uint8_t stepOrder(std::uint8_t messageType) {
    switch (messageType) {
    case sstp::kMsgHER: return 1;
    case sstp::kMsgHES: return 2;
    case sstp::kMsgGWR: return 3;
    case sstp::kMsgHFL: return 4;
    case sstp::kMsgHPD: return 5;
    case sstp::kMsgPMR: return 1;
    case sstp::kMsgPWR: return 2;
    case sstp::kMsgPIN: return 3;
    default: return 0;
    }
}

// An index at or past kCapacity is ignored. The entry is reset whole first, so nothing from an
// earlier admission survives. The product name is cut to kMaxProductName bytes and always
// terminated.
void TransferResults::admitted(std::uint16_t index, const AdmissionRecord& hello) {
    if (index >= kCapacity) return;
    DeviceResult& r = admissions_[index];
    r = DeviceResult{};
    std::memcpy(r.address, hello.address, kAddressSize);
    r.major = hello.major;
    r.minor = hello.minor;
    r.corrective = hello.corrective;
    r.build = hello.build & 0xFFFFFFu;
    r.configuration = hello.configuration;
    const std::uint8_t n = hello.productNameLength <= DeviceResult::kMaxProductName ? hello.productNameLength
                                                                                     : DeviceResult::kMaxProductName;
    if (n > 0) std::memcpy(r.product, hello.productName, n);
    r.product[n] = '\0';
    r.productLength = n;
}

// The results are copied from the admissions, so admitted calls made during the run do not touch
// what the run records.
void TransferResults::begin(std::uint16_t count) {
    count_ = count <= kCapacity ? count : kCapacity;
    for (std::uint16_t i = 0; i < count_; ++i) results_[i] = admissions_[i];
    started_ = now();
    ended_ = LocalTime{};
    running_ = true;
    ++transfers_;
}

// Gives the entry only while running, in range and without an outcome. Every recorder below goes
// through it, so a concluded device's result stays as it is.
DeviceResult* TransferResults::open(std::uint16_t index) {
    if (!running_ || index >= count_) return nullptr;
    DeviceResult& r = results_[index];
    return r.outcome == TransferOutcome::None ? &r : nullptr;
}

void TransferResults::reached(std::uint16_t index, std::uint8_t messageType) {
    DeviceResult* r = open(index);
    if (r == nullptr) return;
    // Only the first request sets the start time. The counters stop at UINT16_MAX instead of
    // wrapping.
    if (!r->start.set) r->start = now();
    r->lastRequest = messageType;
    if (r->requests != UINT16_MAX) ++r->requests;
    if (stepOrder(messageType) > stepOrder(r->phase)) r->phase = messageType;
}

void TransferResults::phaseReached(std::uint16_t index, std::uint8_t messageType) {
    DeviceResult* r = open(index);
    if (r != nullptr && stepOrder(messageType) > stepOrder(r->phase)) r->phase = messageType;
}

void TransferResults::reportedMissing(std::uint16_t index, std::uint16_t frame) {
    DeviceResult* r = open(index);
    // A report naming the same frame as the last one counts nothing. For example, reports 5, 5, 7
    // count 2.
    if (r == nullptr || r->lastMissing == frame) return;
    r->lastMissing = frame;
    if (r->framesMissing != UINT16_MAX) ++r->framesMissing;
}

void TransferResults::answered(std::uint16_t index) {
    DeviceResult* r = open(index);
    if (r != nullptr && r->answers != UINT16_MAX) ++r->answers;
}

void TransferResults::sentAgain(std::uint16_t index) {
    if (DeviceResult* r = open(index)) ++r->framesSentAgain;
}

void TransferResults::concluded(std::uint16_t index, TransferOutcome outcome) {
    DeviceResult* r = open(index);
    if (r == nullptr) return;
    r->outcome = outcome;
    r->end = now();
}

void TransferResults::dropped(std::uint16_t index, std::uint8_t messageType, const char* reason) {
    DeviceResult* r = open(index);
    if (r == nullptr) return;
    r->outcome = TransferOutcome::Dropped;
    r->step = messageType;
    r->reason = reason != nullptr ? reason : "";
    r->end = now();
}

void TransferResults::finish(bool givenUp) {
    // When not running this does nothing, so a second call leaves the results unchanged.
    if (!running_) return;
    const LocalTime end = now();
    for (std::uint16_t i = 0; i < count_; ++i) {
        DeviceResult& r = results_[i];
        if (r.outcome != TransferOutcome::None) continue;
        // An open device that was never reached gets NotReached and no end time. Reached devices
        // get GivenUp, or otherwise Dropped at their last request. All of them share one end time.
        if (!r.start.set) {
            r.outcome = TransferOutcome::NotReached;
        } else if (givenUp) {
            r.outcome = TransferOutcome::GivenUp;
            r.end = end;
        } else {
            r.outcome = TransferOutcome::Dropped;
            r.step = r.lastRequest;
            r.reason = "transfer ended";
            r.end = end;
        }
    }
    ended_ = end;
    running_ = false;
}

}  // namespace dorvane
