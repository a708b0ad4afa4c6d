#include "console/mainWindow.h"

#include <QCloseEvent>
#include <QShowEvent>

#include <cstdio>
#include <ctime>

#include "firmware/firmwareLoader.h"
#include "station/hostConfiguration.h"

#ifndef DORVANE_VERSION
#define DORVANE_VERSION ""
#endif

namespace dorvane::console {

namespace {

QString latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kSkyBlue(166, 202, 240);
const QColor kOrange(255, 128, 0);

}  // namespace

const char* programVersion() { return DORVANE_VERSION; }

bool versionParts(const char* text, unsigned parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    if (text == nullptr) return false;
    int index = 0;
    bool any = false;
    bool inNumber = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (index >= 4) return false;
            parts[index] = parts[index] * 10u + static_cast<unsigned>(*p - '0');
            if (parts[index] > 0xFFFFu) return false;
            any = inNumber = true;
        } else if (*p == '.' && inNumber) {
            ++index;
            inNumber = false;
        } else {
            return false;
        }
    }
    return any && inNumber;
}

TFMain::TFMain(station::HostStation& station, IDialogs& dialogs, std::vector<std::string> developmentDirectories,
               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      station_(station),
      dialogs_(dialogs),
      developmentDirectories_(std::move(developmentDirectories)) {
    if (developmentDirectories_.empty()) {
        for (const char* d : firmware::kDevelopmentDirectories) {
            if (d == nullptr || *d == '\0') break;
            developmentDirectories_.emplace_back(d);
        }
    }
    buildMainWindow(*this, station_.deviceRecords(), station_.timeText(), w_);
    connectHandlers();
    station_.setCyclePlanListener([this] { planNextTick(false); });
    FormCreate();
}

TFMain::~TFMain() {
    w_.TimerSys->stop();
    station_.setCyclePlanListener(nullptr);
    station_.attachDisplay({});
    station_.deviceRecords().setView(nullptr);
    // The grid's view must not ask this window for colours while it is torn down.
    w_.cxGridTableView->setContentStyle({});
}

void TFMain::connectHandlers() {
    connect(w_.cxBPOpen, &MouseDownButton::mouseDown, this, &TFMain::cxBPOpenMouseDown);
    connect(w_.cxStart, &MouseDownButton::mouseDown, this, &TFMain::cxStartMouseDown);
    connect(w_.cxAuthorization, &MouseDownButton::mouseDown, this, &TFMain::cxAuthorizationMouseDown);
    connect(w_.cxHelp, &MouseDownButton::mouseDown, this, &TFMain::cxHelpMouseDown);
    connect(w_.cxClean, &MouseDownButton::mouseDown, this, &TFMain::cxCleanMouseDown);
    connect(w_.cxGiveUp, &MouseDownButton::mouseDown, this, &TFMain::cxGiveUpMouseDown);
    connect(w_.cxBPQuit, &MouseDownButton::mouseDown, this, &TFMain::cxBPQuitMouseDown);
    connect(w_.cbFoTaPortList, &PortComboBox::mouseDown, this, &TFMain::cbFoTaPortListMouseDown);
    connect(w_.cbFoTaPortList, &PortComboBox::portChosen, this, &TFMain::cbFoTaPortListChange);
    connect(w_.TimerSys, &QTimer::timeout, this, &TFMain::TimerSysTimer);
    w_.cxGridTableView->setContentStyle(
        [this](int viewRow, int column) { return cxGridTableViewStylesGetContentStyle(viewRow, column); });
    w_.gridModel->setProgressSource([this](int record) { return progressCell(record); });
    // The values the operator sets belong to the station; the boxes show them.
    connect(w_.seTimeOut, &QSpinBox::valueChanged, this, [this](int minutes) {
        if (!mirroring_) station_.setConnectingTimeout(minutes);
    });
    connect(w_.seFault, &QSpinBox::valueChanged, this, [this](int percent) {
        if (!mirroring_) station_.setSuccessRate(percent);
    });
    connect(w_.cxCBFlashSize, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!mirroring_) station_.setFlashSize(text.toLatin1().toStdString());
    });
    connect(w_.cbFoTaPortList, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!mirroring_) station_.setPortSelectionText(text.toLatin1().toStdString());
    });
}

void TFMain::FormCreate() {
    w_.cxStyleRepository.cxStyle1 = palette().color(QPalette::Active, QPalette::Light);
    w_.cxStyleRepository.cxStyle5 = kOrange;
    grid_ = std::make_unique<DeviceGrid>(*w_.gridModel, *w_.cxGridTableView, *w_.cxGrid, *w_.gridStyle);
    // The grid follows the records itself.
    station_.deviceRecords().setView(grid_.get());
    station_.attachDisplay({this, w_.reDisplay, w_.cxProgressBar});
}

void TFMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!showSeen_) {
        showSeen_ = true;
        // After the window is on screen, so that the start-up's boxes have it behind them.
        QTimer::singleShot(0, this, &TFMain::FormShow);
    }
}

void TFMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

bool TFMain::box(BoxKind kind, BoxButtons buttons, const std::string& text) {
    return dialogs_.messageBox(kind, buttons, text);
}

void TFMain::fatalStop(const std::string& message) {
    startupStopped_ = true;
    box(BoxKind::Error, BoxButtons::Ok, message);
    postCloseRequest();
}

void TFMain::postCloseRequest() { QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); }

void TFMain::showTimeOut() {
    mirroring_ = true;
    w_.seTimeOut->setValue(station_.connectingTimeout());
    mirroring_ = false;
}

void TFMain::showConfiguration() {
    showTimeOut();
    w_.cxAuthorization->setVisible(station_.authorisationShown());
    w_.gbFault->setVisible(station_.loopbackMode());
    mirroring_ = true;
    w_.seFault->setValue(station_.successRate());
    mirroring_ = false;
    showPortSelectionText();
}

void TFMain::showPortSelectionText() {
    mirroring_ = true;
    w_.cbFoTaPortList->setEditText(latin1(station_.portSelectionText()));
    mirroring_ = false;
}

void TFMain::FormShow() {
    if (shutdownDone()) return;
    // The start-up's waits (the page opener, the dongle dialogue, a box) run
    // the event loop, in which a close or a termination signal runs the
    // shutdown: after each of them the start-up stops if that happened, so
    // that nothing (lock file, host cycle) outlives the shutdown.
    // Before anything can load a file: a trusted keys list that cannot be
    // used stops the start-up rather than letting the host run unprotected.
    std::string keysMessage;
    if (!station_.checkTrustedKeys(keysMessage)) {
        fatalStop(keysMessage);
        return;
    }
    // 1. Configuration (read with the station), supervising page, HTTP control server.
    if (!station_.openSupervisingPage()) {
        if (!shutdownDone()) fatalStop(station::kConfigCorruptedMessage);
        return;
    }
    showConfiguration();
    // 2. random(n) from the calendar time.
    station_.seedRandom(static_cast<std::uint32_t>(std::time(nullptr)));
    // 3. Technician mode lets the connecting time-out go down to 0.
    w_.seTimeOut->setMinimum(station_.timeOutMinimum());
    showTimeOut();
    // 4. Version record: 0.0.0, build 0, no configuration.
    station_.resetVersion();
    // 5. The link.
    const bool linked = station_.startLinks();
    if (shutdownDone()) return;
    if (!linked) {
        box(BoxKind::Error, BoxButtons::Ok, kLoopbackFailedMessage);
        if (shutdownDone()) return;
    }
    // 6. Product catalogue.
    std::string message;
    if (!station_.readCatalogue(message)) {
        fatalStop(message);
        return;
    }
    // 7. Lock file.
    if (!station_.takeLockFile()) {
        fatalStop(kAlreadyRunningMessage);
        return;
    }
    // 8. A shown authorisation button starts Unauthorized.
    setAuthorisation(false);
    // 9. The host cycle.
    w_.TimerSys->start();
    startupDone_ = true;
}

void TFMain::FormClose() {
    if (shutdownDone()) return;
    // The process ends with this close; no further host cycle runs.
    w_.TimerSys->stop();
    station_.close();
}

void TFMain::TimerSysTimer() {
    ++ticks_;
    if (firstTick_) {
        firstTick_ = false;
        if (station_.configuration().vanished) {
            const QRect frame = frameGeometry();
            move(-frame.width(), -frame.height());
        }
    }
    station_.hostCycle();
    // Refreshed at most once a second. Elapsed time, not "reference + 1000",
    // so that the refresh goes on across a wrap of the 32-bit tick count.
    const std::uint32_t now = station_.tickCount();
    if (static_cast<std::uint32_t>(now - countdownReference_) >= 1000u) {
        countdownReference_ = now;
        if (station_.isConnecting()) {
            const std::uint32_t t = station_.timeToStart();
            char text[96];
            std::snprintf(text, sizeof text, kCountdownFormat, static_cast<unsigned>(t / 60000u),
                          static_cast<unsigned>((t % 60000u) / 1000u));
            w_.sInfo->setPanelText(3, text);
        } else if (station_.isActive()) {
            showEstimate();
        }
        if (station_.isActive()) w_.gridModel->refreshProgress();
    }
    planNextTick(true);
}

// The tick comes only when there is something to do: 1 ms after a cycle
// while a step wants the next one, at the one-shot timer's expiry while the
// App Host waits on it (the last part by zero-interval ticks, so that a
// wait never ends early nor a millisecond late), and once a
// second for the countdown text. Waiting for hellos costs nothing more.
// A wait can end between the cycle that found it running and this plan:
// the cycle due then runs at once, not a millisecond later like a step's.
void TFMain::planNextTick(bool fromTick) {
    // Stopped: the window is closing, or a test drives the ticks by hand.
    if (!w_.TimerSys->isActive()) return;
    std::uint32_t waitMs = 0;
    if (!firstTick_) {
        const std::uint32_t sinceRefresh = station_.tickCount() - countdownReference_;
        waitMs = sinceRefresh >= 1000u ? 0u : 1000u - sinceRefresh;
        const std::optional<std::uint32_t> due = station_.nextCycleDueIn();
        if (due) {
            // The event loop may wake up to a millisecond after the time
            // asked for: ask a millisecond early and go the rest of the way
            // with zero-interval ticks.
            const std::uint32_t cycleMs = *due == 0 ? (closingOnWaitEnd_ ? 0u : 1u)
                                          : *due < 2000u ? 0u
                                                         : *due / 1000u - 1u;
            if (cycleMs < waitMs) waitMs = cycleMs;
        }
        closingOnWaitEnd_ = due && *due != 0 && *due < 2000u;
    }
    // Outside a tick (a frame received, a command), a tick that comes
    // sooner anyway stays: a flood of frames must not keep pushing it back.
    if (!fromTick) {
        const int remaining = w_.TimerSys->remainingTime();
        if (remaining >= 0 && static_cast<std::uint32_t>(remaining) <= waitMs) return;
    }
    w_.TimerSys->setInterval(static_cast<int>(waitMs));
}

void TFMain::cxBPOpenMouseDown() {
    std::vector<const char*> directories;
    for (const auto& d : developmentDirectories_) directories.push_back(d.c_str());
    const HostSettings& settings = station_.hostSettings();
    const bool plain = firmware::openFlowPlain(settings, directories.data(), directories.size());
    w_.OpenDialog.fileName = plain ? "*.txt" : "*.qfwp";
    w_.OpenDialog.filterCaption = plain ? "Text File" : "Tarvin File";
    std::string firmwarePath;
    // A dialog runs the event loop: the window may close meanwhile.
    if (!dialogs_.openFile(w_.OpenDialog, firmwarePath) || shutdownDone()) return;
    std::string message;
    bool loaded = false;
    if (settings.transfertMode == 1) {
        w_.OpenDialogList.fileName = "ListeProduits*.txt";
        w_.OpenDialogList.filterCaption = "Text File";
        std::string keysPath;
        const bool chosen = dialogs_.openFile(w_.OpenDialogList, keysPath);
        if (shutdownDone()) return;
        if (!chosen) {
            box(BoxKind::Error, BoxButtons::Ok, kUserStoppedMessage);
            return;
        }
        loaded = station_.loadFirmware(plain, true, firmwarePath, keysPath, message);
    } else {
        loaded = station_.loadFirmware(plain, false, firmwarePath, "", message);
    }
    box(loaded ? BoxKind::Information : BoxKind::Error, BoxButtons::Ok, message);
}

void TFMain::cxStartMouseDown() {
    if (!station_.startNow()) box(BoxKind::Error, BoxButtons::Ok, kInactiveMessage);
}

void TFMain::cxAuthorizationMouseDown() { setAuthorisation(!station_.authorised()); }

void TFMain::cxHelpMouseDown() {
    unsigned parts[4];
    if (!versionParts(programVersion(), parts)) {
        box(BoxKind::Error, BoxButtons::Ok, kVersionUnreadableMessage);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, kVersionFormat, parts[0], parts[1], parts[2], parts[3]);
    box(BoxKind::Information, BoxButtons::Ok, text);
}

void TFMain::cxCleanMouseDown() {
    // The station tells the window (cleaned()), which clears the event log.
    if (!station_.clean()) box(BoxKind::Information, BoxButtons::Ok, kCantCleanMessage);
}

void TFMain::cleaned() { w_.reDisplay->clearLog(); }

void TFMain::cxGiveUpMouseDown() {
    if (!station_.isActive()) return;
    // The stack keeps running while the box is open; a close meanwhile leaves it alone.
    if (box(BoxKind::Information, BoxButtons::OkCancel, kAbortQuestion)) station_.giveUp();
}

void TFMain::cxBPQuitMouseDown() {
    if (station_.isActive()) {
        box(BoxKind::Error, BoxButtons::Ok, kRunningMessage);
        return;
    }
    close();
}

void TFMain::cbFoTaPortListMouseDown() {
    const std::vector<std::string> ports = station_.probePorts();
    mirroring_ = true;
    w_.cbFoTaPortList->clear();
    for (const std::string& port : ports) w_.cbFoTaPortList->addItem(latin1(port));
    mirroring_ = false;
    showPortSelectionText();
}

void TFMain::cbFoTaPortListChange() {
    station_.setPortSelectionText(w_.cbFoTaPortList->currentText().toLatin1().toStdString());
    station_.applyPortSelection();
}

void TFMain::showEstimate() {
    const TransferEstimate estimate = station_.estimate();
    if (!estimate.known) return;
    const std::uint32_t s = (estimate.remainingMs + 999u) / 1000u;
    char text[96];
    std::snprintf(text, sizeof text, kEstimateFormat, static_cast<unsigned>(s / 60u), static_cast<unsigned>(s % 60u));
    w_.sInfo->setPanelText(3, text);
    // The progress bar lies over the fourth panel while a transfer runs: it
    // carries the estimate too.
    w_.cxProgressBar->setFormat(QStringLiteral("%p% - ") + QString::fromLatin1(text));
}

ProgressCell TFMain::progressCell(int record) const {
    const station::DeviceRecords& records = station_.deviceRecords();
    if (record < 0 || record >= records.count()) return {};
    const station::HostStation::DeviceProgress p = station_.deviceProgress(records.record(record).address);
    if (!p.known) return {};
    ProgressCell cell;
    if (p.outcome != TransferOutcome::None) {
        cell.text = outcomeText(p.outcome);
        cell.dropped = p.outcome == TransferOutcome::Dropped;
    } else {
        cell.text = p.step;
    }
    if (p.framesMissing > 0) cell.text += " (" + std::to_string(p.framesMissing) + " missing)";
    return cell;
}

QColor TFMain::cxGridTableViewStylesGetContentStyle(int viewRow, int column) const {
    const GridStyles& styles = w_.cxStyleRepository;
    QColor style = (viewRow % 2 == 1) ? styles.cxStyle1 : styles.cxStyle2;
    if (column == kProgressColumn) {
        const QModelIndex source = w_.cxGridTableView->mapToSource(w_.cxGridTableView->index(viewRow, 0));
        if (source.isValid() && progressCell(source.row()).dropped) return kDroppedColour;
        return style;
    }
    if (column != station::kColUpdate) return style;
    const QModelIndex source = w_.cxGridTableView->mapToSource(w_.cxGridTableView->index(viewRow, 0));
    if (!source.isValid()) return style;
    const station::DeviceRecords::Record& record = station_.deviceRecords().record(source.row());
    if (!record.hasBuild) return style;
    switch (record.decision) {
    case Decision::Yes: return styles.cxStyle4;
    case Decision::No: return styles.cxStyle3;
    default: return styles.cxStyle5;
    }
}

void TFMain::showAuthorisation() {
    if (station_.authorised()) {
        w_.cxAuthorization->setColours(kRed, kYellow);
        w_.cxAuthorization->setCaption(QStringLiteral("Authorized"));
    } else {
        w_.cxAuthorization->setColours(kSkyBlue, kRed);
        w_.cxAuthorization->setCaption(QStringLiteral("Unauthorized"));
    }
}

bool TFMain::setAuthorisation(bool authorised) {
    const bool shown = station_.setAuthorisation(authorised);
    if (shown) showAuthorisation();
    return shown;
}

void TFMain::notify(std::uint8_t event) {
    switch (event) {
        case kDevicesPending:
            w_.sInfo->setPanelText(3, "");
            w_.seTimeOut->setEnabled(false);
            w_.cxCBFlashSize->setEnabled(false);
            w_.cbFoTaPortList->setEnabled(false);
            w_.cxAuthorization->setEnabled(false);
            break;
        case kTransferStarted:
            w_.sInfo->setPanelText(3, "");
            showEstimate();
            w_.cxProgressBar->setPosition(0);
            w_.cxProgressBar->show();
            w_.reDisplay->clearLog();
            break;
        case kIdle:
            w_.seTimeOut->setEnabled(true);
            w_.cxCBFlashSize->setEnabled(true);
            w_.cbFoTaPortList->setEnabled(true);
            w_.cxAuthorization->setEnabled(true);
            w_.cxProgressBar->hide();
            w_.cxProgressBar->setFormat(QStringLiteral("%p%"));
            w_.sInfo->setPanelText(3, kWaitingText);
            w_.gridModel->refreshProgress();
            // The station has asked for a fresh authorisation.
            if (station_.authorisationShown()) showAuthorisation();
            break;
        default:
            break;
    }
}

void TFMain::firmwareLoadDone(bool loaded) {
    const firmware::StatusTexts& texts = station_.firmwareStatus();
    w_.sInfo->setPanelText(0, texts.product.c_str());
    w_.sInfo->setPanelText(1, texts.version.c_str());
    w_.sInfo->setPanelText(2, texts.configuration.c_str());
    if (loaded) {
        w_.cxProgressBar->setRange(0, station_.imageBlockCount());
        w_.cxProgressBar->setPosition(0);
    }
}

void TFMain::portSelectionTextChanged() { showPortSelectionText(); }

}  // namespace dorvane::console
