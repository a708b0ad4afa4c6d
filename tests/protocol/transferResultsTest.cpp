// Level: sequence — the per-device results of a transfer, recorded by the
// App Host and the sequences, against scripted device answers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "protocol/transferResults.h"
#include "tests/protocol/sequenceFixture.h"

namespace dorvane {
namespace {

// A device's answer: a status (and for HFL a value), or no answer at all.
struct Reply {
    // A negative status means drive feeds nothing back, so the host waits out its timeout.
    int status = 0;           // -1: silent
    std::uint16_t value = 999;  // HFL: the lost frame, or past the last one (all in)
};
// Only the status matters for silence; the value is never sent.
constexpr Reply kSilent{-1, 0};
// What a device answers to the nth request of a type (n from 0).
using Script = std::function<Reply(std::uint8_t type, int n)>;

// HES is answered with 2 and every other type with 0; the cases below show HES 0 as fatal, 255 as
// memory fault and 9 as unknown, so 2 is the status that lets the download go on.
Reply wellBehaved(std::uint8_t type, int) {
    switch (type) {
    case kMsgHES: return Reply{2};
    default: return Reply{0};
    }
}

// A host with fakes, driven until idle with every device answering by its script.
struct ResultsHost : test::HostFixture {
    // One cycle at construction, the same as SequenceTest::SetUp, before any device is admitted.
    ResultsHost() { host->hostCycle(); }
    // Blocks are 16 bytes of 7 at 0xF000, 0xF010, 0xF020 and so on; the sum is fixed and is not
    // computed from the data.
    void imageOfBlocks(int count) {
        image.blocks.clear();
        for (int i = 0; i < count; ++i)
            image.blocks.push_back({0xF000 + static_cast<std::uint32_t>(i * 16), std::vector<std::uint8_t>(16, 7)});
        image.sum = 0x12345678;
    }
    void answer(int device, std::uint8_t type, std::uint8_t status, std::uint16_t value = 0) {
        auto a = test::deviceAddress(device);
        test::DeviceFrames frames(a.data());
        feed(frames.answer(test::kSeqHost, type, status, value));
    }
    // Allows 20 s per frame, twice the sequence fixture's limit.
    bool cycleUntilSent(std::uint32_t limitMs = 20000) {
        const auto before = link.frames.size();
        for (std::uint32_t i = 0; i < limitMs; ++i) {
            host->hostCycle();
            if (link.frames.size() > before) return true;
            if (!host->isActive()) return false;
            clock.advance(1);
        }
        return false;
    }
    test::SentFrame lastFrame() const { return test::parseFrame(link.frames.back()); }
    // Answers every request as the device it went to would, by its script,
    // until the host is idle.
    void drive(const std::map<int, Script>& scripts) {
        // Counted per device and type from 0, so a script's n is the device's nth request of that
        // type, whatever the other devices were sent.
        std::map<std::pair<int, std::uint8_t>, int> counts;
        while (host->isActive()) {
            // Stops once the host is idle or sends nothing within the limit.
            if (!cycleUntilSent()) break;
            const test::SentFrame f = lastFrame();
            // GWR frames are neither answered nor counted, so they never shift the n a script
            // sees.
            if (f.type == kMsgGWR) continue;  // broadcast: nobody answers
            const int device = f.destination[7];
            const int n = counts[{device, f.type}]++;
            const auto found = scripts.find(device);
            // Devices with no script behave well.
            const Reply r = found != scripts.end() ? found->second(f.type, n) : wellBehaved(f.type, n);
            // A silent reply feeds nothing, and the value is used only by the answer types that
            // read it, such as HFL.
            if (r.status >= 0) answer(device, f.type, static_cast<std::uint8_t>(r.status), r.value);
        }
    }
    // Corrective 7 and build 0x123456 are the same for every device and are checked in the first
    // test's rows.
    void admit(int n, std::uint8_t major, std::uint8_t minor, std::uint16_t configuration, const std::string& name) {
        auto a = test::deviceAddress(n);
        test::DeviceFrames frames(a.data());
        const std::uint8_t nonce[4] = {9, 9, 9, static_cast<std::uint8_t>(n)};
        feed(frames.request(test::kSeqHost, kMsgELO, 0,
                            test::helloPayload(nonce, major, minor, 7, 0x123456, configuration, name)));
    }
    void start() {
        ASSERT_TRUE(host->startNow());
        host->hostCycle();
    }
    // Row i of the host's latest results, in the order the devices were admitted.
    const DeviceResult& row(std::uint16_t i) const { return host->results().result(i); }
};

// Table-driven tests build a fresh ResultsHost for each case; ResultsTest serves the tests that
// use one host throughout.
struct ResultsTest : ::testing::Test, ResultsHost {};

// One device, each way of leaving the download, and the well-ending ones.
TEST_F(ResultsTest, EachWayOutOfTheDownloadGivesItsStepAndReason) {
    struct Case {
        const char* name;
        Script script;
        TransferOutcome outcome;
        const char* step;
        const char* reason;
        std::uint32_t sentAgain;
    };
    // Builds a script that always answers the given type with reply and answers every other type
    // as wellBehaved does.
    auto on = [](std::uint8_t type, Reply reply) {
        return [type, reply](std::uint8_t t, int n) { return t == type ? reply : wellBehaved(t, n); };
    };
    // sentAgain counts frames resent for the device: "one frame lost" reports frame 1 once, so 1;
    // "frame 1 always lost" reports it on every HFL and ends at GWR after 6 resends.
    const Case cases[] = {
        {"all well", wellBehaved, TransferOutcome::Launched, "", "", 0},
        {"one frame lost",
         [](std::uint8_t t, int n) { return t == kMsgHFL && n == 0 ? Reply{0, 1} : wellBehaved(t, n); },
         TransferOutcome::Launched, "", "", 1},
        {"HER refused", on(kMsgHER, Reply{255}), TransferOutcome::Dropped, "HER", "refused", 0},
        {"HER fatal", on(kMsgHER, Reply{7}), TransferOutcome::Dropped, "HER", "fatal error", 0},
        {"HER silent", on(kMsgHER, kSilent), TransferOutcome::Dropped, "HER", "too much retry", 0},
        {"HES memory fault", on(kMsgHES, Reply{255}), TransferOutcome::Dropped, "HES", "memory fault", 0},
        {"HES fatal", on(kMsgHES, Reply{0}), TransferOutcome::Dropped, "HES", "fatal error", 0},
        {"HES unknown", on(kMsgHES, Reply{9}), TransferOutcome::Dropped, "HES", "unknown status", 0},
        {"HES silent", on(kMsgHES, kSilent), TransferOutcome::Dropped, "HES", "too much retry", 0},
        {"HFL crash", on(kMsgHFL, Reply{1}), TransferOutcome::Dropped, "HFL", "crash", 0},
        {"HFL silent", on(kMsgHFL, kSilent), TransferOutcome::Dropped, "HFL", "too much retry", 0},
        {"frame 1 always lost", on(kMsgHFL, Reply{0, 1}), TransferOutcome::Dropped, "GWR", "too much retry", 6},
        {"HPD refused", on(kMsgHPD, Reply{3}), TransferOutcome::Dropped, "HPD", "refused", 0},
        {"HPD silent", on(kMsgHPD, kSilent), TransferOutcome::Dropped, "HPD", "too much retry", 0},
    };
    // Each case uses a new host with three blocks and one device admitted as version 4.2 with
    // configuration 0xFFFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultsHost t;
        t.imageOfBlocks(3);
        t.admit(0, 4, 2, 0xFFFF, "METER");
        t.start();
        t.drive({{0, c.script}});
        ASSERT_FALSE(t.host->isActive());
        const TransferResults& results = t.host->results();
        ASSERT_EQ(results.count(), 1);
        EXPECT_FALSE(results.running());
        const DeviceResult& r = t.row(0);
        EXPECT_EQ(std::string(outcomeText(r.outcome)), outcomeText(c.outcome));
        EXPECT_STREQ(stepText(r.step), c.step);
        EXPECT_STREQ(r.reason, c.reason);
        EXPECT_EQ(r.framesSentAgain, c.sentAgain);
        EXPECT_EQ(std::string(r.product), "METER");
        EXPECT_EQ(r.major, 4);
        EXPECT_EQ(r.minor, 2);
        EXPECT_EQ(r.corrective, 7);
        EXPECT_EQ(r.build, 0x123456u);
        EXPECT_EQ(r.configuration, 0xFFFF);
        // Start and end times are set in every case, including those that end dropped.
        EXPECT_TRUE(r.start.set);
        EXPECT_TRUE(r.end.set);
    }
}

// Several devices in one download: each gets its own outcome, and its times
// frame its own part.
TEST_F(ResultsTest, DevicesOfOneDownloadKeepTheirOwnOutcomes) {
    imageOfBlocks(3);
    admit(0, 1, 0, 0xFFFF, "A");
    admit(1, 1, 1, 0xFFFF, "B");
    admit(2, 1, 2, 0xFFFF, "C");
    start();
    // Device 1 fails its first HES with 255; device 2 reports frame 0, then frame 1, as lost on
    // its first two HFLs, giving two resends before it is launched.
    drive({{1, [](std::uint8_t t, int n) { return t == kMsgHES ? Reply{255} : wellBehaved(t, n); }},
           {2, [](std::uint8_t t, int n) { return t == kMsgHFL && n < 2 ? Reply{0, static_cast<std::uint16_t>(n)}
                                                                         : wellBehaved(t, n); }}});
    ASSERT_EQ(host->results().count(), 3);
    EXPECT_EQ(row(0).outcome, TransferOutcome::Launched);
    EXPECT_EQ(row(0).framesSentAgain, 0u);
    EXPECT_EQ(row(1).outcome, TransferOutcome::Dropped);
    EXPECT_STREQ(stepText(row(1).step), "HES");
    EXPECT_EQ(row(2).outcome, TransferOutcome::Launched);
    EXPECT_EQ(row(2).framesSentAgain, 2u);
    EXPECT_EQ(std::string(row(1).product), "B");
    EXPECT_EQ(row(2).minor, 2);
    // Device 1 left during the HES polling, long before device 2 was launched.
    auto ms = [](const LocalTime& t) { return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond; };
    EXPECT_LT(ms(row(1).end), ms(row(2).end));
    // LE rather than LT, since two devices may begin in the same millisecond.
    EXPECT_LE(ms(row(0).start), ms(row(1).start));
    EXPECT_LT(ms(row(0).end), ms(row(2).end));
}

TEST_F(ResultsTest, NothingBeforeTheFirstTransferAndTheNextOneReplacesTheLast) {
    EXPECT_EQ(host->results().count(), 0);
    // transfers() counts transfers started, not devices.
    EXPECT_EQ(host->results().transfers(), 0u);
    imageOfBlocks(2);
    admit(0, 1, 0, 0xFFFF, "A");
    admit(1, 1, 0, 0xFFFF, "B");
    // Admitted but not yet started: still nothing.
    EXPECT_EQ(host->results().count(), 0);
    // Starting creates one row per admitted device and raises the transfer count to 1.
    start();
    EXPECT_TRUE(host->results().running());
    EXPECT_EQ(host->results().transfers(), 1u);
    drive({});
    ASSERT_EQ(host->results().count(), 2);

    // The next transfer's admissions do not touch the last results until it starts.
    admit(5, 2, 0, 0xFFFF, "Z");
    EXPECT_EQ(host->results().count(), 2);
    EXPECT_EQ(std::string(row(0).product), "A");
    start();
    drive({});
    // The new start replaces all rows: only device 5 remains, as row 0.
    ASSERT_EQ(host->results().count(), 1);
    EXPECT_EQ(host->results().transfers(), 2u);
    EXPECT_EQ(std::string(row(0).product), "Z");
    EXPECT_EQ(row(0).address[7], 5);
    EXPECT_EQ(row(0).outcome, TransferOutcome::Launched);
}

// Device 0 is dropped by an HER refusal, device 1 is given up while its HER is unanswered, and
// device 2 is never reached, so it has neither a start nor an end time.
TEST_F(ResultsTest, GiveUpMarksTheDevicesBegunAndTheOthersNotReached) {
    imageOfBlocks(2);
    admit(0, 1, 0, 0xFFFF, "A");
    admit(1, 1, 0, 0xFFFF, "B");
    admit(2, 1, 0, 0xFFFF, "C");
    start();
    ASSERT_TRUE(cycleUntilSent());  // HER to device 0
    answer(0, kMsgHER, 255);        // refused: dropped before the give-up
    ASSERT_TRUE(cycleUntilSent());  // HER to device 1, left unanswered
    ASSERT_EQ(lastFrame().destination[7], 1);
    ASSERT_TRUE(host->giveUp());
    EXPECT_FALSE(host->results().running());
    EXPECT_EQ(row(0).outcome, TransferOutcome::Dropped);
    EXPECT_EQ(row(1).outcome, TransferOutcome::GivenUp);
    EXPECT_TRUE(row(1).end.set);
    EXPECT_EQ(row(2).outcome, TransferOutcome::NotReached);
    EXPECT_FALSE(row(2).start.set);
    EXPECT_FALSE(row(2).end.set);
}

// Admitting device 1 after the first transfer puts the host in its connecting countdown; giving up
// there keeps the transfer count at 1 and the old row.
TEST_F(ResultsTest, GiveUpDuringTheCountdownKeepsTheLastResults) {
    imageOfBlocks(1);
    admit(0, 1, 0, 0xFFFF, "A");
    start();
    drive({});
    admit(1, 1, 0, 0xFFFF, "B");
    ASSERT_TRUE(host->isConnecting());
    ASSERT_TRUE(host->giveUp());
    EXPECT_EQ(host->results().transfers(), 1u);
    ASSERT_EQ(host->results().count(), 1);
    EXPECT_EQ(std::string(row(0).product), "A");
}

// A configuration package programs the first admitted device only.
TEST_F(ResultsTest, ConfigurationRunsGiveTheFirstDeviceItsOutcomeAndTheOthersNotReached) {
    struct Case {
        const char* name;
        Script script;
        TransferOutcome outcome;
        const char* step;
        const char* reason;
        std::uint32_t sentAgain;
    };
    // "one PWR refused once" refuses the second PWR (n is 1), costing one resend; "PWR silent"
    // ends after 7 resends, eight sends in all, the same limit as in the programming tests.
    const Case cases[] = {
        {"all well", wellBehaved, TransferOutcome::Configured, "", "", 0},
        {"one PWR refused once",
         [](std::uint8_t t, int n) { return t == kMsgPWR && n == 1 ? Reply{1} : wellBehaved(t, n); },
         TransferOutcome::Configured, "", "", 1},
        {"PMR refused", [](std::uint8_t t, int n) { return t == kMsgPMR ? Reply{1} : wellBehaved(t, n); },
         TransferOutcome::Dropped, "PMR", "refused", 0},
        {"PMR silent", [](std::uint8_t t, int n) { return t == kMsgPMR ? kSilent : wellBehaved(t, n); },
         TransferOutcome::Dropped, "PMR", "too much retry", 0},
        {"PWR silent", [](std::uint8_t t, int n) { return t == kMsgPWR ? kSilent : wellBehaved(t, n); },
         TransferOutcome::Dropped, "PWR", "too much retry", 7},
        {"PIN silent", [](std::uint8_t t, int n) { return t == kMsgPIN ? kSilent : wellBehaved(t, n); },
         TransferOutcome::Dropped, "PIN", "too much retry", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultsHost t;
        t.imageOfBlocks(2);
        // With configuration 12 on the image record, only the first admitted device is programmed.
        t.image.record.configuration = 12;
        // The two devices report configurations 3 and 65535 in their hellos, and each row keeps
        // its device's own value, not the image's 12.
        t.admit(0, 1, 0, 3, "CFG");
        t.admit(1, 1, 0, 65535, "CFG2");
        t.start();
        t.drive({{0, c.script}});
        ASSERT_EQ(t.host->results().count(), 2);
        const DeviceResult& r = t.row(0);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_STREQ(stepText(r.step), c.step);
        EXPECT_STREQ(r.reason, c.reason);
        EXPECT_EQ(r.framesSentAgain, c.sentAgain);
        EXPECT_EQ(r.configuration, 3);
        // The second device stays not reached, with no start time, whatever happens to the first.
        EXPECT_EQ(t.row(1).outcome, TransferOutcome::NotReached);
        EXPECT_EQ(t.row(1).configuration, 65535);
        EXPECT_FALSE(t.row(1).start.set);
    }
}

}  // namespace
}  // namespace dorvane
