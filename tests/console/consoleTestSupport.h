// Stand-ins for what the station and the main window take from outside
// (boxes, dialogs, the page opener, the control server, the links), a
// temporary program directory with its files, the window's components found
// by their design names, and device-side hellos fed to the station as a link
// feeds it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QSpinBox>
#include <QString>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs.h"
#include "console/mainWindow.h"
#include "console/services.h"
#include "station/hostConfiguration.h"
#include "station/hostStation.h"
#include "tests/support/fakes.h"
#include "tests/support/hostHarness.h"
#include "tests/support/lentControlServer.h"

namespace dorvane::console::test {

struct ShownBox {
    BoxKind kind;
    BoxButtons buttons;
    std::string text;
};

// Records every box and dialog; answers boxes from a queue (OK when empty)
// and file dialogs from a queue of paths (an empty path cancels).
class ScriptedDialogs final : public IDialogs {
public:
    bool messageBox(BoxKind kind, BoxButtons buttons, const std::string& text) override {
        boxes.push_back({kind, buttons, text});
        if (onBox) onBox();
        if (boxAnswers.empty()) return true;
        const bool ok = boxAnswers.front();
        boxAnswers.pop_front();
        return ok;
    }
    bool openFile(const FileDialogPreset& preset, std::string& path) override {
        dialogs.push_back(preset);
        if (fileAnswers.empty()) return false;
        path = fileAnswers.front();
        fileAnswers.pop_front();
        return !path.empty();
    }
    const ShownBox* last() const { return boxes.empty() ? nullptr : &boxes.back(); }

    std::vector<ShownBox> boxes;
    std::deque<bool> boxAnswers;
    std::vector<FileDialogPreset> dialogs;
    std::deque<std::string> fileAnswers;
    std::function<void()> onBox;  // runs while the box is "open"
};

class ScriptedOpener final : public station::IPageOpener {
public:
    bool open(const std::string& page) override {
        pages.push_back(page);
        if (onOpen) onOpen();  // the opener is waited for in the event loop
        return result;
    }
    bool result = true;
    std::vector<std::string> pages;
    std::function<void()> onOpen;
};

class FakeControlServer final : public station::IControlServer {
public:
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
    void stop() override { running = listening = false; }
    std::vector<std::string> uploadedFiles() const override { return {}; }
    bool startResult = true;
    bool running = false;
    bool listening = false;
    std::pair<std::uint16_t, std::string> listened;
    std::vector<std::uint16_t> ports;
    std::vector<std::string> addresses;
};

// The links the station is made with: records what is asked of them and
// keeps the link set-up, whose receive functions feed the station as a real
// link does.
class FakeLinks final : public station::IHostLinks {
public:
    ILinkSender& sender() override { return link; }
    bool startLoopback() override {
        loopbackStarts.push_back({setup.localPort, setup.peerPort});
        return loopbackResult;
    }
    void applyPortSelection(const std::string& portName) override {
        const QString port = QString::fromStdString(portName);
        applied.push_back(port);
        QStringList commands;
        if (setup.dongleCommands) {
            for (const auto& line : *setup.dongleCommands) commands << QString::fromStdString(line);
        } else {
            commands << QStringLiteral("<none>");
        }
        appliedWithCommands.push_back(commands);
        name = port;
        open = opens.contains(port);
        if (onApply) onApply();  // the dongle dialogue's waits run the event loop
    }
    void shutDown() override {
        ++shutdowns;
        open = false;
    }
    bool isSerialOpen() override { return open; }
    std::string serialPortName() override { return name.toStdString(); }
    std::vector<std::string> probePorts() override {
        ++probes;
        std::vector<std::string> names;
        for (const QString& p : probeResult) names.push_back(p.toStdString());
        return names;
    }
    bool probePortOpens(const std::string& portName) override { return opens.contains(QString::fromStdString(portName)); }

    station::LinkSetup setup;
    dorvane::test::CaptureLink link;
    bool loopbackResult = true;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> loopbackStarts;
    QStringList applied;
    std::vector<QStringList> appliedWithCommands;
    QStringList opens;  // names that open
    QString name = QStringLiteral("COM1");
    bool open = false;
    int probes = 0;
    QStringList probeResult;
    int shutdowns = 0;
    std::function<void()> onApply;
};

// Hands the station a link that forwards to the test's FakeLinks, which
// outlives it.
class ForwardingLinks final : public station::IHostLinks {
public:
    explicit ForwardingLinks(station::IHostLinks& links) : links_(links) {}
    ILinkSender& sender() override { return links_.sender(); }
    bool startLoopback() override { return links_.startLoopback(); }
    void applyPortSelection(const std::string& portName) override { links_.applyPortSelection(portName); }
    bool isSerialOpen() override { return links_.isSerialOpen(); }
    std::string serialPortName() override { return links_.serialPortName(); }
    std::vector<std::string> probePorts() override { return links_.probePorts(); }
    bool probePortOpens(const std::string& portName) override { return links_.probePortOpens(portName); }
    void shutDown() override { links_.shutDown(); }

private:
    station::IHostLinks& links_;
};

inline const char* kCatalogueText =
    "[\n"
    "  {\n"
    "    \"embedded product name\": \"PROD\",\n"
    "    \"transfer buffer size\": 16,\n"
    "    \"displayed product name\": \"Product One\"\n"
    "  }\n"
    "]\n";

// A temporary program directory.
class ProgramDirectory {
public:
    ProgramDirectory() { dir_.setAutoRemove(true); }
    std::string path() const { return QFile::encodeName(dir_.path()).toStdString(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    }
    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFile::exists(file(name)); }
    void writeCatalogue() const { write(QStringLiteral("LoRaHostEmbeddedProducts.json"), kCatalogueText); }
    void writeConfig(const QByteArray& text) const { write(QStringLiteral("LoRaHost.cfg"), text); }

private:
    QTemporaryDir dir_;
};

// The station and the window with scripted stand-ins, over a program directory.
struct WindowRig {
    explicit WindowRig(const ProgramDirectory& directory, QStringList arguments = {})
        : directory(directory.path()), arguments(std::move(arguments)) {}
    // Reads the directory's configuration (as the program does, once) and
    // builds the station on it.
    std::unique_ptr<station::HostStation> makeStation() {
        std::vector<std::string> args;
        for (const QString& a : arguments) args.push_back(a.toStdString());
        station::StationEnvironment environment;
        environment.executableDirectory = directory;
        environment.configuration = station::readHostConfiguration(directory, args);
        environment.dateTime = &dateTime;
        environment.timeText = &dateTime;
        environment.clock = &clock;
        environment.pageOpener = &opener;
        environment.makeControlServer = dorvane::test::lend(server);
        environment.makeLinks = [this](station::LinkSetup setup) -> std::unique_ptr<station::IHostLinks> {
            links.setup = std::move(setup);
            return std::make_unique<ForwardingLinks>(links);
        };
        return std::make_unique<station::HostStation>(std::move(environment));
    }
    std::string directory;
    QStringList arguments;
    std::vector<std::string> developmentDirectories = {"/nonexistent/dorvane/development"};
    ScriptedDialogs dialogs;
    ScriptedOpener opener;
    FakeControlServer server;
    FakeLinks links;
    dorvane::test::FakeClock clock{100000};
    LocaleDateTimeText dateTime;
};

// The window's components, found by the names the window's design gives them.
struct Components {
    explicit Components(QWidget& window)
        : cxBPOpen(find<MouseDownButton>(window, "cxBPOpen")),
          cxStart(find<MouseDownButton>(window, "cxStart")),
          cxAuthorization(find<MouseDownButton>(window, "cxAuthorization")),
          cxHelp(find<MouseDownButton>(window, "cxHelp")),
          cxClean(find<MouseDownButton>(window, "cxClean")),
          cxGiveUp(find<MouseDownButton>(window, "cxGiveUp")),
          cxBPQuit(find<MouseDownButton>(window, "cxBPQuit")),
          cxGrid(find<QTableView>(window, "cxGrid")),
          cxGridTableView(find<DeviceGridView>(window, "cxGridTableView")),
          reDisplay(find<LogView>(window, "reDisplay")),
          seTimeOut(find<QSpinBox>(window, "seTimeOut")),
          cxCBFlashSize(find<QComboBox>(window, "cxCBFlashSize")),
          cbFoTaPortList(find<PortComboBox>(window, "cbFoTaPortList")),
          gbFault(find<QGroupBox>(window, "gbFault")),
          seFault(find<QSpinBox>(window, "seFault")),
          sInfo(find<StatusPanels>(window, "sInfo")),
          cxProgressBar(find<ProgressBar>(window, "cxProgressBar")),
          TimerSys(find<QTimer>(window, "TimerSys")) {}

    template <class T>
    static T* find(QWidget& window, const char* name) {
        T* component = window.findChild<T*>(QString::fromLatin1(name));
        if (component == nullptr) qFatal("the window has no component %s", name);
        return component;
    }

    MouseDownButton* cxBPOpen;
    MouseDownButton* cxStart;
    MouseDownButton* cxAuthorization;
    MouseDownButton* cxHelp;
    MouseDownButton* cxClean;
    MouseDownButton* cxGiveUp;
    MouseDownButton* cxBPQuit;
    QTableView* cxGrid;
    DeviceGridView* cxGridTableView;
    LogView* reDisplay;
    QSpinBox* seTimeOut;
    QComboBox* cxCBFlashSize;
    PortComboBox* cbFoTaPortList;
    QGroupBox* gbFault;
    QSpinBox* seFault;
    StatusPanels* sInfo;
    ProgressBar* cxProgressBar;
    QTimer* TimerSys;
};

// A plain TI-TXT image of `blocks` 16-byte blocks, named for PROD V1.2.3.4.
inline QByteArray plainImage(int blocks) {
    QByteArray text = "@F000\n";
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 16; ++i) text += QByteArray::number((b + i) % 256, 16).rightJustified(2, '0').toUpper() + ' ';
        text += '\n';
    }
    text += "q\n";
    return text;
}

// A hello from a device at address, reporting version 1.2.3 with the given
// build (older than the 1.2.3.4 image when below 4).
inline std::vector<std::uint8_t> helloFrame(const std::uint8_t* device, const std::uint8_t* host, std::uint32_t build,
                                            const std::string& product = "PROD") {
    dorvane::test::DeviceFrames frames(device);
    const std::uint8_t nonce[4] = {1, 2, 3, 4};
    return frames.request(host, kMsgELO, 0, dorvane::test::helloPayload(nonce, 1, 2, 3, build, 0xFFFF, product));
}

// A frame received as one datagram, as the loopback link hands it on.
inline void feed(station::HostStation& station, const std::vector<std::uint8_t>& frame) {
    station.receiveChunk(static_cast<std::uint8_t>(frame.size()), frame.data());
}

}  // namespace dorvane::console::test
