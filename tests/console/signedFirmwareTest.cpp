// Level: the real main window, offscreen, over a real host station whose
// links, page opener, control server, boxes and clock are stand-ins.
// Signed firmware as the operator meets it: TrustedKeys.txt read at start-up
// (a list that cannot be used stops it before the control server starts),
// the Open button loading only files signed by a listed key, each refusal
// in its error box and the event log, and a refused file never admitted.
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "console/mainWindow.h"
#include "firmware/firmwareSignature.h"
#include "common/textLines.h"
#include "station/hostConfiguration.h"
#include "tests/console/consoleTestSupport.h"

using namespace dorvane;
using namespace dorvane::console;
using namespace dorvane::console::test;

namespace {

// Eight-byte device address used by every hello frame in these tests; only its identity matters,
// as the hello that follows each load checks whether a device is admitted.
const std::uint8_t kDevice[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x10, 0x01};

// Uses the explicit length, so each byte maps to one Latin-1 character and an embedded NUL does
// not end the string early.
QString q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

struct Key {
    // Derives a fixed key pair from a seed, so every run yields the same keys. Seed byte i is
    // first * 3 + i truncated to 8 bits: Key(1) starts 3, 4, 5… and Key(2) starts 6, 7, 8…, so the
    // two keys differ.
    explicit Key(std::uint8_t first) {
        std::uint8_t seed[firmware::kSeedBytes];
        for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<std::uint8_t>(first * 3 + i);
        firmware::keyPairFromSeed(seed, publicKey, secretKey);
    }
    // The trailing newline lets several lines be concatenated into one TrustedKeys.txt text.
    QByteArray listLine(const char* name) const {
        return QByteArray::fromStdString(firmware::trustedKeyLineText(name, publicKey)) + "\n";
    }
    firmware::PublicKey publicKey;
    firmware::SecretKey secretKey;
};

// A signing failure is only warned about. The lines are still returned, so the failure shows up in
// the checks that follow.
std::vector<std::string> signedLines(const QByteArray& text, const Key& key) {
    std::vector<std::string> lines = splitLines(text.toStdString()).lines;
    std::string error;
    if (!firmware::signLines(lines, key.secretKey, error)) qWarning("%s", error.c_str());
    return lines;
}

// Rebuilds a file from lines with CRLF separators, the form in which every signed variant below is
// written to disk.
QByteArray joined(const std::vector<std::string>& lines) {
    return QByteArray::fromStdString(joinLines(lines, "\r\n", true));
}

// The station and window over a program directory.
struct Rig {
    // rig is given directory before directory's body runs. This works only because directory is
    // declared before rig, so moving the fields would hand WindowRig an unbuilt directory.
    Rig() : rig(directory) {
        directory.writeCatalogue();
        // Plain files, no keys list: the Open button asks for the firmware file only.
        directory.writeConfig("[DEVICE]\nSoftware File UnJammed=1\nTransfert Mode=0\n");
    }
    // The wait also ends on shutdown or on any message box, so a start-up that fails returns
    // instead of hanging. The wait's result is ignored; callers check startupDone() or
    // shutdownDone() themselves.
    TFMain& start() {
        station = rig.makeStation();
        window = std::make_unique<TFMain>(*station, rig.dialogs, rig.developmentDirectories);
        window->show();
        (void)QTest::qWaitFor(
            [this] { return window->startupDone() || window->shutdownDone() || !rig.dialogs.boxes.empty(); }, 5000);
        QCoreApplication::processEvents();
        // Once the timer is stopped, the host cycle runs only through tick(), which keeps the
        // clock and cycles in step.
        Components(*window).TimerSys->stop();  // the host cycle by hand from here on
        return *window;
    }
    // One host cycle per call, with the test clock advanced by 1 ms first.
    void tick() {
        rig.clock.advance(1);
        window->TimerSysTimer();
    }
    // Returns an empty string when the log has no lines, so endsWith checks simply fail.
    QString lastLogLine() {
        LogView& log = *Components(*window).reDisplay;
        return log.lineCount() == 0 ? QString() : log.lineText(log.lineCount() - 1);
    }
    // Matches by suffix, so the leading part of each log line before the message is ignored.
    bool logHas(const QString& end) {
        LogView& log = *Components(*window).reDisplay;
        for (int i = 0; i < log.lineCount(); ++i)
            if (log.lineText(i).endsWith(end)) return true;
        return false;
    }
    ~Rig() {
        // Closes the window and flushes events while the station it holds a reference to still
        // exists.
        if (window) {
            window->close();
            QCoreApplication::processEvents();
        }
    }

    ProgramDirectory directory;
    WindowRig rig;
    // Declared before window, so the window is destroyed first and never outlives the station it
    // was built on.
    std::unique_ptr<station::HostStation> station;
    std::unique_ptr<TFMain> window;
};

}  // namespace

class SignedFirmwareTest : public QObject {
    Q_OBJECT
private slots:
    void openLoadsOnlySignedFiles();
    void openWithoutTrustedKeysLoadsAsBefore();
    void unusableListStopsTheStartUp_data();
    void unusableListStopsTheStartUp();
};

// With a one-key list, the Open button loads only the file signed by that key. Each refused
// variant leaves no image and no admitted device.
void SignedFirmwareTest::openLoadsOnlySignedFiles() {
    const Key release(1), other(2);
    Rig r;
    r.directory.write(QStringLiteral("TrustedKeys.txt"), "# release key\n" + release.listLine("release"));
    TFMain& w = r.start();
    QVERIFY(w.startupDone());
    QVERIFY(r.logHas(QStringLiteral(" : Firmware signatures required: TrustedKeys.txt lists 1 trusted key")));
    r.tick();

    const QByteArray text = plainImage(3);
    const std::vector<std::string> good = signedLines(text, release);
    std::vector<std::string> changedByte = good, moved = good, truncated = good;
    changedByte[2][0] = changedByte[2][0] == '0' ? '1' : '0';
    std::swap(moved[1], moved[2]);
    truncated[5].resize(truncated[5].size() - 1);
    const std::string otherKey = firmware::hexText(other.publicKey.data(), other.publicKey.size());
    const struct {
        const char* what;
        QByteArray bytes;
        const char* message;
        QString logLine;
    } refused[] = {
        {"one data byte changed", joined(changedByte), firmware::kSignatureMismatchMessage,
         "Firmware file refused: its signature by the trusted key release does not match its content"},
        {"a line moved", joined(moved), firmware::kSignatureMismatchMessage,
         "Firmware file refused: its signature by the trusted key release does not match its content"},
        {"signed by another key", joined(signedLines(text, other)), firmware::kKeyNotListedMessage,
         q("Firmware file refused: signed by key " + otherKey + ", which TrustedKeys.txt does not list")},
        {"unsigned", text, firmware::kUnsignedMessage,
         "Firmware file refused: The selected file is not signed !!"},
        {"truncated signature", joined(truncated), firmware::kMalformedSignatureMessage,
         "Firmware file refused: The signature line of the selected file is malformed !!"},
    };
    // Each case is cleared beforehand, so exactly one box is expected per Open press.
    auto& boxes = r.rig.dialogs.boxes;
    Components c(w);
    for (const auto& f : refused) {
        r.directory.write(QStringLiteral("V1.2.3.4_PROD.txt"), f.bytes);
        // Queues the answer the file dialog gives on the next Open press.
        r.rig.dialogs.fileAnswers.push_back(r.directory.path() + "/V1.2.3.4_PROD.txt");
        boxes.clear();
        QTest::mousePress(c.cxBPOpen, Qt::LeftButton);
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].kind, BoxKind::Error);
        QVERIFY2(boxes[0].text == f.message, f.what);
        QVERIFY2(r.lastLogLine().endsWith(QStringLiteral(" : ") + f.logLine), qPrintable(r.lastLogLine()));
        // A refused file must also leave no image loaded, which the status panel then reports.
        QVERIFY(!w.station().image().isValid());
        QCOMPARE(c.sInfo->panelText(0), QStringLiteral("No firmware file loaded"));
        // A device says hello: with no image nothing is admitted, nothing is sent.
        feed(*r.station, helloFrame(kDevice, r.station->hostSettings().hostAddress, 3));
        // A hello right after the refusal must not start a connection, since no image is loaded.
        QVERIFY2(!w.station().appHost().isConnecting(), f.what);
    }

    // Signed by the listed key: loaded, and a device is admitted for it.
    r.directory.write(QStringLiteral("V1.2.3.4_PROD.txt"), joined(good));
    r.rig.dialogs.fileAnswers.push_back(r.directory.path() + "/V1.2.3.4_PROD.txt");
    boxes.clear();
    QTest::mousePress(c.cxBPOpen, Qt::LeftButton);
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].kind, BoxKind::Information);
    QCOMPARE(boxes[0].text, std::string(firmware::kLoadedMessage));
    QVERIFY(r.lastLogLine().endsWith(
        QStringLiteral(" : Firmware file signed by the trusted key release: the signature matches")));
    // The status panel shows the name taken from the loaded image.
    QVERIFY(w.station().image().isValid());
    QCOMPARE(c.sInfo->panelText(0), QStringLiteral("Product One"));
    feed(*r.station, helloFrame(kDevice, r.station->hostSettings().hostAddress, 3));
    // The same hello that was ignored after each refusal now starts a connection.
    QVERIFY(w.station().appHost().isConnecting());
}

// No TrustedKeys.txt: every file loads as before; a signature is reported
// in the log only.
void SignedFirmwareTest::openWithoutTrustedKeysLoadsAsBefore() {
    const Key release(1);
    Rig r;
    TFMain& w = r.start();
    QVERIFY(w.startupDone());
    // Start-up lines are counted so that later log lines can be told apart from them.
    const int linesAtStart = Components(w).reDisplay->lineCount();
    std::vector<std::string> tampered = signedLines(plainImage(3), release);
    tampered[2][0] = tampered[2][0] == '0' ? '1' : '0';
    const std::string key = firmware::hexText(release.publicKey.data(), release.publicKey.size());
    const struct {
        QByteArray bytes;
        QString logLine;  // empty: no line
    } files[] = {
        {plainImage(3), QString()},
        {joined(signedLines(plainImage(3), release)),
         q("Firmware file signed by key " + key + ": the signature matches (not required: TrustedKeys.txt lists no key)")},
        {joined(tampered), q("Firmware file signed by key " + key +
                             ": the signature does not match (not required: TrustedKeys.txt lists no key)")},
    };
    Components c(w);
    for (const auto& f : files) {
        const int before = c.reDisplay->lineCount();
        r.directory.write(QStringLiteral("V1.2.3.4_PROD.txt"), f.bytes);
        r.rig.dialogs.fileAnswers.push_back(r.directory.path() + "/V1.2.3.4_PROD.txt");
        r.rig.dialogs.boxes.clear();
        QTest::mousePress(c.cxBPOpen, Qt::LeftButton);
        QCOMPARE(r.rig.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(r.rig.dialogs.boxes[0].text, std::string(firmware::kLoadedMessage));
        QVERIFY(w.station().image().isValid());
        // An unsigned file adds no line at all: the count must stay as it was before Open.
        if (f.logLine.isEmpty()) {
            QCOMPARE(c.reDisplay->lineCount(), before);
        } else {
            QVERIFY2(r.lastLogLine().endsWith(QStringLiteral(" : ") + f.logLine), qPrintable(r.lastLogLine()));
        }
    }
    // Only checks that the log did not shrink; the per-file checks above do the real work.
    QVERIFY(c.reDisplay->lineCount() >= linesAtStart);
}

// The directory column makes TrustedKeys.txt a directory, so it exists but cannot be read; the
// text column is used only when directory is false. In message, %1 is replaced with the list's
// full path.
void SignedFirmwareTest::unusableListStopsTheStartUp_data() {
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("malformed line") << false << QByteArray("release 0123\n")
                                    << "Line 1 of %1 is not a trusted key: a key name and 64 hexadecimal digits are "
                                       "expected !!\r\nThe application will be shut down !!";
    QTest::newRow("cannot be read") << true << QByteArray()
                                    << "The trusted keys list %1 cannot be read !!\r\nThe application will be shut "
                                       "down !!";
}

void SignedFirmwareTest::unusableListStopsTheStartUp() {
    QFETCH(bool, directory);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    Rig r;
    // The written config turns on an HTTP server setting.
    r.directory.writeConfig("[HTTP]\nServer Without Page=1\n");
    if (directory) {
        // Passing an empty name to file() gives the program directory itself, where the folder
        // named TrustedKeys.txt is created.
        QVERIFY(QDir(r.directory.file(QString())).mkdir(QStringLiteral("TrustedKeys.txt")));
    } else {
        r.directory.write(QStringLiteral("TrustedKeys.txt"), text);
    }
    TFMain& w = r.start();
    QCOMPARE(r.rig.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(r.rig.dialogs.boxes[0].kind, BoxKind::Error);
    QCOMPARE(q(r.rig.dialogs.boxes[0].text), message.arg(q(r.directory.path() + "/TrustedKeys.txt")));
    // Waits until the shutdown that follows the error box has finished.
    QTRY_VERIFY(w.shutdownDone());
    // Stopped before the control server, the links and the lock file.
    QVERIFY(r.rig.server.ports.empty());
    QVERIFY(r.rig.links.loopbackStarts.empty() && r.rig.links.applied.isEmpty());
    QVERIFY(!r.directory.exists(QStringLiteral("Dorvane.lck")));
    // And nothing would load meanwhile, whoever asked.
    r.directory.write(QStringLiteral("V1.2.3.4_PROD.txt"), plainImage(2));
    std::string loadMessage;
    // Even a direct load after the refused list fails, and its message matches the start-up box
    // without the shutdown sentence.
    QVERIFY(!r.station->loadFirmware(true, false, r.directory.path() + "/V1.2.3.4_PROD.txt", "", loadMessage));
    QCOMPARE(q(loadMessage + "\r\nThe application will be shut down !!"), q(r.rig.dialogs.boxes[0].text));
}

// Builds the application object and runs each private slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(SignedFirmwareTest)
#include "signedFirmwareTest.moc"
