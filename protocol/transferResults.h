// The outcome of the last transfer, one result per device admitted into it:
// who it was (address, product, version and configuration from the hello
// that admitted it), how it ended (launched, configured, dropped at a step
// for a reason, given up, not reached), how many frames went to it again,
// and when its part began and ended. Fixed tables, no allocation; the App
// Host and the sequences fill it at the points where they log.
#pragma once

#include <cstdint>

#include "protocol/hello.h"
#include "protocol/localTime.h"
#include "protocol/platform.h"

namespace dorvane {

enum class TransferOutcome : std::uint8_t { None, Launched, Configured, Dropped, GivenUp, NotReached };

// "launched", "configured", ...; "" for None.
const char* outcomeText(TransferOutcome outcome);
// "HER", "PWR", ... for the message types of the sequences; "" for any other.
const char* stepText(std::uint8_t messageType);
// The place of a message in its sequence: HER 1, HES 2, GWR 3, HFL 4, HPD 5;
// PMR 1, PWR 2, PIN 3; 0 for any other.
std::uint8_t stepOrder(std::uint8_t messageType);

struct DeviceResult {
    static constexpr std::uint8_t kMaxProductName = 128;

    std::uint8_t address[kAddressSize] = {};
    char product[kMaxProductName + 1] = {};  // terminated; may hold a zero byte of its own
    std::uint8_t productLength = 0;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t corrective = 0;
    std::uint32_t build = 0;
    std::uint16_t configuration = 0xFFFF;
    TransferOutcome outcome = TransferOutcome::None;
    std::uint8_t step = 0;           // dropped: the message type at which
    const char* reason = "";         // dropped: why; a fixed text
    std::uint8_t lastRequest = 0;    // the message type last sent to it
    // The furthest message of the sequence the device has come to (the
    // sweep counts as GWR for every device memory ready when it begins); it
    // never goes back, also when a frame is sent again during HFL.
    std::uint8_t phase = 0;
    std::uint32_t framesSentAgain = 0;
    // Distinct lost frames the device reported (a report of the frame it
    // reported just before counts once).
    std::uint16_t framesMissing = 0;
    std::int32_t lastMissing = -1;
    // Requests sent to it and answers taken from it: the loss the host sees.
    std::uint16_t requests = 0;
    std::uint16_t answers = 0;
    LocalTime start;
    LocalTime end;
};

class TransferResults {
public:
    static constexpr std::uint16_t kCapacity = 512;

    void setClock(ILocalTime* clock) { clock_ = clock; }

    // The hello that admitted the device now at entry `index` of the device
    // table, kept until a transfer starts over the table.
    // Its decision and evaluation time are not kept.
    void admitted(std::uint16_t index, const AdmissionRecord& hello);

    // A transfer starts over the first `count` admitted devices: the results
    // of the transfer before are replaced.
    void begin(std::uint16_t count);
    // A request of this type went to the device: its part begins with the first.
    void reached(std::uint16_t index, std::uint8_t messageType);
    // A frame went to the device again.
    void sentAgain(std::uint16_t index);
    // The device has come to this message without a request of its own (the
    // sweep); its phase only moves forward.
    void phaseReached(std::uint16_t index, std::uint8_t messageType);
    // The device reported this frame missing.
    void reportedMissing(std::uint16_t index, std::uint16_t frame);
    // An answer of the device was taken.
    void answered(std::uint16_t index);
    // The device's part ended well (launched or configured).
    void concluded(std::uint16_t index, TransferOutcome outcome);
    // The device left the transfer at this step for this reason (a fixed text).
    void dropped(std::uint16_t index, std::uint8_t messageType, const char* reason);
    // The transfer is over: the devices never reached are "not reached"; the
    // others still without outcome are "given up" when the operator gave up,
    // else dropped at the last step they were sent.
    void finish(bool givenUp);

    bool running() const { return running_; }
    // Transfers begun since the start: tells a new result set from the last.
    std::uint32_t transfers() const { return transfers_; }
    std::uint16_t count() const { return count_; }
    // When the last transfer began and ended (end not set while it runs).
    const LocalTime& startTime() const { return started_; }
    const LocalTime& endTime() const { return ended_; }
    // Out of range: result 0.
    const DeviceResult& result(std::uint16_t index) const { return results_[index < kCapacity ? index : 0]; }

private:
    LocalTime now() { return clock_ != nullptr ? clock_->now() : LocalTime{}; }
    DeviceResult* open(std::uint16_t index);

    ILocalTime* clock_ = nullptr;
    DeviceResult admissions_[kCapacity];
    DeviceResult results_[kCapacity];
    std::uint16_t count_ = 0;
    LocalTime started_;
    LocalTime ended_;
    bool running_ = false;
    std::uint32_t transfers_ = 0;
};

}  // namespace dorvane
