// The parameter programming sequence: PMR, then every block with PWR, each
// acknowledged, then PIN, all to the first device of the table.
//
// The App Host starts it, runs one step per host cycle and hands it the
// answers it waits for. Every wait is 256 ms on the one-shot timer.
#pragma once

#include <cstdint>

#include "protocol/frameScrambler.h"
#include "protocol/sequenceContext.h"
#include "protocol/sstp.h"

namespace dorvane {

class ProgrammingSequence {
public:
    explicit ProgrammingSequence(SequenceContext& context) : c_(context) {}
    ProgrammingSequence(const ProgrammingSequence&) = delete;
    ProgrammingSequence& operator=(const ProgrammingSequence&) = delete;

    // A new run for entry 0 with this transfer seed: every value of the run
    // back to its start, current device 0, step PMR send.
    void start(std::uint16_t seed);
    // Runs the current step. False when the run has ended.
    bool runStep();
    // Whether the run waits for an answer of this type.
    bool awaits(std::uint8_t type) const { return run_.awaiting == type; }
    // Whether the current step does nothing until the one-shot timer expires.
    bool waitsOnTimer() const {
        return run_.step == kStepPmrWait || run_.step == kStepPwrWait || run_.step == kStepPinWait;
    }
    // An answer the run waits for, from entry 0.
    void takeAnswer(std::uint8_t type, std::uint8_t status);

    std::uint8_t step() const { return run_.step; }
    // The next block to write.
    std::uint16_t blockIndex() const { return run_.frameIndex; }
    std::uint8_t retryCounter() const { return run_.retry; }

private:
    using enum sstp::Step;
    using enum sstp::DeviceStatus;

    bool pmrSend();
    bool pmrWait();
    bool pwrSend();
    bool pwrWait();
    bool pinSend();
    bool pinWait();
    void answerPmr(std::uint8_t status);
    void answerPwr(std::uint8_t status);
    void answerPin(std::uint8_t status);

    void request(std::uint8_t type, const std::uint8_t* payload, std::uint8_t n);

    SequenceContext& c_;
    FrameScrambler scrambler_;

    // Everything one run changes; start() puts it all back at once.
    struct Run {
        std::uint8_t step = sstp::kStepNone;
        std::uint16_t seed = sstp::kNoSeed;
        std::uint8_t retry = 0;
        std::uint16_t frameIndex = 0;  // the next block to write
        std::uint8_t awaiting = kNothingAwaited;
        // PWR answers carry no block number: answers still owed for copies of
        // a block sent more than once are drained before the next block goes out.
        std::uint8_t pwrAnswersOwed = 0;
        bool pwrDraining = false;
        bool pmrRefused = false;  // a PMR answer said no
    };
    Run run_;
};

}  // namespace dorvane
