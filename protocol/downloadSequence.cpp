/*
 * Drives a firmware download as a step machine: runCurrentStep dispatches on step_, each send step
 * issues one request and starts the timer, each wait step retries on a time-out, and answer hands
 * a device's reply to the handler for its message type. Each handler sets the device's status in
 * the shared table and chooses the next step. A device moves from accepted (HER) to memory ready
 * (HES) to programmed (HFL) to launched (HPD), or is dropped with a reason recorded in results.
 * The GWR sweep broadcasts every image block once; then HFL asks each device which frame it lacks,
 * and gwrResend broadcasts that frame again. retry_ and the run_ bookkeeping are shared by all
 * steps.
 */
#include "protocol/downloadSequence.h"

#include "protocol/logText.h"

namespace dorvane {

namespace {
// Reason recorded when a device runs out of time-out retries, or when it reports the same lost
// frame too many times in a row.
constexpr const char* kTooMuchRetry = "too much retry";
// Reason given to dropAllWithWork when readBlock returns 255, during the sweep or during a resend.
constexpr const char* kNoImage = "image unreadable";
}  // namespace

// The run ends for want of an image: every device still waiting for frames
// or for its launch leaves it at GWR.
void DownloadSequence::dropAllWithWork(const char* reason) {
    // Walks every index from 0 rather than from the current entry, so each memory-ready or
    // programmed device is reported once. Only the results record the drop; the caller then
    // returns false to end the run.
    for (std::uint16_t i = 0; i < c_.table.count(); ++i) {
        const std::uint8_t status = c_.table.entry(i).status;
        if (status == kMemoryReady || status == kProgrammed) c_.results.dropped(i, kMsgGWR, reason);
    }
}

// Returns false when the run has nothing more to do, either because no device is left to serve or
// because the image is unreadable; an unknown step returns true.
bool DownloadSequence::runCurrentStep() {
    switch (step_) {
    case kStepHerSend: return herSend();
    case kStepHerWait: return herWait();
    case kStepHesSend: return hesSend();
    case kStepHesWait: return hesWait();
    case kStepGwrSweep: return gwrSweep();
    case kStepGwrResend: return gwrResend();
    case kStepHflHpdSend: return hflHpdSend();
    case kStepHflHpdWait: return hflHpdWait();
    default: return true;
    }
}

void DownloadSequence::answer(std::uint8_t type, std::uint8_t status, std::uint16_t value) {
    // The answer is counted for the current entry before the handler runs, because answerHer moves
    // current on with next().
    c_.results.answered(c_.table.current());
    switch (type) {
    case kMsgHER: answerHer(status); break;
    case kMsgHES: answerHes(status); break;
    case kMsgHFL: answerHfl(status, value); break;
    case kMsgHPD: answerHpd(status); break;
    // Other message types are counted but change no state.
    default: break;
    }
}

// The frame number in front of the block's data, which the caller has read
// into the outgoing frame; the data scrambled when `Jammer Mode` is 1; to
// every device at once, with no answer to wait for; then the pacing wait.
void DownloadSequence::sendGwr(std::uint16_t frame, std::uint8_t length, std::uint32_t loadAddress) {
    // The frame number goes little-endian into the first two payload bytes, e.g. frame 0x0123
    // gives 0x23, 0x01; readBlock has already put the block's data right after them, at
    // kGwrFrameNumberSize.
    std::uint8_t* payload = c_.frames.sckPayloadArea();
    payload[0] = static_cast<std::uint8_t>(frame);
    payload[1] = static_cast<std::uint8_t>(frame >> 8);
    // The scrambler restarts from seed_ for every frame, so each block starts from the same
    // scrambler state; the frame number stays plain, and the length check keeps the scramble
    // within kMaxGwrData.
    if (c_.settings.jammerMode == 1 && length <= sstp::kMaxGwrData) {
        scrambler_.restart(seed_);
        scrambler_.scramble(payload + sstp::kGwrFrameNumberSize, length);
    }
    // A broadcast gets no answer, so nothing is awaited; the timer started below only paces the
    // next frame, or the HFL wait after a resend.
    awaiting_ = kNothingAwaited;
    // The load address is masked to the parameter field, which sckSendRequest spreads over three
    // header bytes; the length grows by the two frame-number bytes.
    c_.frames.sckSendRequest(kBroadcastAddress, kMsgGWR, loadAddress & sstp::kParameterMask, payload,
                             length + sstp::kGwrFrameNumberSize);
    c_.startTimer(sstp::kGwrPaceMs + c_.jitter(sstp::kGwrJitterMs));
}

// ---- HER -------------------------------------------------------------------------

bool DownloadSequence::herSend() {
    DeviceTable& table = c_.table;
    // While the current entry is in use it gets a HER carrying the seed payload; otherwise HER is
    // over for the whole table.
    if (table.currentInUse()) {
        c_.log.print(1, "SSTP - App Host : MSG HER TRS for device " DORVANE_NO "%u",
                     static_cast<unsigned>(table.current()));
        std::uint8_t payload[3];
        // seedPayload fills at most the three bytes reserved here, and its result is the number of
        // bytes sent.
        const std::uint8_t n = c_.seedPayload(seed_, payload);
        request(c_.table.current(), kMsgHER, payload, n);
        c_.startTimer(sstp::kHerHesWaitMs + c_.jitter(sstp::kHerHesJitterMs));
        // Either an answer (answerHer) or a time-out (herWait) leads back to herSend.
        step_ = kStepHerWait;
        return true;
    }
    // HES starts at entry 0 with a fresh retry count. hesSend advances before it tests, so the
    // first device polled is entry 1, and entry 0 is tested last in the first lap.
    if (table.anyWithStatus(kAccepted)) {
        c_.log.print(1, "SSTP - App Host : Checking memory status now !");
        table.setCurrent(0);
        retry_ = 0;
        step_ = kStepHesSend;
        return true;
    }
    c_.log.print(1, "SSTP - App Host : No device ready for downloading. Giving up !");
    // Returning false ends the run because no device accepted.
    return false;
}

bool DownloadSequence::herWait() {
    // The answer handlers reset step_ themselves, so past this check the code runs only on a
    // time-out.
    if (!c_.timerExpired()) return true;
    // The test uses the count before the increment, so a device gets the first HER plus
    // kRetryLimit resends, and is dropped on the time-out after the last resend.
    if (retry_++ >= sstp::kRetryLimit) {
        c_.log.print(1, "SSTP - App Host : MSG HER TRS too much retry for device " DORVANE_NO "%u",
                     static_cast<unsigned>(c_.table.current()));
        c_.results.dropped(c_.table.current(), kMsgHER, kTooMuchRetry);
        retry_ = 0;
        // After next(), the herSend below goes straight on to the following entry.
        c_.table.next();
    } else {
        c_.log.print(1, "SSTP - App Host : MSG HER TRS On retry " DORVANE_NO "%u for device " DORVANE_NO "%u",
                     static_cast<unsigned>(retry_), static_cast<unsigned>(c_.table.current()));
    }
    // herSend either resends to the same entry or serves the next one.
    return herSend();
}

void DownloadSequence::answerHer(std::uint8_t status) {
    // Any answer ends the wait: the retry count restarts, and herSend next serves the entry after
    // this one.
    retry_ = 0;
    step_ = kStepHerSend;
    // Both OK codes accept the device.
    if (status == sstp::kHerOk || status == sstp::kHerOkToo) {
        c_.log.print(1, "SSTP - App Host : MSG HER RCV + Status OK");
        c_.table.setCurrentStatus(kAccepted);
    } else if (status == sstp::kHerNok) {
        c_.log.print(1, "SSTP - App Host : MSG HER RCV + Status NOK");
        c_.table.setCurrentStatus(kDropped);
        c_.results.dropped(c_.table.current(), kMsgHER, "refused");
    } else {
        c_.log.print(1, "SSTP - App Host : MSG HER RCV + Status Fatal Error");
        c_.table.setCurrentStatus(kDropped);
        c_.results.dropped(c_.table.current(), kMsgHER, "fatal error");
    }
    // Each answer advances exactly one entry, whatever its status.
    c_.table.next();
}

// ---- HES -------------------------------------------------------------------------

bool DownloadSequence::hesSend() {
    DeviceTable& table = c_.table;
    // At most one lap: wrappingAdvance moves current before each test, so every entry is tested
    // once, starting after the current one, and the first accepted one is polled. An "in progress"
    // device stays accepted, so devices are polled in turn.
    for (std::uint16_t n = 0; n < table.count(); ++n) {
        table.wrappingAdvance();
        if (table.currentStatus() == kAccepted) {
            c_.log.print(1, "SSTP - App Host : MSG HES TRS for device " DORVANE_NO "%u",
                         static_cast<unsigned>(table.current()));
            const std::uint8_t zero = 0;
            request(c_.table.current(), kMsgHES, &zero, 1);
            c_.startTimer(sstp::kHerHesWaitMs + c_.jitter(sstp::kHerHesJitterMs));
            step_ = kStepHesWait;
            return true;
        }
    }
    // No accepted device is left, so HES is over. If any memory is ready, results mark the GWR
    // phase for each such device, the sweep restarts at frame 0, and the first frame waits
    // kFirstGwrWaitMs.
    if (table.anyWithStatus(kMemoryReady)) {
        c_.log.print(1, "SSTP - App Host : Transfering entire program now !");
        for (std::uint16_t i = 0; i < table.count(); ++i)
            if (table.entry(i).status == kMemoryReady) c_.results.phaseReached(i, kMsgGWR);
        c_.startTimer(sstp::kFirstGwrWaitMs);
        run_.frameIndex = 0;
        run_.framesSent = 0;
        step_ = kStepGwrSweep;
        return true;
    }
    // Returning false ends the run because every device was dropped.
    return false;
}

bool DownloadSequence::hesWait() {
    if (!c_.timerExpired()) return true;
    // Same retry rule as HER, but the device is also marked dropped, so the hesSend lap skips it.
    if (retry_++ >= sstp::kRetryLimit) {
        c_.log.print(1, "SSTP - App Host : MSG HES TRS too much retry for device " DORVANE_NO "%u",
                     static_cast<unsigned>(c_.table.current()));
        c_.results.dropped(c_.table.current(), kMsgHES, kTooMuchRetry);
        retry_ = 0;
        c_.table.setCurrentStatus(kDropped);
        c_.table.next();
    } else {
        c_.log.print(1, "SSTP - App Host : MSG HES TRS On retry " DORVANE_NO "%u for device " DORVANE_NO "%u",
                     static_cast<unsigned>(retry_), static_cast<unsigned>(c_.table.current()));
    }
    // hesSend advances before testing, so after a time-out that does not drop, the next poll goes
    // to the next accepted device in the lap, which is the same one only when it is alone; retry_
    // is shared across them.
    return hesSend();
}

void DownloadSequence::answerHes(std::uint8_t status) {
    DeviceTable& table = c_.table;
    // Every answer leads back to hesSend, which polls the next accepted device.
    retry_ = 0;
    step_ = kStepHesSend;
    switch (status) {
    case sstp::kHesFatalError:
        c_.log.print(1, "SSTP - App Host : MSG HES RCV + Status 'Fatal Error'");
        table.setCurrentStatus(kDropped);
        c_.results.dropped(table.current(), kMsgHES, "fatal error");
        break;
    case sstp::kHesInProgress: {
        c_.log.print(1, "SSTP - App Host : MSG HES RCV + Status 'In progress'");
        // A device that never gets its memory ready must not hold the
        // transfer forever: it has a fixed time from its first "in progress".
        // (The answer came from the current entry, so the index is in the table.)
        const std::uint16_t i = table.current();
        const std::uint32_t now = c_.clock.tickCount();
        // Only the first "in progress" of the run sets the start time; later ones are measured
        // against it.
        if (!run_.inProgressSeen[i]) {
            run_.inProgressSeen[i] = true;
            run_.inProgressSince[i] = now;
        }
        // Unsigned subtraction gives the elapsed time even across a wrap, e.g. a start of
        // 0xFFFFF000 and now 0x00001000 gives 0x2000 ms.
        if (now - run_.inProgressSince[i] >= sstp::kMaxInProgressMs) {  // wraps with the tick counter
            c_.log.print(1,
                         "SSTP - App Host : MSG HES RCV + Device " DORVANE_NO
                         "%u still in progress after %u minutes - dropped",
                         static_cast<unsigned>(i), static_cast<unsigned>(sstp::kMaxInProgressMs / sstp::kMsPerMinute));
            table.setCurrentStatus(kDropped);
            static_assert(sstp::kMaxInProgressMs == 5u * sstp::kMsPerMinute, "the reason below names the minutes");
            c_.results.dropped(i, kMsgHES, "still in progress after 5 minutes");
        } else {
            // Accepted again, so the device stays in hesSend's lap.
            table.setCurrentStatus(kAccepted);
        }
        break;
    }
    case sstp::kHesSucceeded:
        c_.log.print(1, "SSTP - App Host : MSG HES RCV + Status 'Succeeded'");
        // Memory ready: the device leaves HES polling and will receive the sweep.
        table.setCurrentStatus(kMemoryReady);
        break;
    case sstp::kHesMemoryFault:
        c_.log.print(1, "SSTP - App Host : MSG HES RCV + Status 'Memory fault'");
        table.setCurrentStatus(kDropped);
        c_.results.dropped(table.current(), kMsgHES, "memory fault");
        break;
    // Any status not listed drops the device.
    default:
        c_.log.print(1, "SSTP - App Host : MSG HES RCV + Status 'Default unknown'");
        table.setCurrentStatus(kDropped);
        c_.results.dropped(table.current(), kMsgHES, "unknown status");
        break;
    }
}

// ---- GWR -------------------------------------------------------------------------

// The sweep is paced from hand-over to hand-over: the frame goes to the
// link (and its wait starts) first; its log line, which keeps the time stamp
// of the moment before, and the progress bar, which may paint, follow.
bool DownloadSequence::gwrSweep() {
    // Each frame waits out the previous pacing timer, and frame 0 waits kFirstGwrWaitMs set by
    // hesSend.
    if (!c_.timerExpired()) return true;
    std::uint32_t loadAddress = 0;
    // framesSent is both the number of frames sent so far and the number of the next frame, whose
    // block is read into the payload area after the two frame-number bytes.
    const std::uint16_t frame = run_.framesSent;
    const std::uint8_t length = c_.readBlock(frame, c_.frames.sckPayloadArea() + sstp::kGwrFrameNumberSize,
                                             sstp::kMaxGwrData, loadAddress);
    // A length of 255 means the block is unreadable: every device with work is reported dropped,
    // and the run ends.
    if (length == 255) {
        dropAllWithWork(kNoImage);
        return false;
    }
    // A length of 0 means past the last block, so the sweep ends; framesSent now holds the frame
    // count that HFL reports are compared against.
    if (length == 0) {
        c_.showProgress(frame, length);
        retry_ = 0;
        step_ = kStepHflHpdSend;
        return true;
    }
    EventLog::Stamp stamp;
    c_.log.stamp(stamp);
    // Counted before the send, so framesSent already includes this frame when the log line and the
    // progress bar follow.
    ++run_.framesSent;
    sendGwr(frame, length, loadAddress);
    c_.log.printStamped(stamp, 1, "SSTP - App Host : MSG GWR TRS - Sending frame " DORVANE_NO "%u",
                        static_cast<unsigned>(frame));
    c_.showProgress(frame, length);
    return true;
}

bool DownloadSequence::gwrResend() {
    DeviceTable& table = c_.table;
    std::uint32_t loadAddress = 0;
    // Reads the block the current device reported lost; length 0 means the reported number is past
    // the image, so HFL asks that device again.
    const std::uint8_t length = c_.readBlock(run_.frameIndex, c_.frames.sckPayloadArea() + sstp::kGwrFrameNumberSize,
                                             sstp::kMaxGwrData, loadAddress);
    c_.showProgress(run_.frameIndex, length);
    if (length == 0) {
        step_ = kStepHflHpdSend;
        return true;
    }
    // The lost-frame bookkeeping belongs to one device: another device's
    // losses never shorten this one's resends.
    if (run_.lostFrameDevice != static_cast<std::int32_t>(table.current())) {
        run_.lostFrameDevice = table.current();
        run_.lastLostFrame = sstp::kNoLostFrame;
        run_.lostRepeat = 0;
        run_.resendsForDevice = 0;
    }
    // A run of reports of the same frame drops the device once lostRepeat reaches
    // kLostFrameRepeatLimit; the first report only records the frame. For example, with a limit of
    // 3, the fourth report of frame 7 in a row drops it, while a different frame restarts the
    // count.
    if (static_cast<std::int32_t>(run_.frameIndex) == run_.lastLostFrame) {
        if (++run_.lostRepeat >= sstp::kLostFrameRepeatLimit) {
            c_.log.print(1, "SSTP - App Host : MSG GWR TRS too much retry for device " DORVANE_NO "%u",
                         static_cast<unsigned>(table.current()));
            retry_ = 0;
            run_.lastLostFrame = sstp::kNoLostFrame;
            run_.lostRepeat = 0;
            table.setCurrentStatus(kDropped);
            c_.results.dropped(table.current(), kMsgGWR, kTooMuchRetry);
            step_ = kStepHflHpdSend;
            return true;
        }
    } else {
        run_.lastLostFrame = run_.frameIndex;
        run_.lostRepeat = 0;
    }
    // This test follows the bookkeeping, so an unreadable block still counts as a report before
    // the run ends.
    if (length == 255) {
        c_.log.print(1, "SSTP - App Host : Internal error can't read the frame " DORVANE_NO "%u",
                     static_cast<unsigned>(run_.frameIndex));
        dropAllWithWork(kNoImage);
        return false;
    }
    // A device that keeps losing frames (each one recovered, but never the
    // last) must not hold the transfer forever either.
    std::uint32_t bound = sstp::kMaxResendsPerDeviceFactor * run_.framesSent;
    if (bound < sstp::kMinResendsPerDevice) bound = sstp::kMinResendsPerDevice;
    if (++run_.resendsForDevice > bound) {
        c_.log.print(1,
                     "SSTP - App Host : MSG GWR TRS too many lost frames for device " DORVANE_NO
                     "%u (%u resends) - dropped",
                     static_cast<unsigned>(table.current()), static_cast<unsigned>(bound));
        retry_ = 0;
        table.setCurrentStatus(kDropped);
        c_.results.dropped(table.current(), kMsgGWR, "too many lost frames");
        step_ = kStepHflHpdSend;
        return true;
    }
    c_.log.print(1, "SSTP - App Host : MSG GWR TRS - Re Sending frame " DORVANE_NO "%u",
                 static_cast<unsigned>(run_.frameIndex));
    c_.results.sentAgain(table.current());
    sendGwr(run_.frameIndex, length, loadAddress);
    // Once the pacing timer expires, hflHpdWait counts a retry, and hflHpdSend asks the same
    // device again which frame it lacks.
    step_ = kStepHflHpdWait;
    return true;
}

// ---- HFL and HPD -----------------------------------------------------------------

bool DownloadSequence::hflHpdSend() {
    DeviceTable& table = c_.table;
    // Tests the current device before advancing, so one device keeps being served until it is
    // neither memory ready nor programmed; then at most one lap over the others.
    for (std::uint16_t n = 0; n < table.count(); ++n) {
        const std::uint8_t status = table.currentStatus();
        // Memory ready: HFL asks the device which frame it lacks, and answerHfl handles the reply.
        if (status == kMemoryReady) {
            c_.log.print(1, "SSTP - App Host : MSG HFL TRS asking for device " DORVANE_NO "%u",
                         static_cast<unsigned>(table.current()));
            const std::uint8_t zero = 0;
            request(c_.table.current(), kMsgHFL, &zero, 1);
            c_.startTimer(sstp::kHflWaitMs + c_.jitter(sstp::kHflJitterMs));
            step_ = kStepHflHpdWait;
            return true;
        }
        if (status == kProgrammed) {
            c_.log.print(1,
                         "SSTP - App Host : MSG HPD TRS asking for device " DORVANE_NO "%u to execute bootloader",
                         static_cast<unsigned>(table.current()));
            // Without an image the checksum sent is 0; the checksum goes little-endian in four
            // bytes, e.g. 0x12345678 as 78 56 34 12.
            const std::uint32_t checksum = c_.image != nullptr ? c_.image->checksum() : 0;
            const std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
                static_cast<std::uint8_t>(checksum >> 16), static_cast<std::uint8_t>(checksum >> 24)};
            request(c_.table.current(), kMsgHPD, bytes, 4);
            // The HPD wait has no jitter.
            c_.startTimer(sstp::kHpdWaitMs);
            step_ = kStepHflHpdWait;
            return true;
        }
        c_.log.print(1, "SSTP - App Host : Searching next device " DORVANE_NO "%u",
                     static_cast<unsigned>(table.current()));
        table.wrappingAdvance();
    }
    // Returning false means a full lap found no memory-ready or programmed device, so the download
    // is over for all devices.
    return false;
}

bool DownloadSequence::hflHpdWait() {
    if (!c_.timerExpired()) return true;
    if (retry_++ >= sstp::kRetryLimit) {
        c_.log.print(1, "SSTP - App Host : MSG HFL TRS too much retry for device " DORVANE_NO "%u",
                     static_cast<unsigned>(c_.table.current()));
        // The same wait serves HPD: a programmed device was waiting for its launch.
        c_.results.dropped(c_.table.current(), c_.table.currentStatus() == kProgrammed ? kMsgHPD : kMsgHFL,
                           kTooMuchRetry);
        retry_ = 0;
        // Marked dropped, so hflHpdSend moves past it.
        c_.table.setCurrentStatus(kDropped);
    } else {
        c_.log.print(1, "SSTP - App Host : MSG HFL TRS retry for device " DORVANE_NO "%u",
                     static_cast<unsigned>(c_.table.current()));
    }
    // No advance here: hflHpdSend serves the current device again unless it was just dropped.
    return hflHpdSend();
}

void DownloadSequence::answerHfl(std::uint8_t status, std::uint16_t value) {
    // The default next step, kept unless the device reports a lost frame.
    step_ = kStepHflHpdSend;
    if (status == sstp::kHflReport) {
        retry_ = 0;
        // value is the frame the device lacks, and any value from framesSent up means it has them
        // all. E.g. with 120 frames sent, 37 leads to a resend of frame 37, and 120 marks the
        // device programmed.
        if (value < run_.framesSent) {
            c_.log.print(1, "SSTP - App Host : MSG HFL RCV + Lost frame " DORVANE_NO "%u",
                         static_cast<unsigned>(value));
            c_.results.reportedMissing(c_.table.current(), value);
            run_.frameIndex = value;
            step_ = kStepGwrResend;
        } else {
            c_.log.print(1, "SSTP - App Host : MSG HFL RCV + All programmed");
            c_.table.setCurrentStatus(kProgrammed);
        }
    } else {
        // Any status other than a report drops the device.
        c_.log.print(1, "SSTP - App Host : MSG HFL RCV + Big crash");
        c_.table.setCurrentStatus(kDropped);
        c_.results.dropped(c_.table.current(), kMsgHFL, "crash");
    }
}

void DownloadSequence::answerHpd(std::uint8_t status) {
    // hflHpdSend then finds the device launched or dropped and moves on to the next one.
    step_ = kStepHflHpdSend;
    if (status == sstp::kStatusOk) {
        retry_ = 0;
        c_.log.print(1, "SSTP - App Host : MSG HPD RCV + Bootloader will be executed");
        c_.table.setCurrentStatus(kLaunched);
        c_.results.concluded(c_.table.current(), TransferOutcome::Launched);
    } else {
        c_.log.print(1, "SSTP - App Host : MSG HPD RCV + Something is wrong !!");
        c_.table.setCurrentStatus(kDropped);
        c_.results.dropped(c_.table.current(), kMsgHPD, "refused");
    }
}

}  // namespace dorvane
