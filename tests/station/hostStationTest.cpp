// Level: unit of the host station (and of the control server's view of it),
// plain C++ without Qt: a real stack, firmware data and configuration files
// in a temporary directory; the links, the display, the page opener and the
// control server are fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "station/hostStation.h"
#include "tests/support/fakes.h"
#include "tests/support/hostHarness.h"
#include "tests/support/lentControlServer.h"

namespace dorvane::station {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kHost[8] = {1, 2, 3, 4, 5, 6, 7, 1};
const std::uint8_t kDevice1[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x10, 0x01};
const std::uint8_t kDevice2[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x10, 0x02};

// Records what is asked of the links, in order, with the events of the test.
struct Journal {
    std::vector<std::string> events;
};

class FakeLinks final : public IHostLinks {
public:
    explicit FakeLinks(Journal& journal) : journal_(journal) {}
    ILinkSender& sender() override { return link; }
    bool startLoopback() override {
        journal_.events.push_back("loopback");
        return loopbackResult;
    }
    void applyPortSelection(const std::string& portName) override {
        journal_.events.push_back("apply " + portName);
        name = portName;
        open = portName == opens;
    }
    bool isSerialOpen() override { return open; }
    std::string serialPortName() override { return name; }
    std::vector<std::string> probePorts() override { return {opens}; }
    bool probePortOpens(const std::string& portName) override { return portName == opens; }
    void shutDown() override {
        journal_.events.push_back("links shut down");
        open = false;
    }

    test::CaptureLink link;
    bool loopbackResult = true;
    std::string name = "COM1";
    std::string opens = "COM7";
    bool open = false;

private:
    Journal& journal_;
};

class FakeDisplay final : public IStationDisplay, public ILogSink, public IProgressBar, public IDeviceRecordsView {
public:
    explicit FakeDisplay(Journal& journal) : journal_(journal) {}
    void appendLine(const char* text, LogColour) override { lines.emplace_back(text); }
    void setRange(std::uint32_t, std::uint32_t maximum) override { rangeMaximum = maximum; }
    void setPosition(std::uint32_t) override {}
    void setToMaximum() override {}
    void beginRemove(int record) override { journal_.events.push_back("remove " + std::to_string(record)); }
    void endRemove(int) override {}
    void beginAppend(int) override {}
    void endAppend(int record) override { journal_.events.push_back("append " + std::to_string(record)); }
    void notify(std::uint8_t event) override { notifications.push_back(event); }
    void firmwareLoadDone(bool loaded) override { loads.push_back(loaded); }
    void portSelectionTextChanged() override { ++portTextChanges; }
    void postCloseRequest() override { ++closeRequests; }

    std::vector<std::string> lines;
    std::uint32_t rangeMaximum = 0;
    std::vector<std::uint8_t> notifications;
    std::vector<bool> loads;
    int portTextChanges = 0;
    int closeRequests = 0;

private:
    Journal& journal_;
};

// The log's stamp as the text of every record time that is set.
class StampTimes final : public ILocalTimeText {
public:
    std::string text(const LocalTime& time) override { return time.set ? test::CaptureLog::kStamp : "<no time>"; }
};

class FakeOpener final : public IPageOpener {
public:
    bool open(const std::string& page) override {
        pages.push_back(page);
        if (during) during();
        return result;
    }
    std::vector<std::string> pages;
    bool result = true;
    std::function<void()> during;
};

class FakeServer final : public IControlServer {
public:
    explicit FakeServer(Journal& journal) : journal_(&journal) {}
    // ports and addresses: those served.
    bool listen(std::uint16_t port, const std::string& address) override {
        listening = startResult;
        listened = {port, address};
        return startResult;
    }
    void serve() override {
        if (!listening) return;
        ports.push_back(listened.first);
        addresses.push_back(listened.second);
        running = true;
    }
    bool isRunning() const override { return running; }
    void stop() override {
        journal_->events.push_back("server stopped");
        running = false;
        listening = false;
    }
    std::vector<std::string> uploadedFiles() const override { return files; }
    std::vector<std::uint16_t> ports;
    std::vector<std::string> addresses;
    std::vector<std::string> files;
    bool startResult = true;
    bool running = false;
    bool listening = false;
    std::pair<std::uint16_t, std::string> listened;

private:
    Journal* journal_;
};

struct Station : ::testing::Test {
    Station() {
        directory = std::filesystem::temp_directory_path() /
                    ("dorvane-station-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        write("LoRaHostEmbeddedProducts.json",
              "[\n  {\n    \"embedded product name\": \"PROD\",\n    \"transfer buffer size\": 16,\n"
              "    \"displayed product name\": \"Product One\"\n  }\n]\n");
    }
    ~Station() override {
        station.reset();
        std::filesystem::remove_all(directory);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(directory / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(directory / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    HostStation& make(const std::string& config = "", std::vector<std::string> arguments = {}) {
        if (!config.empty()) write("LoRaHost.cfg", config);
        StationEnvironment environment;
        environment.executableDirectory = directory.string();
        environment.configuration = readHostConfiguration(directory.string(), arguments);
        environment.dateTime = &log;
        environment.timeText = &stamps;
        environment.clock = &clock;
        environment.localTime = dates != nullptr ? dates : &localTime;
        environment.instanceName = "bench-\xB0";
        environment.programVersion = "9.8.7.6";
        environment.pageOpener = &opener;
        environment.makeControlServer = makeServer ? makeServer : dorvane::test::lend(server);
        environment.makeLinks = [this](LinkSetup s) -> std::unique_ptr<IHostLinks> {
            setup = std::move(s);
            auto made = std::make_unique<FakeLinks>(journal);
            links = made.get();
            return made;
        };
        station = std::make_unique<HostStation>(std::move(environment));
        station->attachDisplay({&display, &display, &display});
        station->deviceRecords().setView(&display);
        return *station;
    }
    // The start-up as the window runs it, up to the host cycle's first tick.
    void startUp() {
        ASSERT_TRUE(station->openSupervisingPage());
        station->resetVersion();
        station->startLinks();
        std::string message;
        ASSERT_TRUE(station->readCatalogue(message)) << message;
        ASSERT_TRUE(station->takeLockFile());
        station->setAuthorisation(false);  // a shown authorisation starts Unauthorized
        station->hostCycle();
    }
    Bytes hello(const std::uint8_t* device, std::uint32_t build) const {
        test::DeviceFrames frames(device);
        const std::uint8_t nonce[4] = {1, 2, 3, 4};
        return frames.request(kHost, kMsgELO, 0, test::helloPayload(nonce, 1, 2, 3, build, 0xFFFF, "PROD"));
    }
    // A record's cells as the grid and the device list show them.
    DeviceCells cells(int record) const {
        return deviceCells(station->deviceRecords().record(record), station->timeText());
    }
    bool loadImage() {
        write("V1.2.3.4_PROD.txt", "@F000\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\nq\n");
        std::string message;
        const bool loaded = station->loadFirmware(true, false, (directory / "V1.2.3.4_PROD.txt").string(), "", message);
        if (!loaded) std::fprintf(stderr, "load: %s\n", message.c_str());
        return loaded;
    }

    std::filesystem::path directory;
    Journal journal;
    test::CaptureLog log;
    StampTimes stamps;
    test::FakeClock clock{5000};
    test::FakeLocalTime localTime{clock};
    ILocalTime* dates = nullptr;  // another calendar than localTime's, set before make()
    FakeOpener opener;
    FakeServer server{journal};
    ControlServerFactory makeServer;  // another server than `server`, set before make()
    FakeDisplay display{journal};
    LinkSetup setup;
    FakeLinks* links = nullptr;
    std::unique_ptr<HostStation> station;
};

// The links feed the stack through the functions they were made with: a
// byte stream with two hellos in one read puts two rows; nothing gets in
// before the first host cycle or after the close; answers go out through
// the links' one sender.
TEST_F(Station, LinksFeedTheStackThroughTheirReceiveFunctions) {
    make("[DEVICE]\nTransfert Mode=0\n");
    Bytes both = hello(kDevice1, 3);
    const Bytes second = hello(kDevice2, 3);
    both.insert(both.end(), second.begin(), second.end());
    setup.receiver->receiveStream(both.data(), both.size());  // before the first host cycle
    EXPECT_EQ(station->deviceRecords().count(), 0);

    startUp();
    ASSERT_TRUE(loadImage());
    setup.receiver->receiveStream(both.data(), both.size());
    ASSERT_EQ(station->deviceRecords().count(), 2);
    EXPECT_EQ(cells(0)[kColAddress], "0x70B3D57ED0001001");
    EXPECT_EQ(cells(1)[kColUpdate], "Yes");
    EXPECT_EQ(station->appHost().deviceCount(), 2);
    EXPECT_EQ(links->link.frames.size(), 2u);  // the two hello answers
    EXPECT_EQ(display.notifications, (std::vector<std::uint8_t>{kIdle, kDevicesPending}));

    // A datagram is one chunk: the frame behind the first is not read.
    const Bytes again = hello(kDevice1, 3);
    setup.receiver->receiveChunk(static_cast<std::uint8_t>(both.size()), both.data());
    EXPECT_EQ(cells(1)[kColAddress], "0x70B3D57ED0001001");

    station->close();
    setup.receiver->receiveChunk(static_cast<std::uint8_t>(again.size()), again.data());
    setup.receiver->receiveStream(second.data(), second.size());
    EXPECT_EQ(links->link.frames.size(), 3u);
}

// At idle after a transfer, its results go to a new file in LOG/Directory;
// every line of the log view also goes to the day's log file there.
TEST_F(Station, ResultsFileAfterATransferAndEveryLogLineInTheLogFile) {
    const std::filesystem::path logs = directory / "logs";
    std::filesystem::create_directories(logs);
    make("[DEVICE]\nTransfert Mode=0\n[LOG]\nDirectory=" + logs.string() + "\n");
    EXPECT_EQ(station->logDirectory(), logs.string());
    startUp();
    ASSERT_TRUE(loadImage());
    const std::string header =
        "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End\r\n";
    EXPECT_EQ(station->resultsCsv(), header);
    for (const std::uint8_t* device : {kDevice1, kDevice2}) {
        const Bytes h = hello(device, 3);
        setup.receiver->receiveChunk(static_cast<std::uint8_t>(h.size()), h.data());
    }
    ASSERT_TRUE(station->startNow());
    station->hostCycle();  // the transfer starts
    clock.advance(5);
    station->hostCycle();  // HER to the first device
    // While it runs: the rows so far, without outcome.
    EXPECT_EQ(station->resultsCsv(), header +
                                         "70B3D57ED0001001;PROD;1.2.3.3;65535;;;;0;2024-03-05 10:00:00.005;\r\n"
                                         "70B3D57ED0001002;PROD;1.2.3.3;65535;;;;0;;\r\n");
    EXPECT_EQ(station->lastResultsFile(), "");
    clock.advance(1000);
    ASSERT_TRUE(station->giveUp());
    const std::string expected = header +
                                 "70B3D57ED0001001;PROD;1.2.3.3;65535;given up;;;0;2024-03-05 10:00:00.005;"
                                 "2024-03-05 10:00:01.005\r\n"
                                 "70B3D57ED0001002;PROD;1.2.3.3;65535;not reached;;;0;;\r\n";
    EXPECT_EQ(station->resultsCsv(), expected);
    EXPECT_EQ(station->lastResultsFile(), (logs / "Results-20240305-100001.csv").string());
    EXPECT_EQ(read("logs/Results-20240305-100001.csv"), expected);
    // A give-up during the next countdown ran no transfer: no new file.
    clock.advance(2000);
    const Bytes h = hello(kDevice1, 3);
    setup.receiver->receiveChunk(static_cast<std::uint8_t>(h.size()), h.data());
    ASSERT_TRUE(station->isConnecting());
    ASSERT_TRUE(station->giveUp());
    EXPECT_EQ(station->lastResultsFile(), (logs / "Results-20240305-100001.csv").string());
    EXPECT_FALSE(std::filesystem::exists(logs / "Results-20240305-100003.csv"));

    // The log file holds exactly the view's lines, each ending CR LF.
    ASSERT_FALSE(display.lines.empty());
    std::string lines;
    for (const std::string& line : display.lines) lines += line + "\r\n";
    EXPECT_EQ(read("logs/Dorvane-20240305.log"), lines);
    EXPECT_FALSE(std::filesystem::exists(directory / "Dorvane-20240305.log"));
}

// Without LOG/Directory the files go beside the program; a log file that
// cannot be written leaves the view and the program as they are.
TEST_F(Station, LogFileBesideTheProgramAndAnUnwritableOneChangesNothingElse) {
    make("[DEVICE]\nTransfert Mode=0\n");
    EXPECT_EQ(station->logDirectory(), directory.string());
    startUp();
    EXPECT_NE(read("Dorvane-20240305.log").find("SSTP App Host - Initialization\r\n"), std::string::npos);

    station->close();
    station.reset();
    display.lines.clear();
    make("[LOG]\nDirectory=" + (directory / "missing" / "logs").string() + "\n");
    ::testing::internal::CaptureStderr();
    startUp();
    ASSERT_TRUE(loadImage());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(std::any_of(display.lines.begin(), display.lines.end(), [](const std::string& line) {
        return line.find("SSTP App Host - Initialization") != std::string::npos;
    }));
}

// The station's clock, to the microsecond, gives the App Host's next cycle;
// whatever may change it outside a host cycle tells the listener: every
// received chunk or stream, Start now, Give up.
TEST_F(Station, NextCycleAndItsListener) {
    HostStation& s = make("[DEVICE]\nTransfert Mode=0\n");
    int replans = 0;
    s.setCyclePlanListener([&replans] { ++replans; });
    EXPECT_EQ(s.nextCycleDueIn(), std::optional<std::uint32_t>(0u));  // the start-up is due
    startUp();
    ASSERT_TRUE(loadImage());
    EXPECT_EQ(s.nextCycleDueIn(), std::nullopt);  // only hellos to wait for
    const Bytes frame = hello(kDevice1, 3);
    s.receiveChunk(static_cast<std::uint8_t>(frame.size()), frame.data());
    EXPECT_EQ(replans, 1);
    ASSERT_TRUE(s.isConnecting());
    const std::uint32_t countdown = s.timeToStart();
    clock.setMicros(400);
    EXPECT_EQ(s.nextCycleDueIn(), std::optional<std::uint32_t>(countdown * 1000u - 400u));
    setup.receiver->receiveStream(frame.data(), frame.size());
    EXPECT_EQ(replans, 2);
    ASSERT_TRUE(s.startNow());
    EXPECT_EQ(replans, 3);
    EXPECT_EQ(s.nextCycleDueIn(), std::optional<std::uint32_t>(0u));
    ASSERT_TRUE(s.giveUp());
    EXPECT_EQ(replans, 4);
    EXPECT_EQ(s.nextCycleDueIn(), std::nullopt);
    EXPECT_FALSE(s.giveUp());  // nothing to give up: nothing changed
    s.setCyclePlanListener(nullptr);
    s.receiveChunk(static_cast<std::uint8_t>(frame.size()), frame.data());
    EXPECT_EQ(replans, 4);
}

TEST_F(Station, AuthorisationRules) {
    struct Case {
        const char* config;
        bool serverRuns;
        bool shown;
    };
    const Case cases[] = {
        {"[HOST]\nAuthorization=1\n", false, true},
        {"[HOST]\nAuthorization=0\n", false, false},
        {"[HOST]\nAuthorization=1\n[HTTP]\nWebSite=http://x/\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        server.running = false;
        HostStation& s = make(c.config);
        ASSERT_TRUE(s.openSupervisingPage());
        EXPECT_EQ(s.controlServerRunning(), c.serverRuns);
        EXPECT_EQ(s.authorisationShown(), c.shown);
        EXPECT_TRUE(s.authorised());
        EXPECT_EQ(s.setAuthorisation(false), c.shown);
        EXPECT_EQ(s.authorised(), !c.shown);  // hidden: always authorised
        s.notify(kIdle);
        EXPECT_EQ(s.authorised(), !c.shown);
        station.reset();
    }

    // Unauthorized is refused while devices are pending; idle asks for a fresh one.
    server.running = false;
    HostStation& s = make("[HOST]\nAuthorization=1\n[DEVICE]\nTransfert Mode=0\n");
    startUp();
    ASSERT_TRUE(loadImage());
    const Bytes frame = hello(kDevice1, 3);
    s.receiveChunk(static_cast<std::uint8_t>(frame.size()), frame.data());
    EXPECT_EQ(cells(0)[kColUpdate], "Off");  // start-up left it unauthorised
    EXPECT_TRUE(s.setAuthorisation(true));
    s.receiveChunk(static_cast<std::uint8_t>(frame.size()), frame.data());
    ASSERT_TRUE(s.isConnecting());
    EXPECT_TRUE(s.setAuthorisation(false));
    EXPECT_TRUE(s.authorised());
    EXPECT_TRUE(s.giveUp());
    EXPECT_FALSE(s.authorised());
    EXPECT_EQ(display.notifications.back(), kIdle);
}

// Start-up: the page and the server; a close while the opener is waited for
// ends the start-up without starting the server.
TEST_F(Station, SupervisingPageAndControlServer) {
    HostStation& s = make("[HTTP]\nWebSite=http://a/\nPort=8080\n", {"WebSite=http://b/"});
    EXPECT_TRUE(s.openSupervisingPage());
    EXPECT_EQ(opener.pages, std::vector<std::string>{"http://b/"});
    EXPECT_EQ(server.ports, std::vector<std::uint16_t>{8080});

    server.ports.clear();
    server.startResult = false;
    EXPECT_FALSE(make("[HTTP]\nWebSite=http://a/\n").openSupervisingPage());

    server.ports.clear();
    server.startResult = true;
    HostStation& closing = make("[HTTP]\nWebSite=http://a/\n");
    opener.during = [&] { closing.close(); };
    EXPECT_FALSE(closing.openSupervisingPage());
    EXPECT_TRUE(server.ports.empty());
    EXPECT_FALSE(server.listening) << "the listener is closed with the host";
}

// The server listens before the opener runs (a browser that starts at once
// finds the port open) and serves only once the page opened; a page that
// does not open closes the listener. A port that cannot be listened on
// stops the start-up only when the server was to serve.
TEST_F(Station, ServerListensBeforeThePageOpensAndServesAfter) {
    struct Case {
        bool pageOpens;
        bool listens;
        bool withoutPage;
        bool startUpGoesOn;
        bool serving;
    };
    const Case cases[] = {
        {true, true, false, true, true},   {false, true, false, true, false}, {false, true, true, true, true},
        {true, false, false, false, false}, {false, false, false, true, false}, {false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageOpens) + std::to_string(c.listens) + std::to_string(c.withoutPage));
        server = FakeServer(journal);
        server.startResult = c.listens;
        opener.result = c.pageOpens;
        bool listeningWhileOpening = false, servingWhileOpening = true;
        opener.during = [&] {
            listeningWhileOpening = server.listening;
            servingWhileOpening = server.running;
        };
        HostStation& s = make(std::string("[HTTP]\nWebSite=http://127.0.0.1:56700/\n") +
                              (c.withoutPage ? "Server Without Page=1\n" : ""));
        EXPECT_EQ(s.openSupervisingPage(), c.startUpGoesOn);
        EXPECT_EQ(listeningWhileOpening, c.listens);
        EXPECT_FALSE(servingWhileOpening);
        EXPECT_EQ(s.controlServerRunning(), c.serving);
        EXPECT_EQ(server.listening, c.serving) << "a listener that is not served is closed";
        station.reset();
    }
    opener.during = nullptr;
    opener.result = true;
}

// HTTP/Server Without Page starts the server whatever became of the page;
// HTTP/Address is where it listens. The authorisation button follows the
// server, however it was started.
TEST_F(Station, ServerWithoutPageAndAddress) {
    struct Case {
        const char* config;
        bool pageOpens;
        std::size_t pagesOpened;
        bool started;
        const char* address;
    };
    const Case cases[] = {
        {"[HTTP]\nServer Without Page=1\n", true, 0, true, ""},
        {"[HTTP]\nServer Without Page=1\nWebSite=http://a/\nAddress=127.0.0.1\n", false, 1, true, "127.0.0.1"},
        {"[HTTP]\nServer Without Page=1\nWebSite=http://a/\n", true, 1, true, ""},
        {"[HTTP]\nWebSite=http://a/\nAddress=127.0.0.1\n", true, 1, true, "127.0.0.1"},
        {"[HTTP]\nWebSite=http://a/\n", false, 1, false, ""},
        {"[HTTP]\nServer Without Page=0\nAddress=127.0.0.1\n", true, 0, false, ""},
        {"[HOST]\nAuthorization=1\n[HTTP]\nAddress=127.0.0.1\n", true, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        server = FakeServer(journal);
        opener.pages.clear();
        opener.result = c.pageOpens;
        HostStation& s = make(std::string("[HOST]\nAuthorization=1\n") + c.config);
        ASSERT_TRUE(s.openSupervisingPage());
        EXPECT_EQ(opener.pages.size(), c.pagesOpened);
        EXPECT_EQ(s.controlServerRunning(), c.started);
        EXPECT_EQ(s.authorisationShown(), !c.started);
        if (c.started) EXPECT_EQ(server.addresses, std::vector<std::string>{c.address});
        else EXPECT_TRUE(server.ports.empty());
        station.reset();
    }
    opener.result = true;

    // A server that cannot start (a taken port, an address that is not
    // local) stops the start-up, with or without a page.
    server = FakeServer(journal);
    server.startResult = false;
    EXPECT_FALSE(make("[HTTP]\nServer Without Page=1\nAddress=192.0.2.1\n").openSupervisingPage());
}

// Serial mode applies the saved port and empties the selection when it does
// not open; loopback mode listens and leaves the serial port alone.
TEST_F(Station, LinkStartUpAndPortSelection) {
    HostStation& s = make("[SYSTEM]\nCOM=COM9\n");
    EXPECT_EQ(s.portSelectionText(), "COM9");
    EXPECT_TRUE(s.startLinks());
    EXPECT_EQ(journal.events, std::vector<std::string>{"apply COM9"});
    EXPECT_EQ(s.portSelectionText(), "");
    EXPECT_EQ(display.portTextChanges, 1);

    // From the display: no echo. From elsewhere: the display is told.
    s.setPortSelectionText("COM7");
    EXPECT_EQ(display.portTextChanges, 1);
    s.applyPortSelection();
    EXPECT_TRUE(s.isSerialOpen());
    s.changePortSelectionText("COM8");
    EXPECT_EQ(display.portTextChanges, 2);

    journal.events.clear();
    HostStation& loopback = make("[DEBUG]\nHOST=1\n[SYSTEM]\nCOM=COM9\n");
    EXPECT_EQ(loopback.portSelectionText(), "");
    links->loopbackResult = false;
    EXPECT_FALSE(loopback.startLinks());
    EXPECT_EQ(journal.events, std::vector<std::string>{"loopback"});
    EXPECT_TRUE(setup.loopbackMode);
}

// The close: the links first, then the lock file, the lists and the five
// keys (the saved port unless one was applied), then the uploaded files.
// A lock file that no running instance holds was left by a run that did not
// end normally (a crash, a kill, a power cut): it is taken over, so that a
// service restarted after a crash starts, and this run's close deletes it.
// One that another run holds locked refuses the start and stays.
TEST_F(Station, LockFileLeftByARunThatDidNotEndIsTakenOver) {
    const std::string lock = (directory / "Dorvane.lck").string();
    write("Dorvane.lck", "");
    HostStation& s = make();
    ASSERT_TRUE(s.takeLockFile()) << "a lock file nobody holds";
    s.close();
    EXPECT_FALSE(std::filesystem::exists(directory / "Dorvane.lck"));

    // Held as a running instance holds it (another process's lock on the file).
    write("Dorvane.lck", "");
    const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    HostStation& refused = make();
    EXPECT_FALSE(refused.takeLockFile());
    refused.close();
    EXPECT_TRUE(std::filesystem::exists(directory / "Dorvane.lck"));
    // Let go (the holder ended without deleting it): the next start takes it.
    ::close(held);
    HostStation& next = make();
    EXPECT_TRUE(next.takeLockFile());
    next.close();
    EXPECT_FALSE(std::filesystem::exists(directory / "Dorvane.lck"));
}

TEST_F(Station, CloseShutsTheLinksFirstAndSavesTheKeys) {
    write("LoRaDongle.cfg", "ATS500=1\n");
    HostStation& s = make("[HOST]\nTime Out=9\n[DEBUG]\nSuccess Rate=40\n[SYSTEM]\nCOM=COM9\n");
    ASSERT_NE(s.dongleCommands(), nullptr);
    EXPECT_EQ(setup.dongleCommands, std::optional<std::vector<std::string>>({"ATS500=1"}));
    ASSERT_TRUE(s.takeLockFile());
    EXPECT_FALSE(s.takeLockFile());  // another instance's, as far as a second start can tell
    std::string message;
    ASSERT_TRUE(s.readCatalogue(message)) << message;
    ASSERT_TRUE(loadImage());
    write("V1.txt", "x");
    write("ListeProduits_1.txt", "x");
    write("V0.txt", "x");  // not (or no longer) recorded by the server: it stays
    server.files = {(directory / "V1.txt").string(), (directory / "ListeProduits_1.txt").string()};
    s.setConnectingTimeout(12);
    s.close();
    ASSERT_EQ(journal.events.size(), 2u);
    EXPECT_EQ(journal.events[0], "server stopped");
    EXPECT_EQ(journal.events[1], "links shut down");
    EXPECT_EQ(s.dongleCommands(), nullptr);
    EXPECT_FALSE(s.image().isValid());
    EXPECT_FALSE(std::filesystem::exists(directory / "Dorvane.lck"));
    EXPECT_FALSE(std::filesystem::exists(directory / "V1.txt"));
    EXPECT_FALSE(std::filesystem::exists(directory / "ListeProduits_1.txt"));
    EXPECT_TRUE(std::filesystem::exists(directory / "V0.txt"));
    EXPECT_EQ(read("LoRaHost.cfg"),
              "[HOST]\nTime Out=12\nPeer Port=56700\nPort=57000\n[DEBUG]\nSuccess Rate=40\n[SYSTEM]\nCOM=COM9\n");
    s.close();  // once
    EXPECT_EQ(journal.events.size(), 2u);

    HostStation& applied = make("[SYSTEM]\nCOM=COM9\n");
    applied.changePortSelectionText("COM7");
    applied.applyPortSelection();
    applied.close();
    EXPECT_NE(read("LoRaHost.cfg").find("COM=COM7\n"), std::string::npos);
}

// The lock file is created exclusively and deleted only by the run that
// created it: a start refused because another instance uses the directory
// leaves that instance's lock alone, and a name that exists in any form (a
// link pointing nowhere) counts as taken.
TEST_F(Station, LockFileBelongsToTheRunThatCreatedIt) {
    HostStation& first = make();
    ASSERT_TRUE(first.takeLockFile());
    auto firstStation = std::move(station);
    HostStation& refused = make();
    EXPECT_FALSE(refused.takeLockFile());
    refused.close();
    EXPECT_TRUE(std::filesystem::exists(directory / "Dorvane.lck"));
    // Another start after the refused one is still refused.
    EXPECT_FALSE(make().takeLockFile());
    first.close();
    EXPECT_FALSE(std::filesystem::exists(directory / "Dorvane.lck"));

    std::filesystem::create_symlink(directory / "elsewhere", directory / "Dorvane.lck");
    HostStation& linked = make();
    EXPECT_FALSE(linked.takeLockFile());
    linked.close();
    EXPECT_TRUE(std::filesystem::is_symlink(directory / "Dorvane.lck"));
    EXPECT_FALSE(std::filesystem::exists(directory / "elsewhere"));
}

// Clean empties the records, one by one from the first, only when idle.
TEST_F(Station, CleanOnlyWhenIdle) {
    HostStation& s = make("[DEVICE]\nTransfert Mode=0\n");
    startUp();
    const Bytes other = hello(kDevice2, 9);  // newer: "No", nothing pending
    s.receiveChunk(static_cast<std::uint8_t>(other.size()), other.data());
    ASSERT_TRUE(loadImage());
    const Bytes frame = hello(kDevice1, 3);
    s.receiveChunk(static_cast<std::uint8_t>(frame.size()), frame.data());
    ASSERT_TRUE(s.isActive());
    EXPECT_FALSE(s.clean());
    EXPECT_EQ(s.deviceRecords().count(), 2);
    EXPECT_TRUE(s.startNow());
    ASSERT_TRUE(s.giveUp());
    journal.events.clear();
    EXPECT_TRUE(s.clean());
    EXPECT_EQ(journal.events, (std::vector<std::string>{"remove 0", "remove 0"}));
    EXPECT_FALSE(s.startNow());
}

// The control server is made once, as the station is built, over the station
// itself and the configuration read for it; it is the one the start-up and
// the close drive, and it goes first when the station goes, while the links
// it acts on are still there.
TEST_F(Station, MakesItsControlServerOnceOverItselfAndDestroysItFirst) {
    struct Made {
        int count = 0;
        IControlledStation* over = nullptr;
        std::uint16_t port = 0;
        bool linksThereAtDestruction = false;
        bool destroyed = false;
    } made;
    class OwnServer final : public IControlServer {
    public:
        explicit OwnServer(Made& made) : made_(made) {}
        ~OwnServer() override {
            // The links' open port: the links are still there.
            made_.linksThereAtDestruction = made_.over->isSerialOpen();
            made_.destroyed = true;
        }
        bool listen(std::uint16_t, const std::string&) override { return true; }
        void serve() override { running_ = true; }
        bool isRunning() const override { return running_; }
        void stop() override { running_ = false; }
        std::vector<std::string> uploadedFiles() const override { return {}; }

    private:
        Made& made_;
        bool running_ = false;
    };
    makeServer = [&made](IControlledStation& over, const HostConfiguration& configuration) {
        ++made.count;
        made.over = &over;
        made.port = configuration.httpPort;
        return std::make_unique<OwnServer>(made);
    };
    HostStation& s = make("[HTTP]\nPort=8123\nServer Without Page=1\n");
    EXPECT_EQ(made.count, 1);
    EXPECT_EQ(made.over, static_cast<IControlledStation*>(&s));
    EXPECT_EQ(made.port, 8123);
    startUp();
    EXPECT_TRUE(s.controlServerRunning());
    s.changePortSelectionText("COM7");
    s.applyPortSelection();
    ASSERT_TRUE(s.isSerialOpen());
    station.reset();
    EXPECT_EQ(made.count, 1);
    EXPECT_TRUE(made.destroyed);
    EXPECT_TRUE(made.linksThereAtDestruction);
}

// The HTTP control server's view: records in the order added, the port
// selection shown by the display, the loader's outcome, the close request,
// the request's log line.
TEST_F(Station, ControlServerView) {
    HostStation& s = make("[DEVICE]\nTransfert Mode=0\n");
    startUp();
    IControlledStation& control = s;
    EXPECT_TRUE(control.deviceListRecords().empty());
    const Bytes first = hello(kDevice2, 3), second = hello(kDevice1, 3);
    s.receiveChunk(static_cast<std::uint8_t>(first.size()), first.data());
    s.receiveChunk(static_cast<std::uint8_t>(second.size()), second.data());
    s.receiveChunk(static_cast<std::uint8_t>(first.size()), first.data());
    const auto records = control.deviceListRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][kColAddress], "0x70B3D57ED0001001");
    EXPECT_EQ(records[1][kColAddress], "0x70B3D57ED0001002");
    EXPECT_EQ(records[1][kColTime], test::CaptureLog::kStamp);
    EXPECT_EQ(records[1][kColUpdate], "No");

    control.changePortSelectionText("COM7");
    EXPECT_EQ(s.portSelectionText(), "COM7");
    EXPECT_EQ(display.portTextChanges, 2);  // start-up's emptied text, then this one
    control.applyPortSelection();
    EXPECT_TRUE(control.isSerialOpen());
    EXPECT_EQ(control.serialPortName(), "COM7");
    EXPECT_TRUE(control.probePortOpens("COM7"));
    EXPECT_FALSE(control.probePortOpens("COM8"));

    write("V1.2.3.4_PROD.txt", "@F000\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\nq\n");
    std::string message;
    EXPECT_TRUE(control.loadFirmware(true, false, (directory / "V1.2.3.4_PROD.txt").string(), "", message));
    EXPECT_EQ(message, "Memory loading is completed");
    EXPECT_EQ(display.loads, std::vector<bool>{true});
    EXPECT_EQ(s.firmwareStatus().product, "Product One");
    EXPECT_EQ(s.imageBlockCount(), 2u);
    EXPECT_FALSE(control.loadFirmware(true, false, (directory / "V9.9.9.9_NONE.txt").string(), "", message));
    EXPECT_EQ(display.loads, (std::vector<bool>{true, false}));

    control.postCloseRequest();
    EXPECT_EQ(display.closeRequests, 1);
    EXPECT_EQ(control.executableDirectory(), directory.string());

    // A request's line goes to the event log as it is (a "%" included), and
    // is dropped once the station is closed.
    display.lines.clear();
    control.logLine("HTTP - Server : 127.0.0.1 POST /System.txt : 200 100%s");
    ASSERT_EQ(display.lines.size(), 1u);
    EXPECT_NE(display.lines[0].find("HTTP - Server : 127.0.0.1 POST /System.txt : 200 100%s"), std::string::npos);
    s.close();
    display.lines.clear();
    control.logLine("HTTP - Server : after the close");
    EXPECT_TRUE(display.lines.empty());
}

// A metric's value in the text, by its name and labels as written; -1 when absent.
double metric(const std::string& text, const std::string& series) {
    const std::string start = series + " ";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(start, 0) == 0) return std::stod(line.substr(start.size()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return -1;
}

// The station's metrics through the control server's view: what it runs
// with, the countdown, the frames on their way to the links, the devices of
// two transfers given up (the second read while it runs, over the first's
// totals), the duration of the last one.
TEST_F(Station, MetricsFollowTheHostAndOnlyGoUp) {
    HostStation& s = make("[DEVICE]\nTransfert Mode=0\n");
    startUp();
    IControlledStation& control = s;
    std::string m = control.metricsText();
    EXPECT_NE(m.find("dorvane_host_info{dorvane_instance=\"bench-\xC2\xB0\",version=\"9.8.7.6\"} 1\n"),
              std::string::npos)
        << m;
    EXPECT_EQ(metric(m, "dorvane_host_state{state=\"disconnected\"}"), 1);
    EXPECT_EQ(metric(m, "dorvane_image_loaded"), 0);
    EXPECT_EQ(metric(m, "dorvane_frames_sent_total"), 0);

    ASSERT_TRUE(loadImage());
    for (const std::uint8_t* device : {kDevice1, kDevice2}) {
        const Bytes h = hello(device, 3);
        setup.receiver->receiveChunk(static_cast<std::uint8_t>(h.size()), h.data());
    }
    m = control.metricsText();
    EXPECT_NE(m.find("dorvane_image_info{kind=\"firmware\",product=\"PROD\",version=\"1.2.3.4\","
                     "configuration=\"65535\",blocks=\"2\",checksum=\""),
              std::string::npos)
        << m;
    EXPECT_EQ(metric(m, "dorvane_host_state{state=\"connecting\"}"), 1);
    EXPECT_EQ(metric(m, "dorvane_devices_admitted"), 2);
    EXPECT_GT(metric(m, "dorvane_countdown_seconds"), 200);  // 5 minutes less the lead
    EXPECT_EQ(metric(m, "dorvane_frames_sent_total"), 2);     // the hello answers
    EXPECT_EQ(static_cast<std::size_t>(metric(m, "dorvane_frames_sent_total")), links->link.frames.size());

    ASSERT_TRUE(s.startNow());
    s.hostCycle();
    clock.advance(5);
    s.hostCycle();  // HER to the first device
    clock.advance(2500);
    ASSERT_TRUE(s.giveUp());
    m = control.metricsText();
    EXPECT_EQ(metric(m, "dorvane_transfers_total"), 1);
    EXPECT_EQ(metric(m, "dorvane_devices_given_up_total"), 1);
    EXPECT_EQ(metric(m, "dorvane_devices_not_reached_total"), 1);
    EXPECT_EQ(metric(m, "dorvane_last_transfer_duration_seconds"), 2.505);
    EXPECT_EQ(metric(m, "dorvane_devices_admitted"), 0);  // idle: the table's devices are not admitted any more
    EXPECT_EQ(static_cast<std::size_t>(metric(m, "dorvane_frames_sent_total")), links->link.frames.size());

    // The second transfer, read while it runs: the first one's devices are still counted.
    for (const std::uint8_t* device : {kDevice1, kDevice2}) {
        const Bytes h = hello(device, 3);
        setup.receiver->receiveChunk(static_cast<std::uint8_t>(h.size()), h.data());
    }
    ASSERT_TRUE(s.startNow());
    s.hostCycle();
    m = control.metricsText();
    EXPECT_EQ(metric(m, "dorvane_host_state{state=\"transferring\"}"), 1);
    EXPECT_EQ(metric(m, "dorvane_transfers_total"), 2);
    EXPECT_EQ(metric(m, "dorvane_devices_given_up_total"), 1);
    EXPECT_EQ(metric(m, "dorvane_devices_not_reached_total"), 1);
    EXPECT_EQ(metric(m, "dorvane_last_transfer_duration_seconds"), 2.505);
    ASSERT_TRUE(s.giveUp());
    m = control.metricsText();
    EXPECT_EQ(metric(m, "dorvane_devices_not_reached_total"), 3);
    EXPECT_EQ(metric(m, "dorvane_last_transfer_duration_seconds"), 0);
}

// A calendar the test sets.
class SetDate final : public ILocalTime {
public:
    LocalTime now() override { return value; }
    LocalTime value{true, 2024, 3, 5, 23, 59, 0, 0};
};

// LOG/Keep Days: the old files go at the first host cycle, and again on the
// first cycle of a new day, looked at once a minute; nothing goes without the key.
TEST_F(Station, OldLogAndResultsFilesGoAtStartAndOnceADay) {
    SetDate date;
    dates = &date;
    const std::filesystem::path logs = directory / "logs";
    std::filesystem::create_directories(logs);
    const auto touch = [&](const char* name) { std::ofstream(logs / name) << "x"; };
    touch("Dorvane-20240303.log");
    touch("Results-20240303-120000.csv");
    touch("Dorvane-20240304.log");
    touch("Results-20240303-120000.csv.keep");

    make("[LOG]\nDirectory=" + logs.string() + "\nKeep Days=2\n");
    EXPECT_TRUE(std::filesystem::exists(logs / "Dorvane-20240303.log"));
    startUp();
    EXPECT_FALSE(std::filesystem::exists(logs / "Dorvane-20240303.log"));
    EXPECT_FALSE(std::filesystem::exists(logs / "Results-20240303-120000.csv"));
    EXPECT_TRUE(std::filesystem::exists(logs / "Dorvane-20240304.log"));
    EXPECT_TRUE(std::filesystem::exists(logs / "Results-20240303-120000.csv.keep"));
    EXPECT_TRUE(std::any_of(display.lines.begin(), display.lines.end(), [](const std::string& line) {
        return line.find("Log folder : 2 files older than 2 days removed") != std::string::npos;
    }));

    // Midnight: the next look, a minute after the last one, removes the 4th's.
    date.value = LocalTime{true, 2024, 3, 6, 0, 0, 30, 0};
    clock.advance(30000);
    station->hostCycle();
    EXPECT_TRUE(std::filesystem::exists(logs / "Dorvane-20240304.log"));
    clock.advance(30000);
    station->hostCycle();
    EXPECT_FALSE(std::filesystem::exists(logs / "Dorvane-20240304.log"));
    EXPECT_TRUE(std::filesystem::exists(logs / "Dorvane-20240305.log"));  // yesterday's, written by the log itself
}

TEST_F(Station, LogFilesStayWithoutKeepDays) {
    write("Dorvane-20000101.log", "x");
    write("Results-20000101-000000.csv", "x");
    make("[LOG]\nKeep Days=0\n");
    startUp();
    station->hostCycle();
    EXPECT_TRUE(std::filesystem::exists(directory / "Dorvane-20000101.log"));
    EXPECT_TRUE(std::filesystem::exists(directory / "Results-20000101-000000.csv"));
}

}  // namespace
}  // namespace dorvane::station
