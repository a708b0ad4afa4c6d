// The firmware download sequence: HER to every device in table order, HES
// polling of the accepted ones, one GWR sweep over the whole image, then per
// device HFL with lost-frame resends and finally HPD with the image checksum.
//
// Only one request is out at a time; every wait is a time-out on the
// one-shot timer. Steps 1 to 8 of the App Host.
#pragma once

#include <cstdint>

#include "protocol/transferSequence.h"

namespace dorvane {

class DownloadSequence final : public TransferSequence {
public:
    explicit DownloadSequence(SequenceContext& context) : TransferSequence(context, sstp::kStepHerSend) {}

    bool waitsOnTimer() const override {
        return step_ == kStepHerWait || step_ == kStepHesWait || step_ == kStepGwrSweep || step_ == kStepHflHpdWait;
    }
    // GWR frames of the sweep so far; the number of the next one.
    std::uint16_t framesSent() const { return run_.framesSent; }

private:
    using enum sstp::Step;
    using enum sstp::DeviceStatus;

    void restart() override { run_ = Run{}; }
    bool runCurrentStep() override;
    void answer(std::uint8_t type, std::uint8_t status, std::uint16_t value) override;

    bool herSend();
    bool herWait();
    bool hesSend();
    bool hesWait();
    bool gwrSweep();
    bool gwrResend();
    bool hflHpdSend();
    bool hflHpdWait();
    void answerHer(std::uint8_t status);
    void answerHes(std::uint8_t status);
    void answerHfl(std::uint8_t status, std::uint16_t value);
    void answerHpd(std::uint8_t status);

    void dropAllWithWork(const char* reason);
    void sendGwr(std::uint16_t frame, std::uint8_t length, std::uint32_t loadAddress);

    // This sequence's own values of a run.
    struct Run {
        std::uint16_t framesSent = 0;  // GWR frames of the sweep; the number of the next one
        std::uint16_t frameIndex = 0;  // the frame a device reported lost
        // Lost-frame bookkeeping, per device.
        std::int32_t lastLostFrame = sstp::kNoLostFrame;
        std::uint8_t lostRepeat = 0;
        std::int32_t lostFrameDevice = -1;  // the device the values above and below belong to
        std::uint32_t resendsForDevice = 0;
        // Per device: when it first answered HES "in progress" in this run.
        bool inProgressSeen[DeviceTable::kCapacity] = {};
        std::uint32_t inProgressSince[DeviceTable::kCapacity] = {};
    };
    Run run_;
};

}  // namespace dorvane
