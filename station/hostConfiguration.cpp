/*
 * Reads the host's two configuration files into one value at start-up and writes five keys back at
 * close. An absent or unreadable host file gives an empty IniFile, so every key takes its default;
 * integers are then clamped or narrowed to their fields. Saving merges the keys into the file as
 * it is at that moment, keeps its permission bits, and replaces it through a temporary file,
 * writing in place only when that file cannot be created.
 */
#include "station/hostConfiguration.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fileReplace.h"
#include "common/textLines.h"
#include "common/hexDigit.h"

namespace dorvane::station {

namespace {

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string errorText(int error) { return std::strerror(error); }

// The mode a new file gets: what the process's umask lets through of rw-rw-rw-.
mode_t newFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and put straight back; a mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The words of a list separated by blanks or commas, lower case; a trailing
// "/" of an origin is dropped.
std::vector<std::string> wordList(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == ',' || c == '\t') {
            while (!word.empty() && word.back() == '/') word.pop_back();
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return words;
}

}  // namespace

std::string pathIn(const std::string& directory, const char* fileName) {
    if (directory.empty()) return fileName;
    if (directory.back() == '/') return directory + fileName;
    return directory + "/" + fileName;
}

void applyHostAddressText(const std::string& text, std::uint8_t address[8]) {
    if (text.size() < 2) return;
    std::size_t i = 2;
    // Reading goes on only while a whole pair remains, so an odd trailing digit is ignored.
    for (int byte = 0; byte < 8 && i + 2 <= text.size(); ++byte, i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        // A bad pair stops reading, but bytes already written keep their new values.
        if (high < 0 || low < 0) return;
        address[byte] = static_cast<std::uint8_t>(high * 16 + low);
    }
}

HostConfigFile readHostConfig(const std::string& path) {
    HostConfigFile result;
    result.exists = exists(path);
    std::string bytes;
    // When the file exists but reading fails, readable stays false and ini stays the empty
    // default.
    if (result.exists && readFileBytes(path, bytes)) {
        result.readable = true;
        result.ini = IniFile(std::move(bytes));
    }
    return result;
}

std::optional<std::vector<std::string>> readDongleScript(const std::string& path) {
    std::string bytes;
    if (!readFileBytes(path, bytes)) return std::nullopt;
    // Text ends at a zero byte: what follows is not sent to the dongle.
    const std::size_t end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    TextFile text = splitLines(bytes);
    // A script with no lines gives nullopt, the same as an unreadable file.
    if (text.lines.empty()) return std::nullopt;
    return std::move(text.lines);
}

HostConfiguration readHostConfiguration(const std::string& directory, const std::vector<std::string>& arguments) {
    HostConfiguration c;
    c.dongleCommands = readDongleScript(pathIn(directory, kDongleScriptFileName));

    const HostConfigFile file = readHostConfig(pathIn(directory, kHostConfigFileName));
    const IniFile& ini = file.ini;
    HostSettings& s = c.settings;
    // The value is narrowed to 16 bits without a range check, so 70000 becomes 4464.
    s.peerPort = static_cast<std::uint16_t>(ini.readInteger("HOST", "Peer Port", kDefaultPeerPort));
    const std::int32_t timeOut = ini.readInteger("HOST", "Time Out", kDefaultTimeOut);
    c.udpPort = static_cast<std::uint16_t>(ini.readInteger("HOST", "Port", kDefaultLocalPort));
    c.authorisationShown = ini.readBool("HOST", "Authorization", false);
    s.strictConfigurationUpdate = ini.readBool("HOST", "Strict Configuration Update", false);
    s.technicianMode = ini.readBool("HOST", "Technician Mode", false);
    // In the time-out's range, so that the file never carries back a value
    // the window cannot show.
    c.timeOut = std::clamp<std::int32_t>(timeOut, s.technicianMode ? kTechnicianTimeOutMinimum : kTimeOutMinimum,
                                         kTimeOutMaximum);
    // HTTP/Port falls back to the peer port's default, not to the Peer Port value read above.
    c.httpPort = static_cast<std::uint16_t>(ini.readInteger("HTTP", "Port", kDefaultPeerPort));
    c.supervisingPage = ini.readString("HTTP", "WebSite", "");
    // Only the first argument is checked. Its text after the 8 characters of "WebSite=" replaces
    // the file's value, even when that text is empty.
    if (!arguments.empty() && arguments.front().rfind("WebSite=", 0) == 0) c.supervisingPage = arguments.front().substr(8);
    c.vanished = ini.readInteger("HTTP", "Vanished", 0) != 0;
    c.serverWithoutPage = ini.readInteger("HTTP", "Server Without Page", 0) != 0;
    c.httpAddress = ini.readString("HTTP", "Address", "");
    c.httpToken = ini.readString("HTTP", "Token", "");
    c.httpOrigins = wordList(ini.readString("HTTP", "Origins", ""));
    c.httpHostNames = wordList(ini.readString("HTTP", "Host Names", ""));
    c.loopbackMode = ini.readBool("DEBUG", "HOST", false);
    c.successRate = std::clamp<std::int32_t>(ini.readInteger("DEBUG", "Success Rate", kDefaultSuccessRate),
                                             kSuccessRateMinimum, kSuccessRateMaximum);
    // Both DEVICE modes default to 1 and are truncated to 8 bits.
    s.transfertMode = static_cast<std::uint8_t>(ini.readInteger("DEVICE", "Transfert Mode", 1));
    s.jammerMode = static_cast<std::uint8_t>(ini.readInteger("DEVICE", "Jammer Mode", 1));
    // applyHostAddressText writes only the bytes it reads, so the address is preset. The default
    // text's 14 digits then fill bytes 0 to 6, and byte 7 stays at 1.
    const std::uint8_t start[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    std::copy(std::begin(start), std::end(start), s.hostAddress);
    applyHostAddressText(ini.readString("DEVICE", "ADDRESS", kDefaultHostAddressText), s.hostAddress);
    s.softwareFileUnJammed = ini.readBool("DEVICE", "Software File UnJammed", false);
    c.serialDirectory = ini.readString("SYSTEM", kSerialDirectoryKey, kDefaultSerialDirectory);
    c.logDirectory = ini.readString("LOG", "Directory", "");
    // Negative values count as 0, which keeps every file.
    c.logKeepDays = std::max<std::int32_t>(0, ini.readInteger("LOG", "Keep Days", 0));
    c.savedSerialPort = ini.readString("SYSTEM", "COM", "");
    return c;
}

bool saveHostConfig(const std::string& path, const SavedKeys& keys, std::string& reason) {
    IniFile ini;
    const bool existed = exists(path);
    struct stat status {};
    if (existed) {
        std::string bytes;
        if (!readFileBytes(path, bytes)) {
            reason = "the file exists but cannot be read, so it is left as it is";
            return false;
        }
        ini = IniFile(std::move(bytes));
        // A failed stat clears the mode, so that the new-file mode is used instead.
        if (::stat(path.c_str(), &status) != 0) status.st_mode = 0;
    }
    ini.writeInteger("HOST", "Peer Port", keys.peerPort);
    ini.writeInteger("HOST", "Port", keys.udpPort);
    ini.writeInteger("HOST", "Time Out", keys.timeOut);
    ini.writeString("SYSTEM", "COM", keys.comPort);
    ini.writeInteger("DEBUG", "Success Rate", keys.successRate);
    const std::string bytes = ini.bytes();
    // Only the permission bits are kept from the old file, so a file at 0600 stays 0600 even under
    // a 022 umask.
    const mode_t mode = existed && status.st_mode != 0 ? static_cast<mode_t>(status.st_mode & 07777) : newFileMode();

    // A temporary file renamed over the file: a failure on the way leaves
    // the file as it was.
    FileReplaceOptions options;
    options.mode = static_cast<int>(mode);
    options.sync = true;
    const FileReplaceResult replaced = replaceFile(path, bytes, options);
    if (replaced) return true;
    // Only a failure to create the temporary file leads to writing in place; a failure at any
    // later step is reported with its error.
    if (replaced.step != FileReplaceStep::Create) {
        reason = errorText(replaced.error);
        return false;
    }
    // A directory that does not let us create the temporary file may still
    // hold a writable configuration file.
    const int direct = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (direct < 0) {
        reason = errorText(errno);
        return false;
    }
    const bool written = writeAll(direct, bytes);
    // errno is saved at once, because close could overwrite it.
    const int writeError = errno;
    if (::close(direct) != 0 || !written) {
        // A failed write reports its own error; otherwise close failed, and its errno is reported.
        reason = errorText(written ? errno : writeError);
        return false;
    }
    return true;
}

}  // namespace dorvane::station
