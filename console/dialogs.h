// Message boxes and file dialogs, behind one small interface: the program
// shows real modal boxes (QtDialogs); tests answer them from a script.
//
// Texts are the system's single-byte texts, "\r\n" line breaks included;
// the Qt side converts them (shownText) when it shows them.
#pragma once

#include <cstddef>
#include <string>

class QString;
class QWidget;

namespace dorvane::console {

// A text of the system as the operator is to read it. The system's own
// texts are single-byte (Latin-1: the French captions, the degree sign), but
// a message may carry a file path, which comes from the file system as UTF-8
// bytes ("Impossible to read the file : " followed by the path). Each
// well-formed UTF-8 sequence of two to four bytes therefore shows as its
// character, and every other byte as its Latin-1 character. A single-byte
// text never holds such a sequence in practice: it would take an accented
// capital or letter followed by one to three of the symbols 0x80 to 0xBF.
QString shownText(const char* text, std::size_t size);
QString shownText(const std::string& text);

enum class BoxKind { Information, Error };
enum class BoxButtons { Ok, OkCancel };

// What an open-file dialog is preset with: its title, the text of its
// file-name field (a wildcard such as "*.qfwp") and the caption of its filter.
struct FileDialogPreset {
    std::string title;
    std::string fileName;
    std::string filterCaption;
};

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Shows a modal box; true when the operator answered OK.
    virtual bool messageBox(BoxKind kind, BoxButtons buttons, const std::string& text) = 0;
    // Shows a modal open-file dialog; false when the operator cancelled.
    // The path comes back in the file system's own encoding.
    virtual bool openFile(const FileDialogPreset& preset, std::string& path) = 0;
};

// The real boxes. Each box is also echoed on standard error as one line
// ("Dorvane: error box: ..."), so that a program run unattended by a service
// manager leaves a trace of what it stopped on.
class QtDialogs final : public IDialogs {
public:
    void setParent(QWidget* parent) { parent_ = parent; }
    // Unattended (no display anyone can see): a box is only echoed and takes
    // its default answer (OK) at once, and a file dialog is cancelled, so
    // that nothing waits for a click that cannot come.
    void setUnattended(bool unattended) { unattended_ = unattended; }
    bool messageBox(BoxKind kind, BoxButtons buttons, const std::string& text) override;
    bool openFile(const FileDialogPreset& preset, std::string& path) override;

private:
    QWidget* parent_ = nullptr;
    bool unattended_ = false;
};

// True when the windows of a program on this Qt platform plug-in are seen by
// nobody: the offscreen and minimal plug-ins, or an X11 or Wayland plug-in
// without the display it needs (DISPLAY, WAYLAND_DISPLAY).
bool withoutDisplay(const QString& platformName, const char* display, const char* waylandDisplay);
// The same for the running application (QGuiApplication::platformName()).
bool withoutDisplay();

// A box text as one line for standard error: line breaks become blanks.
std::string boxEchoLine(BoxKind kind, const std::string& text);

}  // namespace dorvane::console
