#include "console/logView.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <cstring>

#include "console/dialogs.h"

namespace dorvane::console {

LogView::LogView(QWidget* parent, int maxLines, int trimChunk)
    : QPlainTextEdit(parent), maxLines_(maxLines > 0 ? maxLines : 1), trimChunk_(trimChunk > 0 ? trimChunk : 1) {
    setReadOnly(true);
    setUndoRedoEnabled(false);  // an undo history would keep every line ever written
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    for (int i = 0; i < 8; ++i) formats_[i].setForeground(colourOf(static_cast<LogColour>(i)));
}

QColor LogView::colourOf(LogColour colour) const {
    switch (colour) {
        case LogColour::Black: return QColor(0, 0, 0);
        case LogColour::Highlight: return palette().color(QPalette::Active, QPalette::Highlight);
        case LogColour::Navy: return QColor(0, 0, 128);
        case LogColour::Teal: return QColor(0, 128, 128);
        case LogColour::Purple: return QColor(128, 0, 128);
        case LogColour::Green: return QColor(0, 128, 0);
        case LogColour::Olive: return QColor(128, 128, 0);
        case LogColour::Fuchsia: return QColor(255, 0, 255);
    }
    return QColor(0, 0, 0);
}

void LogView::appendLine(const char* text, LogColour colour) {
    try {
        const int index = static_cast<int>(colour);
        // Single-byte text, which may carry a path in the file system's UTF-8.
        const QString shown = text != nullptr ? shownText(text, std::strlen(text)) : QString();
        pendingText_ += shown;
        pendingLines_.push_back(PendingLine{static_cast<int>(shown.size()), (index >= 0 && index < 8) ? index : 0});
        // A burst far beyond what the view keeps goes in now, so that what
        // is kept waiting stays bounded too.
        if (pendingLines_.size() > maxLines_ + trimChunk_) flushLines();
        if (!showPending_) {
            showPending_ = true;
            QTimer::singleShot(0, this, &LogView::showNewest);
        }
    } catch (...) {
        // A line the view cannot take is dropped; the stack logs from inside
        // its protocol steps and must not be disturbed.
        pendingText_.clear();
        pendingLines_.clear();
    }
}

void LogView::flushLines() {
    if (pendingLines_.isEmpty()) return;
    try {
        // One edit for the whole burst: a block per line at the end, each
        // with its colour; the layout and the view catch up once.
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        bool first = document()->isEmpty();
        int at = 0;
        for (const PendingLine& line : pendingLines_) {
            const QTextCharFormat& format = formats_[line.format];
            if (first) {
                cursor.setBlockCharFormat(format);
                first = false;
            } else {
                cursor.insertBlock(QTextBlockFormat(), format);
            }
            cursor.insertText(pendingText_.mid(at, line.length), format);
            at += line.length;
        }
        cursor.endEditBlock();
        pendingText_.clear();
        pendingLines_.clear();
        if (document()->blockCount() > maxLines_ + trimChunk_) dropOldest();
    } catch (...) {
        pendingText_.clear();
        pendingLines_.clear();
    }
}

void LogView::dropOldest() {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, document()->blockCount() - maxLines_);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void LogView::showNewest() {
    showPending_ = false;
    flushLines();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    setFocus(Qt::OtherFocusReason);
}

void LogView::clearLog() {
    pendingText_.clear();
    pendingLines_.clear();
    clear();
}

// The readers put the lines still kept into the view first; that changes
// what the view shows, not what it holds.
int LogView::lineCount() const {
    const_cast<LogView*>(this)->flushLines();
    return document()->isEmpty() ? 0 : document()->blockCount();
}

QString LogView::lineText(int index) const {
    const_cast<LogView*>(this)->flushLines();
    return document()->findBlockByNumber(index).text();
}

QColor LogView::lineColour(int index) const {
    const_cast<LogView*>(this)->flushLines();
    const QTextBlock block = document()->findBlockByNumber(index);
    const auto it = block.begin();
    if (it.atEnd()) return block.charFormat().foreground().color();
    return it.fragment().charFormat().foreground().color();
}

}  // namespace dorvane::console
