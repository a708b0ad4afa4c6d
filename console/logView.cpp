#include "console/logView.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "console/dialogs.h"

namespace dorvane::console {

LogView::LogView(QWidget* parent, int maxLines, int trimChunk, int releaseChunk)
    : QPlainTextEdit(parent),
      maxLines_(maxLines > 0 ? maxLines : 1),
      trimChunk_(trimChunk > 0 ? trimChunk : 1),
      releaseChunk_(std::max(releaseChunk >= 0 ? releaseChunk : maxLines_ / 10, trimChunk_)) {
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
        if (document()->blockCount() - hidden_ > maxLines_ + trimChunk_) dropOldest();
    } catch (...) {
        pendingText_.clear();
        pendingLines_.clear();
    }
}

void LogView::dropOldest() {
    // Hidden blocks take no line in the layout: the scroll range, the
    // painting and the line numbers skip them, as if they had gone.
    QTextDocument& doc = *document();
    const int drop = doc.blockCount() - hidden_ - maxLines_;
    QTextBlock block = doc.findBlockByNumber(hidden_);
    const int from = block.position();
    for (int i = 0; i < drop && block.isValid(); ++i) {
        block.setVisible(false);
        block = block.next();
    }
    hidden_ += drop;
    doc.markContentsDirty(from, block.position() - from);
    if (hidden_ >= releaseChunk_) releaseHidden();
    // The scroll range as the view would have it with those lines gone: the
    // view works it out again on a size change of the document's layout,
    // which hiding alone does not always announce.
    QAbstractTextDocumentLayout& layout = *doc.documentLayout();
    emit layout.documentSizeChanged(layout.documentSize());
}

void LogView::releaseHidden() {
    QTextDocument& doc = *document();
    // Selected by position: moving a cursor block by block would lay out
    // every block it passes.
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    cursor.setPosition(0);
    cursor.setPosition(doc.findBlockByNumber(hidden_).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    hidden_ = 0;
    // The first block left keeps the attributes of the document's first
    // block, which was hidden.
    QTextBlock first = doc.firstBlock();
    if (!first.isVisible()) {
        first.setVisible(true);
        doc.markContentsDirty(first.position(), first.length());
    }
}

QMimeData* LogView::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    const int shownFrom = hidden_ > 0 ? document()->findBlockByNumber(hidden_).position() : 0;
    if (selection.selectionStart() >= shownFrom) return QPlainTextEdit::createMimeDataFromSelection();
    QTextCursor shown(document());
    shown.setPosition(shownFrom);
    shown.setPosition(std::max(shownFrom, selection.selectionEnd()), QTextCursor::KeepAnchor);
    const QTextDocumentFragment fragment(shown);
    auto* data = new QMimeData;
    data->setHtml(fragment.toHtml());
    data->setText(fragment.toPlainText());
    return data;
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
    hidden_ = 0;
    clear();
}

// The readers put the lines still kept into the view first; that changes
// what the view shows, not what it holds.
int LogView::lineCount() const {
    const_cast<LogView*>(this)->flushLines();
    return document()->isEmpty() ? 0 : document()->blockCount() - hidden_;
}

QString LogView::lineText(int index) const {
    const_cast<LogView*>(this)->flushLines();
    return document()->findBlockByNumber(hidden_ + index).text();
}

QColor LogView::lineColour(int index) const {
    const_cast<LogView*>(this)->flushLines();
    const QTextBlock block = document()->findBlockByNumber(hidden_ + index);
    const auto it = block.begin();
    if (it.atEnd()) return block.charFormat().foreground().color();
    return it.fragment().charFormat().foreground().color();
}

}  // namespace dorvane::console
