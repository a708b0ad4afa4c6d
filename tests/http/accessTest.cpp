// Who may use the control interface, what the host serves of its supervising
// page, and what reaches the event log: the request handler alone, with a
// fake station (the server and the program are tested elsewhere).
#include <gtest/gtest.h>

#include "httpTestSupport.h"
#include "control/controlHandler.h"

namespace dorvane {
namespace {

using test::FakeStation;

ControlRequest make(ControlMethod method, const std::string& path, std::vector<std::string> parameters = {}) {
    ControlRequest r;
    r.method = method;
    r.path = path;
    r.parameters = std::move(parameters);
    r.host = "127.0.0.1:56700";
    r.clientAddress = "127.0.0.1";
    return r;
}

ControlRequest quit() { return make(ControlMethod::Post, "/System.txt", {"Action=Quit"}); }

struct AccessTest : ::testing::Test {
    AccessTest() {
        station.directory = dir.path();
        station.ports = {"COM3"};
    }
    test::TempDir dir;
    FakeStation station;
};

TEST(OriginOf, WebAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:56700/", "http://127.0.0.1:56700"},
        {"HTTP://Bench.Example:80/index.html?port=1", "http://bench.example"},
        {"https://bench:443", "https://bench"},
        {"https://bench:4443/x#y", "https://bench:4443"},
        {"http://user@[::1]:56700/", "http://[::1]:56700"},
        {"file:///usr/share/dorvane/web/index.html?port=56700", ""},
        {"/usr/share/dorvane/web/index.html", ""},
        {"http:///x", ""},
    };
    for (const auto& [address, origin] : cases) EXPECT_EQ(originOf(address), origin) << address;
}

TEST(AddressOfThisMachine, LoopbackAndInterfacesOnly) {
    for (const char* local : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isAddressOfThisMachine(local)) << local;
    for (const char* other : {"192.0.2.1", "2001:db8::1", "evil.example", "", "localhost"})
        EXPECT_FALSE(isAddressOfThisMachine(other)) << other;
}

// Refused with 403 and no effect: an Origin that is not the page's as this
// host serves or opens it, nor a configured one; a Host that names neither
// this machine nor a configured name. A request without Origin (curl, a
// supervising program) works as before.
TEST_F(AccessTest, OriginAndHostRules) {
    ControlAccess access;
    access.origins = {"http://supervisor.example:8080", "null-not-listed"};
    access.hostNames = {"bench.example"};
    const struct {
        const char* host;
        const char* origin;  // nullptr: no Origin header
        int code;
        const char* reason;
    } cases[] = {
        {"127.0.0.1:56700", nullptr, 200, "Action for Closing is taken account"},
        {"", nullptr, 200, "Action for Closing is taken account"},
        {"127.0.0.1:56700", "http://127.0.0.1:56700", 200, "Action for Closing is taken account"},
        {"LOCALHOST:56700", "http://localhost:56700", 200, "Action for Closing is taken account"},
        {"[::1]:56700", "http://[::1]:56700", 200, "Action for Closing is taken account"},
        {"bench.example:56700", "http://bench.example:56700", 200, "Action for Closing is taken account"},
        {"bench.example.:56700", nullptr, 200, "Action for Closing is taken account"},
        {"127.0.0.1:56700", "http://Supervisor.example:8080", 200, "Action for Closing is taken account"},
        // Another page on the bench machine, a file:// page or a sandboxed frame.
        {"127.0.0.1:56700", "http://evil.example", 403, "Origin is not allowed"},
        {"127.0.0.1:56700", "null", 403, "Origin is not allowed"},
        {"127.0.0.1:56700", "", 403, "Origin is not allowed"},
        {"127.0.0.1:56700", "http://127.0.0.1:8000", 403, "Origin is not allowed"},
        {"127.0.0.1:56700", "https://127.0.0.1:56700", 403, "Origin is not allowed"},
        {"", "http://127.0.0.1:56700", 403, "Origin is not allowed"},
        // DNS rebinding: the attacker's name now resolves to this machine.
        {"evil.example:56700", "http://evil.example:56700", 403, "Host is not allowed"},
        {"evil.example:56700", nullptr, 403, "Host is not allowed"},
        {"192.0.2.1:56700", nullptr, 403, "Host is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + (c.origin ? c.origin : "(none)"));
        ControlHandler handler(station, access);
        station.closeRequests = 0;
        ControlRequest r = quit();
        r.host = c.host;
        r.hasOrigin = c.origin != nullptr;
        r.origin = c.origin ? c.origin : "";
        const ControlAnswer a = handler.IdHTTPServerCommandGet(r);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(station.closeRequests.load(), c.code == 200 ? 1 : 0);
    }

    // A refused request has no effect: an upload writes nothing, the
    // recorded paths stay, the port is not applied.
    ControlHandler handler(station, access);
    ASSERT_EQ(handler.IdHTTPServerCommandGet(make(ControlMethod::Post, "/V1.txt", {"fw"})).code, 201);
    for (ControlRequest r : {make(ControlMethod::Post, "/V2.txt", {"fw"}), make(ControlMethod::Get, "/other"),
                             make(ControlMethod::Post, "/System.txt", {"DonglePort=COM3"}),
                             make(ControlMethod::Head, "/")}) {
        r.hasOrigin = true;
        r.origin = "http://evil.example";
        EXPECT_EQ(handler.IdHTTPServerCommandGet(r).code, 403) << r.path;
    }
    EXPECT_EQ(handler.uploadedFirmwareFile(), handler.uploadDirectory() + "/V1.txt");
    EXPECT_FALSE(std::filesystem::exists(handler.uploadDirectory() + "/V2.txt"));
    EXPECT_TRUE(station.applied.empty());
}

// With a token, every request must carry it; without one (the default), no
// request needs it. The answer is 401 and nothing is done.
TEST_F(AccessTest, TokenRules) {
    ControlAccess access;
    access.token = "s3cret-Token";
    const std::pair<const char*, int> cases[] = {
        {"Bearer s3cret-Token", 200},  {"bearer  s3cret-Token ", 200}, {"", 401},
        {"Bearer", 401},               {"Bearer ", 401},               {"Bearer s3cret-token", 401},
        {"Bearer s3cret-Token2", 401}, {"Bearer s3cret-Toke", 401},    {"Basic s3cret-Token", 401},
        {"s3cret-Token", 401},
    };
    for (const auto& [authorization, code] : cases) {
        SCOPED_TRACE(authorization);
        ControlHandler handler(station, access);
        station.closeRequests = 0;
        ControlRequest r = quit();
        r.authorization = authorization;
        const ControlAnswer a = handler.IdHTTPServerCommandGet(r);
        EXPECT_EQ(a.code, code);
        if (code == 401) EXPECT_EQ(a.reason, "Token is missing or wrong");
        EXPECT_EQ(station.closeRequests.load(), code == 200 ? 1 : 0);
        ControlRequest list = make(ControlMethod::Get, "/DeviceList.txt");
        list.authorization = authorization;
        EXPECT_EQ(handler.IdHTTPServerCommandGet(list).code, code);
    }
    // No token configured: the header is not looked at.
    ControlHandler open(station);
    ControlRequest r = make(ControlMethod::Get, "/DeviceList.txt");
    r.authorization = "Bearer anything";
    EXPECT_EQ(open.IdHTTPServerCommandGet(r).code, 200);
    EXPECT_EQ(open.IdHTTPServerCommandGet(make(ControlMethod::Get, "/DeviceList.txt")).code, 200);
}

// GET / is the page; its files are served from the page's folder, without the
// token (the page asks for it once loaded). The interface's documents come
// first; any other path keeps the 404 and clears the upload paths.
TEST_F(AccessTest, ThePagesFiles) {
    const std::string web = dir.path() + "/web";
    std::filesystem::create_directories(web + "/sub");
    test::writeFile(web + "/index.html", "<!DOCTYPE html>page");
    test::writeFile(web + "/app.js", "script");
    test::writeFile(web + "/style.css", "style");
    test::writeFile(web + "/icon.svg", "<svg/>");
    test::writeFile(web + "/System.txt", "not served");
    test::writeFile(web + "/notes.txt", "not a page file");
    test::writeFile(web + "/.hidden.js", "hidden");
    test::writeFile(web + "/sub/inner.js", "inner");
    test::writeFile(dir.path() + "/LoRaHost.js", "beside the program");
    ControlAccess access;
    access.pageDirectory = web;
    access.token = "t";
    ControlHandler handler(station, access);
    const struct {
        const char* path;
        int code;
        const char* contentType;
        const char* body;
    } cases[] = {
        {"/", 200, "text/html;charset=utf-8", "<!DOCTYPE html>page"},
        {"/index.html", 200, "text/html;charset=utf-8", "<!DOCTYPE html>page"},
        {"/app.js", 200, "text/javascript;charset=utf-8", "script"},
        {"/STYLE.CSS", 404, "text/html", ""},
        {"/style.css", 200, "text/css;charset=utf-8", "style"},
        {"/icon.svg", 200, "image/svg+xml", "<svg/>"},
        {"/notes.txt", 404, "text/html", ""},
        {"/.hidden.js", 404, "text/html", ""},
        {"/sub/inner.js", 404, "text/html", ""},
        {"/../LoRaHost.js", 404, "text/html", ""},
        {"/missing.js", 404, "text/html", ""},
        {"/favicon.ico", 404, "text/html", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ControlRequest r = make(ControlMethod::Get, c.path);
        const ControlAnswer a = handler.IdHTTPServerCommandGet(r);
        // A 404 is a request of the interface: without the token, 401.
        EXPECT_EQ(a.code, c.code == 404 ? 401 : c.code);
        r.authorization = "Bearer t";
        const ControlAnswer b = handler.IdHTTPServerCommandGet(r);
        EXPECT_EQ(b.code, c.code);
        EXPECT_EQ(b.contentType, c.contentType);
        EXPECT_EQ(b.body, c.body);
    }
    EXPECT_EQ(handler.IdHTTPServerCommandGet(make(ControlMethod::Post, "/V1.txt", {"fw"})).code, 401);
    // The interface's document, not the page folder's file of that name.
    ControlRequest system = make(ControlMethod::Get, "/System.txt");
    system.authorization = "Bearer t";
    EXPECT_EQ(handler.IdHTTPServerCommandGet(system).body, "ComPortList=COM3\r\n");
    // HEAD stays 405; the page is refused to another origin or host too.
    ControlRequest head = make(ControlMethod::Head, "/");
    head.authorization = "Bearer t";
    EXPECT_EQ(handler.IdHTTPServerCommandGet(head).code, 405);
    ControlRequest rebound = make(ControlMethod::Get, "/");
    rebound.host = "evil.example:56700";
    EXPECT_EQ(handler.IdHTTPServerCommandGet(rebound).code, 403);

    // A GET of an unknown path clears the upload paths, also beside the page.
    ControlAccess open;
    open.pageDirectory = web;
    ControlHandler plain(station, open);
    ASSERT_EQ(plain.IdHTTPServerCommandGet(make(ControlMethod::Post, "/V1.txt", {"fw"})).code, 201);
    ASSERT_EQ(plain.IdHTTPServerCommandGet(make(ControlMethod::Get, "/")).code, 200);
    EXPECT_FALSE(plain.uploadedFirmwareFile().empty()) << "the page changes nothing";
    ASSERT_EQ(plain.IdHTTPServerCommandGet(make(ControlMethod::Get, "/favicon.ico")).code, 404);
    EXPECT_TRUE(plain.uploadedFirmwareFile().empty());
}

// One line per request that changes something or is refused for its origin,
// host or token, with the client's address; never the token. Reading
// documents and refused commands that change nothing leave no line.
TEST_F(AccessTest, EventLogLines) {
    ControlAccess access;
    access.token = "s3cret";
    ControlHandler handler(station, access);
    const auto run = [&](ControlRequest r, const char* authorization = "Bearer s3cret") {
        r.clientAddress = "192.0.2.7";
        r.authorization = authorization;
        handler.IdHTTPServerCommandGet(r);
    };
    run(make(ControlMethod::Get, "/DeviceList.txt"));
    run(make(ControlMethod::Get, "/System.txt"));
    run(make(ControlMethod::Post, "/System.txt", {"DonglePort=LPT1"}));
    run(make(ControlMethod::Post, "/System.txt", {"Action=Stop"}));
    EXPECT_EQ(station.logLines, std::vector<std::string>{});

    station.loaderMessage = "Memory loading is completed";
    run(make(ControlMethod::Post, "/V1.2.3.4_PROD.txt", {"fw"}));
    run(make(ControlMethod::Post, "/ListeProduits_1.txt", {"keys"}));
    run(make(ControlMethod::Post, "/System.txt", {"DonglePort=com3"}));
    run(make(ControlMethod::Post, "/System.txt", {"DonglePort=COM9"}));
    run(make(ControlMethod::Post, "/System.txt", {"Action=Quit"}));
    run(make(ControlMethod::Post, "/V2.txt"));  // no parameter: a failure
    ControlRequest foreign = make(ControlMethod::Post, "/System.txt", {"Action=Quit"});
    foreign.hasOrigin = true;
    foreign.origin = "http://evil.example";
    run(foreign);
    ControlRequest rebound = make(ControlMethod::Get, "/DeviceList.txt");
    rebound.host = "evil.example:56700";
    run(rebound);
    run(make(ControlMethod::Post, "/System.txt", {"Action=Quit"}), "Bearer wrong-s3cret");
    run(make(ControlMethod::Get, "/DeviceList.txt"), "");
    EXPECT_EQ(station.logLines,
              (std::vector<std::string>{
                  "HTTP - Server : 192.0.2.7 POST /V1.2.3.4_PROD.txt : 201 Data file created",
                  "HTTP - Server : 192.0.2.7 POST /ListeProduits_1.txt : 200 Memory loading is completed",
                  "HTTP - Server : 192.0.2.7 POST /System.txt : 200 Serial Port is ready",
                  "HTTP - Server : 192.0.2.7 POST /System.txt : 404 Serial Port has not been changed",
                  "HTTP - Server : 192.0.2.7 POST /System.txt : 200 Action for Closing is taken account",
                  "HTTP - Server : 192.0.2.7 POST /V2.txt : 500",
                  "HTTP - Server : 192.0.2.7 POST /System.txt : 403 Origin is not allowed (Origin: http://evil.example)",
                  "HTTP - Server : 192.0.2.7 GET /DeviceList.txt : 403 Host is not allowed (Host: evil.example:56700)",
                  "HTTP - Server : 192.0.2.7 POST /System.txt : 401 Token is missing or wrong (wrong token)",
                  "HTTP - Server : 192.0.2.7 GET /DeviceList.txt : 401 Token is missing or wrong (no token)",
              }));
    for (const std::string& line : station.logLines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // A line holds no control character, whatever the request's path.
    station.logLines.clear();
    run(make(ControlMethod::Post, "/V\r\nforged.txt", {"fw"}), "");
    ASSERT_EQ(station.logLines.size(), 1u);
    EXPECT_EQ(station.logLines[0].find('\n'), std::string::npos);
}

}  // namespace
}  // namespace dorvane
