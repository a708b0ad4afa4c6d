// Level: sequence — the parameter programming driven through the App Host,
// every frame it sends read and answered by the test as a device would.
#include <gtest/gtest.h>

#include "protocol/frameScrambler.h"
#include "tests/protocol/sequenceFixture.h"

namespace dorvane {
namespace {

using test::kDeg;

// Every test in this file starts from a host that has run one cycle and holds a configuration
// image of four 8-byte blocks based at 0x1800.
struct ProgrammingTest : test::SequenceTest {
    void SetUp() override {
        test::SequenceTest::SetUp();
        // With record.configuration set, the tests below see the host send PMR, then one PWR per
        // block, then PIN, not the download frames.
        image.record.configuration = 12;
        imageOfBlocks(4, 8, 0x1800);
    }
};

TEST_F(ProgrammingTest, OnlyTheFirstDeviceIsProgrammedBlockByBlock) {
    // Two devices are admitted, yet every frame sent must carry device 0 in its last destination
    // byte; the second device is never programmed.
    admitAndStart(2);
    std::vector<std::pair<int, std::uint32_t>> writes;
    // The loop ends when cycleUntilSent returns false, because the host went idle or sent nothing
    // for 10 s; each PMR, PWR and PIN is accepted with status 0.
    while (cycleUntilSent()) {
        auto f = sent(link.frames.size() - 1);
        EXPECT_EQ(deviceOf(f), 0);
        if (f.type == kMsgPMR) answer(0, kMsgPMR, 0);
        if (f.type == kMsgPWR) {
            writes.push_back({f.type, f.parameter});
            answer(0, kMsgPWR, 0);
        }
        if (f.type == kMsgPIN) answer(0, kMsgPIN, 0);
    }
    EXPECT_EQ(writes, (std::vector<std::pair<int, std::uint32_t>>{
                          {kMsgPWR, 0x1800}, {kMsgPWR, 0x1808}, {kMsgPWR, 0x1810}, {kMsgPWR, 0x1818}}));
    EXPECT_TRUE(capture.contains("SSTP - App Host : Programming memory now !"));
    EXPECT_TRUE(capture.contains("SSTP - App Host : Parameters have been downloaded !!"));
    // Once the PIN is accepted, the first entry reads launched and the console's last event is
    // idle.
    EXPECT_EQ(host->entry(0).status, AppHost::kLaunched);
    EXPECT_EQ(console.events.back(), kIdle);
}

// Each mode gets its own HostFixture, so transfertMode is already set when the host runs its first
// cycle.
TEST_F(ProgrammingTest, RefusedPmrEndsAfterEightSends) {
    for (std::uint8_t mode : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(mode));
        test::HostFixture f;
        f.settings.transfertMode = mode;
        f.image.record.configuration = 12;
        f.image.blocks = {{0x1800, {1, 2}}};
        f.host->hostCycle();
        auto a = test::deviceAddress(0);
        test::DeviceFrames dev(a.data());
        const std::uint8_t nonce[4] = {0, 0, 0, 0};
        f.feed(dev.request(test::kSeqHost, kMsgELO, 0, test::helloPayload(nonce, 1, 0, 0, 0, 5, "PROD")));
        while (f.host->state() != AppHost::kTransferring) f.run(1);
        int pmrs = 0;
        // Steps 1 ms at a time for up to 10 000 ms while the host is active, and counts only new
        // frames whose type is PMR.
        for (int ms = 0; ms < 10000 && f.host->isActive(); ++ms) {
            const auto before = f.link.frames.size();
            f.run(1);
            if (f.link.frames.size() > before && f.lastSent().type == kMsgPMR) {
                ++pmrs;
                // Odd sends (1st, 3rd, 5th, 7th) are refused with status 1 and even ones get no
                // answer, so both the refusal and the timeout use up retries: 8 sends give the 4
                // NOK lines checked below.
                if (pmrs % 2) f.feed(dev.answer(test::kSeqHost, kMsgPMR, 1, 0));  // refuse half, ignore half
            }
        }
        EXPECT_EQ(pmrs, 8);
        // Retry 8 is logged and retry 9 never is, so the limit is eight PMR sends whichever way
        // they fail.
        EXPECT_TRUE(f.capture.contains("SSTP - App Host : MSG PMR TRS On retry n" + kDeg + "8 for device n" + kDeg + "0"));
        EXPECT_FALSE(f.capture.contains("SSTP - App Host : MSG PMR TRS On retry n" + kDeg + "9 for device n" + kDeg + "0"));
        EXPECT_EQ(f.capture.count("SSTP - App Host : MSG PMR RCV + Status NOK"), 4);
        // Only the last line differs by mode: mode 1 reports the authenticate keys, mode 0 the
        // plain retry limit.
        EXPECT_TRUE(f.capture.contains(mode == 1 ? std::string("SSTP - App Host : Authenticate keys seem to be wrong")
                                                 : "SSTP - App Host : MSG PMR TRS too much retry for device n" + kDeg + "0"));
    }
}

// Each PWR is refused with status 3; the address stays 0x1800 on all eight sends, so a refused
// block is repeated, never skipped, until the retry limit ends the transfer.
TEST_F(ProgrammingTest, RefusedPwrSendsTheSameBlockAgainUntilTheLimit) {
    admitAndStart(1);
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgPMR, 0);
    std::vector<std::uint32_t> addresses;
    while (cycleUntilSent()) {
        auto f = sent(link.frames.size() - 1);
        ASSERT_EQ(f.type, kMsgPWR);
        addresses.push_back(f.parameter);
        answer(0, kMsgPWR, 3);
    }
    EXPECT_EQ(addresses, std::vector<std::uint32_t>(8, 0x1800));
    EXPECT_EQ(capture.count("SSTP - App Host : MSG PWR RCV + Status NOK"), 8);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG PWR TRS too much retry for device n" + kDeg + "0"));
}

TEST_F(ProgrammingTest, AnswersOwedForABlockSentTwiceAreDrainedBeforeTheNextBlock) {
    // Block 0 goes out twice; one answer accepts it. The other copy's answer
    // is taken and dropped if it comes within the last copy's 256 ms wait;
    // block 1 waits for it or for the end of that wait. Block 1, sent once,
    // is followed by block 2 in the next cycle, as before.
    for (const bool secondAnswerComes : {true, false}) {
        // Both cases run on the same fixture, so each pass first gives up the previous transfer
        // and clears the log before admitting again.
        SCOPED_TRACE(secondAnswerComes);
        host->giveUp();
        capture.lines.clear();
        admitAndStart(1);
        ASSERT_TRUE(cycleUntilSent());
        answer(0, kMsgPMR, 0);
        ASSERT_TRUE(cycleUntilSent());
        // No answer came within block 0's wait, so this second send of block 0 is the
        // retransmission, the third frame after PMR and the first PWR.
        ASSERT_TRUE(cycleUntilSent());  // block 0 again, after its wait
        const std::uint32_t lastCopy = clock.now();
        ASSERT_EQ(link.frames.size(), 3u);
        ASSERT_EQ(sent(2).parameter, 0x1800u);
        clock.advance(40);
        answer(0, kMsgPWR, 0);  // late, to the first copy
        const auto before = link.frames.size();
        // These 100 cycles of 1 ms end 140 ms after the second copy, still inside its 256 ms wait,
        // so block 1 must not go out yet.
        for (int i = 0; i < 100; ++i) {
            host->hostCycle();
            clock.advance(1);
        }
        EXPECT_EQ(link.frames.size(), before) << "block 1 went out while an answer for block 0 was owed";
        // In the true case the owed answer arrives about 140 ms after the second copy, is logged
        // as late and dropped, and block 1 follows before 256 ms; in the false case block 1 waits
        // exactly 256 ms.
        if (secondAnswerComes) answer(0, kMsgPWR, 0);
        ASSERT_TRUE(cycleUntilSent());
        EXPECT_EQ(sent(link.frames.size() - 1).parameter, 0x1808u);
        if (secondAnswerComes) {
            EXPECT_EQ(
                capture.count("SSTP - App Host : MSG PWR RCV + Late answer to frame n" + kDeg + "0 - dropped"), 1);
            EXPECT_LT(clock.now() - lastCopy, 256u);
        } else {
            EXPECT_EQ(clock.now() - lastCopy, 256u);
        }
        EXPECT_EQ(capture.count("SSTP - App Host : MSG PWR RCV + Status OK"), 1);
        // Block 1 went out once, so no answer is owed: its acceptance is followed by block 2 in
        // the same millisecond.
        answer(0, kMsgPWR, 0);
        const std::uint32_t accepted = clock.now();
        ASSERT_TRUE(cycleUntilSent());
        EXPECT_EQ(sent(link.frames.size() - 1).parameter, 0x1810u);
        EXPECT_EQ(clock.now(), accepted) << "a block sent once is followed at once";
    }
}

// The first transfer is given up while one answer to block 0 is still owed; that debt must not
// carry into the next transfer.
TEST_F(ProgrammingTest, ANewTransferOwesNoAnswersOfTheOneGivenUp) {
    // Given up while it drained the answers owed for a block sent twice: the
    // next transfer takes the first answer to its block 0 as that block's.
    admitAndStart(1);
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgPMR, 0);
    ASSERT_TRUE(cycleUntilSent());
    ASSERT_TRUE(cycleUntilSent());  // block 0 again, after its wait
    answer(0, kMsgPWR, 0);          // accepted; one answer still owed
    host->giveUp();

    admitAndStart(1);
    ASSERT_TRUE(cycleUntilSent());
    ASSERT_EQ(sent(link.frames.size() - 1).type, kMsgPMR);
    answer(0, kMsgPMR, 0);
    ASSERT_TRUE(cycleUntilSent());
    // The new transfer's block 0 is accepted by its first answer and block 1 follows in the same
    // millisecond, with no late-answer line logged.
    ASSERT_EQ(sent(link.frames.size() - 1).parameter, 0x1800u);
    answer(0, kMsgPWR, 0);
    const std::uint32_t accepted = clock.now();
    ASSERT_TRUE(cycleUntilSent());
    EXPECT_EQ(sent(link.frames.size() - 1).parameter, 0x1808u);
    EXPECT_EQ(clock.now(), accepted);
    EXPECT_EQ(capture.count("SSTP - App Host : MSG PWR RCV + Status OK"), 1);
    EXPECT_FALSE(capture.contains("SSTP - App Host : MSG PWR RCV + Late answer to frame n" + kDeg + "0 - dropped"));
}

// In mode 1 the PMR payload is 1 followed by the seed XORed with kSeedMask, low byte first, and
// every PWR payload is the block scrambled by a FrameScrambler restarted on the unmasked seed for
// that block; in mode 0 the PMR payload is a single 0 byte and blocks go out as they are.
TEST_F(ProgrammingTest, JammerModeOneMasksTheSeedAndScramblesEveryPwr) {
    for (std::uint8_t mode : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(mode));
        settings.jammerMode = mode;
        link.frames.clear();
        host->giveUp();
        admitAndStart(1);
        ASSERT_TRUE(cycleUntilSent());
        auto pmr = sent(link.frames.size() - 1);
        if (mode == 1) {
            const std::uint16_t masked = host->transferSeed() ^ AppHost::kSeedMask;
            EXPECT_EQ(pmr.payload, (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(masked),
                                                              static_cast<std::uint8_t>(masked >> 8)}));
        } else {
            EXPECT_EQ(pmr.payload, std::vector<std::uint8_t>{0});
        }
        answer(0, kMsgPMR, 0);
        for (int block = 0; block < 2; ++block) {
            ASSERT_TRUE(cycleUntilSent());
            auto pwr = sent(link.frames.size() - 1);
            std::vector<std::uint8_t> expected = image.blocks[block].data;
            if (mode == 1) {
                FrameScrambler s;
                // Restarting for each block means each PWR is scrambled from the seed anew, not
                // carried on from the previous block.
                s.restart(host->transferSeed());
                s.scramble(expected.data(), expected.size());
            }
            EXPECT_EQ(pwr.payload, expected);
            answer(0, kMsgPWR, 0);
        }
    }
}

// Each PIN is refused with status 1; after eight sends the host reports the retry limit and the
// entry is never marked launched.
TEST_F(ProgrammingTest, PinRetriesThenEnds) {
    admitAndStart(1);
    ASSERT_TRUE(cycleUntilSent());
    answer(0, kMsgPMR, 0);
    int pins = 0;
    while (cycleUntilSent()) {
        auto f = sent(link.frames.size() - 1);
        if (f.type == kMsgPWR) answer(0, kMsgPWR, 0);
        if (f.type == kMsgPIN) {
            ++pins;
            answer(0, kMsgPIN, 1);
        }
    }
    EXPECT_EQ(pins, 8);
    EXPECT_EQ(capture.count("SSTP - App Host : MSG PIN RCV + Status NOK"), 8);
    EXPECT_TRUE(capture.contains("SSTP - App Host : MSG PIN TRS too much retry for device n" + kDeg + "0"));
    EXPECT_NE(host->entry(0).status, AppHost::kLaunched);
}

}  // namespace
}  // namespace dorvane
