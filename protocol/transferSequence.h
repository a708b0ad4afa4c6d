// The transfer sequences as the App Host drives them: the firmware download
// (firmware package) and the parameter programming (configuration package)
// are both an ITransferSequence. The App Host starts the one that fits the
// loaded package, runs one step per host cycle, hands it the answers it
// waits for, and gives it up on the operator's word; it holds one pointer
// to the sequence that runs (or ran last) and asks it nothing else.
#pragma once

#include <cstdint>

#include "protocol/frameScrambler.h"
#include "protocol/sequenceContext.h"
#include "protocol/sstp.h"

namespace dorvane {

class ITransferSequence {
public:
    virtual ~ITransferSequence() = default;

    // A new run with this transfer seed: every value of the run back to its
    // start, current device 0, the sequence's first step.
    virtual void start(std::uint16_t seed) = 0;
    // Runs the current step. False when the run has ended (then, and after
    // give-up, it is no longer running).
    virtual bool runStep() = 0;
    // An answer the run waits for (see awaits), from the device it serves.
    virtual void takeAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value) = 0;
    // From start() until a step ends the run or it is given up.
    virtual bool isRunning() const = 0;
    // The operator gave up: the run stops where it is, nothing more is sent
    // and no answer is awaited. Its step and counters stay as they are.
    virtual void giveUp() = 0;

    // Whether the running sequence waits for an answer of this type.
    virtual bool awaits(std::uint8_t type) const = 0;
    // Whether the current step does nothing until the one-shot timer expires.
    virtual bool waitsOnTimer() const = 0;
    virtual std::uint8_t step() const = 0;
    virtual std::uint8_t retryCounter() const = 0;
};

// What the two sequences have in common: the context they borrow from the
// App Host, the frame scrambler, and the values every run has (the step, the
// transfer seed, the retry counter, the request whose answer is awaited).
// A sequence adds its own steps, its answers and the values of its own.
class TransferSequence : public ITransferSequence {
public:
    TransferSequence(const TransferSequence&) = delete;
    TransferSequence& operator=(const TransferSequence&) = delete;

    void start(std::uint16_t seed) final;
    bool runStep() final;
    void takeAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value) final;
    bool isRunning() const final { return running_; }
    void giveUp() final;
    bool awaits(std::uint8_t type) const final { return running_ && awaiting_ == type; }
    std::uint8_t step() const final { return step_; }
    std::uint8_t retryCounter() const final { return retry_; }

protected:
    TransferSequence(SequenceContext& context, std::uint8_t firstStep) : c_(context), firstStep_(firstStep) {}
    ~TransferSequence() override = default;

    // The sequence's own values back to their start, for a new run.
    virtual void restart() = 0;
    // The current step; false ends the run.
    virtual bool runCurrentStep() = 0;
    // The answer taken; the awaited request is already cleared.
    virtual void answer(std::uint8_t type, std::uint8_t status, std::uint16_t value) = 0;

    // Sends a request (parameter 0) to a device of the table and awaits its answer.
    void request(std::uint16_t device, std::uint8_t type, const std::uint8_t* payload, std::uint8_t n);

    SequenceContext& c_;
    FrameScrambler scrambler_;
    // The values every run has; start() puts them back with the sequence's own.
    std::uint8_t step_ = sstp::kStepNone;
    std::uint16_t seed_ = sstp::kNoSeed;
    std::uint8_t retry_ = 0;
    std::uint8_t awaiting_ = kNothingAwaited;

private:
    const std::uint8_t firstStep_;
    bool running_ = false;
};

}  // namespace dorvane
