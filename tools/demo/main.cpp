// dorvane-demo: the loopback demo, run by itself. It prepares a demo
// directory (a copy of the program, a loopback configuration, a product
// catalogue of two products, the firmware of product A and a keys list of
// every device), starts a simulated fleet of sixteen mixed devices and the
// program, loads the firmware over the program's HTTP control interface,
// follows the run a line at a time, closes the program, and judges the
// result against the simulator's report.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/packageCodec.h"
#include "tools/demo/demoLogic.h"
#include "tools/demo/httpClient.h"

// The process's environment as it stands; spawn copies it for each child, with the entries of
// extraEnv taking the place of any of the same name.
extern char** environ;

using namespace dorvane::demo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The product whose firmware is loaded; devices of kOtherProduct are in the fleet so that the
// program has devices it must leave alone.
constexpr const char* kImageProduct = "PRODA";
constexpr const char* kOtherProduct = "PRODB";
// Transfer buffer sizes written into the product catalogue; kImageBuffer is also the frame size
// used to count the sweep's frames of the image.
constexpr unsigned kImageBuffer = 64;
constexpr unsigned kOtherBuffer = 48;
// The version of the loaded image; it gives the firmware's file name, "V" + versionText +
// "_PRODA.txt", and is what every device's expectation is judged against.
const Version kImageVersion{1, 1, 0, 0};
// The first device's address, given both to fleetFromGroups and to the simulator's --address-base,
// so that the fleet here and the simulated one carry the same addresses.
constexpr std::uint64_t kAddressBase = 0xA000000000000001ull;
constexpr std::size_t kMuteDevice = 7;
// Printed after kUsage by --help; the codes are the ones main returns: 2 from the set-up checks, 3
// when the control server stays silent, 130 after a signal.
constexpr const char* kExitCodes =
    "exit status: 0 every device ended as it should; 1 a device did not, or the program's results and the\n"
    "simulator's report disagree; 2 bad options or the demo could not be set up; 3 the program did not answer\n"
    "on its HTTP control server at start-up; 130 interrupted\n";

const char* kUsage =
    "usage: dorvane-demo [options]\n"
    "Runs the loopback demo by itself: sixteen simulated devices of two products, the firmware of\n"
    "product PRODA loaded over the program's HTTP control interface, the run followed a line at a\n"
    "time, then a table of every device and a verdict.\n"
    "  --directory DIR     the demo directory, emptied first (./dorvane-demo)\n"
    "  --program FILE      the program to copy there (the build's Dorvane)\n"
    "  --devsim FILE       the device simulator (the build's dorvane-devsim)\n"
    "  --manual            the operator's demo: a visible window (a display is needed); press Open,\n"
    "                      pick V1.1.0.0_PRODA.qfwp and then ListeProduits_1.txt in the demo\n"
    "                      directory, press Hot Start or wait for the countdown, close the window\n"
    "  --fault KIND:LIST   a fault the verdict does not expect, for testing it: KIND mute, crash-hfl,\n"
    "                      memory-fault, refuse-pmr (parameter programming only) or wrong-keys;\n"
    "                      LIST device numbers (\"0,3\") from 0\n"
    "  --extra-mute        one more device of PRODA on 1.0.0.0 that is mute, as a fault\n"
    "  --seed N            seed of the simulated losses (1)\n"
    "  --time-limit S      give up on the run after S seconds (150)\n"
    "  --startup-timeout S wait S seconds for the control server (20)\n";

// Set only by onSignal; the start-up and run loops test it between steps, and main then stops both
// children and returns 130.
volatile sig_atomic_t gInterrupted = 0;
void onSignal(int) { gInterrupted = 1; }

// Taken during static initialisation, so that the times in say count from the demo's start.
const Clock::time_point gStart = Clock::now();

// One progress line, prefixed with the seconds since gStart in a six-wide field with one decimal
// (12.34 s gives "[  12.3s] "); flushed at once so that the lines keep their order when stdout is
// a pipe or a file.
void say(const char* format, ...) {
    const double t = std::chrono::duration<double>(Clock::now() - gStart).count();
    std::printf("[%6.1fs] ", t);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// Defaults for every option; program and devsim come from build-time macros when these are defined
// and are empty otherwise, which main rejects as missing.
struct Options {
    fs::path directory = "dorvane-demo";
    std::string program =
#ifdef DORVANE_PROGRAM
        DORVANE_PROGRAM;
#else
        "";
#endif
    std::string devsim =
#ifdef DORVANE_DEVSIM_PROGRAM
        DORVANE_DEVSIM_PROGRAM;
#else
        "";
#endif
    bool manual = false;
    std::vector<std::pair<std::string, std::string>> faults;
    bool extraMute = false;
    unsigned long long seed = 1;
    double timeLimit = 150;
    double startupTimeout = 20;
};

// True only when the whole text is a number above 0 and below 86400: "20" passes, "20s" fails
// because end stops at 's', and "" fails on the first test even though strtod gives 0.
bool parseSeconds(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && out > 0 && out < 86400;
}

// Returns 0 when every argument was taken and 2 after printing the first bad one; --help and
// --version print and exit at once. A repeated option overwrites the earlier value, except
// --fault, whose occurrences accumulate.
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Computed before any option reads argv[++i], so the value options below never read past
        // argc; the branch at 365 catches them first when their value is missing.
        const bool hasValue = i + 1 < argc;
        auto bad = [&](const std::string& what) {
            std::fprintf(stderr, "dorvane-demo: %s (--help lists the options)\n", what.c_str());
            return 2;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kExitCodes, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("dorvane-demo %s\n", DORVANE_VERSION);
            std::exit(0);
        } else if (a == "--manual") {
            o.manual = true;
        } else if (a == "--extra-mute") {
            o.extraMute = true;
        } else if (!hasValue && (a == "--directory" || a == "--program" || a == "--devsim" || a == "--fault" ||
                                 a == "--seed" || a == "--time-limit" || a == "--startup-timeout")) {
            return bad(a + " needs a value");
        } else if (a == "--directory") {
            o.directory = argv[++i];
        } else if (a == "--program") {
            o.program = argv[++i];
        } else if (a == "--devsim") {
            o.devsim = argv[++i];
        } else if (a == "--fault") {
            // "mute:0,3" gives kind "mute" and list "0,3". Without a colon, colon is npos, kind is
            // the whole text and the test below rejects it; "mute:" is rejected because nothing
            // follows the colon.
            const std::string v = argv[++i];
            const std::size_t colon = v.find(':');
            const std::string kind = v.substr(0, colon);
            if (colon == std::string::npos || colon + 1 == v.size() ||
                (kind != "mute" && kind != "crash-hfl" && kind != "memory-fault" && kind != "refuse-pmr" &&
                 kind != "wrong-keys")) {
                return bad("--fault KIND:LIST, KIND mute, crash-hfl, memory-fault, refuse-pmr or wrong-keys");
            }
            const std::string list = v.substr(colon + 1);
            // Only the characters are checked here; whether each number names a device is checked
            // in main once the fleet's size is known.
            if (list.find_first_not_of("0123456789,") != std::string::npos) {
                return bad("--fault " + kind + ": device numbers separated by commas");
            }
            o.faults.emplace_back(kind, list);
        } else if (a == "--seed") {
            char* end = nullptr;
            // Base 10 only; an empty value or any character after the digits is rejected.
            o.seed = std::strtoull(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0') return bad("--seed: a number");
        } else if (a == "--time-limit" || a == "--startup-timeout") {
            if (!parseSeconds(argv[++i], a == "--time-limit" ? o.timeLimit : o.startupTimeout)) {
                return bad(a + ": seconds");
            }
        } else {
            return bad("unknown option " + a);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the files

// The firmware image of PRODA: two sections, 3 KiB at 0x8000 and 1 KiB at
// 0xC000, as TI-TXT.
std::string imageText() {
    // Each section is "@" and the address in four hex digits, then its bytes in hex, sixteen to a
    // line with the last line possibly shorter; "q" ends the file. Bytes come from the index: byte
    // 0 of the first section is (0 + 11) & 0xFF = 0x0B, and byte 256 is (9472 + 11 + 11) & 0xFF =
    // 0x16.
    std::string text;
    auto section = [&](unsigned address, unsigned bytes, unsigned seed) {
        char line[64];
        std::snprintf(line, sizeof line, "@%04X\n", address);
        text += line;
        for (unsigned i = 0; i < bytes; ++i) {
            std::snprintf(line, sizeof line, "%02X", (i * 37 + seed + (i >> 8) * 11) & 0xFF);
            text += line;
            text += (i % 16 == 15 || i + 1 == bytes) ? "\n" : " ";
        }
    };
    // 3072 bytes make 192 full lines; the second section's 1024 bytes make 64.
    section(0x8000, 3072, 11);
    section(0xC000, 1024, 200);
    text += "q\n";
    return text;
}

// The product catalogue as JSON, one entry per product with its embedded name, transfer buffer
// size and displayed name; main writes it as LoRaHostEmbeddedProducts.json beside the program.
std::string catalogueText() {
    return "[\n"
           "  {\n"
           "    \"embedded product name\": \"" + std::string(kImageProduct) + "\",\n"
           "    \"transfer buffer size\": " + std::to_string(kImageBuffer) + ",\n"
           "    \"displayed product name\": \"Demo sensor A\"\n"
           "  },\n"
           "  {\n"
           "    \"embedded product name\": \"" + std::string(kOtherProduct) + "\",\n"
           "    \"transfer buffer size\": " + std::to_string(kOtherBuffer) + ",\n"
           "    \"displayed product name\": \"Demo sensor B\"\n"
           "  }\n"
           "]\n";
}

// Sixteen bytes as 32 hex digits, worked out from the address and which alone, so every run gets
// the same keys for the same fleet; which is 0, 1 or 2 for the three key columns of the keys list.
// Each round mixes the state further and keeps its low byte.
std::string keyHex(std::uint64_t address, unsigned which) {
    std::uint64_t state = address * 0x9E3779B97F4A7C15ull + which;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        state ^= state >> 29;
        state *= 0xBF58476D1CE4E5B9ull;
        state ^= state >> 32;
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(state & 0xFF));
        hex += byte;
    }
    return hex;
}

// A header line and one line per device, fields separated by ';' and lines ended by CRLF: the
// address, the address from its ninth character on, two keys, the product, the version, a third
// key, sixteen zeros and four zero flags.
std::string keysListText(const std::vector<FleetDevice>& fleet) {
    std::string text =
        "DevEUI;ABP_DevAddr;ABP_NwkSKey;ABP_AppSKey;CodeFamille;Version;OTA_AppKey;OTA_AppEUI;Unconfirmed;"
        "CodeFamillePF;Synchro;Adr\r\n";
    for (const FleetDevice& d : fleet) {
        text += addressText(d.address) + ";" + addressText(d.address).substr(8) + ";" + keyHex(d.address, 0) + ";" +
                keyHex(d.address, 1) + ";" + d.product + ";" + versionText(d.version) + ";" + keyHex(d.address, 2) +
                ";0000000000000000;0;0;0;0\r\n";
    }
    return text;
}

// The stream is closed before it is tested, so an error while flushing counts as a failure; binary
// mode writes the text as it is, the keys list's CRLF included.
bool writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "dorvane-demo: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t freePort(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// ------------------------------------------------------------ the processes

struct Child {
    // -1 until spawn succeeds and again after a failed spawn; poll and stop do nothing for a pid
    // of 0 or below.
    pid_t pid = -1;
    // A child ended by a signal also leaves -1, since WEXITSTATUS is read only when WIFEXITED
    // holds.
    int status = -1;  // exit status once ended; -1 while running or killed
    bool ended = false;
    // Used in stop's message when the child outlives SIGTERM.
    const char* name = "";
};

// Starts program with args; stdout to outPath, stderr to errPath, or to a
// pipe whose reading end is returned in errPipe when errPath is empty.
bool spawn(Child& c, const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& extraEnv, const fs::path& workDir, const std::string& outPath,
           const std::string& errPath, int* errPipe) {
    // argv[0] is the program's path; argv holds pointers into argStore, which must live until
    // posix_spawn has returned.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // An entry is dropped when it begins with the "NAME=" of any extra entry: with
    // "QT_QPA_PLATFORM=offscreen" in extraEnv, an inherited "QT_QPA_PLATFORM=xcb" is left out, and
    // the extra entries are added after the rest.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extraEnv) replaced = replaced || entry.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
        if (!replaced) envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the child; the adddup2 below gives the child a copy of
    // the writing end as fd 2, which does not carry the flag.
    if (errPipe != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in workDir, so the files it names relative to itself, such as the
    // configuration, are looked for in the demo directory.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // No input for the child: stdin reads from /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The stdout file is truncated at each start, so every run's report and log stand alone.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errPipe != nullptr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    else if (errPath == outPath) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns its error number rather than setting errno, hence strerror(rc).
    const int rc = posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps only the reading end; with the writing end closed here, a read returns 0
    // once the child has ended. Non-blocking, so LineReader stops when no more data is waiting.
    if (errPipe != nullptr) {
        ::close(fds[1]);
        if (rc != 0) ::close(fds[0]);
        else {
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            *errPipe = fds[0];
        }
    }
    if (rc != 0) {
        c.pid = -1;
        std::fprintf(stderr, "dorvane-demo: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return false;
    }
    return true;
}

// Reaps the child without waiting. Once it has ended the cached result is returned and waitpid is
// not called again; a child never started gives false. Calls with a Child resolve here, not to
// poll() of <poll.h>.
bool poll(Child& c) {
    if (c.pid <= 0 || c.ended) return c.ended;
    int status = 0;
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
        c.ended = true;
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return c.ended;
}

// Checks every 20 ms until the deadline; true when the child ended or was never started.
bool waitFor(Child& c, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!poll(c) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return c.ended || c.pid <= 0;
}

// SIGTERM, and SIGKILL when it has not ended after `grace` seconds.
void stop(Child& c, double grace) {
    // Nothing to do for a child never started or already reaped.
    if (c.pid <= 0 || poll(c)) return;
    ::kill(c.pid, SIGTERM);
    if (waitFor(c, grace)) return;
    say("%s did not end on SIGTERM; killing it", c.name);
    ::kill(c.pid, SIGKILL);
    // The last wait is bounded, so a child that outlives even SIGKILL does not hold up the demo.
    waitFor(c, 5);
}

// Complete lines from a non-blocking pipe.
class LineReader {
public:
    // Takes ownership of fd and closes it on destruction; a fd of -1 gives no lines.
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::vector<std::string> read() {
        std::vector<std::string> out;
        if (fd_ < 0) return out;
        char buffer[4096];
        for (;;) {
            // Reads until nothing more is waiting (n < 0) or the child has closed its end (n ==
            // 0).
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        // Only complete lines are returned; text after the last '\n' stays in pending_ for the
        // next call, and a '\r' before a '\n' stays in the line.
        for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            out.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        return out;
    }

private:
    int fd_;
    std::string pending_;
};

// ---------------------------------------------------------------- the run

struct Watch {
    // The last decision printed for each address, so that watchGrid prints a device only when its
    // decision changes.
    std::map<std::uint64_t, std::string> gridDecision;
    // The last state the simulator reported per device.
    std::map<std::uint64_t, std::string> simState;
    // The last outcome printed per device; watchResults prints a row again only when its outcome
    // changes.
    std::map<std::uint64_t, std::string> resultOutcome;
    // Points into main's fleet vector, filled once before the run and not resized afterwards.
    std::map<std::uint64_t, const FleetDevice*> device;
    std::uint32_t sweepTotal = 0;
    // sweepFrames is the count of frames sent at the last sweep line, compared with each new
    // status to tell whether to print another.
    std::uint32_t sweepFrames = 0, sweepCopies = 0;
    // Limits sweep lines to one a second.
    Clock::time_point lastSweepLine{};
    bool countdownStarted = false, transferStarted = false;
    // Limits the countdown's repeat lines to one every five seconds.
    Clock::time_point lastCountdownLine{};
    // Starts at construction, so the 15 s quiet test in main counts from the start of the watch
    // when the simulator says nothing.
    Clock::time_point lastSimChange = Clock::now();
    bool haveResults = false;
    std::string resultsError;  // why Results.csv could not be read, if it could not
    bool haveStatus = false;
    std::string statusError;   // why Status.json could not be read, if it could not
    std::string state;         // the program's, as the status document gave it last
    StatusDocument status;
    // The last step printed per device, compared with each new status document.
    std::map<std::uint64_t, std::string> deviceStep;
    // The rows of the last Results.csv that parsed, replaced whole at each good answer; main's end
    // test and the verdict read them.
    std::vector<ResultRow> results;

    std::string who(std::uint64_t address) const {
        const auto it = device.find(address);
        std::string text = "0x" + addressText(address);
        if (it != device.end()) text += " (" + it->second->product + " " + versionText(it->second->version) + ")";
        return text;
    }
    // Both the status document and the first results can start the transfer; the message is
    // printed once.
    void startTransfer() {
        if (transferStarted) return;
        transferStarted = true;
        say("transfer started");
    }
};

// The simulator's own progress lines: read so that its pipe never fills, and
// kept only to tell when it went quiet; the run is followed through the
// program's status document (watchStatus).
void watchSimulator(Watch& w, LineReader& reader) {
    // Lines that do not parse are dropped, and so are sweep lines, so that a steady sweep alone
    // does not reset lastSimChange.
    for (const std::string& line : reader.read()) {
        SimProgress p;
        if (!parseSimProgressLine(line, p) || p.kind == SimProgress::Kind::Sweep) continue;
        w.lastSimChange = Clock::now();
        w.simState[p.address] = p.state;
    }
}

// The program's word on the run: its state, the countdown, the sweep, each
// device's step and outcome, the time left.
void watchStatus(Watch& w, const HttpAnswer& a) {
    // A non-200 answer or a document that does not parse leaves the last good status and
    // haveStatus as they were, with only the error recorded.
    if (a.code != 200) {
        w.statusError = "GET /Status.json answered " + std::to_string(a.code) + " " + a.reason;
        return;
    }
    StatusDocument s;
    std::string error;
    if (!parseStatus(a.body, s, error)) {
        w.statusError = error;
        return;
    }
    w.statusError.clear();
    w.haveStatus = true;
    const auto estimate = [&] {
        // A negative estimate means none; otherwise it gives ", about N s left" for the state and
        // sweep lines.
        return s.estimateSeconds < 0 ? std::string() : ", about " + std::to_string(s.estimateSeconds) + " s left";
    };
    // State lines only on a change, except for the countdown, which is repeated below.
    if (s.state != w.state) {
        w.state = s.state;
        if (s.state == "countdown") {
            w.countdownStarted = true;
            w.lastCountdownLine = Clock::now();
            say("program: counting down, the transfer starts in %d s", s.countdownSeconds);
        } else if (s.state == "download" || s.state == "programming") {
            w.startTransfer();
            say("program: %s%s", s.state == "download" ? "downloading the firmware" : "programming the parameters",
                estimate().c_str());
        } else if (s.state == "idle" && w.transferStarted) {
            say("program: idle again; the results of the transfer started %s are %s", s.transferStart.c_str(),
                s.resultsComplete ? "complete" : "not complete");
        }
    } else if (s.state == "countdown" && Clock::now() - w.lastCountdownLine >= std::chrono::seconds(5)) {
        w.lastCountdownLine = Clock::now();
        say("program: counting down, %d s left", s.countdownSeconds);
    }
    // A sweep line when the count of frames sent has changed and a second has passed since the
    // last line, or always for the last frame: 40 of 64 half a second after the last line is
    // skipped, 64 of 64 is printed at once.
    if (s.state == "download" && s.framesSent != w.sweepFrames &&
        (Clock::now() - w.lastSweepLine >= std::chrono::seconds(1) || s.framesSent == s.frames)) {
        w.sweepFrames = s.framesSent;
        w.lastSweepLine = Clock::now();
        say("sweep: %u of %u frames broadcast%s", s.framesSent, s.frames, estimate().c_str());
    }
    for (const StatusDevice& d : s.devices) {
        // A device's outcome comes with its line of the results.
        if (d.step == "done") continue;
        // operator[] starts an unseen device with an empty step, so the first step reported for it
        // is always printed.
        auto& known = w.deviceStep[d.address];
        if (known == d.step) continue;
        known = d.step;
        const std::string& text = d.step;
        static const std::map<std::string, std::string> meaning = {
            {"waiting", "admitted, waits for the start"},
            {"HER", "asked to get ready (HER)"},
            {"HES", "preparing its memory (HES)"},
            {"GWR", "memory ready, takes the sweep (GWR)"},
            {"HFL", "asked for the frames it missed (HFL)"},
            {"HPD", "has every frame, asked to launch (HPD)"},
            {"PMR", "opened for parameter programming (PMR)"},
            {"PWR", "written block by block (PWR)"},
            {"PIN", "asked to close the programming (PIN)"},
        };
        const auto m = meaning.find(text);
        // Steps missing from the table are shown by their code.
        std::string shown = m != meaning.end() ? m->second : text;
        // The count of missing frames is added to every step but "waiting".
        if (d.framesMissing > 0 && d.step != "waiting") shown += ", " + std::to_string(d.framesMissing) + " frame(s) missing";
        say("device %s: %s", w.who(d.address).c_str(), shown.c_str());
    }
    // Kept whole for main's end test, which reads state, transfer and resultsComplete.
    w.status = std::move(s);
}

// The grid answer is read silently: a failed or bad answer prints nothing and changes nothing.
void watchGrid(Watch& w, const HttpAnswer& a) {
    std::vector<DeviceListRow> rows;
    std::string error;
    if (a.code != 200 || !parseDeviceList(a.body, rows, error)) return;
    for (const DeviceListRow& r : rows) {
        // The update column, followed by each non-empty extra column in parentheses; the whole
        // text is what is compared with the last one printed.
        std::string decision = r.update;
        for (const std::string& x : r.extra) {
            if (!x.empty()) decision += " (" + x + ")";
        }
        auto& known = w.gridDecision[r.address];
        if (known == decision) continue;
        known = decision;
        say("grid: %s %s %s.%s.%s.%s -> \"%s\"", ("0x" + addressText(r.address)).c_str(), r.type.c_str(),
            r.major.c_str(), r.minor.c_str(), r.corrective.c_str(), r.build.c_str(), decision.c_str());
    }
}

// Errors are recorded as for the status document; a good answer replaces the rows and clears the
// error.
void watchResults(Watch& w, const HttpAnswer& a) {
    if (a.code != 200) {
        w.resultsError = "GET /Results.csv answered " + std::to_string(a.code) + " " + a.reason;
        return;
    }
    std::vector<ResultRow> rows;
    std::string error;
    if (!parseResults(a.body, rows, error)) {
        w.resultsError = error;
        return;
    }
    w.resultsError.clear();
    w.haveResults = true;
    w.results = rows;
    // Any row at all shows that the transfer has begun, even when no status document arrived.
    if (!rows.empty()) w.startTransfer();
    for (const ResultRow& r : rows) {
        auto& known = w.resultOutcome[r.address];
        // A row with no outcome yet is not printed, and its known outcome stays empty until one
        // arrives.
        if (known == r.outcome || r.outcome.empty()) continue;
        known = r.outcome;
        std::string text = r.outcome;
        if (!r.step.empty()) text += " at " + r.step;
        if (!r.reason.empty()) text += " (" + r.reason + ")";
        // The count of frames sent again is added to every result line, 0 included.
        text += ", " + std::to_string(r.framesSentAgain) + " frame(s) sent again";
        say("result: %s %s", w.who(r.address).c_str(), text.c_str());
    }
}

// False before any results and for an empty table; true only when every row's outcome is one
// isKnownOutcome accepts.
bool resultsComplete(const Watch& w) {
    if (!w.haveResults || w.results.empty()) return false;
    for (const ResultRow& r : w.results) {
        if (!isKnownOutcome(r.outcome)) return false;
    }
    return true;
}

// The whole file as bytes; a missing file gives empty text, so the report then has no rows.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = parseOptions(argc, argv, o); rc != 0) return rc;
    // Either variable counts as a display; without one the program is run offscreen below and
    // --manual is refused.
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (o.manual && !display) {
        std::fprintf(stderr, "dorvane-demo: --manual needs a display (DISPLAY or WAYLAND_DISPLAY); without one, "
                             "run the demo without --manual\n");
        return 2;
    }
    // Both the build's paths and the ones given by option must exist before the demo directory is
    // emptied.
    if (o.program.empty() || !fs::exists(o.program) || o.devsim.empty() || !fs::exists(o.devsim)) {
        std::fprintf(stderr, "dorvane-demo: the program (%s) or the simulator (%s) is missing; build them or give "
                             "--program and --devsim\n",
                     o.program.c_str(), o.devsim.c_str());
        return 2;
    }

    // The fleet: sixteen devices of two products.
    std::vector<FleetGroup> groups = {
        {6, kImageProduct, {1, 0, 0, 0}},  // older: to update (device 0-5)
        {1, kImageProduct, {1, 0, 5, 12}}, // older: to update (6)
        {1, kImageProduct, {1, 0, 0, 0}},  // older but mute on purpose (7)
        {3, kImageProduct, {1, 1, 0, 0}},  // up to date (8-10)
        {1, kImageProduct, {1, 2, 0, 0}},  // newer (11)
        {4, kOtherProduct, {1, 0, 0, 0}},  // another product (12-15)
    };
    // Appended as the last group, so its one device is the fleet's last; that index is marked mute
    // for the simulator further down and noted in the table.
    if (o.extraMute) groups.push_back({1, kImageProduct, {1, 0, 0, 0}});
    std::vector<FleetDevice> fleet = fleetFromGroups(groups, kAddressBase);
    // Only the fleet here is marked; the simulator learns of the mute device from "--mute 7:her".
    fleet[kMuteDevice].mute = true;
    for (const auto& f : o.faults) {
        std::stringstream list(f.second);
        for (std::string item; std::getline(list, item, ',');) {
            // Each item must name a device: with sixteen devices "3,16" is rejected, and so is
            // "0,,3" for its empty item; the list has already passed the character check in
            // parseOptions.
            if (item.empty() || std::strtoull(item.c_str(), nullptr, 10) >= fleet.size()) {
                std::fprintf(stderr, "dorvane-demo: --fault %s: device numbers 0..%zu\n", f.first.c_str(),
                             fleet.size() - 1);
                return 2;
            }
        }
    }

    // The demo directory.
    const fs::path dir = fs::absolute(o.directory);
    std::error_code ec;
    // A directory that does not exist yet is no error; create_directories resets ec on success, so
    // the test below reports only its failure.
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "sample", ec);
    if (ec) {
        std::fprintf(stderr, "dorvane-demo: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    const fs::path program = dir / "Dorvane";
    fs::copy_file(o.program, program, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "dorvane-demo: cannot copy %s: %s\n", o.program.c_str(), ec.message().c_str());
        return 2;
    }
    // Three ports picked one after the other; the two UDP ones are compared, since one could be
    // chosen twice.
    const std::uint16_t udpHost = freePort(SOCK_DGRAM), udpDevices = freePort(SOCK_DGRAM),
                        httpPort = freePort(SOCK_STREAM);
    if (udpHost == 0 || udpDevices == 0 || httpPort == 0 || udpHost == udpDevices) {
        std::fprintf(stderr, "dorvane-demo: no free port on 127.0.0.1\n");
        return 2;
    }
    const std::string image = imageText();
    const std::string keys = keysListText(fleet);
    const std::string firmwareName = "V" + versionText(kImageVersion) + "_" + kImageProduct + ".txt";
    const std::string keysName = "ListeProduits_1.txt";
    // The program writes uploads beside itself and deletes them at close; the
    // simulator's copy of the image stays in sample/.
    const fs::path firmwareFile = dir / "sample" / firmwareName;
    const fs::path keysFile = dir / "sample" / keysName;
    const std::string config = "[HOST]\nTime Out=1\nPort=" + std::to_string(udpHost) +
                               "\nPeer Port=" + std::to_string(udpDevices) +
                               "\n[DEBUG]\nHOST=1\nSuccess Rate=90\n[DEVICE]\nTransfert Mode=1\n[HTTP]\nPort=" +
                               std::to_string(httpPort) + "\nServer Without Page=1\nAddress=127.0.0.1\n";
    if (!writeFile(dir / "LoRaHost.cfg", config) || !writeFile(dir / "LoRaHostEmbeddedProducts.json", catalogueText()) ||
        !writeFile(firmwareFile, image) || !writeFile(keysFile, keys)) {
        return 2;
    }
    // The image is split into lines and encoded as a package, each line ended by CRLF, beside the
    // program with a copy of the keys list.
    if (o.manual) {
        // The operator's files: the package and the keys list beside the program.
        std::vector<std::string> textLines;
        std::stringstream in(image);
        for (std::string l; std::getline(in, l);) textLines.push_back(l);
        const std::string name = "V" + versionText(kImageVersion) + "_" + kImageProduct;
        std::string package;
        for (const auto& l : dorvane::firmware::encodePackageLines(textLines, name,
                                                                   dorvane::firmware::headerTextFor(0x5EED1234))) {
            package += l + "\r\n";
        }
        if (!writeFile(dir / (name + ".qfwp"), package) || !writeFile(dir / keysName, keys)) return 2;
    }

    std::printf("Demo directory: %s\n", dir.c_str());
    // The number of frames is sweepFrames of the image at kImageBuffer bytes each.
    std::printf("Fleet: %zu devices from 0x%s; the image: %s %s, %u frames of %u bytes\n", fleet.size(),
                addressText(kAddressBase).c_str(), kImageProduct, versionText(kImageVersion).c_str(),
                sweepFrames(image, kImageBuffer), kImageBuffer);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        const FleetDevice& d = fleet[i];
        // Each device's expected end, followed by the faults that name it.
        std::string note = expectationName(expectationFor(d, kImageProduct, kImageVersion));
        for (const auto& f : o.faults) {
            std::stringstream list(f.second);
            for (std::string item; std::getline(list, item, ',');) {
                // Every occurrence of the index in a fault list adds that fault, so "0,0" notes it
                // twice.
                if (std::strtoull(item.c_str(), nullptr, 10) == i) note += ", fault " + f.first;
            }
        }
        if (o.extraMute && i + 1 == fleet.size()) note += ", fault mute";
        std::printf("  %2zu 0x%s %s %s: %s\n", i, addressText(d.address).c_str(), d.product.c_str(),
                    versionText(d.version).c_str(), note.c_str());
    }
    std::fflush(stdout);

    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);
    ::signal(SIGHUP, onSignal);
    ::signal(SIGPIPE, SIG_IGN);

    // The simulator: ten per cent loss each way, one device mute from HER on.
    std::vector<std::string> simArgs = {"--listen-port", std::to_string(udpDevices), "--host-port",
                                        std::to_string(udpHost), "--address-base", addressText(kAddressBase),
                                        "--keys", keysFile.string(), "--image", firmwareFile.string(),
                                        "--loss", "10", "--seed", std::to_string(o.seed),
                                        "--hello-interval", "2000", "--run-time", "3600",
                                        "--mute", std::to_string(kMuteDevice) + ":her"};
    // The simulator builds the fleet from the same groups, in the same order, as fleetFromGroups
    // did here.
    for (const FleetGroup& g : groups) {
        simArgs.push_back("--group");
        simArgs.push_back(groupOption(g));
    }
    // Each fault is passed as its option, e.g. "--fault mute:0,3" gives "--mute 0,3".
    for (const auto& f : o.faults) {
        simArgs.push_back("--" + f.first);
        simArgs.push_back(f.second);
    }
    if (o.extraMute) {
        simArgs.push_back("--mute");
        simArgs.push_back(std::to_string(fleet.size() - 1) + ":her");
    }
    Child sim;
    sim.name = "dorvane-devsim";
    int simErr = -1;
    // The simulator's stdout becomes devsim-report.txt, read for the verdict; its stderr comes
    // back through simErr.
    if (!spawn(sim, o.devsim, simArgs, {}, dir, (dir / "devsim-report.txt").string(), "", &simErr)) return 2;
    // simLines owns simErr from here on and closes it when main returns.
    LineReader simLines(simErr);

    Child host;
    host.name = "the program";
    // One value per demo run, taken from this process's id.
    std::vector<std::string> env = {"DORVANE_INSTANCE=dorvane-demo-" + std::to_string(::getpid())};
    // Offscreen only when there is no display and the caller has not chosen a platform already.
    if (!display && std::getenv("QT_QPA_PLATFORM") == nullptr) env.push_back("QT_QPA_PLATFORM=offscreen");
    // stdout and stderr of the program share program.log, the second through a dup of the first.
    if (!spawn(host, program.string(), {}, env, dir, (dir / "program.log").string(), (dir / "program.log").string(),
               nullptr)) {
        // A program that cannot be started leaves no simulator behind.
        stop(sim, 5);
        return 2;
    }
    say("started the simulator (pid %d) and the program (pid %d)%s", static_cast<int>(sim.pid),
        static_cast<int>(host.pid), display ? ", in a window" : ", without a display (offscreen)");

    Watch w;
    // Pointers into fleet, which is not changed after this point.
    for (const FleetDevice& d : fleet) w.device[d.address] = &d;
    w.sweepTotal = sweepFrames(image, kImageBuffer);
    // The program is stopped before the simulator, each with ten seconds' grace.
    auto finishEarly = [&](int status) {
        stop(host, 10);
        stop(sim, 10);
        return status;
    };
    // The error text is dropped; a failed GET simply leaves that document unread for this round.
    auto get = [&](const std::string& path, HttpAnswer& a) {
        std::string error;
        return httpRequest("127.0.0.1", httpPort, "GET", path, "", a, error, 5000);
    };

    // Wait for the control server.
    say("waiting for the control server on 127.0.0.1:%u", static_cast<unsigned>(httpPort));
    // The wait ends on a signal, on the deadline, when the program ends, or at the first answer of
    // any status from 100 to 599; the simulator's pipe is drained in the meantime.
    const auto startupDeadline = Clock::now() + std::chrono::duration<double>(o.startupTimeout);
    bool serverUp = false;
    std::string lastError;
    while (!gInterrupted && Clock::now() < startupDeadline && !poll(host)) {
        HttpAnswer a;
        if (httpRequest("127.0.0.1", httpPort, "GET", "/DeviceList.txt", "", a, lastError, 2000)) {
            serverUp = true;
            break;
        }
        watchSimulator(w, simLines);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (gInterrupted) return finishEarly(130);
    if (host.ended) {
        say("the program ended at start-up (exit status %d); its output is in %s", host.status,
            (dir / "program.log").c_str());
        return finishEarly(2);
    }
    // With --manual a silent server is not fatal: the run is then followed without polling, and
    // ends when the operator closes the window.
    if (!serverUp && !o.manual) {
        say("the program does not answer on its HTTP control server (127.0.0.1:%u: %s) after %.0f s;",
            static_cast<unsigned>(httpPort), lastError.c_str(), o.startupTimeout);
        say("it needs a build whose program starts the server at start-up ([HTTP] Server Without Page=1)");
        return finishEarly(3);
    }

    if (o.manual) {
        say("in the window: Open -> %s, then %s (both in the demo directory); wait for \"Yes\" in the grid,",
            (dir / ("V" + versionText(kImageVersion) + "_" + kImageProduct + ".qfwp")).c_str(), keysName.c_str());
        say("press Hot Start or let the countdown run out; close the window when the transfer is over");
    } else {
        // The firmware first, then the keys list, each with 30 s; 200 and 201 count as taken, any
        // other status ends the demo.
        for (const auto& [path, body] : {std::pair{"/" + firmwareName, image}, std::pair{"/" + keysName, keys}}) {
            HttpAnswer a;
            std::string error;
            if (!httpRequest("127.0.0.1", httpPort, "POST", path, body, a, error, 30000)) {
                say("POST %s: %s", path.c_str(), error.c_str());
                return finishEarly(1);
            }
            say("POST %s: %d %s", path.c_str(), a.code, a.reason.c_str());
            if (a.code != 200 && a.code != 201) {
                say("the program refused the upload; stopping");
                return finishEarly(1);
            }
        }
    }

    // Follow the run.
    const auto runDeadline = Clock::now() + std::chrono::duration<double>(o.timeLimit);
    // Set only by the time limit, which then fails the verdict whatever the table says.
    bool timedOut = false;
    // Consecutive rounds judged complete; any round that is not resets it to 0.
    int completePolls = 0;
    // One round every 300 ms plus the time of the three GETs, each allowed 5 s.
    while (!gInterrupted) {
        watchSimulator(w, simLines);
        if (serverUp) {
            HttpAnswer a;
            if (get("/DeviceList.txt", a)) watchGrid(w, a);
            // The same answer object is reused; httpRequest overwrites it only on success, and
            // each watch function is called only then.
            if (get("/Status.json", a)) watchStatus(w, a);
            if (get("/Results.csv", a)) watchResults(w, a);
        }
        // The program's end closes the run; with --manual this is the operator closing the window.
        if (poll(host)) break;
        if (!o.manual) {
            // Over when every row of the results has its outcome, twice in a
            // row; without results, when the simulator has been quiet for 15 s
            // after the transfer began.
            // The status document says when the results of the transfer are
            // complete; a program without one is judged by the results alone.
            const bool complete = w.haveStatus ? w.status.state == "idle" && w.status.transfer > 0 &&
                                                     w.status.resultsComplete && resultsComplete(w)
                                               : resultsComplete(w);
            // Two complete rounds in a row, so that a table read while the last outcomes are being
            // written does not end the run.
            completePolls = complete ? completePolls + 1 : 0;
            if (completePolls >= 2) break;
            // Applies only once the transfer has begun and no results ever arrived; 15 s after the
            // simulator's last non-sweep line, the run is given up.
            if (!w.haveResults && w.transferStarted && Clock::now() - w.lastSimChange > std::chrono::seconds(15)) {
                say("no results from the program (%s); the simulator has been quiet for 15 s", w.resultsError.c_str());
                break;
            }
            // The time limit holds only without --manual; an operator's run lasts until the window
            // closes or a signal arrives.
            if (Clock::now() > runDeadline) {
                say("time limit of %.0f s reached", o.timeLimit);
                timedOut = true;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (gInterrupted) return finishEarly(130);

    if (!host.ended) {
        HttpAnswer a;
        std::string error;
        // The program is asked to quit over HTTP first, so that it can close on its own before
        // stop's SIGTERM.
        if (httpRequest("127.0.0.1", httpPort, "POST", "/System.txt", "Action=Quit", a, error, 10000)) {
            say("POST /System.txt Action=Quit: %d %s", a.code, a.reason.c_str());
        } else {
            say("POST /System.txt Action=Quit: %s", error.c_str());
        }
        if (!waitFor(host, 15)) say("the program did not close within 15 s");
    }
    // Nothing happens when the program has already ended; otherwise SIGTERM, then SIGKILL after
    // ten seconds.
    stop(host, 10);
    if (host.ended) say("the program ended (exit status %d)", host.status);
    stop(sim, 10);
    // Last lines still in the pipe once the simulator has ended.
    watchSimulator(w, simLines);

    std::vector<SimReport> sims;
    {
        // Lines that parseSimReportLine does not accept are left out of the report.
        std::stringstream report(readText(dir / "devsim-report.txt"));
        for (std::string line; std::getline(report, line);) {
            SimReport r;
            if (parseSimReportLine(line, r)) sims.push_back(r);
        }
    }
    std::printf("\n");
    // The verdict compares the expectation for each device, the program's results and the
    // simulator's report; haveResults tells judge whether the program's side can be used.
    const Verdict v = judge(fleet, kImageProduct, kImageVersion, w.results, sims, w.haveResults);
    std::fputs(formatTable(v).c_str(), stdout);
    // A run cut short by the time limit fails even when every device looks right.
    bool ok = v.ok() && !timedOut;
    if (!w.haveResults) {
        std::printf("The program gave no results (%s): the program and the simulator could not be compared.\n",
                    w.resultsError.empty() ? "no answer" : w.resultsError.c_str());
        // The operator's demo is judged by the simulator alone then.
        if (!o.manual) ok = false;
    }
    if (timedOut) std::printf("The run did not end within %.0f s.\n", o.timeLimit);
    std::printf("Files: %s (program.log, devsim-report.txt)\n", dir.c_str());
    std::printf("%s\n", ok ? "DEMO PASSED" : "DEMO FAILED");
    // 0 on a pass and 1 on a failure; the set-up failures have already returned 2 or 3.
    return ok ? 0 : 1;
}
