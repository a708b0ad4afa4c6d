// The host station: everything one running host owns, without a window.
// Built from the configuration read once at start-up, it owns the event log,
// the firmware image, the product catalogue, the product keys list, the
// firmware loader, the device admission and its device records, the App Host
// and the device links (serial or loopback, chosen once). Front ends (the
// main window, the HTTP control server) drive it through plain calls and
// show what it tells its display; the station makes its control server over
// itself (IControlledStation) from the factory the program hands it.
// Everything runs on the user-interface thread; nothing here knows Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmwareImage.h"
#include "firmware/firmwareLoader.h"
#include "firmware/firmwareSignature.h"
#include "firmware/productCatalogue.h"
#include "firmware/productKeysList.h"
#include "protocol/appHost.h"
#include "protocol/consolePorts.h"
#include "protocol/deviceAdmission.h"
#include "protocol/eventLog.h"
#include "protocol/transferEstimate.h"
#include "station/controlledStation.h"
#include "station/deviceCells.h"
#include "station/deviceRecords.h"
#include "station/hostConfiguration.h"
#include "station/hostLinks.h"
#include "station/hostMetrics.h"
#include "station/logFile.h"
#include "station/stationServices.h"

namespace dorvane::station {

inline constexpr const char* kFlashSizeDefault = "256k";

// What the station tells the front end that shows it (the main window).
// The station calls it only while one is attached.
class IStationDisplay {
public:
    virtual ~IStationDisplay() = default;
    // A console notification of the App Host, after the station's own
    // reaction (the authorisation goes back to Unauthorized at idle).
    virtual void notify(std::uint8_t event) = 0;
    // A firmware load ran: the status texts changed (firmwareStatus()), and
    // when it loaded, the progress bar is to span the image's blocks.
    virtual void firmwareLoadDone(bool loaded) = 0;
    // The port selection's text changed from elsewhere than the display.
    virtual void portSelectionTextChanged() = 0;
    // Close as the close box does, later, from the event loop.
    virtual void postCloseRequest() = 0;
    // The device records were emptied by a Clean from elsewhere than the
    // display: the display clears its event log as its own Clean does.
    virtual void cleaned() {}
};

// Makes the HTTP control server over the station, once, as the station is
// built: the station starts it at start-up, stops it at the close, and
// destroys it before anything else of its own.
using ControlServerFactory =
    std::function<std::unique_ptr<IControlServer>(IControlledStation& station, const HostConfiguration& configuration)>;

// The front end that shows the station: the display, and the views the
// station's sources write to themselves once handed over: every event log
// line goes to the log view (after the log file), the download sequence
// moves the progress bar.
struct StationViews {
    IStationDisplay* display = nullptr;
    ILogSink* logView = nullptr;
    IProgressBar* progressBar = nullptr;
};

struct StationEnvironment {
    std::string executableDirectory;
    HostConfiguration configuration;
    IDateTimeText* dateTime = nullptr;  // required
    IClock* clock = nullptr;            // null: the system's tick count
    ILocalTime* localTime = nullptr;    // null: the system's local time
    // The text of a record's evaluation time where records are shown; null:
    // the C library's locale form.
    ILocalTimeText* timeText = nullptr;
    IPageOpener* pageOpener = nullptr;  // required
    ControlServerFactory makeControlServer;  // required
    LinksFactory makeLinks;             // required
    // What the metrics name the host by: DORVANE_INSTANCE, and the version.
    std::string instanceName;
    std::string programVersion;
};

class HostStation final : public IConsoleNotify,
                          public IControlledStation,
                          private IOperatorControls,
                          private ILogSink,
                          private ILinkReceiver,
                          private firmware::ILoaderContext {
public:
    explicit HostStation(StationEnvironment environment);
    ~HostStation() override;
    HostStation(const HostStation&) = delete;
    HostStation& operator=(const HostStation&) = delete;

    // The front end that shows the station, or none ({}).
    void attachDisplay(const StationViews& views);

    // ---- Start-up, in the order the front end runs it. Each step that
    // waits runs the event loop; a close there (isClosed()) ends the start-up.
    // First of all, before anything can load a file: the trusted keys list
    // (TrustedKeys.txt beside the program, read when the station is built).
    // False with the message to stop the start-up with when it could not be
    // read or holds a line that is not a key; until the program ends, every
    // load is refused then. With keys, the log says that signatures are
    // required.
    bool checkTrustedKeys(std::string& message);
    const firmware::TrustedKeys& trustedKeys() const { return trustedKeys_; }
    // The supervising page and the HTTP control server: the server starts
    // when the page opened, or with HTTP/Server Without Page whatever the
    // page; false when it cannot start (the start-up stops with the
    // configuration message).
    bool openSupervisingPage();
    void seedRandom(std::uint32_t seed) { random_.seed(seed); }
    // Version record 0.0.0, build 0, no configuration.
    void resetVersion() { image_.resetVersion(); }
    // Loopback mode: the UDP link listens (false when it cannot). Serial
    // mode: the port selection is applied, and its text emptied when the
    // port did not open.
    bool startLinks();
    bool readCatalogue(std::string& message);
    // The lock file, created exclusively and held locked while the run lasts:
    // false when another running instance holds it (it uses the directory).
    // One that no running instance holds was left by a run that did not end
    // normally, and is taken over. One that cannot be created is done
    // without. The close deletes it only when this run holds it.
    bool takeLockFile();

    // ---- Running.
    void hostCycle() {
        keepLogFolder();
        appHost_->hostCycle();
    }
    // When the host cycle next has something to do, in microseconds from now
    // on the station's clock; nothing while the stack only waits for hellos.
    std::optional<std::uint32_t> nextCycleDueIn() {
        std::uint32_t micros = 0;
        const std::uint32_t now = clock_->preciseTickCount(micros);
        return appHost_->nextCycleDueIn(now, micros);
    }
    // Called after everything that may change that answer outside a host
    // cycle: every received chunk, Start now, Give up.
    void setCyclePlanListener(std::function<void()> listener) { cyclePlanListener_ = std::move(listener); }
    // The tick count the stack's waits are measured with.
    std::uint32_t tickCount() { return clock_->tickCount(); }
    bool isActive() const override { return appHost_->isActive(); }
    bool isConnecting() const override { return appHost_->isConnecting(); }
    std::uint32_t timeToStart() const { return appHost_->timeToStart(); }
    // False, and nothing done, when no device is pending.
    bool startNow() override;
    bool giveUp() override;
    // Empties the device records; false (nothing cleared) while active.
    // The display is told (cleaned()).
    bool clean() override;
    // The time the pending or running transfer has left.
    TransferEstimate estimate() const { return estimateTransfer(*appHost_); }
    // The status document (GET /Status.json).
    std::string statusJson() const override;
    // A device's part in the pending, running or last transfer, by its
    // address (8 bytes); `known` false when the device has none.
    struct DeviceProgress {
        bool known = false;
        const char* step = "";  // "waiting", "HER" … "PIN", "done"
        TransferOutcome outcome = TransferOutcome::None;
        std::uint16_t framesMissing = 0;
    };
    DeviceProgress deviceProgress(const std::uint8_t* address) const;
    // Received bytes, as the links hand them on; dropped before the stack's
    // first host cycle and after the close.
    void receiveChunk(std::uint8_t count, const std::uint8_t* bytes) override;
    void receiveStream(const std::uint8_t* bytes, std::size_t count) override;

    // Firmware: the loader's run, then the display is told.
    bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
                      std::string& message) override;
    const firmware::StatusTexts& firmwareStatus() const { return loader_->statusTexts(); }
    // The image's block count: the progress bar's span.
    std::uint32_t imageBlockCount() const { return image_.builtBlockCount(); }
    const firmware::FirmwareImage& image() const { return image_; }

    DeviceRecords& deviceRecords() { return records_; }
    const DeviceRecords& deviceRecords() const { return records_; }
    // Where the records' times become text.
    ILocalTimeText& timeText() const { return *timeText_; }
    // The records' nine cells each, in the order the records were added.
    std::vector<DeviceCells> deviceListRecords() const override;

    // Authorisation: shown only with HOST/Authorization and no control
    // server; hidden, it stays Authorized. Setting Unauthorized is ignored
    // (but true) while active; false when not shown.
    bool authorisationShown() const { return authorisationShown_; }
    bool authorised() const { return authorised_; }
    bool setAuthorisation(bool authorised);

    // Values the operator sets.
    int connectingTimeout() const { return timeOut_; }
    void setConnectingTimeout(int minutes) { timeOut_ = minutes; }
    int timeOutMinimum() const;
    int successRate() const { return successRate_; }
    void setSuccessRate(int percent) { successRate_ = percent; }
    const std::string& flashSize() const { return flashSize_; }
    void setFlashSize(const std::string& text) { flashSize_ = text; }

    // The dongle's port selection: one text, shown by the selection box.
    const std::string& portSelectionText() const { return portSelection_; }
    // From the display: no echo back to it.
    void setPortSelectionText(const std::string& text);
    // From elsewhere (the control server): the display is told.
    void changePortSelectionText(const std::string& text) override;
    void applyPortSelection() override;
    bool isSerialOpen() override { return links_->isSerialOpen(); }
    std::string serialPortName() override { return links_->serialPortName(); }
    std::vector<std::string> probePorts() { return links_->probePorts(); }
    bool probePortOpens(const std::string& portName) override { return links_->probePortOpens(portName); }

    // Close as the close box does, later.
    void postCloseRequest() override;
    // The shutdown: the control server and the links first, then the dongle
    // command list, the lock file this run created, the lists, the five keys of LoRaHost.cfg
    // and the files the control server wrote. Runs once.
    void close();
    bool isClosed() const { return closed_; }

    const HostConfiguration& configuration() const { return configuration_; }
    const HostSettings& hostSettings() const { return configuration_.settings; }
    const std::string& executableDirectory() const override { return exeDir_; }
    bool loopbackMode() const { return configuration_.loopbackMode; }
    bool controlServerRunning() const { return controlServer_->isRunning(); }
    // The dongle command list until the close, or null.
    const std::vector<std::string>* dongleCommands() const {
        return configuration_.dongleCommands ? &*configuration_.dongleCommands : nullptr;
    }
    EventLog& eventLog() { return log_; }
    // One line of the event log from elsewhere than the stack (the control
    // server); dropped after the close.
    void logLine(const std::string& text) override;

    // The folder of the event log file and the results files: LOG/Directory,
    // or the executable's directory.
    const std::string& logDirectory() const { return logDirectory_; }
    // The per-device results of the last transfer (of the running one while
    // it runs) as CSV text; the header line only before any transfer.
    std::string resultsCsv() const override;
    // The metrics in the Prometheus text exposition format.
    std::string metricsText() const override;
    // The running totals behind them.
    const HostCounters& counters() const { return counters_; }
    // The results file written at the end of the last transfer, or "".
    const std::string& lastResultsFile() const { return lastResultsFile_; }
    // The stack itself, read-only, for tests and benchmarks.
    const AppHost& appHost() const { return *appHost_; }

    // The App Host's console notification: the station's own reaction (the
    // authorisation goes back to Unauthorized at idle), then the display's.
    void notify(std::uint8_t event) override;

private:
    void replanCycle();
    // IOperatorControls
    bool isAuthorised() override { return authorised_; }
    std::uint8_t connectingTimeoutMinutes() override { return static_cast<std::uint8_t>(timeOut_); }
    // ILogSink: the log file, then the log view while one is attached.
    void appendLine(const char* text, LogColour colour) override;
    // ILinkReceiver: the rest of it.
    int successRatePercent() override { return successRate_; }
    void logLine(const char* message) override;
    // The one gate of received bytes: open from the stack's first host cycle
    // until the close.
    bool receiving() const { return !closed_ && appHost_ && appHost_->firstCycleDone(); }
    // firmware::ILoaderContext
    bool isHostActive() override { return appHost_->isActive(); }
    const HostSettings& settings() override { return configuration_.settings; }
    std::string flashSizeText() override { return flashSize_; }

    // LOG/Keep Days: at the first host cycle, and again on the first cycle
    // of every new day (checked once a minute), the old log and results
    // files go.
    void keepLogFolder();
    void saveAtClose();
    // The log line of what a load found of the file's signature.
    void logSignature();
    // At idle after a transfer ran: its results into a new file.
    void writeResults();

    std::string exeDir_;
    HostConfiguration configuration_;
    MonotonicClock monotonicClock_;
    IClock* clock_;
    std::function<void()> cyclePlanListener_;
    IDateTimeText* dateTime_;
    IPageOpener* pageOpener_;
    IStationDisplay* display_ = nullptr;
    ILogSink* logView_ = nullptr;
    SystemLocalTime systemLocalTime_;
    ILocalTime* localTime_;
    CLocalTimeText cLocalTimeText_;
    ILocalTimeText* timeText_;
    std::string logDirectory_;
    LogFile logFile_;
    std::uint32_t resultsWritten_ = 0;  // the transfers whose results are in a file
    std::string lastResultsFile_;
    std::uint32_t keptDay_ = 0;         // YYYYMMDD of the last clean-up of the log folder
    std::uint32_t keptCheckTick_ = 0;   // when the date was last looked at
    bool keptChecked_ = false;
    HostCounters counters_;
    std::string instanceName_;
    std::string programVersion_;

    SeededRandom random_;
    EventLog log_;
    firmware::FirmwareImage image_;
    firmware::ProductCatalogue catalogue_;
    firmware::ProductKeysList keys_;
    firmware::TrustedKeys trustedKeys_;
    DeviceRecords records_;
    std::unique_ptr<firmware::FirmwareLoader> loader_;
    std::unique_ptr<DeviceAdmission> admission_;
    std::unique_ptr<IHostLinks> links_;
    std::unique_ptr<AppHost> appHost_;

    bool authorisationShown_ = false;
    bool authorised_ = true;
    int timeOut_;
    int successRate_;
    std::string flashSize_ = kFlashSizeDefault;
    std::string portSelection_;
    bool portApplied_ = false;  // a port selection was applied in this run
    int lockFd_ = -1;  // the lock file this run holds, locked
    bool closed_ = false;
    // Made last, over the whole station; destroyed first.
    std::unique_ptr<IControlServer> controlServer_;
};

}  // namespace dorvane::station
