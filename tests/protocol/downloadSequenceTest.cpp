// Level: sequence — the firmware download driven through the App Host, every
// frame it sends read and answered by the test as a device would.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/frameScrambler.h"
#include "tests/protocol/sequenceFixture.h"

namespace dorvane {
namespace {

using test::kDeg;
using test::SequenceTest;

using DownloadTest = SequenceTest;

// Each jammer mode gets a fresh HostFixture, so no seed, device or frame carries over between
// cases. Only mode 1 sends its HER with the masked transfer seed and scrambles the GWR data. Modes
// 0 and 2 send a one-byte HER holding the mode, and their data goes out as it is in the image.
TEST_F(DownloadTest, JammerModesShapeHerAndGwr) {
    struct Case {
        std::uint8_t mode;
        bool scrambled;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        test::HostFixture f;
        f.settings.jammerMode = c.mode;
        f.image.blocks = {{0x8000, {1, 2, 3, 4, 5}}};
        f.host->hostCycle();
        auto a = test::deviceAddress(0);
        test::DeviceFrames dev(a.data());
        const std::uint8_t nonce[4] = {0, 0, 0, 0};
        // The device at address 0 introduces itself with an ELO request, so the host has exactly
        // one device to serve once it is started.
        f.feed(dev.request(test::kSeqHost, kMsgELO, 0, test::helloPayload(nonce, 1, 0, 0, 0, 0xFFFF, "PROD")));
        f.host->startNow();
        f.host->hostCycle();
        // Clearing the captured frames before the cycle that sends HER means lastSent() cannot
        // return a frame left over from the start-up cycles.
        f.link.frames.clear();
        f.host->hostCycle();
        auto her = f.lastSent();
        EXPECT_EQ(her.type, kMsgHER);
        if (c.mode == 1) {
            // The expected payload is the mode byte followed by the masked seed, low byte first.
            // For example, a masked value of 0x1234 gives {1, 0x34, 0x12}.
            const std::uint16_t masked = f.host->transferSeed() ^ AppHost::kSeedMask;
            EXPECT_EQ(her.payload, (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(masked),
                                                              static_cast<std::uint8_t>(masked >> 8)}));
        } else {
            EXPECT_EQ(her.payload, std::vector<std::uint8_t>{c.mode});
        }
        f.feed(dev.answer(test::kSeqHost, kMsgHER, 0, 0));
        f.host->hostCycle();  // all asked: to HES
        f.host->hostCycle();  // HES out
        // A HES answer with value 2 is what readyAll uses to bring a device to memory ready, so
        // the sweep can begin after this.
        f.feed(dev.answer(test::kSeqHost, kMsgHES, 2, 0));
        f.host->hostCycle();  // sweep armed (96 ms)
        // The sweep waits 96 ms before its first GWR. Advancing the fake clock by exactly that
        // amount lets the next cycle send it.
        f.clock.advance(96);
        f.host->hostCycle();
        auto gwr = f.lastSent();
        ASSERT_EQ(gwr.type, kMsgGWR);
        // GWR goes to an all-zero eight-byte destination rather than to the device's own address.
        EXPECT_EQ(gwr.destination, std::vector<std::uint8_t>(8, 0));
        EXPECT_EQ(gwr.parameter, 0x8000u);
        std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
        // A scrambler restarted on the host's seed reproduces what the host should have sent. This
        // checks that the first GWR is scrambled from the start of the seed's sequence.
        if (c.scrambled) {
            FrameScrambler s;
            s.restart(f.host->transferSeed());
            s.scramble(data.data(), data.size());
        }
        // The first two payload bytes are the frame number, low byte first. That is 0 here, ahead
        // of the block data.
        std::vector<std::uint8_t> expected = {0, 0};
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(gwr.payload, expected);
    }
}

// With no answers, HER is resent until nine have gone out: the first and eight retries, the last
// logged as retry n°8. Each wait is 256 ms plus the scripted random value. With the script {0, 31,
// 5, ...}, the gaps are 256, 287 and 261 ms. The host then gives up, reports idle to the console
// and stops.
TEST_F(DownloadTest, SilentDeviceGetsNineHersWithJitteredWaitsThenTheRunEnds) {
    imageOfBlocks(3);
    admitAndStart(1);
    random.script = {0, 31, 5, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> sendTimes;
    while (cycleUntilSent()) sendTimes.push_back(clock.now());
    ASSERT_EQ(sendTimes.size(), 9u);
    EXPECT_EQ(sendTimes[1] - sendTimes[0], 256u);
    EXPECT_EQ(sendTimes[2] - sendTimes[1], 256u + 31u);
    EXPECT_EQ(sendTimes[3] - sendTimes[2], 256u + 5u);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HER TRS On retry n" + kDeg + "8 for device n" + kDeg + "0"));
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HER TRS too much retry for device n" + kDeg + "0"));
    EXPECT_TRUE(capture.contains("SSTP - App Host : No device ready for downloading. Giving up !"));
    EXPECT_EQ(console.events.back(), kIdle);
    EXPECT_FALSE(host->isActive());
}

// Both devices answer HES with 1 ("in progress"). The polls alternate starting with device 1,
// giving 1, 0, 1, 0, 1, 0.
TEST_F(DownloadTest, HesInProgressAlternatesBetweenDevices) {
    imageOfBlocks(2);
    admitAndStart(2);
    for (int d = 0; d < 2; ++d) {
        ASSERT_TRUE(cycleUntilSent());
        answer(d, kMsgHER, 1);
    }
    std::vector<int> polled;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(cycleUntilSent());
        auto f = sent(link.frames.size() - 1);
        ASSERT_EQ(f.type, kMsgHES);
        polled.push_back(deviceOf(f));
        answer(deviceOf(f), kMsgHES, 1);
    }
    EXPECT_EQ(polled, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

// Drives HER and HES to success for devices 0..n-1.
void readyAll(SequenceTest& t, int n) {
    // HER is sent to the devices in table order and each is answered with 0.
    for (int d = 0; d < n; ++d) {
        ASSERT_TRUE(t.cycleUntilSent());
        t.answer(d, kMsgHER, 0);
    }
    // HES does not start from device 0, so each answer goes to whichever device the last frame was
    // addressed to.
    for (int d = 0; d < n; ++d) {
        ASSERT_TRUE(t.cycleUntilSent());
        auto f = t.sent(t.link.frames.size() - 1);
        t.answer(t.deviceOf(f), kMsgHES, 2);
    }
}

// The fixture's three blocks are expected at 0xF000, 0xF010 and 0xF020, with frame numbers 0, 1
// and 2 in the first two payload bytes, 96 ms apart. After the sweep, an HFL answer naming frame 3
// (the block count) means nothing is missing. That leads to HPD and the device's launch.
TEST_F(DownloadTest, ThreeBlocksSweepThenHflAndHpd) {
    imageOfBlocks(3);
    admitAndStart(1);
    readyAll(*this, 1);
    std::vector<std::uint32_t> times;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cycleUntilSent());
        times.push_back(clock.now());
        auto f = sent(link.frames.size() - 1);
        EXPECT_EQ(f.type, kMsgGWR);
        EXPECT_EQ(f.payload[0] | (f.payload[1] << 8), i);
        EXPECT_EQ(f.parameter, 0xF000u + 16u * i);
    }
    EXPECT_EQ(times[1] - times[0], 96u);
    ASSERT_TRUE(cycleUntilSent());
    auto hfl = sent(link.frames.size() - 1);
    EXPECT_EQ(hfl.type, kMsgHFL);
    // Progress already stands at its maximum when HFL goes out, one step past the index of the
    // last block sent.
    EXPECT_EQ(progress.position, progress.maximum);  // past the last block
    answer(0, kMsgHFL, 0, 3);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HFL RCV + All programmed"));
    ASSERT_TRUE(cycleUntilSent());
    const std::uint32_t hpdAt = clock.now();
    auto hpd = sent(link.frames.size() - 1);
    EXPECT_EQ(hpd.type, kMsgHPD);
    // The HPD payload is the 32-bit value 0x12345678 written low byte first.
    EXPECT_EQ(hpd.payload, (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
    // An unanswered HPD is sent again 5120 ms after the first.
    ASSERT_TRUE(cycleUntilSent());  // no answer: HPD again after its 5120 ms wait
    EXPECT_EQ(clock.now() - hpdAt, 5120u);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HFL TRS retry for device n" + kDeg + "0"));
    answer(0, kMsgHPD, 0);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HPD RCV + Bootloader will be executed"));
    EXPECT_EQ(host->entry(0).status, AppHost::kLaunched);
    // Once the only device is launched, nothing else is sent and the host stops.
    EXPECT_FALSE(cycleUntilSent());
    EXPECT_FALSE(host->isActive());
}

// The sweep is paced from hand-over to hand-over, so each frame goes to the
// link first; its log line and the progress bar (which may paint) follow.
TEST_F(DownloadTest, SweepFrameGoesToTheLinkBeforeItsLogLineAndTheProgressBar) {
    struct AtHandOver {
        std::size_t linesLogged;
        std::uint32_t progress;
    };
    struct OrderLink final : ILinkSender {
        explicit OrderLink(SequenceTest& t) : t(t) {}
        bool send(const std::uint8_t* bytes, std::uint8_t count) override {
            const test::SentFrame f = test::parseFrame({bytes, bytes + count});
            // Only GWR requests are recorded, each with the count of log lines and the progress
            // position at the moment of hand-over.
            if (f.type == kMsgGWR && !f.answer) gwr.push_back({t.capture.lines.size(), t.progress.position});
            // Forwarding to the fixture's link keeps every frame visible to sent() and
            // cycleUntilSent().
            return t.link.send(bytes, count);
        }
        SequenceTest& t;
        std::vector<AtHandOver> gwr;
    } order(*this);
    AppHost::Ports wired = ports();
    wired.link = &order;
    // The host is rebuilt on the same ports except the link, so every frame it sends passes
    // through OrderLink.
    host = std::make_unique<AppHost>(wired);
    host->hostCycle();

    imageOfBlocks(3);
    admitAndStart(1);
    readyAll(*this, 1);
    constexpr std::uint32_t kUntouched = 12345;
    // 12345 is a position the host never writes in a three-block run. Seeing it at the first
    // hand-over shows the bar was not touched before frame 0 left.
    progress.position = kUntouched;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cycleUntilSent());
        ASSERT_EQ(order.gwr.size(), i + 1);
        const std::string line = "SSTP - App Host : MSG GWR TRS - Sending frame n" + kDeg + std::to_string(i);
        // Not yet logged when the frame was handed over; logged by the end of the cycle.
        for (std::size_t l = 0; l < order.gwr[i].linesLogged; ++l) EXPECT_NE(capture.lines[l].message, line);
        EXPECT_EQ(capture.lines.back().message, line);
        // At hand-over of frame i, the bar still shows the previous frame, for example 1 while
        // frame 2 is handed over. It reaches i only by the end of the cycle.
        EXPECT_EQ(order.gwr[i].progress, i == 0 ? kUntouched : i - 1);
        EXPECT_EQ(progress.position, i);
    }
}

// After the three GWRs, the device reports frame 1 missing seven times. The first six reports are
// each answered by a resend of frame 1, with frame number 1 in the payload and the all-zero
// destination. The seventh drops the device.
TEST_F(DownloadTest, LostFrameIsResentSixTimesAndTheSeventhRequestDropsTheDevice) {
    imageOfBlocks(3);
    admitAndStart(1);
    readyAll(*this, 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cycleUntilSent());
    int resends = 0;
    for (int request = 1; request <= 7; ++request) {
        ASSERT_TRUE(cycleUntilSent());
        ASSERT_EQ(sent(link.frames.size() - 1).type, kMsgHFL);
        answer(0, kMsgHFL, 0, 1);
        if (request < 7) {
            ASSERT_TRUE(cycleUntilSent());
            auto f = sent(link.frames.size() - 1);
            EXPECT_EQ(f.type, kMsgGWR);
            EXPECT_EQ(f.payload[0], 1);
            EXPECT_EQ(f.destination, std::vector<std::uint8_t>(8, 0));
            ++resends;
        }
    }
    EXPECT_FALSE(cycleUntilSent());  // the seventh request drops the device and ends the run
    EXPECT_EQ(resends, 6);
    EXPECT_EQ(capture.count("SSTP - App Host : MSG GWR TRS - Re Sending frame n" + kDeg + "1"), 6);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG GWR TRS too much retry for device n" + kDeg + "0"));
    EXPECT_EQ(host->entry(0).status, AppHost::kDropped);
}

// Device 0 spends five resends of frame 1 and is then launched. Device 1, reporting the same
// frame, still gets six resends of its own and is still memory ready afterwards, so the limit is
// kept per device rather than shared.
TEST_F(DownloadTest, OneDevicesLossesDoNotShortenTheNextDevicesResends) {
    imageOfBlocks(3);
    admitAndStart(2);
    readyAll(*this, 2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cycleUntilSent());
    // Device 0 asks for frame 1 five times, then has everything.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(cycleUntilSent());
        answer(0, kMsgHFL, 0, 1);
        // The cycle after each report sends the resend of frame 1 to device 0.
        ASSERT_TRUE(cycleUntilSent());
    }
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgHFL, 0, 3);
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgHPD, 0);
    // Device 1 asks for the same frame: it gets its own six resends.
    int resends = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(cycleUntilSent());
        auto f = sent(link.frames.size() - 1);
        ASSERT_EQ(f.type, kMsgHFL);
        ASSERT_EQ(deviceOf(f), 1);
        answer(1, kMsgHFL, 0, 1);
        ASSERT_TRUE(cycleUntilSent());
        resends += sent(link.frames.size() - 1).type == kMsgGWR;
    }
    EXPECT_EQ(resends, 6);
    EXPECT_EQ(host->entry(1).status, AppHost::kMemoryReady);
}

TEST_F(DownloadTest, ANewTransferStartsTheLostFrameCountFromNothing) {
    // The first transfer is given up after five resends of frame 1; the same
    // device, at the same table index in the next transfer, still gets six.
    imageOfBlocks(3);
    // With 5 reports the first transfer gets 5 resends and is then given up. With 7 reports the
    // next transfer gets min(7, 6) = 6, which could not happen if the earlier five were still
    // counted.
    for (const int reportsBeforeGiveUp : {5, 7}) {
        SCOPED_TRACE(reportsBeforeGiveUp);
        admitAndStart(1);
        readyAll(*this, 1);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(cycleUntilSent());
        int resends = 0;
        // The loop also stops once the host goes inactive, because the seventh report drops the
        // device and ends the run.
        for (int request = 1; request <= reportsBeforeGiveUp && host->isActive(); ++request) {
            if (!cycleUntilSent()) break;
            ASSERT_EQ(sent(link.frames.size() - 1).type, kMsgHFL);
            answer(0, kMsgHFL, 0, 1);
            if (cycleUntilSent() && sent(link.frames.size() - 1).type == kMsgGWR) ++resends;
        }
        EXPECT_EQ(resends, std::min(reportsBeforeGiveUp, 6));
        host->giveUp();
    }
}

TEST_F(DownloadTest, NoDeviceMemoryReadyEndsWithoutAnyGwr) {
    imageOfBlocks(3);
    admitAndStart(1);
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgHER, 0);
    ASSERT_TRUE(cycleUntilSent());
    // HES value 255 is logged as 'Memory fault'. With no device memory ready, the run ends before
    // any sweep.
    answer(0, kMsgHES, 255);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HES RCV + Status 'Memory fault'"));
    EXPECT_FALSE(cycleUntilSent());
    for (const auto& raw : link.frames) EXPECT_NE(test::parseFrame(raw).type, kMsgGWR);
    EXPECT_FALSE(host->isActive());
}

// Both devices receive one shared sweep of two GWRs. HFL and HPD then follow device by device in
// table order. Answering HFL with 2, the block count, reports nothing missing.
TEST_F(DownloadTest, TwoReadyDevicesShareOneSweepThenGoThroughHflAndHpdInTurn) {
    imageOfBlocks(2);
    admitAndStart(2);
    readyAll(*this, 2);
    std::vector<std::pair<int, int>> order;  // (type, device)
    while (cycleUntilSent()) {
        auto f = sent(link.frames.size() - 1);
        // GWR frames are recorded with device -1 because their destination is all-zero and not a
        // device's address.
        order.push_back({f.type, f.type == kMsgGWR ? -1 : deviceOf(f)});
        if (f.type == kMsgHFL) answer(deviceOf(f), kMsgHFL, 0, 2);
        if (f.type == kMsgHPD) answer(deviceOf(f), kMsgHPD, 0);
    }
    const std::vector<std::pair<int, int>> expected = {{kMsgGWR, -1}, {kMsgGWR, -1}, {kMsgHFL, 0}, {kMsgHPD, 0},
                                                       {kMsgHFL, 1},  {kMsgHPD, 1}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(host->entry(0).status, AppHost::kLaunched);
    EXPECT_EQ(host->entry(1).status, AppHost::kLaunched);
}

// HES reaches device 1 first. After it answers "in progress", device 0 answers ready and device 1
// then stays silent through nine sends. Device 1 is dropped, the index wraps back to device 0, and
// the sweep starts for it.
TEST_F(DownloadTest, HesTimeoutOnTheLastDeviceWrapsToTheFirst) {
    imageOfBlocks(2);
    admitAndStart(2);
    for (int d = 0; d < 2; ++d) {
        ASSERT_TRUE(cycleUntilSent());
        answer(d, kMsgHER, 0);
    }
    // HES goes to device 1 first; it never answers; device 0 stays accepted.
    ASSERT_TRUE(cycleUntilSent());
    ASSERT_EQ(deviceOf(sent(link.frames.size() - 1)), 1);
    answer(1, kMsgHES, 1);  // in progress
    ASSERT_TRUE(cycleUntilSent());
    ASSERT_EQ(deviceOf(sent(link.frames.size() - 1)), 0);
    answer(0, kMsgHES, 2);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(cycleUntilSent());  // device 1 silent: 9 sends
    ASSERT_TRUE(cycleUntilSent());
    auto next = sent(link.frames.size() - 1);
    EXPECT_EQ(next.type, kMsgGWR);  // device 1 dropped, index wrapped, sweep for device 0
    EXPECT_EQ(host->entry(1).status, AppHost::kDropped);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HES TRS too much retry for device n" + kDeg + "1"));
}

TEST_F(DownloadTest, EndlessInProgressIsBoundedInTimeNotPolls) {
    // A device that answers "in progress" for ever is dropped by the first
    // answer that comes five minutes or more after its first one, however
    // many polls that takes: thousands on a fast link, a handful over the air.
    const struct {
        std::uint32_t intervalMs;
        int polls;
    } cases[] = {{100, 3001}, {20000, 16}, {120000, 4}};
    imageOfBlocks(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        // Giving up and clearing the capture puts each case on a new run, so the log counts below
        // cover only that case.
        host->giveUp();
        capture.lines.clear();
        admitAndStart(1);
        ASSERT_TRUE(cycleUntilSent());
        answer(0, kMsgHER, 0);
        int polls = 0;
        while (cycleUntilSent(2000) && sent(link.frames.size() - 1).type == kMsgHES) {
            answer(0, kMsgHES, 1);
            ++polls;
            clock.advance(c.intervalMs);
        }
        EXPECT_EQ(polls, c.polls);
        EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HES RCV + Device n" + kDeg +
                                     "0 still in progress after 5 minutes - dropped"));
        // The answer that triggers the drop is also logged as in progress, so the count of those
        // lines equals the number of polls.
        EXPECT_EQ(capture.count("SSTP - App Host : MSG HES RCV + Status 'In progress'"), c.polls);
        EXPECT_FALSE(host->isActive());
    }
}

TEST_F(DownloadTest, EndlessLossIsBoundedPerDevice) {
    imageOfBlocks(4);
    admitAndStart(1);
    readyAll(*this, 1);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(cycleUntilSent());
    // Every report names a different frame than the last, so the repeat rule
    // never fires; the per-device bound does.
    int resends = 0, reports = 0;
    // 1000 is only a bound on the loop. The run is expected to end well before it.
    for (int i = 0; i < 1000 && host->isActive(); ++i) {
        if (!cycleUntilSent()) break;
        auto f = sent(link.frames.size() - 1);
        if (f.type == kMsgGWR) ++resends;
        // Reports alternate between frames 0 and 1, so no frame is named twice in a row.
        if (f.type == kMsgHFL) answer(0, kMsgHFL, 0, static_cast<std::uint16_t>(reports++ % 2));
    }
    EXPECT_EQ(resends, static_cast<int>(sstp::kMinResendsPerDevice));
    EXPECT_EQ(host->entry(0).status, AppHost::kDropped);
    EXPECT_FALSE(host->isActive());
}

// With one device, answering its HER moves the index to 1, past the only entry. A repeat of that
// answer, now with refusal 255, finds no device being served. It is dropped without changing the
// index or entry 0's status.
TEST_F(DownloadTest, DuplicateAnswerWhenTheIndexIsPastTheTableIsDropped) {
    imageOfBlocks(1);
    admitAndStart(1);
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgHER, 0);
    ASSERT_EQ(host->currentIndex(), 1);  // past the one entry in use
    capture.clear();
    answer(0, kMsgHER, 255);  // the same answer again, now with a refusal
    EXPECT_EQ(host->currentIndex(), 1);
    EXPECT_EQ(host->entry(0).status, AppHost::kAccepted);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG HER RCV from a device that is not being served - dropped"));
}

// In the sweep, late HES and HER answers are each logged as out of turn and dropped. The step
// stays at the GWR sweep, and the remaining frames 1 and 2 still go out.
TEST_F(DownloadTest, StaleAnswerOfAnEarlierPhaseIsDropped) {
    imageOfBlocks(3);
    admitAndStart(1);
    readyAll(*this, 1);
    ASSERT_TRUE(cycleUntilSent());  // first GWR
    capture.clear();
    answer(0, kMsgHES, 2);  // the answer to a repeated HES, arriving in the sweep
    answer(0, kMsgHER, 0);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "SSTP - App Host : MSG HES RCV out of turn - dropped",
                                      "SSTP - App Host : MSG HER RCV out of turn - dropped"}));
    EXPECT_EQ(host->step(), AppHost::kStepGwrSweep);
    int gwr = 1;
    while (cycleUntilSent() && sent(link.frames.size() - 1).type == kMsgGWR) ++gwr;
    EXPECT_EQ(gwr, 3);
}

// A 200-byte block would make a GWR payload of 202 bytes with its frame number, far above what a
// frame carries. The Mac layer logs a write error and no frame reaches the link.
TEST_F(DownloadTest, BlocksTooLongForAFrameAreRefusedNotOverrun) {
    imageOfBlocks(1, 200);
    admitAndStart(1);
    readyAll(*this, 1);
    const auto before = link.frames.size();
    run(150);
    EXPECT_EQ(link.frames.size(), before);  // nothing sent
    EXPECT_TRUE(capture.contains("SSTP - Mac : Write Req Error"));
}

// Invalidating the image once devices are ready ends the sweep before any GWR. The only line
// logged is the announcement of the transfer.
TEST_F(DownloadTest, InvalidImageEndsTheSweepSilently) {
    imageOfBlocks(3);
    admitAndStart(1);
    readyAll(*this, 1);
    image.valid = false;
    capture.clear();
    EXPECT_FALSE(cycleUntilSent());
    EXPECT_FALSE(host->isActive());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"SSTP - App Host : Transfering entire program now !"});
}

}  // namespace
}  // namespace dorvane
