/*
 * Programs the parameters of table entry 0 as a step machine: PMR until the device reports its
 * memory ready, one PWR per image block until the image runs out, then PIN until the device
 * reports launch. Each send step arms the one-shot timer and moves to its wait step, which resends
 * on expiry. answer() routes each reply, sets entry 0's status and returns to the send step, which
 * reads that status to move on. retry_ counts sends since the last OK answer or phase change.
 */
#include "protocol/programmingSequence.h"

#include "protocol/logText.h"

namespace dorvane {

namespace {
constexpr const char* kTooMuchRetry = "too much retry";
}  // namespace

// In every log line of this sequence the device number is 0: only entry 0 is served.

bool ProgrammingSequence::runCurrentStep() {
    // A step returns false where the sequence ends: no device, retries spent, an unreadable image
    // or programming concluded. Steps outside these six do nothing and return true.
    switch (step_) {
    case kStepPmrSend: return pmrSend();
    case kStepPmrWait: return pmrWait();
    case kStepPwrSend: return pwrSend();
    case kStepPwrWait: return pwrWait();
    case kStepPinSend: return pinSend();
    case kStepPinWait: return pinWait();
    default: return true;
    }
}

// Any answer counts for entry 0 before it is routed; types other than PMR, PWR and PIN change
// nothing.
void ProgrammingSequence::answer(std::uint8_t type, std::uint8_t status, std::uint16_t /*value*/) {
    c_.results.answered(0);
    switch (type) {
    case kMsgPMR: answerPmr(status); break;
    case kMsgPWR: answerPwr(status); break;
    case kMsgPIN: answerPin(status); break;
    default: break;
    }
}

// ---- PMR -------------------------------------------------------------------------

bool ProgrammingSequence::pmrSend() {
    if (c_.table.count() == 0) return false;
    // answerPmr sets MemoryReady on an OK answer and steps back here; PWR then starts at block 0
    // with a fresh retry count.
    if (c_.table.entry(0).status == kMemoryReady) {
        c_.log.print(1, "SSTP - App Host : Programming memory now !");
        run_.frameIndex = 0;
        retry_ = 0;
        step_ = kStepPwrSend;
        return true;
    }
    // The increment comes after the test: with a limit of 3, sends go out at retry_ 0, 1 and 2,
    // and the fourth call ends the sequence.
    if (retry_++ >= sstp::kRetryLimit) {
        if (c_.settings.transfertMode != 0) {
            c_.log.print(1, "SSTP - App Host : Authenticate keys seem to be wrong");
        } else {
            c_.log.print(1, "SSTP - App Host : MSG PMR TRS too much retry for device " DORVANE_NO "%u", 0u);
        }
        // A NOK answer does not end the sequence. PMR keeps being retried, and once the retries
        // are spent the drop is reported as refused.
        c_.results.dropped(0, kMsgPMR, run_.pmrRefused ? "refused" : kTooMuchRetry);
        return false;
    }
    c_.log.print(1, "SSTP - App Host : MSG PMR TRS for device " DORVANE_NO "%u", 0u);
    std::uint8_t payload[3];
    // The payload carries seed_, the same seed each PWR block is scrambled from.
    const std::uint8_t n = c_.seedPayload(seed_, payload);
    request(0, kMsgPMR, payload, n);
    c_.startTimer(sstp::kProgrammingWaitMs);
    step_ = kStepPmrWait;
    return true;
}

bool ProgrammingSequence::pmrWait() {
    if (!c_.timerExpired()) return true;
    c_.log.print(1, "SSTP - App Host : MSG PMR TRS On retry " DORVANE_NO "%u for device " DORVANE_NO "%u",
                 static_cast<unsigned>(retry_), 0u);
    return pmrSend();
}

void ProgrammingSequence::answerPmr(std::uint8_t status) {
    step_ = kStepPmrSend;
    if (status == sstp::kStatusOk) {
        retry_ = 0;
        c_.log.print(1, "SSTP - App Host : MSG PMR RCV + Status OK");
        c_.table.setStatus(0, kMemoryReady);
    } else {
        c_.log.print(1, "SSTP - App Host : MSG PMR RCV + Status NOK");
        c_.table.setStatus(0, kDropped);
        run_.pmrRefused = true;
    }
}

// ---- PWR -------------------------------------------------------------------------

bool ProgrammingSequence::pwrSend() {
    // The block is re-read on every send, retries included, straight into the outgoing frame's
    // payload area, because the same frame buffer also takes incoming frames.
    std::uint8_t* payload = c_.frames.sckPayloadArea();
    std::uint32_t loadAddress = 0;
    const std::uint8_t length = c_.readBlock(run_.frameIndex, payload, sstp::kMaxPwrData, loadAddress);
    c_.showProgress(run_.frameIndex, length);
    // Zero length means the image is exhausted. It is checked before the retry count, so the move
    // to PIN never counts as a retry.
    if (length == 0) {
        retry_ = 0;
        step_ = kStepPinSend;
        return true;
    }
    // Read before the increment below, so it is true for every resend of this block.
    const bool again = retry_ > 0;  // the same block went out before
    if (retry_++ >= sstp::kRetryLimit) {
        c_.log.print(1, "SSTP - App Host : MSG PWR TRS too much retry for device " DORVANE_NO "%u", 0u);
        c_.results.dropped(0, kMsgPWR, kTooMuchRetry);
        return false;
    }
    // 255 marks a block that could not be read.
    if (length == 255) {
        c_.log.print(1, "SSTP - App Host : Internal error can't read the frame " DORVANE_NO "%u",
                     static_cast<unsigned>(run_.frameIndex));
        c_.results.dropped(0, kMsgPWR, "image unreadable");
        return false;
    }
    c_.log.print(1, "SSTP - App Host : MSG PWR TRS - Sending frame " DORVANE_NO "%u",
                 static_cast<unsigned>(run_.frameIndex));
    // The scrambler restarts from seed_ for each block, so a resend of the same freshly read bytes
    // is scrambled identically.
    if (c_.settings.jammerMode == 1 && length <= sstp::kMaxPwrData) {
        scrambler_.restart(seed_);
        scrambler_.scramble(payload, length);
    }
    awaiting_ = kMsgPWR;
    c_.results.reached(0, kMsgPWR);
    if (again) c_.results.sentAgain(0);
    c_.frames.sckSendRequest(c_.table.entry(0).address, kMsgPWR, loadAddress & sstp::kParameterMask, payload,
                             length);
    // Counts the copies of this block that went out, saturating at 255.
    if (run_.pwrAnswersOwed < 0xFF) ++run_.pwrAnswersOwed;
    c_.startTimer(sstp::kProgrammingWaitMs);
    step_ = kStepPwrWait;
    return true;
}

bool ProgrammingSequence::pwrWait() {
    if (!c_.timerExpired()) return true;
    if (run_.pwrDraining) {
        // The answer wait of the last copy is over: what is still owed is lost.
        run_.pwrDraining = false;
        run_.pwrAnswersOwed = 0;
        awaiting_ = kNothingAwaited;
        return pwrSend();
    }
    c_.log.print(1, "SSTP - App Host : MSG PWR TRS On retry " DORVANE_NO "%u for device " DORVANE_NO "%u",
                 static_cast<unsigned>(retry_), 0u);
    return pwrSend();
}

void ProgrammingSequence::answerPwr(std::uint8_t status) {
    if (run_.pwrAnswersOwed > 0) --run_.pwrAnswersOwed;
    if (run_.pwrDraining) {
        // An answer to another copy of the block just accepted: taken and dropped.
        c_.log.print(1, "SSTP - App Host : MSG PWR RCV + Late answer to frame " DORVANE_NO "%u - dropped",
                     static_cast<unsigned>(static_cast<std::uint16_t>(run_.frameIndex - 1)));
        // More copies are owed, so the sequence stays in the wait step, whose timer still runs for
        // the last copy.
        if (run_.pwrAnswersOwed > 0) {
            awaiting_ = kMsgPWR;
        } else {
            run_.pwrDraining = false;
            step_ = kStepPwrSend;
        }
        return;
    }
    step_ = kStepPwrSend;
    if (status == sstp::kStatusOk) {
        retry_ = 0;
        c_.log.print(1, "SSTP - App Host : MSG PWR RCV + Status OK");
        ++run_.frameIndex;
        // Example: block 5 times out and goes again, so two answers are owed. The first OK takes
        // owed to 1, moves frameIndex to 6 and starts draining. The second takes owed to 0 and PWR
        // resumes with block 6, or pwrWait ends the drain when the timer expires.
        if (run_.pwrAnswersOwed > 0) {
            // The block went out more than once: until the answers to its
            // other copies are in, or the last copy's answer wait is over, an
            // answer could not be told from one for the next block.
            run_.pwrDraining = true;
            awaiting_ = kMsgPWR;
            step_ = kStepPwrWait;
        }
    } else {
        // A NOK answer leaves retry_ counting, so the same block is resent as a retry.
        c_.log.print(1, "SSTP - App Host : MSG PWR RCV + Status NOK");
    }
}

// ---- PIN -------------------------------------------------------------------------

bool ProgrammingSequence::pinSend() {
    // answerPin sets Launched on an OK answer; concluding here ends the sequence as configured.
    if (c_.table.entry(0).status == kLaunched) {
        c_.log.print(1, "SSTP - App Host : Parameters have been downloaded !!");
        c_.results.concluded(0, TransferOutcome::Configured);
        return false;
    }
    if (retry_++ >= sstp::kRetryLimit) {
        c_.log.print(1, "SSTP - App Host : MSG PIN TRS too much retry for device " DORVANE_NO "%u", 0u);
        c_.results.dropped(0, kMsgPIN, kTooMuchRetry);
        return false;
    }
    c_.log.print(1, "SSTP - App Host : MSG PIN TRS for device " DORVANE_NO "%u", 0u);
    // PIN carries a single zero byte.
    const std::uint8_t zero = 0;
    request(0, kMsgPIN, &zero, 1);
    c_.startTimer(sstp::kProgrammingWaitMs);
    step_ = kStepPinWait;
    return true;
}

bool ProgrammingSequence::pinWait() {
    if (!c_.timerExpired()) return true;
    c_.log.print(1, "SSTP - App Host : MSG PIN TRS On retry " DORVANE_NO "%u for device " DORVANE_NO "%u",
                 static_cast<unsigned>(retry_), 0u);
    return pinSend();
}

void ProgrammingSequence::answerPin(std::uint8_t status) {
    step_ = kStepPinSend;
    if (status == sstp::kStatusOk) {
        retry_ = 0;
        c_.log.print(1, "SSTP - App Host : MSG PIN RCV + Status OK");
        c_.table.setStatus(0, kLaunched);
    } else {
        // A NOK answer leaves retry_ running, so PIN is resent until the retry limit.
        c_.log.print(1, "SSTP - App Host : MSG PIN RCV + Status NOK");
    }
}

}  // namespace dorvane
