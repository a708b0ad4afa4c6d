// The control server over real sockets on 127.0.0.1, with a fake station and a
// stand-in user-interface thread: every request of the interface, the answers
// on the wire, the hand-over, time limits and bounds, and the stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <future>
#include <stdexcept>

#include "httpTestSupport.h"
#include "control/controlHandler.h"
#include "control/controlServer.h"

namespace dorvane {
namespace {

using test::RawAnswer;
using test::RawClient;
using test::request;
using test::FakeStation;

// Builds the options most tests start from: listening on the IPv4 loopback only, with read and
// write time-outs of three seconds, so a stalled exchange ends a test in seconds instead of
// hanging it. Header time-out and connection and body bounds keep their defaults.
ControlServer::Options testOptions() {
    ControlServer::Options options;
    options.address = "127.0.0.1";
    options.readTimeout = std::chrono::milliseconds(3000);
    options.writeTimeout = std::chrono::milliseconds(3000);
    return options;
}

// Builds one grid row of nine cells, in the order the device list prints them: the date cell, the
// update cell, the type, the address, then fixed cells. Tests vary only the address and the update
// cell, and overwrite single cells by index where they need to (index 2 is the type, index 8 the
// last cell).
station::IControlledStation::DeviceRecord record(const std::string& address, const std::string& update) {
    return {"12/03/2024 10:11:12", update, "Sensor", address, "1", "2", "3", "4", "65535"};
}

class ControlServerTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, a station whose directory lies inside it, four
    // known ports, and a server that is already started. Tests that need other options reset the
    // server and call startServer again.
    void SetUp() override {
        // The program directory sits inside the temporary folder, so the operator's files written
        // there, and the uploads folder the handler makes inside it, go away with the folder.
        station.directory = dir.path() + "/program";
        ::mkdir(station.directory.c_str(), 0755);
        // The ports the station reports. The port-list and dongle tests replace these or rely on
        // COM12 being absent from them.
        station.ports = {"COM1", "COM3", "COM4", "COM7"};
        startServer(testOptions());
    }

    // Binds port 0 so the kernel picks a free port, which port() then reports. The fatal
    // assertions here return only from this helper, so the checks on port are what show a failed
    // start.
    void startServer(ControlServer::Options options) {
        // Requests reach the test's handler through requestHandlerFor, so the handler and the fake
        // station see every request the server passes on.
        server = std::make_unique<ControlServer>(ui, requestHandlerFor(handler), std::move(options));
        ASSERT_TRUE(server->start(0));
        port = server->port();
        ASSERT_NE(port, 0);
    }

    // roundTrip opens a new connection for each call, writes the bytes and reads the whole answer.
    // get and post build their request with request(), and post puts its body after the header.
    RawAnswer send(const std::string& bytes) { return test::roundTrip(port, bytes); }
    RawAnswer get(const std::string& target) { return send(request("GET", target)); }
    RawAnswer post(const std::string& target, const std::string& body) { return send(request("POST", target, body)); }
    // Paths in the station's own directory, where the operator's files live. Tests write files
    // there to show that uploads never touch them.
    std::string inProgram(const std::string& name) const { return station.directory + "/" + name; }
    // Where the uploads of this run go: a folder of their own in the program's.
    std::string inUploads(const std::string& name) const { return handler.uploadDirectory() + "/" + name; }

    // Records a firmware upload (and a keys path) so that clearing shows.
    void recordUploads() {
        // A name that begins with V is taken as firmware: the upload answers 201 and its path is
        // recorded.
        ASSERT_EQ(post("/V1.0.0.0_PROD.txt", "@4400\r\nq").code, 201);
        // With the loader made to fail, the keys upload answers 406, but its path is still
        // recorded, so both paths are set for the clearing checks. The loader is set back to
        // succeed afterwards, so that the test's own uploads are not refused.
        station.loaderSucceeds = false;
        ASSERT_EQ(post("/ListeProduits_1.txt", "keys").code, 406);
        station.loaderSucceeds = true;
        ASSERT_FALSE(handler.uploadedFirmwareFile().empty());
        ASSERT_FALSE(handler.uploadedKeysFile().empty());
    }
    // Clearing empties both recorded paths. The files themselves stay on disk, as the 404 test
    // checks.
    void expectUploadsCleared() {
        EXPECT_EQ(handler.uploadedFirmwareFile(), "");
        EXPECT_EQ(handler.uploadedKeysFile(), "");
    }

    // Member order matters. Members are destroyed in reverse order, so the server goes first,
    // before the user-interface thread, handler and station it calls into, and the temporary
    // folder goes last, after everything that uses paths inside it.
    test::TempDir dir;
    FakeStation station;
    // Some requests here name the host "x": a name this handler is told of.
    ControlHandler handler{station, ControlAccess{"", {}, {"x"}, ""}};
    // Acts as the user-interface thread. Tests compare station.lastThread with ui.id() to show
    // which work is handed over to it, and some tests run or drain its queue by hand.
    test::FakeUiThread ui;
    std::unique_ptr<ControlServer> server;
    // Stays zero until startServer learns the port the kernel picked.
    std::uint16_t port = 0;
};


// ---- documents --------------------------------------------------------------

TEST_F(ControlServerTest, DeviceListIsEveryRecordInOrderAdded) {
    // Two rows, and the document must list them in the order they were added.
    station.records = {record("0102030405060708", "Yes"), record("1112131415161718", "No")};
    station.records[1][8] = "";  // an empty cell gives an empty field
    const RawAnswer a = get("/DeviceList.txt");
    // rfind(..., 0) == 0 tests for a prefix: the status line must match exactly, reason phrase
    // included.
    EXPECT_TRUE(a.raw.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << a.raw;
    EXPECT_EQ(a.header("content-type"), "text/xml;charset=utf-8");
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
    // Every answer closes its connection, so the helpers send one request per connection.
    EXPECT_EQ(a.header("connection"), "close");
    // Cells are joined by ';' and each row ends with CR LF, with no header row. The emptied last
    // cell leaves the second row ending in ';'.
    EXPECT_EQ(a.body,
              "12/03/2024 10:11:12;Yes;Sensor;0102030405060708;1;2;3;4;65535\r\n"
              "12/03/2024 10:11:12;No;Sensor;1112131415161718;1;2;3;4;\r\n");
    // Compared with ui.id(), lastThread shows that the grid was read after being handed over to
    // the user-interface thread, not on the connection's thread.
    EXPECT_EQ(station.lastThread, ui.id()) << "the grid is read on the user-interface thread";
}

TEST_F(ControlServerTest, DocumentPathsIgnoreCaseAndEmptyGridGivesEmptyDocument) {
    // A lower-case name with an upper-case extension still matches. An empty grid gives 200 with
    // content-length 0, not 404.
    const RawAnswer a = get("/devicelist.TXT");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header("content-length"), "0");
    EXPECT_EQ(a.body, "");
    // The port-list path matches in upper case as well.
    EXPECT_EQ(get("/SYSTEM.txt").code, 200);
}

TEST_F(ControlServerTest, ResultsAreTheStationsCsvInAnyLetterCase) {
    // The expected header row. Before any result is set, the station's results are this row alone,
    // and the body must be exactly that.
    const std::string header =
        "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End\r\n";
    const RawAnswer before = get("/Results.csv");
    EXPECT_TRUE(before.raw.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << before.raw;
    EXPECT_EQ(before.header("content-type"), "text/csv;charset=utf-8");
    EXPECT_EQ(before.body, header);
    // One data row is appended, and each path must return the station's text byte for byte.
    station.results = header + "B000000000000001;PROD;1.0.0.0;65535;dropped;HES;memory fault;0;"
                               "2024-03-05 10:00:00.001;2024-03-05 10:00:00.300\r\n";
    for (const char* path : {"/Results.csv", "/results.csv", "/RESULTS.CSV"}) {
        SCOPED_TRACE(path);
        const RawAnswer a = get(path);
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.body, station.results);
    }
    EXPECT_EQ(station.lastThread, ui.id()) << "the results are read on the user-interface thread";
    // Only the .csv extension is served; the same name ending in .txt answers 404.
    EXPECT_EQ(get("/Results.txt").code, 404);
}

// The metrics: the station's text in any letter case, with the exposition
// format's content type, read on the user-interface thread; reading them
// leaves the recorded uploads as they are (a 404 would clear them).
TEST_F(ControlServerTest, MetricsAreTheStationsTextInAnyLetterCaseAndChangeNothing) {
    // Both upload paths are recorded first, so that any clearing by the metrics reads would show
    // in the checks at the end.
    recordUploads();
    const std::string firmware = handler.uploadedFirmwareFile(), keys = handler.uploadedKeysFile();
    station.metrics = "# TYPE dorvane_transfers_total counter\ndorvane_transfers_total 3\n";
    // The query string plays no part in matching the path.
    for (const char* path : {"/metrics", "/METRICS", "/Metrics?x=1"}) {
        SCOPED_TRACE(path);
        const RawAnswer a = get(path);
        EXPECT_TRUE(a.raw.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << a.raw;
        // The text exposition format's media type, with its version and charset parameters,
        // matched exactly.
        EXPECT_EQ(a.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        EXPECT_EQ(a.body, station.metrics);
    }
    EXPECT_EQ(station.lastThread, ui.id()) << "the metrics are read on the user-interface thread";
    EXPECT_EQ(handler.uploadedFirmwareFile(), firmware);
    EXPECT_EQ(handler.uploadedKeysFile(), keys);
    // A POST to the metrics path is refused with 406, and a trailing slash makes a different path
    // that answers 404.
    EXPECT_EQ(post("/metrics", "x").code, 406);
    EXPECT_EQ(get("/metrics/").code, 404);
}

TEST_F(ControlServerTest, DocumentIsSingleByteTextUnconverted) {
    // Put into a cell: a single byte above 0x7F.
    station.records = {record("01", "Yes")};
    station.records[0][2] = "Capteur n\xB0 3";
    // The byte comes back as is. It is not re-encoded, even though the content type says utf-8.
    EXPECT_EQ(get("/DeviceList.txt").body, "12/03/2024 10:11:12;Yes;Capteur n\xB0 3;01;1;2;3;4;65535\r\n");
}

TEST_F(ControlServerTest, PortListNamesEveryPortThatOpensAndTheBusyDonglePort) {
    // One port has a three-digit number, so the list is not limited to short names.
    station.ports = {"COM2", "COM4", "COM200"};
    station.selectionText = "COM4";
    // Applying the selection on the user-interface thread opens the serial link on COM4, so that
    // port is busy when the list probes it.
    ui.runAndWait([&] { station.applyPortSelection(); });
    ASSERT_TRUE(station.serialOpen);  // COM4 is held by the serial link: the probe cannot open it
    const RawAnswer a = get("/System.txt");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header("content-type"), "text/xml;charset=utf-8");
    // COM4 is listed even though its probe cannot open it, because it is the port the link holds
    // open. The line starts with "ComPortList=" and ends with CR LF.
    EXPECT_EQ(a.body, "ComPortList=COM2;COM4;COM200\r\n");
    // The probe count is checked exactly too, so any change in how many names are tried shows up
    // here.
    EXPECT_EQ(station.probes, 255);
}

TEST_F(ControlServerTest, PortListWithNoUsablePort) {
    station.ports.clear();
    station.serialName = "/dev/ttyUSB0";
    // With no port to probe and a link on a device path that is not a COM name, the line still
    // appears, with an empty list.
    EXPECT_EQ(get("/System.txt").body, "ComPortList=\r\n");
}

// A closed serial link keeps a name (its design-time one in loopback mode,
// a saved port that did not open): that port is listed only when it opens.
TEST_F(ControlServerTest, PortListNamesTheLinksPortOnlyWhileItIsOpen) {
    station.ports.clear();
    station.serialName = "COM1";
    station.serialOpen = false;
    // The link's name alone does not list COM1 while the link is closed.
    EXPECT_EQ(get("/System.txt").body, "ComPortList=\r\n");
    station.ports = {"COM1"};
    // Once COM1 opens on probing, it is listed.
    EXPECT_EQ(get("/System.txt").body, "ComPortList=COM1\r\n");
}

TEST_F(ControlServerTest, OtherGetIsNotFoundAndClearsUploads) {
    recordUploads();
    // A GET for an unknown path answers 404 and clears both recorded upload paths.
    const RawAnswer a = get("/index.html");
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.reason, "Not Found");
    // The 404 is sent as text/html with an empty body.
    EXPECT_EQ(a.header("content-type"), "text/html");
    EXPECT_EQ(a.body, "");
    expectUploadsCleared();
    // Clearing forgets the path only. The uploaded file stays in the uploads folder until the
    // shutdown deletes it.
    EXPECT_TRUE(std::filesystem::exists(inUploads("V1.0.0.0_PROD.txt"))) << "clearing keeps the file";
}

TEST_F(ControlServerTest, HeadIsNotAllowedWithoutBodyAndClearsUploads) {
    recordUploads();
    const RawAnswer a = send(request("HEAD", "/DeviceList.txt"));
    EXPECT_TRUE(a.closed);
    // The status line is matched exactly, including the letter case of the reason phrase. The
    // connection is closed after it.
    EXPECT_TRUE(a.raw.rfind("HTTP/1.1 405 Method Not allowed\r\n", 0) == 0) << a.raw;
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
    EXPECT_EQ(a.body, "");
    // The uploads are cleared, so HEAD does reach the handler.
    expectUploadsCleared();
}

TEST_F(ControlServerTest, OtherMethodsAreClosedWithoutAnAnswer) {
    recordUploads();
    // Any method other than GET, POST and HEAD, including a token no standard defines, gets a
    // closed connection with nothing written.
    for (const char* method : {"OPTIONS", "PUT", "DELETE", "PATCH", "TRACE", "BREW"}) {
        const RawAnswer a = send(request(method, "/System.txt"));
        EXPECT_TRUE(a.closed) << method;
        EXPECT_TRUE(a.empty()) << method << ": " << a.raw;
    }
    // The paths are still recorded, so the handler was never called for these methods.
    EXPECT_FALSE(handler.uploadedFirmwareFile().empty()) << "the handler never saw them";
}

// ---- uploads ----------------------------------------------------------------

TEST_F(ControlServerTest, FirmwareUploadWritesTheFirstParameterAsOneLine) {
    recordUploads();
    // Firmware names start with V or C in either letter case, with the extension in any letter
    // case.
    for (const char* name : {"V2.0.0.0_PROD.txt", "v2.0.0.1_PROD.txt", "C3_PROD.TXT", "c4_PROD.Txt"}) {
        const RawAnswer a = post(std::string("/") + name, "@4400\r\n31 40\r\nq");
        EXPECT_EQ(a.code, 201) << name;
        EXPECT_EQ(a.reason, "Data file created") << name;
        EXPECT_EQ(a.header("content-type"), "text/html");
        // Only the first parameter of the body is written. The CR LF inside it is kept, and one
        // more CR LF is appended.
        EXPECT_EQ(test::readFile(inUploads(name)), "@4400\r\n31 40\r\nq\r\n") << name;
        EXPECT_EQ(handler.uploadedFirmwareFile(), inUploads(name));
        // Each firmware upload forgets the keys path that recordUploads left.
        EXPECT_EQ(handler.uploadedKeysFile(), "") << "a firmware upload clears the keys path";
    }
    // The uploads take no more disk than the files still recorded: the keys
    // list and the older firmware files are gone.
    std::vector<std::string> left;
    // Lists what remains in the uploads folder after the four uploads.
    for (const auto& entry : std::filesystem::directory_iterator(handler.uploadDirectory()))
        left.push_back(entry.path().filename().string());
    // Exactly one entry remains. Each firmware upload removed the one before it, and the keys file
    // from recordUploads is gone as well.
    EXPECT_EQ(left, std::vector<std::string>{"c4_PROD.Txt"});
}

// An upload replaces only what an upload of this run wrote; the operator's
// files beside the program, read-only or not, are never touched.
TEST_F(ControlServerTest, FirmwareUploadReplacesAnOlderUploadAndTakesOnlyTheFirstParameter) {
    // The operator's own files, with the same names as uploads to come, one of them read-only.
    test::writeFile(inProgram("V1.txt"), "the operator's");
    test::writeFile(inProgram("ListeProduits_1.txt"), "the operator's keys");
    test::writeFile(inProgram("V9.9.9.9_PROD.txt"), "read-only");
    ::chmod(inProgram("V9.9.9.9_PROD.txt").c_str(), 0444);
    // A long text followed by a short one: the file ends up holding only the short text, with no
    // tail left over from the first.
    EXPECT_EQ(post("/V1.txt", "an older and longer text").code, 201);
    // '&' separates parameters, so only "first" is written, followed by CR LF.
    EXPECT_EQ(post("/V1.txt", "first&second").code, 201);
    EXPECT_EQ(test::readFile(inUploads("V1.txt")), "first\r\n");
    // The keys upload succeeds with 200, because a firmware upload is recorded.
    EXPECT_EQ(post("/ListeProduits_1.txt", "keys").code, 200);
    // Named like the read-only file, yet answered 201: uploads are written to the uploads folder,
    // never over the operator's file.
    EXPECT_EQ(post("/V9.9.9.9_PROD.txt", "fw").code, 201);
    EXPECT_EQ(test::readFile(inProgram("V1.txt")), "the operator's");
    EXPECT_EQ(test::readFile(inProgram("ListeProduits_1.txt")), "the operator's keys");
    EXPECT_EQ(test::readFile(inProgram("V9.9.9.9_PROD.txt")), "read-only");
    // The uploads folder is a direct child of the program's directory.
    EXPECT_EQ(std::filesystem::path(handler.uploadDirectory()).parent_path(), station.directory);
}

TEST_F(ControlServerTest, KeysUploadRunsTheLoaderOnBothFiles) {
    // A firmware upload is needed before any keys upload.
    ASSERT_EQ(post("/V1.0.0.0_PROD.txt", "@4400\r\nq").code, 201);
    // The loader's message becomes the reason phrase of the answer.
    station.loaderMessage = "Firmware V1.0.0.0 loaded";
    const RawAnswer ok = post("/ListeProduits_7.txt", "0102030405060708;k1;k2;k3");
    EXPECT_EQ(ok.code, 200);
    EXPECT_EQ(ok.reason, "Firmware V1.0.0.0 loaded");
    EXPECT_EQ(test::readFile(inUploads("ListeProduits_7.txt")), "0102030405060708;k1;k2;k3\r\n");
    ASSERT_EQ(station.loaderCalls.size(), 1u);
    // The fake writes each loader call as its mode word followed by the firmware path and then the
    // keys path, both inside the uploads folder.
    EXPECT_EQ(station.loaderCalls[0],
              "plain+keys " + inUploads("V1.0.0.0_PROD.txt") + " " + inUploads("ListeProduits_7.txt"));

    // When the loader refuses, the answer is 406 with the loader's message, and both paths stay
    // recorded.
    station.loaderSucceeds = false;
    station.loaderMessage = "Product is unknown";
    const RawAnswer refused = post("/l8.txt", "keys");
    EXPECT_EQ(refused.code, 406);
    EXPECT_EQ(refused.reason, "Product is unknown");
    EXPECT_EQ(handler.uploadedKeysFile(), inUploads("l8.txt"));
    EXPECT_EQ(handler.uploadedFirmwareFile(), inUploads("V1.0.0.0_PROD.txt"));
}

TEST_F(ControlServerTest, PostsThatAreNotAcceptable) {
    // For each target: the expected code, the reason phrase, and whether the firmware path is
    // cleared.
    const struct {
        const char* target;
        int code;
        const char* reason;
        bool clears;
    } cases[] = {
        {"/V1.0.0.0_PROD.bin", 406, "Not acceptable", true},
        {"/System", 406, "Not acceptable", true},
        {"/Status.txt", 406, "Action File is unknown", false},
        {"/s.txt", 406, "Action File is unknown", false},
        {"/X1.txt", 406, "Not acceptable", true},
        {"/", 406, "Not acceptable", true},
    };
    // Each case records the uploads again. A .bin extension, a name with no extension, a leading
    // X, and the bare root all clear the paths. Names starting with S answer "Action File is
    // unknown" and keep the paths.
    for (const auto& c : cases) {
        recordUploads();
        const RawAnswer a = post(c.target, "text");
        EXPECT_EQ(a.code, c.code) << c.target;
        EXPECT_EQ(a.reason, c.reason) << c.target;
        // Clearing is judged by the firmware path alone.
        EXPECT_EQ(handler.uploadedFirmwareFile().empty(), c.clears) << c.target;
    }
}

TEST_F(ControlServerTest, KeysUploadBeforeAnyFirmwareIsNotAcceptable) {
    recordUploads();
    ASSERT_EQ(get("/nothing").code, 404);  // clears both paths
    // The loader calls made by recordUploads are forgotten, so an empty list below shows that no
    // call was made.
    station.loaderCalls.clear();
    const RawAnswer a = post("/ListeProduits_1.txt", "keys");
    EXPECT_EQ(a.code, 406);
    EXPECT_EQ(a.reason, "Not acceptable");
    // Without a recorded firmware, the loader never runs.
    EXPECT_TRUE(station.loaderCalls.empty());
}

TEST_F(ControlServerTest, UploadNamesThatLeaveTheProgramDirectoryAreNotAcceptable) {
    // Directories through which the names would lead out of the program's directory.
    std::filesystem::create_directories(inProgram("V"));
    // A folder literally named "V..", so that a name using percent-encoded slashes would lead
    // somewhere real if it were decoded and joined as a path.
    std::filesystem::create_directories(inProgram("V.."));
    std::filesystem::create_directories(inProgram("L"));
    // Names that climb with ../, encoded slashes or backslashes, a double dot, control bytes, CR
    // LF, or a NUL before or in place of the extension. Every one must be refused with 406 and
    // clear both paths.
    for (const char* target : {"/V/../../escaped.txt", "/V..%2F..%2Fescaped.txt", "/V%5C..%5Cescaped.txt",
                               "/C..txt", "/V%01x.txt", "/V%0D%0Ax.txt", "/V.sh%00.txt", "/V%00"}) {
        recordUploads();
        const RawAnswer a = post(target, "text");
        EXPECT_EQ(a.code, 406) << target;
        EXPECT_EQ(a.reason, "Not acceptable") << target;
        expectUploadsCleared();
    }
    // A fresh firmware upload, so that the keys case below reaches the name check and does not
    // stop at the missing firmware.
    ASSERT_EQ(post("/V1.txt", "fw").code, 201);
    station.loaderCalls.clear();
    // A keys name that would climb out of the program's directory through the L folder.
    const RawAnswer keys = post("/L/../../escaped.txt", "keys");
    EXPECT_EQ(keys.code, 406);
    EXPECT_TRUE(station.loaderCalls.empty());
    // Nothing reached the temporary folder or the file system root.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists("/escaped.txt"));
    std::size_t files = 0;
    // Counts the regular files anywhere under the temporary folder. Only V1.txt should remain: it
    // replaced the earlier firmware uploads and removed the keys list, and no refused name wrote
    // anything.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the last firmware upload is left";
    // The name shortened at its NUL was not written either.
    EXPECT_FALSE(std::filesystem::exists(inUploads("V.sh.txt")));
}

// ---- failures the handling does not foresee ----------------------------------

TEST_F(ControlServerTest, PostWithoutAnyParameterIsAFailure) {
    // Neither body nor query: the answer is 500 with a plain message, not 406.
    const RawAnswer a = send(request("POST", "/System.txt"));
    EXPECT_EQ(a.code, 500);
    // Failures carry the cross-origin header too.
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
    EXPECT_EQ(a.body, "The request carries no parameter");
}

// The failure's text names the file, never the program's folder.
TEST_F(ControlServerTest, UploadThatCannotBeWrittenIsAFailureAndKeepsItsPath) {
    // A recorded firmware upload, which the failing upload will replace.
    ASSERT_EQ(post("/V4.txt", "text").code, 201);
    // A non-empty directory at the target name makes replacing the file fail with EISDIR.
    std::filesystem::create_directories(inUploads("V5.txt") + "/inside");
    const RawAnswer a = post("/V5.txt", "text");
    EXPECT_EQ(a.code, 500);
    // The message names only the file and the system's error text.
    EXPECT_EQ(a.body, "Cannot replace the file V5.txt: " + std::string(std::strerror(EISDIR)));
    EXPECT_EQ(a.body.find(dir.path()), std::string::npos) << a.body;
    // The failed upload's path is still recorded.
    EXPECT_EQ(handler.uploadedFirmwareFile(), inUploads("V5.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(inUploads("V5.txt/inside")));
    // Only the uploads folder is left to delete. The V4 file went when it was replaced, and the
    // directory in the way was not made by an upload.
    EXPECT_EQ(handler.uploadedFilesToDelete(), std::vector<std::string>{handler.uploadDirectory()});
    const auto entries = std::distance(std::filesystem::directory_iterator(handler.uploadDirectory()),
                                       std::filesystem::directory_iterator());
    // The directory in the way is the folder's only entry.
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";

    // The uploads' folder cannot be made: the text names no folder either.
    ControlHandler other(station);
    ::chmod(station.directory.c_str(), 0555);
    // A second handler with default access has to make its own uploads folder, which the 0555 mode
    // forbids. It is called directly, without the server.
    const ControlAnswer failed = other.IdHTTPServerCommandGet({ControlMethod::Post, "/V6.txt", {"text"}});
    ::chmod(station.directory.c_str(), 0755);
    // The superuser ignores permission bits, so the check runs only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(failed.code, 500);
        EXPECT_EQ(failed.body.find(dir.path()), std::string::npos) << failed.body;
    }
}

// Failures of any kind, thrown inside the handler (through a station call)
// or by a request handler given to the server: 500, the failure's text as a
// plain-text body ("Unknown failure" when it carries none), and the next
// request is served. The handler's text names no folder of the program.
TEST_F(ControlServerTest, UnforeseenFailuresOfAnyKindAreAnsweredWithTheirText) {
    // The thrown text contains the program folder. The answer drops the folder and keeps the rest.
    station.onApply = [&] { throw std::runtime_error("port " + station.directory + "/COM3 broke"); };
    ControlAnswer a = handler.IdHTTPServerCommandGet({ControlMethod::Post, "/System.txt", {"DonglePort=COM3"}});
    EXPECT_EQ(a.code, 500);
    EXPECT_EQ(a.contentType, "text/plain");
    EXPECT_EQ(a.body, "port COM3 broke");
    // Throwing something that is not an exception gives the fixed text "Unknown failure".
    station.onApply = [] { throw 7; };
    a = handler.IdHTTPServerCommandGet({ControlMethod::Post, "/System.txt", {"DonglePort=COM3"}});
    EXPECT_EQ(a.code, 500);
    EXPECT_EQ(a.contentType, "text/plain");
    EXPECT_EQ(a.body, "Unknown failure");
    // Unset, so later station calls do not throw.
    station.onApply = nullptr;

    // Atomic because the test thread sets it while the server's thread reads it.
    std::atomic<int> kind{0};
    // A request handler given straight to the server, replacing the fixture's server, which throws
    // according to kind.
    server = std::make_unique<ControlServer>(ui, [&](const ControlRequest&) -> ControlAnswer {
        if (kind == 0) throw std::runtime_error("disk on fire");
        if (kind == 1) throw 42;
        return ControlAnswer{};
    }, testOptions());
    ASSERT_TRUE(server->start(0));
    port = server->port();
    const struct {
        int kind;
        int code;
        const char* body;
    } cases[] = {{0, 500, "disk on fire"}, {1, 500, "Unknown failure"}, {2, 200, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        kind = c.kind;
        const RawAnswer r = get("/x");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
        // The plain-text content type is checked only on the failures.
        if (c.code == 500) EXPECT_EQ(r.header("content-type"), "text/plain");
    }
}

// Names up to the longest one a directory entry can hold are written; one
// byte more cannot be, and then nothing is left behind either.
TEST_F(ControlServerTest, UploadNamesUpToTheLongestFileNameAreWritten) {
    // This upload makes the uploads folder exist before its file system is asked about name
    // lengths.
    ASSERT_EQ(post("/V0.txt", "text").code, 201);
    // The longest file name the uploads folder's file system allows.
    const long nameMax = ::pathconf(handler.uploadDirectory().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    const struct {
        char first;
        long length;
        int code;
    } cases[] = {
        {'V', nameMax - 20, 201}, {'V', nameMax - 1, 201}, {'C', nameMax, 201}, {'V', nameMax + 1, 500},
        {'L', nameMax - 20, 200}, {'L', nameMax, 200},      {'L', nameMax + 1, 500},
    };
    // Each case builds a name of exactly c.length bytes: one letter, c.length - 5 copies of 'a',
    // and ".txt". With c.length 255, that is 1 + 250 + 4 = 255.
    for (const auto& c : cases) {
        if (c.first == 'L') {
            // Each keys case needs a firmware upload first, recorded as V1.txt.
            ASSERT_EQ(post("/V1.txt", "@4400\r\nq").code, 201);
        }
        const std::string name = c.first + std::string(static_cast<std::size_t>(c.length) - 5, 'a') + ".txt";
        const RawAnswer a = post("/" + name, "text");
        EXPECT_EQ(a.code, c.code) << c.first << " " << c.length << ": " << a.body;
        // Only names that were accepted are read back.
        if (c.code != 500) {
            EXPECT_EQ(test::readFile(inUploads(name)), "text\r\n") << c.first << " " << c.length;
        }
        // After each case, only that name or V1.txt may be present. A name one byte too long
        // leaves nothing behind, and each accepted firmware name removed the one before it.
        for (const auto& entry : std::filesystem::directory_iterator(handler.uploadDirectory())) {
            const std::string left = entry.path().filename().string();
            EXPECT_TRUE(left == name || left == "V1.txt") << c.first << " " << c.length << " left " << left;
        }
    }
}

// The shutdown deletes every upload of this run and their folder, and
// nothing else.
TEST_F(ControlServerTest, ShutdownDeletesEveryUploadOfThisRunAndNothingElse) {
    // An operator's file in the program's directory.
    test::writeFile(inProgram("V9.txt"), "not ours");
    // The upload fails with 500, leaves the operator's file alone, and already lists the uploads
    // folder for deletion.
    EXPECT_EQ(send(request("POST", "/V9.txt")).code, 500);  // no parameter
    EXPECT_EQ(test::readFile(inProgram("V9.txt")), "not ours");
    EXPECT_EQ(handler.uploadedFilesToDelete(), std::vector<std::string>{handler.uploadDirectory()});

    // The same name written again, this time into the uploads folder.
    ASSERT_EQ(post("/V9.txt", "ours").code, 201);
    ASSERT_EQ(post("/L1.txt", "keys").code, 200);
    // The keys file, then the firmware file, then the folder last, after the files inside it.
    const std::vector<std::string> both = {inUploads("L1.txt"), inUploads("V9.txt"), handler.uploadDirectory()};
    EXPECT_EQ(handler.uploadedFilesToDelete(), both);
    ASSERT_EQ(get("/other").code, 404);
    // A 404 clears the recorded paths, but the files stay on the list to delete.
    EXPECT_EQ(handler.uploadedFilesToDelete(), both) << "cleared paths are deleted all the same";
    EXPECT_EQ(test::readFile(inProgram("V9.txt")), "not ours");
}

// ---- the control commands -----------------------------------------------------

TEST_F(ControlServerTest, DonglePortCommands) {
    // For each parameter: the code, the reason phrase, the ports applied in order, and the box's
    // text afterwards.
    const struct {
        const char* parameter;
        int code;
        const char* reason;
        std::vector<std::string> applied;
        const char* boxAfter;
    } cases[] = {
        {"DonglePort=COM3", 200, "Serial Port is ready", {"COM3"}, "COM3"},
        {"dongleport=com3", 200, "Serial Port is ready", {"COM3"}, "COM3"},
        {"DonglePort=com07", 200, "Serial Port is ready", {"COM7"}, "COM7"},
        {"DonglePort=COM 4x", 200, "Serial Port is ready", {"COM4"}, "COM4"},
        {"DonglePort=COM12", 404, "Serial Port has not been changed", {"COM12", "COM1"}, "COM1"},
        {"DonglePort=COM0", 406, "Serial Port Number is erroneous", {}, "COM1"},
        {"DonglePort=COM1000", 406, "Serial Port Number is erroneous", {}, "COM1"},
        {"DonglePort=COM", 406, "Serial Port Number is erroneous", {}, "COM1"},
        {"DonglePort=COMx", 406, "Serial Port Number is erroneous", {}, "COM1"},
        {"DonglePort=COM-3", 406, "Serial Port Number is erroneous", {}, "COM1"},
        // A number past 32 bits is not taken modulo 2^32 (that would be COM1).
        {"DonglePort=COM4294967297", 406, "Serial Port Number is erroneous", {}, "COM1"},
        {"DonglePort=LPT1", 406, "Serial Port Name is incorrect", {}, "COM1"},
        {"DonglePort=", 406, "Serial Port Name is incorrect", {}, "COM1"},
        {"Port=COM3", 406, "Dongle Port Name is not found", {}, "COM1"},
    };
    // Each case starts from the link open on COM1 with COM1 in the box. Names and values match in
    // any letter case. "com07" is read as COM7 and "COM 4x" as COM4. COM12, which the station
    // lacks, is applied and then COM1 is applied back. Numbers outside 1 to 999, or missing, are
    // refused before anything is applied.
    for (const auto& c : cases) {
        station.selectionText = "COM1";
        station.serialName = "COM1";
        station.serialOpen = true;
        station.applied.clear();
        const RawAnswer a = post("/System.txt", c.parameter);
        EXPECT_EQ(a.code, c.code) << c.parameter;
        EXPECT_EQ(a.reason, c.reason) << c.parameter;
        EXPECT_EQ(station.applied, c.applied) << c.parameter;
        EXPECT_EQ(station.selectionText, c.boxAfter) << c.parameter;
    }
}

// A port that does not open brings back the port the link held, not what
// the operator typed in the box without applying it; with no port held, the
// box ends empty and the link closed.
TEST_F(ControlServerTest, FailedDonglePortRestoresThePortTheLinkHeld) {
    // For each case: the text typed in the box, the port the link holds, the ports applied in
    // order, and the box's text afterwards.
    const struct {
        const char* typed;
        const char* held;  // "": the link is closed
        std::vector<std::string> applied;
        const char* boxAfter;
    } cases[] = {
        {"COM4", "COM1", {"COM12", "COM1"}, "COM1"},
        {"COM", "COM1", {"COM12", "COM1"}, "COM1"},
        {"COM3", "", {"COM12", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " over " + c.held);
        // A closed link is given the name COM9, to show that a closed link's name is not brought
        // back.
        station.serialName = *c.held != '\0' ? c.held : "COM9";
        station.serialOpen = *c.held != '\0';
        station.selectionText = c.typed;
        station.applied.clear();
        // COM12 is not among the station's ports, so it fails to open. It is applied first, then
        // the held port is applied, or "" when no port is held.
        const RawAnswer a = post("/System.txt", "DonglePort=COM12");
        EXPECT_EQ(a.code, 404);
        EXPECT_EQ(station.applied, c.applied);
        EXPECT_EQ(station.selectionText, c.boxAfter);
        // The link ends open only if it was open before.
        EXPECT_EQ(station.serialOpen, *c.held != '\0');
    }
}

TEST_F(ControlServerTest, CommandInTheQueryAndInALowerCaseDocumentPath) {
    station.selectionText = "";
    // The parameter can come in the query, and the document path can be in lower case.
    EXPECT_EQ(send(request("POST", "/system.txt?DonglePort=COM3")).reason, "Serial Port is ready");
    EXPECT_EQ(station.selectionText, "COM3");
}

TEST_F(ControlServerTest, QuitActionAnswersThenRequestsTheClose) {
    const struct {
        const char* parameter;
        int code;
        const char* reason;
    } cases[] = {
        {"Action=Quit", 200, "Action for Closing is taken account"},
        {"action=QUIT", 200, "Action for Closing is taken account"},
        {"Action=Quit ", 404, "Action unknown"},
        {"Action=Quit\r\n", 404, "Action unknown"},
        {"Action= Quit", 404, "Action unknown"},
        {"Action=Restart", 404, "Action unknown"},
    };
    // Counts the close requests that should have happened so far.
    int expectedCloses = 0;
    for (const auto& c : cases) {
        const RawAnswer a = post("/System.txt", c.parameter);
        EXPECT_EQ(a.code, c.code) << c.parameter;
        EXPECT_EQ(a.reason, c.reason) << c.parameter;
        // Only an exact "Quit", in any letter case, answers 200 and asks for one close. Extra
        // spaces or line breaks make the action unknown.
        expectedCloses += c.code == 200;
        EXPECT_EQ(station.closeRequests, expectedCloses) << c.parameter;
    }
    // The body followed by CR LF and the query is not "Quit" alone.
    EXPECT_EQ(send(request("POST", "/System.txt?x=1", "Action=Quit")).reason, "Action unknown");
}

// The window's Hot Start, Give Up and Clean over HTTP: each refused where
// the button would be, with a reason phrase of its own, and one log line.
TEST_F(ControlServerTest, TransferActionsAsTheButtons) {
    using State = FakeStation::HostState;
    // For each case: the starting state, the action, the code, the reason phrase, and the state
    // afterwards.
    const struct {
        State state;
        const char* parameter;
        int code;
        const char* reason;
        State after;
    } cases[] = {
        {State::Idle, "Action=Start", 409, "No device is ready to update", State::Idle},
        {State::Connecting, "action=start", 200, "Transfer is starting", State::Connecting},
        {State::Transferring, "Action=Start", 409, "Transfer is already running", State::Transferring},
        {State::Idle, "Action=GiveUp", 409, "No transfer to give up", State::Idle},
        {State::Connecting, "Action=GIVEUP", 200, "Transfer is given up", State::Idle},
        {State::Transferring, "Action=GiveUp", 200, "Transfer is given up", State::Idle},
        {State::Connecting, "Action=Clean", 409, "Can't clear while in progress", State::Connecting},
        {State::Transferring, "Action=Clean", 409, "Can't clear while in progress", State::Transferring},
        {State::Idle, "Action=clean", 200, "Device list is cleared", State::Idle},
        {State::Connecting, "Action=Start ", 404, "Action unknown", State::Connecting},
        {State::Idle, "Action=Give Up", 404, "Action unknown", State::Idle},
    };
    // Each case starts with one record and the given state, so that both a successful Clean and a
    // refused one show in the records.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        station.hostState = c.state;
        station.records = {record("0102030405060708", "Yes")};
        // The log length before the request, so that the lines it adds can be counted.
        const std::size_t lines = station.logLines.size();
        const RawAnswer a = post("/System.txt", c.parameter);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(station.hostState, c.after);
        // The records are emptied only by a Clean that succeeds.
        EXPECT_EQ(station.records.empty(), std::string(c.reason) == "Device list is cleared");
        // An unknown action writes no log line. Every other answer writes exactly one, holding the
        // method, the path, the code and the reason.
        if (c.code == 404) {
            EXPECT_EQ(station.logLines.size(), lines);
        } else {
            ASSERT_EQ(station.logLines.size(), lines + 1);
            EXPECT_NE(station.logLines.back().find(" POST /System.txt : " + std::to_string(c.code) + " " + c.reason),
                      std::string::npos)
                << station.logLines.back();
        }
    }
    // Across the table there is one successful start, two give-ups and one clean. Refused actions
    // call nothing.
    EXPECT_EQ(station.starts, 1);
    EXPECT_EQ(station.giveUps, 2);
    EXPECT_EQ(station.cleans, 1);
    EXPECT_EQ(station.closeRequests, 0);
}

TEST_F(ControlServerTest, StatusIsTheStationsJsonInAnyLetterCase) {
    station.status = "{\"version\":1,\"state\":\"idle\"}";
    for (const char* path : {"/Status.json", "/status.json", "/STATUS.JSON"}) {
        SCOPED_TRACE(path);
        const RawAnswer a = get(path);
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.header("content-type"), "application/json");
        EXPECT_EQ(a.body, station.status);
    }
    EXPECT_EQ(station.lastThread, ui.id()) << "the document is built on the user-interface thread";
    // A POST to the status document is refused with 406.
    EXPECT_EQ(post("/Status.json", "x").code, 406);
}

TEST_F(ControlServerTest, ReasonPhraseNeverCarriesALineBreak) {
    ASSERT_EQ(post("/V1.txt", "fw").code, 201);
    station.loaderSucceeds = false;
    // A reason phrase full of CR and LF, including text shaped like a header field.
    station.loaderMessage = "This exception has been catched\r\n\r\nBad\rline\nSet-Cookie: a=b";
    const RawAnswer a = post("/L1.txt", "keys");
    EXPECT_EQ(a.code, 406);
    // Each CR LF pair, lone CR or lone LF becomes one space: "\r\n\r\n" becomes two spaces, "\r"
    // and "\n" one each.
    EXPECT_EQ(a.reason, "This exception has been catched  Bad line Set-Cookie: a=b");
    // No extra header field comes out of the phrase.
    EXPECT_EQ(a.header("set-cookie"), "");
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
}

// ---- reading the request -------------------------------------------------------

TEST_F(ControlServerTest, PostWithoutLengthIsReadUntilTheClientClosesItsSide) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    // No length and no chunked coding: the body runs until the client closes its side.
    client.send("POST /V1.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n@4400\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The second part comes 50 ms after the first, so the body arrives in two reads.
    client.send("31 40\r\nq");
    // Half-closing the connection marks the end of the body. The answer can still be read.
    client.shutdownWrite();
    const RawAnswer a = client.receive();
    EXPECT_EQ(a.code, 201);
    // Both parts are joined, and one CR LF is appended.
    EXPECT_EQ(test::readFile(inUploads("V1.txt")), "@4400\r\n31 40\r\nq\r\n");
}

TEST_F(ControlServerTest, ChunkedBodyAndExpectContinue) {
    // Chunks of 3 and 2 bytes, then the zero-size chunk that ends the body.
    const RawAnswer chunked =
        send("POST /V2.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.code, 201);
    EXPECT_EQ(test::readFile(inUploads("V2.txt")), "abcde\r\n");

    RawClient client(port);
    client.send("POST /V3.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The body goes only after the interim answer.
    const test::RawAnswer early = client.receive(300);
    EXPECT_FALSE(early.closed);
    EXPECT_EQ(early.raw, "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("body");
    const RawAnswer a = client.receive();
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(test::readFile(inUploads("V3.txt")), "body\r\n");
}

TEST_F(ControlServerTest, BodyOverTheLimitIsRefusedWithoutBeingRead) {
    RawClient declared(port);
    // 16777217 is one byte past the 16 MiB body taken further down. Only four body bytes are sent,
    // so the 413 has to come from the declared length alone.
    declared.send("POST /V1.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 16777217\r\n\r\nsome");
    const RawAnswer a = declared.receive(2000);
    EXPECT_EQ(a.code, 413);
    EXPECT_EQ(a.reason, "Payload Too Large");
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");

    // At the limit exactly it is taken.
    const std::string limit(16u * 1024u * 1024u, 'x');
    // Exactly at the limit the upload is taken. The file is two bytes longer because of the
    // appended CR LF.
    EXPECT_EQ(post("/V2.txt", limit).code, 201);
    EXPECT_EQ(std::filesystem::file_size(inUploads("V2.txt")), limit.size() + 2);

    // Without a length: refused once it passes the limit.
    RawClient unbounded(port);
    unbounded.send("POST /V3.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    // Sent from another thread, because writing more than 16 MiB could block while the test waits
    // for the answer.
    std::thread sender([&] { unbounded.send(limit + "over"); });
    const RawAnswer b = unbounded.receive();
    sender.join();
    EXPECT_EQ(b.code, 413);
    // The refused body wrote no file and ran no loader.
    EXPECT_FALSE(std::filesystem::exists(inUploads("V3.txt")));
    EXPECT_TRUE(station.loaderCalls.empty());
}

TEST_F(ControlServerTest, MalformedRequestIsBadRequest) {
    // An invalid HTTP version gets 400, still with the cross-origin header.
    const RawAnswer a = send("GET /DeviceList.txt HTTP/9.Z\r\n\r\n");
    EXPECT_EQ(a.code, 400);
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
}

TEST_F(ControlServerTest, TransferCodingsOtherThanChunkedAreNeverTakenAsTheBody) {
    // chunked last after another coding is answered 501. chunked not last, any coding without
    // chunked, a doubled chunked, an empty list, or a coding together with a length are answered
    // 400.
    const struct {
        const char* fields;
        int code;
    } cases[] = {
        {"Transfer-Encoding: gzip, chunked\r\n", 501},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"Transfer-Encoding: deflate ,chunked\r\n", 501},
        {"Transfer-Encoding: chunked, gzip\r\n", 400},
        {"Transfer-Encoding: gzip\r\n", 400},
        {"Transfer-Encoding: identity\r\n", 400},
        {"Transfer-Encoding: chunked, chunked\r\n", 400},
        {"Transfer-Encoding: ,\r\n", 400},
        {"Transfer-Encoding: gzip\r\nContent-Length: 15\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // Each body is valid chunked data, so none of these cases may be taken as one.
        const RawAnswer a =
            send(std::string("POST /V1.txt HTTP/1.1\r\nHost: x\r\n") + c.fields + "\r\n3\r\nabc\r\n0\r\n\r\n");
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.header("access-control-allow-origin"), "*");
        // No case wrote the file.
        EXPECT_FALSE(std::filesystem::exists(inUploads("V1.txt")));
    }
    // Chunked alone, in any letter case, is the body.
    EXPECT_EQ(send("POST /V2.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n").code, 201);
    EXPECT_EQ(test::readFile(inUploads("V2.txt")), "abc\r\n");
}

TEST_F(ControlServerTest, RequestCarriesOriginHostCredentialsAndTheClientsAddress) {
    // The handler runs on the server's threads and the test reads what it saw, so both go through
    // this mutex.
    std::mutex seenMutex;
    std::vector<ControlRequest> seen;
    server = std::make_unique<ControlServer>(ui, [&](const ControlRequest& r) {
        std::lock_guard lock(seenMutex);
        seen.push_back(r);
        return ControlAnswer{};
    }, testOptions());
    ASSERT_TRUE(server->start(0));
    port = server->port();
    // The last request the handler saw, or an empty one.
    const auto last = [&] {
        std::lock_guard lock(seenMutex);
        return seen.empty() ? ControlRequest{} : seen.back();
    };

    // Host is kept as sent, port included, and Authorization is passed through as is.
    ASSERT_EQ(send("GET /a HTTP/1.1\r\nHost: 127.0.0.1:5\r\nOrigin: http://page.example\r\n"
                   "Authorization: Bearer s3cret\r\n\r\n").code, 200);
    ControlRequest r = last();
    EXPECT_TRUE(r.hasOrigin);
    EXPECT_EQ(r.origin, "http://page.example");
    EXPECT_EQ(r.host, "127.0.0.1:5");
    EXPECT_EQ(r.authorization, "Bearer s3cret");
    // The client's address is given as dotted IPv4.
    EXPECT_EQ(r.clientAddress, "127.0.0.1");

    // Absent, and present but empty (or the opaque "null"), are told apart.
    ASSERT_EQ(send("GET /b HTTP/1.1\r\n\r\n").code, 200);
    r = last();
    EXPECT_FALSE(r.hasOrigin);
    EXPECT_EQ(r.origin, "");
    EXPECT_EQ(r.host, "");
    EXPECT_EQ(r.authorization, "");
    // An empty Origin field still sets hasOrigin.
    ASSERT_EQ(send("GET /c HTTP/1.1\r\nOrigin:\r\n\r\n").code, 200);
    EXPECT_TRUE(last().hasOrigin);
    EXPECT_EQ(last().origin, "");
    ASSERT_EQ(send("GET /d HTTP/1.1\r\nOrigin: null\r\n\r\n").code, 200);
    EXPECT_EQ(last().origin, "null");

    // Another local address; an IPv4 client of the IPv6 listener.
    ASSERT_EQ(test::roundTrip(port, request("GET", "/e"), 10000, "127.0.0.2").code, 200);
    EXPECT_EQ(last().clientAddress, "127.0.0.2");
    // Default options make the server listen on every address. An IPv4 client is still reported in
    // plain dotted form.
    server = std::make_unique<ControlServer>(ui, [&](const ControlRequest& r) {
        std::lock_guard lock(seenMutex);
        seen.push_back(r);
        return ControlAnswer{};
    }, ControlServer::Options{});
    ASSERT_TRUE(server->start(0));
    ASSERT_EQ(test::roundTrip(server->port(), request("GET", "/f")).code, 200);
    EXPECT_EQ(last().clientAddress, "127.0.0.1");

    // Two of a field the access rules read: which one counts would be open.
    const std::size_t before = seen.size();
    for (const char* twice : {"Host: a\r\nHost: b\r\n", "Origin: http://a\r\nOrigin: http://b\r\n",
                              "Authorization: Bearer a\r\nAuthorization: Bearer b\r\n"}) {
        SCOPED_TRACE(twice);
        // A duplicated Host, Origin or Authorization field is answered 400.
        EXPECT_EQ(test::roundTrip(server->port(), std::string("GET /g HTTP/1.1\r\n") + twice + "\r\n").code, 400);
    }
    std::lock_guard lock(seenMutex);
    // None of these requests reached the handler.
    EXPECT_EQ(seen.size(), before) << "refused before the handler";
}

// ---- time limits and bounds ------------------------------------------------------

TEST_F(ControlServerTest, HeaderHasADeadlineOfItsOwn) {
    server.reset();
    auto options = testOptions();
    // The header gets 400 ms while the read limit is 60 s, so only the header deadline can end
    // these connections.
    options.headerTimeout = std::chrono::milliseconds(400);
    options.readTimeout = std::chrono::milliseconds(60000);
    startServer(options);

    // Nothing at all: closed without an answer.
    RawClient silent(port);
    // A connection that sends nothing is closed without any answer.
    const RawAnswer nothing = silent.receive(5000);
    EXPECT_TRUE(nothing.closed);
    EXPECT_TRUE(nothing.empty()) << nothing.raw;

    // Part of a header, then silence; a header sent a byte at a time, for
    // ever: both answered 408 once the header's time is up.
    RawClient stalled(port);
    // Part of a header, then silence: 408.
    stalled.send("GET /DeviceList.txt HTTP/1.1\r\nHo");
    const RawAnswer a = stalled.receive(5000);
    EXPECT_EQ(a.code, 408);
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");

    RawClient trickle(port);
    std::atomic<bool> answered{false};
    // 238 header bytes at one byte every 20 ms take about 4.8 s. The connection is never silent
    // for long, so only a deadline on the whole header can stop it.
    std::thread sender([&] {
        const std::string header = "GET /DeviceList.txt HTTP/1.1\r\nX-Long: " + std::string(200, 'x');
        for (std::size_t i = 0; i < header.size() && !answered; ++i) {
            if (!trickle.send(header.substr(i, 1))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const RawAnswer b = trickle.receive(5000);
    // Stops the sender once the answer has come.
    answered = true;
    sender.join();
    EXPECT_EQ(b.code, 408);
    // The server still answers after both time-outs.
    EXPECT_EQ(get("/DeviceList.txt").code, 200) << "the server still answers";
}

TEST_F(ControlServerTest, SlowUploadIsAnsweredAndASilentOneGetsRequestTimeout) {
    server.reset();
    auto options = testOptions();
    // Both limits are 500 ms, for the slow body and the silent ones.
    options.headerTimeout = std::chrono::milliseconds(500);
    options.readTimeout = std::chrono::milliseconds(500);
    startServer(options);

    // Five times the read time-out in all, never silent for long.
    const std::string body(100, 'q');
    RawClient slow(port);
    slow.send("POST /V1.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    // Four bytes every 100 ms: 25 sends over about 2.5 s, five times the read limit, with no gap
    // as long as 500 ms. The read limit applies to each silence, not to the whole body.
    for (std::size_t i = 0; i < body.size(); i += 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(slow.send(body.substr(i, 4))) << "cut at byte " << i;
    }
    const RawAnswer a = slow.receive();
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(test::readFile(inUploads("V1.txt")), body + "\r\n");

    // A body that falls silent, however it is framed.
    const struct {
        const char* name;
        std::string start;
    } silent[] = {
        {"length", "POST /V2.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"},
        {"chunked", "POST /V2.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
        {"until the close", "POST /V2.txt HTTP/1.1\r\nHost: x\r\n\r\nabc"},
    };
    // A body that stops part way gets 408 and a closed connection, whether it is framed by length,
    // by chunks or by the close, and nothing is written.
    for (const auto& c : silent) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.start);
        const RawAnswer b = client.receive(5000);
        EXPECT_EQ(b.code, 408);
        EXPECT_TRUE(b.closed);
        EXPECT_FALSE(std::filesystem::exists(inUploads("V2.txt")));
    }
}

TEST_F(ControlServerTest, IdleConnectionsLockNobodyOut) {
    // The defaults, as the program runs them: one client address holding
    // many connections that send nothing.
    server.reset();
    // Default bounds and time-outs, but listening on the loopback only.
    auto options = ControlServer::Options{};
    options.address = "127.0.0.1";
    startServer(options);

    // Opened a little apart, so that the listener's short backlog (five)
    // does not make the kernel drop and retry them.
    std::vector<std::unique_ptr<RawClient>> idle;
    // Opens count idle connections, 2 ms apart.
    const auto hold = [&](int count) {
        for (int i = 0; i < count; ++i) {
            idle.push_back(std::make_unique<RawClient>(port));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    hold(20);
    // With 20 connections held from one address, a new request from that same address is still
    // served.
    EXPECT_EQ(get("/DeviceList.txt").code, 200) << "the same address, 20 held";

    hold(80);
    for (int round = 0; round < 5; ++round) {
        // With 100 held, a client on another address is served in each of five rounds.
        const RawAnswer a = test::roundTrip(port, request("GET", "/DeviceList.txt"), 5000, "127.0.0.2");
        EXPECT_EQ(a.code, 200) << "another address, 100 held, round " << round;
    }
    // The connections past that address's bound were told so, not reset.
    const int expected = 100 - options.maxConnectionsPerAddress;
    std::set<RawClient*> turnedAway;
    // Polls each idle client for 2 ms at a time, counting each one only once, for up to 8 s in
    // all.
    test::eventually([&] {
        for (const auto& client : idle) {
            if (turnedAway.count(client.get()) != 0) continue;
            const RawAnswer a = client->receive(2);
            // Code 0: nothing has arrived yet.
            if (a.code == 0) continue;
            EXPECT_EQ(a.code, 503);
            EXPECT_EQ(a.header("access-control-allow-origin"), "*");
            EXPECT_EQ(a.header("retry-after"), "1");
            turnedAway.insert(client.get());
        }
        return static_cast<int>(turnedAway.size()) >= expected;
    }, 8000);
    // Exactly the connections beyond the bound were turned away.
    EXPECT_EQ(static_cast<int>(turnedAway.size()), expected);
}

TEST_F(ControlServerTest, ConnectionsPastTheBoundAreAnsweredServiceUnavailable) {
    server.reset();
    auto options = testOptions();
    // Two places in all, and long time-outs, so the two partial requests hold their places.
    options.maxConnections = 2;
    options.readTimeout = std::chrono::milliseconds(10000);
    options.headerTimeout = std::chrono::milliseconds(10000);
    startServer(options);

    auto first = std::make_unique<RawClient>(port);
    // Different client addresses, so only the overall bound applies, not the per-address one.
    auto second = std::make_unique<RawClient>(port, "127.0.0.3");
    first->send("GET /Devi");  // both are being read
    second->send("GET /Devi");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const RawAnswer third = test::roundTrip(port, request("GET", "/DeviceList.txt"), 10000, "127.0.0.4");
    EXPECT_EQ(third.code, 503);
    EXPECT_TRUE(third.closed);
    EXPECT_EQ(third.header("access-control-allow-origin"), "*");
    // The default thread id shows the station was never called.
    EXPECT_TRUE(station.lastThread == std::thread::id()) << "the handler never saw it";

    first.reset();
    second.reset();
    // Closing the two clients frees their places.
    EXPECT_TRUE(test::eventually([&] { return get("/DeviceList.txt").code == 200; }))
        << "the places come back when the clients go";
}

TEST_F(ControlServerTest, BodiesHeldAtOnceAreBounded) {
    // Room for one body at a time; the first upload's handling is held on the
    // user-interface thread until released.
    server.reset();
    auto options = testOptions();
    // A 60 KiB body fills most of the 64 KiB held at once, so a second body of 8 KiB would need 68
    // KiB and finds no room.
    options.maxBodySize = 64 * 1024;
    options.maxBodyBytesHeld = 64 * 1024;
    // How long the second body waits for room before it is refused.
    options.readTimeout = std::chrono::milliseconds(600);
    startServer(options);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};
    // The user-interface thread blocks here until the test releases it, so the upload behind it
    // keeps its body held.
    station.onApply = [&] {
        ++entered;
        released.wait();
    };
    const std::string body(60 * 1024, 'x');
    // This command takes the user-interface thread and waits there.
    auto holding = std::async(std::launch::async, [&] { return post("/System.txt", "DonglePort=COM3"); });
    ASSERT_TRUE(test::eventually([&] { return entered == 1; }));
    // The first body is read and held while its handling waits for the user-interface thread.
    auto first = std::async(std::launch::async, [&] { return post("/V1.txt", body); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The second body finds no room: unread, then 503 once the wait is over.
    RawClient second(port);
    // With Expect: 100-continue, a refusal can come without the body ever being sent.
    second.send("POST /V2.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 8192\r\n\r\n");
    const RawAnswer refused = second.receive(5000);
    EXPECT_EQ(refused.code, 503);
    EXPECT_EQ(refused.raw.find("100 Continue"), std::string::npos) << "not invited to send its body";
    // Releasing the user-interface thread lets the command and the first upload finish.
    release.set_value();
    EXPECT_EQ(holding.get().code, 200);
    EXPECT_EQ(first.get().code, 201);
    EXPECT_FALSE(std::filesystem::exists(inUploads("V2.txt")));

    // Room comes back with each answer: bodies that wait their turn all pass.
    server.reset();
    // A read limit long enough for each body to wait its turn.
    options.readTimeout = std::chrono::milliseconds(10000);
    startServer(options);
    std::vector<std::future<RawAnswer>> uploads;
    for (int i = 0; i < 6; ++i)
        uploads.push_back(std::async(std::launch::async, [&, i] { return post("/V" + std::to_string(10 + i) + ".txt", body); }));
    for (auto& u : uploads) EXPECT_EQ(u.get().code, 201);
}

TEST_F(ControlServerTest, TwentyClientsAtOnce) {
    // 64 records, with addresses ending in 100 to 163.
    for (int i = 0; i < 64; ++i) station.records.push_back(record("0102030405060" + std::to_string(100 + i), "Yes"));
    std::string expected;
    for (const auto& r : station.records) {
        // The expected document is built the same way: cells joined by ';', each row ending in CR
        // LF.
        for (std::size_t i = 0; i < r.size(); ++i) expected += (i ? ";" : "") + r[i];
        expected += "\r\n";
    }
    std::vector<std::future<RawAnswer>> answers;
    // Twenty concurrent reads must each get the whole document.
    for (int i = 0; i < 20; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return get("/DeviceList.txt"); }));
    for (auto& f : answers) {
        const RawAnswer a = f.get();
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.body, expected);
    }
}

TEST_F(ControlServerTest, PortTakenByAnotherListenerFailsTheStart) {
    ControlServer other(ui, requestHandlerFor(handler), testOptions());
    // The same port on the loopback is taken, so start fails and the server does not run.
    EXPECT_FALSE(other.start(port));
    EXPECT_FALSE(other.isRunning());
    ControlServer everyAddress(ui, requestHandlerFor(handler), ControlServer::Options{});
    // Listening on every address fails on the taken port as well.
    EXPECT_FALSE(everyAddress.start(port));
    ControlServer::Options badAddress = testOptions();
    badAddress.address = "not an address";
    ControlServer third(ui, requestHandlerFor(handler), badAddress);
    // An address that cannot be parsed fails the start even with port 0.
    EXPECT_FALSE(third.start(0));
}

TEST_F(ControlServerTest, ListensFirstAndServesLater) {
    // The program listens before it opens its page and serves once the page
    // opened: a client that comes in between is held, not refused.
    server = std::make_unique<ControlServer>(ui, requestHandlerFor(handler), testOptions());
    // listen binds the port without serving, and already counts as running.
    ASSERT_TRUE(server->listen(0));
    port = server->port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(server->isRunning());
    // As many as a browser opens at once, and more: the backlog holds them.
    std::vector<std::unique_ptr<RawClient>> early;
    // Twenty clients connect and send their requests while nothing is served.
    for (int i = 0; i < 20; ++i) {
        early.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(early.back()->connected());
        early.back()->send(request("GET", "/DeviceList.txt"));
    }
    // After 300 ms there is no answer, and the connection is still open.
    const RawAnswer held = early.front()->receive(300);
    EXPECT_FALSE(held.closed);
    EXPECT_TRUE(held.empty()) << held.raw;
    EXPECT_TRUE(station.lastThread == std::thread::id()) << "nothing reached the handler";
    // Once serve is called, every held client is answered.
    server->serve();
    for (const auto& client : early) EXPECT_EQ(client->receive().code, 200);
    server->serve();  // serving already: nothing changes
    EXPECT_EQ(get("/DeviceList.txt").code, 200);

    // Stopped before it ever served: the listener closes, the waiting client too.
    ASSERT_TRUE(server->listen(0));
    port = server->port();
    RawClient waiting(port);
    ASSERT_TRUE(waiting.connected());
    waiting.send(request("GET", "/DeviceList.txt"));
    // Stopped without serving: the port reads 0 and the waiting client is closed without an
    // answer.
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->port(), 0);
    const RawAnswer dropped = waiting.receive(2000);
    EXPECT_TRUE(dropped.closed);
    EXPECT_TRUE(dropped.empty()) << dropped.raw;
    // A new connection to the old port fails.
    EXPECT_FALSE(RawClient(port).connected()) << "nothing listens any more";

    // A taken port fails listen() as it fails start().
    ASSERT_TRUE(server->listen(0));
    ControlServer other(ui, requestHandlerFor(handler), testOptions());
    // listen fails on a port that is taken, just as start does.
    EXPECT_FALSE(other.listen(server->port()));
    EXPECT_FALSE(other.isRunning());
}

TEST_F(ControlServerTest, ListensOnEveryLocalAddressByDefault) {
    server.reset();
    // Default options listen on every local address.
    startServer(ControlServer::Options{});
    EXPECT_EQ(get("/DeviceList.txt").code, 200);
    // Over IPv6 too, where the machine has it.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        ::close(fd);
        const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port in network byte order.
        to.sin6_port = htons(port);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno) << " port " << port;
        ::close(client);
    } else if (fd >= 0) {
        ::close(fd);
    }
}

// ---- the hand-over and the stop ----------------------------------------------

TEST_F(ControlServerTest, RequestsRunOneAtATimeEvenWhenTheUserInterfaceProcessesEvents) {
    // The dongle configuration lets the user interface process its events:
    // a request that arrives meanwhile must wait for the running one.
    std::vector<std::string> order;
    // Applying COM3 waits until a hand-over is queued on the user-interface thread, then processes
    // the queue, as the dongle configuration does. The second request must not run during that
    // processing.
    station.onApply = [&] {
        order.push_back("apply " + station.selectionText);
        // Applying COM4 returns at once.
        if (station.selectionText != "COM3") return;
        test::eventually([&] { return ui.pending() > 0; });
        ui.processPending();
        order.push_back("applied");
    };
    auto command = std::async(std::launch::async, [&] { return post("/System.txt", "DonglePort=COM3"); });
    ASSERT_TRUE(test::eventually([&] { return !order.empty(); }));
    auto other = std::async(std::launch::async, [&] { return post("/System.txt", "DonglePort=COM4"); });
    EXPECT_EQ(command.get().code, 200);
    EXPECT_EQ(other.get().code, 200);
    // COM4 is applied only after COM3's apply has finished.
    EXPECT_EQ(order, (std::vector<std::string>{"apply COM3", "applied", "apply COM4"}));
}

TEST_F(ControlServerTest, StopWhileRequestsWaitForTheUserInterfaceDoesNotHang) {
    // The stop comes from inside a running request, as when the window closes
    // while the dongle is being configured; another request waits its turn.
    std::atomic<bool> stopped{false};
    // The stop comes from inside the first request, once another request waits on the
    // user-interface thread.
    station.onApply = [&] {
        // If no request is waiting in time, nothing is stopped, and the checks below fail.
        if (!test::eventually([&] { return ui.pending() > 0; })) return;
        server->stop();
        stopped = true;
    };
    auto command = std::async(std::launch::async, [&] { return post("/System.txt", "DonglePort=COM3"); });
    ASSERT_TRUE(test::eventually([&] { return !station.applied.empty(); }));
    auto waiting = std::async(std::launch::async, [&] { return get("/DeviceList.txt"); });
    // Both requests finish within 10 s, so the stop did not hang.
    ASSERT_EQ(command.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop hung";
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(test::eventually([&] { return stopped.load(); }));
    // Both connections are closed without an answer.
    EXPECT_TRUE(command.get().empty()) << "abandoned: no answer";
    EXPECT_TRUE(waiting.get().empty());
    EXPECT_EQ(station.applied, (std::vector<std::string>{"COM3"})) << "the waiting request never ran";
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(RawClient(port).connected()) << "nothing listens any more";
}

TEST_F(ControlServerTest, StopCancelsConnectionsStillBeingRead) {
    server.reset();
    auto options = testOptions();
    // A read limit of 60 s, so only the stop can end the partial request.
    options.readTimeout = std::chrono::milliseconds(60000);
    startServer(options);
    RawClient idle(port);
    idle.send("GET /Dev");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double before = test::monotonicMs();
    // The stop runs on the user-interface thread, as it does in the program.
    ui.runAndWait([&] { server->stop(); });
    // It returns in well under the read limit.
    EXPECT_LT(test::monotonicMs() - before, 5000.0);
    EXPECT_TRUE(idle.receive(2000).closed);
}

TEST_F(ControlServerTest, StopLetsAnAnswerBeingWrittenFinish) {
    // An answer larger than the socket buffers, taken slowly by the client:
    // the stop waits for it instead of cutting it.
    for (int i = 0; i < 80000; ++i) station.records.push_back(record(std::to_string(1000000 + i), "Yes"));
    // Rows of 54 bytes each, times 80000, give 4,320,000 bytes, more than the socket buffers hold.
    RawClient client(port);
    client.send(request("GET", "/DeviceList.txt"));
    // Gives the server time to start writing and fill the buffers before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Runs on another thread, because the stop waits for the write, which needs this thread to
    // read.
    auto stopping = std::async(std::launch::async, [&] { ui.runAndWait([&] { server->stop(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const RawAnswer a = client.receive();
    stopping.get();
    EXPECT_EQ(a.code, 200);
    // The answer arrives whole, with its full declared length.
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
    EXPECT_GT(a.body.size(), 4000000u);
}

TEST_F(ControlServerTest, TheQuitAnswerGoesOutAlthoughTheCloseStopsTheServer) {
    // The window's close runs on the user-interface thread right after the
    // handler that asked for it, and stops the server.
    station.onClose = [this] { ui.post([this] { server->stop(); }); };
    for (int round = 0; round < 20; ++round) {
        const RawAnswer a = post("/System.txt", "Action=Quit");
        EXPECT_EQ(a.code, 200) << "round " << round;
        EXPECT_EQ(a.reason, "Action for Closing is taken account") << "round " << round;
        bool running = true;
        // Read on the user-interface thread, where the posted stop runs.
        ui.runAndWait([&] { running = server->isRunning(); });
        ASSERT_FALSE(running);
        // The server starts again on a new port for the next of 20 rounds.
        ASSERT_TRUE(server->start(0));
        port = server->port();
    }
}

}  // namespace
}  // namespace dorvane
