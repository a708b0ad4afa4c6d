// Level: the real program (the Dorvane executable) run as a child process,
// driven over its HTTP control interface on 127.0.0.1 by a raw client:
// every request and answer of the interface, the ports through the virtual
// dongle, the close it asks for, the uploaded files it leaves behind or not,
// and the server's bounds against real clients. Each test has its own copy
// of the program, ports and single-instance name.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "tests/http/programSupport.h"

namespace dorvane::test {
namespace {

constexpr double kStartMs = 30000;  // the sanitizer build starts slowly

std::string httpConfig(std::uint16_t port, const std::string& more = "") {
    return "[HTTP]\nPort=" + std::to_string(port) + "\nServer Without Page=1\nAddress=127.0.0.1\n" + more;
}

RawAnswer ask(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
    return roundTrip(port, request(method, target, body), 30000);
}

bool answers(std::uint16_t port) { return ask(port, "GET", "/DeviceList.txt").code == 200; }

// The program's folder as names and contents (folders as names), less what
// the program and the test write there of their own: the configuration, the
// lock file, the event log and results files, the program's output.
std::map<std::string, std::string> operatorFiles(const std::string& directory) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        const std::string name = std::filesystem::relative(entry.path(), directory).string();
        if (name == "LoRaHost.cfg" || name == "Dorvane.lck" || name.rfind("Dorvane-", 0) == 0 ||
            name.rfind("Results-", 0) == 0 || name.rfind("program.", 0) == 0)
            continue;
        contents[name] = entry.is_regular_file() && !entry.is_symlink() ? readFile(entry.path().string()) : "(folder)";
    }
    return contents;
}

// The folder the program's uploads of this run went to, or "".
std::string uploadsFolder(const ProgramCopy& p) {
    for (const auto& entry : std::filesystem::directory_iterator(p.directory()))
        if (entry.is_directory() && entry.path().filename().string().rfind("Uploads.", 0) == 0) return entry.path().string();
    return "";
}

struct Exchange {
    const char* method;
    std::string target;
    std::string body;
    int code;
    const char* reason;  // nullptr: any (the standard phrase)
};

void expectExchanges(std::uint16_t port, const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(std::string(e.method) + " " + e.target + " " + e.body.substr(0, 40));
        const RawAnswer a = ask(port, e.method, e.target, e.body);
        EXPECT_EQ(a.code, e.code) << a.reason;
        if (e.reason != nullptr) EXPECT_EQ(a.reason, e.reason);
        EXPECT_EQ(a.header("access-control-allow-origin"), "*");
        EXPECT_TRUE(a.closed);
    }
}

// Every row of both tables and the edge cases, in an order that exercises
// the upload paths: a keys list before any firmware, a firmware file in
// lower case with .TXT, a keys list the loader refuses.
TEST(ProgramControl, RequestsAndAnswersOfBothTables) {
    const std::uint16_t port = freePort();
    ProgramCopy p("");
    std::filesystem::create_directories(p.file("serial"));
    writeFile(p.file("LoRaHost.cfg"), httpConfig(port, "[DEVICE]\nTransfert Mode=1\n[SYSTEM]\nSerial Directory=" +
                                                            p.file("serial") + "\n"));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();

    const std::string image = tiTxtImage(4);
    expectExchanges(port, {
        {"GET", "/DeviceList.txt", "", 200, nullptr},
        {"POST", "/ListeProduits_1.txt", keysList(1), 406, "Not acceptable"},  // no firmware yet
        {"POST", "/V1.2.3.4_PROD.bin", image, 406, "Not acceptable"},
        {"POST", "/Setup.txt", "x", 406, "Action File is unknown"},
        {"POST", "/Z.txt", "x", 406, "Not acceptable"},
        {"POST", "/System.txt", "DonglePort=COM0", 406, "Serial Port Number is erroneous"},
        {"POST", "/System.txt", "DonglePort=COM1000", 406, "Serial Port Number is erroneous"},
        {"POST", "/System.txt", "DonglePort=LPT1", 406, "Serial Port Name is incorrect"},
        {"POST", "/System.txt", "dongleport=com3", 404, "Serial Port has not been changed"},  // no COM3 here
        {"POST", "/System.txt", "Action=Quit ", 404, "Action unknown"},
        {"POST", "/System.txt", "Action=Stop", 404, "Action unknown"},
        {"POST", "/System.txt", "Something=1", 406, "Dongle Port Name is not found"},
        {"POST", "/system.TXT", "Action=Quit%0D%0A", 404, "Action unknown"},
        {"GET", "/Other.txt", "", 404, nullptr},
        {"HEAD", "/DeviceList.txt", "", 405, "Method Not allowed"},
        // The upload takes a lower-case v and .TXT; the loader does not take
        // the name, and its two-line message comes on one status line.
        {"POST", "/v1.2.3.4_PROD.TXT", image, 201, "Data file created"},
        {"POST", "/ListeProduits_1.txt", keysList(1), 406,
         "This exception has been catched  Impossible to decode the selected file !!"},
        {"POST", "/V1.2.3.4_PROD.txt", image, 201, "Data file created"},
        {"POST", "/ListeProduits_1.txt", keysList(1), 200, nullptr},
    });
    EXPECT_EQ(readFile(uploadsFolder(p) + "/V1.2.3.4_PROD.txt"), image + "\r\n");

    // The two documents.
    RawAnswer list = ask(port, "GET", "/devicelist.txt");
    EXPECT_EQ(list.code, 200);
    EXPECT_EQ(list.header("content-type"), "text/xml;charset=utf-8");
    EXPECT_EQ(list.body, "");  // an empty grid
    RawAnswer ports = ask(port, "GET", "/System.txt");
    EXPECT_EQ(ports.code, 200);
    EXPECT_EQ(ports.body, "ComPortList=\r\n");

    // OPTIONS: closed without an answer.
    const RawAnswer options = roundTrip(port, request("OPTIONS", "/DeviceList.txt"), 10000);
    EXPECT_TRUE(options.closed);
    EXPECT_TRUE(options.empty());
    EXPECT_TRUE(answers(port));
    EXPECT_EQ(p.process.stop(), 0);
}

// Names that leave the directory are refused and write nothing; a body over
// 16 MiB is refused before it is read; a client that sends its request slowly
// holds nobody else up.
TEST(ProgramControl, RefusesUnsafeNamesLargeBodiesAndSlowClients) {
    const std::uint16_t port = freePort();
    ProgramCopy p(httpConfig(port));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
    const std::filesystem::path parent = std::filesystem::path(p.directory()).parent_path();
    const std::string tag = "escape" + std::to_string(::getpid());
    for (const std::string& target : {"/V%2F..%2F" + tag + ".txt", "/V..%2F" + tag + ".txt", "/V%5C" + tag + ".txt",
                                      "/V.." + tag + ".txt", "/L%2F..%2F" + tag + ".txt", "/C/" + tag + ".txt"}) {
        SCOPED_TRACE(target);
        const RawAnswer a = ask(port, "POST", target, "x");
        EXPECT_EQ(a.code, 406);
        EXPECT_EQ(a.reason, "Not acceptable");
    }
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        EXPECT_EQ(entry.path().filename().string().find(tag), std::string::npos) << entry.path();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p.directory()))
        EXPECT_EQ(entry.path().filename().string().find(tag), std::string::npos) << entry.path();

    {
        RawClient big(port);
        ASSERT_TRUE(big.connected());
        big.send("POST /V1.2.3.4_PROD.txt HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 std::to_string(16u * 1024u * 1024u + 1u) + "\r\n\r\n");
        const RawAnswer a = big.receive(10000);
        EXPECT_EQ(a.code, 413);
        EXPECT_FALSE(p.exists("V1.2.3.4_PROD.txt"));
    }

    RawClient slow(port);
    ASSERT_TRUE(slow.connected());
    slow.send("GET /DeviceList.txt HTTP/1.1\r\nHo");
    const double start = monotonicMs();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(answers(port));
    EXPECT_LT(monotonicMs() - start, 5000);
    slow.send("st: localhost\r\n\r\n");
    EXPECT_EQ(slow.receive(10000).code, 200);
    EXPECT_EQ(p.process.stop(), 0);
}

// A script that holds connections and sends nothing locks nobody out, and an
// upload over a slow line is answered however long it takes, as long as it
// never falls silent.
TEST(ProgramControl, IdleConnectionsAndASlowUpload) {
    const std::uint16_t port = freePort();
    ProgramCopy p(httpConfig(port));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();

    // 32 KiB at 1 KiB/s, beside everything below.
    const std::string body(32 * 1024, 'x');
    std::atomic<int> uploadCode{-1};
    std::thread upload([&] {
        RawClient slow(port);
        if (!slow.send("POST /V1.2.3.4_PROD.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n"))
            return;
        for (std::size_t i = 0; i < body.size(); i += 256) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (!slow.send(body.substr(i, 256))) break;
        }
        uploadCode = slow.receive(30000).code;
    });

    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // within the listener's backlog
        if (i == 19) EXPECT_TRUE(answers(port)) << "the same address, 20 held";
    }
    for (int round = 0; round < 5; ++round) {
        const RawAnswer a = roundTrip(port, request("GET", "/DeviceList.txt"), 10000, "127.0.0.2");
        EXPECT_EQ(a.code, 200) << "another address, 100 held, round " << round;
    }
    idle.clear();
    upload.join();
    EXPECT_EQ(uploadCode.load(), 201);
    EXPECT_TRUE(answers(port));
    EXPECT_EQ(p.process.stop(), 0);
}

// Uploads never replace nor delete the operator's files beside the program,
// read-only or not, whatever their names; they go to a folder of their own,
// hold no more than the files still recorded, and after Quit the program's
// folder holds what it held before (its configuration, log and results
// files aside).
TEST(ProgramControl, UploadsLeaveTheOperatorsFilesAsTheyWere) {
    const std::uint16_t port = freePort();
    ProgramCopy p(httpConfig(port, "[DEVICE]\nTransfert Mode=1\n"));
    writeFile(p.file("ListeProduits_1.txt"), "the operator's keys");
    writeFile(p.file("CHANGES.txt"), "the operator's notes");
    writeFile(p.file("LoRaDongle.txt"), "the operator's dongle notes");
    writeFile(p.file("V9.9.9.9_PROD.txt"), "the operator's firmware");
    ::chmod(p.file("V9.9.9.9_PROD.txt").c_str(), 0444);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
    const auto before = operatorFiles(p.directory());

    expectExchanges(port, {
        {"POST", "/V9.9.9.9_PROD.txt", tiTxtImage(2), 201, "Data file created"},
        {"POST", "/CHANGES.txt", "uploaded", 201, "Data file created"},
        {"POST", "/LoRaDongle.txt", "uploaded", 406, nullptr},
        {"POST", "/V1.2.3.4_PROD.txt", tiTxtImage(4), 201, "Data file created"},
        {"POST", "/ListeProduits_1.txt", keysList(2), 200, "Memory loading is completed"},
    });
    const std::string uploads = uploadsFolder(p);
    ASSERT_NE(uploads, "");
    EXPECT_EQ(readFile(uploads + "/ListeProduits_1.txt"), keysList(2) + "\r\n");
    // Twenty uploads under other names: the disk they take stays that of the
    // files still recorded.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(ask(port, "POST", "/V1.0.0." + std::to_string(i) + "_PROD.txt", tiTxtImage(64)).code, 201);
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator(uploads)) held.push_back(entry.path().filename());
    EXPECT_EQ(held, std::vector<std::string>{"V1.0.0.19_PROD.txt"});

    expectExchanges(port, {{"POST", "/System.txt", "Action=quit", 200, "Action for Closing is taken account"}});
    EXPECT_EQ(p.process.wait(kStartMs), 0);
    EXPECT_FALSE(std::filesystem::exists(uploads));
    EXPECT_EQ(operatorFiles(p.directory()), before);
    EXPECT_EQ(readFile(p.file("V9.9.9.9_PROD.txt")), "the operator's firmware");
}

// The host serves its supervising page, same-origin with the interface; the
// page the program opens may be the host's own address. The opener runs
// with the port already open: a browser that starts at once is answered
// (once the page opened), not refused. The real xdg-open, with a stand-in
// browser that records what it was given and fetches it at once.
TEST(ProgramControl, ThePageIsServedAndOpenedThroughXdgOpen) {
    const std::uint16_t port = freePort();
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";
    ProgramCopy p("[HTTP]\nPort=" + std::to_string(port) + "\nWebSite=" + page + "\n");
    std::filesystem::remove(p.file("bin/xdg-open"));  // the system's own
    writeFile(p.file("browser"),
              "#!/bin/bash\n"
              "printf '%s' \"$1\" > '" + p.file("browser.url") + "'\n"
              "hostport=${1#http://}; hostport=${hostport%%/*}\n"
              "if exec 3<>/dev/tcp/${hostport%:*}/${hostport##*:}; then\n"
              "  printf 'GET / HTTP/1.1\\r\\nHost: %s\\r\\nConnection: close\\r\\n\\r\\n' \"$hostport\" >&3\n"
              "  cat <&3 > '" + p.file("browser.page") + "'\n"
              "else\n"
              "  echo refused > '" + p.file("browser.page") + "'\n"
              "fi\n");
    ::chmod(p.file("browser").c_str(), 0700);
    ASSERT_TRUE(p.start({}, {"BROWSER=" + p.file("browser"), "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CURRENT_DESKTOP=",
                             "DESKTOP_SESSION=", "KDE_FULL_SESSION=", "GNOME_DESKTOP_SESSION_ID="}));
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
    EXPECT_EQ(readFile(p.file("browser.url")), page);
    ASSERT_TRUE(eventually([&] { return !readFile(p.file("browser.page")).empty(); }, 10000));
    const RawAnswer fetched = parseAnswer(readFile(p.file("browser.page")), true);
    const std::string index = readFile(DORVANE_SOURCE_DIR "/web/index.html");
    EXPECT_EQ(fetched.code, 200) << fetched.raw.substr(0, 200);
    EXPECT_TRUE(fetched.body == index) << fetched.raw.substr(0, 200);

    // The page's files, same-origin with the interface.
    for (const char* file : {"app.js", "style.css"}) {
        const RawAnswer a = ask(port, "GET", std::string("/") + file);
        EXPECT_EQ(a.code, 200) << file;
        EXPECT_TRUE(a.body == readFile(std::string(DORVANE_SOURCE_DIR "/web/") + file)) << file;
    }
    EXPECT_EQ(ask(port, "GET", "/app.js").header("content-type"), "text/javascript;charset=utf-8");
    EXPECT_EQ(ask(port, "GET", "/").header("content-type"), "text/html;charset=utf-8");
    // Every other unknown path keeps its 404.
    EXPECT_EQ(ask(port, "GET", "/web/index.html").code, 404);
    EXPECT_EQ(ask(port, "GET", "/Dorvane").code, 404);
    EXPECT_EQ(ask(port, "GET", "/LoRaHost.cfg").code, 404);
    EXPECT_TRUE(answers(port));
    EXPECT_EQ(p.process.stop(), 0);
}

RawAnswer askWith(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                  const std::string& host, const std::string& headers) {
    std::string text = method + " " + target + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") +
                       headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return roundTrip(port, text, 30000);
}

// A web page elsewhere (or a DNS name of an attacker's that now resolves to
// this machine) cannot drive the host: 403 and no effect; with a Token, a
// request without it is 401 and does nothing. Every change and every
// refusal is a line of the event log with the client's address, never the
// token. A local program without Origin is answered as before.
TEST(ProgramControl, ForeignPagesAndTheTokenAreRefusedAndLogged) {
    const std::uint16_t port = freePort();
    ProgramCopy p(httpConfig(port, "Token=Bench-Secret-42\nOrigins=http://supervisor.example:8080\n"
                                   "Host Names=bench.example\n[DEVICE]\nTransfert Mode=1\n"));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string token = "Authorization: Bearer Bench-Secret-42\r\n";
    const struct {
        std::string host;
        std::string headers;
        int code;
    } refusals[] = {
        {host, token + "Origin: http://evil.example\r\n", 403},
        {host, token + "Origin: null\r\n", 403},
        {"evil.example:" + std::to_string(port), token, 403},
        {"evil.example:" + std::to_string(port), token + "Origin: http://evil.example:" + std::to_string(port) + "\r\n",
         403},
        {host, "", 401},
        {host, "Authorization: Bearer Bench-Secret-4\r\n", 401},
        {host, "Authorization: Basic Bench-Secret-42\r\n", 401},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.host + " " + r.headers);
        EXPECT_EQ(askWith(port, "POST", "/System.txt", "Action=Quit", r.host, r.headers).code, r.code);
        EXPECT_EQ(askWith(port, "POST", "/V1.2.3.4_PROD.txt", tiTxtImage(2), r.host, r.headers).code, r.code);
        EXPECT_EQ(askWith(port, "GET", "/DeviceList.txt", "", r.host, r.headers).code, r.code);
    }
    EXPECT_TRUE(p.process.running());
    EXPECT_EQ(uploadsFolder(p), "") << "nothing was written";

    // The page as the host serves it, a configured origin and name, and a
    // local program without Origin: answered.
    EXPECT_EQ(askWith(port, "GET", "/", "", host, "").code, 200) << "the page itself needs no token";
    EXPECT_EQ(askWith(port, "GET", "/DeviceList.txt", "", host, token + "Origin: http://" + host + "\r\n").code, 200);
    EXPECT_EQ(askWith(port, "GET", "/DeviceList.txt", "", "bench.example:" + std::to_string(port),
                      token + "Origin: http://supervisor.example:8080\r\n").code,
              200);
    EXPECT_EQ(askWith(port, "POST", "/V1.2.3.4_PROD.txt", tiTxtImage(2), host, token).code, 201);
    EXPECT_EQ(askWith(port, "POST", "/ListeProduits_1.txt", keysList(1), host, token).code, 200);
    EXPECT_EQ(askWith(port, "POST", "/System.txt", "Action=Quit", "", token).code, 200);
    EXPECT_EQ(p.process.wait(kStartMs), 0);

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(p.directory()))
        if (entry.path().filename().string().rfind("Dorvane-", 0) == 0) log += readFile(entry.path().string());
    EXPECT_EQ(log.find("Bench-Secret"), std::string::npos) << log;
    for (const std::string& line : std::vector<std::string>{
             "HTTP - Server : 127.0.0.1 POST /System.txt : 403 Origin is not allowed (Origin: http://evil.example)\r\n",
             "HTTP - Server : 127.0.0.1 POST /System.txt : 403 Origin is not allowed (Origin: null)\r\n",
             "HTTP - Server : 127.0.0.1 GET /DeviceList.txt : 403 Host is not allowed (Host: evil.example:" +
                 std::to_string(port) + ")\r\n",
             std::string("HTTP - Server : 127.0.0.1 POST /System.txt : 401 Token is missing or wrong (no token)\r\n"),
             std::string("HTTP - Server : 127.0.0.1 POST /V1.2.3.4_PROD.txt : 401 Token is missing or wrong (wrong token)\r\n"),
             std::string("HTTP - Server : 127.0.0.1 POST /V1.2.3.4_PROD.txt : 201 Data file created\r\n"),
             std::string("HTTP - Server : 127.0.0.1 POST /ListeProduits_1.txt : 200 Memory loading is completed\r\n"),
             std::string("HTTP - Server : 127.0.0.1 POST /System.txt : 200 Action for Closing is taken account\r\n"),
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("GET /DeviceList.txt : 200"), std::string::npos) << "reading changes nothing";
}

// "%00" in an upload name refuses the name (it is not dropped); a failure's
// text does not show the program's folder.
TEST(ProgramControl, NulInAnUploadNameAndFailureTexts) {
    const std::uint16_t port = freePort();
    ProgramCopy p(httpConfig(port));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
    expectExchanges(port, {{"POST", "/V.sh%00.txt", "x", 406, "Not acceptable"},
                           {"POST", "/V1%00%00.txt", "x", 406, "Not acceptable"}});
    EXPECT_EQ(uploadsFolder(p), "");
    EXPECT_FALSE(p.exists("V.sh.txt"));

    // A name longer than the file system takes: 500, and the text names the
    // file, not the folder.
    const std::string name = "V" + std::string(300, 'a') + ".txt";
    const RawAnswer failed = ask(port, "POST", "/" + name, "x");
    EXPECT_EQ(failed.code, 500);
    EXPECT_EQ(failed.body, "Cannot replace the file " + name + ": " + std::strerror(ENAMETOOLONG));
    EXPECT_EQ(failed.body.find(p.directory()), std::string::npos) << failed.body;
    EXPECT_EQ(p.process.stop(), 0);
}

// The server runs exactly when it should: with the page opened, or with
// Server Without Page; it listens where Address says (every local address
// without it).
TEST(ProgramControl, ServerWithoutPageAndAddress) {
    struct Case {
        std::string http;
        std::vector<std::string> arguments;
        bool listens;
        bool onAnyAddress;
    };
    const std::vector<Case> cases = {
        {"Server Without Page=1\n", {}, true, true},
        {"Server Without Page=1\nAddress=127.0.0.1\n", {}, true, false},
        {"Address=127.0.0.1\n", {"WebSite=http://127.0.0.1/page.html"}, true, false},
        {"Server Without Page=0\n", {}, false, false},
        {"", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.http);
        const std::uint16_t port = freePort();
        ProgramCopy p("[HTTP]\nPort=" + std::to_string(port) + "\n" + c.http);
        ASSERT_TRUE(p.start(c.arguments));
        ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
        EXPECT_EQ(answers(port), c.listens);
        if (c.listens) {
            // Another local address of the machine: 127.0.0.2 is loopback too.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(0x7F000002);
            EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, c.onAnyAddress);
            ::close(fd);
        }
        EXPECT_EQ(p.process.stop(), 0);
    }

    // An address that is not this machine's stops the start-up as a taken port does.
    const std::uint16_t port = freePort();
    ProgramCopy p("[HTTP]\nPort=" + std::to_string(port) + "\nServer Without Page=1\nAddress=192.0.2.1\n");
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(eventually([&] { return p.errors().find("Configuration file is corrupted") != std::string::npos; },
                           kStartMs))
        << p.errors();
    EXPECT_FALSE(p.exists("Dorvane.lck"));
    // Without a display nothing waits at the box: the program ends by itself, with a failure.
    EXPECT_EQ(p.process.wait(kStartMs), 1);
}

// Whether a UDP socket can take the address and port now.
bool udpBinds(std::uint32_t address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// The port list names the serial link's own port only while the link holds
// it open: not in loopback mode (where the link keeps a name it never
// opens), not after the saved port failed to open. In loopback mode the
// link listens on 127.0.0.1 only: the machine's other addresses keep the
// port free.
TEST(ProgramControl, PortListAndLoopbackLinkHoldOnlyWhatTheyUse) {
    {
        const std::uint16_t port = freePort();
        const std::uint16_t hostUdp = freePort(SOCK_DGRAM);
        ProgramCopy p("");
        std::filesystem::create_directories(p.file("serial"));
        writeFile(p.file("LoRaHost.cfg"), httpConfig(port, "[DEBUG]\nHOST=1\n[HOST]\nPort=" + std::to_string(hostUdp) +
                                                                "\n[SYSTEM]\nSerial Directory=" + p.file("serial") + "\n"));
        ASSERT_TRUE(p.start());
        ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
        EXPECT_EQ(ask(port, "GET", "/System.txt").body, "ComPortList=\r\n");
        EXPECT_FALSE(udpBinds(INADDR_LOOPBACK, hostUdp));  // the program listens there
        EXPECT_TRUE(udpBinds(0x7F000002u, hostUdp));        // and nowhere else
        EXPECT_EQ(p.process.stop(), 0);
    }
    {
        const std::uint16_t port = freePort();
        ProgramCopy p("");
        std::filesystem::create_directories(p.file("serial"));
        writeFile(p.file("LoRaHost.cfg"),
                  httpConfig(port, "[SYSTEM]\nCOM=COM9\nSerial Directory=" + p.file("serial") + "\n"));
        ASSERT_TRUE(p.start());
        ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();
        EXPECT_EQ(ask(port, "GET", "/System.txt").body, "ComPortList=\r\n");
        EXPECT_EQ(p.process.stop(), 0);
    }
}

// DonglePort through the virtual dongle: COM7 opens and is configured before
// the answer, the port list names it although it is busy; an absent COM12
// restores COM7.
TEST(ProgramControl, DonglePortThroughTheVirtualDongle) {
    const std::uint16_t port = freePort();
    ProgramCopy p("");
    std::filesystem::create_directories(p.file("serial"));
    writeFile(p.file("LoRaHost.cfg"), httpConfig(port, "[SYSTEM]\nSerial Directory=" + p.file("serial") + "\n"));
    writeFile(p.file("LoRaDongle.cfg"), "ATS500=12\nATS501=7\n");
    ChildProcess dongle;
    ASSERT_TRUE(dongle.start(DORVANE_DONGLE_PROGRAM,
                             {"--link", p.file("serial/COM7"), "--log", p.file("dongle.log"), "--udp-listen",
                              std::to_string(freePort(SOCK_DGRAM))},
                             {}, p.file("dongle.out"), p.file("dongle.err")));
    ASSERT_TRUE(eventually([&] { return readFile(p.file("dongle.out")).find("ready ") != std::string::npos; }, 10000));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();

    expectExchanges(port, {{"POST", "/System.txt", "DonglePort=com07", 200, "Serial Port is ready"}});
    // Answered only once the dongle was configured: every command line and ATO are in its log.
    const std::string log = readFile(p.file("dongle.log"));
    EXPECT_NE(log.find("cmd ATS500=12"), std::string::npos) << log;
    EXPECT_NE(log.find("cmd ATS501=7"), std::string::npos) << log;
    EXPECT_NE(log.find("cmd ATO"), std::string::npos) << log;
    EXPECT_EQ(ask(port, "GET", "/System.txt").body, "ComPortList=COM7\r\n");

    expectExchanges(port, {{"POST", "/System.txt", "DonglePort=COM12", 404, "Serial Port has not been changed"}});
    EXPECT_EQ(ask(port, "GET", "/System.txt").body, "ComPortList=COM7\r\n");  // back on COM7, busy
    expectExchanges(port, {{"POST", "/System.txt", "Action=Quit", 200, "Action for Closing is taken account"}});
    EXPECT_EQ(p.process.wait(kStartMs), 0);
    EXPECT_NE(readFile(p.file("LoRaHost.cfg")).find("COM=COM7"), std::string::npos);
    dongle.stop();
}

// The window closes (SIGTERM, as its close box) while a DonglePort request
// waits for a dongle that never answers and another request waits behind it:
// the program ends at once, the two connections close without an answer.
TEST(ProgramControl, CloseDuringADonglePortRequest) {
    const std::uint16_t port = freePort();
    ProgramCopy p("");
    std::filesystem::create_directories(p.file("serial"));
    writeFile(p.file("LoRaHost.cfg"), httpConfig(port, "[SYSTEM]\nSerial Directory=" + p.file("serial") + "\n"));
    writeFile(p.file("LoRaDongle.cfg"), "ATS500=12\nATS501=7\nATS502=1\n");
    ChildProcess dongle;
    ASSERT_TRUE(dongle.start(DORVANE_DONGLE_PROGRAM,
                             {"--link", p.file("serial/COM7"), "--log", p.file("dongle.log"), "--udp-listen",
                              std::to_string(freePort(SOCK_DGRAM)), "--fault", "silent"},
                             {}, p.file("dongle.out"), p.file("dongle.err")));
    ASSERT_TRUE(eventually([&] { return readFile(p.file("dongle.out")).find("ready ") != std::string::npos; }, 10000));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitStarted(kStartMs)) << p.errors();

    RawClient donglePort(port), behind(port);
    ASSERT_TRUE(donglePort.connected() && behind.connected());
    donglePort.send(request("POST", "/System.txt", "DonglePort=COM7"));
    // The dialogue has begun: the dongle sees the port opened and written to.
    ASSERT_TRUE(eventually([&] { return readFile(p.file("dongle.log")).find(" rx ") != std::string::npos; }, 10000));
    behind.send(request("GET", "/DeviceList.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double start = monotonicMs();
    p.process.signal(SIGTERM);
    EXPECT_EQ(p.process.wait(kStartMs), 0);
    EXPECT_LT(monotonicMs() - start, 10000);
    const RawAnswer first = donglePort.receive(5000), second = behind.receive(5000);
    EXPECT_TRUE(first.closed && first.empty()) << first.raw;
    EXPECT_TRUE(second.closed && second.empty()) << second.raw;
    EXPECT_FALSE(p.exists("Dorvane.lck"));
    dongle.stop();
}

// The program in loopback mode with the simulated fleet beside it, driven
// over HTTP only.
struct FleetRun {
    explicit FleetRun(int devices, int blocks, const std::string& fleetOptions = "")
        : port(freePort()), hostUdp(freePort(SOCK_DGRAM)), fleetUdp(freePort(SOCK_DGRAM)), program("") {
        image = tiTxtImage(blocks, 3);
        keys = keysList(devices);
        std::filesystem::create_directories(program.file("sample"));
        writeFile(program.file("sample/V1.2.3.4_PROD.txt"), image);
        writeFile(program.file("sample/ListeProduits_1.txt"), keys);
        writeFile(program.file("LoRaHost.cfg"),
                  "[HOST]\nTime Out=1\nPort=" + std::to_string(hostUdp) + "\nPeer Port=" + std::to_string(fleetUdp) +
                      "\n[DEBUG]\nHOST=1\nSuccess Rate=100\n[DEVICE]\nTransfert Mode=1\n" + httpConfig(port));
        std::vector<std::string> args = {"--listen-port", std::to_string(fleetUdp), "--host-port",
                                         std::to_string(hostUdp), "--keys", program.file("sample/ListeProduits_1.txt"),
                                         "--from-keys", "--image", program.file("sample/V1.2.3.4_PROD.txt"),
                                         "--require-image", "--until-done", "--hello-interval", "500",
                                         "--run-time", "240"};
        std::stringstream extra(fleetOptions);
        for (std::string word; extra >> word;) args.push_back(word);
        fleetStarted = fleet.start(DORVANE_DEVSIM_PROGRAM, args, {}, program.file("fleet.out"), program.file("fleet.err"));
    }
    // Both uploads, the second one loading the firmware.
    void upload() {
        expectExchanges(port, {{"POST", "/V1.2.3.4_PROD.txt", image, 201, "Data file created"},
                               {"POST", "/ListeProduits_1.txt", keys, 200, nullptr}});
    }
    std::size_t rows() {
        const std::string body = ask(port, "GET", "/DeviceList.txt").body;
        std::size_t n = 0;
        for (std::size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at + 2)) ++n;
        return n;
    }
    bool transferRunning() { return readFile(program.file("fleet.err")).find("sweep frames=") != std::string::npos; }
    // Report lines of devices that hold the exact image.
    int devicesWithTheImage() {
        const std::string report = readFile(program.file("fleet.out"));
        int n = 0;
        for (std::size_t at = report.find(" image=match"); at != std::string::npos; at = report.find(" image=match", at + 1))
            ++n;
        return n;
    }

    std::uint16_t port, hostUdp, fleetUdp;
    ProgramCopy program;
    std::string image, keys;
    ChildProcess fleet;
    bool fleetStarted = false;
};

// An unattended run end to end: the uploads, the device list filling as the
// fleet says hello (in the order they came, every field of the row), the
// countdown running out, the transfer, Action=Quit; every device holds the
// exact image and the uploads are gone after the close.
TEST(ProgramControl, UnattendedRunOverHttpOnly) {
    constexpr int kDevices = 4;
    FleetRun run(kDevices, 64);
    ASSERT_TRUE(run.fleetStarted);
    ASSERT_TRUE(run.program.start());
    ASSERT_TRUE(run.program.waitStarted(kStartMs)) << run.program.errors();
    run.upload();
    ASSERT_TRUE(eventually([&] { return run.rows() == kDevices; }, 30000)) << run.rows();
    const std::string list = ask(run.port, "GET", "/DeviceList.txt").body;
    for (int i = 1; i <= kDevices; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, ";0xA0000000%08X;1;0;0;0;", i);
        EXPECT_NE(list.find(address), std::string::npos) << list;
    }
    EXPECT_NE(list.find(";Yes;PROD;"), std::string::npos) << list;
    // The countdown (30 s at Time Out=1), then the transfer; the fleet ends
    // when every device is done.
    EXPECT_EQ(run.fleet.wait(150000), 0) << readFile(run.program.file("fleet.out"));
    EXPECT_EQ(run.devicesWithTheImage(), kDevices) << readFile(run.program.file("fleet.out"));
    expectExchanges(run.port, {{"POST", "/System.txt", "Action=Quit", 200, "Action for Closing is taken account"}});
    EXPECT_EQ(run.program.process.wait(kStartMs), 0);
    EXPECT_FALSE(run.program.exists("V1.2.3.4_PROD.txt"));
    EXPECT_FALSE(run.program.exists("ListeProduits_1.txt"));
    EXPECT_FALSE(run.program.exists("Dorvane.lck"));
}

// While a transfer runs: twenty clients at once are all answered, a
// DonglePort command is carried out (and answered when the port is restored),
// a firmware load is refused with the loader's two-line message on one status
// line, and Action=Quit closes the program in the middle of it.
TEST(ProgramControl, DuringATransfer) {
    FleetRun run(3, 6000, "--late all:30/4");
    ASSERT_TRUE(run.fleetStarted);
    ASSERT_TRUE(run.program.start());
    ASSERT_TRUE(run.program.waitStarted(kStartMs)) << run.program.errors();
    run.upload();
    ASSERT_TRUE(eventually([&] { return run.transferRunning(); }, 90000)) << readFile(run.program.file("fleet.err"));

    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back([&, i] {
            const RawAnswer a = i % 2 == 0 ? ask(run.port, "GET", "/DeviceList.txt") : ask(run.port, "GET", "/System.txt");
            if (a.code == 200 && !a.body.empty()) ++good;
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(good.load(), 20);
    EXPECT_EQ(run.rows(), 3u);

    expectExchanges(run.port,
                    {{"POST", "/System.txt", "DonglePort=COM12", 404, "Serial Port has not been changed"},
                     {"POST", "/V1.2.3.4_PROD.txt", run.image, 201, "Data file created"},
                     {"POST", "/ListeProduits_1.txt", run.keys, 406,
                      "Can't load a firmware file while FOTA is in progress !! [Give Up] before reloading"}});
    ASSERT_TRUE(run.fleet.running()) << "the transfer ended too early for this test";
    expectExchanges(run.port, {{"POST", "/System.txt", "Action=Quit", 200, "Action for Closing is taken account"}});
    EXPECT_EQ(run.program.process.wait(kStartMs), 0);
    EXPECT_FALSE(run.program.exists("Dorvane.lck"));
    EXPECT_FALSE(run.program.exists("V1.2.3.4_PROD.txt"));
    EXPECT_FALSE(run.program.exists("ListeProduits_1.txt"));
    EXPECT_TRUE(run.fleet.running());  // the devices did not get the whole image
}

}  // namespace
}  // namespace dorvane::test
