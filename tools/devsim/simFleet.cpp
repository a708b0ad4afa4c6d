/*
 * Plays the shared medium between one host link and a fleet of simulated devices, as a queue of
 * timed events. Frames from the host (send, fromHost) and from devices (fromDevice, with the fleet
 * as their outlet) are stamped with a delivery time from the latencies and delays, then queued.
 * Periodic Hello events drive each device's hellos. poll is called repeatedly, with msUntilNext
 * telling how long to wait, and delivers each due event, applying per-device losses, deafness and
 * corruption on the way to devices. report, reportLine and allFinal judge devices against the
 * image identity and expected image, and the free functions build device configurations and that
 * identity from text.
 */
#include "tools/devsim/simFleet.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/sstp.h"

namespace dorvane::devsim {

namespace {
// Packs the address bytes into one key, first byte most significant, for the address index.
std::uint64_t addressKey(const std::uint8_t* a) {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < kAddressSize; ++i) k = k << 8 | a[i];
    return k;
}

// A whole Phy frame with room for an Sck header: start byte, length, and
// the length's bytes plus the checksum present.
bool wholeFrame(const std::uint8_t* bytes, std::size_t count) {
    // The length byte counts the bytes after the Phy header, and one checksum byte follows them;
    // the frame must also be at least as long as all headers together.
    return count >= sstp::kFrameHeadersSize && bytes[0] == sstp::kStartByte &&
           static_cast<std::size_t>(bytes[sstp::kOffsetLength]) + sstp::kPhyHeaderSize + 1 <= count;  // + checksum
}

bool isGwr(const std::uint8_t* bytes, std::size_t count) {
    // The length must cover the Mac and Sck headers and the frame number, so gwrFrameNumber can
    // read it.
    return wholeFrame(bytes, count) && bytes[sstp::kOffsetSckHeader] == sstp::kMsgGWR &&
           bytes[sstp::kOffsetLength] >= sstp::kMacHeaderSize + sstp::kSckHeaderSize + sstp::kGwrFrameNumberSize;
}

// The frame number is the first two Sck payload bytes, low byte first.
std::uint16_t gwrFrameNumber(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[sstp::kOffsetSckPayload] |
                                      (bytes[sstp::kOffsetSckPayload + 1] << 8));
}
}  // namespace

SimFleet::SimFleet(IClock& clock, IHostLink& host, const FleetOptions& options)
    : clock_(clock), host_(host), options_(options), rng_(options.seed) {}

SimFleet::~SimFleet() = default;

std::uint64_t SimFleet::clockNow() {
    // Extends the clock's 32-bit tick into a 64-bit time that keeps counting across the wrap: with
    // a last tick of 0xFFFFFFF0 and a tick of 0x10, now_ grows by 0x20. The first call starts the
    // time at the tick itself.
    const std::uint32_t tick = clock_.tickCount();
    if (!clockStarted_) {
        clockStarted_ = true;
        now_ = tick;
    } else {
        now_ += static_cast<std::uint32_t>(tick - lastTick_);  // across the 32-bit wrap
    }
    lastTick_ = tick;
    return now_;
}

bool SimFleet::draw(double p) {
    // Certain outcomes consume no draw, so the generator is used only where chance decides.
    if (p <= 0.0) return false;
    if (p >= 1.0) return true;
    // 9007199254740992 is 2^53. With a 64-bit draw, its top 53 bits times 2^-53 give u in [0, 1),
    // so the result is true with probability p.
    const double u = static_cast<double>(rng_() >> 11) * (1.0 / 9007199254740992.0);
    return u < p;
}

void SimFleet::schedule(Event& e) {
    // Each event is stamped with a rising order number along with its time.
    e.order = order_++;
    queue_.push(e);
}

SimDevice& SimFleet::add(const DeviceConfig& config) {
    Slot slot;
    const std::size_t index = slots_.size();
    // Each device gets its own seed from the fleet seed and its index, so runs repeat while
    // devices draw different nonces; the fleet is every device's outlet.
    slot.device = std::make_unique<SimDevice>(config, index, options_.flashSize,
                                              options_.seed * 0x100000001B3ull + index + 1,
                                              static_cast<IDeviceOutlet&>(*this));
    byAddress_.emplace(addressKey(config.address), index);
    slots_.push_back(std::move(slot));

    Event e{};
    e.kind = Kind::Hello;
    e.device = static_cast<std::int32_t>(index);
    // An interval of 0 is taken as 1 ms, which also keeps the modulo below defined.
    const std::uint32_t interval = options_.helloIntervalMs > 0 ? options_.helloIntervalMs : 1;
    // The first hello falls at a random point in the first interval; otherwise devices start at
    // index + 1 ms, one millisecond apart.
    e.time = clockNow() + (options_.randomFirstHello ? rng_() % interval : index + 1);
    schedule(e);
    return *slots_.back().device;
}

bool SimFleet::send(const std::uint8_t* bytes, std::uint8_t count) {
    fromHost(bytes, count);
    return true;
}

void SimFleet::fromHost(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0) return;
    // Events hold an 8-bit count, so longer input is cut to 255 bytes.
    if (count > 255) count = 255;
    const std::uint64_t now = clockNow();
    ++hostFrames_;
    // Per-type counts use whole frames only, where the Sck header byte is present.
    if (wholeFrame(bytes, count)) ++hostFramesByType_[bytes[sstp::kOffsetSckHeader] & sstp::kTypeMask];
    if (options_.trace) {
        trace_.push_back(TraceEntry{now, true, -1, std::vector<std::uint8_t>(bytes, bytes + count), false});
    }

    Event e{};
    e.kind = Kind::ToDevices;
    e.time = now + options_.latencyToDevicesMs;
    e.count = static_cast<std::uint8_t>(count);
    std::memcpy(e.bytes, bytes, count);
    // A GWR frame number broadcast before is marked as a resend, so gwrNumbered_ counts distinct
    // frame numbers only.
    if (isGwr(bytes, count)) {
        const std::uint16_t frame = gwrFrameNumber(bytes);
        if (frame >= broadcastBefore_.size()) broadcastBefore_.resize(static_cast<std::size_t>(frame) + 1, false);
        e.resend = broadcastBefore_[frame];
        if (!e.resend) ++gwrNumbered_;
        broadcastBefore_[frame] = true;
    }
    schedule(e);
}

void SimFleet::fromDevice(SimDevice& device, const std::uint8_t* bytes, std::uint8_t count, bool answer) {
    Slot& slot = slots_[device.index()];
    const std::uint64_t now = clockNow();
    const DeviceFaults& faults = device.config().faults;
    // A device's own loss rate overrides the fleet's when it is not negative.
    const double p = faults.lossToHost >= 0.0 ? faults.lossToHost : options_.lossToHost;
    const bool lost = draw(p);
    bool late = false;
    if (answer) {
        ++slot.answers;
        // Only answers are counted and may be delayed. With lateEvery 0 or 1 every answer is
        // delayed; with lateEvery 3, answers 3, 6 and 9 are. Hellos keep the plain latency.
        late = faults.lateEvery <= 1 || slot.answers % faults.lateEvery == 0;
    }
    // Lost frames are traced too, flagged as lost, before they are dropped.
    if (options_.trace) {
        trace_.push_back(TraceEntry{now, false, static_cast<std::int32_t>(device.index()),
                                    std::vector<std::uint8_t>(bytes, bytes + count), lost});
    }
    if (lost) {
        ++slot.medium.lostToHost;
        return;
    }
    Event e{};
    e.kind = Kind::ToHost;
    e.device = static_cast<std::int32_t>(device.index());
    e.time = now + options_.latencyToHostMs + (late ? faults.answerDelayMs : 0);
    e.count = count;
    std::memcpy(e.bytes, bytes, count);
    schedule(e);
    // Counted until poll hands the frame to the host, so allFinal waits for answers still on their
    // way.
    ++toHostInFlight_;
}

// Faults apply in this order: deafness for a frame number, the periodic GWR loss, the random loss
// for any frame, then the one-time corruption. The first fault that drops a copy ends the
// delivery.
void SimFleet::deliverTo(Slot& slot, const Event& e, bool gwr, std::uint16_t frame) {
    const DeviceFaults& faults = slot.device->config().faults;
    if (gwr) {
        ++slot.gwrCopies;
        // deafSeen keeps, for each deafness entry, how many copies of its frame have been dropped
        // so far.
        if (slot.deafSeen.size() < faults.deaf.size()) slot.deafSeen.resize(faults.deaf.size(), 0);
        for (std::size_t k = 0; k < faults.deaf.size(); ++k) {
            // An entry drops copies of its frame until its count is reached; kEveryCopy is too
            // large to be reached in practice.
            if (faults.deaf[k].frame != frame || slot.deafSeen[k] >= faults.deaf[k].copies) continue;
            ++slot.deafSeen[k];
            ++slot.medium.deafDropped;
            return;
        }
        // gwrCopies counts every GWR copy offered, deaf-dropped ones included: with a period of 4,
        // copies 4, 8 and 12 are lost.
        if (faults.gwrLossPeriod > 0 && slot.gwrCopies % faults.gwrLossPeriod == 0) {
            ++slot.medium.lostToDevice;
            return;
        }
    }
    if (draw(faults.lossToDevice >= 0.0 ? faults.lossToDevice : options_.lossToDevices)) {
        ++slot.medium.lostToDevice;
        return;
    }
    ++slot.medium.framesIn;
    if (gwr) {
        ++slot.medium.gwrIn;
        if (e.resend) ++slot.medium.resentIn;
        // Only the first copy of the frame to get through is corrupted, and only when it carries a
        // data byte; later copies arrive intact.
        if (faults.corruptFrame >= 0 && frame == faults.corruptFrame && !slot.corruptDone &&
            e.count > sstp::kOffsetSckPayload + sstp::kGwrFrameNumberSize + 1) {
            // Flip the first data byte and make the Phy checksum good again.
            std::uint8_t copy[255];
            // The change is made on a copy, because the same event still goes to the other
            // devices.
            std::memcpy(copy, e.bytes, e.count);
            copy[sstp::kOffsetSckPayload + sstp::kGwrFrameNumberSize] ^= 0x5A;
            const std::uint8_t length = copy[1];
            std::uint8_t sum = 0;
            for (std::uint8_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + copy[2 + i]);
            // The checksum is the negated sum of the length bytes, so those bytes plus the
            // checksum sum to zero modulo 256 again.
            copy[2 + length] = static_cast<std::uint8_t>(-sum);
            slot.corruptDone = true;
            ++slot.medium.corrupted;
            slot.device->receive(copy, e.count);
            return;
        }
    }
    slot.device->receive(e.bytes, e.count);
}

void SimFleet::deliverToDevices(const Event& e) {
    // Bytes too short to be a whole frame have no readable destination and go to every device.
    const bool whole = wholeFrame(e.bytes, e.count);
    const bool gwr = isGwr(e.bytes, e.count);
    const std::uint16_t frame = gwr ? gwrFrameNumber(e.bytes) : 0;
    bool broadcast = true;
    if (whole) {
        const std::uint8_t* destination = e.bytes + sstp::kOffsetDestination;
        broadcast = std::memcmp(destination, kBroadcastAddress, kAddressSize) == 0;
        if (!broadcast) {
            // A frame for one address: the others would hear it and drop it
            // in their Mac layer, which changes nothing for them.
            const auto it = byAddress_.find(addressKey(destination));
            // A frame for one address gets no GWR faults, and a frame for an unknown address
            // reaches no device.
            if (it != byAddress_.end()) deliverTo(slots_[it->second], e, false, 0);
            return;
        }
    }
    // Broadcasts go to each device in turn, with its own faults and its own loss draws.
    for (Slot& slot : slots_) deliverTo(slot, e, gwr, frame);
}

void SimFleet::poll() {
    const std::uint64_t now = clockNow();
    // Due events are taken in queue order until the head lies in the future. An event that a
    // delivery schedules for a time already due is handled in this same call.
    while (!queue_.empty() && queue_.top().time <= now) {
        const Event e = queue_.top();
        queue_.pop();
        switch (e.kind) {
        case Kind::ToDevices:
            deliverToDevices(e);
            break;
        case Kind::ToHost:
            --toHostInFlight_;
            host_.toHost(e.bytes, e.count);
            break;
        case Kind::Hello: {
            SimDevice& d = *slots_[e.device].device;
            // A device that no longer wants hellos ends its chain, since no further Hello event is
            // scheduled for it here.
            if (!d.wantsHello()) break;
            d.sayHello();
            Event next = e;
            next.time = now + (options_.helloIntervalMs > 0 ? options_.helloIntervalMs : 1);
            schedule(next);
            break;
        }
        }
    }
}

std::int64_t SimFleet::msUntilNext() {
    // -1 when nothing is queued, 0 when the next event is already due.
    if (queue_.empty()) return -1;
    const std::uint64_t now = clockNow();
    const std::uint64_t t = queue_.top().time;
    return t <= now ? 0 : static_cast<std::int64_t>(t - now);
}

DeviceReport SimFleet::report(std::size_t i) const {
    const Slot& slot = slots_[i];
    const SimDevice& d = *slot.device;
    DeviceReport r;
    const DeviceConfig& c = d.config();
    std::memcpy(r.address, c.address, kAddressSize);
    r.product = c.product;
    r.versionBefore[0] = r.versionAfter[0] = c.major;
    r.versionBefore[1] = r.versionAfter[1] = c.minor;
    r.versionBefore[2] = r.versionAfter[2] = c.corrective;
    r.buildBefore = r.buildAfter = c.build;
    r.configurationBefore = r.configurationAfter = c.configuration;
    r.state = d.state();
    r.mute = d.isMute();
    r.hasData = !d.memory().empty();
    // With no image identity, every device counts as being of the image's product.
    r.ofImageProduct = !identity_.known || identity_.product == c.product;
    r.imageExpected = r.ofImageProduct;
    if (identity_.known && identity_.configuration == 0xFFFF) {
        const auto version = [](unsigned a, unsigned b, unsigned c2, std::uint32_t build) {
            return (std::uint64_t{a} << 48) | (std::uint64_t{b} << 40) | (std::uint64_t{c2} << 32) | build;
        };
        r.imageExpected = r.imageExpected && version(c.major, c.minor, c.corrective, c.build) <
                                                 version(identity_.major, identity_.minor, identity_.corrective,
                                                         identity_.build);
    }
    // The after-values change only for devices that reached Launched or Configured, and take the
    // image's version or configuration.
    if (identity_.known && r.state == DeviceState::Launched) {
        r.versionAfter[0] = identity_.major;
        r.versionAfter[1] = identity_.minor;
        r.versionAfter[2] = identity_.corrective;
        r.buildAfter = identity_.build;
    }
    if (identity_.known && r.state == DeviceState::Configured) r.configurationAfter = identity_.configuration;
    // firstDifference returning false means no difference, so imageMatch needs data, the image's
    // product and equal memory.
    r.imageMatch = r.hasData && r.ofImageProduct && !d.memory().firstDifference(expected_, r.firstDifference);
    if (!r.hasData) r.firstDifference = 0;
    r.framesHeld = d.framesHeld();
    r.device = d.counters();
    r.medium = slot.medium;
    return r;
}

std::string SimFleet::reportLine(std::size_t i) const {
    const DeviceReport r = report(i);
    char line[480];
    int n = std::snprintf(line, sizeof line, "device 0x");
    // n adds up what each snprintf wrote, so it points at the next free character.
    for (std::size_t b = 0; b < kAddressSize; ++b) n += std::snprintf(line + n, sizeof line - n, "%02X", r.address[b]);
    n += std::snprintf(line + n, sizeof line - n, " product=%.60s version=%u.%u.%u.%" PRIu32, r.product.c_str(),
                       r.versionBefore[0], r.versionBefore[1], r.versionBefore[2], r.buildBefore);
    if (std::memcmp(r.versionBefore, r.versionAfter, 3) != 0 || r.buildBefore != r.buildAfter) {
        n += std::snprintf(line + n, sizeof line - n, "->%u.%u.%u.%" PRIu32, r.versionAfter[0], r.versionAfter[1],
                           r.versionAfter[2], r.buildAfter);
    }
    n += std::snprintf(line + n, sizeof line - n, " config=%u", r.configurationBefore);
    if (r.configurationAfter != r.configurationBefore) {
        n += std::snprintf(line + n, sizeof line - n, "->%u", r.configurationAfter);
    }
    // none without data, written for data of another product, otherwise match or mismatch against
    // the expected image.
    const char* image = !r.hasData ? "none" : !r.ofImageProduct ? "written" : r.imageMatch ? "match" : "mismatch";
    // lost-in adds random and periodic losses to deaf drops.
    n += std::snprintf(line + n, sizeof line - n,
                       " state=%s image=%s frames=%" PRIu32 " resent=%" PRIu32 " held=%" PRIu32 " asked=%" PRIu32
                       " pwr=%" PRIu32 " lost-in=%" PRIu32 " lost-out=%" PRIu32,
                       stateName(r.state), image, r.medium.gwrIn, r.medium.resentIn, r.framesHeld,
                       r.device.lostReports, r.device.pwrWrites, r.medium.lostToDevice + r.medium.deafDropped,
                       r.medium.lostToHost);
    if (r.hasData && r.ofImageProduct && !r.imageMatch) {
        n += std::snprintf(line + n, sizeof line - n, " first-difference=0x%06" PRIX32, r.firstDifference);
    }
    if (r.mute) std::snprintf(line + n, sizeof line - n, " mute");
    return line;
}

bool SimFleet::allFinal() const {
    // A device the host never answers (not to be updated: another product,
    // a version as new as the image's) stays at hello for good. It is done
    // once a transfer has run without it: some device took part, and every
    // one that did has come to its end.
    // A frame a device sent is still on its way to the host (the last
    // answer of a transfer, scheduled a moment after the request came): the
    // host has not heard it yet, so nothing is over.
    if (toHostInFlight_ != 0) return false;
    // A transfer ran once any non-mute device left Hello for a state other than Rejected or
    // NotConcerned.
    bool transferRan = false;
    for (const Slot& slot : slots_) {
        const SimDevice& device = *slot.device;
        if (device.isMute()) continue;
        const DeviceState state = device.state();
        if (state != DeviceState::Hello && state != DeviceState::Rejected && state != DeviceState::NotConcerned)
            transferRan = true;
    }
    // A device meant to get the image (when the image is known) is not left
    // alone: one that missed this transfer is still to be updated by the
    // next, and is not done until it has been.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const SimDevice& device = *slots_[i].device;
        // Mute devices and those in a final state never hold the fleet back.
        if (device.isMute() || device.isFinal()) continue;
        // A device still in Hello is let go only after a transfer ran, and only when no identity
        // is known or the image is not meant for it.
        if (transferRan && device.state() == DeviceState::Hello && (!identity_.known || !report(i).imageExpected))
            continue;
        return false;
    }
    return true;
}

namespace {
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
    // A leading digit is required because strtoull accepts signs and spaces; errno catches
    // overflow, and end rejects trailing characters.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out <= max;
}

// "A.B.C.BUILD", each part a decimal number within its limit.
bool parseVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor, std::uint8_t& corrective,
                  std::uint32_t& build) {
    unsigned long long parts[4] = {};
    const unsigned long long limits[4] = {255, 255, 255, 0xFFFFFF};
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        // The first three parts end at a dot and the fourth takes the rest, so "1.2.3.4.5" fails
        // on "4.5".
        const std::size_t dot = k < 3 ? text.find('.', start) : std::string::npos;
        if (k < 3 && dot == std::string::npos) return false;
        if (!parseNumber(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), limits[k],
                         parts[k])) {
            return false;
        }
        start = dot + 1;
    }
    major = static_cast<std::uint8_t>(parts[0]);
    minor = static_cast<std::uint8_t>(parts[1]);
    corrective = static_cast<std::uint8_t>(parts[2]);
    build = static_cast<std::uint32_t>(parts[3]);
    return true;
}
}  // namespace

bool parseDeviceGroup(const std::string& text, DeviceGroup& group, std::string& error) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // The error starts with the expected form and each failing check adds its limit; success
    // clears it, and group is written only on success.
    error = "\"" + text + "\": N:PRODUCT:A.B.C.BUILD[:CONFIG]";
    if (fields.size() < 3 || fields.size() > 4) return false;
    DeviceGroup g;
    unsigned long long n = 0;
    if (!parseNumber(fields[0], 100000, n) || n == 0) {
        error += ", N from 1 to 100000";
        return false;
    }
    g.count = static_cast<std::size_t>(n);
    if (fields[1].empty() || fields[1].size() > 60) {
        error += ", PRODUCT of 1 to 60 characters";
        return false;
    }
    g.product = fields[1];
    if (!parseVersion(fields[2], g.major, g.minor, g.corrective, g.build)) {
        error += ", A, B, C from 0 to 255 and BUILD below 16777216";
        return false;
    }
    if (fields.size() == 4) {
        if (!parseNumber(fields[3], 65535, n)) {
            error += ", CONFIG from 0 to 65535";
            return false;
        }
        g.configuration = static_cast<std::uint16_t>(n);
    }
    group = g;
    error.clear();
    return true;
}

bool devicesFromGroups(const std::vector<DeviceGroup>& groups, std::uint64_t addressBase,
                       const std::vector<KeyRecord>& keys, std::vector<DeviceConfig>& devices, std::string& error) {
    std::uint64_t total = 0;
    for (const DeviceGroup& g : groups) total += g.count;
    // Groups are summed before any device is built, so limits apply to the fleet as a whole.
    if (total == 0 || total > 100000) {
        error = "the fleet must hold 1 to 100000 devices";
        return false;
    }
    // The last address, base + total - 1, must fit in 64 bits: for a total of 3, the base may be
    // at most FFFFFFFFFFFFFFFD.
    if (addressBase > ~0ull - (total - 1)) {
        error = "the addresses of " + std::to_string(total) + " devices run past FFFFFFFFFFFFFFFF";
        return false;
    }
    // devices is cleared only after the checks pass, so a failure leaves it as it was.
    devices.clear();
    std::uint64_t address = addressBase;
    for (const DeviceGroup& g : groups) {
        // Addresses run on across groups in their given order, one per device.
        for (std::size_t k = 0; k < g.count; ++k, ++address) {
            DeviceConfig c;
            for (std::size_t b = 0; b < kAddressSize; ++b) {
                // Each address is written most significant byte first.
                c.address[b] = static_cast<std::uint8_t>(address >> (8 * (kAddressSize - 1 - b)));
            }
            c.product = g.product;
            c.major = g.major;
            c.minor = g.minor;
            c.corrective = g.corrective;
            c.build = g.build;
            c.configuration = g.configuration;
            // The first key record with the device's address fills its three keys; a device with
            // no record keeps the keys DeviceConfig starts with.
            for (const KeyRecord& r : keys) {
                if (std::memcmp(r.address, c.address, kAddressSize) != 0) continue;
                std::memcpy(c.keys[0], r.nwkSKey, 16);
                std::memcpy(c.keys[1], r.appSKey, 16);
                std::memcpy(c.keys[2], r.appKey, 16);
                break;
            }
            devices.push_back(c);
        }
    }
    return true;
}

bool imageIdentityFromFileName(const std::string& path, ImageIdentity& identity) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || (name[0] != 'V' && name[0] != 'C')) return false;
    const std::size_t underscore = name.find('_');
    if (underscore == std::string::npos) return false;
    // The numbers: A.B.C.BUILD, or A.B.C.BUILD.BUILD2 (the larger build counts).
    std::string numbers = name.substr(1, underscore - 1);
    ImageIdentity id;
    std::uint32_t second = 0;
    const std::size_t dots = static_cast<std::size_t>(std::count(numbers.begin(), numbers.end(), '.'));
    if (dots == 4) {
        const std::size_t last = numbers.rfind('.');
        unsigned long long n = 0;
        if (!parseNumber(numbers.substr(last + 1), 0xFFFFFF, n)) return false;
        second = static_cast<std::uint32_t>(n);
        numbers.resize(last);
    }
    if (!parseVersion(numbers, id.major, id.minor, id.corrective, id.build)) return false;
    if (second > id.build) id.build = second;
    const std::size_t dot = name.find('.', underscore + 1);
    // The product runs from the underscore to the next dot, or to the end of the name.
    id.product = name.substr(underscore + 1, dot == std::string::npos ? std::string::npos : dot - underscore - 1);
    if (id.product.empty()) return false;
    if (name[0] == 'C') {
        // C1.2.3.4_PROD.12.txt: the configuration number follows the product's dot.
        if (dot == std::string::npos) return false;
        const std::size_t end = name.find('.', dot + 1);
        unsigned long long n = 0;
        // The configuration is capped at 65534, so a configuration identity never carries the
        // 0xFFFF that report takes for firmware.
        if (!parseNumber(name.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1), 65534, n)) {
            return false;
        }
        id.configuration = static_cast<std::uint16_t>(n);
    }
    id.known = true;
    // identity is written only when the whole name parses.
    identity = id;
    return true;
}

}  // namespace dorvane::devsim
