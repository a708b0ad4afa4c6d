// The parameter programming sequence: PMR, then every block with PWR, each
// acknowledged, then PIN, all to the first device of the table.
//
// Every wait is 256 ms on the one-shot timer. Steps 9 to 14 of the App Host.
#pragma once

#include <cstdint>

#include "protocol/transferSequence.h"

namespace dorvane {

class ProgrammingSequence final : public TransferSequence {
public:
    explicit ProgrammingSequence(SequenceContext& context) : TransferSequence(context, sstp::kStepPmrSend) {}

    bool waitsOnTimer() const override {
        return step_ == kStepPmrWait || step_ == kStepPwrWait || step_ == kStepPinWait;
    }
    // The next block to write.
    std::uint16_t blockIndex() const { return run_.frameIndex; }

private:
    using enum sstp::Step;
    using enum sstp::DeviceStatus;

    void restart() override { run_ = Run{}; }
    bool runCurrentStep() override;
    void answer(std::uint8_t type, std::uint8_t status, std::uint16_t value) override;

    bool pmrSend();
    bool pmrWait();
    bool pwrSend();
    bool pwrWait();
    bool pinSend();
    bool pinWait();
    void answerPmr(std::uint8_t status);
    void answerPwr(std::uint8_t status);
    void answerPin(std::uint8_t status);

    // This sequence's own values of a run.
    struct Run {
        std::uint16_t frameIndex = 0;  // the next block to write
        // PWR answers carry no block number: answers still owed for copies of
        // a block sent more than once are drained before the next block goes out.
        std::uint8_t pwrAnswersOwed = 0;
        bool pwrDraining = false;
        bool pmrRefused = false;  // a PMR answer said no
    };
    Run run_;
};

}  // namespace dorvane
