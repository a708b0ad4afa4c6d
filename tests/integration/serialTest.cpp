// Level: the real program in the test process against the virtual dongle on
// a pseudo-terminal and the device fleet simulator.
// The program in serial mode, through the virtual dongle on a pseudo-terminal
// named COM7 in a serial device directory of the test's own: the dongle
// configuration the dongle sees (escape timing, every command line, "ATO"),
// then a transfer to the simulated devices behind the dongle; a dongle that
// never answers; and a dongle unplugged in the middle of a transfer.
#include <QLineEdit>
#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <vector>

#include "tests/integration/integrationSupport.h"

using namespace dorvane;
using namespace dorvane::integration;

namespace {

const QByteArray kDongleScript = "ATS500=12\r\nATS501=7\r\nATS510=869525\r\n";
const QStringList kDongleLines = {"ATS500=12", "ATS501=7", "ATS510=869525"};

// One line of the virtual dongle's log: "<ms> <event> [detail]".
struct DongleEvent {
    double ms = 0;
    QString event;
    QString detail;
};

std::vector<DongleEvent> readDongleLog(const QString& path) {
    std::vector<DongleEvent> events;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return events;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.isEmpty()) continue;
        DongleEvent e;
        e.ms = line.section(' ', 0, 0).toDouble();
        e.event = line.section(' ', 1, 1);
        e.detail = line.section(' ', 2);
        events.push_back(e);
    }
    return events;
}

// The virtual dongle, named COM7 in dir, carrying frames to the fleet's port.
struct Dongle {
    bool start(const ProgramDirectory& dir, std::uint16_t fleetPort, std::uint16_t listenPort,
               const QStringList& extra = {}) {
        logPath = dir.file("dongle.log");
        QStringList args = {"--link", dir.file("COM7"), "--log", logPath, "--udp-listen", QString::number(listenPort)};
        if (fleetPort != 0) args << "--udp-peer" << QString::number(fleetPort);
        args << extra;
        if (!child.start(QStringLiteral(DORVANE_DONGLE_PROGRAM), args)) return false;
        return child.waitForOutputLine(QStringLiteral("ready ")).startsWith(QLatin1String("ready "));
    }
    std::vector<DongleEvent> log() const { return readDongleLog(logPath); }
    // Times of the single "+" writes the dongle received, up to its escape.
    std::vector<double> plusTimes() const {
        std::vector<double> times;
        for (const DongleEvent& e : log()) {
            if (e.event == QLatin1String("escape")) break;
            if (e.event == QLatin1String("rx") && e.detail == QLatin1String("2b")) times.push_back(e.ms);
        }
        return times;
    }
    QStringList commands() const {
        QStringList lines;
        for (const DongleEvent& e : log())
            if (e.event == QLatin1String("cmd")) lines << e.detail;
        return lines;
    }
    Child child;
    QString logPath;
};

QString configText(const ProgramDirectory& dir, bool savedPort) {
    QString text = QStringLiteral("[DEVICE]\nTransfert Mode=0\n[SYSTEM]\nSerial Directory=%1\n")
                       .arg(QString::fromStdString(dir.path()));
    if (savedPort) text += QStringLiteral("COM=COM7\n");
    return text;
}

}  // namespace

class SerialTest : public QObject {
    Q_OBJECT
private slots:
    void startUpConfiguresTheDongleAndUpdatesTheFleet();
    void silentDongleGivesUpAndKeepsThePortOpen();
    void unplugMidTransferNeitherHangsNorSpins();
    void closeDuringTheDongleDialogue_data();
    void closeDuringTheDongleDialogue();
};

void SerialTest::startUpConfiguresTheDongleAndUpdatesTheFleet() {
    ProgramDirectory dir;
    dir.writeCatalogue();
    dir.write(QStringLiteral("LoRaDongle.cfg"), kDongleScript);
    const QString package = makePackage(dir, 24);
    QVERIFY(!package.isEmpty());

    const std::uint16_t dongleUdp = freeUdpPort();
    Devsim fleet;
    QVERIFY2(fleet.start(dongleUdp, {"--devices", "5", "--image", dir.file("image.txt"), "--require-image"}),
             fleet.child.errorText.constData());
    Dongle dongle;
    QVERIFY(dongle.start(dir, fleet.port, dongleUdp));

    // The port saved at the last close, SYSTEM/COM, is applied at start-up.
    dir.writeConfig(configText(dir, true).toLatin1());
    Host host(dir);
    const double beforeShow = monotonicMs();
    TFMain& w = host.start();
    QVERIFY2(w.startupDone(), host.lastBox().c_str());
    QVERIFY(!w.station().loopbackMode());
    QVERIFY(host.links->isSerialOpen());
    QCOMPARE(host.parts().cbFoTaPortList->currentText(), QStringLiteral("COM7"));

    // The escape: 192 ms of silence after the port opened, then three "+"
    // 96 ms apart, each counted from just before its write.
    const std::vector<double> plus = dongle.plusTimes();
    QCOMPARE(plus.size(), std::size_t(3));
    QVERIFY2(plus[0] - beforeShow >= 191.0, qPrintable(QString::number(plus[0] - beforeShow)));
    for (int i = 1; i < 3; ++i) {
        const double gap = plus[i] - plus[i - 1];
        QVERIFY2(gap >= 94.0 && gap <= 96.0 + 100.0, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
    }
    // Every command line in turn, then "ATO"; the dongle is back in data mode.
    QCOMPARE(dongle.commands(), QStringList(kDongleLines) << "ATO");
    const auto events = dongle.log();
    QVERIFY(std::any_of(events.begin(), events.end(), [](const DongleEvent& e) {
        return e.event == QLatin1String("mode") && e.detail == QLatin1String("data");
    }));
    QCOMPARE(host.logLinesWith(QStringLiteral("did not answer")), 0);

    QVERIFY2(host.open(package), host.lastBox().c_str());
    QString why;
    QVERIFY2(host.runTransfer(5, 20000, 60000, why), qPrintable(why));
    QCOMPARE(host.logLinesWith(QStringLiteral("too much retry")), 0);
    int status = -2;
    const int good = fleet.finish(QStringLiteral("launched"), status);
    QVERIFY2(status == 0 && good == 5, qPrintable(fleet.report.join('\n')));
    w.close();
    QVERIFY(w.shutdownDone());
    QVERIFY(dir.read(QStringLiteral("LoRaHost.cfg")).contains("COM=COM7"));
}

void SerialTest::silentDongleGivesUpAndKeepsThePortOpen() {
    ProgramDirectory dir;
    dir.writeCatalogue();
    dir.write(QStringLiteral("LoRaDongle.cfg"), kDongleScript);
    Dongle dongle;
    QVERIFY(dongle.start(dir, 0, 0, {"--fault", "silent"}));
    dir.writeConfig(configText(dir, false).toLatin1());
    Host host(dir);
    TFMain& w = host.start();
    QVERIFY2(w.startupDone(), host.lastBox().c_str());
    QVERIFY(!host.links->isSerialOpen());

    // The probe lists COM7; the operator types it and presses Return.
    QTest::mousePress(host.parts().cbFoTaPortList->lineEdit(), Qt::LeftButton);
    QVERIFY(host.parts().cbFoTaPortList->findText(QStringLiteral("COM7")) >= 0);
    host.parts().cbFoTaPortList->lineEdit()->selectAll();
    QTest::keyClicks(host.parts().cbFoTaPortList->lineEdit(), QStringLiteral("COM7"));
    const int logLines = host.parts().reDisplay->lineCount();
    const std::uint64_t ticks = w.tickCount();
    // The event loop's liveness: a timer of the window's thread every 5 ms.
    int served = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&served] { ++served; });
    probe.start(5);
    const double t0 = monotonicMs();
    QTest::keyClick(host.parts().cbFoTaPortList->lineEdit(), Qt::Key_Return);
    const double took = monotonicMs() - t0;
    probe.stop();

    // 192 + 3 x 96 + 384 + 384 ms, the user interface served all along, and
    // the host cycle timer with it (the idle stack wants a tick a second).
    QVERIFY2(took >= 1240.0 && took <= 1248.0 + 600.0, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QVERIFY2(served > 100, qPrintable(QStringLiteral("%1 ticks of 5 ms").arg(served)));
    QVERIFY2(w.tickCount() - ticks >= 1, qPrintable(QStringLiteral("%1 host cycles").arg(w.tickCount() - ticks)));
    QVERIFY(host.links->isSerialOpen());
    QCOMPARE(host.links->serialPortName(), std::string("COM7"));
    // One line says so, and nothing else is logged.
    QCOMPARE(host.parts().reDisplay->lineCount(), logLines + 1);
    QVERIFY2(host.lastLogLine().endsWith(QStringLiteral("Dongle : the dongle on COM7 did not answer")),
             qPrintable(host.lastLogLine()));
    // What the dongle saw: the escape, the attempt to leave command mode, no command line.
    QCOMPARE(dongle.plusTimes().size(), std::size_t(3));
    QByteArray after;
    bool pastPlus = false;
    int plusSeen = 0;
    for (const DongleEvent& e : dongle.log()) {
        if (e.event != QLatin1String("rx")) continue;
        if (!pastPlus) {
            if (e.detail == QLatin1String("2b") && ++plusSeen == 3) pastPlus = true;
            continue;
        }
        after += QByteArray::fromHex(e.detail.toLatin1());
    }
    QCOMPARE(after, QByteArray("\r\nATO\r\n\r\n"));
    w.close();
}

void SerialTest::unplugMidTransferNeitherHangsNorSpins() {
    ProgramDirectory dir;
    dir.writeCatalogue();
    dir.write(QStringLiteral("LoRaDongle.cfg"), kDongleScript);
    const QString package = makePackage(dir, 30);
    QVERIFY(!package.isEmpty());
    const std::uint16_t dongleUdp = freeUdpPort();
    Devsim fleet;
    QVERIFY(fleet.start(dongleUdp, {"--devices", "1", "--image", dir.file("image.txt")}));
    Dongle dongle;
    QVERIFY(dongle.start(dir, fleet.port, dongleUdp));
    dir.writeConfig(configText(dir, true).toLatin1());
    Host host(dir);
    TFMain& w = host.start();
    QVERIFY2(w.startupDone(), host.lastBox().c_str());
    QVERIFY(host.links->isSerialOpen());
    QVERIFY(host.open(package));
    const AppHost& app = w.station().appHost();
    QVERIFY2(runUntil([&] { return app.deviceCount() == 1; }, 20000), qPrintable(host.lastLogLine()));

    // The host's own use of the processor while the transfer runs.
    QTest::mousePress(host.parts().cxStart, Qt::LeftButton);
    QVERIFY(runUntil([&] { return host.parts().cxProgressBar->value() >= 3; }, 20000));
    double cpu0 = cpuMs(), wall0 = monotonicMs();
    runFor(500);
    const double busyBefore = (cpuMs() - cpu0) / (monotonicMs() - wall0);

    // Unplugged during the broadcast.
    ::kill(static_cast<pid_t>(dongle.child.process.processId()), SIGUSR1);
    QVERIFY(dongle.child.process.waitForFinished(5000));
    QVERIFY(runUntil([&] { return !host.links->isSerialOpen(); }, 2000));

    // A second after the unplug: the processor is not spun, the host cycle
    // and the rest of the user interface are served.
    const std::uint64_t ticks = w.tickCount();
    bool timerFired = false;
    QTimer::singleShot(100, [&] { timerFired = true; });
    cpu0 = cpuMs();
    wall0 = monotonicMs();
    runFor(1000);
    const double busyAfter = (cpuMs() - cpu0) / (monotonicMs() - wall0);
    qInfo("processor use: %.1f %% during the transfer, %.1f %% after the unplug", 100 * busyBefore, 100 * busyAfter);
    QVERIFY2(busyAfter < 0.5, qPrintable(QStringLiteral("%1 %").arg(100 * busyAfter)));
    QVERIFY(timerFired);
    QVERIFY2(w.tickCount() - ticks > 200, qPrintable(QStringLiteral("%1 host cycles").arg(w.tickCount() - ticks)));
    QVERIFY(app.state() == AppHost::kTransferring);

    // The device no longer answers: the sequence gives up on it and ends by itself.
    QVERIFY2(runUntil([&] { return !app.isActive(); }, 40000), qPrintable(host.lastLogLine()));
    QCOMPARE(host.logLinesWith(QString::fromLatin1("SSTP - App Host : MSG HFL TRS too much retry for device n\xB0" "0")), 1);
    QVERIFY(!host.parts().cxProgressBar->isVisible());
    fleet.child.stop();
    w.close();
    QVERIFY(w.shutdownDone());
}

// The window closes (close box, Quit, a termination signal) while the dongle
// dialogue waits, in each of its waits, at start-up or at a port chosen in
// the box: the shutdown ends the dialogue and closes the port, nothing more
// reaches the dongle, and a start-up goes no further (no lock file, no host
// cycle). Under the sanitizers this also shows that nothing reads the
// command list the shutdown discarded.
void SerialTest::closeDuringTheDongleDialogue_data() {
    QTest::addColumn<bool>("atStartUp");
    QTest::addColumn<QString>("fault");  // "none": answers, each reply 150 ms late
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QByteArray>("sent");  // all the dongle ever gets
    const QByteArray lines = "ATS500=12\r\nATS501=7\r\n";
    QTest::newRow("start-up, silent, guard time") << true << "silent" << "guard" << QByteArray();
    QTest::newRow("start-up, silent, character gap") << true << "silent" << "gap" << QByteArray("+");
    QTest::newRow("start-up, silent, escape reply") << true << "silent" << "escape" << QByteArray("+++");
    QTest::newRow("start-up, silent, ATO reply") << true << "silent" << "ato" << QByteArray("+++\r\nATO\r\n\r\n");
    QTest::newRow("start-up, answering, guard time") << true << "none" << "guard" << QByteArray();
    QTest::newRow("start-up, answering, character gap") << true << "none" << "gap" << QByteArray("+");
    QTest::newRow("start-up, answering, escape reply") << true << "none" << "escape" << QByteArray("+++");
    QTest::newRow("start-up, answering, line reply") << true << "none" << "line" << "+++" + lines;
    QTest::newRow("start-up, answering, ATO reply")
        << true << "none" << "ato" << "+++" + lines + "ATS510=869525\r\nATO\r\n\r\n";
    QTest::newRow("port chosen, silent, character gap") << false << "silent" << "gap" << QByteArray("+");
    QTest::newRow("port chosen, answering, line reply") << false << "none" << "line" << "+++" + lines;
}

void SerialTest::closeDuringTheDongleDialogue() {
    QFETCH(bool, atStartUp);
    QFETCH(QString, fault);
    QFETCH(QString, wait);
    QFETCH(QByteArray, sent);
    ProgramDirectory dir;
    dir.writeCatalogue();
    dir.write(QStringLiteral("LoRaDongle.cfg"), kDongleScript);
    Dongle dongle;
    QStringList extra = {"--reply-delay", "150"};
    if (fault != QLatin1String("none")) extra << "--fault" << fault;
    QVERIFY(dongle.start(dir, 0, 0, extra));
    dir.writeConfig(configText(dir, atStartUp).toLatin1());
    Host host(dir);

    // What the dongle has got so far, from its log.
    auto received = [&] {
        QByteArray bytes;
        for (const DongleEvent& e : dongle.log())
            if (e.event == QLatin1String("rx")) bytes += QByteArray::fromHex(e.detail.toLatin1());
        return bytes;
    };
    double thirdPlusMs = 0;
    bool closed = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closed || !host.links || !host.links->isSerialOpen()) return;
        const QByteArray got = received();
        const std::vector<double> plus = dongle.plusTimes();
        if (plus.size() == 3 && thirdPlusMs == 0) thirdPlusMs = plus[2];
        bool now = false;
        if (wait == QLatin1String("guard")) now = got.isEmpty();
        if (wait == QLatin1String("gap")) now = got == "+";
        // The reply wait runs from 96 to 480 ms after the third "+"; the
        // answering dongle's reply comes about 300 ms after it.
        if (wait == QLatin1String("escape")) now = thirdPlusMs != 0 && monotonicMs() - thirdPlusMs >= 200;
        if (wait == QLatin1String("line")) now = dongle.commands().contains(QStringLiteral("ATS501=7"));
        if (wait == QLatin1String("ato")) now = got.contains("ATO\r\n");
        if (!now) return;
        closed = true;
        host.window->close();
        QVERIFY(!host.links->isSerialOpen());
    });
    watch.start();

    TFMain& w = host.start();
    if (!atStartUp) {
        QVERIFY2(w.startupDone(), host.lastBox().c_str());
        host.parts().cbFoTaPortList->setEditText(QStringLiteral("COM7"));
        QTest::keyClick(host.parts().cbFoTaPortList->lineEdit(), Qt::Key_Return);
    }
    QVERIFY(closed);
    QVERIFY(w.shutdownDone());
    QCOMPARE(w.startupDone(), !atStartUp);
    QVERIFY(!host.parts().TimerSys->isActive());
    QVERIFY(!host.links->isSerialOpen());
    QVERIFY(!dir.exists(QStringLiteral("Dorvane.lck")));
    const std::uint64_t ticks = w.tickCount();
    runFor(1500);  // longer than the rest of any dialogue
    watch.stop();
    QCOMPARE(received(), sent);
    QCOMPARE(w.tickCount(), ticks);
    QCOMPARE(host.logLinesWith(QStringLiteral("did not answer")), 0);
    QVERIFY(host.dialogs.boxes.empty());
}

QTEST_MAIN(SerialTest)
#include "serialTest.moc"
