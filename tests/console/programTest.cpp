// Level: the real program (the Dorvane executable) run as a child process.
// The real program, copied into a temporary directory with its files and
// run there under the offscreen platform: the configuration file written at
// close, the fatal stops, the single-instance guard, the termination signals
// and the supervising page. A box the program shows is echoed on its
// standard error; the tests read it there and end the program with SIGTERM,
// which closes the window as its close box does.
//
// Only one Dorvane of a name runs per machine: the programs of a test run
// take a name of their own (DORVANE_INSTANCE), so that a Dorvane already
// running on the machine, or another test run, does not disturb them.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef DORVANE_PROGRAM
#error "DORVANE_PROGRAM must name the built program"
#endif
#ifndef DORVANE_DONGLE_PROGRAM
#error "DORVANE_DONGLE_PROGRAM must name the built virtual dongle"
#endif

namespace {

constexpr int kWaitMs = 30000;  // the sanitizer build starts slowly

const QByteArray kCatalogue =
    "[\n  {\n    \"embedded product name\": \"PROD\",\n    \"transfer buffer size\": 16,\n"
    "    \"displayed product name\": \"Product One\"\n  }\n]\n";

const QByteArray kDefaultConfig =
    "[HOST]\nPeer Port=56700\nPort=57000\nTime Out=5\n[SYSTEM]\nCOM=\n[DEBUG]\nSuccess Rate=100\n";

// The single-instance name of this test run's programs.
QString runInstanceName() {
    static const QString name = QStringLiteral("Dorvane-test-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QRandomGenerator::global()->generate64(), 0, 16);
    return name;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// One copy of the program in a directory of its own.
class Program {
public:
    explicit Program(bool catalogue = true) : directory_(dir_.path()) {
        const QString target = dir_.filePath(QStringLiteral("Dorvane"));
        QFile::copy(QStringLiteral(DORVANE_PROGRAM), target);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (catalogue) write("LoRaHostEmbeddedProducts.json", kCatalogue);
        runtime_.setAutoRemove(true);
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Another process of the same copy, in the same directory (a shared
    // folder used from two machines, or two single-instance names).
    explicit Program(const Program& sameDirectory) : directory_(sameDirectory.directory_) {
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~Program() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(kWaitMs);
        }
    }
    QString path(const char* name) const { return QDir(directory_).filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray read(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }
    bool exists(const char* name) const { return QFile::exists(path(name)); }

    // Started from another working directory: the program finds its files
    // beside itself.
    void start(const QStringList& arguments = {}, const QString& pathPrefix = QString(),
               const QString& instance = runInstanceName()) {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DORVANE_INSTANCE"), instance);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        if (!pathPrefix.isEmpty())
            environment.insert(QStringLiteral("PATH"), pathPrefix + QLatin1Char(':') + environment.value("PATH"));
        process_->setProcessEnvironment(environment);
        process_->setWorkingDirectory(QDir::tempPath());
        process_->setProgram(path("Dorvane"));
        process_->setArguments(arguments);
        process_->start();
        QVERIFY(process_->waitForStarted(kWaitMs));
    }
    bool running() const { return process_ && process_->state() == QProcess::Running; }
    // True when the program ends within ms (a refused start ends at once).
    bool endsWithin(int ms) { return process_->waitForFinished(ms); }
    void signal(int number) const { ::kill(static_cast<pid_t>(process_->processId()), number); }
    // The exit code, or -1 when the program did not end in time or crashed.
    int waitExit() {
        if (!process_->waitForFinished(kWaitMs)) return -1;
        stderr_ += process_->readAllStandardError();
        return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    }
    QByteArray standardError() {
        stderr_ += process_->readAllStandardError();
        return stderr_;
    }
    bool waitForError(const QByteArray& text) {
        return QTest::qWaitFor([&] { return standardError().contains(text) || !running(); }, kWaitMs) &&
               standardError().contains(text);
    }
    bool waitForFile(const char* name) {
        return QTest::qWaitFor([&] { return exists(name) || !running(); }, kWaitMs) && exists(name);
    }

private:
    QTemporaryDir dir_;
    QString directory_;
    QTemporaryDir runtime_;
    std::unique_ptr<QProcess> process_;
    QByteArray stderr_;
};

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void stopsOnASignalLikeTheCloseBox_data();
    void stopsOnASignalLikeTheCloseBox();
    void lockFileOfAnotherRunStopsTheStart();
    void refusedStartsLeaveTheRunningOnesLockFile();
    void missingCatalogueStopsTheStart();
    void secondInstanceOnTheMachineEndsAtOnce();
    void instancesOfTwoNamesRunSideBySide();
    void signalDuringTheStartUpDongleDialogue_data();
    void signalDuringTheStartUpDongleDialogue();
    void aKilledInstanceLeavesTheMachineFree();
    void supervisingPage_data();
    void supervisingPage();
    void controlServerPortTaken();
    void unwritableConfigurationIsReported();
};

void ProgramTest::stopsOnASignalLikeTheCloseBox_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void ProgramTest::stopsOnASignalLikeTheCloseBox() {
    QFETCH(int, signalNumber);
    Program p;
    QVERIFY(!p.exists("LoRaHost.cfg"));
    p.start();
    QVERIFY2(p.waitForFile("Dorvane.lck"), p.standardError().constData());
    QTest::qWait(200);  // the host cycle runs
    QVERIFY(p.running());
    p.signal(signalNumber);
    QCOMPARE(p.waitExit(), 0);
    QVERIFY(!p.exists("Dorvane.lck"));
    QCOMPARE(p.read("LoRaHost.cfg"), kDefaultConfig);
    QVERIFY2(!p.standardError().contains("box:"), p.standardError().constData());
}

// Without a display the "already running" box waits for nobody: it is
// echoed, the start-up stops and the program ends with a failure. A lock file
// that another process holds (a running instance) stays, and refuses the
// next start too; one that nobody holds any more (left by a run that was
// killed) is taken over by the next start, whose close deletes it.
void ProgramTest::lockFileOfAnotherRunStopsTheStart() {
    Program p;
    p.write("Dorvane.lck", "");
    const int held = ::open(QFile::encodeName(p.path("Dorvane.lck")).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    p.start();
    QCOMPARE(p.waitExit(), 1);
    QVERIFY(p.standardError().contains("Dorvane: error box: Dorvane is already running !! Make sure nobody uses it "
                                       "before launching it"));
    QVERIFY(p.exists("Dorvane.lck"));
    QCOMPARE(p.read("LoRaHost.cfg"), kDefaultConfig);

    p.start();
    QCOMPARE(p.waitExit(), 1);
    QVERIFY(p.exists("Dorvane.lck"));

    // The holder is gone and its file stays behind, as after a crash.
    ::close(held);
    p.start();
    QVERIFY2(p.waitForFile("Dorvane.lck"), p.standardError().constData());
    QVERIFY(p.running());
    p.signal(SIGKILL);
    p.waitExit();
    QVERIFY(p.exists("Dorvane.lck"));
    p.start();
    QVERIFY2(!p.endsWithin(3000), p.standardError().constData());
    p.signal(SIGTERM);
    QCOMPARE(p.waitExit(), 0);
    QVERIFY(!p.exists("Dorvane.lck"));
}

// Instances of other names in one directory: the ones refused there end on
// their own and leave the running one's lock file alone, so that no third
// start slips in beside it; the running one's close deletes it.
void ProgramTest::refusedStartsLeaveTheRunningOnesLockFile() {
    Program first;
    first.start({}, QString(), runInstanceName() + QStringLiteral("-A"));
    QVERIFY2(first.waitForFile("Dorvane.lck"), first.standardError().constData());
    for (const char* name : {"-B", "-C"}) {
        Program refused(first);
        refused.start({}, QString(), runInstanceName() + QLatin1String(name));
        QCOMPARE(refused.waitExit(), 1);
        QVERIFY2(refused.standardError().contains("already running"), refused.standardError().constData());
        QVERIFY(first.exists("Dorvane.lck"));
    }
    QVERIFY(first.running());
    first.signal(SIGTERM);
    QCOMPARE(first.waitExit(), 0);
    QVERIFY(!first.exists("Dorvane.lck"));
}

void ProgramTest::missingCatalogueStopsTheStart() {
    Program p(false);
    p.start();
    QCOMPARE(p.waitExit(), 1);  // on its own: no box waits without a display
    QVERIFY(p.standardError().contains("Dorvane: error box: The file \"LoRaHostEmbeddedProducts.json\" is not "
                                       "present ! Dorvane will be shut down !!"));
    QVERIFY(!p.exists("Dorvane.lck"));
    QCOMPARE(p.read("LoRaHost.cfg"), kDefaultConfig);
}

void ProgramTest::secondInstanceOnTheMachineEndsAtOnce() {
    Program first;
    first.start();
    QVERIFY2(first.waitForFile("Dorvane.lck"), first.standardError().constData());

    Program second;
    second.start();
    QCOMPARE(second.waitExit(), 0);
    QCOMPARE(second.standardError(), QByteArray());  // no box, no window, no message
    QVERIFY(!second.exists("LoRaHost.cfg"));        // it never got as far as a window
    QVERIFY(!second.exists("Dorvane.lck"));

    QVERIFY(first.running());
    QVERIFY(first.exists("Dorvane.lck"));
    first.signal(SIGTERM);
    QCOMPARE(first.waitExit(), 0);
}

// A bench with two dongles: two hosts from two directories, each with a
// single-instance name of its own; a third with the first one's name is
// refused.
void ProgramTest::instancesOfTwoNamesRunSideBySide() {
    Program first;
    first.start({}, QString(), runInstanceName() + QStringLiteral("-A"));
    QVERIFY2(first.waitForFile("Dorvane.lck"), first.standardError().constData());
    Program second;
    second.start({}, QString(), runInstanceName() + QStringLiteral("-B"));
    QVERIFY2(second.waitForFile("Dorvane.lck"), second.standardError().constData());
    Program third;
    third.start({}, QString(), runInstanceName() + QStringLiteral("-A"));
    QCOMPARE(third.waitExit(), 0);
    QVERIFY(!third.exists("LoRaHost.cfg"));
    QVERIFY(first.running());
    QVERIFY(second.running());
    first.signal(SIGTERM);
    second.signal(SIGTERM);
    QCOMPARE(first.waitExit(), 0);
    QCOMPARE(second.waitExit(), 0);
}

// A termination signal while the start-up configures the dongle at the saved
// port (a nested wait): the program ends there, leaves no lock file behind,
// and the next start runs.
void ProgramTest::signalDuringTheStartUpDongleDialogue_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void ProgramTest::signalDuringTheStartUpDongleDialogue() {
    QFETCH(int, signalNumber);
    Program p;
    p.write("LoRaDongle.cfg", "ATS500=12\r\nATS501=7\r\n");
    const QByteArray config = "[SYSTEM]\nSerial Directory=" + QFile::encodeName(p.path("")) + "\nCOM=COM7\n";
    p.write("LoRaHost.cfg", config);
    QProcess dongle;
    dongle.start(QStringLiteral(DORVANE_DONGLE_PROGRAM),
                 {"--link", p.path("COM7"), "--log", p.path("dongle.log"), "--udp-listen", "0", "--fault", "silent"});
    QVERIFY(dongle.waitForStarted(kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return dongle.canReadLine() || dongle.waitForReadyRead(100); }, kWaitMs));
    QVERIFY(dongle.readLine().startsWith("ready "));

    p.start();
    // The first "+" of the escape has reached the dongle: the dialogue waits.
    QVERIFY(QTest::qWaitFor([&] { return p.read("dongle.log").contains(" rx 2b") || !p.running(); }, kWaitMs));
    QVERIFY2(p.running(), p.standardError().constData());
    p.signal(signalNumber);
    QCOMPARE(p.waitExit(), 0);
    QVERIFY(!p.exists("Dorvane.lck"));
    QVERIFY2(!p.standardError().contains("box:"), p.standardError().constData());
    QVERIFY2(p.read("LoRaHost.cfg").contains("[SYSTEM]\n"), p.read("LoRaHost.cfg").constData());
    QVERIFY(p.read("LoRaHost.cfg").contains("COM=COM7\n"));

    // Nothing went to the dongle after the first "+".
    QByteArray sent;
    for (const QByteArray& line : p.read("dongle.log").split('\n'))
        if (line.contains(" rx ")) sent += QByteArray::fromHex(line.mid(line.indexOf(" rx ") + 4));
    QCOMPARE(sent, QByteArray("+"));

    p.start();
    QVERIFY2(p.waitForFile("Dorvane.lck"), p.standardError().constData());
    p.signal(SIGTERM);
    QCOMPARE(p.waitExit(), 0);
    QVERIFY2(!p.standardError().contains("already running"), p.standardError().constData());
    dongle.terminate();
    QVERIFY(dongle.waitForFinished(kWaitMs));
}

void ProgramTest::aKilledInstanceLeavesTheMachineFree() {
    Program crashed;
    crashed.start();
    QVERIFY(crashed.waitForFile("Dorvane.lck"));
    crashed.signal(SIGKILL);
    QCOMPARE(crashed.waitExit(), -1);
    QVERIFY(crashed.exists("Dorvane.lck"));  // left behind in its own directory

    Program next;
    next.start();
    QVERIFY2(next.waitForFile("Dorvane.lck"), next.standardError().constData());
    next.signal(SIGTERM);
    QCOMPARE(next.waitExit(), 0);
}

void ProgramTest::supervisingPage_data() {
    QTest::addColumn<QString>("openerEnd");
    QTest::addColumn<bool>("serverListens");
    // The page from the configuration file, or from the WebSite= argument,
    // which reaches the opener byte for byte as the system gave it.
    QTest::addColumn<bool>("asArgument");
    QTest::addColumn<QByteArray>("pageName");
    QTest::newRow("opener fails: no HTTP server") << "exit 1" << false << false << QByteArray("Supervisor.html");
    QTest::newRow("opener succeeds: the server's port is taken")
        << "exit 0" << true << false << QByteArray("Supervisor.html");
    // Without a desktop the opener runs the browser in the foreground: the
    // page counts as opened after a short wait, and the start-up goes on.
    QTest::newRow("opener stays in the foreground") << "exec sleep 60" << true << false << QByteArray("Supervisor.html");
    QTest::newRow("argument with a non-ASCII name")
        << "exit 0" << true << true << QByteArray("Supervis\xC3\xABur \xE2\x82\xAC.html");
}

void ProgramTest::supervisingPage() {
    QFETCH(QString, openerEnd);
    QFETCH(bool, serverListens);
    QFETCH(bool, asArgument);
    QFETCH(QByteArray, pageName);
    Program p;
    QTemporaryDir stub;
    const QString opened = stub.filePath(QStringLiteral("opened"));
    const QString pidFile = stub.filePath(QStringLiteral("pid"));
    {
        QFile script(stub.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nprintf '%s' \"$*\" > '%2'\n%3\n")
                         .arg(pidFile, opened, openerEnd)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const quint16 port = freePort();
    const QByteArray page = "http://127.0.0.1:" + QByteArray::number(port) + "/" + pageName;
    p.write("LoRaHost.cfg", "[HOST]\nAuthorization=1\n[HTTP]\nPort=" + QByteArray::number(port) +
                                (asArgument ? QByteArray() : "\nWebSite=" + page) + "\n");
    QElapsedTimer startUp;
    startUp.start();
    p.start(asArgument ? QStringList{QString::fromUtf8("WebSite=" + page)} : QStringList{}, stub.path());
    QVERIFY2(p.waitForFile("Dorvane.lck"), p.standardError().constData());
    // Never the opener's old 15 s, whatever the opener does.
    QVERIFY2(startUp.elapsed() < 12000, qPrintable(QString::number(startUp.elapsed())));
    QFile record(opened);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll(), page);
    QCOMPARE(listening(port), serverListens);
    p.signal(SIGTERM);
    QCOMPARE(p.waitExit(), 0);
    // A browser still running is the operator's: the program left it alone.
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    const pid_t opener = static_cast<pid_t>(pidText.readAll().trimmed().toInt());
    QVERIFY(opener > 0);
    const bool foreground = openerEnd.contains(QLatin1String("sleep"));
    QCOMPARE(::kill(opener, 0) == 0, foreground);
    if (foreground) ::kill(opener, SIGKILL);  // the stand-in browser this test started
}

void ProgramTest::controlServerPortTaken() {
    Program p;
    QTemporaryDir stub;
    {
        QFile script(stub.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    p.write("LoRaHost.cfg", "[HTTP]\nPort=" + QByteArray::number(holder.serverPort()) + "\nWebSite=http://x/\n");
    p.start({}, stub.path());
    QCOMPARE(p.waitExit(), 1);
    QVERIFY(p.standardError().contains(
        "Dorvane: error box: Configuration file is corrupted !! The application will be shut down !!"));
    QVERIFY(!p.exists("Dorvane.lck"));
    QCOMPARE(p.read("LoRaHost.cfg"),
             "[HTTP]\nPort=" + QByteArray::number(holder.serverPort()) +
                 "\nWebSite=http://x/\n[HOST]\nPeer Port=56700\nPort=57000\nTime Out=5\n[SYSTEM]\nCOM=\n[DEBUG]\n"
                 "Success Rate=100\n");
}

void ProgramTest::unwritableConfigurationIsReported() {
    Program p;
    QVERIFY(QDir(p.path("")).mkdir(QStringLiteral("LoRaHost.cfg")));  // a directory where the file should be
    p.start();
    QVERIFY2(p.waitForFile("Dorvane.lck"), p.standardError().constData());
    p.signal(SIGTERM);
    QCOMPARE(p.waitExit(), 0);  // the close goes on
    QVERIFY(!p.exists("Dorvane.lck"));
    const QByteArray expected = "Dorvane: the configuration file " + QFile::encodeName(p.path("LoRaHost.cfg")) +
                                " was not written: ";
    QVERIFY2(p.standardError().contains(expected), p.standardError().constData());
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "programTest.moc"
