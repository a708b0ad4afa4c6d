// Level: the real program (two Dorvane executables, each in loopback mode
// with a dorvane-devsim fleet) scraped by a real Prometheus server started by
// the test on a free port of 127.0.0.1: after a transfer on each host, the
// server's HTTP query interface gives both hosts' launched devices, and
// promtool accepts each host's exposition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/http/programSupport.h"

namespace dorvane::test {
namespace {

constexpr double kStartMs = 30000;
constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kPromtool = "/usr/bin/promtool";

RawAnswer get(std::uint16_t port, const std::string& target) {
    return roundTrip(port, request("GET", target, "", "Connection: close\r\n"), 10000);
}

std::string urlEncode(const std::string& text) {
    std::string out;
    char hex[4];
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// A host in loopback mode, its fleet of `devices` devices of PROD 1.0.0.0
// beside it, the firmware and keys uploaded over HTTP: the countdown (30 s)
// and the transfer follow by themselves.
struct Host {
    Host(const std::string& name, int devices)
        : name(name), devices(devices), port(freePort()), hostUdp(freePort(SOCK_DGRAM)),
          fleetUdp(freePort(SOCK_DGRAM)), program("") {
        image = tiTxtImage(32, 5);
        keys = keysList(devices);
        writeFile(program.file("image.txt"), image);
        writeFile(program.file("keys.txt"), keys);
        writeFile(program.file("LoRaHost.cfg"),
                  "[HOST]\nTime Out=1\nPort=" + std::to_string(hostUdp) + "\nPeer Port=" + std::to_string(fleetUdp) +
                      "\n[DEBUG]\nHOST=1\nSuccess Rate=100\n[DEVICE]\nTransfert Mode=1\n[HTTP]\nPort=" +
                      std::to_string(port) + "\nServer Without Page=1\nAddress=127.0.0.1\n");
    }
    bool start() {
        const char* path = std::getenv("PATH");
        if (!program.process.start(program.file("Dorvane"), {},
                                   {"DORVANE_INSTANCE=" + name, "QT_QPA_PLATFORM=offscreen",
                                    "PATH=" + program.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                                   program.file("program.out"), program.file("program.err")))
            return false;
        if (!program.waitStarted(kStartMs)) return false;
        return fleet.start(DORVANE_DEVSIM_PROGRAM,
                           {"--listen-port", std::to_string(fleetUdp), "--host-port", std::to_string(hostUdp), "--keys",
                            program.file("keys.txt"), "--from-keys", "--image", program.file("image.txt"),
                            "--require-image", "--until-done", "--hello-interval", "500", "--run-time", "200"},
                           {}, program.file("fleet.out"), program.file("fleet.err"));
    }
    bool upload() {
        return roundTrip(port, request("POST", "/V1.2.3.4_PROD.txt", image)).code == 201 &&
               roundTrip(port, request("POST", "/ListeProduits_1.txt", keys)).code == 200;
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }

    std::string name;
    int devices;
    std::uint16_t port, hostUdp, fleetUdp;
    ProgramCopy program;
    std::string image, keys;
    ChildProcess fleet;
};

// The value of the result that carries the label value, in a query answer of
// the Prometheus HTTP interface ("value":[<time>,"<value>"]); "" when absent.
std::string resultValue(const std::string& json, const std::string& label) {
    const std::size_t at = json.find(label);
    if (at == std::string::npos) return "";
    const std::size_t value = json.find("\"value\":[", at);
    if (value == std::string::npos) return "";
    const std::size_t open = json.find(",\"", value);
    const std::size_t close = open == std::string::npos ? open : json.find('"', open + 2);
    if (close == std::string::npos) return "";
    return json.substr(open + 2, close - open - 2);
}

TEST(Prometheus, ScrapesTwoHostsAndAnswersBothLaunchedCounts) {
    ASSERT_EQ(::access(kPrometheus, X_OK), 0) << "prometheus is not installed (scripts/deps.sh installs it)";
    ASSERT_EQ(::access(kPromtool, X_OK), 0) << "promtool is not installed (scripts/deps.sh installs it)";
    const std::string tag = std::to_string(::getpid());
    Host one("metrics-one-" + tag, 3), two("metrics-two-" + tag, 2);
    ASSERT_TRUE(one.start()) << one.program.errors();
    ASSERT_TRUE(two.start()) << two.program.errors();
    ASSERT_TRUE(one.upload());
    ASSERT_TRUE(two.upload());

    // The server: its own storage and configuration in a temporary folder,
    // both hosts scraped every second.
    TempDir server;
    const std::uint16_t prometheusPort = freePort();
    writeFile(server.path() + "/prometheus.yml",
              "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n  - job_name: dorvane\n"
              "    static_configs:\n      - targets: ['" + one.target() + "', '" + two.target() + "']\n");
    ChildProcess prometheus;
    ASSERT_TRUE(prometheus.start(kPrometheus,
                                 {"--config.file=" + server.path() + "/prometheus.yml",
                                  "--storage.tsdb.path=" + server.path() + "/data",
                                  "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort),
                                  "--log.level=warn"},
                                 {}, server.path() + "/prometheus.out", server.path() + "/prometheus.err"));
    ASSERT_TRUE(eventually([&] { return get(prometheusPort, "/-/ready").code == 200 || !prometheus.running(); }, 60000) &&
                prometheus.running())
        << readFile(server.path() + "/prometheus.err");

    // Both fleets end once every device holds the image.
    EXPECT_EQ(one.fleet.wait(180000), 0) << readFile(one.program.file("fleet.out"));
    EXPECT_EQ(two.fleet.wait(60000), 0) << readFile(two.program.file("fleet.out"));

    // Each host's launched count, as the server has scraped it.
    const auto launched = [&](const Host& host) {
        const RawAnswer a = get(prometheusPort, "/api/v1/query?query=" +
                                                    urlEncode("dorvane_devices_launched_total{instance=\"" +
                                                              host.target() + "\"}"));
        return resultValue(a.body, "\"instance\":\"" + host.target() + "\"");
    };
    EXPECT_TRUE(eventually([&] { return launched(one) == "3" && launched(two) == "2"; }, 20000))
        << launched(one) << " " << launched(two) << "\n" << readFile(server.path() + "/prometheus.err") << "\n"
        << get(one.port, "/Results.csv").body << readFile(one.program.file("fleet.out")) << "\n"
        << get(two.port, "/Results.csv").body << readFile(two.program.file("fleet.out"));

    // The one-line query of the README: every host's launched count by its
    // instance name.
    const RawAnswer joined =
        get(prometheusPort, "/api/v1/query?query=" + urlEncode("dorvane_devices_launched_total * on(instance) "
                                                               "group_left(dorvane_instance) dorvane_host_info"));
    EXPECT_EQ(resultValue(joined.body, "\"dorvane_instance\":\"" + one.name + "\""), "3") << joined.body;
    EXPECT_EQ(resultValue(joined.body, "\"dorvane_instance\":\"" + two.name + "\""), "2") << joined.body;

    // Each host's exposition passes promtool's check.
    for (const Host* host : {&one, &two}) {
        const RawAnswer a = get(host->port, "/metrics");
        ASSERT_EQ(a.code, 200);
        EXPECT_NE(a.body.find("dorvane_transfers_total 1\n"), std::string::npos) << a.body;
        const std::string text = server.path() + "/" + host->name + ".txt";
        writeFile(text, a.body);
        const std::string check =
            std::string(kPromtool) + " check metrics < " + text + " > " + text + ".check 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << readFile(text + ".check") << a.body;
    }

    EXPECT_EQ(prometheus.stop(), 0) << readFile(server.path() + "/prometheus.err");
    for (Host* host : {&one, &two}) {
        EXPECT_EQ(roundTrip(host->port, request("POST", "/System.txt", "Action=Quit")).code, 200);
        EXPECT_EQ(host->program.process.wait(kStartMs), 0);
    }
}

}  // namespace
}  // namespace dorvane::test
