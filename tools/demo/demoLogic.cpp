/*
 * Reads the text documents a demo run leaves behind and judges the run from them. Shared helpers
 * cut text into fields and lines and check decimal numbers, and the parsers build on them: the
 * semicolon device list, the results CSV with its header, the simulator's report and progress
 * lines, and the JSON status through boost property_tree. judge indexes the parsed results and
 * simulator reports by address and walks the fleet in order, giving each device an expectation and
 * a list of problems. The verdict keeps pointers into those two vectors, and formatTable turns it
 * into the closing table.
 */
#include "tools/demo/demoLogic.h"
#include "common/hexDigit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace dorvane::demo {

namespace {

// Always returns at least one part, and a separator at either end yields an empty field: "a;;b"
// gives {"a","","b"}, and an empty text gives {""}.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Lines ending at LF, a CR before it dropped; no empty last line.
std::vector<std::string> lines(const std::string& text) {
    // "x\r\ny\n" splits into {"x\r","y",""}; the trailing empty part is dropped and then the CR is
    // stripped, giving {"x","y"}. Only one trailing empty part goes, so callers still skip empty
    // lines.
    std::vector<std::string> out = split(text, '\n');
    if (!out.empty() && out.back().empty()) out.pop_back();
    for (auto& l : out) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
    }
    return out;
}

bool parseDecimal(const std::string& text, unsigned long long max, unsigned long long& out) {
    // The digit check rejects the leading blanks, '+' and '-' that strtoull would accept, so "-1"
    // never wraps to a huge value. Leading zeros pass ("007" is 7). At most 20 digits reach
    // strtoull, and a 20-digit text above 2^64-1 sets ERANGE.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && out <= max;
}

// A configuration number as the grid shows it (signed: 65535 is -1) or as
// the simulator prints it.
bool parseConfiguration(const std::string& text, std::uint16_t& out) {
    // "-1" is the only negative text taken; any other sign fails in parseDecimal. Both "-1" and
    // "65535" give 0xFFFF, so the grid's and the simulator's forms compare equal in judge.
    if (text == "-1") {
        out = 0xFFFF;
        return true;
    }
    unsigned long long n = 0;
    if (!parseDecimal(text, 65535, n)) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
}

// Any state other than these two counts as taking part, including an empty or unknown state.
bool tookPart(const std::string& simState) { return simState != "hello" && simState != "not-concerned"; }

// Days since 1970-01-01 of a civil date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are shifted to begin in March so that the leap day falls last. era counts 400-year
    // cycles of 146097 days, and 719468 moves the count from the cycle's start to the epoch. For
    // the epoch day: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468=0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> timeMs(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
    // The length of 23 and the %n count of 23 together force the exact "YYYY-MM-DD hh:mm:ss.zzz"
    // layout, since the scanf widths are only maximums. A second of 60 is let through, and the day
    // is checked only against 31. On the epoch day, "00:00:01.500" gives 1500.
    if (text.size() != 23 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%n", &y, &mo, &d, &h, &mi, &s, &ms, &used) != 7 ||
        used != 23 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
        return std::nullopt;
    }
    return ((daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 24 + h) * 60 + mi) * 60000ll +
           s * 1000ll + ms;
}

// Never truncates: text at or over the width comes back as it is, which is why formatTable adds
// its own separating space.
std::string pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// 0xFFFF is the no-configuration value, the same one parseConfiguration gives for "-1".
std::string configurationText(std::uint16_t c) { return c == 0xFFFF ? "none" : std::to_string(c); }

}  // namespace

// Strict: equal versions are not older, so a device already at the image's version is left alone.
bool olderThan(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.corrective != b.corrective) return a.corrective < b.corrective;
    return a.build < b.build;
}

bool parseVersion(const std::string& text, Version& version) {
    const std::vector<std::string> parts = split(text, '.');
    if (parts.size() != 4) return false;
    unsigned long long n[4] = {};
    const unsigned long long limits[4] = {255, 255, 255, 0xFFFFFF};
    for (int i = 0; i < 4; ++i) {
        if (!parseDecimal(parts[i], limits[i], n[i])) return false;
    }
    version = Version{static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]), static_cast<unsigned>(n[2]),
                      static_cast<std::uint32_t>(n[3])};
    return true;
}

std::string versionText(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.corrective) + "." +
           std::to_string(v.build);
}

// The prefix is stripped only when something follows it. A bare 16-digit text cannot begin with
// "0x", because 'x' is not a hex digit, so stripping never eats real digits. Exactly 16 digits
// must remain, giving 18 characters with the prefix.
bool parseAddress(const std::string& text, std::uint64_t& address) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.size() != 16) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int v = hexDigitValue(c);
        if (v < 0) return false;
        value = value << 4 | static_cast<std::uint64_t>(v);
    }
    address = value;
    return true;
}

// The buffer holds 16 digits plus the terminator. Zero padding and upper case make the output
// round-trip through parseAddress.
std::string addressText(std::uint64_t address) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(address));
    return text;
}

std::string groupOption(const FleetGroup& g) {
    return std::to_string(g.count) + ":" + g.product + ":" + versionText(g.version);
}

// Addresses run on across groups: groups of 2 and 1 from base B give B, B+1 and B+2. Configuration
// stays 0xFFFF and mute stays false; only the caller sets them.
std::vector<FleetDevice> fleetFromGroups(const std::vector<FleetGroup>& groups, std::uint64_t addressBase) {
    std::vector<FleetDevice> fleet;
    std::uint64_t address = addressBase;
    for (const FleetGroup& g : groups) {
        for (std::size_t k = 0; k < g.count; ++k) {
            FleetDevice d;
            d.address = address++;
            d.product = g.product;
            d.version = g.version;
            fleet.push_back(d);
        }
    }
    return fleet;
}

// Reached only for a value outside the three enumerators.
const char* expectationName(Expectation e) {
    switch (e) {
    case Expectation::Update: return "update";
    case Expectation::LeaveAlone: return "leave alone";
    case Expectation::Mute: return "mute";
    }
    return "?";
}

// A product mismatch or a version that is not older means LeaveAlone whether or not the device is
// mute. Mute matters only for a device that would otherwise be updated.
Expectation expectationFor(const FleetDevice& device, const std::string& imageProduct, const Version& imageVersion) {
    if (device.product != imageProduct || !olderThan(device.version, imageVersion)) return Expectation::LeaveAlone;
    return device.mute ? Expectation::Mute : Expectation::Update;
}

// Fewer than 9 fields fail, with a message that says "not 9"; fields beyond the ninth go to extra.
// On any failure row is left untouched.
bool parseDeviceListLine(const std::string& line, DeviceListRow& row, std::string& error) {
    const std::vector<std::string> f = split(line, ';');
    if (f.size() < 9) {
        error = "a device list record has " + std::to_string(f.size()) + " fields, not 9: \"" + line + "\"";
        return false;
    }
    DeviceListRow r;
    if (!parseAddress(f[3], r.address)) {
        error = "a device list record's address is not 16 hexadecimal digits: \"" + line + "\"";
        return false;
    }
    r.time = f[0];
    r.update = f[1];
    r.type = f[2];
    r.major = f[4];
    r.minor = f[5];
    r.corrective = f[6];
    r.build = f[7];
    r.configuration = f[8];
    r.extra.assign(f.begin() + 9, f.end());
    row = r;
    return true;
}

// A bad line stops the parse at once and rows keep their old contents, so the output is all or
// nothing.
bool parseDeviceList(const std::string& body, std::vector<DeviceListRow>& rows, std::string& error) {
    std::vector<DeviceListRow> out;
    for (const std::string& l : lines(body)) {
        if (l.empty()) continue;
        DeviceListRow r;
        if (!parseDeviceListLine(l, r, error)) return false;
        out.push_back(r);
    }
    rows = out;
    return true;
}

// Compared exactly with the first line after its CR is stripped; no other spacing or case is
// accepted.
const char* const kResultsHeader =
    "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End";

bool isKnownOutcome(const std::string& o) {
    return o == "launched" || o == "configured" || o == "dropped" || o == "given up" || o == "not reached";
}

bool parseResults(const std::string& body, std::vector<ResultRow>& rows, std::string& error) {
    const std::vector<std::string> l = lines(body);
    if (l.empty() || l[0] != kResultsHeader) {
        error = "the results do not begin with the header line \"" + std::string(kResultsHeader) + "\"";
        return false;
    }
    std::vector<ResultRow> out;
    for (std::size_t i = 1; i < l.size(); ++i) {
        if (l[i].empty()) continue;
        const std::vector<std::string> f = split(l[i], ';');
        const std::string where = "results line " + std::to_string(i + 1) + " \"" + l[i] + "\"";
        if (f.size() != 10) {
            error = where + ": " + std::to_string(f.size()) + " fields, not 10";
            return false;
        }
        ResultRow r;
        if (!parseAddress(f[0], r.address)) {
            error = where + ": the address is not 16 hexadecimal digits";
            return false;
        }
        r.product = f[1];
        r.versionBefore = f[2];
        r.configurationBefore = f[3];
        r.outcome = f[4];
        r.step = f[5];
        r.reason = f[6];
        unsigned long long n = 0;
        if (!f[7].empty() && !parseDecimal(f[7], 0xFFFFFFFFull, n)) {
            error = where + ": frames sent again is not a decimal number";
            return false;
        }
        r.framesSentAgain = static_cast<std::uint32_t>(n);
        r.start = f[8];
        r.end = f[9];
        out.push_back(r);
    }
    rows = out;
    return true;
}

// Empty or malformed stamps, or an end before the start, give no value. Equal stamps give 0.
std::optional<std::int64_t> durationMs(const std::string& start, const std::string& end) {
    const auto a = timeMs(start), b = timeMs(end);
    if (!a || !b || *b < *a) return std::nullopt;
    return *b - *a;
}

bool parseSimReportLine(const std::string& line, SimReport& report) {
    const std::vector<std::string> t = split(line, ' ');
    if (t.size() < 3 || t[0] != "device") return false;
    SimReport r;
    if (!parseAddress(t[1], r.address)) return false;
    bool haveVersion = false, haveState = false, haveImage = false, haveProduct = false;
    for (std::size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "mute") {
            r.mute = true;
            continue;
        }
        const std::size_t eq = t[i].find('=');
        if (eq == std::string::npos) continue;
        const std::string key = t[i].substr(0, eq), value = t[i].substr(eq + 1);
        const std::size_t arrow = value.find("->");
        const std::string first = value.substr(0, arrow);
        const std::string second = arrow == std::string::npos ? first : value.substr(arrow + 2);
        unsigned long long n = 0;
        if (key == "product") {
            r.product = value;
            haveProduct = true;
        } else if (key == "version") {
            if (!parseVersion(first, r.before) || !parseVersion(second, r.after)) return false;
            haveVersion = true;
        } else if (key == "config") {
            if (!parseConfiguration(first, r.configurationBefore) || !parseConfiguration(second, r.configurationAfter)) {
                return false;
            }
        } else if (key == "state") {
            r.state = value;
            haveState = !value.empty();
        } else if (key == "image") {
            r.image = value;
            haveImage = !value.empty();
        } else if (key == "frames" || key == "resent") {
            if (!parseDecimal(value, 0xFFFFFFFFull, n)) return false;
            (key == "frames" ? r.frames : r.resent) = static_cast<std::uint32_t>(n);
        }
    }
    if (!haveProduct || !haveVersion || !haveState || !haveImage) return false;
    report = r;
    return true;
}

// Only two shapes are taken, each exactly three tokens after the prefix. "device <address>
// state=launched" is a State line, and a bare "state=" (six characters) fails. "sweep frames=20
// copies=2" is a Sweep line, and both counts must be decimal.
bool parseSimProgressLine(const std::string& line, SimProgress& progress) {
    const std::string prefix = "dorvane-devsim: ";
    if (line.rfind(prefix, 0) != 0) return false;
    const std::vector<std::string> t = split(line.substr(prefix.size()), ' ');
    SimProgress p;
    if (t.size() == 3 && t[0] == "device" && t[2].rfind("state=", 0) == 0) {
        if (!parseAddress(t[1], p.address) || t[2].size() == 6) return false;
        p.kind = SimProgress::Kind::State;
        p.state = t[2].substr(6);
    } else if (t.size() == 3 && t[0] == "sweep" && t[1].rfind("frames=", 0) == 0 && t[2].rfind("copies=", 0) == 0) {
        unsigned long long a = 0, b = 0;
        if (!parseDecimal(t[1].substr(7), 0xFFFFFFFFull, a) || !parseDecimal(t[2].substr(7), 0xFFFFFFFFull, b)) {
            return false;
        }
        p.kind = SimProgress::Kind::Sweep;
        p.frames = static_cast<std::uint32_t>(a);
        p.copies = static_cast<std::uint32_t>(b);
    } else {
        return false;
    }
    progress = p;
    return true;
}

// A zero buffer returns 0 before any division. Each '@' closes the section before it, and an empty
// section adds (0+63)/64=0 frames with a 64-byte buffer. Every non-space character counts as a
// digit, and an odd count loses its half byte. A 100-byte section with a 64-byte buffer needs 2
// frames. Sections are never merged, so two 10-byte sections make 2 frames. Reading stops at a
// line starting with 'q'.
std::uint32_t sweepFrames(const std::string& tiTxt, unsigned bufferSize) {
    if (bufferSize == 0) return 0;
    std::uint32_t frames = 0;
    std::uint64_t digits = 0;
    auto closeSection = [&] {
        const std::uint64_t bytes = digits / 2;
        frames += static_cast<std::uint32_t>((bytes + bufferSize - 1) / bufferSize);
        digits = 0;
    };
    for (const std::string& l : lines(tiTxt)) {
        if (!l.empty() && l[0] == 'q') break;
        if (!l.empty() && l[0] == '@') {
            closeSection();
            continue;
        }
        for (char c : l) digits += c != ' ' ? 1 : 0;
    }
    closeSection();
    return frames;
}

// The first pass keeps only the first result row for each fleet address and marks later ones as
// duplicates. Rows for devices outside the fleet become verdict-level problems, listed before any
// device's problems. inFleet serves only as a set.
Verdict judge(const std::vector<FleetDevice>& fleet, const std::string& imageProduct, const Version& imageVersion,
              const std::vector<ResultRow>& results, const std::vector<SimReport>& sims, bool haveResults) {
    Verdict v;
    std::map<std::uint64_t, const ResultRow*> rowOf;
    std::map<std::uint64_t, bool> inFleet, twice;
    for (const FleetDevice& d : fleet) inFleet[d.address] = true;
    for (const ResultRow& r : results) {
        const std::string who = "0x" + addressText(r.address) + ": ";
        if (!inFleet.count(r.address)) {
            v.problems.push_back(who + "the program's results list a device that is not in the fleet");
            continue;
        }
        if (rowOf.count(r.address)) {
            twice[r.address] = true;
            continue;
        }
        rowOf[r.address] = &r;
    }
    for (const FleetDevice& d : fleet) {
        DeviceVerdict dv;
        dv.device = d;
        dv.expectation = expectationFor(d, imageProduct, imageVersion);
        const auto row = rowOf.find(d.address);
        dv.result = row == rowOf.end() ? nullptr : row->second;
        // When several reports share an address, the first one wins.
        for (const SimReport& s : sims) {
            if (s.address == d.address) {
                dv.sim = &s;
                break;
            }
        }
        const ResultRow* r = dv.result;
        const SimReport* s = dv.sim;
        // Builds the program's side of a message from its outcome, step and reason, or says why
        // there is none.
        auto programSays = [&] {
            if (!haveResults) return std::string("the program gave no results");
            if (r == nullptr) return std::string("the program did not take it into the transfer");
            std::string text = "the program says \"" + r->outcome + "\"";
            if (!r->step.empty()) text += " at " + r->step;
            if (!r->reason.empty()) text += " (" + r->reason + ")";
            return text;
        };
        auto simSays = [&] {
            return s == nullptr ? std::string("the simulator did not report it")
                                : "the simulator says state=" + s->state + " image=" + s->image;
        };
        // A device with no simulator report is always a problem, even when mute. The expectation
        // checks below need a report, so the device is not blamed twice.
        if (s == nullptr) dv.problems.push_back("the simulator did not report it");
        if (twice.count(d.address)) dv.problems.push_back("the program's results list the device twice");

        switch (dv.expectation) {
        case Expectation::Update:
            // Only the simulator's word decides here. The program's outcome is checked against it
            // in the agreement block below.
            if (s != nullptr && !(s->state == "launched" && s->image == "match")) {
                dv.problems.push_back("should have been updated, but " + programSays() + "; " + simSays());
            }
            break;
        case Expectation::LeaveAlone:
            // Any result row counts as touched, as does a simulator state beyond hello or
            // not-concerned, or an image other than "none".
            if (r != nullptr || (s != nullptr && (tookPart(s->state) || s->image != "none"))) {
                dv.problems.push_back("should have been left alone, but " + programSays() + "; " + simSays());
            }
            break;
        // Mute devices have no expectation, but the agreement checks below still apply to them.
        case Expectation::Mute:
            break;
        }

        // The program's results and the simulator's report agree.
        if (haveResults && s != nullptr && r == nullptr && tookPart(s->state)) {
            dv.problems.push_back("the simulator says it took part (state=" + s->state +
                                  ") but the program's results do not list it");
        }
        // launched and configured must match in both directions. A program outcome of "dropped"
        // against a simulator state of "connected" agrees, because neither side says launched or
        // configured.
        if (s != nullptr && r != nullptr) {
            const bool simLaunched = s->state == "launched", simConfigured = s->state == "configured";
            if (!isKnownOutcome(r->outcome)) {
                dv.problems.push_back("the program's results give no outcome (\"" + r->outcome + "\")");
            } else if ((r->outcome == "launched") != simLaunched || (r->outcome == "configured") != simConfigured) {
                dv.problems.push_back("the results disagree: " + programSays() + ", " + simSays());
            }
            Version before;
            // A version text that does not parse counts as a disagreement, just like a different
            // version.
            if (!parseVersion(r->versionBefore, before) || !(before == s->before)) {
                dv.problems.push_back("the results disagree: the program read version \"" + r->versionBefore +
                                      "\", the device said hello with " + versionText(s->before));
            }
            std::uint16_t configuration = 0;
            // Both sides are compared as numbers, so "-1" and "65535" in the results both match
            // 0xFFFF.
            if (!parseConfiguration(r->configurationBefore, configuration) ||
                configuration != s->configurationBefore) {
                dv.problems.push_back("the results disagree: the program read configuration \"" +
                                      r->configurationBefore + "\", the device said hello with " +
                                      std::to_string(s->configurationBefore));
            }
            if (r->product != s->product) {
                dv.problems.push_back("the results disagree: the program read product \"" + r->product +
                                      "\", the device is " + s->product);
            }
        }
        // Each device problem is also copied to the run-wide list with the device's address in
        // front, and Verdict::ok looks only at that list.
        for (const std::string& p : dv.problems) v.problems.push_back("0x" + addressText(d.address) + ": " + p);
        v.devices.push_back(std::move(dv));
    }
    return v;
}

std::string formatTable(const Verdict& verdict) {
    // Eight padded columns, then a free-width Verdict column.
    const std::size_t widths[] = {20, 8, 12, 12, 12, 18, 11, 10};
    const char* titles[] = {"Address", "Product", "Before", "After", "Expected", "Outcome", "Sent again", "Time"};
    std::string out;
    for (int i = 0; i < 8; ++i) out += pad(titles[i], widths[i]);
    out += "Verdict\n";
    for (const DeviceVerdict& d : verdict.devices) {
        const ResultRow* r = d.result;
        const SimReport* s = d.sim;
        std::string outcome;
        // Prefers the program's outcome and step. Without a row it shows the simulator's state in
        // parentheses if the device took part, and otherwise "not admitted".
        if (r != nullptr) {
            outcome = r->outcome.empty() ? "?" : r->outcome;
            if (!r->step.empty()) outcome += " at " + r->step;
        } else if (s != nullptr && tookPart(s->state)) {
            outcome = "(" + s->state + ")";  // the simulator's word, without the program's
        } else {
            outcome = "not admitted";
        }
        // "?" without a report. A configuration is added only when it changed: 3 becoming 0xFFFF
        // adds "/none".
        std::string after = s == nullptr ? "?" : versionText(s->after);
        if (s != nullptr && s->configurationAfter != s->configurationBefore) {
            after += "/" + configurationText(s->configurationAfter);
        }
        std::string time;
        if (r != nullptr) {
            // Shown only when both stamps parse: 2500 ms prints "2.5 s".
            if (const auto ms = durationMs(r->start, r->end)) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(*ms) / 1000.0);
                time = text;
            }
        }
        const std::string cells[] = {"0x" + addressText(d.device.address),
                                     d.device.product,
                                     versionText(d.device.version),
                                     after,
                                     expectationName(d.expectation),
                                     outcome,
                                     r != nullptr ? std::to_string(r->framesSentAgain) : "",
                                     time};
        // pad never cuts, so a cell as wide as its column or wider gets one extra space. That
        // keeps cells apart, though the row then loses alignment.
        for (int i = 0; i < 8; ++i) out += pad(cells[i], widths[i]) + (cells[i].size() >= widths[i] ? " " : "");
        // Judged only from this device's own problems, not from verdict-level ones such as rows
        // for devices outside the fleet.
        out += d.problems.empty() ? "ok" : "FAULT";
        out += "\n";
    }
    if (verdict.problems.empty()) {
        out += "Every device ended as it should; the program's results and the simulator's report agree.\n";
    } else {
        out += "Problems:\n";
        for (const std::string& p : verdict.problems) out += "  " + p + "\n";
    }
    return out;
}

}  // namespace dorvane::demo

namespace dorvane::demo {

// Malformed JSON, a missing key or a bad conversion all throw, and stoi can throw too; every case
// lands in the catch as an error. status is assigned only at the end, after everything has parsed.
bool parseStatus(const std::string& body, StatusDocument& status, std::string& error) {
    namespace pt = boost::property_tree;
    pt::ptree tree;
    try {
        std::istringstream in(body);
        pt::read_json(in, tree);
        StatusDocument s;
        s.version = tree.get<int>("version");
        if (s.version != 1) {
            error = "the status document has version " + std::to_string(s.version) + ", not 1";
            return false;
        }
        // null reads as the text "null".
        const auto number = [&](const char* key) {
            const std::string text = tree.get<std::string>(key);
            // A real -1 in the document reads the same as null, which matches the -1 meaning
            // "none" in the header.
            return text == "null" ? -1 : std::stoi(text);
        };
        s.state = tree.get<std::string>("state");
        s.countdownSeconds = number("countdownSeconds");
        s.estimateSeconds = number("estimateSeconds");
        // Dotted paths reach nested objects: "broadcast.framesSent" is framesSent inside
        // broadcast.
        s.framesSent = tree.get<unsigned>("broadcast.framesSent");
        s.frames = tree.get<unsigned>("broadcast.frames");
        s.framesSentAgain = tree.get<unsigned>("broadcast.framesSentAgain");
        s.transfer = tree.get<unsigned>("results.transfer");
        s.transferStart = tree.get<std::string>("results.start");
        // A literal string "null" would be cleared the same way as a JSON null.
        if (s.transferStart == "null") s.transferStart.clear();
        s.resultsComplete = tree.get<bool>("results.complete");
        // In property_tree, array elements are children with empty keys, so only the child trees
        // are used. A bad address fails the whole document.
        for (const auto& [key, d] : tree.get_child("deviceList")) {
            StatusDevice device;
            if (!parseAddress(d.get<std::string>("address"), device.address)) {
                error = "a device's address in the status document is not 16 hexadecimal digits";
                return false;
            }
            device.step = d.get<std::string>("step");
            device.outcome = d.get<std::string>("outcome");
            if (device.outcome == "null") device.outcome.clear();
            device.framesMissing = d.get<unsigned>("framesMissing");
            device.framesSentAgain = d.get<unsigned>("framesSentAgain");
            s.devices.push_back(device);
        }
        status = std::move(s);
        return true;
    } catch (const std::exception& failure) {
        error = std::string("the status document cannot be read: ") + failure.what();
        return false;
    }
}

}  // namespace dorvane::demo
