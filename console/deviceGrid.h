// The device grid: the station's device records, kept in the order they were
// added (the order the HTTP device list reads), shown through a sorting view
// so the operator may sort by a column without changing the records' order.
// The grid shows each device's newest row as the current one, with blue grid
// lines from the first device on.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QProxyStyle>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "station/deviceCells.h"
#include "station/deviceRecords.h"

class QTableView;

namespace dorvane::console {

struct GridColumnLayout {
    const char* name;     // the column's name in the window's design
    const char* caption;
    int width;
};

inline constexpr GridColumnLayout kGridColumns[station::kDeviceCellCount] = {
    {"cxGridTableViewTime", "Time", 115},
    {"cxGridTableViewUpdate", "Update", 50},
    // Narrower than the design's 176, so that the progress column fits in
    // the grid without a horizontal scroll bar.
    {"cxGridTableViewType", "Type", 86},
    {"cxGridTableViewAddress", "Address", 137},
    {"cxGridTableViewVersionMajor", "Major", 40},
    {"cxGridTableViewVersionMinor", "Minor", 40},
    {"cxGridTableViewVersionCorrective", "Corrective", 55},
    {"cxGridTableViewVersionBuild", "Build", 76},
    {"cxGridTableViewVersionConfiguration", "Configuration", 68},
};

// The column after the nine: each device's live step and outcome in the
// pending, running or last transfer. It is the window's alone: the records
// (and so the HTTP device list) keep their nine cells.
inline constexpr int kProgressColumn = station::kDeviceCellCount;
inline constexpr GridColumnLayout kProgressColumnLayout = {"cxGridTableViewProgress", "Progress", 92};

// A device's progress cell: its text, and whether it was dropped (a colour of
// its own).
struct ProgressCell {
    std::string text;
    bool dropped = false;
};

// The station's records as a table: nine single-byte texts each, formatted
// when asked for, and the progress column, read-only to the view. The
// records tell the grid of every change (IDeviceRecordsView); the progress is
// read when painted, and refreshProgress() repaints it.
class DeviceGridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    DeviceGridModel(const station::DeviceRecords& records, station::ILocalTimeText& times, QObject* parent = nullptr)
        : QAbstractTableModel(parent), records_(records), times_(times) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const station::DeviceRecords& records() const { return records_; }
    // The progress of a record's device (by record index).
    void setProgressSource(std::function<ProgressCell(int record)> source) { progress_ = std::move(source); }
    ProgressCell progress(int record) const { return progress_ ? progress_(record) : ProgressCell{}; }
    void refreshProgress();
    void beginRemove(int record) { beginRemoveRows(QModelIndex(), record, record); }
    void endRemove() { endRemoveRows(); }
    void beginAppend(int record) { beginInsertRows(QModelIndex(), record, record); }
    void endAppend() { endInsertRows(); }

private:
    const station::DeviceRecords& records_;
    station::ILocalTimeText& times_;
    std::function<ProgressCell(int record)> progress_;
};

// The sorting view over the records. Cell backgrounds come from the window's
// content-style handler, asked with the row's position in the view.
class DeviceGridView final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using ContentStyle = std::function<QColor(int viewRow, int column)>;
    explicit DeviceGridView(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
    void setContentStyle(ContentStyle style) { contentStyle_ = std::move(style); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    ContentStyle contentStyle_;
};

// Paints the selection only while the grid has the focus.
class GridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Gives the grid its line colour.
class GridStyle final : public QProxyStyle {
    Q_OBJECT
public:
    GridStyle();
    void setLineColour(const QColor& colour) { lineColour_ = colour; }
    QColor lineColour() const { return lineColour_; }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;

private:
    QColor lineColour_{192, 192, 192};
};

// The grid as the records' view: the model follows every change, and a
// device's newest row becomes the current one, with blue grid lines.
class DeviceGrid final : public station::IDeviceRecordsView {
public:
    DeviceGrid(DeviceGridModel& model, DeviceGridView& view, QTableView& table, GridStyle& style)
        : model_(model), view_(view), table_(table), style_(style) {}

    void beginRemove(int record) override { model_.beginRemove(record); }
    void endRemove(int) override { model_.endRemove(); }
    void beginAppend(int record) override { model_.beginAppend(record); }
    void endAppend(int record) override;

private:
    DeviceGridModel& model_;
    DeviceGridView& view_;
    QTableView& table_;
    GridStyle& style_;
};

}  // namespace dorvane::console
