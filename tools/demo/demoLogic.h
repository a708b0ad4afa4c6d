// What the demo driver reads and how it judges a run: the program's device
// list and results documents, the simulator's report and progress lines, the
// fleet it ran, and the verdict (which devices had to be updated, which had
// to be left alone, whether the program and the simulator agree). Plain C++,
// no sockets, no processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::demo {

struct Version {
    unsigned major = 0, minor = 0, corrective = 0;
    std::uint32_t build = 0;
    bool operator==(const Version&) const = default;
};
// Lexicographic: major, then minor, corrective, build.
bool olderThan(const Version& a, const Version& b);
// "A.B.C.BUILD", each a decimal number (A, B, C below 256, BUILD below 2^24).
bool parseVersion(const std::string& text, Version& version);
std::string versionText(const Version& version);

// 16 hexadecimal digits, "0x" before them allowed, any case.
bool parseAddress(const std::string& text, std::uint64_t& address);
// 16 upper-case hexadecimal digits.
std::string addressText(std::uint64_t address);

// A device of the simulated fleet as the driver ordered it.
struct FleetDevice {
    std::uint64_t address = 0;
    std::string product;
    Version version;
    std::uint16_t configuration = 0xFFFF;
    // Mute on purpose: nothing is asked of it. A fault that the driver injects
    // to test the verdict does not set this.
    bool mute = false;
};

// A group of alike devices, as the simulator's --group option takes it.
struct FleetGroup {
    std::size_t count = 1;
    std::string product;
    Version version;
};
std::string groupOption(const FleetGroup& group);
// The groups' devices numbered in order from addressBase.
std::vector<FleetDevice> fleetFromGroups(const std::vector<FleetGroup>& groups, std::uint64_t addressBase);

enum class Expectation {
    Update,      // the image's product, an older version, not mute on purpose
    LeaveAlone,  // another product, or the same or a newer version
    Mute,        // mute on purpose: admitted but never answers; nothing required
};
const char* expectationName(Expectation e);
Expectation expectationFor(const FleetDevice& device, const std::string& imageProduct, const Version& imageVersion);

// One record of GET /DeviceList.txt:
// "Time;Update;Type;Address;Major;Minor;Corrective;Build;Configuration" and
// any further fields (a reason, where the grid shows one).
struct DeviceListRow {
    std::string time, update, type;
    std::uint64_t address = 0;
    std::string major, minor, corrective, build, configuration;
    std::vector<std::string> extra;
};
bool parseDeviceListLine(const std::string& line, DeviceListRow& row, std::string& error);
// Every non-empty line; false at the first line that is not a record.
bool parseDeviceList(const std::string& body, std::vector<DeviceListRow>& rows, std::string& error);

// One row of GET /Results.csv.
struct ResultRow {
    std::uint64_t address = 0;
    std::string product, versionBefore, configurationBefore;
    std::string outcome;  // launched | configured | dropped | given up | not reached; empty while running
    std::string step, reason;
    std::uint32_t framesSentAgain = 0;
    std::string start, end;  // "YYYY-MM-DD hh:mm:ss.zzz" or empty
};
extern const char* const kResultsHeader;
// The header line, then one row per line; lines end at CR LF (or LF).
bool parseResults(const std::string& body, std::vector<ResultRow>& rows, std::string& error);

// The program's GET /Status.json, as far as the demo follows it.
struct StatusDevice {
    std::uint64_t address = 0;
    std::string step;     // "waiting", "HER" ... "PIN", "done"
    std::string outcome;  // "" while it runs
    unsigned framesMissing = 0;
    unsigned framesSentAgain = 0;
};
struct StatusDocument {
    int version = 0;
    std::string state;            // "idle", "countdown", "download", "programming"
    int countdownSeconds = -1;    // -1: none
    unsigned framesSent = 0, frames = 0, framesSentAgain = 0;
    int estimateSeconds = -1;     // -1: none
    unsigned transfer = 0;        // the transfer the results describe (0: none yet)
    std::string transferStart;
    bool resultsComplete = false;
    std::vector<StatusDevice> devices;
};
// False with a reason when the body is not such a document of version 1.
bool parseStatus(const std::string& body, StatusDocument& status, std::string& error);
bool isKnownOutcome(const std::string& outcome);
// Milliseconds from start to end, when both are there and well formed.
std::optional<std::int64_t> durationMs(const std::string& start, const std::string& end);

// One line of the simulator's report at exit:
// "device 0x<16 hex> product=P version=A.B.C.D[->A.B.C.D] config=N[->M]
// state=S image=I frames=F resent=R ..." ("mute" at the end when mute).
struct SimReport {
    std::uint64_t address = 0;
    std::string product;
    Version before, after;
    std::uint16_t configurationBefore = 0xFFFF, configurationAfter = 0xFFFF;
    std::string state;  // hello, connected, launched, ...
    std::string image;  // match, mismatch, none, written
    std::uint32_t frames = 0, resent = 0;
    bool mute = false;
};
// False for a line that is not a device line.
bool parseSimReportLine(const std::string& line, SimReport& report);

// A progress line of the simulator on its standard error.
struct SimProgress {
    enum class Kind { State, Sweep } kind = Kind::State;
    std::uint64_t address = 0;
    std::string state;
    std::uint32_t frames = 0, copies = 0;
};
bool parseSimProgressLine(const std::string& line, SimProgress& progress);

// The frames a plain TI-TXT image is cut into with a transfer buffer of
// bufferSize bytes: every "@" section in blocks of bufferSize bytes, the last
// one shorter; the empty block at the end is not sent.
std::uint32_t sweepFrames(const std::string& tiTxt, unsigned bufferSize);

struct DeviceVerdict {
    FleetDevice device;
    Expectation expectation = Expectation::LeaveAlone;
    const ResultRow* result = nullptr;  // the program's row, if the device took part
    const SimReport* sim = nullptr;     // the simulator's line
    std::vector<std::string> problems;
};

struct Verdict {
    std::vector<DeviceVerdict> devices;
    std::vector<std::string> problems;  // all of them, each naming its device
    bool ok() const { return problems.empty(); }
};

// The run is good when every device to update ends launched with the exact
// image, no device to leave alone was touched (admitted, answered, written),
// and the program's results and the simulator's report agree on every
// device (who took part, the outcome, the product and version before).
// Without the program's results (haveResults false) the devices are judged
// by the simulator's report alone. The verdict points into results and sims:
// they must outlive it.
Verdict judge(const std::vector<FleetDevice>& fleet, const std::string& imageProduct, const Version& imageVersion,
              const std::vector<ResultRow>& results, const std::vector<SimReport>& sims, bool haveResults = true);

// The closing table, one row per device, then the problems.
std::string formatTable(const Verdict& verdict);

}  // namespace dorvane::demo
