/*
 * Simulates one SSTP end device as a state machine driven from outside. The fleet calls sayHello
 * on its ticks and receive with bytes off the medium. The frame layers decode those bytes and call
 * back onAnswer for the hello answer or onRequest for host requests, and every frame the layers
 * emit returns through send to the outlet. The hello answer fixes the host address and moves the
 * device out of Hello. After that only that host's requests are handled: each handler checks and
 * advances state_, writes GWR and PWR data into memory_, and tracks which GWR frame numbers are
 * held.
 */
#include "tools/devsim/simDevice.h"

#include <cstring>

#include "protocol/helloCipher.h"
#include "protocol/sstp.h"
#include "tools/devsim/helloDecipher.h"

namespace dorvane::devsim {

namespace {
// Advances the 64-bit state in place by a fixed odd increment and mixes the result with xor-shifts
// and multiplies, so one seed always gives the same stream.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
}  // namespace

// Short names for reports; a value outside the listed enumerators gives "?".
const char* stateName(DeviceState state) {
    switch (state) {
    case DeviceState::Hello: return "hello";
    case DeviceState::Rejected: return "rejected";
    case DeviceState::NotConcerned: return "not-concerned";
    case DeviceState::Connected: return "connected";
    case DeviceState::Accepted: return "accepted";
    case DeviceState::MemoryReady: return "memory-ready";
    case DeviceState::Launched: return "launched";
    case DeviceState::HpdRefused: return "hpd-refused";
    case DeviceState::Crashed: return "crashed";
    case DeviceState::MemoryFault: return "memory-fault";
    case DeviceState::ConfigOpen: return "config-open";
    case DeviceState::Configured: return "configured";
    }
    return "?";
}

// Members are initialised in declaration order, and layers_ comes after config_ and log_, so it is
// built with this device's address and a live log. The device is the layers' link sender, becomes
// their upper layer through setUpper, and sckInit runs only once both are wired.
SimDevice::SimDevice(const DeviceConfig& config, std::size_t index, std::uint32_t flashSize, std::uint64_t seed,
                     IDeviceOutlet& outlet)
    : config_(config),
      index_(index),
      flashSize_(flashSize),
      rng_(seed),
      outlet_(outlet),
      log_(nullptr, nullptr),
      layers_(log_, config_.address, *this) {
    layers_.setUpper(this);
    layers_.sckInit();
}

// Keeps the upper 32 bits of each 64-bit draw.
std::uint32_t SimDevice::nextRandom() { return static_cast<std::uint32_t>(splitmix(rng_) >> 32); }

// A device muted Always never says hello, so the host never hears of it; any state past Hello also
// stops the hellos.
bool SimDevice::wantsHello() const { return state_ == DeviceState::Hello && config_.faults.mute != Mute::Always; }

// The states counted as done for the fleet: the end of a download or a programming, a refusal, a
// rejection, or a zero-minute answer. Hello, Connected, Accepted, MemoryReady and ConfigOpen still
// wait for a next step.
bool SimDevice::isFinal() const {
    switch (state_) {
    case DeviceState::Launched:
    case DeviceState::HpdRefused:
    case DeviceState::Crashed:
    case DeviceState::MemoryFault:
    case DeviceState::Configured:
    case DeviceState::NotConcerned:
    case DeviceState::Rejected:
        return true;
    default:
        return false;
    }
}

void SimDevice::sayHello() {
    if (!wantsHello()) return;
    // A fresh nonce for every hello; the one before is kept, so that an
    // answer to the previous hello that crossed this one still opens.
    std::memcpy(previousNonce_, nonce_, 4);
    // There is no earlier nonce before the first hello, so the fallback is armed only from the
    // second hello on.
    havePreviousNonce_ = counters_.hellos > 0;
    const std::uint32_t r = nextRandom();
    // The random word goes out low byte first: r = 0x11223344 gives nonce bytes 44 33 22 11.
    for (int i = 0; i < 4; ++i) nonce_[i] = static_cast<std::uint8_t>(r >> (8 * i));

    std::uint8_t p[sstp::kHelloFixedSize + sstp::kMaxProductNameLength];
    std::memcpy(p, nonce_, 4);
    p[4] = config_.major;
    p[5] = config_.minor;
    p[6] = config_.corrective;
    // The 24-bit build goes out low byte first over three bytes: build 0x012345 gives 45 23 01,
    // and bits above 24 are dropped.
    p[7] = static_cast<std::uint8_t>(config_.build);
    p[8] = static_cast<std::uint8_t>(config_.build >> 8);
    p[9] = static_cast<std::uint8_t>(config_.build >> 16);
    p[10] = static_cast<std::uint8_t>(config_.configuration);
    p[11] = static_cast<std::uint8_t>(config_.configuration >> 8);
    // A hello must fit one frame: the name is cut to what the payload holds.
    const std::size_t room = sstp::kMaxSckPayload - sstp::kHelloFixedSize;
    // Example: with 40 bytes of room, a 50-character product sends its first 40 characters and
    // p[12] holds 40.
    const std::size_t nameLength = config_.product.size() < room ? config_.product.size() : room;
    p[12] = static_cast<std::uint8_t>(nameLength);
    std::memcpy(p + sstp::kHelloFixedSize, config_.product.data(), nameLength);
    ++counters_.hellos;
    // Hellos are flagged to the outlet as non-answers, so they are neither counted nor delayed as
    // answers.
    sendingAnswer_ = false;
    layers_.sckSendRequest(kBroadcastAddress, kMsgELO, 0, p,
                           static_cast<std::uint8_t>(sstp::kHelloFixedSize + nameLength));
}

void SimDevice::receive(const std::uint8_t* bytes, std::uint8_t count) { layers_.phyReceive(count, bytes); }

// Every frame the layers emit goes to the outlet and counts as sent; sendingAnswer_ tells the
// outlet whether it is an answer or a hello.
bool SimDevice::send(const std::uint8_t* bytes, std::uint8_t count) {
    outlet_.fromDevice(*this, bytes, count, sendingAnswer_);
    return true;
}

// Each mute level silences its own set of requests: FromHes lets only HER through, FromHfl lets
// HER and HES through, and FromHpd and FromPmr silence just the requests they name. Always and
// FromHer answer nothing.
bool SimDevice::silentFor(std::uint8_t type) const {
    switch (config_.faults.mute) {
    case Mute::None: return false;
    case Mute::Always:
    case Mute::FromHer: return true;
    case Mute::FromHes: return type != kMsgHER;
    case Mute::FromHfl: return type != kMsgHER && type != kMsgHES;
    case Mute::FromHpd: return type == kMsgHPD;
    case Mute::FromPmr: return type == kMsgPMR || type == kMsgPWR || type == kMsgPIN;
    }
    return false;
}

bool SimDevice::answer(std::uint8_t type, std::uint8_t status, std::uint16_t value) {
    // The answer goes to the host over the request being handled.
    sendingAnswer_ = true;
    // The flag is true only while this call runs, so a frame sent outside it is taken for a hello;
    // the result is whatever the layers report about the send.
    const bool sent = layers_.sckSendAnswer(hostAddress_, type, status, value, nullptr, 0);
    sendingAnswer_ = false;
    return sent;
}

// ---- Hello answer ----------------------------------------------------------

bool SimDevice::identityMatches(const std::uint8_t identity[7], bool keysMode) const {
    // In address mode the expected identity is the device's own seven address bytes; in keys mode
    // it is derived from the configured keys.
    std::uint8_t expected[7];
    if (!keysMode) {
        std::memcpy(expected, config_.address, 7);
    } else {
        std::uint8_t k[3][16];
        std::memcpy(k, config_.keys, sizeof k);
        // With wrongKeys, one bit of a local copy of the first key is flipped before the
        // derivation, so the device derives from keys other than its configured ones; config_
        // itself stays unchanged.
        if (config_.faults.wrongKeys) k[0][0] ^= 0x01;
        deriveIdentityBytes(k[0], k[1], k[2], expected);
    }
    return std::memcmp(identity, expected, 7) == 0;
}

bool SimDevice::onHelloAnswer(std::uint16_t value, const std::uint8_t* payload, std::uint8_t length) {
    if (state_ != DeviceState::Hello) return false;
    // A block of any other size is counted as malformed and leaves the device in Hello, so it
    // keeps saying hello.
    if (length != sstp::kHelloAnswerBlockSize || payload == nullptr) {
        ++counters_.malformed;
        return false;
    }
    ++counters_.helloAnswers;
    // The high byte of the value tells how the host proves it knows us:
    // 0 by our address, 1 by our keys.
    const bool keysMode = (value >> 8) != 0;
    std::uint8_t identity[7];
    std::uint8_t minutes = 0;
    openHelloAnswer(payload, nonce_, identity, minutes);
    bool matches = identityMatches(identity, keysMode);
    // An answer built for the nonce before the current one is opened again with that nonce, so an
    // answer that crossed a newer hello still opens.
    if (!matches && havePreviousNonce_) {
        openHelloAnswer(payload, previousNonce_, identity, minutes);
        matches = identityMatches(identity, keysMode);
    }
    // The sender is recorded even on a mismatch, so a rejected device then answers that host's HER
    // and PMR with refusals in onRequest.
    std::memcpy(hostAddress_, layers_.senderAddress(), kAddressSize);
    hostKnown_ = true;
    if (!matches) {
        ++counters_.identityMismatches;
        state_ = DeviceState::Rejected;
        return false;
    }
    minutes_ = minutes;
    // Zero minutes means the host does not want this device now; in NotConcerned, HER goes
    // unanswered.
    state_ = minutes == 0 ? DeviceState::NotConcerned : DeviceState::Connected;
    return true;
}

bool SimDevice::onAnswer(std::uint8_t type, std::uint8_t /*status*/, std::uint16_t value, const std::uint8_t* payload,
                         std::uint8_t length) {
    // Devices hear answers only to their own hello.
    if (type != kMsgELO) return false;
    // The status is not used; value and payload carry the whole hello answer.
    return onHelloAnswer(value, payload, length);
}

// ---- Requests --------------------------------------------------------------

bool SimDevice::takeSeed(const std::uint8_t* payload, std::uint8_t length) {
    // Jammer modes 0, 1 and 2 are accepted. Only mode 1 carries a seed, read low byte first and
    // xored with kSeedMask: payload 01 34 12 gives 0x1234 ^ kSeedMask. Modes 0 and 2 set the seed
    // to 0. A refused payload leaves the previous mode and seed in place.
    if (payload == nullptr || length < 1) return false;
    const std::uint8_t jammer = payload[0];
    if (jammer > 2) return false;
    if (jammer == 1) {
        if (length < 3) return false;
        seed_ = static_cast<std::uint16_t>((payload[1] | (payload[2] << 8)) ^ sstp::kSeedMask);
    } else {
        seed_ = 0;
    }
    jammer_ = jammer;
    return true;
}

// Drops the frames, memory and PWR blocks of any earlier transfer, and rearms the per-transfer
// faults: the in-progress HES count and the HFL alternation.
void SimDevice::startTransfer() {
    memory_.clear();
    frames_.clear();
    framesHeld_ = 0;
    lowestMissing_ = 0;
    // -1 means no frame is held yet, so any held frame number lies above it.
    highestHeld_ = -1;
    pwr_.clear();
    hesLeft_ = config_.faults.hesInProgress;
    reportSecond_ = false;
}

// Returns the next frame number above frame that is not held, which may lie past the end of
// frames_. Example: held flags T T F T F with frame 2 give 4.
std::uint32_t SimDevice::missingAfter(std::uint32_t frame) const {
    std::uint32_t f = frame + 1;
    while (f < frames_.size() && frames_[f].held) ++f;
    return f;
}

void SimDevice::onGwr(std::uint32_t parameter, const std::uint8_t* payload, std::uint8_t length) {
    if (state_ != DeviceState::MemoryReady) {
        ++counters_.gwrIgnored;
        return;
    }
    // The payload must hold the frame number and at least one data byte.
    if (payload == nullptr || length <= sstp::kGwrFrameNumberSize) {
        ++counters_.malformed;
        return;
    }
    // The first two payload bytes are the frame number, low byte first; the rest is data.
    const std::uint16_t frame = static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
    const std::uint8_t count = static_cast<std::uint8_t>(length - sstp::kGwrFrameNumberSize);
    std::uint8_t data[sstp::kMaxGwrData];
    std::memcpy(data, payload + sstp::kGwrFrameNumberSize, count);
    if (jammer_ == 1) {
        // The scrambler restarts from the seed for each frame, so frames and their copies
        // descramble the same in any order.
        scrambler_.restart(seed_);
        scrambler_.descramble(data, count);
    }
    const std::uint32_t address = parameter & sstp::kParameterMask;
    // frames_ grows to cover the highest frame number seen; the gaps stay unheld.
    if (frame >= frames_.size()) frames_.resize(static_cast<std::size_t>(frame) + 1);
    FrameRecord& record = frames_[frame];
    // A frame number that comes again with another address or length is counted as a conflict; the
    // newer data and record still win.
    if (record.held && (record.address != address || record.length != count)) ++counters_.conflicts;
    memory_.write(address, data, count);
    if (!record.held) {
        record.held = true;
        ++framesHeld_;
        if (frame > highestHeld_) highestHeld_ = frame;
    }
    // The record keeps the latest address and length. The lowest-missing scan after it only moves
    // up, since nothing clears a held flag until startTransfer.
    record.address = address;
    record.length = count;
    while (lowestMissing_ < frames_.size() && frames_[lowestMissing_].held) ++lowestMissing_;
    ++counters_.gwrStored;
}

bool SimDevice::onRequest(std::uint8_t type, std::uint32_t parameter, const std::uint8_t* payload,
                          std::uint8_t length) {
    // Only the host that answered our hello is listened to.
    if (!hostKnown_ || std::memcmp(layers_.senderAddress(), hostAddress_, kAddressSize) != 0) {
        // A GWR from any other sender is still counted as ignored, so reports show frames heard
        // outside this device's transfer.
        if (type == kMsgGWR) ++counters_.gwrIgnored;
        return false;
    }
    // GWR is handled before the mute check and is never answered, so even a muted device keeps
    // storing frames.
    if (type == kMsgGWR) {
        onGwr(parameter, payload, length);
        return false;
    }
    // Mute overrides everything below, including the refusals of a rejected device.
    if (silentFor(type)) return false;

    // A device that could not verify the host says no where it can.
    if (state_ == DeviceState::Rejected) {
        if (type == kMsgHER) return answer(type, sstp::kHerNok);
        if (type == kMsgPMR) {
            ++counters_.pmrRefusals;
            return answer(type, sstp::kStatusRefused);
        }
        return false;
    }

    switch (type) {
    case kMsgHER:
        // HER is taken from any state past the hello answer, so a new HER restarts the transfer
        // even after a launch or a refusal; an invalid jammer payload is answered fatal and
        // changes nothing.
        if (state_ == DeviceState::Hello || state_ == DeviceState::NotConcerned) return false;
        if (!takeSeed(payload, length)) return answer(type, sstp::kHerFatalError);
        // HER opens a transfer: whatever a transfer before left is dropped.
        startTransfer();
        state_ = DeviceState::Accepted;
        return answer(type, sstp::kStatusOk);

    case kMsgHES:
        // Every HES that reaches here is counted. A repeated HES after success or after a memory
        // fault gets the same result again; only Accepted advances.
        ++counters_.hesAnswers;
        if (state_ == DeviceState::MemoryReady) return answer(type, sstp::kHesSucceeded);
        if (state_ == DeviceState::MemoryFault) return answer(type, sstp::kHesMemoryFault);
        if (state_ != DeviceState::Accepted) return answer(type, sstp::kHesFatalError);
        if (config_.faults.memoryFault) {
            state_ = DeviceState::MemoryFault;
            return answer(type, sstp::kHesMemoryFault);
        }
        if (config_.faults.hesForever) return answer(type, sstp::kHesInProgress);
        // With hesInProgress 2, the first two HES answers say in progress and the third succeeds.
        if (hesLeft_ > 0) {
            --hesLeft_;
            return answer(type, sstp::kHesInProgress);
        }
        state_ = DeviceState::MemoryReady;
        return answer(type, sstp::kHesSucceeded);

    case kMsgHFL: {
        // HFL is answered while memory is ready and also after an HPD outcome, so the host can
        // keep asking for missing frames.
        if (state_ == DeviceState::Crashed) return answer(type, sstp::kHflCrash);
        if (state_ != DeviceState::MemoryReady && state_ != DeviceState::Launched &&
            state_ != DeviceState::HpdRefused) {
            return false;
        }
        if (config_.faults.crashInHfl) {
            state_ = DeviceState::Crashed;
            return answer(type, sstp::kHflCrash);
        }
        std::uint32_t report = lowestMissing_;
        if (config_.faults.hflAlternates) {
            // With hflAlternates, reports alternate between the lowest missing frame and the next
            // missing frame above it, starting with the lowest.
            if (reportSecond_) report = missingAfter(lowestMissing_);
            reportSecond_ = !reportSecond_;
        }
        // The answer value has 16 bits, so higher frame numbers are reported as 0xFFFF.
        if (report > 0xFFFF) report = 0xFFFF;
        ++counters_.hflAnswers;
        // A report below the highest held frame names a hole rather than the end: with frames 0 to
        // 4 and 6 held, report 5 counts as lost.
        if (static_cast<std::int64_t>(report) < highestHeld_) ++counters_.lostReports;
        return answer(type, sstp::kHflReport, static_cast<std::uint16_t>(report));
    }

    case kMsgHPD: {
        // A repeated HPD after a launch or a refusal gets the same outcome, with no new checksum.
        if (state_ == DeviceState::Launched) return answer(type, sstp::kStatusOk);
        if (state_ == DeviceState::HpdRefused) return answer(type, sstp::kStatusRefused);
        if (state_ != DeviceState::MemoryReady) return false;
        if (payload == nullptr || length < 4) {
            ++counters_.malformed;
            return answer(type, sstp::kStatusRefused);
        }
        // The host's checksum is the first four payload bytes, low byte first; both sums are kept
        // in the counters for the report.
        counters_.hpdChecksumHost = static_cast<std::uint32_t>(payload[0]) |
                                    (static_cast<std::uint32_t>(payload[1]) << 8) |
                                    (static_cast<std::uint32_t>(payload[2]) << 16) |
                                    (static_cast<std::uint32_t>(payload[3]) << 24);
        counters_.hpdChecksumOwn = memory_.flashChecksum(flashSize_);
        if (counters_.hpdChecksumOwn != counters_.hpdChecksumHost) {
            state_ = DeviceState::HpdRefused;
            return answer(type, sstp::kStatusRefused);
        }
        state_ = DeviceState::Launched;
        return answer(type, sstp::kStatusOk);
    }

    case kMsgPMR:
        // PMR opens programming from Connected, and is taken again while programming is open; any
        // other state leaves it unanswered.
        if (state_ != DeviceState::Connected && state_ != DeviceState::ConfigOpen) return false;
        if (config_.faults.refusePmr || !takeSeed(payload, length)) {
            ++counters_.pmrRefusals;
            return answer(type, sstp::kStatusRefused);
        }
        // Only the first PMR starts a fresh transfer. A repeated PMR keeps the blocks already
        // written and only takes the new jammer mode and seed.
        if (state_ == DeviceState::Connected) startTransfer();
        state_ = DeviceState::ConfigOpen;
        return answer(type, sstp::kStatusOk);

    case kMsgPWR: {
        if (state_ != DeviceState::ConfigOpen) return false;
        if (payload == nullptr || length == 0) {
            ++counters_.malformed;
            return answer(type, sstp::kStatusRefused);
        }
        ImageBlock block;
        // As with GWR, each PWR block is descrambled from a restarted scrambler; it is then
        // written to memory and kept in arrival order.
        block.address = parameter & sstp::kParameterMask;
        block.data.assign(payload, payload + length);
        if (jammer_ == 1) {
            scrambler_.restart(seed_);
            scrambler_.descramble(block.data.data(), block.data.size());
        }
        memory_.write(block.address, block.data.data(), block.data.size());
        pwr_.push_back(std::move(block));
        ++counters_.pwrWrites;
        return answer(type, sstp::kStatusOk);
    }

    case kMsgPIN:
        // A repeated PIN after configuration is answered OK again.
        if (state_ == DeviceState::Configured) return answer(type, sstp::kStatusOk);
        if (state_ != DeviceState::ConfigOpen) return false;
        state_ = DeviceState::Configured;
        return answer(type, sstp::kStatusOk);

    default:
        return false;
    }
}

}  // namespace dorvane::devsim
