// Level: unit — the App Host on fakes: hello handling, device table, countdown,
// states, start now and give up, and how answers are let through to a sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/appHost.h"
#include "protocol/helloCipher.h"
#include "tests/support/hostHarness.h"

namespace dorvane {
namespace {

using test::DeviceFrames;
using test::helloPayload;
using test::HostFixture;

// Eight-byte host address that every device frame in these tests is sent to, next to the nonce
// that each default hello carries and that the expected enciphered answer block is built from.
const std::uint8_t kHost[8] = {1, 2, 3, 4, 5, 6, 7, 1};
const std::uint8_t kNonce[4] = {0x11, 0x22, 0x33, 0x44};
// A single raw byte that the expected log lines place between "Device n" and the table index.
// Device 1 is logged as 0 because it takes the first row.
const std::string kDegree = "\xB0";

// Builds a device address from n: first byte 0xA0, then zeros, then n as two big-endian bytes. For
// example, 513 gives {0xA0,0,0,0,0,0,0x02,0x01}, so every n up to 65535 gets its own address.
std::vector<std::uint8_t> addressOf(int n) {
    return {0xA0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// Joins gtest to HostFixture, which supplies the host, link, clock, capture, console, admission,
// settings, image and keys fakes. The first cycle runs here, so each test begins idle after
// start-up.
struct AppHostTest : ::testing::Test, HostFixture {
    AppHostTest() {
        host->hostCycle();  // start-up of the stack
        // Drops the start-up lines and the kIdle event so that expectations only see what the
        // test's own steps cause.
        capture.clear();
        console.events.clear();
    }
    // Feeds an ELO request from the device's address. An empty payload means the default firmware
    // hello for "PROD" with kNonce, so a truly empty hello cannot be sent through this helper.
    void hello(int device, std::vector<std::uint8_t> payload = {}) {
        auto address = addressOf(device);
        DeviceFrames frames(address.data());
        if (payload.empty()) payload = helloPayload(kNonce, 1, 0, 0, 1, 0xFFFF, "PROD");
        feed(frames.request(kHost, kMsgELO, 0, payload));
    }
    // Feeds a device's answer frame of the given type, status and value, as a device replies to a
    // host request such as HER.
    void answer(int device, std::uint8_t type, std::uint8_t status, std::uint16_t value = 0) {
        auto address = addressOf(device);
        DeviceFrames frames(address.data());
        feed(frames.answer(kHost, type, status, value));
    }
};

// The start-up cycle logs its six lines in this order and reports kIdle. A second cycle adds no
// lines.
TEST(AppHostStartup, FirstCycleLogsInOrderAndNotifiesIdle) {
    HostFixture f;
    f.host->hostCycle();
    EXPECT_EQ(f.capture.messages(),
              (std::vector<std::string>{"*** Assert debug initialization ***", "FoTa App Host - Version : 01.00",
                                        "SSTP App Host - Initialization", "SSTP - Sck : Initialization",
                                        "SSTP - Mac : Initialization", "SSTP - Phy : Initialization"}));
    EXPECT_EQ(f.console.events, std::vector<int>{kIdle});
    f.host->hostCycle();
    EXPECT_EQ(f.capture.lines.size(), 6u);  // only once
}

TEST_F(AppHostTest, FirmwareHelloIsAnsweredAndStartsA270SecondCountdown) {
    hello(1);
    ASSERT_EQ(link.frames.size(), 1u);
    auto sent = lastSent();
    EXPECT_TRUE(sent.answer);
    EXPECT_EQ(sent.type, kMsgELO);
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.value, 0x0100);  // firmware package, Transfert Mode 1
    EXPECT_EQ(sent.destination, addressOf(1));
    // The block: identity bytes from the (absent) keys, minutes 5, enciphered.
    std::uint8_t identity[7], expected[8];
    ASSERT_TRUE(buildIdentityBytes(addressOf(1).data(), 1, &keys, identity));
    buildHelloAnswerBlock(identity, 5, kNonce, expected);
    EXPECT_EQ(sent.payload, std::vector<std::uint8_t>(expected, expected + 8));

    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"SSTP App Host - Receive Message On Disconnected State",
                                        "SSTP - App Host : MSG ELO TRS",
                                        "SSTP - App Host : MSG ELO ANS + Device n" + kDegree + "0"}));
    // The hello moves the host to connecting with a 270000 ms countdown that hostCycle polls.
    // After 269999 ms, 1 ms remains; the cycle after the last millisecond starts the transfer at
    // the HER send step of a firmware package.
    EXPECT_TRUE(host->isConnecting());
    EXPECT_EQ(host->timeToStart(), 270000u);
    EXPECT_EQ(console.events, std::vector<int>{kDevicesPending});

    clock.advance(269999);
    host->hostCycle();
    EXPECT_TRUE(host->isConnecting());
    EXPECT_EQ(host->timeToStart(), 1u);
    clock.advance(1);
    host->hostCycle();
    EXPECT_EQ(host->state(), AppHost::kTransferring);
    EXPECT_EQ(host->step(), AppHost::kStepHerSend);
    EXPECT_TRUE(capture.contains("SSTP - App Host : It's started  !!"));
    EXPECT_EQ(console.events, (std::vector<int>{kDevicesPending, kTransferStarted}));
    // The seed is drawn when the transfer starts and must be neither 0 nor kSeedMask.
    EXPECT_NE(host->transferSeed(), 0);
    EXPECT_NE(host->transferSeed(), AppHost::kSeedMask);
}

// With the image holding configuration 7, the answer value becomes 0x0101 and the countdown 256
// ms, and the transfer opens at the PMR send step instead of HER.
TEST_F(AppHostTest, ConfigurationPackageCountsDown256msAndStartsWithPmr) {
    image.record.configuration = 7;
    hello(1);
    EXPECT_EQ(lastSent().value, 0x0101);
    EXPECT_EQ(host->timeToStart(), 256u);
    run(256);
    EXPECT_EQ(host->state(), AppHost::kTransferring);
    EXPECT_EQ(host->step(), AppHost::kStepPmrSend);
}

// The clock starts 0x100 ticks before the 32-bit wrap. After advancing 0x100 it reads 0, yet the
// remaining time is 270000 − 256 = 269744, because elapsed time is an unsigned difference.
TEST_F(AppHostTest, CountdownSurvivesTickWrap) {
    clock.set(0xFFFFFF00u);
    hello(1);
    clock.advance(0x100);  // wraps to 0
    host->hostCycle();
    EXPECT_EQ(host->timeToStart(), 270000u - 0x100);
    clock.advance(270000 - 0x100);
    host->hostCycle();
    EXPECT_EQ(host->state(), AppHost::kTransferring);
}

// The repeat hello from device 1 is answered (three frames: two for device 1, one for device 2)
// but adds no row. The countdown still runs from the first hello, so 269000 ms remain after 1000
// ms.
TEST_F(AppHostTest, SecondHelloIsAnsweredAgainWithoutANewEntryOrLongerCountdown) {
    hello(1);
    clock.advance(1000);
    host->hostCycle();
    hello(1);
    hello(2);
    EXPECT_EQ(link.frames.size(), 3u);
    EXPECT_EQ(host->deviceCount(), 2);
    host->hostCycle();
    EXPECT_EQ(host->timeToStart(), 269000u);
}

// Both hellos fail before admission is consulted. Twelve bytes are too few, and in the second the
// name length byte at offset 12 claims 60 bytes. Neither gets an answer frame.
TEST_F(AppHostTest, ShortAndMalformedHellosAreNotAgreed) {
    std::vector<std::uint8_t> twelve(12, 0);
    hello(1, twelve);
    // The name length byte points past the bytes that arrived.
    auto lying = helloPayload(kNonce, 1, 0, 0, 1, 0xFFFF, "PROD");
    // Offset 12 holds the product name length in helloPayload's layout.
    lying[12] = 60;
    hello(1, lying);
    EXPECT_EQ(capture.count("SSTP - App Host : MSG ELO not agreed !!"), 2);
    EXPECT_TRUE(link.frames.empty());
    EXPECT_TRUE(admission.calls.empty());
}

// After giveUp, any request other than ELO arriving while disconnected clears the table, even from
// a device not in it, and logs only the disconnected-state line.
TEST_F(AppHostTest, RequestOtherThanHelloWhileDisconnectedEmptiesTheTable) {
    hello(1);
    host->giveUp();
    capture.clear();
    auto address = addressOf(3);
    DeviceFrames frames(address.data());
    feed(frames.request(kHost, kMsgHER, 0, {}));
    EXPECT_EQ(host->deviceCount(), 0);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"SSTP App Host - Receive Message On Disconnected State"});
}

TEST_F(AppHostTest, NotConcernedDeviceIsAnsweredWithZeroMinutesAndNoEntry) {
    // Admitted with zero minutes: the device gets an answer but no row, so the host stays
    // inactive.
    admission.result = {true, 0};
    hello(1);
    EXPECT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(host->deviceCount(), 0);
    EXPECT_FALSE(host->isActive());
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG ELO ANS but Device n" + kDegree + "0 is NOT concerned"));
}

// A refusal gets no answer, and neither does an admitted hello under transfertMode 2. Both hellos
// still log the ELO TRS line.
TEST_F(AppHostTest, RefusedOrUnknownModeIsNotAnswered) {
    admission.result = {false, 0};
    hello(1);
    settings.transfertMode = 2;
    admission.result = {true, 5};
    hello(2);
    EXPECT_TRUE(link.frames.empty());
    EXPECT_FALSE(host->isActive());
    EXPECT_EQ(capture.count("SSTP - App Host : MSG ELO TRS"), 2);
}

// During a transfer, hellos are never answered. Only a device already in the table is
// re-evaluated, which gives one admission call for device 1 and none for device 2.
TEST_F(AppHostTest, HelloWhileTransferringIsNotAnsweredButRefreshesTheRow) {
    hello(1);
    host->startNow();
    host->hostCycle();
    ASSERT_EQ(host->state(), AppHost::kTransferring);
    link.frames.clear();
    admission.calls.clear();
    hello(1);
    hello(2);  // not in the table: no refresh
    EXPECT_TRUE(link.frames.empty());
    EXPECT_EQ(admission.calls.size(), 1u);
}

// Both startNow and giveUp return false while the table is empty. After giveUp, 2000 ms of cycles
// send nothing, and a late HER answer is treated as incompatible with the state.
TEST_F(AppHostTest, StartNowAndGiveUp) {
    EXPECT_FALSE(host->startNow());
    EXPECT_FALSE(host->giveUp());
    hello(1);
    EXPECT_TRUE(host->startNow());
    EXPECT_TRUE(host->isConnecting());
    host->hostCycle();
    EXPECT_EQ(host->state(), AppHost::kTransferring);
    host->hostCycle();  // HER goes out
    const auto sent = link.frames.size();
    EXPECT_TRUE(host->giveUp());
    EXPECT_TRUE(capture.contains("SSTP - App Host : Download has been given up by user !!"));
    EXPECT_EQ(console.events.back(), kIdle);
    run(2000);
    EXPECT_EQ(link.frames.size(), sent);
    capture.clear();
    answer(1, kMsgHER, 0);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"SSTP - App Host : State uncompatible with the msg - what a mess !!"});
}

// A HER answer while still connecting is incompatible with the state. Once transferring, answer
// type 5 is unmanaged. Both are dropped with only their log line.
TEST_F(AppHostTest, AnswersOutsideTransferOrOfUnknownTypeAreDropped) {
    hello(1);
    capture.clear();
    answer(1, kMsgHER, 0);
    EXPECT_TRUE(capture.contains("SSTP - App Host : State uncompatible with the msg - what a mess !!"));
    host->startNow();
    host->hostCycle();
    capture.clear();
    answer(1, 5, 0);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"SSTP - App Host : MSG unmanaged - what's that !!"});
}

// HER goes to row 0 (device 1). Device 2's answer leaves that row's status and the current index
// unchanged; device 1's answer marks the row kAccepted and moves the index to 1.
TEST_F(AppHostTest, AnswerFromAnotherDeviceIsNotCredited) {
    hello(1);
    hello(2);
    host->startNow();
    host->hostCycle();
    host->hostCycle();  // HER to device 0
    answer(2, kMsgHER, 0);
    EXPECT_EQ(host->entry(0).status, 0);
    EXPECT_EQ(host->currentIndex(), 0);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HER RCV from a device that is not being served - dropped"));
    answer(1, kMsgHER, 0);
    EXPECT_EQ(host->entry(0).status, AppHost::kAccepted);
    EXPECT_EQ(host->currentIndex(), 1);
}

// Devices 0 to 511 fill the 512-row table. Device 512 gets no answer and its own log line, while a
// device already listed is still answered.
TEST_F(AppHostTest, The513thDeviceIsRefusedWithItsOwnLine) {
    for (int i = 0; i < 512; ++i) hello(i);
    EXPECT_EQ(host->deviceCount(), 512);
    link.frames.clear();
    hello(512);
    EXPECT_EQ(host->deviceCount(), 512);
    EXPECT_TRUE(link.frames.empty());
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG ELO refused, the device table is full (512 devices)"));
    hello(511);  // a known device is still answered
    EXPECT_EQ(link.frames.size(), 1u);
}

// A timer that was never started is not expired. Started at tick 100 for 50 ms, it has 20 ms left
// at 130 and is expired from 155 on until stop disarms it. A 0 ms start expires at once, and reset
// disarms it too.
TEST(OneShotTimer, Operations) {
    test::FakeClock clock(100);
    OneShotTimer t;
    EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));
    kOneShotTimerOps.start(t, clock, 50);
    clock.advance(30);
    EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));
    EXPECT_EQ(kOneShotTimerOps.remaining(t), 20u);
    clock.advance(25);
    EXPECT_TRUE(kOneShotTimerOps.expired(t, clock));
    EXPECT_TRUE(kOneShotTimerOps.expired(t, clock));  // stays expired
    EXPECT_EQ(kOneShotTimerOps.remaining(t), 0u);
    kOneShotTimerOps.stop(t);
    EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));
    kOneShotTimerOps.start(t, clock, 0);
    EXPECT_TRUE(kOneShotTimerOps.expired(t, clock));
    kOneShotTimerOps.reset(t);
    EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));
}

// A wait started part-way through a millisecond ends as far into the
// millisecond its length leads to, never sooner; its due time says the same.
TEST(OneShotTimer, MeasuresFromTheMicrosecondItStarted) {
    struct Case {
        const char* name;
        std::uint32_t startTick, startMicros, ms;
    };
    // Example: a timer started at tick 100 and 700 µs for 96 ms ends at tick 196 and 700 µs. At
    // 699 µs, remaining() already reads 0 ms but the timer is still 1 µs short. The wrap case ends
    // at tick 0x18.
    const Case cases[] = {
        {"late in its first millisecond", 100, 700, 96},
        {"at the start of a millisecond", 100, 0, 96},
        {"across the tick count's wrap", 0xFFFFFFF0u, 999, 40},
        {"one millisecond", 5000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(c.startTick);
        clock.setMicros(c.startMicros);
        OneShotTimer t;
        kOneShotTimerOps.start(t, clock, c.ms);
        std::uint32_t due = 0;
        // Due time in microseconds from a tick and microsecond given by the caller. It returns
        // false for a disarmed timer.
        ASSERT_TRUE(oneShotTimerDueIn(t, c.startTick, c.startMicros, due));
        EXPECT_EQ(due, c.ms * 1000u);
        // Polled halfway: the due time does not move.
        clock.advance(c.ms / 2);
        EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));
        ASSERT_TRUE(oneShotTimerDueIn(t, clock.now(), c.startMicros, due));
        EXPECT_EQ(due, (c.ms - c.ms / 2) * 1000u);
        // In the last millisecond, one microsecond short of the wait.
        clock.set(c.startTick + c.ms);
        // A start at 0 µs has no earlier microsecond within its last millisecond, so the one-short
        // check is skipped.
        if (c.startMicros > 0) {
            clock.setMicros(c.startMicros - 1);
            EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));
            EXPECT_EQ(kOneShotTimerOps.remaining(t), 0u);
            ASSERT_TRUE(oneShotTimerDueIn(t, clock.now(), c.startMicros - 1, due));
            EXPECT_EQ(due, 1u);
            EXPECT_FALSE(kOneShotTimerOps.expired(t, clock));  // still short, polled again
        }
        clock.setMicros(c.startMicros);
        EXPECT_TRUE(kOneShotTimerOps.expired(t, clock));
        ASSERT_TRUE(oneShotTimerDueIn(t, clock.now(), c.startMicros, due));
        EXPECT_EQ(due, 0u);
        EXPECT_TRUE(kOneShotTimerOps.expired(t, clock));  // stays expired
    }
    // Past its last millisecond a wait is over whatever the microseconds.
    test::FakeClock clock(100);
    clock.setMicros(900);
    OneShotTimer t;
    kOneShotTimerOps.start(t, clock, 10);
    clock.set(111);
    clock.setMicros(0);
    EXPECT_TRUE(kOneShotTimerOps.expired(t, clock));
    // A disarmed timer has no due time; one started with 0 ms is due now.
    kOneShotTimerOps.stop(t);
    std::uint32_t due = 7;
    EXPECT_FALSE(oneShotTimerDueIn(t, clock.now(), 0, due));
    kOneShotTimerOps.start(t, clock, 0);
    ASSERT_TRUE(oneShotTimerDueIn(t, clock.now(), 500, due));
    EXPECT_EQ(due, 0u);
    // A countdown of hours is capped, never wrapped into a short one.
    kOneShotTimerOps.start(t, clock, 255u * 60000u);
    ASSERT_TRUE(oneShotTimerDueIn(t, clock.now(), 0, due));
    EXPECT_EQ(due, kMaxDueMicros);
}

// When the App Host next needs a cycle: at once before its start-up; never
// while it only waits for hellos; the countdown's end while connecting; at
// once when told to start now.
TEST_F(AppHostTest, NextCycleIsDueWhenTheStateNeedsOne) {
    HostFixture fresh;
    EXPECT_EQ(fresh.host->nextCycleDueIn(fresh.clock.now()), std::optional<std::uint32_t>(0u));
    fresh.host->hostCycle();
    EXPECT_EQ(fresh.host->nextCycleDueIn(fresh.clock.now()), std::nullopt);
    EXPECT_EQ(host->nextCycleDueIn(clock.now()), std::nullopt);
    hello(0);
    ASSERT_TRUE(host->isConnecting());
    EXPECT_EQ(host->nextCycleDueIn(clock.now()), std::optional<std::uint32_t>(270000u * 1000u));
    run(1000);
    EXPECT_EQ(host->nextCycleDueIn(clock.now()), std::optional<std::uint32_t>(269000u * 1000u));
    // The second argument is taken off the due time in microseconds: 269000000 − 250.
    EXPECT_EQ(host->nextCycleDueIn(clock.now(), 250), std::optional<std::uint32_t>(269000u * 1000u - 250u));
    ASSERT_TRUE(host->startNow());
    EXPECT_EQ(host->nextCycleDueIn(clock.now()), std::optional<std::uint32_t>(0u));
    host->hostCycle();
    ASSERT_EQ(host->state(), AppHost::kTransferring);
    // Once transferring, a cycle is due at once so that HER can go out.
    EXPECT_EQ(host->nextCycleDueIn(clock.now()), std::optional<std::uint32_t>(0u));  // HER send
    ASSERT_TRUE(host->giveUp());
    EXPECT_EQ(host->nextCycleDueIn(clock.now()), std::nullopt);
}

TEST(TransferSeed, NeverZeroNorTheMask) {
    // For each low half, the clock reads 0x50000 combined with it and advances one tick per read
    // while the first transfer cycle draws the seed. Neither case may give 0 or kSeedMask.
    for (std::uint32_t low : {0x0000u, 0xC3A6u}) {
        HostFixture f;
        f.host->hostCycle();
        auto address = addressOf(1);
        DeviceFrames frames(address.data());
        f.feed(frames.request(kHost, kMsgELO, 0, helloPayload(kNonce, 1, 0, 0, 1, 0xFFFF, "PROD")));
        f.host->startNow();
        f.clock.set(0x50000 | low);
        f.clock.setStepPerRead(1);
        f.host->hostCycle();
        EXPECT_EQ(f.host->state(), AppHost::kTransferring);
        EXPECT_NE(f.host->transferSeed(), 0);
        EXPECT_NE(f.host->transferSeed(), AppHost::kSeedMask);
    }
}

}  // namespace
}  // namespace dorvane
