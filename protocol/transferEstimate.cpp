#include "protocol/transferEstimate.h"

#include <cmath>

namespace dorvane {

namespace {

using namespace sstp;

// A request is answered within about this long on a loopback or a quiet
// radio link: the answer arrives, the next host cycle takes it.
constexpr double kAnswerMs = 2.0;
// A wait this long without an answer has lost its try.
constexpr std::uint32_t kLostAfterMs = 20;
// The loss assumed before anything was seen, as a few exchanges' worth.
constexpr double kPriorExchanges = 4.0;
constexpr double kPriorLoss = 0.05;

double meanWait(std::uint32_t wait, std::uint32_t jitter) { return wait + (jitter > 0 ? (jitter - 1) / 2.0 : 0.0); }

// The time until the answer: the lost tries cost their wait and the cycle
// that notices it.
double exchangeMs(double q, double waitMs) { return kAnswerMs + (1.0 - q) / q * (waitMs + 1.0); }

}  // namespace

std::uint32_t sweepFrameCount(const IFirmwareImage* image) {
    if (image == nullptr || !image->isValid()) return 0;
    const std::uint32_t count = image->blockCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t length = 0;
        std::uint32_t loadAddress = 0;
        const std::uint8_t* data = nullptr;
        if (!image->block(i, length, loadAddress, data) || length == 0) return i;
    }
    return count;
}

TransferEstimate estimateTransfer(const AppHost& host) {
    TransferEstimate e;
    if (host.state() == AppHost::kDisconnected) return e;
    e.known = true;

    const TransferResults& results = host.results();
    const bool running = host.state() == AppHost::kTransferring && results.running();
    const std::uint16_t devices = host.deviceCount();

    // The loss seen so far, each way: a failed exchange is about one frame
    // lost of its two; a device that has all its frames reported its missing
    // ones out of the sweep's frames. A few exchanges' worth of a low loss
    // keep the first figures steady.
    const IFirmwareImage* image = host.image();
    const double frames = sweepFrameCount(image);
    double lost = kPriorExchanges * 2 * kPriorLoss, trials = kPriorExchanges * 2;
    if (running) {
        for (std::uint16_t i = 0; i < results.count(); ++i) {
            const DeviceResult& r = results.result(i);
            if (r.answers == 0) continue;
            lost += r.requests > r.answers ? r.requests - r.answers : 0;
            trials += 2.0 * r.requests;
            const std::uint8_t status = host.entry(i).status;
            if (i < devices && (status == kProgrammed || status == kLaunched)) {
                lost += r.framesMissing;
                trials += frames;
            }
        }
    }
    double p = lost / trials;
    if (p > 0.6) p = 0.6;
    const double q = (1.0 - p) * (1.0 - p);
    e.lossEachWay = p;

    const bool configuration = image != nullptr && image->isValid() && image->isConfigurationPackage();
    const double her = exchangeMs(q, meanWait(kHerHesWaitMs, kHerHesJitterMs));
    const double hfl = exchangeMs(q, meanWait(kHflWaitMs, kHflJitterMs));
    const double hpd = exchangeMs(q, kHpdWaitMs);
    const double gwr = meanWait(kGwrPaceMs, kGwrJitterMs) + 1.0;
    const double prog = exchangeMs(q, kProgrammingWaitMs);

    // Frames sent again for one device go to all: a device served later that
    // missed one of them has a second chance at it. The frames sent again so
    // far, and those the devices still to serve will add, one after the other.
    double resent = 0;
    if (running)
        for (std::uint16_t i = 0; i < results.count(); ++i) resent += results.result(i).framesMissing;
    if (resent > frames) resent = frames;
    const auto missingOfNext = [&] {
        const double missing = p * ((frames - resent) + resent * p);
        resent += p * (frames - resent);
        return missing;
    };

    double ms = 0;
    if (!running) {
        // Counting down: the wait, then the whole transfer.
        ms = host.timeToStart();
        if (configuration) {
            ms += prog * (frames + 2);
        } else if (devices > 0) {
            ms += devices * (2 * her) + kFirstGwrWaitMs + frames * gwr;
            for (std::uint16_t i = 0; i < devices; ++i)
                ms += hfl + missingOfNext() / (1.0 - p) * (gwr + hfl) + hpd;
        }
        e.remainingMs = static_cast<std::uint32_t>(ms);
        return e;
    }

    const std::uint8_t step = host.step();
    if (step >= kStepPmrSend) {
        // Block by block, each acknowledged; PMR and PIN as needed.
        const DeviceResult& r = results.result(0);
        double left = 0;
        if (r.outcome != TransferOutcome::None) left = 0;
        else if (step <= kStepPmrWait) left = frames + 2;
        else if (step <= kStepPwrWait) left = frames - host.blocksWritten() + 1;
        else left = 1;
        if (left < 0) left = 0;
        e.remainingMs = static_cast<std::uint32_t>(left * prog);
        return e;
    }


    const bool beforeSweep = step <= kStepHesWait;
    if (beforeSweep) {
        ms += kFirstGwrWaitMs + frames * gwr;
    } else if (step == kStepGwrSweep) {
        ms += (frames - host.framesSent()) * gwr;
    }
    for (std::uint16_t i = 0; i < devices; ++i) {
        const std::uint8_t status = host.entry(i).status;
        const DeviceResult& r = results.result(i);
        if (r.outcome != TransferOutcome::None) continue;
        if (beforeSweep) {
            if (step <= kStepHerWait && i >= host.currentIndex()) ms += her;  // HER still to come
            if (status == kDropped && i < host.currentIndex()) continue;
            ms += her;  // HES
        } else if (status != kMemoryReady && status != kProgrammed) {
            continue;
        }
        // The device being served, while its request waits: an answer comes
        // within a few milliseconds or not at all, so a wait that has run
        // longer than that has lost its try, and costs what it has left.
        const bool served = i == host.currentIndex() && step == kStepHflHpdWait;
        const std::uint32_t left = host.timeToStart();
        if (served && status == kProgrammed && left + kLostAfterMs < kHpdWaitMs) {
            ms += left + hpd;
            continue;
        }
        if (served && status == kMemoryReady && left > kGwrPaceMs + kGwrJitterMs &&
            left + kLostAfterMs < kHflWaitMs)
            ms += left;
        if (beforeSweep || status == kMemoryReady) {
            double missing = 0;
            if (r.lastMissing < 0) {
                missing = missingOfNext();
            } else {
                // Frames are reported lowest first: those above the last one
                // reported are still to come.
                const double above = frames - 1 - r.lastMissing;
                missing = p * (above > 0 ? above : 0) + 1.0;
            }
            ms += hfl + missing / (1.0 - p) * (gwr + hfl);
        }
        ms += hpd;
    }
    e.remainingMs = static_cast<std::uint32_t>(ms);
    return e;
}

}  // namespace dorvane
