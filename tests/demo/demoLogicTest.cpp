// The demo driver's reading of the program's documents and the simulator's
// lines, and its verdict on small fleets with faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/demo/demoLogic.h"

namespace dorvane::demo {
namespace {

// parseVersion wants exactly four dot-separated decimal parts. The largest accepted string shows
// the first three parts are capped at 255 and the fourth at 16777215. Each refused string breaks
// one rule: empty, three or five parts, 256 in a capped part, 16777216 in the last part, a letter,
// an empty part, or a sign.
TEST(DemoParsing, VersionsAndAddresses) {
    Version v;
    EXPECT_TRUE(parseVersion("1.0.5.12", v));
    EXPECT_EQ(v, (Version{1, 0, 5, 12}));
    EXPECT_TRUE(parseVersion("255.255.255.16777215", v));
    for (const char* bad : {"", "1.0.0", "1.0.0.0.0", "256.0.0.0", "1.0.0.16777216", "1.a.0.0", "1..0.0", "-1.0.0.0"}) {
        EXPECT_FALSE(parseVersion(bad, v)) << bad;
    }
    // olderThan compares the parts in order and the first difference decides. So {1,2,0,0} is not
    // older than {1,1,9,9}, because the second part already settles it, and equal versions are not
    // older either.
    EXPECT_TRUE(olderThan({1, 0, 0, 0}, {1, 1, 0, 0}));
    EXPECT_TRUE(olderThan({1, 0, 5, 12}, {1, 1, 0, 0}));  // minor before corrective and build
    EXPECT_TRUE(olderThan({1, 1, 0, 0}, {1, 1, 0, 1}));
    EXPECT_FALSE(olderThan({1, 1, 0, 0}, {1, 1, 0, 0}));
    EXPECT_FALSE(olderThan({1, 2, 0, 0}, {1, 1, 9, 9}));
    EXPECT_FALSE(olderThan({2, 0, 0, 0}, {1, 9, 9, 9}));

    // parseAddress takes exactly sixteen hex digits, with or without a 0x prefix and in either
    // case. Fifteen or seventeen digits, a non-hex G, a bare prefix, or a prefix followed by
    // fifteen digits are refused.
    std::uint64_t a = 0;
    EXPECT_TRUE(parseAddress("0xA000000000000001", a));
    EXPECT_EQ(a, 0xA000000000000001ull);
    EXPECT_TRUE(parseAddress("a00000000000000f", a));
    EXPECT_EQ(a, 0xA00000000000000Full);
    for (const char* bad : {"", "0x", "A00000000000001", "A0000000000000011", "G000000000000001", "0xA00000000000000"}) {
        EXPECT_FALSE(parseAddress(bad, a)) << bad;
    }
    // addressText goes the other way: sixteen upper-case digits with no prefix, which the verdict
    // tests prepend with 0x themselves.
    EXPECT_EQ(addressText(0xA00000000000000Bull), "A00000000000000B");
}

// Records are semicolon-separated with at least nine fields: the second is read as update, the
// third as type, the fourth as a hex address and the ninth as configuration. Fields after the
// ninth land in extra, and the blank trailing line produces no row.
TEST(DemoParsing, DeviceListRecords) {
    const std::string body =
        "2024-05-01 10:00:00;Yes;PRODA;0xA000000000000001;1;0;0;0;-1\r\n"
        "2024-05-01 10:00:01;No;PRODB;0xA00000000000000D;1;0;0;0;-1;other product\r\n"
        "\r\n";
    std::vector<DeviceListRow> rows;
    std::string error;
    ASSERT_TRUE(parseDeviceList(body, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].update, "Yes");
    EXPECT_EQ(rows[0].type, "PRODA");
    EXPECT_EQ(rows[0].address, 0xA000000000000001ull);
    EXPECT_EQ(rows[0].configuration, "-1");
    EXPECT_TRUE(rows[0].extra.empty());
    ASSERT_EQ(rows[1].extra.size(), 1u);
    EXPECT_EQ(rows[1].extra[0], "other product");

    // An empty body is a valid list of no devices, and it replaces the two rows left from the
    // previous parse.
    EXPECT_TRUE(parseDeviceList("", rows, error));
    EXPECT_TRUE(rows.empty());

    for (const char* bad : {"2024-05-01;Yes;PRODA;0xA000000000000001;1;0;0;0",  // eight fields
                            "2024-05-01;Yes;PRODA;device 1;1;0;0;0;-1"}) {     // no address
        // Three dummy rows go in first, so the check below can tell that a failed parse leaves the
        // caller's vector as it was rather than cleared.
        rows.assign(3, DeviceListRow{});
        EXPECT_FALSE(parseDeviceList(bad, rows, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(rows.size(), 3u) << "a refused document changes nothing";
    }
}

// A results document is kResultsHeader followed by rows of exactly ten fields: address without
// prefix, product, version, configuration, outcome, step, reason, frames sent again, start and
// end. Step, reason and end may be empty.
TEST(DemoParsing, ResultsDocument) {
    const std::string header = kResultsHeader;
    std::vector<ResultRow> rows;
    std::string error;
    // Before any transfer: the header alone.
    ASSERT_TRUE(parseResults(header + "\r\n", rows, error)) << error;
    EXPECT_TRUE(rows.empty());

    const std::string body = header +
                             "\r\n"
                             "A000000000000001;PRODA;1.0.0.0;-1;launched;;;3;2024-05-01 10:00:30.125;2024-05-01 "
                             "10:00:41.500\r\n"
                             "A000000000000008;PRODA;1.0.0.0;65535;dropped;HER;no answer;0;2024-05-01 10:00:30.000;\r\n";
    ASSERT_TRUE(parseResults(body, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].address, 0xA000000000000001ull);
    EXPECT_EQ(rows[0].outcome, "launched");
    EXPECT_EQ(rows[0].framesSentAgain, 3u);
    // 10:00:41.500 minus 10:00:30.125 is 11.375 s, so 11375 ms. The second row has an empty end,
    // so it has no duration.
    EXPECT_EQ(durationMs(rows[0].start, rows[0].end), 11375);
    EXPECT_EQ(rows[1].step, "HER");
    EXPECT_EQ(rows[1].reason, "no answer");
    EXPECT_FALSE(durationMs(rows[1].start, rows[1].end).has_value());

    // Each refused body is paired with a phrase its error must contain. The two-field row sits
    // after a valid row, so one bad row refuses the whole document. The message states the bad
    // row's field count (2 or 11).
    struct Bad {
        std::string body;
        const char* says;
    } bad[] = {
        {"", "header"},
        {"Address;Product\r\n", "header"},
        {header + "\r\nA000000000000001;PRODA;1.0.0.0;-1;launched;;;3;;\r\nshort;row\r\n", "2 fields"},
        {header + "\r\nA000000000000001;PRODA;1.0.0.0;-1;launched;;;3;;;extra\r\n", "11 fields"},
        {header + "\r\nA0000000000001;PRODA;1.0.0.0;-1;launched;;;3;;\r\n", "address"},
        {header + "\r\nA000000000000001;PRODA;1.0.0.0;-1;launched;;;three;;\r\n", "frames sent again"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(parseResults(c.body, rows, error)) << c.body;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Durations across midnight and the end of a month; an end before the start is none.
    EXPECT_EQ(durationMs("2024-02-29 23:59:59.900", "2024-03-01 00:00:00.100"), 200);
    EXPECT_FALSE(durationMs("2024-05-01 10:00:01.000", "2024-05-01 10:00:00.000").has_value());
    // The end is after the start here, yet timestamps without the millisecond part give no
    // duration.
    EXPECT_FALSE(durationMs("2024-05-01 10:00:01", "2024-05-01 10:00:02").has_value());
}

// The status is a JSON object whose version must be 1. A null countdownSeconds reads as -1 and a
// null device outcome as an empty string. The nested image, broadcast, devices and results objects
// are flattened into StatusDocument fields such as framesSent, transfer and resultsComplete.
TEST(DemoParsing, StatusDocument) {
    const std::string body =
        "{\"version\":1,\"state\":\"download\",\"countdownSeconds\":null,\"step\":\"GWR sweep\","
        "\"image\":{\"product\":\"PRODA\",\"version\":\"1.1.0.0\",\"configuration\":null,\"blocks\":64,"
        "\"kind\":\"firmware\"},\"broadcast\":{\"framesSent\":12,\"frames\":64,\"framesSentAgain\":0},"
        "\"devices\":{\"admitted\":2,\"inProgress\":1,\"done\":0,\"dropped\":1,\"givenUp\":0,\"notReached\":0},"
        "\"estimateSeconds\":41,\"results\":{\"transfer\":2,\"start\":\"2024-05-01 10:00:30.125\",\"end\":null,"
        "\"complete\":false},\"deviceList\":["
        "{\"address\":\"A000000000000001\",\"step\":\"GWR\",\"framesMissing\":0,\"framesSentAgain\":0,"
        "\"outcome\":null,\"droppedAt\":null,\"reason\":null},"
        "{\"address\":\"A000000000000008\",\"step\":\"done\",\"framesMissing\":3,\"framesSentAgain\":4,"
        "\"outcome\":\"dropped\",\"droppedAt\":\"HER\",\"reason\":\"too much retry\"}]}";
    StatusDocument s;
    std::string error;
    ASSERT_TRUE(parseStatus(body, s, error)) << error;
    EXPECT_EQ(s.state, "download");
    EXPECT_EQ(s.countdownSeconds, -1);
    EXPECT_EQ(s.framesSent, 12u);
    EXPECT_EQ(s.frames, 64u);
    EXPECT_EQ(s.estimateSeconds, 41);
    EXPECT_EQ(s.transfer, 2u);
    EXPECT_EQ(s.transferStart, "2024-05-01 10:00:30.125");
    EXPECT_FALSE(s.resultsComplete);
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.devices[0].address, 0xA000000000000001ull);
    EXPECT_EQ(s.devices[0].step, "GWR");
    EXPECT_EQ(s.devices[0].outcome, "");
    EXPECT_EQ(s.devices[1].outcome, "dropped");
    EXPECT_EQ(s.devices[1].framesMissing, 3u);

    // Refused: empty text, an unclosed object, version 2, an object with only a version, and a
    // top-level array; each one also fills the error text.
    for (const char* bad : {"", "{", "{\"version\":2,\"state\":\"idle\"}", "{\"version\":1}", "[1,2]"}) {
        EXPECT_FALSE(parseStatus(bad, s, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(s.devices.size(), 2u) << "a refused document changes nothing";
}

// A report line is the word device, a 0x-prefixed address, then key=value words. Version and
// config may be written before->after, and a single value sets both. The bare word mute sets mute,
// and keys not checked here, such as held or lost-in, do not stop the parse.
TEST(DemoParsing, SimulatorReportAndProgressLines) {
    SimReport r;
    ASSERT_TRUE(parseSimReportLine("device 0xA000000000000001 product=PRODA version=1.0.0.0->1.1.0.0 config=65535 "
                                   "state=launched image=match frames=66 resent=3 held=64 asked=2 pwr=0 lost-in=5 "
                                   "lost-out=1",
                                   r));
    EXPECT_EQ(r.address, 0xA000000000000001ull);
    EXPECT_EQ(r.product, "PRODA");
    EXPECT_EQ(r.before, (Version{1, 0, 0, 0}));
    EXPECT_EQ(r.after, (Version{1, 1, 0, 0}));
    // config=65535 carries no arrow, so 0xFFFF is both the configuration before and the
    // configuration after.
    EXPECT_EQ(r.configurationBefore, 0xFFFF);
    EXPECT_EQ(r.configurationAfter, 0xFFFF);
    EXPECT_EQ(r.state, "launched");
    EXPECT_EQ(r.image, "match");
    EXPECT_EQ(r.frames, 66u);
    EXPECT_EQ(r.resent, 3u);
    EXPECT_FALSE(r.mute);

    ASSERT_TRUE(parseSimReportLine("device 0xA000000000000008 product=PRODA version=1.0.0.0 config=3->7 "
                                   "state=configured image=mismatch frames=0 resent=0 held=0 first-difference=0x008000 "
                                   "mute",
                                   r));
    EXPECT_EQ(r.after, r.before);
    EXPECT_EQ(r.configurationBefore, 3);
    EXPECT_EQ(r.configurationAfter, 7);
    EXPECT_TRUE(r.mute);

    // Refused: a fleet summary line, an empty line, a device line without product and version, a
    // two-character address, and a version of three parts.
    for (const char* other : {"fleet devices=16 host-frames=900 send-failures=0", "",
                              "device 0xA000000000000001 state=hello image=none frames=0",  // no product, version
                              "device A0 product=P version=1.0.0.0 config=1 state=hello image=none",
                              "device 0xA000000000000001 product=P version=1.0.0 config=1 state=hello image=none"}) {
        EXPECT_FALSE(parseSimReportLine(other, r)) << other;
    }

    // Progress lines must start with the simulator's prefix and are either a device state change
    // or a sweep with frame and copy counts. The startup banner, an empty state, a non-numeric
    // frame count and a line without the prefix are all refused.
    SimProgress p;
    ASSERT_TRUE(parseSimProgressLine("dorvane-devsim: device 0xA00000000000000C state=memory-ready", p));
    EXPECT_EQ(p.kind, SimProgress::Kind::State);
    EXPECT_EQ(p.address, 0xA00000000000000Cull);
    EXPECT_EQ(p.state, "memory-ready");
    ASSERT_TRUE(parseSimProgressLine("dorvane-devsim: sweep frames=12 copies=15", p));
    EXPECT_EQ(p.kind, SimProgress::Kind::Sweep);
    EXPECT_EQ(p.frames, 12u);
    EXPECT_EQ(p.copies, 15u);
    for (const char* other : {"dorvane-devsim: 16 devices listening on 127.0.0.1:5000, host at 127.0.0.1:5001",
                              "dorvane-devsim: device 0xA00000000000000C state=", "dorvane-devsim: sweep frames=x copies=1",
                              "device 0xA00000000000000C state=hello"}) {
        EXPECT_FALSE(parseSimProgressLine(other, p)) << other;
    }
}

// sweepFrames counts the frames a text image yields at the given frame size. An @ line starts a
// section of hex bytes, the bytes are cut into frames of up to that size, and q ends the image.
TEST(DemoParsing, SweepFramesFollowTheLoadersCut) {
    auto bytes = [](int n) {
        std::string line;
        // Each sixteenth byte and the last one end with a newline, so lines hold sixteen bytes
        // like a loader file.
        for (int i = 0; i < n; ++i) line += i % 16 == 15 || i + 1 == n ? "AB\n" : "AB ";
        return line;
    };
    // 20 bytes at 16 per frame give one full frame and one of 4 bytes.
    EXPECT_EQ(sweepFrames("@F000\n" + bytes(20) + "q\n", 16), 2u);  // 16 + 4
    EXPECT_EQ(sweepFrames("@F000\n" + bytes(16) + "q\n", 16), 1u);  // the empty end block is not sent
    EXPECT_EQ(sweepFrames("@F000\n" + bytes(10) + "@F100\n" + bytes(10) + "q\n", 16), 2u);
    // 3072 plus 1024 bytes at 64 per frame give 48 + 16 = 64 frames.
    EXPECT_EQ(sweepFrames("@8000\n" + bytes(3072) + "@C000\n" + bytes(1024) + "q\n", 64), 64u);
    EXPECT_EQ(sweepFrames("@8000\n" + bytes(64) + "q\n" + bytes(64), 64), 1u);  // after "q": nothing
    EXPECT_EQ(sweepFrames("", 64), 0u);
}

// The fleet of the verdict tests: product A on 1.1.0.0 is the image.
//   0 A 1.0.0.0  to update
//   1 A 1.0.0.0  mute on purpose
//   2 A 1.1.0.0  up to date: leave alone
//   3 B 1.0.0.0  another product: leave alone
struct DemoRun {
    // fleet is what the simulator runs, results holds the program's result rows, and sims holds
    // the simulator's end-of-run reports.
    std::vector<FleetDevice> fleet;
    std::vector<ResultRow> results;
    std::vector<SimReport> sims;
    // Judges against an image of product A at 1.1.0.0. Passing false for haveResults judges
    // without the program's results.
    Verdict judge(bool haveResults = true) const {
        return dorvane::demo::judge(fleet, "A", Version{1, 1, 0, 0}, results, sims, haveResults);
    }
};

ResultRow row(std::uint64_t address, const char* outcome, const char* step = "") {
    ResultRow r;
    r.address = address;
    r.product = "A";
    r.versionBefore = "1.0.0.0";
    r.configurationBefore = "-1";
    r.outcome = outcome;
    r.step = step;
    r.start = "2024-05-01 10:00:30.000";
    r.end = "2024-05-01 10:00:42.250";
    return r;
}

// Builds a simulator report whose version after equals the version before, as for a device that
// was not updated.
SimReport sim(std::uint64_t address, const char* product, Version before, const char* state, const char* image) {
    SimReport s;
    s.address = address;
    s.product = product;
    s.before = s.after = before;
    s.state = state;
    s.image = image;
    return s;
}

DemoRun goodRun() {
    DemoRun r;
    r.fleet = fleetFromGroups({{2, "A", {1, 0, 0, 0}}, {1, "A", {1, 1, 0, 0}}, {1, "B", {1, 0, 0, 0}}}, 0xA1);
    r.fleet[1].mute = true;
    r.results = {row(0xA1, "launched"), row(0xA2, "dropped", "HER")};
    r.sims = {sim(0xA1, "A", {1, 0, 0, 0}, "launched", "match"), sim(0xA2, "A", {1, 0, 0, 0}, "connected", "none"),
              sim(0xA3, "A", {1, 1, 0, 0}, "hello", "none"), sim(0xA4, "B", {1, 0, 0, 0}, "hello", "none")};
    // The launched device's report is given the image version as its version after the run.
    r.sims[0].after = Version{1, 1, 0, 0};
    r.sims[1].mute = true;
    return r;
}

// A problem matches only if it starts with 0x, the sixteen-digit address and a colon, and also
// contains the phrase.
bool mentions(const Verdict& v, std::uint64_t address, const std::string& text) {
    for (const auto& p : v.problems) {
        if (p.rfind("0x" + addressText(address) + ": ", 0) == 0 && p.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(DemoVerdict, AGoodRunPasses) {
    const DemoRun r = goodRun();
    const Verdict v = r.judge();
    EXPECT_TRUE(v.ok()) << formatTable(v);
    ASSERT_EQ(v.devices.size(), 4u);
    // Expectations follow the fleet comment: 0xA1 needs the update, 0xA2 is mute on purpose, 0xA3
    // already has the image version, and 0xA4 is another product.
    EXPECT_EQ(v.devices[0].expectation, Expectation::Update);
    EXPECT_EQ(v.devices[1].expectation, Expectation::Mute);
    EXPECT_EQ(v.devices[2].expectation, Expectation::LeaveAlone);
    EXPECT_EQ(v.devices[3].expectation, Expectation::LeaveAlone);
    const std::string table = formatTable(v);
    EXPECT_NE(table.find("0x00000000000000A1 "), std::string::npos) << table;  // addresses are 16 digits
    EXPECT_NE(table.find("1.1.0.0"), std::string::npos) << table;     // version after
    EXPECT_NE(table.find("12.2 s"), std::string::npos) << table;
    EXPECT_NE(table.find("dropped at HER"), std::string::npos) << table;
    EXPECT_EQ(table.find("FAULT"), std::string::npos) << table;

    // Without the program's results, the simulator's report alone passes it too.
    DemoRun alone = goodRun();
    // judge(false) tells the verdict that there are no results, and the run still passes on the
    // simulator's reports alone.
    alone.results.clear();
    EXPECT_TRUE(alone.judge(false).ok()) << formatTable(alone.judge(false));
}

// Each case spoils a fresh good run in one way. The run must then fail with a problem that names
// the device and contains the given phrase. 0xB0 is not in the fleet, so it has no table row and
// the row check below skips it.
TEST(DemoVerdict, EachFaultFailsTheRunAndNamesItsDevice) {
    struct Case {
        const char* name;
        void (*spoil)(DemoRun&);
        std::uint64_t device;
        const char* says;
    } cases[] = {
        {"a device to update is dropped",
         [](DemoRun& r) {
             r.results[0] = row(0xA1, "dropped", "HES");
             r.sims[0] = sim(0xA1, "A", {1, 0, 0, 0}, "memory-fault", "none");
         },
         0xA1, "should have been updated, but the program says \"dropped\" at HES"},
        {"a device to update ends with another image",
         [](DemoRun& r) { r.sims[0].image = "mismatch"; }, 0xA1, "should have been updated"},
        {"a device to update is never admitted",
         [](DemoRun& r) {
             r.results.erase(r.results.begin());
             r.sims[0] = sim(0xA1, "A", {1, 0, 0, 0}, "hello", "none");
         },
         0xA1, "the program did not take it into the transfer"},
        {"an up-to-date device is updated anyway",
         [](DemoRun& r) {
             r.results.push_back(row(0xA3, "launched"));
             r.results.back().versionBefore = "1.1.0.0";
             r.sims[2] = sim(0xA3, "A", {1, 1, 0, 0}, "launched", "match");
         },
         0xA3, "should have been left alone"},
        {"a device of another product is written, the program says nothing",
         [](DemoRun& r) { r.sims[3] = sim(0xA4, "B", {1, 0, 0, 0}, "memory-ready", "written"); }, 0xA4,
         "should have been left alone"},
        {"the simulator saw a transfer the results do not list",
         [](DemoRun& r) { r.sims[3] = sim(0xA4, "B", {1, 0, 0, 0}, "accepted", "none"); }, 0xA4,
         "the program's results do not list it"},
        {"the results say launched, the device crashed",
         [](DemoRun& r) { r.sims[0] = sim(0xA1, "A", {1, 0, 0, 0}, "crashed", "mismatch"); }, 0xA1,
         "the results disagree"},
        {"the results say dropped, the device launched",
         [](DemoRun& r) {
             r.results[1] = row(0xA2, "dropped", "HER");
             r.sims[1] = sim(0xA2, "A", {1, 0, 0, 0}, "launched", "match");
         },
         0xA2, "the results disagree"},
        {"the results read another version",
         [](DemoRun& r) { r.results[0].versionBefore = "1.0.0.1"; }, 0xA1, "the program read version \"1.0.0.1\""},
        {"the results read another product",
         [](DemoRun& r) { r.results[0].product = "B"; }, 0xA1, "the program read product \"B\""},
        {"the results read another configuration",
         [](DemoRun& r) { r.results[0].configurationBefore = "7"; }, 0xA1, "the program read configuration \"7\""},
        {"the results give no outcome", [](DemoRun& r) { r.results[0].outcome = ""; }, 0xA1, "give no outcome"},
        {"the results list a stranger",
         [](DemoRun& r) { r.results.push_back(row(0xB0, "launched")); }, 0xB0, "not in the fleet"},
        {"the results list a device twice",
         [](DemoRun& r) { r.results.push_back(row(0xA1, "launched")); }, 0xA1, "twice"},
        {"the simulator does not report a device", [](DemoRun& r) { r.sims.pop_back(); }, 0xA4,
         "the simulator did not report it"},
    };
    for (const auto& c : cases) {
        DemoRun r = goodRun();
        c.spoil(r);
        const Verdict v = r.judge();
        EXPECT_FALSE(v.ok()) << c.name;
        EXPECT_TRUE(mentions(v, c.device, c.says)) << c.name << "\n" << formatTable(v);
        // The table marks the device (when it is one of the fleet).
        for (const auto& d : v.devices) {
            if (d.device.address != c.device) continue;
            const std::string table = formatTable(v);
            const std::size_t at = table.find("0x" + addressText(c.device));
            ASSERT_NE(at, std::string::npos) << c.name;
            // The text from the address to the next newline is that device's row, and FAULT must
            // appear on it.
            const std::string line = table.substr(at, table.find('\n', at) - at);
            EXPECT_NE(line.find("FAULT"), std::string::npos) << c.name << ": " << line;
        }
    }
}

TEST(DemoVerdict, AMuteDeviceNeedsNothingButAFaultedOneIsStillExpected) {
    // Device 1 is mute on purpose: whatever the program did with it, it is
    // only held to agreement. A device the fleet mutes as a fault keeps its
    // expectation, so the verdict catches it.
    DemoRun r = goodRun();
    // Clearing the flag turns 0xA2 into a device to update, so its result of dropped at HER now
    // fails the run.
    r.fleet[1].mute = false;
    const Verdict v = r.judge();
    EXPECT_FALSE(v.ok());
    EXPECT_TRUE(mentions(v, 0xA2, "should have been updated, but the program says \"dropped\" at HER")) << formatTable(v);
}

}  // namespace
}  // namespace dorvane::demo
