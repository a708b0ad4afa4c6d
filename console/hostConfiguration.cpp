/*
 * Reads and writes the host configuration through IniFile, parses the device address text, and
 * reads the dongle command script. Paths are byte strings in the file system's encoding, converted
 * with QFile::decodeName before Qt opens them. saveHostConfig reads the current file first, so
 * that only its five keys change.
 */
#include "console/hostConfiguration.h"
#include "protocol/hexDigit.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "firmware/textLines.h"

namespace dorvane::console {

namespace {

QString qtPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

bool readAll(const std::string& path, std::string& bytes) {
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    // An error after a successful open fails the whole read, rather than returning partial bytes.
    if (file.error() != QFileDevice::NoError) return false;
    bytes = data.toStdString();
    return true;
}

}  // namespace

std::string pathIn(const std::string& directory, const char* fileName) {
    if (directory.empty()) return fileName;
    // Avoids a doubled slash when the directory already ends in one.
    if (directory.back() == '/') return directory + fileName;
    return directory + "/" + fileName;
}

void applyHostAddressText(const std::string& text, std::uint8_t address[8]) {
    // A text of fewer than two characters leaves the address untouched.
    if (text.size() < 2) return;
    std::size_t i = 2;
    // For "0x0102", byte 0 becomes 0x01 and byte 1 becomes 0x02, and bytes 2 to 7 keep their
    // values. A final unpaired digit is ignored because a pair must fit within the text.
    for (int byte = 0; byte < 8 && i + 2 <= text.size(); ++byte, i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        // Bytes already written by earlier pairs stay written.
        if (high < 0 || low < 0) return;
        address[byte] = static_cast<std::uint8_t>(high * 16 + low);
    }
}

HostConfigFile readHostConfig(const std::string& path) {
    HostConfigFile result;
    // Existence and readability are recorded apart, so that a file that exists but cannot be read
    // can be reported and not overwritten at close.
    result.exists = QFileInfo::exists(qtPath(path));
    std::string bytes;
    if (result.exists && readAll(path, bytes)) {
        result.readable = true;
        result.ini = IniFile(std::move(bytes));
    }
    return result;
}

bool saveHostConfig(const std::string& path, const SavedKeys& keys, std::string& reason) {
    const QString name = qtPath(path);
    IniFile ini;
    // A missing file starts as an empty INI; an existing one is reread so that its other lines
    // survive byte for byte.
    if (QFileInfo::exists(name)) {
        std::string bytes;
        if (!readAll(path, bytes)) {
            reason = "the file exists but cannot be read, so it is left as it is";
            return false;
        }
        ini = IniFile(std::move(bytes));
    }
    ini.writeInteger("HOST", "Peer Port", keys.peerPort);
    ini.writeInteger("HOST", "Port", keys.udpPort);
    ini.writeInteger("HOST", "Time Out", keys.timeOut);
    ini.writeString("SYSTEM", "COM", keys.comPort);
    ini.writeInteger("DEBUG", "Success Rate", keys.successRate);

    const std::string bytes = ini.bytes();
    QSaveFile file(name);
    // A directory that does not let us create the temporary file may still
    // hold a writable configuration file.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString().toStdString();
        return false;
    }
    // A short write or a failed commit both fail, with Qt's error text as the reason.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        reason = file.errorString().toStdString();
        return false;
    }
    return true;
}

std::unique_ptr<QStringList> readDongleScript(const std::string& path) {
    std::string bytes;
    if (!readAll(path, bytes)) return nullptr;
    // Text ends at a zero byte: what follows is not sent to the dongle.
    const std::size_t end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    const firmware::TextFile text = firmware::splitLines(bytes);
    // A script with no lines is treated like an unreadable one and gives a null list.
    if (text.lines.empty()) return nullptr;
    auto list = std::make_unique<QStringList>();
    // Each byte becomes one character, so the lines keep their single-byte values.
    for (const auto& line : text.lines) list->append(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
    return list;
}

}  // namespace dorvane::console
