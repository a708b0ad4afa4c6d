/*
 * Turns the system's single-byte texts, which may carry UTF-8 paths, into QStrings, and echoes
 * every message box to standard error as one line. It decides from the Qt platform plug-in and the
 * environment whether anyone can see a window. QtDialogs shows modal boxes and open-file dialogs.
 * When unattended, it answers a box with OK and cancels a file dialog without showing anything.
 */
#include "console/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace dorvane::console {

namespace {

// A UTF-8 continuation byte has the form 10xxxxxx.
bool continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins at p (no overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t utf8Sequence(const unsigned char* p, std::size_t left, char32_t& code) {
    const unsigned char b = p[0];
    std::size_t length = 0;
    char32_t lowest = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only
    // code points beyond U+10FFFF, so they are refused here. For example, C3 A9 gives (0x03 << 6)
    // | 0x29 = 0xE9, which is the character é.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1Fu;
        lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0Fu;
        lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused, so its lead byte shows as a Latin-1
    // character.
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(p[i])) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Catches overlong forms that the lead byte allows, such as E0 80 80 decoding to 0, which is
    // below 0x800, as well as surrogates and F4 leads that reach past U+10FFFF.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// What a Qt widget shows: shownText, and CR LF as one break.
QString shown(const std::string& text) {
    QString s = shownText(text);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return s;
}

}  // namespace

QString shownText(const char* text, std::size_t size) {
    QString out;
    if (text == nullptr) return out;
    out.reserve(static_cast<qsizetype>(size));
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < size;) {
        char32_t code = 0;
        // Bytes below 0x80 never begin a sequence and are copied as they are.
        const std::size_t length = p[i] >= 0x80 ? utf8Sequence(p + i, size - i, code) : 0;
        if (length == 0) {
            // A Latin-1 byte has the same value as its Unicode code point, so it is widened
            // unchanged.
            out += QChar(static_cast<char16_t>(p[i]));  // ASCII, or a Latin-1 character
            ++i;
            continue;
        }
        // Characters beyond U+FFFF take a UTF-16 surrogate pair; U+1F600 becomes D83D DE00.
        if (code > 0xFFFF) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

QString shownText(const std::string& text) { return shownText(text.data(), text.size()); }

std::string boxEchoLine(BoxKind kind, const std::string& text) {
    std::string line = kind == BoxKind::Error ? "Dorvane: error box: " : "Dorvane: information box: ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR LF pair gives one blank and a lone CR or LF gives one blank each, so "a\r\nb"
        // becomes "a b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        line += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return line;
}

bool withoutDisplay(const QString& platformName, const char* display, const char* waylandDisplay) {
    const auto empty = [](const char* value) { return value == nullptr || *value == '\0'; };
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return true;
    if (platformName == QLatin1String("xcb")) return empty(display);
    if (platformName.startsWith(QLatin1String("wayland"))) return empty(waylandDisplay);
    return false;  // a frame buffer, a desktop of another kind: someone looks at it
}

bool withoutDisplay() {
    return withoutDisplay(QGuiApplication::platformName(), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
}

bool QtDialogs::messageBox(BoxKind kind, BoxButtons buttons, const std::string& text) {
    const std::string echo = boxEchoLine(kind, text);
    // The echo goes through the same conversion, then into the locale's 8-bit encoding for the
    // terminal.
    const QByteArray local = shownText(echo).toLocal8Bit();
    std::fprintf(stderr, "%s\n", local.constData());
    // Flushed at once so the trace is written before the program waits on the box.
    std::fflush(stderr);
    if (unattended_) return true;  // the default button, OK

    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    kind == BoxKind::Error ? QStringLiteral("Error") : QStringLiteral("Information"), shown(text),
                    buttons == BoxButtons::OkCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
                    parent_);
    // OK is the default button whether or not Cancel is offered.
    box.setDefaultButton(QMessageBox::Ok);
    // Any way of closing the box other than OK, Cancel included, gives false.
    return box.exec() == QMessageBox::Ok;
}

bool QtDialogs::openFile(const FileDialogPreset& preset, std::string& path) {
    if (unattended_) return false;
    QFileDialog dialog(parent_, shown(preset.title));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QString pattern = shown(preset.fileName);
    dialog.setNameFilter(shown(preset.filterCaption) + QStringLiteral(" (") + pattern + QStringLiteral(")"));
    // The preset wildcard fills the file-name field as well as the filter.
    dialog.selectFile(pattern);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    // Converted back to the file system's byte encoding, which readHostConfig and the other
    // readers decode again with QFile::decodeName.
    path = QFile::encodeName(files.front()).toStdString();
    return true;
}

}  // namespace dorvane::console
