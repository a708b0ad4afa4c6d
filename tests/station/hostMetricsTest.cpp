// Level: unit — the host's running totals against real transfer results
// (fixed tables, set by hand as the sequences set them), the exposition text
// they give, and the clean-up of the log folder against a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "protocol/sstp.h"
#include "station/hostMetrics.h"
#include "station/logRetention.h"
#include "tests/support/fakes.h"

namespace dorvane::station {
namespace {

const std::uint8_t kA[8] = {0, 0, 0, 0, 0, 0, 0, 0xA};
const std::uint8_t kB[8] = {0, 0, 0, 0, 0, 0, 0, 0xB};
const std::uint8_t kC[8] = {0, 0, 0, 0, 0, 0, 0, 0xC};

// A transfer of three devices: A launched with two frames sent again, B
// dropped at HES, C left running until the transfer ends (at GWR unless
// given up).
// Every result gets a time, so that a device reached is told from one never reached.
class AnyTime final : public ILocalTime {
public:
    LocalTime now() override { return LocalTime{true, 2024, 3, 5, 10, 0, 0, 0}; }
};

void threeDevices(TransferResults& results) {
    static AnyTime time;
    results.setClock(&time);
    results.admitted(0, AdmissionRecord::of({kA, 1, 0, 0, 0, 0xFFFF, "P", 1}));
    results.admitted(1, AdmissionRecord::of({kB, 1, 0, 0, 0, 0xFFFF, "P", 1}));
    results.admitted(2, AdmissionRecord::of({kC, 1, 0, 0, 0, 0xFFFF, "P", 1}));
    results.begin(3);
    for (std::uint16_t i = 0; i < 3; ++i) results.reached(i, sstp::kMsgHER);
    results.reached(2, sstp::kMsgGWR);
    results.sentAgain(0);
    results.sentAgain(0);
    results.concluded(0, TransferOutcome::Launched);
    results.dropped(1, sstp::kMsgHES, "memory fault");
}

std::uint64_t dropped(const OutcomeTotals& t, const char* step) {
    for (std::size_t i = 0; i < kDropSteps.size(); ++i)
        if (std::string(kDropSteps[i]) == step) return t.dropped[i];
    return t.dropped.back();
}

// The totals of a running transfer are read live; once over, its results are
// added once (a second idle adds nothing); the next transfer replacing the
// results takes nothing away, whatever point it is read at.
TEST(HostCounters, TotalsOnlyGoUpAcrossTransfers) {
    TransferResults results;
    HostCounters counters;
    test::CaptureLink link;
    counters.setLink(link);

    threeDevices(results);
    counters.transferStarted(1000);
    OutcomeTotals t = counters.totals(results);
    EXPECT_EQ(t.launched, 1u);
    EXPECT_EQ(dropped(t, "HES"), 1u);
    EXPECT_EQ(dropped(t, "GWR"), 0u);
    EXPECT_EQ(t.framesSentAgain, 2u);
    counters.idle(results, 1500);  // still running: nothing added, no duration
    EXPECT_EQ(counters.lastTransferMs(), 0u);

    results.finish(false);
    counters.idle(results, 4250);
    counters.idle(results, 9999);
    EXPECT_EQ(counters.lastTransferMs(), 3250u);
    t = counters.totals(results);
    EXPECT_EQ(t.launched, 1u);
    EXPECT_EQ(dropped(t, "HES"), 1u);
    EXPECT_EQ(dropped(t, "GWR"), 1u);  // the end of the run found it at GWR

    // The second transfer replaces the results: the totals hold.
    threeDevices(results);
    counters.transferStarted(20000);
    t = counters.totals(results);
    EXPECT_EQ(t.launched, 2u);
    EXPECT_EQ(dropped(t, "HES"), 2u);
    EXPECT_EQ(dropped(t, "GWR"), 1u);
    EXPECT_EQ(t.framesSentAgain, 4u);
    results.finish(true);  // given up: C is given up, not dropped
    counters.idle(results, 21000);
    t = counters.totals(results);
    EXPECT_EQ(t.givenUp, 1u);
    EXPECT_EQ(dropped(t, "GWR"), 1u);
    EXPECT_EQ(t.notReached, 0u);
    EXPECT_EQ(counters.lastTransferMs(), 1000u);

    // Frames are counted on their way to the link, and reach it.
    const std::uint8_t frame[3] = {1, 2, 3};
    EXPECT_TRUE(counters.send(frame, 3));
    EXPECT_TRUE(counters.send(frame, 3));
    EXPECT_EQ(counters.framesSent(), 2u);
    EXPECT_EQ(link.frames.size(), 2u);
}

// A device never reached counts as not reached; a configuration package's
// device as configured; a drop at a step of no sequence as "other".
TEST(HostCounters, EveryOutcomeHasItsCounter) {
    TransferResults results;
    AnyTime time;
    results.setClock(&time);
    results.admitted(0, AdmissionRecord::of({kA, 1, 0, 0, 0, 7, "P", 1}));
    results.admitted(1, AdmissionRecord::of({kB, 1, 0, 0, 0, 7, "P", 1}));
    results.admitted(2, AdmissionRecord::of({kC, 1, 0, 0, 0, 7, "P", 1}));
    results.begin(3);
    results.reached(0, sstp::kMsgPMR);
    results.concluded(0, TransferOutcome::Configured);
    results.reached(1, sstp::kMsgPMR);
    results.dropped(1, 0x3F, "fatal error");
    results.finish(false);
    OutcomeTotals t;
    t.add(results);
    EXPECT_EQ(t.configured, 1u);
    EXPECT_EQ(t.notReached, 1u);
    EXPECT_EQ(t.dropped.back(), 1u);
    EXPECT_EQ(t.launched + t.givenUp, 0u);
}

// Label values: quotes, backslashes and line feeds escaped; single-byte text
// (the degree sign 0xB0) given as UTF-8; text that is UTF-8 already kept.
TEST(MetricsText, LabelValues) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"bench1", "bench1"},
        {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
        {"n\xB0 3", "n\xC2\xB0 3"},
        {"b\xC3\xA4nch", "b\xC3\xA4nch"},
        {"\xC3", "\xC3\x83"},
    };
    for (const Case& c : cases) EXPECT_EQ(metricsLabelValue(c.in), c.out) << c.in;
}

// Every family has its HELP and TYPE lines before its samples; the image's
// info is there only with an image; a drop at another step shows as "other"
// only once there is one.
TEST(MetricsText, FamiliesAndSamples) {
    MetricsView v;
    v.instanceName = "bench\"1";
    v.programVersion = "1.0.0.0";
    v.hostState = 1;
    v.countdownMs = 29500;
    v.devicesAdmitted = 3;
    v.lastTransferMs = 61005;
    const std::string idle = metricsText(v);
    EXPECT_NE(idle.find("dorvane_host_info{dorvane_instance=\"bench\\\"1\",version=\"1.0.0.0\"} 1\n"), std::string::npos);
    EXPECT_NE(idle.find("dorvane_host_state{state=\"connecting\"} 1\n"), std::string::npos);
    EXPECT_NE(idle.find("dorvane_host_state{state=\"transferring\"} 0\n"), std::string::npos);
    EXPECT_NE(idle.find("dorvane_countdown_seconds 29.500\n"), std::string::npos);
    EXPECT_NE(idle.find("dorvane_last_transfer_duration_seconds 61.005\n"), std::string::npos);
    EXPECT_NE(idle.find("dorvane_devices_dropped_total{step=\"HPD\"} 0\n"), std::string::npos);
    EXPECT_EQ(idle.find("step=\"other\""), std::string::npos);
    EXPECT_EQ(idle.find("dorvane_image_info{"), std::string::npos);
    EXPECT_NE(idle.find("dorvane_image_loaded 0\n"), std::string::npos);

    v.hostState = 2;  // no countdown while transferring
    v.outcomes.dropped.back() = 2;
    v.imageLoaded = true;
    v.imageProduct = "PROD";
    v.imageVersion = "1.2.3.4";
    v.imageBlocks = 64;
    v.imageChecksum = 0xFFFA1234;
    const std::string running = metricsText(v);
    EXPECT_NE(running.find("dorvane_countdown_seconds 0.000\n"), std::string::npos);
    EXPECT_NE(running.find("dorvane_devices_dropped_total{step=\"other\"} 2\n"), std::string::npos);
    EXPECT_NE(running.find("dorvane_image_info{kind=\"firmware\",product=\"PROD\",version=\"1.2.3.4\","
                           "configuration=\"65535\",blocks=\"64\",checksum=\"FFFA1234\"} 1\n"),
              std::string::npos)
        << running;

    // Each family: HELP, TYPE, then only its own samples.
    std::set<std::string> families;
    std::string current;
    std::size_t at = 0;
    while (at < running.size()) {
        const std::size_t end = running.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line feed";
        const std::string line = running.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(families.insert(current).second) << current;
        } else if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line.substr(7, current.size() + 1), current + " ") << line;
        } else {
            EXPECT_EQ(line.substr(0, line.find_first_of("{ ")), current) << line;
        }
    }
    EXPECT_EQ(families.size(), 15u);
}

// ---- the log folder -----------------------------------------------------------

TEST(LogRetention, DatedNames) {
    struct Case {
        const char* name;
        bool dated;
    } cases[] = {
        {"Dorvane-20240305.log", true},
        {"Results-20240305-235959.csv", true},
        {"Dorvane-20240229.log", true},
        {"Dorvane-20230229.log", false},  // not a date
        {"Dorvane-20241301.log", false},
        {"Results-20240305-246000.csv", false},
        {"Dorvane-2024030.log", false},
        {"Dorvane-202403050.log", false},
        {"dorvane-20240305.log", false},
        {"Dorvane-20240305.log.1", false},
        {"Dorvane-20240305.LOG", false},
        {"Results-20240305.csv", false},
        {"Results-20240305-1200.csv", false},
        {"Results-20240305_120000.csv", false},
        {"Results-2024O305-120000.csv", false},
        {"Dorvane-+0240305.log", false},
        {"XDorvane-20240305.log", false},
    };
    for (const Case& c : cases) EXPECT_EQ(datedFileDay(c.name).has_value(), c.dated) << c.name;
    EXPECT_EQ(*datedFileDay("Dorvane-20240301.log") - *datedFileDay("Results-20240229-000000.csv"), 1);
    EXPECT_EQ(*datedFileDay("Dorvane-19700101.log"), 0);
}

struct Folder {
    Folder() {
        path = std::filesystem::temp_directory_path() /
               ("dorvane-retention-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path / "sub");
    }
    ~Folder() { std::filesystem::remove_all(path); }
    void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) out.insert(e.path().filename().string());
        return out;
    }
    std::filesystem::path path;
};

// Files dated by name on both sides of the cut-off (keep 7 days on 2024-03-05:
// from 2024-02-28 on), across a month end and a leap day; look-alike names,
// a folder and a link of a dated name, and a file in a subfolder stay.
TEST(LogRetention, RemovesOnlyOldFilesOfBothNames) {
    Folder f;
    const std::vector<std::string> old = {"Dorvane-20240227.log", "Results-20240227-235959.csv",
                                          "Dorvane-20231231.log", "Results-19991231-000000.csv"};
    const std::vector<std::string> kept = {
        "Dorvane-20240228.log", "Results-20240228-000000.csv", "Dorvane-20240229.log",
        "Dorvane-20240305.log", "Results-20240305-101010.csv", "Dorvane-20240306.log",  // from the future: kept
        "Dorvane-20230229.log", "dorvane-20200101.log", "Dorvane-20200101.log.gz", "Results-20200101.csv",
        "Results-20200101-120000.csv.bak", "Dorvane-2020011.log", "notes.txt", "LoRaHost.cfg", "sub"};
    for (const auto& n : old) f.touch(n);
    for (const auto& n : kept)
        if (n != "sub") f.touch(n);
    f.touch("sub/Dorvane-20200101.log");
    std::filesystem::create_directory(f.path / "Dorvane-20200102.log");
    std::filesystem::create_symlink(f.path / "notes.txt", f.path / "Dorvane-20200103.log");

    LocalTime today{true, 2024, 3, 5, 0, 0, 1, 0};
    RetentionOutcome outcome = removeOldLogFiles(f.path.string(), today, 7);
    EXPECT_EQ(outcome.removed, old.size());
    EXPECT_EQ(outcome.failed, 0u);
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("Dorvane-20200102.log");
    expected.insert("Dorvane-20200103.log");
    EXPECT_EQ(f.names(), expected);
    EXPECT_TRUE(std::filesystem::exists(f.path / "sub/Dorvane-20200101.log"));
    EXPECT_TRUE(std::filesystem::exists(f.path / "notes.txt"));

    // Keep 1 day: only today's; no days set, or no date: nothing goes.
    EXPECT_EQ(removeOldLogFiles(f.path.string(), today, 0).removed, 0u);
    EXPECT_EQ(removeOldLogFiles(f.path.string(), today, -3).removed, 0u);
    EXPECT_EQ(removeOldLogFiles(f.path.string(), LocalTime{}, 1).removed, 0u);
    outcome = removeOldLogFiles(f.path.string(), today, 1);
    EXPECT_EQ(outcome.removed, 3u);  // 02-28 log and results, 02-29
    EXPECT_TRUE(std::filesystem::exists(f.path / "Dorvane-20240305.log"));
    EXPECT_FALSE(std::filesystem::exists(f.path / "Dorvane-20240229.log"));
    EXPECT_EQ(removeOldLogFiles((f.path / "missing").string(), today, 1).removed, 0u);
}

}  // namespace
}  // namespace dorvane::station
