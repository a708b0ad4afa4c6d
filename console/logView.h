// The event log view `reDisplay`: a read-only text view with a vertical scroll
// bar, to which the event log appends one coloured line per entry.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QVector>
#include <QString>

#include "protocol/logSink.h"

namespace dorvane::console {

class LogView final : public QPlainTextEdit, public ILogSink {
    Q_OBJECT
public:
    // The view keeps at least the newest kMaxLines lines: an unattended bench
    // logs for weeks without a Clean, and every line costs memory (about
    // 0.65 kB with its layout), so the bound holds the view near 130 MB at
    // worst while still keeping the whole log of several complete transfers.
    // Once it holds more than kMaxLines + kTrimChunk lines, the oldest go,
    // down to kMaxLines.
    //
    // Lines that go are hidden at once (the operator never sees them again:
    // not on screen, not in the scroll range, not in a copy) and taken out of
    // the document later, kReleaseChunk or more at a time: the document
    // tidies its whole text after every edit that removes something, which
    // costs about as much as 20 µs a line when done every kTrimChunk lines.
    static constexpr int kMaxLines = 200000;
    static constexpr int kTrimChunk = 1000;
    static constexpr int kReleaseChunk = kMaxLines / 10;

    // releaseChunk: by default a tenth of maxLines; one below trimChunk is
    // taken as trimChunk, and hidden lines then leave the document as soon
    // as they are hidden.
    explicit LogView(QWidget* parent = nullptr, int maxLines = kMaxLines, int trimChunk = kTrimChunk,
                     int releaseChunk = -1);
    // ILogSink: the line is single-byte text (shown by shownText). Appending
    // never fails the caller. Lines are kept and written to the view as one
    // edit per burst (when the event loop next runs, or when the view is
    // read), not one edit each.
    void appendLine(const char* text, LogColour colour) override;
    // Writes the lines kept so far to the view.
    void flushLines();

    // Empties the view (Clean, and the start of every transfer).
    void clearLog();

    QColor colourOf(LogColour colour) const;
    // These read the view with every line appended so far in it.
    int lineCount() const;
    int maxLines() const { return maxLines_; }
    // Line i's text and colour, for tests.
    QString lineText(int index) const;
    QColor lineColour(int index) const;
    // Lines hidden but still in the document, for tests and benchmarks.
    int hiddenLines() const { return hidden_; }

protected:
    // A copy (or a drag) of a selection that reaches into the hidden lines
    // (Select All) takes only the lines shown.
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Writes the burst, brings the newest line into sight and gives the view
    // the keyboard focus; run once after a burst of lines, not once per line.
    void showNewest();

    // Hides the oldest lines beyond maxLines; releases the hidden ones from
    // the document once there are releaseChunk of them.
    void dropOldest();
    void releaseHidden();

    QTextCharFormat formats_[8];
    int maxLines_;
    int trimChunk_;
    int releaseChunk_;
    int hidden_ = 0;  // the document's first blocks, hidden
    bool showPending_ = false;
    // The burst not yet in the view: its text, and each line's length and colour.
    struct PendingLine {
        int length;
        int format;
    };
    QString pendingText_;
    QVector<PendingLine> pendingLines_;
};

}  // namespace dorvane::console
