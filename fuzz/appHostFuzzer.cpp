// The App Host's hello and answer handlers, reached the way a link reaches
// them: every message the input describes is wrapped into a well-formed
// frame to the host and fed to the Phy receive entry, so the handlers run on
// the frame buffer they answer over. Between messages the input moves the
// clock, runs host cycles, and presses Hot Start or Give Up, so answers meet
// the sequences in every step.
//
// Input: three set-up bytes (Transfert Mode, package kind, connecting
// minutes), then operations:
//   0 request:  source, type, 3 parameter bytes, length, payload
//   1 answer:   source, type, status, 2 value bytes, length, payload
//   2 wait:     16-bit milliseconds, one host cycle
//   3 cycles:   count; that many 1 ms host cycles
//   4 Hot Start, 5 Give Up
// A source byte below 0xF0 picks one of four devices; otherwise 8 raw bytes
// follow.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "protocol/appHost.h"
#include "protocol/deviceAdmission.h"
#include "protocol/eventLog.h"
#include "tests/support/fakes.h"
#include "tests/support/hostPorts.h"

namespace {

using namespace dorvane;
using namespace dorvane::test;

class NullSink final : public ILogSink {
public:
    void appendLine(const char*, LogColour) override {}
};

class CountingLink final : public ILinkSender {
public:
    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        if (count < 3 || count > FrameLayers::kFrameSize) __builtin_trap();
        sent += count;
        return true;
    }
    std::uint64_t sent = 0;
};

// The host's surroundings; the ports are wired as the test rigs wire them.
struct Rig {
    NullSink sink;
    CaptureLog dates;
    EventLog log{&sink, &dates};
    FakeClock clock;
    FakeRandom random;
    HostSettings settings;
    CountingLink link;
    FakeConsole console;
    FakeProgress progress;
    FakeGrid grid;
    FakeControls controls;
    FakeKeys keys;
    FakeImage image;
    FakeLocalTime admissionTime{clock};  // the admission's clock only: the results carry no times
    DeviceAdmission admission{grid, controls, settings, &admissionTime};
};

const std::uint8_t kDevices[4][kAddressSize] = {
    {0xA0, 0, 0, 0, 0, 0, 0, 1},
    {0xA0, 0, 0, 0, 0, 0, 0, 2},
    {0xA0, 0, 0, 0, 0, 0, 0, 3},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

void readSource(dorvane::fuzz::ByteReader& in, std::uint8_t out[kAddressSize]) {
    const std::uint8_t pick = in.byte();
    if (pick < 0xF0) {
        std::memcpy(out, kDevices[pick & 3], kAddressSize);
    } else {
        for (std::size_t i = 0; i < kAddressSize; ++i) out[i] = in.byte();
    }
}

// Wraps an Sck message into a frame from source to the host and delivers it.
void deliver(AppHost& host, const std::uint8_t* hostAddress, const std::uint8_t source[kAddressSize],
             const std::uint8_t header[4], std::string_view payload) {
    std::uint8_t frame[FrameLayers::kFrameSize];
    const std::size_t n = payload.size() < FrameLayers::kMaxSckPayload ? payload.size() : FrameLayers::kMaxSckPayload;
    const std::uint8_t length = static_cast<std::uint8_t>(16 + 4 + n);
    frame[0] = FrameLayers::kStartByte;
    frame[1] = length;
    std::memcpy(frame + 2, source, kAddressSize);
    std::memcpy(frame + 10, hostAddress, kAddressSize);
    std::memcpy(frame + 18, header, 4);
    std::memcpy(frame + 22, payload.data(), n);
    std::uint8_t sum = 0;
    for (std::uint8_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + frame[2 + i]);
    frame[2 + length] = static_cast<std::uint8_t>(-sum);
    host.phyReceive(static_cast<std::uint8_t>(length + 3), frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dorvane::fuzz::ByteReader in(data, size);

    Rig r;
    r.random.fixed = 3;
    r.settings.transfertMode = static_cast<std::uint8_t>(in.byte() % 3);
    FakeKeyRecord record{};
    std::memcpy(record.address, kDevices[1], kAddressSize);
    for (int i = 0; i < 16; ++i) record.nwk[i] = record.app[i] = record.appKey[i] = static_cast<std::uint8_t>(i * 7);
    r.keys.records.push_back(record);

    // Package kind: 0 firmware, 1 configuration, 2 none loaded.
    const std::uint8_t kind = static_cast<std::uint8_t>(in.byte() % 3);
    r.image.valid = kind != 2;
    r.image.record.major = 2;
    if (kind == 1) r.image.record.configuration = 7;
    for (std::uint32_t b = 0; b < 5; ++b) {
        FakeBlock block{0x4400 + 64 * b, std::vector<std::uint8_t>(b == 4 ? 20 : 64, static_cast<std::uint8_t>(b))};
        r.image.blocks.push_back(block);
    }
    r.image.sum = 0x12345678;
    r.controls.minutes = static_cast<std::uint8_t>(in.byte() % 4);

    r.admission.setImage(&r.image);
    r.admission.setKeyStore(&r.keys);
    AppHost host(hostPorts(r, r.link));
    host.hostCycle();

    while (!in.empty()) {
        switch (in.byte() % 6) {
        case 0: {
            std::uint8_t source[kAddressSize];
            readSource(in, source);
            const std::uint8_t header[4] = {static_cast<std::uint8_t>(in.byte() & 0x7F), in.byte(), in.byte(),
                                            in.byte()};
            const std::uint8_t length = in.byte();
            deliver(host, r.settings.hostAddress, source, header, in.take(length));
            break;
        }
        case 1: {
            std::uint8_t source[kAddressSize];
            readSource(in, source);
            const std::uint8_t header[4] = {static_cast<std::uint8_t>(in.byte() | 0x80), in.byte(), in.byte(),
                                            in.byte()};
            const std::uint8_t length = in.byte();
            deliver(host, r.settings.hostAddress, source, header, in.take(length));
            break;
        }
        case 2:
            r.clock.advance(in.u16());
            host.hostCycle();
            break;
        case 3: {
            const unsigned count = in.byte() * 4u;
            for (unsigned i = 0; i < count; ++i) {
                r.clock.advance(1);
                host.hostCycle();
            }
            break;
        }
        case 4:
            host.startNow();
            break;
        case 5:
            host.giveUp();
            break;
        }
        if (host.deviceCount() > AppHost::kMaxDevices || host.currentIndex() > AppHost::kMaxDevices) __builtin_trap();
    }
    return 0;
}
