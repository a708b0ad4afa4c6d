// A fleet of simulated devices on one shared medium. A frame from the host
// reaches every device it is addressed to (all of them for the broadcast
// address), each through its own draw of the host-to-device loss; a device's
// frame reaches the host through a draw of the device-to-host loss. Time is
// the shared clock's: the fleet delivers what is due whenever it is polled,
// so with a fake clock a whole transfer runs in milliseconds.
//
// The host's side is a seam: in-process the fleet is the host's link sender
// and hands frames up to the host's Phy receive entry; over UDP the program
// carries them in datagrams.
#pragma once

#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/ports.h"
#include "protocol/sstp.h"
#include "tools/devsim/simDevice.h"
#include "tools/devsim/simMemory.h"
#include "tools/devsim/textFiles.h"

namespace dorvane::devsim {

// A group of alike devices: count devices of one product, version and
// configuration number.
struct DeviceGroup {
    std::size_t count = 1;
    std::string product = "PROD";
    std::uint8_t major = 1, minor = 0, corrective = 0;
    std::uint32_t build = 0;  // 24-bit
    std::uint16_t configuration = 0xFFFF;
};

// "N:PRODUCT:A.B.C.BUILD[:CONFIG]": N from 1 to 100000, PRODUCT 1 to 60
// characters without ":", A, B, C below 256, BUILD below 2^24, CONFIG
// 0..65535. False with a message on anything else.
bool parseDeviceGroup(const std::string& text, DeviceGroup& group, std::string& error);

// The devices of the groups in order, numbered across the groups: device i
// has the address addressBase + i (first byte most significant), and the
// keys of the keys list's first record for that address (zero keys when the
// list holds none). False when the groups hold more than 100000 devices or
// the addresses would run past FFFFFFFFFFFFFFFF.
bool devicesFromGroups(const std::vector<DeviceGroup>& groups, std::uint64_t addressBase,
                       const std::vector<KeyRecord>& keys, std::vector<DeviceConfig>& devices, std::string& error);

// What the image is: its product and version. A device of another product
// is not meant to hold it; a device that launched it runs its version, a
// device that was configured with it holds its configuration number.
struct ImageIdentity {
    bool known = false;
    std::string product;
    std::uint8_t major = 0, minor = 0, corrective = 0;
    std::uint32_t build = 0;
    std::uint16_t configuration = 0xFFFF;  // 65535: a firmware image
};

// From a firmware file name, directory and extension allowed:
// "V1.2.3.4_PROD.txt" (firmware; "V1.2.3.4.7_..." keeps the larger build)
// or "C1.2.3.4_PROD.12.txt" (configuration 12). False for any other name.
bool imageIdentityFromFileName(const std::string& path, ImageIdentity& identity);

// The fleet's way to the host.
class IHostLink {
public:
    virtual ~IHostLink() = default;
    virtual void toHost(const std::uint8_t* bytes, std::uint8_t count) = 0;
};

struct FleetOptions {
    // Per frame and per direction: the chance that one frame does not reach
    // one receiver. Host to device is drawn for every device that would
    // receive the frame; device to host once per frame.
    double lossToDevices = 0.0;
    double lossToHost = 0.0;
    std::uint64_t seed = 1;
    std::uint32_t helloIntervalMs = 1000;
    // First hellos at random points of the first interval (a fleet switched
    // on at once does not speak in one burst); off: device i first speaks
    // i ms after it was added, so the host admits them in the order added.
    bool randomFirstHello = true;
    std::uint32_t flashSize = kFlash256k;
    std::uint32_t latencyToDevicesMs = 0;
    std::uint32_t latencyToHostMs = 0;
    bool trace = false;
};

// Everything that crossed the medium, when tracing.
struct TraceEntry {
    std::uint64_t time = 0;
    bool fromHost = false;
    std::int32_t device = -1;  // the sender (device frames) or -1 (host frames)
    std::vector<std::uint8_t> bytes;
    bool lost = false;         // a device frame that did not reach the host
};

struct MediumCounters {
    std::uint32_t framesIn = 0;          // frames from the host that reached the device
    std::uint32_t gwrIn = 0;             // GWR copies that reached it
    std::uint32_t resentIn = 0;          // of those, frames the host had broadcast before
    std::uint32_t lostToDevice = 0;
    std::uint32_t lostToHost = 0;
    std::uint32_t deafDropped = 0;
    std::uint32_t corrupted = 0;
};

struct DeviceReport {
    std::uint8_t address[kAddressSize] = {};
    std::string product;
    // Version and configuration number the device said hello with, and what
    // it runs at the end (the image's, once it launched or was configured
    // with an image of known identity).
    std::uint8_t versionBefore[3] = {};
    std::uint32_t buildBefore = 0;
    std::uint16_t configurationBefore = 0xFFFF;
    std::uint8_t versionAfter[3] = {};
    std::uint32_t buildAfter = 0;
    std::uint16_t configurationAfter = 0xFFFF;
    DeviceState state = DeviceState::Hello;
    bool mute = false;
    bool hasData = false;
    // The device is of the image's product (true when the image's identity
    // is not known): only then is its memory compared with the image.
    bool ofImageProduct = true;
    // The device is meant to end with the image: of the image's product and,
    // for a firmware image of known version, older than it (the host leaves
    // a device as new as the image alone).
    bool imageExpected = true;
    bool imageMatch = false;
    std::uint32_t firstDifference = 0;
    std::uint32_t framesHeld = 0;
    DeviceCounters device;
    MediumCounters medium;
};

class SimFleet final : public ILinkSender, private IDeviceOutlet {
public:
    SimFleet(IClock& clock, IHostLink& host, const FleetOptions& options);
    ~SimFleet() override;

    SimDevice& add(const DeviceConfig& config);
    std::size_t size() const { return slots_.size(); }
    SimDevice& device(std::size_t i) { return *slots_[i].device; }
    const SimDevice& device(std::size_t i) const { return *slots_[i].device; }

    // A frame from the host onto the medium (the host's link send routine
    // in-process; a datagram's bytes over UDP).
    bool send(const std::uint8_t* bytes, std::uint8_t count) override;
    void fromHost(const std::uint8_t* bytes, std::size_t count);

    // Delivers everything due by now: frames to devices, frames to the host,
    // hellos.
    void poll();
    // Milliseconds until the next thing is due (0: due now), or -1 when
    // nothing is scheduled.
    std::int64_t msUntilNext();

    // The memory every device should end with.
    void setExpectedImage(const std::vector<ImageBlock>& blocks) { expected_ = SimMemory::fromBlocks(blocks); }
    const SimMemory& expectedImage() const { return expected_; }
    void setImageIdentity(const ImageIdentity& identity) { identity_ = identity; }
    const ImageIdentity& imageIdentity() const { return identity_; }

    DeviceReport report(std::size_t i) const;
    // "device 0x<16 hex> product=P version=A.B.C.D[->A.B.C.D]
    // config=N[->M] state=... image=match|mismatch|none|written frames=...
    // resent=... [first-difference=0x...] [mute]" on one line. image: written, for a device of another
    // product than the image's that holds data anyway; none, nothing held.
    std::string reportLine(std::size_t i) const;
    // Every non-mute device has reached a state that nothing will change,
    // or is still saying hello unanswered after a transfer it was not part
    // of has ended (the host left it alone); and no frame a device sent is
    // still on its way to the host.
    bool allFinal() const;

    const std::vector<TraceEntry>& trace() const { return trace_; }
    std::uint32_t hostFrames() const { return hostFrames_; }
    std::uint32_t hostFramesOfType(std::uint8_t type) const { return hostFramesByType_[type & sstp::kTypeMask]; }
    // GWR frame numbers the host has broadcast at least once.
    std::uint32_t gwrFramesNumbered() const { return gwrNumbered_; }
    std::uint64_t now() { return clockNow(); }

private:
    enum class Kind : std::uint8_t { ToDevices, ToHost, Hello };
    struct Event {
        std::uint64_t time;
        std::uint64_t order;
        Kind kind;
        std::int32_t device;
        bool resend;
        std::uint8_t count;
        std::uint8_t bytes[255];
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const {
            return a.time != b.time ? a.time > b.time : a.order > b.order;
        }
    };
    struct Slot {
        std::unique_ptr<SimDevice> device;
        MediumCounters medium;
        std::uint32_t gwrCopies = 0;   // GWR copies that came its way, lost or not
        std::uint32_t answers = 0;     // answers the device sent, lost or not
        std::vector<std::uint32_t> deafSeen;  // per entry of the device's deafness list
        bool corruptDone = false;
    };

    void fromDevice(SimDevice& device, const std::uint8_t* bytes, std::uint8_t count, bool answer) override;
    std::uint64_t clockNow();
    bool draw(double p);
    void schedule(Event& e);
    void deliverToDevices(const Event& e);
    void deliverTo(Slot& slot, const Event& e, bool gwr, std::uint16_t frame);

    IClock& clock_;
    IHostLink& host_;
    FleetOptions options_;
    std::mt19937_64 rng_;
    std::vector<Slot> slots_;
    std::unordered_map<std::uint64_t, std::size_t> byAddress_;
    std::priority_queue<Event, std::vector<Event>, Later> queue_;
    std::uint64_t order_ = 0;
    std::uint32_t toHostInFlight_ = 0;  // frames from devices scheduled, not yet handed to the host
    bool clockStarted_ = false;
    std::uint32_t lastTick_ = 0;
    std::uint64_t now_ = 0;
    std::vector<bool> broadcastBefore_;  // GWR frame numbers the host has sent
    std::uint32_t gwrNumbered_ = 0;
    SimMemory expected_;
    ImageIdentity identity_;
    std::vector<TraceEntry> trace_;
    std::uint32_t hostFrames_ = 0;
    std::uint32_t hostFramesByType_[sstp::kTypeMask + 1] = {};
};

}  // namespace dorvane::devsim
