/*
 * Runs the App Host's three-state machine: disconnected, connecting and transferring. hostCycle
 * runs init on its first call and then one cycleStep per call. While connecting, a cycle only
 * checks the countdown timer; once it expires, startTransfer picks the download or programming
 * sequence, draws a seed and starts it. While transferring, each cycle runs one sequence step
 * until the sequence reports it is done. The Sck layer's upcalls feed the machine: hellos admit
 * devices into the table and arm the countdown, and in-turn answers from the served device go to
 * the running sequence, which shares the timer, table and results through context_.
 */
#include "protocol/appHost.h"

#include <cstring>

#include "protocol/helloCipher.h"
#include "protocol/logText.h"

namespace dorvane {

// The log, clock, settings and link ports are dereferenced here, so unlike the other ports they
// must not be null. The member order puts frames_, the timer, the table and the results before
// context_, and context_ before both sequences, so every reference handed on is to a constructed
// object.
AppHost::AppHost(const Ports& ports)
    : console_(ports.console),
      admission_(ports.admission),
      keys_(ports.keys),
      frames_(*ports.log, ports.settings->hostAddress, *ports.link),
      context_(*ports.log, *ports.clock, *ports.settings, frames_, table_, timer_, results_),
      download_(context_),
      programming_(context_) {
    context_.image = ports.image;
    context_.random = ports.random;
    context_.progress = ports.progress;
    results_.setClock(ports.localTime);
    // A null table leaves the cipher with its own key table.
    if (ports.helloKeyTable != nullptr) helloCipher_.setKeyTable(ports.helloKeyTable);
    // From here on the frame layers deliver requests and answers to onRequest and onAnswer.
    frames_.setUpper(this);
}

void AppHost::notify(std::uint8_t event) {
    // With no console the event is dropped.
    if (console_ != nullptr) console_->notify(event);
}

// Gives kStepNone until the first transfer has started.
std::uint8_t AppHost::step() const { return sequence_ != nullptr ? sequence_->step() : std::uint8_t{kStepNone}; }

std::uint8_t AppHost::retryCounter() const { return sequence_ != nullptr ? sequence_->retryCounter() : 0; }

// The one place that chooses between the two sequences.
ITransferSequence& AppHost::sequenceFor(bool configurationPackage) {
    if (configurationPackage) return programming_;
    return download_;
}

void AppHost::hostCycle() {
    // The first call logs the banner and resets everything through init before any state is acted
    // on.
    if (!firstCycleDone_) {
        context_.log.line("*** Assert debug initialization ***");
        context_.log.print(1, "FoTa App Host - Version : %02u.%02u", 1u, 0u);
        init();
        firstCycleDone_ = true;
    }
    cycleStep();
}

std::optional<std::uint32_t> AppHost::nextCycleDueIn(std::uint32_t nowTick, std::uint32_t nowMicros) const {
    // Until the first cycle has run init, a cycle is due at once.
    if (!firstCycleDone_) return 0u;
    bool waitsOnTimer = false;
    switch (state_) {
    case kDisconnected: return std::nullopt;
    case kConnecting: waitsOnTimer = true; break;
    case kTransferring: waitsOnTimer = sequence_ != nullptr && sequence_->waitsOnTimer(); break;
    default: return std::nullopt;
    }
    // A step that does not just wait on the timer has work now.
    if (!waitsOnTimer) return 0u;
    std::uint32_t due = 0;
    // A wait on a disarmed timer would never end; cycle on, as a tick would.
    if (!oneShotTimerDueIn(timer_, nowTick, nowMicros, due)) return 0u;
    return due;
}

void AppHost::init() {
    // Resets to idle: the countdown stops, the table empties and no sequence is current, so
    // nothing from an earlier round survives.
    kOneShotTimerOps.stop(timer_);
    table_.clear();
    sequence_ = nullptr;
    state_ = kDisconnected;
    notify(kIdle);
    context_.log.print(1, "SSTP App Host - Initialization");
    frames_.sckInit();
}

void AppHost::drawTransferSeed() {
    // The low 16 bits of the tick counter, read until they are neither 0 nor
    // the seed mask. A tick counter that does not move (it always does on a
    // running system) cannot hang the cycle: after many reads the draw falls
    // back to the random function.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // Only the low 16 bits of the tick count become the seed.
        const std::uint16_t value = static_cast<std::uint16_t>(context_.clock.tickCount() & 0xFFFFu);
        if (value != 0 && value != sstp::kSeedMask) {
            seed_ = value;
            return;
        }
    }
    // The fallback adds 1 to the jitter draw to avoid 0, and a draw equal to the seed mask moves
    // up by one.
    std::uint16_t value = static_cast<std::uint16_t>(1 + context_.jitter(0xFFFE));
    if (value == sstp::kSeedMask) value = static_cast<std::uint16_t>(value + 1);
    seed_ = value;
}

void AppHost::cycleStep() {
    switch (state_) {
    // Disconnected does nothing, connecting only checks the countdown, and transferring gives the
    // sequence one step.
    case kDisconnected:
        return;
    case kConnecting:
        if (context_.timerExpired()) startTransfer();
        return;
    case kTransferring:
        runStep();
        return;
    default:
        return;
    }
}

// The countdown is over: the sequence that fits the loaded package starts,
// with a fresh transfer seed; its first step runs at the next host cycle.
void AppHost::startTransfer() {
    sequence_ = &sequenceFor(context_.isConfigurationPackage());
    context_.log.print(1, "SSTP - App Host : It's started  !!");
    drawTransferSeed();
    // Results are sized to the table when the countdown ends. A hello during a transfer goes to
    // notAnswered and is never admitted, so this count holds for the whole transfer.
    results_.begin(table_.count());
    sequence_->start(seed_);
    state_ = kTransferring;
    notify(kTransferStarted);
}

void AppHost::runStep() {
    // A sequence that reports it is done ends the transfer as completed, not given up.
    if (!sequence_->runStep()) endSequence();
}

void AppHost::endSequence() {
    results_.finish(false);
    state_ = kDisconnected;
    notify(kIdle);
}

bool AppHost::startNow() {
    if (state_ != kConnecting) return false;
    // An expiry of 0 lets the next cycle's timer check start the transfer at once.
    context_.startTimer(0);
    return true;
}

bool AppHost::giveUp() {
    // While connecting, only the state changes; cycleStep ignores the timer once disconnected. The
    // table is kept until the next hello in the disconnected state clears it.
    if (state_ == kDisconnected) return false;
    context_.log.print(1, "SSTP - App Host : Download has been given up by user !!");
    if (state_ == kTransferring) {
        sequence_->giveUp();
        // true marks these results as given up.
        results_.finish(true);
    }
    state_ = kDisconnected;
    notify(kIdle);
    return true;
}

// ---- Requests (hello) ------------------------------------------------------------

namespace {
// The hello fields, or false when the payload is too short for them: below 13
// bytes, or a product name that runs past the bytes that arrived.
bool parseHello(const std::uint8_t* payload, std::uint8_t length, const std::uint8_t* sender, Hello& hello) {
    if (payload == nullptr || length < sstp::kHelloFixedSize) return false;
    // Byte 12 gives the length of the product name that follows the fixed part. A name length of 5
    // needs kHelloFixedSize + 5 bytes.
    const std::uint8_t nameLength = payload[12];
    if (sstp::kHelloFixedSize + nameLength > length) return false;
    hello.address = sender;
    hello.major = payload[4];
    hello.minor = payload[5];
    hello.corrective = payload[6];
    // The build number is 24 bits, little-endian, from bytes 7 to 9; the configuration is 16 bits
    // from bytes 10 and 11.
    hello.build = static_cast<std::uint32_t>(payload[7]) | (static_cast<std::uint32_t>(payload[8]) << 8) |
                  (static_cast<std::uint32_t>(payload[9]) << 16);
    hello.configuration = static_cast<std::uint16_t>(payload[10] | (payload[11] << 8));
    // The name points into the payload and is neither copied nor terminated, so it is valid only
    // while that buffer lives.
    hello.productName = reinterpret_cast<const char*>(payload + sstp::kHelloFixedSize);
    hello.productNameLength = nameLength;
    return true;
}
}  // namespace

bool AppHost::onRequest(std::uint8_t type, std::uint32_t /*parameter*/, const std::uint8_t* payload,
                        std::uint8_t length) {
    switch (state_) {
    case kDisconnected:
        context_.log.print(1, "SSTP App Host - Receive Message On Disconnected State");
        // A hello while disconnected opens a fresh round with an empty table. While connecting,
        // the table grows.
        table_.clear();
        break;
    case kConnecting:
        break;
    case kTransferring:
        return notAnswered(type, payload, length, nullptr);
    default:
        return false;
    }
    if (type != sstp::kMsgELO) return false;
    return handleHello(payload, length);
}

bool AppHost::handleHello(const std::uint8_t* payload, std::uint8_t length) {
    // The answer is built over the frame being handled, so keep the sender and
    // the hello in fixed storage of our own first.
    std::uint8_t sender[kAddressSize];
    std::memcpy(sender, frames_.senderAddress(), kAddressSize);
    std::uint8_t hello[sstp::kMaxSckPayload] = {};
    if (payload != nullptr) std::memcpy(hello, payload, length <= sizeof hello ? length : sizeof hello);

    Hello fields;
    if (!parseHello(payload != nullptr ? hello : nullptr, length, sender, fields)) {
        context_.log.print(1, "SSTP - App Host : MSG ELO not agreed !!");
        return false;
    }
    // With no admission object the default result admits nobody.
    const AdmissionResult result = admission_ != nullptr ? admission_->evaluate(fields) : AdmissionResult{};
    if (!result.admitted) return notAnswered(sstp::kMsgELO, hello, length, &fields);

    std::uint8_t identity[7];
    if (!buildIdentityBytes(sender, context_.settings.transfertMode, keys_, identity)) {
        return notAnswered(sstp::kMsgELO, hello, length, &fields);
    }

    // A device already in the table is not added again; a re-sent hello is still answered.
    if (result.minutes > 0 && !table_.contains(sender)) {
        if (!table_.append(sender)) {
            context_.log.print(1, "SSTP - App Host : MSG ELO refused, the device table is full (%u devices)",
                               static_cast<unsigned>(DeviceTable::kCapacity));
            return false;
        }
        // The hello that admitted it is what its result will say it was.
        results_.admitted(static_cast<std::uint16_t>(table_.count() - 1), AdmissionRecord::of(fields));
    }

    std::uint8_t block[sstp::kHelloAnswerBlockSize];
    helloCipher_.buildAnswerBlock(identity, result.minutes, hello, block);
    const bool configuration = context_.isConfigurationPackage();
    // Bit 0 is set for a configuration package and bit 8 for any nonzero transfer mode; both give
    // 0x0101.
    const std::uint16_t value = static_cast<std::uint16_t>(
        (configuration ? 1 : 0) | ((context_.settings.transfertMode != 0 ? 1 : 0) << 8));
    if (!frames_.sckSendAnswer(sender, sstp::kMsgELO, sstp::kHelloAnswerStatus, value, block, sizeof block)) {
        return notAnswered(sstp::kMsgELO, hello, length, &fields);
    }
    context_.log.print(1, "SSTP - App Host : MSG ELO TRS");
    if (result.minutes > 0) {
        context_.log.print(1, "SSTP - App Host : MSG ELO ANS + Device " DORVANE_NO "%u",
                           static_cast<unsigned>(table_.count() - 1));
        // Only the first admitted device arms the countdown. Devices admitted while connecting
        // join the countdown already running.
        if (state_ == kDisconnected) {
            // A firmware package counts down its minutes less a lead; 3 minutes gives 3 ×
            // kMsPerMinute − kCountdownLeadMs.
            context_.startTimer(configuration ? sstp::kConfigurationCountdownMs
                                              : static_cast<std::uint32_t>(result.minutes) * sstp::kMsPerMinute -
                                                    sstp::kCountdownLeadMs);
            state_ = kConnecting;
            notify(kDevicesPending);
        }
    } else {
        // An admitted device with 0 minutes is answered but not added, so the count logged is the
        // index it would have had.
        context_.log.print(1, "SSTP - App Host : MSG ELO ANS but Device " DORVANE_NO "%u is NOT concerned",
                           static_cast<unsigned>(table_.count()));
    }
    return true;
}

bool AppHost::notAnswered(std::uint8_t type, const std::uint8_t* payload, std::uint8_t length, const Hello* hello) {
    // Every path returns false: the request is logged as not answered.
    if (type != sstp::kMsgELO || payload == nullptr || length < sstp::kHelloFixedSize) return false;
    Hello parsed;
    std::uint8_t sender[kAddressSize];
    std::uint8_t copy[sstp::kMaxSckPayload] = {};
    // When called from the transferring state there are no parsed fields yet, so sender and
    // payload are copied and parsed here.
    if (hello == nullptr) {
        std::memcpy(sender, frames_.senderAddress(), kAddressSize);
        std::memcpy(copy, payload, length <= sizeof copy ? length : sizeof copy);
        if (!parseHello(copy, length, sender, parsed)) return false;
        hello = &parsed;
    }
    context_.log.print(1, "SSTP - App Host : MSG ELO TRS");
    if (admission_ != nullptr) {
        for (std::uint16_t i = 0; i < table_.count(); ++i) {
            // For a device already in the table, the hello is evaluated again only so its
            // admission record is refreshed; the result is ignored.
            if (std::memcmp(table_.entry(i).address, hello->address, kAddressSize) == 0) admission_->evaluate(*hello);
        }
    }
    return false;
}

// ---- Answers ---------------------------------------------------------------------

namespace {
// The answers a sequence takes, by name; null for any other type.
const char* answerMnemonic(std::uint8_t type) {
    const char* name = sstp::messageName(type);
    // GWR is excluded even though it has a name, and an empty name marks an unknown type.
    return type == sstp::kMsgGWR || *name == '\0' ? nullptr : name;
}
}  // namespace

bool AppHost::answerFromServedDevice(const char* mnemonic) {
    // The device the sequence is serving: the current entry (entry 0 for the
    // programming sequence, whose current index stays 0).
    if (table_.currentInUse() && std::memcmp(frames_.senderAddress(), table_.currentAddress(), kAddressSize) == 0) {
        return true;
    }
    context_.log.print(1, "SSTP - App Host : MSG %s RCV from a device that is not being served - dropped", mnemonic);
    return false;
}

bool AppHost::onAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value, const std::uint8_t* /*payload*/,
                       std::uint8_t /*length*/) {
    // Checks run in order: the state, a known type, the served device, then whether the sequence
    // awaits this type. Only an answer passing all four reaches the sequence, which sees just
    // status and value.
    if (state_ != kTransferring) {
        context_.log.print(1, "SSTP - App Host : State uncompatible with the msg - what a mess !!");
        return false;
    }
    const char* mnemonic = answerMnemonic(type);
    if (mnemonic == nullptr) {
        context_.log.print(1, "SSTP - App Host : MSG unmanaged - what's that !!");
        return false;
    }
    if (!answerFromServedDevice(mnemonic)) return false;
    if (!sequence_->awaits(type)) {
        context_.log.print(1, "SSTP - App Host : MSG %s RCV out of turn - dropped", mnemonic);
        return false;
    }
    sequence_->takeAnswer(type, status, value);
    return true;
}

}  // namespace dorvane
