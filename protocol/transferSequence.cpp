/*
 * Drives a run on behalf of the derived sequence. start resets the sequence's own values and then
 * the shared ones, and puts the table on device 0. runStep hands control to the current step until
 * that step returns false. request records the device as reached in the results before the frame
 * goes out.
 */
#include "protocol/transferSequence.h"

namespace dorvane {

void TransferSequence::start(std::uint16_t seed) {
    restart();
    seed_ = seed;
    retry_ = 0;
    awaiting_ = kNothingAwaited;
    step_ = firstStep_;
    c_.table.setCurrent(0);
    running_ = true;
}

bool TransferSequence::runStep() {
    if (!running_) return false;
    running_ = runCurrentStep();
    return running_;
}

void TransferSequence::takeAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value) {
    // Cleared before answer() runs, so that a request sent from within answer() sets a new awaited
    // type that is not then wiped out.
    awaiting_ = kNothingAwaited;
    answer(type, status, value);
}

void TransferSequence::giveUp() {
    running_ = false;
    awaiting_ = kNothingAwaited;
}

void TransferSequence::request(std::uint16_t device, std::uint8_t type, const std::uint8_t* payload,
                               std::uint8_t n) {
    awaiting_ = type;
    c_.results.reached(device, type);
    c_.frames.sckSendRequest(c_.table.entry(device).address, type, 0, payload, n);
}

}  // namespace dorvane
