// dorvane-devsim: a fleet of simulated devices over UDP on 127.0.0.1, for
// running the host against devices without radio. Prints one report line
// per device at exit.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/devsim/simFleet.h"
#include "tools/devsim/textFiles.h"
#include "tools/devsim/udpLink.h"

using namespace dorvane;
using namespace dorvane::devsim;

namespace {

// Set only by the signal handler and read by the main loop between polls, so SIGINT or SIGTERM
// ends the run at the next loop pass and the report lines still print.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// Gives the fleet milliseconds from the monotonic steady clock, so wall-clock changes do not
// disturb hello intervals or answer delays.
class SteadyClock final : public IClock {
public:
    // The count is cut to 32 bits, so it wraps about every 49.7 days of steady-clock time;
    // anything comparing ticks must use unsigned differences.
    std::uint32_t tickCount() override {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};

// Printed by --help; its defaults in parentheses must stay in step with the initial values in
// Options.
const char* kUsage =
    "usage: dorvane-devsim [options]\n"
    "  --listen-port N        UDP port the devices listen on (56700)\n"
    "  --host-port N          UDP port of the host (57000)\n"
    "  --devices N            number of devices (1)\n"
    "  --address-base HEX     address of device 0, 16 hex digits; device i gets base + i\n"
    "                         (A000000000000001)\n"
    "  --product NAME         product name in the hello (PROD)\n"
    "  --version A.B.C.BUILD  version in the hello (1.0.0.0); alone: show the program's version\n"
    "  --config N             configuration number in the hello (65535)\n"
    "  --group N:PRODUCT:A.B.C.BUILD[:CONFIG]\n"
    "                         N devices of that product and version (repeatable: a mixed\n"
    "                         fleet, numbered across the groups in order; instead of\n"
    "                         --devices, --product, --version, --config)\n"
    "  --keys FILE            product keys list: devices take their keys from it\n"
    "  --from-keys            one device per keys list record (instead of --devices)\n"
    "  --image FILE           expected image, TI-TXT; a name V1.2.3.4_PROD.txt (or\n"
    "                         C1.2.3.4_PROD.7.txt) also gives its product and version: devices\n"
    "                         of other products are not compared with it, and the report\n"
    "                         shows the version a device runs after launching it\n"
    "  --flash-size N         flash size in bytes for the image checksum (262144)\n"
    "  --loss P               loss in %, per frame, in each direction (0)\n"
    "  --loss-in P            loss in %, host to devices, per frame and device\n"
    "  --loss-out P           loss in %, devices to host, per frame\n"
    "  --seed N               seed of the loss and of the nonces (1)\n"
    "  --hello-interval MS    time between hellos until answered (1000)\n"
    "  --run-time S           stop after S seconds (60)\n"
    "  --until-done           stop as soon as every non-mute device is done (one the host\n"
    "                         never answers: once a transfer without it has ended)\n"
    "  --require-image        exit 1 unless every non-mute device meant to get the image\n"
    "                         ends with it exactly (when the image's name tells its product\n"
    "                         and version: a device of that product, for a firmware one older)\n"
    "  --quiet                no progress lines on stderr (each device's state changes,\n"
    "                         the frames of the sweep)\n"
    "faults, for LIST = device numbers (\"0,3,5\") or \"all\":\n"
    "  --mute LIST[:STAGE]    silent from STAGE on: always, her, hes, hfl, hpd, pmr (her)\n"
    "  --late LIST:MS[/N]     answers MS milliseconds late (only every N-th answer)\n"
    "  --crash-hfl LIST       answers HFL with a crash\n"
    "  --refuse-pmr LIST      refuses PMR\n"
    "  --wrong-keys LIST      holds keys that differ from the list's\n"
    "  --in-progress LIST:N   answers HES \"in progress\" N times first\n"
    "  --memory-fault LIST    answers HES \"memory fault\"\n"
    "exit status: 0, 1 when --require-image fails, 2 on bad options or files\n";

// Holds every command-line setting; the fleet part goes straight to SimFleet, while faults are
// kept as raw text until the number of devices is known.
struct Options {
    std::uint16_t listenPort = 56700;
    std::uint16_t hostPort = 57000;
    std::size_t devices = 1;
    std::uint64_t addressBase = 0xA000000000000001ull;
    std::string product = "PROD";
    unsigned version[4] = {1, 0, 0, 0};
    std::uint16_t configuration = 0xFFFF;
    std::vector<DeviceGroup> groups;
    bool singleGroupOption = false;  // --devices, --product, --version or --config given
    std::string keysFile;
    bool fromKeys = false;
    std::string imageFile;
    FleetOptions fleet;
    double runTime = 60;
    bool untilDone = false;
    bool requireImage = false;
    bool quiet = false;
    // One fault option as typed: the option name, the device list before the first colon and the
    // rest after it, validated later by listSelects and applyFault.
    struct Fault {
        std::string option, list, argument;
    };
    std::vector<Fault> faults;
};

// Always returns false, so callers can report and fail in one statement such as return fail(...).
bool fail(const std::string& message) {
    std::fprintf(stderr, "dorvane-devsim: %s\n", message.c_str());
    return false;
}

// Rejects an empty string, trailing characters, range errors, values above max and a leading
// minus, which strtoull would otherwise wrap to a huge value; for example "70000" with max 65535
// fails.
bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long& out, int base = 10) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && out <= max && text[0] != '-';
}

// Turns a percentage into a fraction: "12.5" becomes 0.125, while "-1", "101" or "5%" are
// rejected.
bool parsePercent(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || out < 0 || out > 100) return false;
    out /= 100.0;
    return true;
}

// Walks argv once; later options overwrite earlier ones, except --group and the fault options,
// which accumulate. Returns false after printing a message, and the caller exits with status 2.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and advances i past it; a missing value
        // prints an error and returns false.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return fail(a + " needs a value");
            out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long long n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version" && argc == 2) {
            // Alone, --version names the program's own version; with a value
            // it is the version the devices say hello with.
            std::printf("dorvane-devsim %s\n", DORVANE_VERSION);
            // Reached only when --version is the sole argument; with other arguments --version
            // falls through to the branch that reads A.B.C.BUILD.
            std::exit(0);
        } else if (a == "--listen-port" || a == "--host-port") {
            // The conditional expression picks which field gets the port, so both options share
            // one check.
            if (!value(v) || !parseUnsigned(v, 65535, n)) return fail(a + ": a port number");
            (a == "--listen-port" ? o.listenPort : o.hostPort) = static_cast<std::uint16_t>(n);
        } else if (a == "--devices") {
            // Zero devices is rejected here; the upper bound of 100000 keeps the fleet size
            // bounded.
            if (!value(v) || !parseUnsigned(v, 100000, n) || n == 0) return fail("--devices: 1 to 100000");
            o.devices = n;
            o.singleGroupOption = true;
        } else if (a == "--address-base") {
            // Exactly 16 hex digits are required, so a short value such as "1" is refused rather
            // than padded.
            if (!value(v) || v.size() != 16 || !parseUnsigned(v, ~0ull, n, 16)) {
                return fail("--address-base: 16 hexadecimal digits");
            }
            o.addressBase = n;
        } else if (a == "--product") {
            if (!value(v) || v.empty() || v.size() > 60) return fail("--product: 1 to 60 characters");
            o.product = v;
            o.singleGroupOption = true;
        } else if (a == "--version") {
            // Each part is range-checked after sscanf: the first three must fit a byte and BUILD
            // must fit 24 bits, for example 1.2.3.16777215 is the largest build.
            if (!value(v) || std::sscanf(v.c_str(), "%u.%u.%u.%u", &o.version[0], &o.version[1], &o.version[2],
                                         &o.version[3]) != 4 ||
                o.version[0] > 255 || o.version[1] > 255 || o.version[2] > 255 || o.version[3] > 0xFFFFFF) {
                return fail("--version: A.B.C.BUILD");
            }
            o.singleGroupOption = true;
        } else if (a == "--config") {
            if (!value(v) || !parseUnsigned(v, 65535, n)) return fail("--config: 0..65535");
            o.configuration = static_cast<std::uint16_t>(n);
            o.singleGroupOption = true;
        } else if (a == "--group") {
            DeviceGroup g;
            std::string error;
            // value has already printed the error, so this returns without a second message.
            if (!value(v)) return false;
            if (!parseDeviceGroup(v, g, error)) return fail("--group " + error);
            o.groups.push_back(g);
        } else if (a == "--keys") {
            if (!value(o.keysFile)) return false;
        } else if (a == "--from-keys") {
            o.fromKeys = true;
        } else if (a == "--image") {
            if (!value(o.imageFile)) return false;
        } else if (a == "--flash-size") {
            if (!value(v) || !parseUnsigned(v, 0xFFFFFFFFull, n)) return fail("--flash-size: bytes");
            o.fleet.flashSize = static_cast<std::uint32_t>(n);
        } else if (a == "--loss" || a == "--loss-in" || a == "--loss-out") {
            // --loss sets both directions, --loss-in only host-to-device and --loss-out only
            // device-to-host; given in order "--loss 10 --loss-in 50", the result is 50% in and
            // 10% out.
            double p = 0;
            if (!value(v) || !parsePercent(v, p)) return fail(a + ": 0..100");
            if (a != "--loss-out") o.fleet.lossToDevices = p;
            if (a != "--loss-in") o.fleet.lossToHost = p;
        } else if (a == "--seed") {
            if (!value(v) || !parseUnsigned(v, ~0ull, n)) return fail("--seed: a number");
            o.fleet.seed = n;
        } else if (a == "--hello-interval") {
            if (!value(v) || !parseUnsigned(v, 3600000, n) || n == 0) return fail("--hello-interval: milliseconds");
            o.fleet.helloIntervalMs = static_cast<std::uint32_t>(n);
        } else if (a == "--run-time") {
            char* end = nullptr;
            // The comma expression stores the parsed seconds and then tests for trailing text;
            // zero or negative times are refused.
            if (!value(v) || (o.runTime = std::strtod(v.c_str(), &end), *end != '\0') || o.runTime <= 0) {
                return fail("--run-time: seconds");
            }
        } else if (a == "--until-done") {
            o.untilDone = true;
        } else if (a == "--require-image") {
            o.requireImage = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--mute" || a == "--late" || a == "--crash-hfl" || a == "--refuse-pmr" ||
                   a == "--wrong-keys" || a == "--in-progress" || a == "--memory-fault") {
            // Only the raw text is stored here; "0,2:500/3" for --late gives list "0,2" and
            // argument "500/3". Without a colon the argument stays empty.
            if (!value(v)) return false;
            Options::Fault f;
            f.option = a;
            const std::size_t colon = v.find(':');
            f.list = v.substr(0, colon);
            if (colon != std::string::npos) f.argument = v.substr(colon + 1);
            o.faults.push_back(f);
        } else {
            return fail("unknown option " + a + " (--help lists them)");
        }
    }
    // A mixed fleet is described by its groups alone, so the single-group options and --from-keys
    // are refused alongside --group whatever their order.
    if (!o.groups.empty() && (o.singleGroupOption || o.fromKeys)) {
        return fail("--group replaces --devices, --product, --version, --config and --from-keys");
    }
    return true;
}

// Returns whether device index is named by list, setting ok to false when any item is empty or not
// a number below count; "0,3" with count 4 selects 0 and 3, and "0,,3" or "4" fails.
bool listSelects(const std::string& list, std::size_t index, std::size_t count, bool& ok) {
    ok = true;
    if (list == "all") return true;
    std::size_t start = 0;
    bool selected = false;
    // The loop also checks the item after the last comma, so a trailing comma yields an empty item
    // and an error.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        unsigned long long n = 0;
        if (!parseUnsigned(item, count - 1, n)) {
            ok = false;
            return false;
        }
        if (n == index) selected = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return selected;
}

// Sets the fields of faults for one selected device; for several options of the same kind, the
// last one applied wins. Options that take no argument ignore any text after the colon.
bool applyFault(const Options::Fault& f, DeviceFaults& faults) {
    unsigned long long n = 0;
    if (f.option == "--mute") {
        // --mute with no stage defaults to silence from the HER stage on.
        const std::string s = f.argument.empty() ? "her" : f.argument;
        if (s == "always") faults.mute = Mute::Always;
        else if (s == "her") faults.mute = Mute::FromHer;
        else if (s == "hes") faults.mute = Mute::FromHes;
        else if (s == "hfl") faults.mute = Mute::FromHfl;
        else if (s == "hpd") faults.mute = Mute::FromHpd;
        else if (s == "pmr") faults.mute = Mute::FromPmr;
        else return fail("--mute: stage always, her, hes, hfl, hpd or pmr");
    } else if (f.option == "--late") {
        // "500/3" gives a 500 ms delay applied to every third answer; without a slash only the
        // delay is set and lateEvery keeps its default.
        const std::size_t slash = f.argument.find('/');
        if (!parseUnsigned(f.argument.substr(0, slash), 600000, n)) return fail("--late LIST:MS[/N]");
        faults.answerDelayMs = static_cast<std::uint32_t>(n);
        if (slash != std::string::npos) {
            if (!parseUnsigned(f.argument.substr(slash + 1), 0xFFFFFFFFull, n)) return fail("--late LIST:MS[/N]");
            faults.lateEvery = static_cast<std::uint32_t>(n);
        }
    } else if (f.option == "--crash-hfl") {
        faults.crashInHfl = true;
    } else if (f.option == "--refuse-pmr") {
        faults.refusePmr = true;
    } else if (f.option == "--wrong-keys") {
        faults.wrongKeys = true;
    } else if (f.option == "--in-progress") {
        if (!parseUnsigned(f.argument, 0xFFFFFFFFull, n)) return fail("--in-progress LIST:COUNT");
        faults.hesInProgress = static_cast<std::uint32_t>(n);
    } else if (f.option == "--memory-fault") {
        faults.memoryFault = true;
    }
    return true;
}


}  // namespace

// Reads options and files, builds the device configurations, applies faults, then runs the fleet
// against the UDP link until a signal, the run time or --until-done stops it, and finally prints
// the report.
int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;

    // text is reused for the keys file and then the image file, since each parse is done before
    // the next read.
    std::string error, text;
    std::vector<KeyRecord> keys;
    if (!o.keysFile.empty()) {
        if (!readWholeFile(o.keysFile, text, error) || !parseKeysList(text, keys, error)) {
            fail(o.keysFile + ": " + error);
            return 2;
        }
    } else if (o.fromKeys) {
        fail("--from-keys needs --keys");
        return 2;
    }
    std::vector<ImageBlock> image;
    if (!o.imageFile.empty()) {
        if (!readWholeFile(o.imageFile, text, error) || !parseTiTxt(text, image, error)) {
            fail(o.imageFile + ": " + error);
            return 2;
        }
    }

    ImageIdentity identity;
    // The identity comes only from the file name; a name that does not match the pattern leaves
    // identity as default-constructed.
    if (!o.imageFile.empty()) imageIdentityFromFileName(o.imageFile, identity);

    std::vector<DeviceConfig> configs;
    // Each keys record becomes its own one-device group at the address in that record, using the
    // single-group product, version and configuration.
    if (o.fromKeys) {
        if (keys.empty()) {
            fail("the keys list holds no device");
            return 2;
        }
        for (const KeyRecord& k : keys) {
            std::uint64_t address = 0;
            // The eight address bytes are read most significant first, so bytes A0 00 00 00 00 00
            // 00 01 give 0xA000000000000001.
            for (int b = 0; b < 8; ++b) address = address << 8 | k.address[b];
            DeviceGroup g;
            g.count = 1;
            g.product = o.product;
            g.major = static_cast<std::uint8_t>(o.version[0]);
            g.minor = static_cast<std::uint8_t>(o.version[1]);
            g.corrective = static_cast<std::uint8_t>(o.version[2]);
            g.build = o.version[3];
            g.configuration = o.configuration;
            std::vector<DeviceConfig> one;
            devicesFromGroups({g}, address, keys, one, error);
            configs.push_back(one.front());
        }
    } else {
        // Without --group, the single-group options make one group of --devices devices numbered
        // from --address-base.
        std::vector<DeviceGroup> groups = o.groups;
        if (groups.empty()) {
            DeviceGroup g;
            g.count = o.devices;
            g.product = o.product;
            g.major = static_cast<std::uint8_t>(o.version[0]);
            g.minor = static_cast<std::uint8_t>(o.version[1]);
            g.corrective = static_cast<std::uint8_t>(o.version[2]);
            g.build = o.version[3];
            g.configuration = o.configuration;
            groups.push_back(g);
        }
        if (!devicesFromGroups(groups, o.addressBase, keys, configs, error)) {
            fail(error);
            return 2;
        }
    }
    // Device numbers in fault lists are indexes into configs, which run across all groups in
    // order, so a list can only be checked now.
    const std::size_t count = configs.size();
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& f : o.faults) {
            bool ok = true;
            const bool selected = listSelects(f.list, i, count, ok);
            if (!ok) {
                fail(f.option + ": device numbers 0.." + std::to_string(count - 1) + " or all");
                return 2;
            }
            // Fault options are applied in the order given, so for the same field a later option
            // overrides an earlier one on a device selected by both.
            if (selected && !applyFault(f, configs[i].faults)) return 2;
        }
    }

    SteadyClock clock;
    UdpHostLink link;
    if (!link.open(o.listenPort, o.hostPort, error)) {
        fail(error);
        return 2;
    }
    // The expected image and its identity are set before devices are added, and the link must
    // already be open.
    SimFleet fleet(clock, link, o.fleet);
    fleet.setExpectedImage(image);
    fleet.setImageIdentity(identity);
    for (const auto& c : configs) fleet.add(c);
    if (!o.quiet) {
        std::fprintf(stderr, "dorvane-devsim: %zu devices listening on 127.0.0.1:%u, host at 127.0.0.1:%u\n",
                     fleet.size(), static_cast<unsigned>(link.boundPort()), static_cast<unsigned>(o.hostPort));
    }

    // Handlers are installed only once setup has succeeded, so a signal during option or file
    // errors still ends the program the default way.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.runTime);
    bool anyNonMute = false;
    // When every device is mute, --until-done never ends the run early; it runs until the deadline
    // or a signal.
    for (std::size_t i = 0; i < fleet.size(); ++i) anyNonMute = anyNonMute || !fleet.device(i).isMute();
    // Progress, for whoever watches: every change of a device's state, and
    // the sweep's frames at most four times a second.
    std::vector<DeviceState> lastStates;
    // Starting from the initial states means only later changes are printed.
    for (std::size_t i = 0; i < fleet.size(); ++i) lastStates.push_back(fleet.device(i).state());
    std::uint32_t lastCopies = 0;
    auto lastSweepLine = std::chrono::steady_clock::now();
    // Prints each device whose state changed since the last call, then a sweep line when the count
    // of GWR frames from the host changed, at most every 250 ms unless final forces it.
    auto progress = [&](bool final) {
        if (o.quiet) return;
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            const DeviceState s = fleet.device(i).state();
            if (s == lastStates[i]) continue;
            lastStates[i] = s;
            const std::uint8_t* a = fleet.device(i).config().address;
            std::fprintf(stderr, "dorvane-devsim: device 0x%02X%02X%02X%02X%02X%02X%02X%02X state=%s\n", a[0], a[1],
                         a[2], a[3], a[4], a[5], a[6], a[7], stateName(s));
        }
        const std::uint32_t copies = fleet.hostFramesOfType(kMsgGWR);
        const auto now = std::chrono::steady_clock::now();
        if (copies != lastCopies && (final || now - lastSweepLine >= std::chrono::milliseconds(250))) {
            lastCopies = copies;
            lastSweepLine = now;
            std::fprintf(stderr, "dorvane-devsim: sweep frames=%u copies=%u\n", fleet.gwrFramesNumbered(), copies);
        }
    };
    // Each pass waits for incoming frames, lets the fleet act on its timers, and then reports
    // progress.
    while (!gStop && std::chrono::steady_clock::now() < deadline) {
        std::int64_t wait = fleet.msUntilNext();
        // A negative wait or one over 10 ms becomes 10, so the loop checks the stop flag, the
        // deadline and progress at least every 10 ms; a wait of zero stays zero.
        if (wait < 0 || wait > 10) wait = 10;
        link.receive(fleet, static_cast<int>(wait));
        fleet.poll();
        progress(false);
        if (o.untilDone && anyNonMute && fleet.allFinal()) break;
    }
    progress(true);

    // Mute devices and devices not meant to get the image do not count against the match.
    bool allMatch = true;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        std::printf("%s\n", fleet.reportLine(i).c_str());
        const DeviceReport r = fleet.report(i);
        if (!r.mute && r.imageExpected && !r.imageMatch) allMatch = false;
    }
    std::printf("fleet devices=%zu host-frames=%u send-failures=%u\n", fleet.size(), fleet.hostFrames(),
                link.sendFailures());
    std::fflush(stdout);
    // Exit status is 1 only when --require-image was given and some counted device lacks the exact
    // image; otherwise 0, even if devices failed in other ways.
    return o.requireImage && !allMatch ? 1 : 0;
}
