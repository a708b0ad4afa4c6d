/*
 * Builds the whole main window in one call. Each widget is created as a child of the form, of the
 * button panel or of a group box, placed at fixed pixel positions and stored in the caller's
 * MainWindowWidgets. The device grid is a chain of three objects: a model over the station's
 * records, a sorting view fed by that model, and the table that shows the view. Starting values
 * come from configuration constants and are later replaced from the station. The host cycle timer
 * is made here but left stopped.
 */
#include "console/mainWindowLayout.h"

#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

#include "firmware/firmwareLoader.h"
#include "station/hostConfiguration.h"
#include "station/hostStation.h"

namespace dorvane::console {

namespace {

// Every caption goes through Latin-1, so each single-byte escape in the French captions becomes
// exactly one character.
QString latin1(const char* text) { return QString::fromLatin1(text); }

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);

// The choices of the flash-size box; the default is picked by its text, so it selects an item only
// if kFlashSizeDefault matches one of these.
const char* const kFlashSizes[] = {"32k", "64k", "96k", "128k", "192k", "256k", "384k", "512k"};

}  // namespace

void buildMainWindow(QWidget& form, const station::DeviceRecords& records, station::ILocalTimeText& times,
                     MainWindowWidgets& w) {
    using namespace station;

    form.setObjectName(QStringLiteral("FMain"));
    form.setWindowTitle(latin1(kCaptionPrefix) + latin1(kProductName));
    // The window cannot be resized: every geometry below is in pixels inside 789×522, e.g. the
    // status panels' top is 522 - 29 = 493.
    form.setFixedSize(789, 522);
    // MS Sans Serif where it exists; else the nearest narrow sans-serif faces,
    // so the captions fit the design's sizes.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    form.setFont(font);
    QPalette pal = form.palette();
    pal.setColor(QPalette::Window, kWhite);
    pal.setColor(QPalette::WindowText, kBlack);
    form.setPalette(pal);
    form.setAutoFillBackground(true);

    w.pButtons = new QFrame(&form);
    w.pButtons->setObjectName(QStringLiteral("pButtons"));
    w.pButtons->setGeometry(0, 0, 789, 42);
    w.pButtons->setFrameStyle(QFrame::Panel | QFrame::Raised);
    w.pButtons->setLineWidth(1);
    w.pButtons->setMidLineWidth(1);

    // Every button sits 8 px down in the 42 px panel and is 25 px high; a null hint, as for Clean,
    // leaves the button without a tooltip.
    auto button = [&w](MouseDownButton*& member, const char* name, const char* caption, int left, int width,
                         const char* hint) {
        member = new MouseDownButton(latin1(caption), w.pButtons);
        member->setObjectName(QString::fromLatin1(name));
        member->setGeometry(left, 8, width, 25);
        member->setCaption(latin1(caption));
        if (hint != nullptr) member->setToolTip(latin1(hint));
    };
    button(w.cxBPOpen, "cxBPOpen", "Open", 8, 75, "Firmware file to download");
    w.cxBPOpen->setFlat(true);
    button(w.cxStart, "cxStart", "Hot Start", 92, 75, "Start downloading");
    button(w.cxAuthorization, "cxAuthorization", "Authorized", 176, 72, "Click to authorize or not the downloading");
    // The colours match the starting caption "Authorized"; showAuthorisation sets both again from
    // the station.
    w.cxAuthorization->setColours(kRed, kYellow);
    button(w.cxHelp, "cxHelp", "Help", 467, 72, "Some informations");
    button(w.cxClean, "cxClean", "Clean", 548, 72, nullptr);
    button(w.cxGiveUp, "cxGiveUp", "Give Up", 629, 72, "Giving up the download");
    button(w.cxBPQuit, "cxBPQuit", "Quit", 710, 72, "Software exit");


    // The device grid: records in a model, shown through a sorting view.
    w.gridModel = new DeviceGridModel(records, times, &form);
    // The table shows the sorting view, not the model, so the table's rows are view rows; code
    // that needs a record maps a view row back to the model first.
    w.cxGridTableView = new DeviceGridView(&form);
    w.cxGridTableView->setObjectName(QStringLiteral("cxGridTableView"));
    w.cxGridTableView->setSourceModel(w.gridModel);
    w.cxGrid = new QTableView(&form);
    w.cxGrid->setObjectName(QStringLiteral("cxGrid"));
    w.cxGrid->setGeometry(4, 44, 781, 207);
    w.cxGrid->setModel(w.cxGridTableView);
    w.gridStyle = new GridStyle();
    // Parented to the table so that it is deleted along with it.
    w.gridStyle->setParent(w.cxGrid);
    w.cxGrid->setStyle(w.gridStyle);
    w.cxGrid->setItemDelegate(new GridDelegate(w.cxGrid));
    w.cxGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w.cxGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    w.cxGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    w.cxGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    w.cxGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w.cxGrid->verticalHeader()->hide();
    w.cxGrid->verticalHeader()->setDefaultSectionSize(18);
    w.cxGrid->horizontalHeader()->setHighlightSections(false);
    w.cxGrid->horizontalHeader()->setSortIndicatorClearable(true);
    // No sorted column at start, so rows keep the records' order; being clearable, the header can
    // go back to that order.
    w.cxGrid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabled after the indicator is cleared, because enabling sorting sorts at once by the
    // indicated column.
    w.cxGrid->setSortingEnabled(true);
    // The record columns take their widths from kGridColumns; the extra progress column is sized
    // on its own.
    for (int c = 0; c < station::kDeviceCellCount; ++c) w.cxGrid->setColumnWidth(c, kGridColumns[c].width);
    w.cxGrid->setColumnWidth(kProgressColumn, kProgressColumnLayout.width);
    QPalette gridPalette = w.cxGrid->palette();
    gridPalette.setColor(QPalette::Base, kWhite);
    gridPalette.setColor(QPalette::Text, kBlack);
    w.cxGrid->setPalette(gridPalette);

    w.reDisplay = new LogView(&form);
    w.reDisplay->setObjectName(QStringLiteral("reDisplay"));
    w.reDisplay->setGeometry(3, 255, 782, 176);
    QPalette logPalette = w.reDisplay->palette();
    logPalette.setColor(QPalette::Base, kWhite);
    logPalette.setColor(QPalette::Text, kBlack);
    w.reDisplay->setPalette(logPalette);

    w.gbParameters = new QGroupBox(latin1("Param\xE9trages"), &form);
    w.gbParameters->setObjectName(QStringLiteral("gbParameters"));
    w.gbParameters->setGeometry(3, 433, 782, 56);

    auto label = [&w](QLabel*& member, const char* name, const char* caption, int left, int top) {
        member = new QLabel(latin1(caption), w.gbParameters);
        member->setObjectName(QString::fromLatin1(name));
        member->move(left, top);
        member->adjustSize();
    };
    // A label ends where the box it names begins.
    auto fitLabel = [](QLabel* label, int right) {
        // The label is cut to end 2 px before its box begins.
        fitText(*label, label->text(), right - label->x() - 2);
        label->adjustSize();
    };
    label(w.Label, "Label", "Connecting Time-out :", 8, 24);
    w.seTimeOut = new QSpinBox(w.gbParameters);
    w.seTimeOut->setObjectName(QStringLiteral("seTimeOut"));
    w.seTimeOut->setGeometry(117, 20, 49, 21);
    // FormShow may lower the minimum later, for technician mode.
    w.seTimeOut->setRange(kTimeOutMinimum, kTimeOutMaximum);
    w.seTimeOut->setValue(kDefaultTimeOut);
    label(w.Label3, "Label3", "min", 170, 24);
    label(w.Label1, "Label1", "Microcontroller Flash Memory Size :", 249, 24);
    // Hidden but still built, so fitLabel below still has a box to measure against.
    w.Label1->hide();
    w.cxCBFlashSize = new QComboBox(w.gbParameters);
    w.cxCBFlashSize->setObjectName(QStringLiteral("cxCBFlashSize"));
    w.cxCBFlashSize->setGeometry(418, 20, 57, 21);
    for (const char* size : kFlashSizes) w.cxCBFlashSize->addItem(latin1(size));
    w.cxCBFlashSize->setCurrentText(latin1(kFlashSizeDefault));
    w.cxCBFlashSize->hide();
    label(w.Label2, "Label2", "Dongle Serial Port Selection : ", 554, 24);
    w.cbFoTaPortList = new PortComboBox(w.gbParameters);
    w.cbFoTaPortList->setObjectName(QStringLiteral("cbFoTaPortList"));
    w.cbFoTaPortList->setGeometry(696, 20, 79, 21);
    w.cbFoTaPortList->setEditText(QString());
    // Run only once all the boxes are placed, since each label is cut at its box's x.
    fitLabel(w.Label, w.seTimeOut->x());
    fitLabel(w.Label1, w.cxCBFlashSize->x());
    fitLabel(w.Label2, w.cbFoTaPortList->x());

    // Covers the port label and box at the same spot; it fills its background so they do not show
    // through, and stays hidden unless the station is in loopback mode.
    w.gbFault = new QGroupBox(latin1("Taux de succ\xE8s en %"), w.gbParameters);
    w.gbFault->setObjectName(QStringLiteral("gbFault"));
    w.gbFault->setGeometry(554, 9, 223, 44);
    w.gbFault->setAutoFillBackground(true);
    w.seFault = new QSpinBox(w.gbFault);
    w.seFault->setObjectName(QStringLiteral("seFault"));
    w.seFault->setGeometry(56, 17, 54, 22);
    w.seFault->setRange(kSuccessRateMinimum, kSuccessRateMaximum);
    w.seFault->setValue(kDefaultSuccessRate);
    w.gbFault->hide();

    w.sInfo = new StatusPanels(&form);
    w.sInfo->setObjectName(QStringLiteral("sInfo"));
    w.sInfo->setGeometry(0, 522 - 29, 789, 29);
    w.sInfo->setPanelText(0, firmware::kNoFirmwareFileText);
    w.sInfo->setPanelText(1, firmware::kNoFirmwareVersionText);
    w.sInfo->setPanelText(2, firmware::kNoCfgVersionText);
    w.sInfo->setPanelText(3, kWaitingDesignText);

    w.cxProgressBar = new ProgressBar(&form);
    w.cxProgressBar->setObjectName(QStringLiteral("cxProgressBar"));
    // Over the right-hand panels and raised above the status bar, so it hides the fourth panel
    // while it is shown during a transfer.
    w.cxProgressBar->setGeometry(375, 498, 412, 21);
    w.cxProgressBar->hide();
    w.cxProgressBar->raise();

    w.TimerSys = new QTimer(&form);
    w.TimerSys->setObjectName(QStringLiteral("TimerSys"));
    // Left stopped: FormShow starts it, and planNextTick changes the interval before each tick.
    w.TimerSys->setInterval(1);
    w.TimerSys->setTimerType(Qt::PreciseTimer);

    // Starting descriptors only; the Open handler sets the file pattern and the caption again
    // before each use.
    w.OpenDialog = {"Configuration File", "*.txt", "Fichier Texte"};
    w.OpenDialogList = {"Keys File", "*.txt", "Fichier Texte"};

    // Centres the form in the primary screen's usable area; with no screen, the form keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form.move(area.center() - QPoint(form.width() / 2, form.height() / 2));
    }
}

}  // namespace dorvane::console
