#include "station/hostStation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


#include "station/logRetention.h"
#include "station/resultsCsv.h"
#include "station/statusDocument.h"

namespace dorvane::station {

namespace {

void removeFile(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);  // a failure is ignored
}

}  // namespace

HostStation::HostStation(StationEnvironment environment)
    : exeDir_(std::move(environment.executableDirectory)),
      configuration_(std::move(environment.configuration)),
      clock_(environment.clock != nullptr ? environment.clock : &monotonicClock_),
      dateTime_(environment.dateTime),
      pageOpener_(environment.pageOpener),
      localTime_(environment.localTime != nullptr ? environment.localTime : &systemLocalTime_),
      timeText_(environment.timeText != nullptr ? environment.timeText : &cLocalTimeText_),
      logDirectory_(configuration_.logDirectory.empty() ? exeDir_ : configuration_.logDirectory),
      logFile_(logDirectory_, *localTime_),
      instanceName_(std::move(environment.instanceName)),
      programVersion_(std::move(environment.programVersion)),
      log_(this, environment.dateTime),
      timeOut_(configuration_.timeOut),
      successRate_(configuration_.successRate) {
    // The lists (image blocks, product keys, catalogue) start empty, with a
    // block count of 0.
    image_.clearBlocks();
    keys_.clear();
    catalogue_.clear();
    // The dongle's port of the last run: the start-up applies it in serial mode.
    if (!configuration_.loopbackMode) portSelection_ = configuration_.savedSerialPort;

    LinkSetup setup;
    setup.loopbackMode = configuration_.loopbackMode;
    setup.localPort = configuration_.udpPort;
    setup.peerPort = configuration_.settings.peerPort;
    setup.serialDirectory = configuration_.serialDirectory;
    setup.dongleCommands = configuration_.dongleCommands;
    setup.receiver = this;
    setup.random = &random_;
    setup.clock = clock_;
    links_ = environment.makeLinks(std::move(setup));

    IOperatorControls& controls = *this;
    admission_ = std::make_unique<DeviceAdmission>(records_, controls, configuration_.settings, localTime_);
    admission_->setImage(&image_);
    admission_->setKeyStore(&keys_);
    AppHost::Ports ports;
    ports.log = &log_;
    ports.clock = clock_;
    ports.random = &random_;
    ports.settings = &configuration_.settings;
    // Every frame passes the counters on its way to the link.
    counters_.setLink(links_->sender());
    ports.link = &counters_;
    ports.console = this;
    ports.admission = admission_.get();
    ports.image = &image_;
    ports.keys = &keys_;
    ports.progress = nullptr;  // the display's progress bar, once attached
    ports.localTime = localTime_;
    appHost_ = std::make_unique<AppHost>(ports);
    firmware::ILoaderContext& loaderContext = *this;
    loader_ = std::make_unique<firmware::FirmwareLoader>(loaderContext, image_, catalogue_, keys_);
    // Read before any front end exists; a list that fails keeps its message
    // and the loader refuses every file with it.
    std::string ignored;
    trustedKeys_.read(pathIn(exeDir_, firmware::kTrustedKeysFileName), ignored);
    loader_->setTrustedKeys(&trustedKeys_);
    // Last: the control server is made over the whole station.
    controlServer_ = environment.makeControlServer(*this, configuration_);
}

HostStation::~HostStation() {
    // The control server first: its handler acts on everything below. The
    // station goes once the event loop has unwound, so no request is running
    // further up the stack.
    controlServer_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
    records_.setView(nullptr);
    // The links go before the stack they feed.
    links_.reset();
}

void HostStation::attachDisplay(const StationViews& views) {
    display_ = views.display;
    logView_ = views.logView;
    appHost_->setProgressBar(views.progressBar);
}

bool HostStation::checkTrustedKeys(std::string& message) {
    if (!trustedKeys_.failure().empty()) {
        message = trustedKeys_.failure() + "\r\nThe application will be shut down !!";
        return false;
    }
    const std::size_t count = trustedKeys_.entries().size();
    if (count > 0)
        log_.print(1, "Firmware signatures required: %s lists %zu trusted key%s", firmware::kTrustedKeysFileName, count,
                   count == 1 ? "" : "s");
    return true;
}

bool HostStation::openSupervisingPage() {
    const std::string& page = configuration_.supervisingPage;
    // The server listens before the page is opened, so that a browser that
    // starts fast finds the port open (its requests wait until the server
    // serves); it serves only once the page opened, or without a page when
    // configured so.
    if (page.empty() && !configuration_.serverWithoutPage) {
        authorisationShown_ = configuration_.authorisationShown;
        return true;
    }
    const bool listening = controlServer_->listen(configuration_.httpPort, configuration_.httpAddress);
    bool opened = false;
    if (!page.empty()) {
        opened = pageOpener_->open(page);
        // The opener is waited for in the event loop, where the host may have
        // been closed: the start-up ends here without a word.
        if (closed_) {
            controlServer_->stop();
            return false;
        }
    }
    if (opened || configuration_.serverWithoutPage) {
        if (!listening) return false;
        controlServer_->serve();
    } else {
        controlServer_->stop();
    }
    authorisationShown_ = configuration_.authorisationShown && !controlServer_->isRunning();
    return true;
}

int HostStation::timeOutMinimum() const {
    return configuration_.settings.technicianMode ? kTechnicianTimeOutMinimum : kTimeOutMinimum;
}

bool HostStation::startLinks() {
    if (configuration_.loopbackMode) return links_->startLoopback();
    applyPortSelection();
    if (!closed_ && !links_->isSerialOpen()) changePortSelectionText("");
    return true;
}

bool HostStation::readCatalogue(std::string& message) { return catalogue_.readCatalogue(exeDir_, message); }

bool HostStation::takeLockFile() {
    if (lockFd_ >= 0) return false;  // this run holds it already
    const std::string lock = pathIn(exeDir_, kLockFileName);
    // The run that uses the directory holds an exclusive lock on the file for
    // as long as it runs; the system lets it go when the process ends in any
    // way. So a file that nobody holds was left by a run that did not end
    // normally (a crash, a kill), and is taken over rather than refusing
    // every start until someone deletes it by hand.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Created exclusively: of two starts in one directory at the same
        // moment, one creates the file and the other finds it.
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno != EEXIST) return true;  // one that cannot be created is done without
            // Not followed when it is a link: a name that exists in any other
            // form than a plain file counts as taken.
            fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) continue;  // deleted meanwhile by the run that held it
                return false;
            }
        }
        // Whoever holds the lock owns the file, even the one that did not
        // create it: a start that found the file a moment after another
        // created it, and locked it first, runs, and the creator refuses.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        // Still the file of that name? The run that held it may have deleted
        // it between the open and the lock.
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) != 0 || ::stat(lock.c_str(), &named) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        lockFd_ = fd;
        return true;
    }
    return false;
}

bool HostStation::startNow() {
    if (!appHost_->isActive()) return false;
    appHost_->startNow();
    replanCycle();
    return true;
}

bool HostStation::giveUp() {
    if (closed_ || !appHost_->isActive()) return false;
    const bool givenUp = appHost_->giveUp();
    replanCycle();
    return givenUp;
}

void HostStation::replanCycle() {
    if (cyclePlanListener_) cyclePlanListener_();
}

bool HostStation::clean() {
    if (appHost_->isActive()) return false;
    records_.clear();
    if (display_ != nullptr) display_->cleaned();
    return true;
}

void HostStation::receiveChunk(std::uint8_t count, const std::uint8_t* bytes) {
    // Nothing reaches the stack before its first host cycle has set it up,
    // nor after the close.
    if (!receiving()) return;
    appHost_->phyReceive(count, bytes);
    replanCycle();
}

void HostStation::receiveStream(const std::uint8_t* bytes, std::size_t count) {
    if (!receiving()) return;
    appHost_->phyReceiveStream(bytes, count);
    replanCycle();
}

void HostStation::logLine(const char* message) {
    if (!closed_) log_.print(1, "%s", message);
}

bool HostStation::loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath,
                               const std::string& keysPath, std::string& message) {
    const bool loaded = loader_->load(plain, withKeys, firmwarePath, keysPath, message);
    logSignature();
    if (display_ != nullptr) display_->firmwareLoadDone(loaded);
    return loaded;
}

void HostStation::logSignature() {
    using firmware::SignatureState;
    const firmware::SignatureCheck& check = loader_->signatureCheck();
    const std::string key = firmware::hexText(check.publicKey.data(), check.publicKey.size());
    if (!check.required) {
        // Reported, never required.
        const char* notRequired = "(not required: TrustedKeys.txt lists no key)";
        switch (check.state) {
        case SignatureState::Verified:
            log_.print(1, "Firmware file signed by key %s: the signature matches %s", key.c_str(), notRequired);
            break;
        case SignatureState::Mismatch:
            log_.print(1, "Firmware file signed by key %s: the signature does not match %s", key.c_str(), notRequired);
            break;
        case SignatureState::Malformed:
            log_.print(1, "Firmware file with a malformed signature line %s", notRequired);
            break;
        default: break;
        }
        return;
    }
    switch (check.state) {
    case SignatureState::Verified:
        log_.print(1, "Firmware file signed by the trusted key %s: the signature matches", check.keyName.c_str());
        break;
    case SignatureState::KeyNotListed:
        log_.print(1, "Firmware file refused: signed by key %s, which TrustedKeys.txt does not list", key.c_str());
        break;
    case SignatureState::Mismatch:
        log_.print(1, "Firmware file refused: its signature by the trusted key %s does not match its content",
                   check.keyName.c_str());
        break;
    case SignatureState::Unsigned:
    case SignatureState::Malformed:
        log_.print(1, "Firmware file refused: %s", firmware::signatureRefusalMessage(check.state));
        break;
    case SignatureState::NotChecked: break;
    }
}

bool HostStation::setAuthorisation(bool authorised) {
    if (!authorisationShown_) return false;
    if (!authorised && appHost_->isActive()) return true;
    authorised_ = authorised;
    return true;
}

void HostStation::setPortSelectionText(const std::string& text) { portSelection_ = text; }

void HostStation::changePortSelectionText(const std::string& text) {
    portSelection_ = text;
    if (display_ != nullptr) display_->portSelectionTextChanged();
}

void HostStation::applyPortSelection() {
    if (closed_) return;
    portApplied_ = true;
    links_->applyPortSelection(portSelection_);
}

void HostStation::postCloseRequest() {
    if (display_ != nullptr) display_->postCloseRequest();
}

void HostStation::logLine(const std::string& text) { logLine(text.c_str()); }

void HostStation::notify(std::uint8_t event) {
    if (closed_) return;
    // Every transfer asks for a fresh authorisation.
    if (event == kTransferStarted) counters_.transferStarted(clock_->tickCount());
    if (event == kIdle) {
        setAuthorisation(false);
        counters_.idle(appHost_->results(), clock_->tickCount());
        writeResults();
    }
    if (display_ != nullptr) display_->notify(event);
}

void HostStation::appendLine(const char* text, LogColour colour) {
    logFile_.append(text);
    if (logView_ != nullptr) logView_->appendLine(text, colour);
}

HostStation::DeviceProgress HostStation::deviceProgress(const std::uint8_t* address) const {
    DeviceProgress progress;
    if (address == nullptr) return progress;
    if (appHost_->isConnecting()) {
        for (std::uint16_t i = 0; i < appHost_->deviceCount(); ++i) {
            if (std::memcmp(appHost_->entry(i).address, address, kAddressSize) != 0) continue;
            progress.known = true;
            progress.step = "waiting";
            return progress;
        }
        return progress;
    }
    const TransferResults& results = appHost_->results();
    for (std::uint16_t i = 0; i < results.count(); ++i) {
        const DeviceResult& r = results.result(i);
        if (std::memcmp(r.address, address, kAddressSize) != 0) continue;
        progress.known = true;
        progress.step = station::deviceStepText(r);
        progress.outcome = r.outcome;
        progress.framesMissing = r.framesMissing;
        return progress;
    }
    return progress;
}

std::vector<DeviceCells> HostStation::deviceListRecords() const {
    std::vector<DeviceCells> list;
    list.reserve(records_.all().size());
    for (const DeviceRecords::Record& record : records_.all()) list.push_back(deviceCells(record, *timeText_));
    return list;
}

std::string HostStation::statusJson() const {
    return station::statusDocument(*appHost_, &image_, estimateTransfer(*appHost_));
}

std::string HostStation::resultsCsv() const { return station::resultsCsv(appHost_->results()); }

void HostStation::writeResults() {
    const TransferResults& results = appHost_->results();
    if (results.running() || results.transfers() == resultsWritten_) return;
    resultsWritten_ = results.transfers();
    const std::string path = pathIn(logDirectory_, resultsFileName(localTime_->now()).c_str());
    const std::string text = station::resultsCsv(results);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (written) {
        lastResultsFile_ = path;
    } else {
        std::fprintf(stderr, "Dorvane: the results file %s was not written\n", path.c_str());
    }
}

std::string HostStation::metricsText() const {
    MetricsView v;
    v.instanceName = instanceName_;
    v.programVersion = programVersion_;
    v.hostState = appHost_->state();
    v.countdownMs = appHost_->isConnecting() ? appHost_->timeToStart() : 0;
    // The device table keeps the last transfer's devices until the next
    // hello: idle, none are admitted.
    v.devicesAdmitted = appHost_->isActive() ? appHost_->deviceCount() : 0;
    v.framesSent = counters_.framesSent();
    v.transfers = appHost_->results().transfers();
    v.outcomes = counters_.totals(appHost_->results());
    v.lastTransferMs = counters_.lastTransferMs();
    v.imageLoaded = image_.isValid();
    if (v.imageLoaded) {
        const VersionRecord& version = image_.version();
        char text[48];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{version.major}, unsigned{version.minor},
                      unsigned{version.corrective}, static_cast<unsigned>(version.build));
        v.imageProduct = image_.productName();
        v.imageVersion = text;
        v.imageConfiguration = version.configuration;
        v.imageBlocks = image_.blockCount();
        v.imageChecksum = image_.checksum();
    }
    return station::metricsText(v);
}

void HostStation::keepLogFolder() {
    if (configuration_.logKeepDays < 1 || closed_) return;
    const std::uint32_t tick = clock_->tickCount();
    if (keptChecked_ && tick - keptCheckTick_ < 60000u) return;
    keptChecked_ = true;
    keptCheckTick_ = tick;
    const LocalTime now = localTime_->now();
    const std::uint32_t day = now.year * 10000u + now.month * 100u + now.day;
    if (!now.set || day == keptDay_) return;
    keptDay_ = day;
    const RetentionOutcome outcome = removeOldLogFiles(logDirectory_, now, configuration_.logKeepDays);
    if (outcome.removed != 0)
        log_.print(1, "Log folder : %u files older than %d days removed", outcome.removed,
                   static_cast<int>(configuration_.logKeepDays));
    if (outcome.failed != 0)
        log_.print(1, "Log folder : %u files older than %d days could not be removed", outcome.failed,
                   static_cast<int>(configuration_.logKeepDays));
}

void HostStation::saveAtClose() {
    SavedKeys keys;
    keys.peerPort = configuration_.settings.peerPort;
    keys.udpPort = configuration_.udpPort;
    keys.timeOut = timeOut_;
    // A port this run never applied must not replace the saved one: the
    // serial link's design-time name (loopback mode, or a start-up stopped
    // before its link) would send the next start's AT dialogue to whatever
    // is on that port.
    keys.comPort = portApplied_ ? links_->serialPortName() : configuration_.savedSerialPort;
    keys.successRate = successRate_;
    const std::string path = pathIn(exeDir_, kHostConfigFileName);
    std::string reason;
    if (!saveHostConfig(path, keys, reason))
        std::fprintf(stderr, "Dorvane: the configuration file %s was not written: %s\n", path.c_str(), reason.c_str());
}

void HostStation::close() {
    if (closed_) return;
    closed_ = true;
    // No request reaches the station from here on. A request that runs the
    // event loop (a dongle dialogue) carries on when that loop ends, but the
    // closed station turns it into no-ops.
    controlServer_->stop();
    // The links first: a dongle dialogue waiting in a nested event loop (the
    // close came from there) ends before anything it uses goes, and the port
    // closes; no received byte reaches the stack from here on.
    links_->shutDown();
    // 1. Dongle command list.
    configuration_.dongleCommands.reset();
    // 2. Lock file, when this run holds it: one held by another run belongs
    // to the instance that uses the directory. Deleted before it is let go,
    // so that no start takes the name over while it is being deleted.
    if (lockFd_ >= 0) {
        removeFile(pathIn(exeDir_, kLockFileName));
        ::close(lockFd_);
        lockFd_ = -1;
    }
    // 3. Image blocks, product keys list, product catalogue.
    image_.clearBlocks();
    image_.setValid(false);
    keys_.clear();
    catalogue_.clear();
    // 4. Five keys back to LoRaHost.cfg.
    saveAtClose();
    // 5. The uploaded files the control server wrote and still records.
    for (const std::string& file : controlServer_->uploadedFiles()) removeFile(file);
}

}  // namespace dorvane::station
