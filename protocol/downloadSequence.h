// The firmware download sequence: HER to every device in table order, HES
// polling of the accepted ones, one GWR sweep over the whole image, then per
// device HFL with lost-frame resends and finally HPD with the image checksum.
//
// The App Host starts it, runs one step per host cycle and hands it the
// answers it waits for. Only one request is out at a time; every wait is a
// time-out on the one-shot timer.
#pragma once

#include <cstdint>

#include "protocol/frameScrambler.h"
#include "protocol/sequenceContext.h"
#include "protocol/sstp.h"

namespace dorvane {

class DownloadSequence {
public:
    explicit DownloadSequence(SequenceContext& context) : c_(context) {}
    DownloadSequence(const DownloadSequence&) = delete;
    DownloadSequence& operator=(const DownloadSequence&) = delete;

    // A new run over the device table with this transfer seed: every value of
    // the run back to its start, current device 0, step HER send.
    void start(std::uint16_t seed);
    // Runs the current step. False when the run has ended.
    bool runStep();
    // Whether the run waits for an answer of this type.
    bool awaits(std::uint8_t type) const { return run_.awaiting == type; }
    // Whether the current step does nothing until the one-shot timer expires.
    bool waitsOnTimer() const {
        return run_.step == kStepHerWait || run_.step == kStepHesWait || run_.step == kStepGwrSweep ||
               run_.step == kStepHflHpdWait;
    }
    // An answer the run waits for, from the device it serves.
    void takeAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value);

    std::uint8_t step() const { return run_.step; }
    std::uint8_t retryCounter() const { return run_.retry; }
    std::uint16_t framesSent() const { return run_.framesSent; }

private:
    using enum sstp::Step;
    using enum sstp::DeviceStatus;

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

    void request(std::uint8_t type, const std::uint8_t* payload, std::uint8_t n);
    void dropAllWithWork(const char* reason);
    void sendGwr(std::uint16_t frame, std::uint8_t length, std::uint32_t loadAddress);

    SequenceContext& c_;
    FrameScrambler scrambler_;

    // Everything one run changes; start() puts it all back at once.
    struct Run {
        std::uint8_t step = sstp::kStepNone;
        std::uint16_t seed = sstp::kNoSeed;
        std::uint8_t retry = 0;
        std::uint16_t framesSent = 0;  // GWR frames of the sweep; the number of the next one
        std::uint16_t frameIndex = 0;  // the frame a device reported lost
        std::uint8_t awaiting = kNothingAwaited;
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
