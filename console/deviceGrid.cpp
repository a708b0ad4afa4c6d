/*
 * Shows the station's device records as a read-only Qt table with one extra progress column,
 * through a sorting proxy that supplies cell backgrounds, a delegate that hides the selection when
 * the grid lacks focus, and a style whose grid line colour can be changed. DeviceGrid forwards
 * each record change to the model as a begin/end pair, so the model's row count changes only
 * between the two calls. After each append, the new row is mapped through the proxy, made current
 * and scrolled into view.
 */
#include "console/deviceGrid.h"

#include <QPainter>
#include <QTableView>

#include <cstdio>

namespace dorvane::console {

// The table is flat: a valid parent is a cell, which has no child rows.
int DeviceGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : records_.count(); }

int DeviceGridModel::columnCount(const QModelIndex& parent) const {
    // The nine record cells are columns 0 to kDeviceCellCount - 1, and the progress column comes
    // last at kDeviceCellCount.
    return parent.isValid() ? 0 : station::kDeviceCellCount + 1;
}

void DeviceGridModel::refreshProgress() {
    if (records_.count() == 0) return;
    // Only the progress column is repainted. With 3 records that is rows 0 to 2 of that column.
    // The early return avoids asking for index(-1, ...).
    emit dataChanged(index(0, kProgressColumn), index(records_.count() - 1, kProgressColumn), {Qt::DisplayRole});
}

QVariant DeviceGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= records_.count() || index.column() > kProgressColumn) return {};
    if (index.column() == kProgressColumn) {
        if (role != Qt::DisplayRole) return {};
        // The progress is asked of the source each time the cell is painted; without a source it
        // is an empty cell.
        const ProgressCell cell = progress(index.row());
        return QString::fromLatin1(cell.text.data(), static_cast<qsizetype>(cell.text.size()));
    }
    if (role == Qt::DisplayRole) {
        // Cells are formatted on each request from the record and the local-time text, not cached.
        const std::string cell = station::deviceCell(records_.record(index.row()), index.column(), times_);
        return QString::fromLatin1(cell.data(), static_cast<qsizetype>(cell.size()));
    }
    return {};
}

QVariant DeviceGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < station::kDeviceCellCount)
        return QString::fromLatin1(kGridColumns[section].caption);
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == kProgressColumn)
        return QString::fromLatin1(kProgressColumnLayout.caption);
    return {};
}

Qt::ItemFlags DeviceGridModel::flags(const QModelIndex& index) const {
    // Read-only: an edited Address cell would break the one-row-per-device rule.
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

QVariant DeviceGridView::data(const QModelIndex& index, int role) const {
    // The index is the proxy's, so the colour follows the row's sorted position, not its record
    // number; other roles go on to the source model.
    if (role == Qt::BackgroundRole && contentStyle_ && index.isValid()) return contentStyle_(index.row(), index.column());
    return QSortFilterProxyModel::data(index, role);
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    const QWidget* view = opt.widget;
    // Clears the selected and focus states when the view is absent or unfocused, so a selected row
    // paints as an ordinary one.
    if (view == nullptr || !view->hasFocus()) opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, opt, index);
}

GridStyle::GridStyle() : QProxyStyle() {}

int GridStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    // The colour is returned packed as RGBA in the hint's int result.
    if (hint == QStyle::SH_Table_GridLineColor) return static_cast<int>(lineColour_.rgba());
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void DeviceGrid::endAppend(int record) {
    model_.endAppend();
    // The record index is in insertion order, while the table shows the proxy's order, so it must
    // be mapped; a row the proxy does not show maps to an invalid index and is left unselected.
    const QModelIndex shown = view_.mapFromSource(model_.index(record, 0));
    if (shown.isValid()) {
        table_.setCurrentIndex(shown);
        table_.scrollTo(shown);
    }
    const QColor blue(0, 0, 255);
    // Only the first append changes the colour and repaints; later appends find it already blue.
    if (style_.lineColour() != blue) {
        style_.setLineColour(blue);
        table_.viewport()->update();
    }
}

}  // namespace dorvane::console
