// A host App Host wired to fakes, and a device-side frame builder that makes
// real frames with the same frame layers, so tests go through Phy/Mac/Sck.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/appHost.h"
#include "protocol/eventLog.h"
#include "protocol/frameLayers.h"
#include "protocol/sstp.h"
#include "tests/support/fakes.h"
#include "tests/support/hostPorts.h"

namespace dorvane::test {

// A frame as it went out: the Sck header fields and payload.
struct SentFrame {
    // Each header field is decoded from the same bytes whatever the frame's kind: requests use
    // `parameter`, and answers use `status` and `value`.
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> source, destination;
    std::uint8_t type = 0;
    bool answer = false;
    std::uint32_t parameter = 0;  // requests
    std::uint8_t status = 0;      // answers
    std::uint16_t value = 0;      // answers
    std::vector<std::uint8_t> payload;
};

// Expects a whole frame. The addresses are taken from the bytes between the sstp offsets, and the
// payload runs from kOffsetSckPayload to kPhyHeaderSize plus the length byte.
inline SentFrame parseFrame(const std::vector<std::uint8_t>& raw) {
    SentFrame f;
    f.raw = raw;
    using namespace sstp;
    f.source.assign(raw.begin() + kOffsetSource, raw.begin() + kOffsetDestination);
    f.destination.assign(raw.begin() + kOffsetDestination, raw.begin() + kOffsetSckHeader);
    const std::uint8_t* header = raw.data() + kOffsetSckHeader;
    f.answer = (header[0] & kAnswerBit) != 0;
    f.type = header[0] & kTypeMask;
    // Header bytes 1 to 3 are read little-endian. For example, bytes {t, 0x01, 0x02, 0x03} give
    // parameter 0x030201, status 1 and value 0x0302.
    f.parameter = header[1] | (header[2] << 8) | (header[3] << 16);
    f.status = header[1];
    f.value = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
    const std::size_t length = raw[kOffsetLength];
    f.payload.assign(raw.begin() + kOffsetSckPayload, raw.begin() + kPhyHeaderSize + length);
    return f;
}

// Builds device-side frames (requests and answers) from a given address.
class DeviceFrames {
public:
    // log_ and link_ are declared before layers_, so both exist when layers_ is built from them.
    // The address is copied into own_ in the constructor body, after the layers are made.
    explicit DeviceFrames(const std::uint8_t* address) : log_(nullptr, nullptr), layers_(log_, own_, link_) {
        std::memcpy(own_, address, 8);
    }
    std::vector<std::uint8_t> request(const std::uint8_t* to, std::uint8_t type, std::uint32_t parameter,
                                      const std::vector<std::uint8_t>& payload) {
        // Clearing the frames first means the result is this call's frame, or an empty vector when
        // the layers sent nothing.
        link_.frames.clear();
        layers_.sckSendRequest(to, type, parameter, payload.data(), static_cast<std::uint8_t>(payload.size()));
        return link_.frames.empty() ? std::vector<std::uint8_t>{} : link_.frames.back();
    }
    std::vector<std::uint8_t> answer(const std::uint8_t* to, std::uint8_t type, std::uint8_t status,
                                     std::uint16_t value, const std::vector<std::uint8_t>& payload = {}) {
        link_.frames.clear();
        layers_.sckSendAnswer(to, type, status, value, payload.data(), static_cast<std::uint8_t>(payload.size()));
        return link_.frames.empty() ? std::vector<std::uint8_t>{} : link_.frames.back();
    }
    std::uint8_t own_[8];

private:
    EventLog log_;
    CaptureLink link_;
    FrameLayers layers_;
};

inline std::vector<std::uint8_t> helloPayload(const std::uint8_t nonce[4], std::uint8_t major, std::uint8_t minor,
                                              std::uint8_t corrective, std::uint32_t build,
                                              std::uint16_t configuration, const std::string& name) {
    // The layout is a 4-byte nonce, then major, minor and corrective, then the build as 3
    // little-endian bytes (0x0A0B0C becomes 0C 0B 0A), then the configuration as 2 little-endian
    // bytes, then a name-length byte followed by the name.
    std::vector<std::uint8_t> p = {nonce[0], nonce[1], nonce[2], nonce[3], major, minor, corrective,
                                   static_cast<std::uint8_t>(build), static_cast<std::uint8_t>(build >> 8),
                                   static_cast<std::uint8_t>(build >> 16),
                                   static_cast<std::uint8_t>(configuration),
                                   static_cast<std::uint8_t>(configuration >> 8),
                                   static_cast<std::uint8_t>(name.size())};
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

// Admission that admits (or not) with given minutes and records its calls.
class ScriptedAdmission final : public IDeviceAdmission {
public:
    // Records the product name of each hello evaluated and returns the scripted result, which
    // admits with 5 minutes by default.
    AdmissionResult evaluate(const Hello& hello) override {
        calls.push_back(std::string(hello.productName, hello.productNameLength));
        return result;
    }
    AdmissionResult result{true, 5};
    std::vector<std::string> calls;
};

struct HostFixture {
    // host is declared last, so every fake that ports() wires in is already built when the host is
    // made here.
    HostFixture() : log(&capture, &capture) { host = std::make_unique<AppHost>(ports()); }
    // Every port wired to this fixture's fakes (a test may change one and
    // make the host again).
    AppHost::Ports ports() { return hostPorts(*this, link); }
    void feed(const std::vector<std::uint8_t>& bytes) {
        host->phyReceive(static_cast<std::uint8_t>(bytes.size()), bytes.data());
    }
    // Decodes the newest captured frame, so at least one frame must have been sent.
    SentFrame lastSent() const { return parseFrame(link.frames.back()); }
    // Runs host cycles, advancing the clock 1 ms per cycle.
    void run(std::uint32_t ms) {
        // The clock moves before each cycle, so every cycle sees a tick 1 ms later than the one
        // before. run(0) does nothing.
        for (std::uint32_t i = 0; i < ms; ++i) {
            clock.advance(1);
            host->hostCycle();
        }
    }

    CaptureLog capture;
    EventLog log;
    FakeClock clock;
    // Declared after `clock`, so its calendar starts at 10:00:00.000 on the clock's value when the
    // fixture is made.
    FakeLocalTime localTime{clock};
    FakeRandom random;
    HostSettings settings;
    CaptureLink link;
    FakeConsole console;
    ScriptedAdmission admission;
    FakeImage image;
    FakeKeys keys;
    FakeProgress progress;
    std::unique_ptr<AppHost> host;
};

}  // namespace dorvane::test
