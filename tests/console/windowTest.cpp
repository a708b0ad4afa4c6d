// Level: the real main window, offscreen, over a real host station whose
// links, page opener, control server, boxes and clock are stand-ins; driven
// as the operator drives it. Start-up and its fatal stops, the configuration
// read and written back, the command buttons, the authorisation toggle, the
// grid's colours, the console notifications, the countdown, the event log
// view and the Open button.
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <csignal>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "station/hostConfiguration.h"
#include "console/mainWindow.h"
#include "tests/console/consoleTestSupport.h"

using namespace dorvane;
using namespace dorvane::console;
using namespace dorvane::console::test;
using namespace dorvane::station;

namespace {

// Tests the main window end to end: each case builds a Bench, which writes a program directory,
// makes a host station from a WindowRig, shows the window and waits until its start-up finishes,
// stops or raises a box. Tests then press buttons with the mouse, or advance the rig's clock and
// call the window's timer slot, and inspect what the rig recorded (boxes, file dialogs, opened
// pages, server ports, link calls) along with widgets reached through Components. Cases that need
// hand-driven host cycles use startManual, which stops the system timer so that cycles come from
// tick. Most cases end with close, after which the configuration and lock files are read back from
// the directory. The last cases exercise LogView, shownText, withoutDisplay, QtDialogs and
// XdgPageOpener directly, with no Bench.
const std::uint8_t kDevice1[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x10, 0x01};
// A second device address, used where a test needs a device other than the one connectDevice sends
// by default.
const std::uint8_t kDevice2[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x10, 0x02};

// Maps each byte to the Latin-1 character of the same value, with no UTF-8 decoding, so that
// message constants held as std::string compare exactly with QStrings.
QString q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// A program directory, the stand-ins, and the station and window over them.
struct Bench {
    // rig is built from directory in the initialiser list, which depends on directory being
    // declared before rig below, since members are constructed in declaration order. A null config
    // writes no file, so defaults apply; an empty but non-null one such as "" writes an empty
    // file.
    explicit Bench(const QByteArray& config = QByteArray(), bool catalogue = true, QStringList arguments = {})
        : rig(directory, std::move(arguments)) {
        // Passing false leaves the catalogue out, so a case can write its own catalogue or none at
        // all.
        if (catalogue) directory.writeCatalogue();
        if (!config.isNull()) directory.writeConfig(config);
    }
    // Creates and shows the window; returns once the start-up has finished or stopped.
    TFMain& start() {
        // The station is made here rather than in the constructor, so a test can set the rig's
        // results and callbacks (opener result, server start result, onBox, onApply) between
        // constructing the Bench and starting it.
        station = rig.makeStation();
        window = std::make_unique<TFMain>(*station, rig.dialogs, rig.developmentDirectories);
        window->show();
        (void)QTest::qWaitFor(
            [this] { return window->startupDone() || window->shutdownDone() || !rig.dialogs.boxes.empty(); }, 5000);
        // Runs whatever the last start-up step posted, so the caller sees its effect.
        QCoreApplication::processEvents();
        return *window;
    }
    // Started, with the host cycle driven by hand on the test clock from here on.
    TFMain& startManual() {
        start();
        // The timer is stopped only after start, so the start-up itself runs with it; from here
        // each host cycle is a tick call.
        parts().TimerSys->stop();
        return *window;
    }
    Components parts() { return Components(*window); }
    // Moves the rig's clock by ms before calling the timer slot once, so that single host cycle
    // sees exactly that much elapsed time; the default is 1 ms.
    void tick(std::uint32_t ms = 1) {
        rig.clock.advance(ms);
        window->TimerSysTimer();
    }
    // Writes a plain image of the given number of blocks under the name the product rows use, then
    // loads it through the station; on failure QVERIFY2 prints the loader's message and returns
    // from this helper.
    void loadImage(int blocks = 4) {
        directory.write(QStringLiteral("V1.2.3.4_PROD.txt"), plainImage(blocks));
        std::string message;
        QVERIFY2(station->loadFirmware(true, false, directory.path() + "/V1.2.3.4_PROD.txt", "", message),
                 message.c_str());
    }
    // An admitted hello: the App Host becomes Connecting.
    void connectDevice(const std::uint8_t* device = kDevice1) {
        // The hello carries the device address and the station's current host address, so it is
        // admitted whatever address the configuration set.
        feed(*station, helloFrame(device, station->hostSettings().hostAddress, 3));
    }
    // A device record with the address's first byte (the others 0), the
    // build ("" for none) and the decision.
    void putRow(std::uint8_t first, const char* build, Decision update) {
        // Only the first address byte is set, so addresses sort by that byte. hasBuild comes from
        // a non-empty text; "3" gives build 3, while "" gives build 0 with hasBuild false, which
        // the grid shows as having no build.
        AdmissionRecord record;
        record.address[0] = first;
        record.hasBuild = *build != '\0';
        record.build = static_cast<std::uint32_t>(std::strtoul(build, nullptr, 10));
        record.decision = update;
        station->deviceRecords().put(record);
    }
    void close() {
        // Events are processed after close so that any queued shutdown work has run before the
        // caller checks the files.
        window->close();
        QCoreApplication::processEvents();
    }
    // Raw bytes of the configuration file, so tests can compare exact layout, including CRLF line
    // ends and untouched lines.
    QByteArray config() const { return directory.read(QStringLiteral("LoRaHost.cfg")); }
    bool lockExists() const { return directory.exists(QStringLiteral("Dorvane.lck")); }

    ProgramDirectory directory;
    WindowRig rig;
    // Members are destroyed in reverse order, so window, declared last, goes before station, to
    // which it holds a reference, and both go before the rig and the directory they use.
    std::unique_ptr<HostStation> station;
    std::unique_ptr<TFMain> window;
};

QColor cellColour(TFMain& w, int viewRow, int column) {
    // viewRow is a position in the view, which may be sorted, not an index into the device
    // records.
    DeviceGridView* view = Components(w).cxGridTableView;
    return view->data(view->index(viewRow, column), Qt::BackgroundRole).value<QColor>();
}

std::string cell(TFMain& w, int record, int column) {
    const DeviceRecords& records = w.station().deviceRecords();
    return record < records.count() ? deviceCell(records.record(record), column, w.station().timeText()) : "<none>";
}

}  // namespace

// Each private slot is a test case run in declaration order by QTEST_MAIN; a slot ending in _data
// supplies the rows for the slot of the same name.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithDefaultsAndWritesTheFileAtClose();
    void readsTheConfiguration();
    void writesBackFiveKeysAndKeepsEveryOtherLine();
    void supervisingPageAndControlServer_data();
    void supervisingPageAndControlServer();
    void failedControlServerStopsTheStartUpButLosesNoSetting();
    void loopbackAndSerialLinks();
    void fatalStops_data();
    void fatalStops();
    void buttonsWhileIdle();
    void buttonsWhileConnecting();
    void hotStartRunsTheTransferAndGiveUpEndsIt();
    void authorisationToggle();
    void hiddenAuthorisationAlwaysAuthorises();
    void cellColoursFollowTheViewAndTheUpdateText();
    void notifications_data();
    void notifications();
    void countdownText_data();
    void countdownText();
    void countdownGoesOnAcrossTheTickCountWrap();
    void vanishedMovesTheWindowOffScreen();
    void eventLogColoursAndNewestLine();
    void eventLogKeepsTheNewestLinesUpToItsBound();
    void eventLogWritesABurstAsOneEdit();
    void eventLogShowsTheSameWhenHiddenLinesAreReleasedLater();
    void openFlow_data();
    void openFlow();
    void openRefusedWhileConnecting();
    void portSelectionBox();
    void closeDuringTheStartUpStopsIt_data();
    void closeDuringTheStartUpStopsIt();
    void closeWhileAskingToGiveUpLeavesTheStackAlone();
    void serialPortWrittenBackOnlyWhenApplied_data();
    void serialPortWrittenBackOnlyWhenApplied();
    void shownTextKeepsPathsAndSystemTexts_data();
    void shownTextKeepsPathsAndSystemTexts();
    void withoutDisplayByPlatform_data();
    void withoutDisplayByPlatform();
    void pathsInBoxesAndLogLinesShowAsTyped();
    void pageOpenerNeverBlocksTheWindow_data();
    void pageOpenerNeverBlocksTheWindow();
};

void WindowTest::startsWithDefaultsAndWritesTheFileAtClose() {
    Bench b;
    TFMain& w = b.startManual();
    Components c(w);
    QVERIFY(w.startupDone());
    QVERIFY(!w.startupStopped());
    QVERIFY(b.rig.dialogs.boxes.empty());
    // The default host address when the configuration sets none; the empty-address case below
    // reads as the same last byte 1 with zeros before it.
    const std::uint8_t address[8] = {1, 2, 3, 4, 5, 6, 7, 1};
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(w.station().hostSettings().hostAddress), 8),
             QByteArray(reinterpret_cast<const char*>(address), 8));
    QCOMPARE(w.station().configuration().udpPort, 57000);
    QCOMPARE(w.station().hostSettings().peerPort, 56700);
    QCOMPARE(w.station().configuration().httpPort, 56700);
    QCOMPARE(c.seTimeOut->value(), 5);
    QCOMPARE(c.seTimeOut->minimum(), 1);
    QCOMPARE(c.seFault->value(), 100);
    QVERIFY(c.cxAuthorization->isHidden());
    QVERIFY(c.gbFault->isHidden());
    QVERIFY(!w.station().loopbackMode());
    QCOMPARE(w.station().hostSettings().transfertMode, 1);
    QCOMPARE(w.station().hostSettings().jammerMode, 1);
    QVERIFY(!w.station().hostSettings().technicianMode);
    QVERIFY(b.rig.opener.pages.empty());
    QVERIFY(b.rig.server.ports.empty());
    QCOMPARE(b.rig.links.applied, QStringList{QString()});  // serial mode, empty selection box
    QVERIFY(w.station().dongleCommands() == nullptr);
    QCOMPARE(w.station().image().version().configuration, kNoConfiguration);
    QVERIFY(b.lockExists());
    QCOMPARE(w.windowTitle(), QStringLiteral("Firmware Over The Air :: Dorvane"));
    QCOMPARE(w.size(), QSize(789, 522));

    // Before the first host cycle the panel shows the design text; the first
    // cycle's notification 2 replaces it.
    {
        // A second window over a fresh rig on the same directory, constructed but never shown or
        // ticked, so its panels still hold their design texts; it lives only in this block, so it
        // is gone before b.tick runs.
        WindowRig freshRig(b.directory);
        const auto freshStation = freshRig.makeStation();
        TFMain fresh(*freshStation, freshRig.dialogs);
        StatusPanels* panels = Components(fresh).sInfo;
        QCOMPARE(panels->panelText(3), QStringLiteral("Waiting for LoRa device to connect"));
        QCOMPARE(panels->panelText(0), QStringLiteral("No firmware file loaded"));
        QCOMPARE(panels->panelText(1), QStringLiteral("No firmware version"));
        QCOMPARE(panels->panelText(2), QStringLiteral("No cfg version"));
    }
    // The first host cycle: it runs the stack's start-up and sends notification 2, which replaces
    // the design text.
    b.tick();
    QVERIFY(w.station().appHost().firstCycleDone());
    QCOMPARE(c.sInfo->panelText(3), QStringLiteral("Waiting for LoRa devices to connect"));
    // Only the end of the line is compared, since the log puts a prefix before " : ".
    QVERIFY(c.reDisplay->lineText(0).endsWith(QStringLiteral(" : *** Assert debug initialization ***")));

    b.close();
    QVERIFY(w.shutdownDone());
    QVERIFY(!b.lockExists());
    // With no file to start from, the written file holds just the window's keys with defaults:
    // HOST Peer Port, Port and Time Out, SYSTEM COM empty in serial mode with nothing selected,
    // then DEBUG Success Rate.
    QCOMPARE(b.config(), QByteArray("[HOST]\nPeer Port=56700\nPort=57000\nTime Out=5\n[SYSTEM]\nCOM=\n[DEBUG]\n"
                                    "Success Rate=100\n"));
}

void WindowTest::readsTheConfiguration() {
    struct Case {
        const char* name;
        QByteArray config;
        std::function<QString(TFMain&)> probe;
        QString expected;
    };
    // The probe returns "hidden" when the toggle is hidden, else its text, so one expected string
    // covers both.
    auto authorisation = [](TFMain& w) {
        return Components(w).cxAuthorization->isHidden() ? QStringLiteral("hidden") : Components(w).cxAuthorization->text();
    };
    auto address = [](TFMain& w) {
        return QByteArray(reinterpret_cast<const char*>(w.station().hostSettings().hostAddress), 8).toHex();
    };
    // Numbers parse as decimal, as 0x hex or as $ hex, and clamp or truncate: 0xDEA8 is 57000 and
    // $DEA9 is 57001; Peer Port 65537 keeps its low 16 bits, giving 1; Success Rate 250 clamps to
    // the box's 100 and -4 to 0; Time Out 45 clamps to 30, and 0 rises to the minimum 1 unless
    // technician mode drops the minimum to 0.
    const Case cases[] = {
        {"Authorization=true is not a number", "[HOST]\nAuthorization=true\n", authorisation, "hidden"},
        {"Authorization=1 shows the toggle", "[HOST]\nAuthorization=1\n", authorisation, "Unauthorized"},
        {"names without case", "[host]\n  authorization  =  1  \n", authorisation, "Unauthorized"},
        {"hexadecimal port", "[HOST]\nPort=0xDEA8\n", [](TFMain& w) { return QString::number(w.station().configuration().udpPort); }, "57000"},
        {"dollar port", "[HOST]\nPort=$DEA9\n", [](TFMain& w) { return QString::number(w.station().configuration().udpPort); }, "57001"},
        {"peer port keeps 16 bits", "[HOST]\nPeer Port=65537\n",
         [](TFMain& w) { return QString::number(w.station().hostSettings().peerPort); }, "1"},
        {"HTTP port", "[HTTP]\nPort=8080\n", [](TFMain& w) { return QString::number(w.station().configuration().httpPort); }, "8080"},
        {"success rate into its box", "[DEBUG]\nSuccess Rate=250\n",
         [](TFMain& w) { return QString::number(Components(w).seFault->value()); }, "100"},
        {"negative success rate", "[DEBUG]\nSuccess Rate=-4\n",
         [](TFMain& w) { return QString::number(Components(w).seFault->value()); }, "0"},
        {"time out above the box", "[HOST]\nTime Out=45\n",
         [](TFMain& w) { return QString::number(Components(w).seTimeOut->value()); }, "30"},
        {"time out 0 outside technician mode", "[HOST]\nTime Out=0\n",
         [](TFMain& w) { return QString::number(Components(w).seTimeOut->value()); }, "1"},
        {"time out 0 in technician mode", "[HOST]\nTime Out=0\nTechnician Mode=1\n",
         [](TFMain& w) { return QString("%1/%2").arg(Components(w).seTimeOut->value()).arg(Components(w).seTimeOut->minimum()); }, "0/0"},
        {"time out -3 in technician mode", "[HOST]\nTime Out=-3\nTechnician Mode=1\n",
         [](TFMain& w) { return QString::number(Components(w).seTimeOut->value()); }, "0"},
        {"transfert and jammer modes keep 8 bits", "[DEVICE]\nTransfert Mode=258\nJammer Mode=0x101\n",
         [](TFMain& w) {
             // 258 is 0x102 and 0x101 is 257; keeping the low byte gives 2 and 1.
             return QString("%1/%2").arg(w.station().hostSettings().transfertMode).arg(w.station().hostSettings().jammerMode);
         },
         "2/1"},
        {"flags", "[HOST]\nStrict Configuration Update=1\nTechnician Mode=2\n[DEVICE]\nSoftware File UnJammed=-1\n",
         [](TFMain& w) {
             const HostSettings& s = w.station().hostSettings();
             // Technician Mode=2 and Software File UnJammed=-1 both come out as 1, as does Strict
             // Configuration Update=1.
             return QString("%1%2%3").arg(int(s.strictConfigurationUpdate)).arg(int(s.technicianMode)).arg(int(s.softwareFileUnJammed));
         },
         "111"},
        {"flags off by default", "",
         [](TFMain& w) {
             const HostSettings& s = w.station().hostSettings();
             return QString("%1%2%3").arg(int(s.strictConfigurationUpdate)).arg(int(s.technicianMode)).arg(int(s.softwareFileUnJammed));
         },
         "000"},
        {"full address", "[DEVICE]\nADDRESS=0x1122334455667788\n", address, "1122334455667788"},
        {"address without 0x loses two digits", "[DEVICE]\nADDRESS=1122334455667788\n", address, "2233445566778801"},
        {"empty address", "[DEVICE]\nADDRESS=\n", address, "0000000000000001"},
        {"loopback mode", "[DEBUG]\nHOST=1\n",
         [](TFMain& w) { return QString("%1/%2").arg(int(w.station().loopbackMode())).arg(int(!Components(w).gbFault->isHidden())); }, "1/1"},
    };
    // A fresh Bench per case, so no case sees another's file; a failing check returns from the
    // whole test, leaving the later cases unrun.
    for (const auto& c : cases) {
        Bench b(c.config);
        TFMain& w = b.start();
        QVERIFY2(w.startupDone(), c.name);
        QCOMPARE(c.probe(w), c.expected);
        b.close();
    }
}

void WindowTest::writesBackFiveKeysAndKeepsEveryOtherLine() {
    const QByteArray before =
        "; bench 3\r\n"
        "[HOST]\r\n"
        "Time Out = 45\r\n"
        "Authorization=0\r\n"
        "\r\n"
        "[HTTP]\r\n"
        "WebSite=\r\n"
        "Vanished=0\r\n"
        "[DEBUG]\r\n"
        "Success Rate=250\r\n"
        "[DEVICE]\r\n"
        "ADDRESS=0x1122334455667788";
    // The file has CRLF line ends, a comment line, a blank line, keys in sections the window never
    // writes, and no line end after its last line.
    Bench b(before);
    TFMain& w = b.start();
    Components c(w);
    // A Time Out outside the box's range comes back in range: the file never
    // keeps a value the window cannot show.
    QCOMPARE(c.seTimeOut->value(), 30);
    // Changes the two boxes the operator can edit, so the write-back has to carry new values
    // rather than the ones read.
    c.seTimeOut->setValue(12);
    c.seFault->setValue(70);
    // Serial mode applied a port during the start-up, so at close SYSTEM/COM takes the name the
    // link reports then, COM4.
    b.rig.links.name = QStringLiteral("COM4");
    b.close();
    // Five keys are written back: Time Out and Success Rate are replaced where they stand, without
    // the spaces the file had around "="; Peer Port and Port are added at the end of HOST, before
    // its blank line; a new SYSTEM section holding COM goes at the end. Every other line, and the
    // CRLF style, stays, and the last line gains its line end.
    QCOMPARE(b.config(),
             QByteArray("; bench 3\r\n"
                        "[HOST]\r\n"
                        "Time Out=12\r\n"
                        "Authorization=0\r\n"
                        "Peer Port=56700\r\n"
                        "Port=57000\r\n"
                        "\r\n"
                        "[HTTP]\r\n"
                        "WebSite=\r\n"
                        "Vanished=0\r\n"
                        "[DEBUG]\r\n"
                        "Success Rate=70\r\n"
                        "[DEVICE]\r\n"
                        "ADDRESS=0x1122334455667788\r\n"
                        "[SYSTEM]\r\n"
                        "COM=COM4\r\n"));

    // Left alone by the operator, an out-of-range Time Out goes back in range.
    Bench untouched("[HOST]\nTime Out=45\n");
    untouched.start();
    untouched.close();
    // The clamped 30 is written even though the operator never touched the box.
    QVERIFY(untouched.config().startsWith("[HOST]\nTime Out=30\n"));
}

void WindowTest::supervisingPageAndControlServer_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("pageOpened");  // empty: the opener is not asked
    QTest::addColumn<bool>("serverStarted");
    QTest::addColumn<QString>("authorisation");

    // A supervising page on the HTTP port 56999; the rows below vary whether it opens, a
    // command-line WebSite argument, and Server Without Page.
    const QByteArray page = "[HOST]\nAuthorization=1\n[HTTP]\nPort=56999\nWebSite=http://bench/page.html\n";
    QTest::newRow("page opens: server runs, toggle hidden")
        << page << QStringList{} << true << "http://bench/page.html" << true << "hidden";
    QTest::newRow("page fails: no server, toggle shown")
        << page << QStringList{} << false << "http://bench/page.html" << false << "Unauthorized";
    // The argument must start with "WebSite=" in that case exactly to replace the page; the
    // lower-case row keeps the file's page, and extra arguments such as "more" are ignored.
    QTest::newRow("argument replaces the page")
        << page << QStringList{"WebSite=http://other/"} << true << "http://other/" << true << "hidden";
    QTest::newRow("argument in other case is ignored")
        << page << QStringList{"website=http://other/"} << true << "http://bench/page.html" << true << "hidden";
    QTest::newRow("argument alone")
        << QByteArray("[HOST]\nAuthorization=1\n") << QStringList{"WebSite=http://x/", "more"} << true << "http://x/"
        << true << "hidden";
    QTest::newRow("no page: opener not asked, no server")
        << QByteArray("[HOST]\nAuthorization=1\n") << QStringList{} << true << "" << false << "Unauthorized";
    QTest::newRow("server without page, no page: server runs, toggle hidden")
        << QByteArray("[HOST]\nAuthorization=1\n[HTTP]\nServer Without Page=1\n") << QStringList{} << true << ""
        << true << "hidden";
    // With Server Without Page=1 the server runs even when the page fails to open, and the toggle
    // stays hidden.
    QTest::newRow("server without page, page fails: server runs, toggle hidden")
        << QByteArray(page + "Server Without Page=1\n") << QStringList{} << false << "http://bench/page.html" << true
        << "hidden";
}

void WindowTest::supervisingPageAndControlServer() {
    QFETCH(QByteArray, config);
    QFETCH(QStringList, arguments);
    QFETCH(bool, opens);
    QFETCH(QString, pageOpened);
    QFETCH(bool, serverStarted);
    QFETCH(QString, authorisation);
    Bench b(config, true, arguments);
    // Set before start, so the page opener reports this result to the start-up.
    b.rig.opener.result = opens;
    TFMain& w = b.start();
    Components c(w);
    QVERIFY(w.startupDone());
    if (pageOpened.isEmpty()) {
        QVERIFY(b.rig.opener.pages.empty());
    } else {
        QCOMPARE(b.rig.opener.pages.size(), std::size_t(1));
        QCOMPARE(q(b.rig.opener.pages[0]), pageOpened);
    }
    QCOMPARE(w.station().controlServerRunning(), serverStarted);
    // The last port handed to the control server must be the configured HTTP port.
    if (serverStarted) QCOMPARE(b.rig.server.ports.back(), w.station().configuration().httpPort);
    QCOMPARE(c.cxAuthorization->isHidden() ? QStringLiteral("hidden") : c.cxAuthorization->text(), authorisation);
    b.close();
}

void WindowTest::failedControlServerStopsTheStartUpButLosesNoSetting() {
    Bench b("[HTTP]\nWebSite=http://bench/\n[DEBUG]\nSuccess Rate=40\n[HOST]\nTime Out=9\n");
    b.rig.server.startResult = false;
    TFMain& w = b.start();
    Components c(w);
    // A server that fails to start gives one Error box with only OK, then the start-up stops and a
    // close is posted.
    QCOMPARE(b.rig.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(b.rig.dialogs.boxes[0].kind, BoxKind::Error);
    QCOMPARE(b.rig.dialogs.boxes[0].buttons, BoxButtons::Ok);
    QCOMPARE(b.rig.dialogs.boxes[0].text, std::string(kConfigCorruptedMessage));
    QTRY_VERIFY(w.shutdownDone());  // the posted close ran the shutdown
    QVERIFY(!w.isVisible());
    QVERIFY(!w.startupDone());
    QVERIFY(w.startupStopped());
    // Zero ticks: no host cycle ran, since the start-up stopped before the timer began.
    QCOMPARE(w.tickCount(), std::uint64_t(0));
    QVERIFY(!b.lockExists());
    // The success rate was not read before the stop, nor a port applied; the
    // file keeps its values (no port: empty) instead of the window's defaults.
    QCOMPARE(b.config(), QByteArray("[HTTP]\nWebSite=http://bench/\n[DEBUG]\nSuccess Rate=40\n[HOST]\nTime Out=9\n"
                                    "Peer Port=56700\nPort=57000\n[SYSTEM]\nCOM=\n"));
}

// Three runs: loopback listening, loopback failing, and serial mode with a dongle command file.
void WindowTest::loopbackAndSerialLinks() {
    {
        Bench b("[DEBUG]\nHOST=1\n[HOST]\nPort=57100\nPeer Port=56800\n");
        TFMain& w = b.start();
        Components c(w);
        QVERIFY(w.startupDone());
        QCOMPARE(b.rig.links.loopbackStarts.size(), std::size_t(1));
        // The loopback link gets the UDP port and the peer port, in that order, from the HOST
        // section.
        QCOMPARE(b.rig.links.loopbackStarts[0], (std::pair<std::uint16_t, std::uint16_t>(57100, 56800)));
        QVERIFY(b.rig.links.applied.isEmpty());  // no serial port in loopback mode
        QVERIFY(!c.gbFault->isHidden());
        b.close();
    }
    {
        // The operator is told when the loopback link cannot listen; the program runs on.
        Bench b("[DEBUG]\nHOST=1\n");
        // Listening fails; the start-up still completes, keeps its lock file and shows one box.
        b.rig.links.loopbackResult = false;
        TFMain& w = b.start();
        Components c(w);
        QTRY_VERIFY(w.startupDone());
        QCOMPARE(b.rig.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(b.rig.dialogs.boxes[0].text, std::string(kLoopbackFailedMessage));
        QVERIFY(b.lockExists());
        b.close();
    }
    {
        // Serial mode: the selection is applied with the dongle command list.
        Bench b;
        // The command file's CRLF lines reach the link without their line ends, as the comparison
        // below shows.
        b.directory.write(QStringLiteral("LoRaDongle.cfg"), "ATS502=1\r\nATS503=2\r\n");
        TFMain& w = b.start();
        Components c(w);
        QVERIFY(w.station().dongleCommands() != nullptr);
        QCOMPARE(b.rig.links.appliedWithCommands.size(), std::size_t(1));
        QCOMPARE(b.rig.links.appliedWithCommands[0], (QStringList{"ATS502=1", "ATS503=2"}));
        QVERIFY(b.rig.links.loopbackStarts.empty());
        QVERIFY(c.cbFoTaPortList->currentText().isEmpty());
        b.close();
        QVERIFY(w.station().dongleCommands() == nullptr);  // discarded at shutdown
    }
}

void WindowTest::fatalStops_data() {
    QTest::addColumn<bool>("catalogue");
    QTest::addColumn<QByteArray>("catalogueText");
    QTest::addColumn<bool>("heldLock");
    QTest::addColumn<QString>("message");
    // Three start-up stops: catalogue file absent, catalogue present but empty, and another
    // process holding the lock file.
    QTest::newRow("missing catalogue") << false << QByteArray() << false
                                       << q(firmware::kCatalogueMissingMessage);
    QTest::newRow("empty catalogue") << true << QByteArray("") << false << q(firmware::kCatalogueCorruptedMessage);
    QTest::newRow("lock file of a running instance")
        << true << QByteArray(kCatalogueText) << true << q(kAlreadyRunningMessage);
}

void WindowTest::fatalStops() {
    QFETCH(bool, catalogue);
    QFETCH(QByteArray, catalogueText);
    QFETCH(bool, heldLock);
    QFETCH(QString, message);
    // No catalogue is written here; the row decides whether one exists and what it holds.
    Bench b(QByteArray(), false);
    if (catalogue) b.directory.write(QStringLiteral("LoRaHostEmbeddedProducts.json"), catalogueText);
    // A running instance holds its lock file locked.
    int held = -1;
    // Closes the descriptor when the test returns, even after a failing check, which drops the
    // lock.
    const auto release = qScopeGuard([&] {
        if (held >= 0) ::close(held);
    });
    if (heldLock) {
        b.directory.write(QStringLiteral("Dorvane.lck"), "");
        // O_CLOEXEC keeps any child process the window starts from inheriting this descriptor and
        // with it the lock.
        held = ::open(QFile::encodeName(b.directory.file(QStringLiteral("Dorvane.lck"))).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);
        // An exclusive, non-blocking lock that must succeed, since nothing else holds the file
        // yet; the window's start-up then meets it held.
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    TFMain& w = b.start();
    Components c(w);
    QCOMPARE(b.rig.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(b.rig.dialogs.boxes[0].kind, BoxKind::Error);
    QCOMPARE(q(b.rig.dialogs.boxes[0].text), message);
    // The window is still there behind the box; the close comes from the posted request.
    QVERIFY(!b.lockExists() || heldLock);
    QTRY_VERIFY(w.shutdownDone());
    QVERIFY(!w.isVisible());
    QCOMPARE(w.tickCount(), std::uint64_t(0));
    QVERIFY(w.startupStopped());  // the program is to end with a failure
    // A lock file this run did not create stays: it may be another running
    // instance's.
    QCOMPARE(b.lockExists(), heldLock);
    // The configuration is still written at shutdown after a fatal stop, with its defaults.
    QVERIFY(b.config().startsWith("[HOST]\nPeer Port=56700\n"));

    // A second bench with a catalogue and no held lock starts normally in the same process after
    // the stopped one.
    Bench again(QByteArray(), true);
    again.directory.writeCatalogue();
    QVERIFY(again.start().startupDone());
    again.close();
}

void WindowTest::buttonsWhileIdle() {
    Bench b;
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    auto& boxes = b.rig.dialogs.boxes;

    // Hot Start: the "inactive" error box, whatever the grid shows.
    b.putRow(0x01, "3", Decision::Yes);
    // Any mouse button counts as a press here; right, left and middle are all used below.
    QTest::mousePress(c.cxStart, Qt::RightButton);
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].kind, BoxKind::Error);
    QCOMPARE(boxes[0].text, std::string(kInactiveMessage));

    // Give Up: nothing at all.
    QTest::mousePress(c.cxGiveUp, Qt::LeftButton);
    QCOMPARE(boxes.size(), std::size_t(1));

    // Help: the program's version.
    QTest::mousePress(c.cxHelp, Qt::MiddleButton);
    QCOMPARE(boxes.size(), std::size_t(2));
    QCOMPARE(boxes[1].kind, BoxKind::Information);
    QCOMPARE(boxes[1].text, std::string("Software version V1.0.0.0\r\nWritten by Tarvinel"));

    // Clean: grid and log emptied.
    b.putRow(0x02, "3", Decision::No);
    QCOMPARE(c.cxGridTableView->rowCount(), 2);
    QVERIFY(c.reDisplay->lineCount() > 0);
    QTest::mousePress(c.cxClean, Qt::LeftButton);
    QCOMPARE(w.station().deviceRecords().count(), 0);
    QCOMPARE(c.cxGridTableView->rowCount(), 0);
    QCOMPARE(c.reDisplay->lineCount(), 0);
    QCOMPARE(boxes.size(), std::size_t(2));

    // A button reacts to the press; a release or a keyboard press does nothing.
    QTest::mouseRelease(c.cxStart, Qt::LeftButton);
    QTest::keyClick(c.cxStart, Qt::Key_Space);
    QCOMPARE(boxes.size(), std::size_t(2));

    // Quit with the right mouse button quits.
    QTest::mousePress(c.cxBPQuit, Qt::RightButton);
    QVERIFY(w.shutdownDone());
    QVERIFY(!w.isVisible());
}

void WindowTest::buttonsWhileConnecting() {
    Bench b("[DEVICE]\nTransfert Mode=0\n");
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    b.loadImage();
    // The device is admitted because the authorisation toggle is hidden, which counts as
    // authorised, and an image is loaded.
    b.connectDevice();
    QVERIFY(w.station().appHost().isConnecting());
    auto& boxes = b.rig.dialogs.boxes;
    // Remembered so the refused Clean below can be shown to leave the log alone.
    const int lines = c.reDisplay->lineCount();

    QTest::mousePress(c.cxBPQuit, Qt::LeftButton);
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].kind, BoxKind::Error);
    QCOMPARE(boxes[0].text, std::string(kRunningMessage));
    QVERIFY(!w.shutdownDone());

    QTest::mousePress(c.cxClean, Qt::LeftButton);
    QCOMPARE(boxes.size(), std::size_t(2));
    QCOMPARE(boxes[1].kind, BoxKind::Information);
    QCOMPARE(boxes[1].text, std::string(kCantCleanMessage));
    // The connected device's row stays, since Clean is refused while connecting.
    QCOMPARE(w.station().deviceRecords().count(), 1);
    QCOMPARE(c.reDisplay->lineCount(), lines);

    // Give Up asks; Cancel leaves the transfer pending, and the protocol runs
    // while the question is open.
    b.rig.dialogs.boxAnswers = {false};
    std::uint64_t ticksDuringBox = 0;
    // Runs while the question is open: one host cycle, proving the protocol is not stalled behind
    // the box.
    b.rig.dialogs.onBox = [&] {
        const std::uint64_t before = w.tickCount();
        b.tick();
        ticksDuringBox = w.tickCount() - before;
    };
    QTest::mousePress(c.cxGiveUp, Qt::LeftButton);
    QCOMPARE(boxes.size(), std::size_t(3));
    QCOMPARE(boxes[2].kind, BoxKind::Information);
    QCOMPARE(boxes[2].buttons, BoxButtons::OkCancel);
    QCOMPARE(boxes[2].text, std::string(kAbortQuestion));
    QCOMPARE(ticksDuringBox, std::uint64_t(1));
    QVERIFY(w.station().appHost().isConnecting());
    b.rig.dialogs.onBox = nullptr;

    // True answers OK: the transfer is given up, the App Host goes idle and the controls come
    // back.
    b.rig.dialogs.boxAnswers = {true};
    QTest::mousePress(c.cxGiveUp, Qt::LeftButton);
    QVERIFY(!w.station().appHost().isActive());
    QCOMPARE(c.sInfo->panelText(3), q(kWaitingText));
    QVERIFY(c.seTimeOut->isEnabled());

    // Idle again: Quit closes.
    QTest::mousePress(c.cxBPQuit, Qt::LeftButton);
    QVERIFY(w.shutdownDone());
}

void WindowTest::hotStartRunsTheTransferAndGiveUpEndsIt() {
    Bench b("[DEVICE]\nTransfert Mode=0\n[HOST]\nAuthorization=1\n");
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    b.loadImage(8);
    // Authorised before the device arrives so its hello is admitted.
    QTest::mousePress(c.cxAuthorization, Qt::LeftButton);
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Authorized"));
    b.connectDevice();
    QVERIFY(w.station().appHost().isConnecting());
    // The connecting phase has written several lines, so the empty log after the start shows it
    // was cleared.
    QVERIFY(c.reDisplay->lineCount() > 6);

    // The press only queues the start; the box list stays empty and the state changes on the next
    // cycle.
    QTest::mousePress(c.cxStart, Qt::LeftButton);
    QVERIFY(b.rig.dialogs.boxes.empty());
    QVERIFY(w.station().appHost().isConnecting());  // the start comes with the next host cycle
    b.tick();
    QCOMPARE(w.station().appHost().state(), AppHost::kTransferring);
    QVERIFY(c.cxProgressBar->isVisible());
    QCOMPARE(c.cxProgressBar->value(), 0);
    QCOMPARE(c.cxProgressBar->maximum(), 9);  // eight data blocks and the closing one
    QCOMPARE(c.reDisplay->lineCount(), 0);  // the log of a transfer starts empty
    // The fourth panel shows the time the transfer has left.
    QVERIFY2(QRegularExpression("^About \\d+min \\d+sec left$").match(c.sInfo->panelText(3)).hasMatch(),
             qPrintable(c.sInfo->panelText(3)));
    // The progress bar, which lies over that panel, carries it too.
    QCOMPARE(c.cxProgressBar->format(), QStringLiteral("%p% - ") + c.sInfo->panelText(3));
    // The grid's column after the nine: the device's step, refreshed while
    // the transfer runs; the records keep their nine cells.
    QCOMPARE(c.cxGridTableView->columnCount(), 10);
    QCOMPARE(c.cxGridTableView->headerData(9, Qt::Horizontal).toString(), QStringLiteral("Progress"));
    // A further cycle refreshes the Progress column from the device's current step.
    b.tick();
    QCOMPARE(c.cxGridTableView->index(0, 9).data().toString(), QStringLiteral("HER"));
    QCOMPARE(deviceCells(w.station().deviceRecords().record(0), w.station().timeText()).size(), 9u);

    // Hot Start during the transfer: nothing, and no box.
    QTest::mousePress(c.cxStart, Qt::LeftButton);
    QVERIFY(b.rig.dialogs.boxes.empty());
    QCOMPARE(w.station().appHost().state(), AppHost::kTransferring);

    // Closing is refused by Quit, not by the close box.
    QTest::mousePress(c.cxBPQuit, Qt::LeftButton);
    // Quit during a transfer does nothing at all; the window stays open.
    QVERIFY(!w.shutdownDone());

    b.rig.dialogs.boxAnswers = {true};
    QTest::mousePress(c.cxGiveUp, Qt::LeftButton);
    QVERIFY(!w.station().appHost().isActive());
    QVERIFY(!c.cxProgressBar->isVisible());
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Unauthorized"));  // a fresh authorisation for the next one
    QVERIFY(c.reDisplay->lineText(c.reDisplay->lineCount() - 1).endsWith(
        QStringLiteral("SSTP - App Host : Download has been given up by user !!")));
    // After giving up, the Progress column shows "given up" instead of a step.
    QCOMPARE(c.cxGridTableView->index(0, 9).data().toString(), QStringLiteral("given up"));
    QCOMPARE(c.sInfo->panelText(3), QStringLiteral("Waiting for LoRa devices to connect"));
    // The bar's format goes back to the bare percentage.
    QCOMPARE(c.cxProgressBar->format(), QStringLiteral("%p%"));
    b.close();
}

void WindowTest::authorisationToggle() {
    Bench b("[DEVICE]\nTransfert Mode=0\n[HOST]\nAuthorization=1\n");
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    b.loadImage();
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Unauthorized"));
    // Unauthorized face is sky blue with red text; Authorized is red with yellow text.
    QCOMPARE(c.cxAuthorization->faceColour(), QColor(166, 202, 240));
    QCOMPARE(c.cxAuthorization->textColour(), QColor(255, 0, 0));
    QVERIFY(!w.isAuthorised());

    // An eligible device while unauthorised: "Off", not admitted.
    b.connectDevice(kDevice2);
    QCOMPARE(cell(w, 0, kColUpdate), std::string("Off"));
    QVERIFY(!w.station().appHost().isActive());

    // The right button toggles just as the left does.
    QTest::mousePress(c.cxAuthorization, Qt::RightButton);
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Authorized"));
    QCOMPARE(c.cxAuthorization->faceColour(), QColor(255, 0, 0));
    QCOMPARE(c.cxAuthorization->textColour(), QColor(255, 255, 0));
    QVERIFY(w.isAuthorised());
    QTest::mousePress(c.cxAuthorization, Qt::LeftButton);
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Unauthorized"));
    // A second press sets it back to Authorized before the next device arrives.
    QTest::mousePress(c.cxAuthorization, Qt::LeftButton);

    // Authorised now, so this hello is admitted and the App Host becomes Connecting.
    b.connectDevice();
    QVERIFY(w.station().appHost().isConnecting());
    QVERIFY(!c.cxAuthorization->isEnabled());  // disabled while devices are pending
    // Withdrawing is ignored while the App Host is active, yet reported as done.
    QVERIFY(w.setAuthorisation(false));
    QVERIFY(w.isAuthorised());
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Authorized"));
    b.close();
}

void WindowTest::hiddenAuthorisationAlwaysAuthorises() {
    Bench b("[DEVICE]\nTransfert Mode=0\n");
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    QVERIFY(c.cxAuthorization->isHidden());
    // With the toggle hidden, both calls report false, and the window stays authorised either way.
    QVERIFY(!w.setAuthorisation(false));
    QVERIFY(!w.setAuthorisation(true));
    QVERIFY(w.isAuthorised());
    b.loadImage();
    b.connectDevice();
    // Admitted straight away: the Update cell reads Yes without any press of the toggle.
    QCOMPARE(cell(w, 0, kColUpdate), std::string("Yes"));
    QVERIFY(w.station().appHost().isConnecting());
    b.rig.dialogs.boxAnswers = {true};
    QTest::mousePress(c.cxGiveUp, Qt::LeftButton);  // notification 2: still authorised
    QVERIFY(w.isAuthorised());
    b.close();
}

void WindowTest::cellColoursFollowTheViewAndTheUpdateText() {
    Bench b;
    TFMain& w = b.startManual();
    Components c(w);
    // The grid's line colour is read back through the style hint the grid answers.
    const auto lineColour = [&] {
        return QColor::fromRgba(static_cast<QRgb>(c.cxGrid->style()->styleHint(QStyle::SH_Table_GridLineColor)));
    };
    // Silver before any device row exists.
    QCOMPARE(lineColour(), QColor(192, 192, 192));
    struct Row {
        std::uint8_t address;
        const char* build;
        Decision update;
    };
    // Records are kept in the order they are put, so record 0 is 0x05 and record 4, the newest, is
    // 0x01 without a build.
    const Row rows[] = {
        {0x05, "3", Decision::Off}, {0x04, "3", Decision::Off}, {0x03, "3", Decision::Yes},
        {0x02, "3", Decision::No},  {0x01, "", Decision::Yes},
    };
    for (const auto& r : rows) b.putRow(r.address, r.build, r.update);
    QCOMPARE(lineColour(), QColor(0, 0, 255));  // blue from the first device on
    QCOMPARE(c.cxGrid->currentIndex().row(), 4);  // the newest row is the current one
    // Rows alternate by view position: even rows sky blue, odd rows the palette's Light colour.
    const QColor skyBlue(166, 202, 240);
    const QColor light = w.palette().color(QPalette::Light);
    QCOMPARE(cellColour(w, 0, kColTime), skyBlue);
    QCOMPARE(cellColour(w, 1, kColTime), light);
    // Update colours: Off orange, Yes red, No pale green, and a row with no build keeps the row
    // colour, as row 4 does.
    QCOMPARE(cellColour(w, 0, kColUpdate), QColor(255, 128, 0));  // "Off": orange
    QCOMPARE(cellColour(w, 1, kColUpdate), QColor(255, 128, 0));  // "Off" on the other row colour
    QCOMPARE(cellColour(w, 2, kColUpdate), QColor(255, 0, 0));
    QCOMPARE(cellColour(w, 3, kColUpdate), QColor(192, 220, 192));
    QCOMPARE(cellColour(w, 4, kColUpdate), skyBlue);  // no build: the row's colour
    QCOMPARE(cellColour(w, 2, kColType), skyBlue);

    // Cells are read-only to the operator.
    QVERIFY(!(c.cxGridTableView->flags(c.cxGridTableView->index(0, kColAddress)) & Qt::ItemIsEditable));

    // Sorting the view by Address: the records keep their order; the row
    // colours follow the positions in the view.
    c.cxGrid->sortByColumn(kColAddress, Qt::AscendingOrder);
    QCOMPARE(cell(w, 0, kColAddress), std::string("0x0500000000000000"));
    QCOMPARE(c.cxGridTableView->index(0, kColAddress).data().toString(), QStringLiteral("0x0100000000000000"));
    // 0x01 sits at view row 0, an even row, and has no build, so it shows the even-row colour.
    QCOMPARE(cellColour(w, 0, kColUpdate), skyBlue);               // 0x01, no build
    QCOMPARE(cellColour(w, 1, kColUpdate), QColor(192, 220, 192));  // 0x02 "No"
    QCOMPARE(cellColour(w, 1, kColTime), light);
    // A row put while sorted lands in its sorted place in the view, at the
    // end of the records, and is the current row.
    b.putRow(0x00, "", Decision::No);
    QCOMPARE(w.station().deviceRecords().count(), 6);
    QCOMPARE(cell(w, 5, kColAddress), std::string("0x0000000000000000"));
    QCOMPARE(c.cxGridTableView->index(0, kColAddress).data().toString(), QStringLiteral("0x0000000000000000"));
    QCOMPARE(c.cxGrid->currentIndex().row(), 0);
    // A device's new row replaces its old one, at the end.
    b.putRow(0x04, "3", Decision::No);
    QCOMPARE(w.station().deviceRecords().count(), 6);
    QCOMPARE(cell(w, 5, kColAddress), std::string("0x0400000000000000"));
    QCOMPARE(c.cxGridTableView->rowCount(), 6);
    // Removing record 0 drops 0x05, so record 0 becomes 0x03 and the view loses a row.
    QVERIFY(w.station().deviceRecords().remove(0));
    QCOMPARE(cell(w, 0, kColAddress), std::string("0x0300000000000000"));
    QCOMPARE(c.cxGridTableView->rowCount(), 5);
    // Five records remain, so index 7 is out of range and remove reports false.
    QVERIFY(!w.station().deviceRecords().remove(7));
    b.close();
}

void WindowTest::notifications_data() {
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("controlsEnabled");
    QTest::addColumn<bool>("progressShown");
    QTest::addColumn<bool>("logCleared");
    // Notification 0 blanks the fourth panel and disables the controls; 1 enables them, shows the
    // bar at 0 and clears the log; 2 shows the waiting text and enables the controls.
    QTest::newRow("0 devices pending") << 0 << "" << false << false << false;
    QTest::newRow("1 transfer started") << 1 << "" << true << true << true;
    QTest::newRow("2 idle") << 2 << "Waiting for LoRa devices to connect" << true << false << false;
}

void WindowTest::notifications() {
    QFETCH(int, event);
    QFETCH(QString, panel);
    QFETCH(bool, controlsEnabled);
    QFETCH(bool, progressShown);
    QFETCH(bool, logCleared);
    Bench b("[HOST]\nAuthorization=1\n");
    TFMain& w = b.startManual();
    Components c(w);
    // Authorised first, so the last check can show which notification withdraws it.
    QTest::mousePress(c.cxAuthorization, Qt::LeftButton);
    QCOMPARE(c.cxAuthorization->text(), QStringLiteral("Authorized"));
    // A line, a design panel text and a half-way bar are set so that clearing, replacing and
    // resetting each become visible.
    w.station().eventLog().line("before");
    c.sInfo->setPanelText(3, "design");
    c.cxProgressBar->setRange(0, 10);
    c.cxProgressBar->setPosition(5);
    w.station().notify(static_cast<std::uint8_t>(event));  // as the App Host sends it
    QCOMPARE(c.sInfo->panelText(3), panel);
    // The time-out box, flash size box, port box and toggle are enabled or disabled together.
    for (QWidget* control : {static_cast<QWidget*>(c.seTimeOut), static_cast<QWidget*>(c.cxCBFlashSize),
                             static_cast<QWidget*>(c.cbFoTaPortList), static_cast<QWidget*>(c.cxAuthorization)})
        QCOMPARE(control->isEnabled(), controlsEnabled);
    QCOMPARE(c.cxProgressBar->isVisible(), progressShown);
    if (progressShown) QCOMPARE(c.cxProgressBar->value(), 0);
    QCOMPARE(c.reDisplay->lineCount() == 0, logCleared);
    // Idle asks for a fresh authorisation.
    QCOMPARE(c.cxAuthorization->text(), QString(event == 2 ? "Unauthorized" : "Authorized"));
    b.close();
}

void WindowTest::countdownText_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<QString>("text");
    // A firmware package starts minutes x 60,000 - 30,000 ms after the first admission.
    QTest::newRow("5 min at once") << 5 << 0 << "Downloading firmware to LoRa device(s) in 4min 30sec";
    QTest::newRow("5 min, 1 ms later") << 5 << 1 << "Downloading firmware to LoRa device(s) in 4min 29sec";
    QTest::newRow("59,999 ms left") << 2 << 30001 << "Downloading firmware to LoRa device(s) in 0min 59sec";
    QTest::newRow("60,000 ms left") << 2 << 30000 << "Downloading firmware to LoRa device(s) in 1min 0sec";
}

void WindowTest::countdownText() {
    QFETCH(int, minutes);
    QFETCH(int, elapsed);
    QFETCH(QString, text);
    Bench b("[DEVICE]\nTransfert Mode=0\n");
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    b.loadImage();
    // Sets the package delay in minutes before the device arrives.
    c.seTimeOut->setValue(minutes);
    b.rig.clock.advance(1000);  // the last refresh is a second old
    b.connectDevice();
    QVERIFY(w.station().appHost().isConnecting());
    // Right after the hello, notification 0 has blanked the panel.
    QCOMPARE(c.sInfo->panelText(3), QString());
    // The elapsed time goes by in one cycle; since the last refresh is at least a second old, this
    // cycle writes the countdown.
    b.tick(static_cast<std::uint32_t>(elapsed));
    QCOMPARE(c.sInfo->panelText(3), text);
    // Not refreshed again within the second.
    b.tick(900);
    QCOMPARE(c.sInfo->panelText(3), text);
    b.close();
}

void WindowTest::countdownGoesOnAcrossTheTickCountWrap() {
    Bench b("[DEVICE]\nTransfert Mode=0\n");
    TFMain& w = b.startManual();
    Components c(w);
    // 0xFFFFF000 is 4,096 ms below the point where the 32-bit count wraps to 0.
    b.rig.clock.set(0xFFFFF000u);
    b.tick();
    b.loadImage();
    // Outside Connecting the timer leaves the panel alone.
    c.sInfo->setPanelText(3, "left alone");
    // Not connecting yet, so two seconds pass without the timer touching the panel.
    b.tick(2000);
    QCOMPARE(c.sInfo->panelText(3), QStringLiteral("left alone"));

    b.connectDevice();
    b.tick(1000);  // the reference is now just below the wrap
    // 270,000 - 1,000 = 269,000 ms left, shown as 4min 29sec.
    QCOMPARE(c.sInfo->panelText(3), QStringLiteral("Downloading firmware to LoRa device(s) in 4min 29sec"));
    // Two seconds without a tick (a modal box, a busy moment) across the wrap
    // of the 32-bit tick count: the text is refreshed all the same.
    b.tick(2000);
    QVERIFY(b.rig.clock.now() < 0x10000u);
    QCOMPARE(c.sInfo->panelText(3), QStringLiteral("Downloading firmware to LoRa device(s) in 4min 27sec"));
    b.tick(1000);
    QCOMPARE(c.sInfo->panelText(3), QStringLiteral("Downloading firmware to LoRa device(s) in 4min 26sec"));
    b.close();
}

void WindowTest::vanishedMovesTheWindowOffScreen() {
    {
        Bench b("[HTTP]\nVanished=1\n");
        TFMain& w = b.start();
        Components c(w);
        // Not started by hand, so the system timer drives the cycles; more than one tick shows it
        // keeps running out of sight.
        QTRY_VERIFY(w.tickCount() > 1);  // and the window goes on working
        // Out of sight, up and to the left of the screen (the offscreen
        // platform settles the frame a border's width from where it was put).
        QVERIFY(w.geometry().right() < 0);
        QVERIFY(w.geometry().bottom() < 0);
        QVERIFY(w.pos().x() <= -w.width());
        QVERIFY(w.pos().y() <= -w.height());
        QVERIFY(w.isVisible());
        QVERIFY(w.station().appHost().firstCycleDone());
        b.close();
    }
    {
        Bench b("[HTTP]\nVanished=0\n");
        TFMain& w = b.start();
        Components c(w);
        QTRY_VERIFY(w.tickCount() > 1);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Without Vanished the window is centred in the primary screen's available area.
        QCOMPARE(w.pos(), area.center() - QPoint(w.width() / 2, w.height() / 2));
        b.close();
    }
}

void WindowTest::eventLogColoursAndNewestLine() {
    Bench b;
    TFMain& w = b.startManual();
    Components c(w);
    // The first cycle writes the stack's start-up lines, whose colours are checked next.
    b.tick();  // the stack's start-up lines
    LogView& log = *c.reDisplay;
    QCOMPARE(log.lineColour(0), QColor(0, 0, 0));  // "*** Assert debug initialization ***"
    QCOMPARE(log.lineColour(1), QColor(0, 0, 0));  // the version line
    const QColor highlight = w.palette().color(QPalette::Highlight);
    QVERIFY(log.lineText(2).endsWith(QStringLiteral("SSTP App Host - Initialization")));
    QCOMPARE(log.lineColour(2), highlight);
    QCOMPARE(log.lineColour(5), highlight);

    // This line's text gives purple.
    w.station().eventLog().line("SSTP - App Host : MSG HES RCV + Status 'Succeeded'");
    QCOMPARE(log.lineColour(log.lineCount() - 1), QColor(128, 0, 128));
    w.station().eventLog().line("SSTP - Mac : Write Error");  // no keyword: the colour of the line before
    QCOMPARE(log.lineColour(log.lineCount() - 1), QColor(128, 0, 128));
    w.station().eventLog().print(1, "Initialization of ELO n\xB0%u", 3u);
    QCOMPARE(log.lineColour(log.lineCount() - 1), QColor(0, 0, 128));
    // The literal is split after the escape because "\xB03" would read as one hex escape; \xB0 is
    // the Latin-1 degree sign and shows as that character.
    QVERIFY(log.lineText(log.lineCount() - 1).endsWith(QString::fromLatin1("Initialization of ELO n\xB0" "3")));

    // Each log colour maps to a fixed RGB value, except Highlight, which follows the palette.
    const struct {
        LogColour colour;
        QColor rgb;
    } colours[] = {{LogColour::Navy, {0, 0, 128}},   {LogColour::Teal, {0, 128, 128}},
                   {LogColour::Purple, {128, 0, 128}}, {LogColour::Green, {0, 128, 0}},
                   {LogColour::Olive, {128, 128, 0}},  {LogColour::Fuchsia, {255, 0, 255}},
                   {LogColour::Black, {0, 0, 0}},      {LogColour::Highlight, highlight}};
    for (const auto& c : colours) {
        log.appendLine("x", c.colour);
        QCOMPARE(log.lineColour(log.lineCount() - 1), c.rgb);
    }

    // The newest line is brought into sight once the burst is over.
    for (int i = 0; i < 300; ++i) w.station().eventLog().print(1, "line %d", i);
    QCoreApplication::processEvents();
    // At the end of the range: the newest line is in sight.
    QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    QVERIFY(log.verticalScrollBar()->maximum() > 0);
    b.close();
}

void WindowTest::eventLogWritesABurstAsOneEdit() {
    // A bound of 50 lines with 10 more allowed before trimming, per the next test's rule.
    LogView log(nullptr, 50, 10);
    int edits = 0;
    // Each contentsChange signal counts as one edit to the document.
    QObject::connect(log.document(), &QTextDocument::contentsChange, [&edits](int, int, int) { ++edits; });
    const LogColour colours[] = {LogColour::Navy, LogColour::Teal, LogColour::Purple, LogColour::Black};
    const QColor rgb[] = {{0, 0, 128}, {0, 128, 128}, {128, 0, 128}, {0, 0, 0}};
    char text[32];
    for (int i = 0; i < 25; ++i) {
        std::snprintf(text, sizeof text, "line %d", i);
        log.appendLine(i == 7 ? "" : text, colours[i % 4]);
    }
    QCOMPARE(edits, 0);  // nothing in the view until the event loop runs
    QCoreApplication::processEvents();
    // All 25 waiting lines go in as one edit.
    QCOMPARE(edits, 1);
    QCOMPARE(log.lineCount(), 25);
    for (int i = 0; i < 25; ++i) {
        QCOMPARE(log.lineText(i), i == 7 ? QString() : QStringLiteral("line %1").arg(i));
        QCOMPARE(log.lineColour(i), rgb[i % 4]);
    }
    // The next burst goes past the bound: one edit for the lines, one to
    // drop the oldest.
    for (int i = 25; i < 65; ++i) {
        std::snprintf(text, sizeof text, "line %d", i);
        log.appendLine(text, colours[i % 4]);
    }
    QCoreApplication::processEvents();
    QCOMPARE(edits, 3);
    QCOMPARE(log.lineCount(), 50);
    QCOMPARE(log.lineText(0), QStringLiteral("line 15"));
    QCOMPARE(log.lineColour(0), rgb[15 % 4]);
    QCOMPARE(log.lineText(49), QStringLiteral("line 64"));
    QCOMPARE(log.lineColour(49), rgb[64 % 4]);
    // A burst with no event loop at all still keeps to the bound.
    for (int i = 65; i < 1000; ++i) {
        std::snprintf(text, sizeof text, "line %d", i);
        log.appendLine(text, colours[i % 4]);
        QVERIFY(log.document()->blockCount() <= 60);
    }
    QCOMPARE(log.lineText(log.lineCount() - 1), QStringLiteral("line 999"));
    // Anywhere from the bound to the bound plus the chunk, depending on where the last trim left
    // it.
    QVERIFY(log.lineCount() >= 50 && log.lineCount() <= 60);
    // Cleared: the lines still waiting go too.
    log.appendLine("waiting", LogColour::Navy);
    log.clearLog();
    QCoreApplication::processEvents();
    QCOMPARE(log.lineCount(), 0);
}

void WindowTest::eventLogKeepsTheNewestLinesUpToItsBound() {
    // The default view keeps 200,000 lines.
    QCOMPARE(LogView().maxLines(), 200000);
    // The same rule on a small bound: at least the newest 50 lines, the
    // oldest dropped 10 at a time.
    LogView log(nullptr, 50, 10);
    char text[32];
    // Sixty lines fit: 50 plus the chunk of 10.
    for (int i = 0; i < 60; ++i) {
        std::snprintf(text, sizeof text, "line %d", i);
        log.appendLine(text, i % 2 ? LogColour::Navy : LogColour::Teal);
    }
    QCOMPARE(log.lineCount(), 60);
    log.appendLine("line 60", LogColour::Green);
    QCOMPARE(log.lineCount(), 50);
    QCOMPARE(log.lineText(0), QStringLiteral("line 11"));
    QCOMPARE(log.lineColour(0), QColor(0, 0, 128));
    QCOMPARE(log.lineText(49), QStringLiteral("line 60"));
    QCOMPARE(log.lineColour(49), QColor(0, 128, 0));
    log.clearLog();
    QCOMPARE(log.lineCount(), 0);
    log.appendLine("first", LogColour::Navy);
    QCOMPARE(log.lineCount(), 1);
    QCOMPARE(log.lineText(0), QStringLiteral("first"));
}

// Lines past the bound are hidden at once and taken out of the document
// later: the operator sees exactly what a view that takes them out at once
// shows (screen, scroll range, a copy of everything), and the document stays
// bounded.
void WindowTest::eventLogShowsTheSameWhenHiddenLinesAreReleasedLater() {
    QWidget window;
    window.resize(600, 200);
    // The last argument differs: the check below bounds later's document by the sum of its three
    // arguments, 105 blocks.
    LogView atOnce(&window, 50, 10, 10);
    LogView later(&window, 50, 10, 45);
    // Both views sit side by side in one window at the same size, so their pixels can be compared
    // directly.
    atOnce.setGeometry(0, 0, 300, 120);
    later.setGeometry(300, 0, 300, 120);
    window.show();
    // Waits until the window is on screen so grabs reflect painted content.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const LogColour colours[] = {LogColour::Navy, LogColour::Black, LogColour::Green, LogColour::Fuchsia};
    int serial = 0;
    bool released = false;
    bool hidden = false;
    int hiddenBefore = 0;
    // Bursts of every size around the bound and the chunks, empty lines
    // among them. (No line wraps: the view counts a wrapped line's rows only
    // once it has laid the line out, so its scroll range depends on what it
    // has painted before.)
    for (const int burst : {7, 40, 3, 11, 1, 29, 60, 2, 17, 45, 5, 100, 13}) {
        for (int i = 0; i < burst; ++i, ++serial) {
            // Serials 5, 28, 51 and so on are empty lines.
            const std::string text = serial % 23 == 5 ? std::string() : "line " + std::to_string(serial);
            atOnce.appendLine(text.c_str(), colours[serial % 4]);
            later.appendLine(text.c_str(), colours[serial % 4]);
        }
        QCoreApplication::processEvents();
        // Records that later hid lines at some point and, when its hidden count fell, that it
        // released some.
        hidden = hidden || later.hiddenLines() > 0;
        released = released || later.hiddenLines() < hiddenBefore;
        hiddenBefore = later.hiddenLines();
        QVERIFY(later.document()->blockCount() <= 50 + 10 + 45);
        // Same lines, texts and colours as seen by the operator.
        QCOMPARE(later.lineCount(), atOnce.lineCount());
        for (int i = 0; i < atOnce.lineCount(); ++i) {
            QCOMPARE(later.lineText(i), atOnce.lineText(i));
            QCOMPARE(later.lineColour(i), atOnce.lineColour(i));
        }
        // Scroll range, position and the painted viewport must all match.
        QCOMPARE(later.verticalScrollBar()->maximum(), atOnce.verticalScrollBar()->maximum());
        QCOMPARE(later.verticalScrollBar()->value(), atOnce.verticalScrollBar()->value());
        QCOMPARE(later.viewport()->grab().toImage(), atOnce.viewport()->grab().toImage());
        // Scrolled to the top: the oldest line shown is the same (while
        // lines are hidden, without the document's 4-pixel top margin).
        later.verticalScrollBar()->setValue(0);
        atOnce.verticalScrollBar()->setValue(0);
        // The block under a point near the top-left shows which line is first in sight.
        QCOMPARE(later.cursorForPosition(QPoint(10, 8)).block().text(),
                 atOnce.cursorForPosition(QPoint(10, 8)).block().text());
        if (later.hiddenLines() == 0)
            QCOMPARE(later.viewport()->grab().toImage(), atOnce.viewport()->grab().toImage());
        // Select All and Copy take the lines shown only.
        atOnce.selectAll();
        atOnce.copy();
        const QString copiedAtOnce = QGuiApplication::clipboard()->text();
        later.selectAll();
        later.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), copiedAtOnce);
        // Clears the selection and moves both cursors to the end, so both views start the next
        // burst from the same state.
        atOnce.moveCursor(QTextCursor::End);
        later.moveCursor(QTextCursor::End);
    }
    QVERIFY(hidden);
    QVERIFY(released);
    later.clearLog();
    QCOMPARE(later.lineCount(), 0);
    QCOMPARE(later.hiddenLines(), 0);
    later.appendLine("first", LogColour::Navy);
    QCOMPARE(later.lineText(0), QStringLiteral("first"));
}

void WindowTest::openFlow_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("developmentDirectoryExists");
    QTest::addColumn<QString>("firmwareFile");  // empty: the dialog is cancelled
    QTest::addColumn<QString>("keysFile");      // empty: cancelled; "-": not asked
    QTest::addColumn<QString>("firmwarePreset");
    QTest::addColumn<int>("boxKind");  // -1: no box
    QTest::addColumn<QString>("boxText");

    // Rows that set Transfert Mode=0 are not asked for a keys file; rows with a firmware file that
    // do not set it are.
    const QByteArray plainNoKeys = "[DEVICE]\nSoftware File UnJammed=1\nTransfert Mode=0\n";
    QTest::newRow("plain file, no keys: loaded")
        << plainNoKeys << false << "V1.2.3.4_PROD.txt" << "-" << "*.txt|Text File" << int(BoxKind::Information)
        << "Memory loading is completed";
    // Cancelling the firmware dialog ends the flow with no box and no second dialog.
    QTest::newRow("firmware dialog cancelled: nothing")
        << QByteArray("") << false << "" << "-" << "*.qfwp|Tarvin File" << -1 << "";
    QTest::newRow("keys dialog cancelled")
        << QByteArray("") << false << "V1.2.3.4_PROD.qfwp" << "" << "*.qfwp|Tarvin File" << int(BoxKind::Error)
        << QString::fromLatin1("Action arr\xEAt\xE9" "e par l'utilisateur !!");
    // The keys file exists but is not a keys list, so the loader refuses it.
    QTest::newRow("keys list refused by the loader")
        << QByteArray("[DEVICE]\nSoftware File UnJammed=1\n") << false << "V1.2.3.4_PROD.txt"
        << "ListeProduits_1.txt" << "*.txt|Text File" << int(BoxKind::Error) << "Unknown file !!";
    QTest::newRow("technician with a development directory: plain")
        << QByteArray("[HOST]\nTechnician Mode=1\n[DEVICE]\nTransfert Mode=0\n") << true << "V1.2.3.4_PROD.txt"
        << "-" << "*.txt|Text File" << int(BoxKind::Information) << "Memory loading is completed";
    // The package file is never written, so loading fails with the read error; only its prefix is
    // compared, as the path follows it.
    QTest::newRow("technician without one: package")
        << QByteArray("[HOST]\nTechnician Mode=1\n[DEVICE]\nTransfert Mode=0\n") << false << "V1.2.3.4_PROD.qfwp"
        << "-" << "*.qfwp|Tarvin File" << int(BoxKind::Error) << "Impossible to read the file : ";
    QTest::newRow("unknown product")
        << plainNoKeys << false << "V1.2.3.4_OTHER.txt" << "-" << "*.txt|Text File" << int(BoxKind::Error)
        << "Unknown product !!";
}

void WindowTest::openFlow() {
    QFETCH(QByteArray, config);
    QFETCH(bool, developmentDirectoryExists);
    QFETCH(QString, firmwareFile);
    QFETCH(QString, keysFile);
    QFETCH(QString, firmwarePreset);
    QFETCH(int, boxKind);
    QFETCH(QString, boxText);
    Bench b(config);
    // Passed as the development directory only when the row asks for one; it exists either way.
    QTemporaryDir development;
    if (developmentDirectoryExists) b.rig.developmentDirectories = {development.path().toStdString()};
    b.directory.write(QStringLiteral("V1.2.3.4_PROD.txt"), plainImage(3));
    // A file whose product part differs, for the unknown-product row.
    b.directory.write(QStringLiteral("V1.2.3.4_OTHER.txt"), plainImage(3));
    b.directory.write(QStringLiteral("ListeProduits_1.txt"), "not a keys list\n");
    TFMain& w = b.startManual();
    Components c(w);
    // An empty name maps to an empty answer, which the rig treats as a cancelled dialog.
    auto full = [&](const QString& name) { return name.isEmpty() ? std::string() : b.directory.path() + "/" + name.toStdString(); };
    // Answers are consumed in order: the firmware dialog first, then the keys dialog.
    b.rig.dialogs.fileAnswers.push_back(full(firmwareFile));
    if (keysFile != QLatin1String("-")) b.rig.dialogs.fileAnswers.push_back(full(keysFile));

    QTest::mousePress(c.cxBPOpen, Qt::LeftButton);

    const auto& dialogs = b.rig.dialogs.dialogs;
    QVERIFY(!dialogs.empty());
    QCOMPARE(dialogs[0].title, std::string("Configuration File"));
    // The preset pattern and the filter caption, joined with "|" to match the row's column.
    QCOMPARE(q(dialogs[0].fileName + "|" + dialogs[0].filterCaption), firmwarePreset);
    if (keysFile == QLatin1String("-") || firmwareFile.isEmpty()) {
        QCOMPARE(dialogs.size(), std::size_t(1));
    } else {
        QCOMPARE(dialogs.size(), std::size_t(2));
        QCOMPARE(dialogs[1].title, std::string("Keys File"));
        QCOMPARE(dialogs[1].fileName, std::string("ListeProduits*.txt"));
        QCOMPARE(dialogs[1].filterCaption, std::string("Text File"));
    }
    const auto& boxes = b.rig.dialogs.boxes;
    if (boxKind < 0) {
        QVERIFY(boxes.empty());
    } else {
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(int(boxes[0].kind), boxKind);
        QCOMPARE(boxes[0].buttons, BoxButtons::Ok);
        // Compared by prefix, since some messages carry a path after the fixed text.
        QVERIFY2(q(boxes[0].text).startsWith(boxText), boxes[0].text.c_str());
    }
    // An information box is the only outcome that leaves an image loaded.
    const bool loaded = boxKind == int(BoxKind::Information);
    QCOMPARE(w.station().image().isValid(), loaded);
    QCOMPARE(c.sInfo->panelText(0), QString(loaded ? "Product One" : "No firmware file loaded"));
    if (loaded) QCOMPARE(c.cxProgressBar->maximum(), 4);  // three data blocks and the closing one
    b.close();
}

void WindowTest::openRefusedWhileConnecting() {
    Bench b("[DEVICE]\nSoftware File UnJammed=1\nTransfert Mode=0\n");
    TFMain& w = b.startManual();
    Components c(w);
    b.tick();
    // The image loaded before connecting must survive the refused Open.
    b.loadImage();
    b.connectDevice();
    QVERIFY(w.station().appHost().isConnecting());
    b.rig.dialogs.fileAnswers.push_back(b.directory.path() + "/V1.2.3.4_PROD.txt");
    QTest::mousePress(c.cxBPOpen, Qt::LeftButton);
    QCOMPARE(b.rig.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(b.rig.dialogs.boxes[0].kind, BoxKind::Error);
    QCOMPARE(b.rig.dialogs.boxes[0].text, std::string(firmware::kHostActiveMessage));
    QVERIFY(w.station().image().isValid());
    b.close();
}

void WindowTest::portSelectionBox() {
    Bench b;
    TFMain& w = b.startManual();
    Components c(w);
    // The probe finds two ports; of these, only COM7 opens.
    b.rig.links.probeResult = {QStringLiteral("COM1"), QStringLiteral("COM7")};
    b.rig.links.opens = {QStringLiteral("COM7")};
    // A press on the box runs the probe and keeps the box's text.
    c.cbFoTaPortList->setEditText(QStringLiteral("COM9"));
    // The press lands on the box's line edit, which is what triggers the probe.
    QTest::mousePress(c.cbFoTaPortList->lineEdit(), Qt::LeftButton);
    QCOMPARE(b.rig.links.probes, 1);
    QCOMPARE(c.cbFoTaPortList->count(), 2);
    QCOMPARE(c.cbFoTaPortList->currentText(), QStringLiteral("COM9"));
    // Typing a port and confirming it applies the selection.
    c.cbFoTaPortList->lineEdit()->selectAll();
    QTest::keyClicks(c.cbFoTaPortList->lineEdit(), QStringLiteral("COM7"));
    QTest::keyClick(c.cbFoTaPortList->lineEdit(), Qt::Key_Return);
    // Return confirms the text, and the selection is applied to the link.
    QCOMPARE(b.rig.links.applied.back(), QStringLiteral("COM7"));
    QVERIFY(b.rig.links.isSerialOpen());
    b.close();
    QVERIFY(b.config().contains("[SYSTEM]\nCOM=COM7\n"));
}

// The start-up's waits run the event loop; a close there (close box, Quit,
// a termination signal) runs the shutdown, and the start-up must not go on
// after it: no lock file, no host cycle, no further box.
void WindowTest::closeDuringTheStartUpStopsIt_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("wait");
    QTest::addColumn<int>("boxes");
    // Each row saves COM7, so the last check can show the saved port survives a start-up cut
    // short.
    QTest::newRow("page opener") << QByteArray("[HTTP]\nWebSite=http://bench/\n[SYSTEM]\nCOM=COM7\n") << "opener" << 0;
    QTest::newRow("dongle dialogue") << QByteArray("[SYSTEM]\nCOM=COM7\n") << "dialogue" << 0;
    // The loopback listen fails, and the close comes from inside its error box, so exactly one box
    // is recorded.
    QTest::newRow("loopback error box") << QByteArray("[DEBUG]\nHOST=1\n[SYSTEM]\nCOM=COM7\n") << "box" << 1;
}

void WindowTest::closeDuringTheStartUpStopsIt() {
    QFETCH(QByteArray, config);
    QFETCH(QString, wait);
    QFETCH(int, boxes);
    Bench b(config);
    // The close runs inside the rig's callback, while the start-up is still waiting on that step.
    auto closeNow = [&] { b.window->close(); };
    if (wait == QLatin1String("opener")) b.rig.opener.onOpen = closeNow;
    if (wait == QLatin1String("dialogue")) b.rig.links.onApply = closeNow;
    if (wait == QLatin1String("box")) {
        b.rig.links.loopbackResult = false;
        b.rig.dialogs.onBox = closeNow;
    }
    TFMain& w = b.start();
    Components c(w);
    // Already done when start returns, since start's wait ends on shutdownDone.
    QVERIFY(w.shutdownDone());
    // Gives anything the start-up might still have queued time to run before the checks.
    QTest::qWait(50);
    QVERIFY(!w.startupDone());
    QVERIFY(!c.TimerSys->isActive());
    QCOMPARE(w.tickCount(), std::uint64_t(0));
    QVERIFY(!b.lockExists());
    QCOMPARE(int(b.rig.dialogs.boxes.size()), boxes);  // no "already running", no catalogue message
    // The links were shut down once, by the shutdown the close ran.
    QCOMPARE(b.rig.links.shutdowns, 1);
    QVERIFY(b.rig.server.ports.empty());  // the control server was not started after the close
    QVERIFY2(b.config().contains("[SYSTEM]\nCOM=COM7\n"), b.config().constData());

    // A fresh bench with the same configuration and no close callback starts normally.
    Bench again(config);
    QVERIFY(again.start().startupDone());
    again.close();
}

void WindowTest::closeWhileAskingToGiveUpLeavesTheStackAlone() {
    Bench b("[DEVICE]\nSoftware File UnJammed=1\nTransfert Mode=0\n");
    TFMain& w = b.startManual();
    Components c(w);
    // The same set-up as the other connecting cases: one cycle, a four-block image and an admitted
    // device.
    b.tick();
    b.loadImage();
    b.connectDevice();
    QVERIFY(w.station().appHost().isConnecting());
    b.rig.dialogs.onBox = [&] { w.close(); };  // closed while the question is open; then OK
    QTest::mousePress(c.cxGiveUp, Qt::LeftButton);
    QVERIFY(w.shutdownDone());
    QVERIFY(w.station().appHost().isConnecting());  // not given up after the shutdown
    QCOMPARE(c.sInfo->panelText(3), QString());  // and no notification reached the window
}

// SYSTEM/COM gets the serial port's name only when a port was applied in this
// run; otherwise the saved port stays, rather than the link's design-time
// name COM1.
void WindowTest::serialPortWrittenBackOnlyWhenApplied_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("serverStarts");
    QTest::addColumn<QString>("applyLater");  // empty: nothing applied after the start-up
    QTest::addColumn<QString>("written");
    QTest::newRow("loopback mode keeps the saved port")
        << QByteArray("[DEBUG]\nHOST=1\n[SYSTEM]\nCOM=COM7\n") << true << "" << "COM7";
    // No saved port and nothing applied: COM is written empty.
    QTest::newRow("loopback mode without a saved port")
        << QByteArray("[DEBUG]\nHOST=1\n") << true << "" << "";
    // WebSite is set and the row makes the server fail, stopping the start-up before any port is
    // applied.
    QTest::newRow("start-up stopped at its first step keeps the saved port")
        << QByteArray("[HTTP]\nWebSite=http://bench/\n[SYSTEM]\nCOM=COM7\n") << false << "" << "COM7";
    QTest::newRow("a port applied in loopback mode is written")
        << QByteArray("[DEBUG]\nHOST=1\n[SYSTEM]\nCOM=COM7\n") << true << "COM9" << "COM9";
    // Serial mode applies COM7 at start-up; the rig has no port it opens, and COM7 is written all
    // the same.
    QTest::newRow("serial mode applies the saved port, open or not")
        << QByteArray("[SYSTEM]\nCOM=COM7\n") << true << "" << "COM7";
}

void WindowTest::serialPortWrittenBackOnlyWhenApplied() {
    QFETCH(QByteArray, config);
    QFETCH(bool, serverStarts);
    QFETCH(QString, applyLater);
    QFETCH(QString, written);
    Bench b(config);
    b.rig.server.startResult = serverStarts;
    TFMain& w = b.start();
    Components c(w);
    // Only the server's result decides whether these start-ups complete.
    QCOMPARE(w.startupDone(), serverStarts);
    if (!applyLater.isEmpty()) {
        // Sets the text and applies it, as the port box does when the operator confirms a port.
        w.station().changePortSelectionText(applyLater.toStdString());
        w.station().applyPortSelection();
    }
    b.close();
    // QTRY waits in case the shutdown runs from a queued close.
    QTRY_VERIFY(w.shutdownDone());
    const QByteArray line = "[SYSTEM]\nCOM=" + written.toLatin1() + "\n";
    QVERIFY2(b.config().contains(line), b.config().constData());
}

void WindowTest::shownTextKeepsPathsAndSystemTexts_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // Bytes outside ASCII that do not form valid UTF-8 show as their Latin-1 characters.
    QTest::newRow("French caption") << QByteArray("Param\xE9trages") << QString::fromUtf8("Paramétrages");
    QTest::newRow("French message") << QByteArray("Action arr\xEAt\xE9" "e par l'utilisateur !!")
                                    << QString::fromUtf8("Action arrêtée par l'utilisateur !!");
    QTest::newRow("degree sign") << QByteArray("device n\xB0" "3") << QString::fromUtf8("device n°3");
    // Valid UTF-8 sequences, such as a path from the file dialog, decode as UTF-8.
    QTest::newRow("UTF-8 path") << QByteArray("Impossible to read the file : /home/op/T\xC3\xA9l\xC3\xA9" "chargements/a.qfwp")
                                << QString::fromUtf8("Impossible to read the file : /home/op/Téléchargements/a.qfwp");
    // Both rules hold in one string: the lone degree byte is Latin-1 while the multi-byte
    // sequences decode as UTF-8.
    QTest::newRow("Latin-1 text and UTF-8 path in one message")
        << QByteArray("n\xB0" "2 : /d\xC3\xA9p\xC3\xB4t/\xE2\x82\xAC/\xF0\x9F\x93\x81")
        << QString::fromUtf8("n°2 : /dépôt/€/📁");
    // Each byte of an invalid sequence shows as the Latin-1 character of the same value.
    QTest::newRow("broken sequences are single bytes")
        << QByteArray("\xC3 \xC0\xAF \xED\xA0\x80 \xE2\x82 \xF5\x80\x80\x80 \xC3")
        << QString::fromLatin1("\xC3 \xC0\xAF \xED\xA0\x80 \xE2\x82 \xF5\x80\x80\x80 \xC3");
    // ASCII, including CRLF, is unchanged.
    QTest::newRow("ASCII") << QByteArray("Memory loading is completed\r\n") << QString("Memory loading is completed\r\n");
}

void WindowTest::shownTextKeepsPathsAndSystemTexts() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(shownText(bytes.toStdString()), shown);
}

// Which platforms leave the program's windows unseen, so that its boxes
// must not wait for a click.
void WindowTest::withoutDisplayByPlatform_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("display");  // "-": not set
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("without");
    // offscreen and minimal count as without a display whatever the environment holds.
    QTest::newRow("offscreen") << "offscreen" << QByteArray(":0") << QByteArray("-") << true;
    QTest::newRow("minimal") << "minimal" << QByteArray("-") << QByteArray("-") << true;
    // xcb needs a non-empty display value; a Wayland value alone does not help it.
    QTest::newRow("X11 with a display") << "xcb" << QByteArray(":0") << QByteArray("-") << false;
    QTest::newRow("X11 without DISPLAY") << "xcb" << QByteArray("-") << QByteArray("wayland-0") << true;
    QTest::newRow("X11 with an empty DISPLAY") << "xcb" << QByteArray("") << QByteArray("-") << true;
    // Wayland platforms need the Wayland display value; linuxfb counts as having a display with
    // neither set.
    QTest::newRow("Wayland") << "wayland" << QByteArray("-") << QByteArray("wayland-0") << false;
    QTest::newRow("Wayland without its display") << "wayland-egl" << QByteArray(":0") << QByteArray("-") << true;
    QTest::newRow("frame buffer") << "linuxfb" << QByteArray("-") << QByteArray("-") << false;
}

void WindowTest::withoutDisplayByPlatform() {
    QFETCH(QString, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, without);
    // "-" becomes a null pointer for an unset value, while "" stays an empty string, so unset and
    // empty are tested apart.
    const auto value = [](const QByteArray& v) { return v == "-" ? nullptr : v.constData(); };
    QCOMPARE(withoutDisplay(platform, value(display), value(waylandDisplay)), without);
}

// A load that fails on a file in a folder named with accents: the box and
// the log show the path as the file dialog gave it.
void WindowTest::pathsInBoxesAndLogLinesShowAsTyped() {
    // The path's bytes are UTF-8; the literal is split so "c" after the last escape is not read as
    // a hex digit.
    const std::string path = "/home/op/T\xC3\xA9l\xC3\xA9" "chargements/V1.2.3.4_PROD.qfwp";
    const QString typed = QString::fromUtf8("/home/op/Téléchargements/V1.2.3.4_PROD.qfwp");
    // The real dialogs, so a real QMessageBox opens modally.
    QtDialogs dialogs;
    QString boxText;
    // Fires once the box's modal loop runs, reads the box's text and accepts it, so messageBox
    // returns.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    dialogs.messageBox(BoxKind::Error, BoxButtons::Ok, std::string(firmware::kReadFailurePrefix) + path);
    QCOMPARE(boxText, QStringLiteral("Impossible to read the file : ") + typed);

    LogView view;
    // A Latin-1 degree byte and a UTF-8 path in one line; each must show as its own character.
    view.appendLine(("Loaded " + path + " for device n\xB0" "1").c_str(), LogColour::Black);
    QCOMPARE(view.lineText(0), QStringLiteral("Loaded ") + typed + QString::fromUtf8(" for device n°1"));
}

// The real opener, with a stand-in xdg-open on the PATH. Whatever the opener
// does, the event loop keeps running while it is waited for; one still
// running after the short wait (a browser in the foreground) counts as
// opened and is left running.
void WindowTest::pageOpenerNeverBlocksTheWindow_data() {
    // The row's script runs in a small shell script placed on the PATH as xdg-open, after it
    // records its process id and first argument.
    QTest::addColumn<QString>("script");  // empty: no xdg-open on the PATH
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("stillRunning");
    QTest::newRow("opens and exits") << "exit 0" << true << false;
    QTest::newRow("fails at once") << "exit 1" << false << false;
    QTest::newRow("fails within the wait") << "sleep 1; exit 3" << false << false;
    QTest::newRow("browser in the foreground") << "exec sleep 30" << true << true;
    QTest::newRow("no opener") << "" << false << false;
}

void WindowTest::pageOpenerNeverBlocksTheWindow() {
    QFETCH(QString, script);
    QFETCH(bool, opened);
    QFETCH(bool, stillRunning);
    QTemporaryDir stub;
    const QString pidFile = stub.filePath(QStringLiteral("pid"));
    const QString argFile = stub.filePath(QStringLiteral("argument"));
    if (!script.isEmpty()) {
        // The script writes its own pid and its first argument to files in the temporary
        // directory, then runs the row's command.
        QFile f(stub.filePath(QStringLiteral("xdg-open")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nprintf '%s' \"$1\" > '%2'\n%3\n")
                    .arg(pidFile, argFile, script).toUtf8());
        f.close();
        // Owner-executable, so it can be run from the PATH.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // With no script, the PATH holds only the empty directory, so no xdg-open is found; otherwise
    // the directory comes first, ahead of any real xdg-open.
    qputenv("PATH", script.isEmpty() ? QFile::encodeName(stub.path()) : QFile::encodeName(stub.path()) + ':' + path);
    int ticks = 0;
    // A 20 ms timer counts event-loop turns while open runs, to show the loop is not blocked.
    QTimer ui;
    ui.setInterval(20);
    QObject::connect(&ui, &QTimer::timeout, [&] { ++ticks; });
    ui.start();
    QElapsedTimer elapsed;
    elapsed.start();
    const std::string page = "http://127.0.0.1:56999/Supervisor.html?a=1&b=2";
    bool result = false;
    {
        XdgPageOpener opener;
        result = opener.open(page);
    }
    const qint64 took = elapsed.elapsed();
    // The PATH is restored before any check, so a failing check does not leave it changed.
    qputenv("PATH", path);
    QCOMPARE(result, opened);
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));  // the opener used to be given 15 s
    if (script.isEmpty()) return;
    QFile argument(argFile);
    QVERIFY(argument.open(QIODevice::ReadOnly));
    // The page, with its query characters, reaches the opener as one argument, unchanged.
    QCOMPARE(argument.readAll().toStdString(), page);
    // At 20 ms a turn, 20 ticks mean the loop ran for at least about 400 ms during the scripts
    // that sleep.
    if (script.contains(QLatin1String("sleep"))) QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    const pid_t pid = static_cast<pid_t>(pidText.readAll().trimmed().toInt());
    QVERIFY(pid > 0);
    // Signal 0 only probes whether the process still exists.
    QCOMPARE(::kill(pid, 0) == 0, stillRunning);
    if (stillRunning) {
        ::kill(pid, SIGTERM);  // the stand-in browser this test started
        // Waits until the process has gone or has been reaped here.
        QTRY_VERIFY(::kill(pid, 0) != 0 || ::waitpid(pid, nullptr, WNOHANG) == pid);
    }
}

// Creates the application object and runs every test slot of WindowTest.
QTEST_MAIN(WindowTest)
#include "windowTest.moc"
