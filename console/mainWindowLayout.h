// The main window's widgets, as the window's design names them, and the
// builder that lays them out on the form: places, sizes, captions, hints,
// colours and fonts. The window (TFMain) holds them privately and connects
// their events to its handlers.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include "console/deviceGrid.h"
#include "console/dialogs.h"
#include "console/logView.h"
#include "console/widgets.h"
#include "station/deviceRecords.h"

namespace dorvane::console {

inline constexpr const char* kProductName = "Dorvane";
inline constexpr const char* kCaptionPrefix = "Firmware Over The Air :: ";
inline constexpr const char* kWaitingDesignText = "Waiting for LoRa device to connect";

// The grid's colour styles.
struct GridStyles {
    QColor cxStyle1;  // rows at odd positions: the palette's light edge colour
    QColor cxStyle2{166, 202, 240};  // rows at even positions: sky blue
    QColor cxStyle3{192, 220, 192};  // Update "No": money green
    QColor cxStyle4{255, 0, 0};      // Update "Yes": red
    QColor cxStyle5{192, 192, 192};  // any other Update text; orange from window creation
};

struct MainWindowWidgets {
    QFrame* pButtons = nullptr;
    MouseDownButton* cxBPOpen = nullptr;
    MouseDownButton* cxStart = nullptr;
    MouseDownButton* cxAuthorization = nullptr;
    MouseDownButton* cxHelp = nullptr;
    MouseDownButton* cxClean = nullptr;
    MouseDownButton* cxGiveUp = nullptr;
    MouseDownButton* cxBPQuit = nullptr;
    QTableView* cxGrid = nullptr;
    DeviceGridView* cxGridTableView = nullptr;
    DeviceGridModel* gridModel = nullptr;  // the records under cxGridTableView
    GridStyle* gridStyle = nullptr;        // cxGrid's line colour
    LogView* reDisplay = nullptr;
    QGroupBox* gbParameters = nullptr;
    QLabel* Label = nullptr;
    QSpinBox* seTimeOut = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cxCBFlashSize = nullptr;
    QLabel* Label2 = nullptr;
    PortComboBox* cbFoTaPortList = nullptr;
    QGroupBox* gbFault = nullptr;
    QSpinBox* seFault = nullptr;
    StatusPanels* sInfo = nullptr;
    ProgressBar* cxProgressBar = nullptr;
    QTimer* TimerSys = nullptr;
    FileDialogPreset OpenDialog;
    FileDialogPreset OpenDialogList;
    GridStyles cxStyleRepository;
};

// Builds every widget on the form, the grid over the records. Every widget
// and component carries its design name as its object name.
void buildMainWindow(QWidget& form, const station::DeviceRecords& records, station::ILocalTimeText& times,
                     MainWindowWidgets& w);

}  // namespace dorvane::console
