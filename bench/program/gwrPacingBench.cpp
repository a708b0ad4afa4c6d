// GWR pacing of the real program on the wire: a copy of the program (the
// Dorvane executable) in loopback mode with its control server on, the
// simulated fleet (dorvane-devsim) beside it, and between the two a relay of
// this benchmark that reads the kernel's arrival stamp of every datagram the
// host sends and passes it on to the fleet. One transfer per run; the run
// loads the image and starts the transfer over HTTP, then keeps away from
// the program ("quiet") or has a client ask for GET /DeviceList.txt once a
// second for the whole broadcast ("polled"). The intervals between the
// broadcast's GWR frames (frame n to frame n + 1, first sending only) are
// held against the nominal 96 + random(12) ms: 101.5 ms on average, none
// under 96 ms.
//
//   program_gwr_bench [--blocks N] [--devices N] [--runs R] [--mode quiet|polled|both] [--program PATH]
// Defaults: 256 blocks (255 intervals), 5 devices, 1 run of each mode,
// alternating. PROGRAM defaults to the program built beside the benchmark;
// an older build can be given to compare. The load average is printed
// beside every run: the figures only mean something on an idle machine.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string g_program = DORVANE_PROGRAM_BUILT;
}  // namespace

#define DORVANE_PROGRAM g_program
#include "tests/http/programSupport.h"
#include "bench/support/arguments.h"
#include "bench/support/wireRelay.h"

using namespace dorvane::test;
using dorvane::bench::WireRelay;
using dorvane::bench::argument;
using dorvane::bench::textArgument;

namespace {

constexpr double kNominalMs = 101.5;
constexpr double kShortestMs = 96.0;

// The 1, 5 and 15 minute load averages.
std::string loadAverage() {
    std::istringstream in(readFile("/proc/loadavg"));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The process's user + system time in clock ticks, or -1.
long cpuTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < stat.size()) {
        const std::size_t space = stat.find(' ', pos);
        fields.push_back(stat.substr(pos, space - pos));
        if (space == std::string::npos) break;
        pos = space + 1;
    }
    // utime and stime are fields 14 and 15 of the line; here 12 and 13 (from 1).
    if (fields.size() < 13) return -1;
    return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

// One client asking for the device list once a second while it lives.
class Poller {
public:
    explicit Poller(std::uint16_t port) {
        thread_ = std::thread([this, port] {
            while (!quit_) {
                const double next = monotonicMs() + 1000.0;
                const RawAnswer a = roundTrip(port, request("GET", "/DeviceList.txt"), 10000);
                (a.code == 200 ? ok : failed)++;
                while (!quit_ && monotonicMs() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Poller() {
        quit_ = true;
        thread_.join();
    }
    std::atomic<int> ok{0}, failed{0};

private:
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

struct Figures {
    int count = 0, under96 = 0;
    double mean = 0, lo = 0, hi = 0, p90 = 0;
    // Each interval is a whole number of milliseconds drawn by the host (96
    // + random(12)) and what the host adds to it; as long as that stays under
    // a millisecond, it is the interval's part past the whole milliseconds.
    // Unlike the mean, it does not depend on the draws (whose own mean over
    // 255 intervals varies by about 0.2 ms from run to run).
    double addedMean = 0, addedP90 = 0;
    double over() const { return 100.0 * (mean - kNominalMs) / kNominalMs; }
};

Figures figuresOf(std::vector<double> gaps) {
    Figures f;
    if (gaps.empty()) return f;
    double sum = 0, added = 0;
    std::vector<double> parts;
    for (double g : gaps) {
        sum += g;
        if (g < kShortestMs) ++f.under96;
        parts.push_back(g - std::floor(g));
        added += parts.back();
    }
    f.count = static_cast<int>(gaps.size());
    f.mean = sum / f.count;
    f.addedMean = added / f.count;
    std::sort(gaps.begin(), gaps.end());
    std::sort(parts.begin(), parts.end());
    f.lo = gaps.front();
    f.hi = gaps.back();
    f.p90 = gaps[gaps.size() * 9 / 10];
    f.addedP90 = parts[parts.size() * 9 / 10];
    return f;
}

// Intervals between frame n and frame n + 1 of the broadcast, each taken at
// its first sending (frames sent again for lost-frame reports come later).
Figures intervalsOf(const std::vector<WireRelay::Gwr>& frames, unsigned blocks, std::vector<double>& all) {
    std::vector<double> first(blocks, -1.0);
    for (const auto& g : frames)
        if (g.frame < blocks && first[g.frame] < 0) first[g.frame] = g.at;
    std::vector<double> gaps;
    for (unsigned i = 1; i < blocks; ++i)
        if (first[i] >= 0 && first[i - 1] >= 0) gaps.push_back(first[i] - first[i - 1]);
    all.insert(all.end(), gaps.begin(), gaps.end());
    return figuresOf(std::move(gaps));
}

// The value of `"name":` in a JSON text, as its raw text (number, or string
// without its quotes).
std::string jsonField(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    std::size_t pos = json.find(key);
    if (pos == std::string::npos) return {};
    pos += key.size();
    if (pos < json.size() && json[pos] == '"') {
        const std::size_t end = json.find('"', pos + 1);
        return json.substr(pos + 1, end - pos - 1);
    }
    std::size_t end = pos;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(pos, end - pos);
}

struct RunResult {
    bool ok = false;
    Figures figures;
    std::string loadBefore, loadAfter;
    double cpuPerFrameMs = 0;
    int requests = 0, failedRequests = 0;
};

RunResult runOnce(bool polled, int blocks, int devices, std::vector<double>& all) {
    RunResult r;
    const std::uint16_t port = freePort(), hostUdp = freePort(SOCK_DGRAM), fleetUdp = freePort(SOCK_DGRAM);
    WireRelay relay;
    if (!relay.start(fleetUdp)) {
        std::fprintf(stderr, "program_gwr_bench: the relay did not start\n");
        return r;
    }
    ProgramCopy program("[HOST]\nTime Out=1\nPort=" + std::to_string(hostUdp) + "\nPeer Port=" +
                        std::to_string(relay.port) +
                        "\n[DEBUG]\nHOST=1\nSuccess Rate=100\n[DEVICE]\nTransfert Mode=0\n[HTTP]\nPort=" +
                        std::to_string(port) + "\nServer Without Page=1\nAddress=127.0.0.1\n");
    const std::string image = tiTxtImage(blocks, 11);
    writeFile(program.file("V1.2.3.4_PROD.txt"), image);
    ChildProcess fleet;
    if (!fleet.start(DORVANE_DEVSIM_PROGRAM,
                     {"--listen-port", std::to_string(fleetUdp), "--host-port", std::to_string(hostUdp), "--devices",
                      std::to_string(devices), "--image", program.file("V1.2.3.4_PROD.txt"), "--hello-interval",
                      "300", "--run-time", "900", "--until-done", "--quiet"},
                     {}, program.file("fleet.out"), program.file("fleet.err"))) {
        std::fprintf(stderr, "program_gwr_bench: the simulator did not start\n");
        return r;
    }
    if (!program.start() || !program.waitStarted(30000)) {
        std::fprintf(stderr, "program_gwr_bench: the program did not start: %s\n", program.errors().c_str());
        return r;
    }
    const auto ask = [&](const std::string& method, const std::string& target, const std::string& body = "") {
        return roundTrip(port, request(method, target, body), 30000);
    };
    // The image, then a keys list, which loads it.
    if (ask("POST", "/V1.2.3.4_PROD.txt", image).code != 201 ||
        ask("POST", "/ListeProduits_1.txt", keysList(devices)).code != 200) {
        std::fprintf(stderr, "program_gwr_bench: the image was not loaded\n");
        return r;
    }
    std::string status;
    if (!eventually(
            [&] {
                status = ask("GET", "/Status.json").body;
                return jsonField(status, "admitted") == std::to_string(devices);
            },
            60000)) {
        std::fprintf(stderr, "program_gwr_bench: not every device was admitted: %s\n", status.c_str());
        return r;
    }
    // Every device has had a hello answered meanwhile at the hello interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    r.loadBefore = loadAverage();
    const long cpu0 = cpuTicks(program.process.pid());
    std::unique_ptr<Poller> poller;
    if (polled) poller = std::make_unique<Poller>(port);
    if (ask("POST", "/System.txt", "Action=Start").code != 200) {
        std::fprintf(stderr, "program_gwr_bench: the transfer did not start\n");
        return r;
    }
    // The broadcast: every block once, plus the first wait.
    const bool swept = eventually([&] { return relay.count() >= static_cast<std::size_t>(blocks); },
                                  blocks * 110.0 + 30000.0);
    const long cpu1 = cpuTicks(program.process.pid());
    if (poller) {
        r.requests = poller->ok;
        r.failedRequests = poller->failed;
        poller.reset();
    }
    r.loadAfter = loadAverage();
    if (!swept) {
        std::fprintf(stderr, "program_gwr_bench: the broadcast did not end (%zu frames)\n", relay.count());
        return r;
    }
    // The rest of the transfer is not measured: the end is waited for only
    // so that the program closes between transfers, as it would.
    eventually([&] { return jsonField(ask("GET", "/Status.json").body, "state") == "idle"; }, 120000);
    program.process.stop();
    fleet.stop();
    relay.stop();
    r.figures = intervalsOf(relay.frames(), static_cast<unsigned>(blocks), all);
    const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (cpu0 >= 0 && cpu1 >= 0) r.cpuPerFrameMs = static_cast<double>(cpu1 - cpu0) * tick / blocks;
    r.ok = r.figures.count == blocks - 1;
    if (!r.ok) std::fprintf(stderr, "program_gwr_bench: %d intervals of %d seen\n", r.figures.count, blocks - 1);
    return r;
}

void printRow(const char* label, const Figures& f) {
    std::printf("%-8s %5d %9.3f %+7.2f %% %8.2f %8.2f %8.2f %6d %7.3f %7.3f", label, f.count, f.mean, f.over(), f.lo,
                f.p90, f.hi, f.under96, f.addedMean, f.addedP90);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: program_gwr_bench [--blocks N] [--devices N] [--runs R] [--mode quiet|polled|both] "
                        "[--program PATH]\n");
            return 0;
        }
    }
    g_program = textArgument(argc, argv, "--program", g_program);
    const int blocks = std::max(3, argument(argc, argv, "--blocks", 256));
    const int devices = std::max(1, argument(argc, argv, "--devices", 5));
    const int runs = std::max(1, argument(argc, argv, "--runs", 1));
    const std::string mode = textArgument(argc, argv, "--mode", "both");
    std::vector<bool> modes;
    if (mode == "quiet" || mode == "both") modes.push_back(false);
    if (mode == "polled" || mode == "both") modes.push_back(true);
    if (modes.empty()) {
        std::fprintf(stderr, "program_gwr_bench: --mode is quiet, polled or both\n");
        return 2;
    }

    std::printf("GWR pacing on the wire: %s, %d blocks to %d devices; nominal %.1f ms, none under %.0f ms\n",
                g_program.c_str(), blocks, devices, kNominalMs, kShortestMs);
    std::printf("quiet: no HTTP request during the broadcast; polled: GET /DeviceList.txt once a second\n");
    std::printf("added: what the host adds to the whole milliseconds it drew, mean and 90th percentile (ms)\n\n");
    std::printf("%-8s %5s %9s %9s %8s %8s %8s %6s %7s %7s %10s  %s\n", "run", "n", "mean ms", "over", "min", "p90",
                "max", "<96", "added", "p90", "CPU/frame", "load average before / after");
    std::vector<double> all[2];
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        for (const bool polled : modes) {
            const RunResult r = runOnce(polled, blocks, devices, all[polled ? 1 : 0]);
            ok = ok && r.ok;
            printRow(polled ? "polled" : "quiet", r.figures);
            std::printf(" %7.3f ms  %s / %s", r.cpuPerFrameMs, r.loadBefore.c_str(), r.loadAfter.c_str());
            if (polled) std::printf("  (%d requests, %d failed)", r.requests, r.failedRequests);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (runs > 1) {
        std::printf("\nall runs\n");
        for (const bool polled : modes) {
            printRow(polled ? "polled" : "quiet", figuresOf(all[polled ? 1 : 0]));
            std::printf("\n");
        }
    }
    return ok ? 0 : 1;
}
