// The App Host: the top SSTP layer on the host side. It answers hellos, keeps
// the device table for the next transfer, counts down to the start, and then
// drives the firmware download sequence (firmware package) or the parameter
// programming sequence (configuration package): one step per host cycle, and
// every answer the running sequence waits for.
//
// Driven from the host cycle (every 1 ms tick) and from the Sck layer's
// request and answer upcalls; everything runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/downloadSequence.h"
#include "protocol/eventLog.h"
#include "protocol/frameLayers.h"
#include "protocol/hello.h"
#include "protocol/helloCipher.h"
#include "protocol/ports.h"
#include "protocol/programmingSequence.h"
#include "protocol/sequenceContext.h"
#include "protocol/sstp.h"
#include "protocol/transferSequence.h"

namespace dorvane {

class AppHost final : public ISckUpper {
public:
    enum State : std::uint8_t { kDisconnected = 0, kConnecting = 1, kTransferring = 2 };
    // Steps and device statuses by name: AppHost::kStepGwrSweep, AppHost::kLaunched.
    using Step = sstp::Step;
    using DeviceStatus = sstp::DeviceStatus;
    using enum sstp::Step;
    using enum sstp::DeviceStatus;
    using DeviceEntry = dorvane::DeviceEntry;

    static constexpr std::uint16_t kMaxDevices = DeviceTable::kCapacity;
    static constexpr std::uint16_t kSeedMask = sstp::kSeedMask;
    static constexpr std::uint16_t kNoSeed = sstp::kNoSeed;

    // Everything the App Host reads or calls outside itself. Pointers may be
    // null: no admission admits nobody, no image reads as "no image".
    struct Ports {
        EventLog* log = nullptr;
        IClock* clock = nullptr;
        IRandom* random = nullptr;
        const HostSettings* settings = nullptr;
        ILinkSender* link = nullptr;
        IConsoleNotify* console = nullptr;
        IDeviceAdmission* admission = nullptr;
        const IFirmwareImage* image = nullptr;
        const IKeyStore* keys = nullptr;
        IProgressBar* progress = nullptr;
        ILocalTime* localTime = nullptr;  // null: the results carry no times
        // The hello cipher's 15-byte key table; null: the built-in one.
        const std::uint8_t* helloKeyTable = nullptr;
    };

    explicit AppHost(const Ports& ports);
    AppHost(const AppHost&) = delete;
    AppHost& operator=(const AppHost&) = delete;
    // The progress bar, handed over by the front end once it exists (the
    // host is made before the window); null: none.
    void setProgressBar(IProgressBar* progress) { context_.progress = progress; }

    // Host cycle: called on every tick. Never waits; at most one step.
    void hostCycle();
    // When the host cycle next has something to do, in microseconds from now
    // (the tick count and the microseconds into it, as the clock gives them):
    // 0 when a cycle is due now (the start-up, a step that sends, a timer that
    // has expired); the one-shot timer's expiry while the state or the step
    // only waits on it (never later than that expiry); nothing while the App
    // Host only waits for requests. Cycles at other times do no harm: they
    // find nothing to do. Receiving a frame and the console's commands may
    // change the answer.
    std::optional<std::uint32_t> nextCycleDueIn(std::uint32_t nowTick, std::uint32_t nowMicros = 0) const;
    // Received bytes from a link, straight to the Phy receive entry.
    bool phyReceive(std::uint8_t count, const std::uint8_t* bytes) { return frames_.phyReceive(count, bytes); }
    // A received byte stream (the serial line), straight to the Phy layer.
    bool phyReceiveStream(const std::uint8_t* bytes, std::size_t count) { return frames_.phyReceiveStream(bytes, count); }

    // Queries and commands for the console.
    bool isActive() const { return state_ != kDisconnected; }
    bool isConnecting() const { return state_ == kConnecting; }
    std::uint32_t timeToStart() const { return kOneShotTimerOps.remaining(timer_); }
    bool startNow();
    bool giveUp();

    // ISckUpper
    bool onRequest(std::uint8_t type, std::uint32_t parameter, const std::uint8_t* payload,
                   std::uint8_t length) override;
    bool onAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value, const std::uint8_t* payload,
                  std::uint8_t length) override;

    // Read-only views, for the console, tests and benchmarks. The step and
    // the counters are those of the sequence that runs (or ran last).
    State state() const { return static_cast<State>(state_); }
    std::uint8_t step() const;
    std::uint16_t deviceCount() const { return table_.count(); }
    std::uint16_t currentIndex() const { return table_.current(); }
    const DeviceEntry& entry(std::uint16_t index) const { return table_.entry(index); }
    std::uint16_t transferSeed() const { return seed_; }
    std::uint8_t retryCounter() const;
    std::uint16_t framesSent() const { return download_.framesSent(); }
    // The programming sequence's next block to write.
    std::uint16_t blocksWritten() const { return programming_.blockIndex(); }
    // The image the sequences read, or null.
    const IFirmwareImage* image() const { return context_.image; }
    bool firstCycleDone() const { return firstCycleDone_; }
    // The last transfer's result per device (the running one's, while it runs).
    const TransferResults& results() const { return results_; }

private:
    void init();
    void cycleStep();
    void startTransfer();
    void runStep();
    void endSequence();
    void notify(std::uint8_t event);
    void drawTransferSeed();
    bool answerFromServedDevice(const char* mnemonic);
    ITransferSequence& sequenceFor(bool configurationPackage);

    // Request handling
    bool handleHello(const std::uint8_t* payload, std::uint8_t length);
    bool notAnswered(std::uint8_t type, const std::uint8_t* payload, std::uint8_t length, const Hello* hello);

    IConsoleNotify* console_;
    IDeviceAdmission* admission_;
    const IKeyStore* keys_;
    FrameLayers frames_;
    HelloCipher helloCipher_;
    OneShotTimer timer_;
    DeviceTable table_;
    TransferResults results_;
    SequenceContext context_;
    // Both sequences live here; `sequence_` is the one that runs (or ran
    // last), null until the first transfer starts.
    DownloadSequence download_;
    ProgrammingSequence programming_;
    ITransferSequence* sequence_ = nullptr;

    std::uint8_t state_ = kDisconnected;
    bool firstCycleDone_ = false;
    std::uint16_t seed_ = sstp::kNoSeed;
};

}  // namespace dorvane
