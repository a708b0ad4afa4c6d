// Level: the real program (the Dorvane executable) as a child process with
// the simulated fleet beside it (sixteen devices, one of them mute after its
// hello, 10 % loss each way), supervised over HTTP alone: the transfer is
// started without waiting out the countdown, followed through GET
// /Status.json alone, and the devices cleared afterwards. Every state is seen
// in order, the broadcast's progress never goes back, each device's step
// follows the protocol's order, and the end agrees with /Results.csv and with
// the simulator's report.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/http/programSupport.h"

namespace dorvane::test {
namespace {

constexpr double kStartMs = 30000;
constexpr int kDevices = 16;
constexpr int kMuteDevice = 15;  // answers its hello, then nothing from HER on

RawAnswer ask(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
    return roundTrip(port, request(method, target, body), 30000);
}

QJsonObject status(std::uint16_t port) {
    const RawAnswer a = ask(port, "GET", "/Status.json");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header("content-type"), "application/json");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(a.body), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << a.body;
    return document.object();
}

// The place of a device's step in the download sequence.
int stepRank(const QString& step) {
    static const char* const order[] = {"waiting", "HER", "HES", "GWR", "HFL", "HPD", "done"};
    for (int i = 0; i < 7; ++i)
        if (step == QLatin1String(order[i])) return i;
    return -1;
}

std::string action(std::uint16_t port, const std::string& name) {
    const RawAnswer a = ask(port, "POST", "/System.txt", "Action=" + name);
    return std::to_string(a.code) + " " + a.reason;
}

TEST(ProgramStatus, TransferStartedFollowedAndClearedOverHttpAlone) {
    const std::uint16_t port = freePort(), hostUdp = freePort(SOCK_DGRAM), fleetUdp = freePort(SOCK_DGRAM);
    ProgramCopy program("[HOST]\nTime Out=1\nPort=" + std::to_string(hostUdp) + "\nPeer Port=" +
                        std::to_string(fleetUdp) +
                        "\n[DEBUG]\nHOST=1\nSuccess Rate=90\n[DEVICE]\nTransfert Mode=1\n[HTTP]\nPort=" +
                        std::to_string(port) + "\nServer Without Page=1\nAddress=127.0.0.1\n");
    const std::string image = tiTxtImage(64, 5), keys = keysList(kDevices);
    std::filesystem::create_directories(program.file("sample"));
    writeFile(program.file("sample/V1.2.3.4_PROD.txt"), image);
    writeFile(program.file("sample/ListeProduits_1.txt"), keys);
    ChildProcess fleet;
    ASSERT_TRUE(fleet.start(DORVANE_DEVSIM_PROGRAM,
                            {"--listen-port", std::to_string(fleetUdp), "--host-port", std::to_string(hostUdp),
                             "--keys", program.file("sample/ListeProduits_1.txt"), "--from-keys", "--image",
                             program.file("sample/V1.2.3.4_PROD.txt"), "--loss", "10", "--seed", "3", "--mute",
                             std::to_string(kMuteDevice) + ":her",
                             "--hello-interval", "500", "--run-time", "240"},
                            {}, program.file("fleet.out"), program.file("fleet.err")));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitStarted(kStartMs)) << program.errors();

    // Idle, nothing loaded: the buttons' refusals.
    QJsonObject s = status(port);
    EXPECT_EQ(s["version"].toInt(), 1);
    EXPECT_EQ(s["state"].toString(), "idle");
    EXPECT_TRUE(s["image"].isNull());
    EXPECT_EQ(s["results"].toObject()["transfer"].toInt(), 0);
    EXPECT_EQ(action(port, "Start"), "409 No device is ready to update");
    EXPECT_EQ(action(port, "GiveUp"), "409 No transfer to give up");

    EXPECT_EQ(ask(port, "POST", "/V1.2.3.4_PROD.txt", image).code, 201);
    EXPECT_EQ(ask(port, "POST", "/ListeProduits_1.txt", keys).code, 200);
    s = status(port);
    EXPECT_EQ(s["image"].toObject()["product"].toString(), "PROD");
    EXPECT_EQ(s["image"].toObject()["version"].toString(), "1.2.3.4");
    EXPECT_EQ(s["image"].toObject()["kind"].toString(), "firmware");
    EXPECT_EQ(s["image"].toObject()["blocks"].toInt(), 64);

    // Every device admitted while the countdown runs; Clean is refused then.
    ASSERT_TRUE(eventually(
        [&] {
            s = status(port);
            return s["state"].toString() == "countdown" && s["devices"].toObject()["admitted"].toInt() == kDevices;
        },
        25000))
        << QJsonDocument(s).toJson().toStdString();
    EXPECT_GT(s["countdownSeconds"].toInt(), 0);
    EXPECT_EQ(s["deviceList"].toArray().size(), kDevices);
    EXPECT_EQ(action(port, "Clean"), "409 Can't clear while in progress");
    // Started once every device has taken its hello answer, as an operator
    // who watches the grid would: a device whose answer was lost is admitted
    // but not listening yet, and is answered again at its next hello while
    // the countdown runs. Started before, such a device is rightly dropped at
    // HER, which is not what this test follows.
    ASSERT_TRUE(eventually(
        [&] {
            std::set<std::string> answered;
            std::istringstream lines(readFile(program.file("fleet.err")));
            for (std::string line; std::getline(lines, line);)
                if (line.find(" state=connected") != std::string::npos) answered.insert(line.substr(0, line.find(" state=")));
            return answered.size() == static_cast<std::size_t>(kDevices);
        },
        30000))
        << readFile(program.file("fleet.err"));
    EXPECT_EQ(action(port, "Start"), "200 Transfer is starting");

    // Followed from the status document alone.
    std::vector<std::string> states = {"idle", "countdown"};
    std::map<QString, int> rank;
    int framesSent = 0, framesSentAgain = 0;
    bool sawEstimate = false, sweepDone = false;
    QJsonObject last;
    const double deadline = monotonicMs() + 180000;
    while (monotonicMs() < deadline) {
        s = status(port);
        const std::string state = s["state"].toString().toStdString();
        if (state != states.back()) states.push_back(state);
        if (state == "download") {
            if (s["estimateSeconds"].isDouble()) sawEstimate = true;
            EXPECT_EQ(s["results"].toObject()["complete"].toBool(), false);
        }
        const QJsonObject broadcast = s["broadcast"].toObject();
        EXPECT_GE(broadcast["framesSent"].toInt(), framesSent) << "the sweep went back";
        EXPECT_GE(broadcast["framesSentAgain"].toInt(), framesSentAgain);
        framesSent = broadcast["framesSent"].toInt();
        framesSentAgain = broadcast["framesSentAgain"].toInt();
        sweepDone = sweepDone || framesSent == 64;
        for (const QJsonValue v : s["deviceList"].toArray()) {
            const QJsonObject d = v.toObject();
            const int r = stepRank(d["step"].toString());
            EXPECT_GE(r, 0) << d["step"].toString().toStdString();
            const QString address = d["address"].toString();
            EXPECT_GE(r, rank[address]) << address.toStdString() << " went back to " << d["step"].toString().toStdString();
            rank[address] = r;
            EXPECT_EQ(d["outcome"].isNull(), r != 6) << address.toStdString();
        }
        if (state == "idle" && states.size() > 2) {
            last = s;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"idle", "countdown", "download", "idle"}));
    EXPECT_TRUE(sawEstimate);
    EXPECT_TRUE(sweepDone);
    ASSERT_FALSE(last.isEmpty()) << "the transfer did not end in time";

    // The end: the results named, complete, and the same as /Results.csv and
    // the simulator's report.
    const QJsonObject results = last["results"].toObject();
    EXPECT_EQ(results["transfer"].toInt(), 1);
    EXPECT_TRUE(results["complete"].toBool());
    EXPECT_FALSE(results["start"].toString().isEmpty());
    EXPECT_FALSE(results["end"].toString().isEmpty());
    EXPECT_TRUE(last["estimateSeconds"].isNull());
    const QJsonObject counts = last["devices"].toObject();
    EXPECT_EQ(counts["admitted"].toInt(), kDevices);
    EXPECT_EQ(counts["inProgress"].toInt(), 0);
    EXPECT_EQ(counts["done"].toInt() + counts["dropped"].toInt(), kDevices);

    // The fleet's report once the program's transfer has ended: each device's
    // word is held against the program's below. A device the program gave up
    // on (all its hello answers or HERs lost) is still to be updated and says
    // hello again, so the fleet is stopped rather than waited for.
    EXPECT_EQ(fleet.stop(), 0) << readFile(program.file("fleet.err"));
    const std::string report = readFile(program.file("fleet.out"));
    const std::string csv = ask(port, "GET", "/Results.csv").body;
    int launched = 0;
    for (const QJsonValue v : last["deviceList"].toArray()) {
        const QJsonObject d = v.toObject();
        const std::string address = d["address"].toString().toStdString();
        const std::string outcome = d["outcome"].toString().toStdString();
        SCOPED_TRACE(address);
        EXPECT_EQ(d["step"].toString(), "done");
        // The same device, the same outcome in the results document.
        const std::size_t line = csv.find(address + ";");
        ASSERT_NE(line, std::string::npos) << csv;
        const std::string row = csv.substr(line, csv.find("\r\n", line) - line);
        std::vector<std::string> fields;
        std::stringstream in(row);
        for (std::string f; std::getline(in, f, ';');) fields.push_back(f);
        ASSERT_GE(fields.size(), 8u) << row;
        EXPECT_EQ(fields[4], outcome);
        EXPECT_EQ(fields[7], std::to_string(d["framesSentAgain"].toInt()));
        // The simulator's word: launched with the exact image, or not.
        const std::size_t at = report.find("0x" + address);
        ASSERT_NE(at, std::string::npos) << report;
        const std::string simLine = report.substr(at, report.find('\n', at) - at);
        const bool simLaunched = simLine.find("state=launched image=match") != std::string::npos;
        const bool mute = simLine.find(" mute") != std::string::npos;
        // The program says launched only of a device that launched; a device
        // that launched while every answer to HPD was lost is dropped at HPD
        // in the program's word (it never heard), and nothing else differs.
        if (outcome == "launched") EXPECT_TRUE(simLaunched) << simLine;
        else if (simLaunched) EXPECT_EQ(d["droppedAt"].toString(), "HPD") << simLine;
        if (mute) EXPECT_EQ(d["droppedAt"].toString(), "HER") << simLine;
        launched += outcome == "launched" ? 1 : 0;
    }
    EXPECT_GE(launched, kDevices - 2) << "more than one device not heard launching: " << csv;
    EXPECT_EQ(counts["done"].toInt(), launched);

    // Cleared: the device list empties; the results stay, named as before.
    // The silent device, still on its old version, may have said hello again
    // after the transfer and started another countdown: Give Up ends it.
    if (status(port)["state"].toString() == "countdown") {
        EXPECT_EQ(action(port, "GiveUp"), "200 Transfer is given up");
        EXPECT_EQ(status(port)["state"].toString(), "idle");
    }
    EXPECT_EQ(action(port, "GiveUp"), "409 No transfer to give up");
    EXPECT_EQ(action(port, "Clean"), "200 Device list is cleared");
    EXPECT_EQ(ask(port, "GET", "/DeviceList.txt").body, "");
    s = status(port);
    EXPECT_EQ(s["results"].toObject()["start"], results["start"]);
    const std::string log = [&] {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(program.directory()))
            if (entry.path().filename().string().rfind("Dorvane-", 0) == 0) text += readFile(entry.path().string());
        return text;
    }();
    for (const char* line : {"HTTP - Server : 127.0.0.1 POST /System.txt : 409 No device is ready to update",
                             "HTTP - Server : 127.0.0.1 POST /System.txt : 200 Transfer is starting",
                             "HTTP - Server : 127.0.0.1 POST /System.txt : 409 Can't clear while in progress",
                             "HTTP - Server : 127.0.0.1 POST /System.txt : 200 Device list is cleared",
                             "HTTP - Server : 127.0.0.1 POST /System.txt : 409 No transfer to give up"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    EXPECT_EQ(ask(port, "POST", "/System.txt", "Action=Quit").code, 200);
    EXPECT_EQ(program.process.wait(kStartMs), 0);
}

}  // namespace
}  // namespace dorvane::test
