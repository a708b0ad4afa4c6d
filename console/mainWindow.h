// The main window `FMain`: it shows the host station and asks it. Its
// handlers carry the names of the design's components and events: the
// start-up when first shown (FormShow), the shutdown when closed
// (FormClose), the host cycle timer, the command buttons, the port
// selection box and the grid's cell colours. It shows what the station
// tells it: the App Host's notifications, the loader's status texts. The
// widgets are its own; the event log view and the progress bar it hands to
// the station once, which writes to them itself, and the device grid
// follows the station's records itself.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "console/deviceGrid.h"
#include "console/dialogs.h"
#include "console/mainWindowLayout.h"
#include "station/hostStation.h"

namespace dorvane::console {

// Texts of the window.
inline constexpr const char* kInactiveMessage =
    "Firmware Over The Air is inactive.\r\nTo launch a firmware downloading, you must have devices in scope and they "
    "must be ready to update";
inline constexpr const char* kAbortQuestion = "Are you really sure, you want to abort ?";
inline constexpr const char* kCantCleanMessage = "Can't clear while in progress !!\r\n[Give Up] before clearing";
inline constexpr const char* kVersionFormat = "Software version V%u.%u.%u.%u\r\nWritten by Tarvinel";
inline constexpr const char* kVersionUnreadableMessage = "Software version unreadable !";
inline constexpr const char* kRunningMessage =
    "Firmware Over The Air is running.\r\nStop the download before requesting to close";
inline constexpr const char* kAlreadyRunningMessage =
    "Dorvane is already running !!\r\nMake sure nobody uses it before launching it";
inline constexpr const char* kUserStoppedMessage = "Action arr\xEAt\xE9" "e par l'utilisateur !!";
inline constexpr const char* kWaitingText = "Waiting for LoRa devices to connect";
inline constexpr const char* kCountdownFormat = "Downloading firmware to LoRa device(s) in %umin %usec";
// The fourth status panel while a transfer runs: the time it has left.
inline constexpr const char* kEstimateFormat = "About %umin %usec left";
// The progress cell of a dropped device.
inline const QColor kDroppedColour{214, 160, 224};
inline constexpr const char* kLoopbackFailedMessage =
    "The loopback link cannot listen on its UDP port (HOST/Port) !!\r\nNo frame will be received";

// The program's version from the build, "major.minor.corrective.build".
const char* programVersion();
// Splits a version text into four parts (missing parts are 0). False when
// the text holds no number at all.
bool versionParts(const char* text, unsigned parts[4]);

class TFMain final : public QWidget, public station::IStationDisplay {
    Q_OBJECT
public:
    // developmentDirectories: the Open button's; empty: the build's own list.
    TFMain(station::HostStation& station, IDialogs& dialogs, std::vector<std::string> developmentDirectories = {},
           QWidget* parent = nullptr);
    ~TFMain() override;

    // Handlers.
    void FormShow();
    void FormClose();
    void TimerSysTimer();
    // Sets when the next tick comes (the timer restarts from now); from the
    // tick handler itself, or after something else changed the plan.
    void planNextTick(bool fromTick);
    void cxBPOpenMouseDown();
    void cxStartMouseDown();
    void cxAuthorizationMouseDown();
    void cxHelpMouseDown();
    void cxCleanMouseDown();
    void cxGiveUpMouseDown();
    void cxBPQuitMouseDown();
    void cbFoTaPortListMouseDown();
    void cbFoTaPortListChange();
    // The background of a cell, by the row's position in the view.
    QColor cxGridTableViewStylesGetContentStyle(int viewRow, int column) const;
    // The progress column's cell of a record; the estimate in the fourth panel.
    ProgressCell progressCell(int record) const;
    void showEstimate();

    // Shows the message in an error box and posts a close request.
    void fatalStop(const std::string& message);

    // The authorisation toggle: the station's rules, the button's looks.
    bool isAuthorised() const { return station_.authorised(); }
    bool setAuthorisation(bool authorised);

    // station::IStationDisplay
    void notify(std::uint8_t event) override;
    void cleaned() override;
    void firmwareLoadDone(bool loaded) override;
    void portSelectionTextChanged() override;
    void postCloseRequest() override;

    station::HostStation& station() { return station_; }
    bool startupDone() const { return startupDone_; }
    // A fatal stop ended the start-up: the program is to end with a failure.
    bool startupStopped() const { return startupStopped_; }
    bool shutdownDone() const { return station_.isClosed(); }
    std::uint64_t tickCount() const { return ticks_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void connectHandlers();
    // Start-up step 1's share of the window: the configuration's values in
    // the boxes, the authorisation button, the success-rate box.
    void showConfiguration();
    void showTimeOut();
    void showAuthorisation();
    void showPortSelectionText();
    bool box(BoxKind kind, BoxButtons buttons, const std::string& text);

    station::HostStation& station_;
    IDialogs& dialogs_;
    std::vector<std::string> developmentDirectories_;
    MainWindowWidgets w_;
    std::unique_ptr<DeviceGrid> grid_;

    bool showSeen_ = false;
    bool startupDone_ = false;
    bool startupStopped_ = false;
    bool firstTick_ = true;
    std::uint32_t countdownReference_ = 0;
    // The last plan went towards a wait's end by zero-interval ticks.
    bool closingOnWaitEnd_ = false;
    std::uint64_t ticks_ = 0;
    bool mirroring_ = false;  // the boxes are being set from the station
};

}  // namespace dorvane::console
