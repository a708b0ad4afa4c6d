/*
 * Turns parsed HTTP control requests into answers with a status code, reason and body, and drives
 * the station object held in station_. GET serves four fixed documents. POST either stores an
 * uploaded firmware or keys file beside the executable, or runs a DonglePort or Action command
 * carried in the first form parameter. A firmware upload must come first: its path is remembered,
 * a later upload whose name starts with L is paired with it, and both files are loaded; several
 * refusals forget both paths. Every answer passes through IdHTTPServerCommandGet, which turns any
 * exception thrown on the way into a 500 answer.
 */
#include "links/controlHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace dorvane {

namespace {

// Value of one hex digit in either case, or -1 for any other character, which percentDecode treats
// as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' always consumes up to the two characters after it. A pair that is not two hex digits, or
// that decodes to zero, appends nothing, so "a%41b" gives "aAb" while "a%zzb" and "a%00b" both
// give "ab".
std::string percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
        } else if (c == '%') {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            const int value = high < 0 || low < 0 ? 0 : high * 16 + low;
            if (value != 0) out += static_cast<char>(value);
            // The min keeps i from passing the last index: with '%' as the last character,
            // size-1-i is 0 and nothing more is skipped.
            i += std::min<std::size_t>(2, text.size() - 1 - i);
        } else {
            out += c;
        }
    }
    return out;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// ASCII C0 controls and DEL; bytes from 0x80 up do not count as controls here.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// "COM%u" on the upper-cased value: blanks, an optional sign, decimal digits;
// anything after the digits is ignored. The number saturates instead of
// wrapping, so that a long number is never taken for a small one. False when
// no digit follows.
bool readComNumber(std::string_view value, std::uint64_t& number) {
    // Index 3 skips the "COM" prefix, which the caller has already checked.
    std::size_t i = 3;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    const std::size_t digits = i;
    number = 0;
    // Once the number exceeds 100000000 it stops growing, so "COM12345678901" ends far above the
    // caller's limit of 1000 instead of wrapping below it; "COM 7x" reads as 7.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number > 100000000u ? number : number * 10 + static_cast<unsigned>(value[i] - '0');
    if (i == digits) return false;
    // %u takes a negative number modulo 2^32: anything but 0 becomes huge.
    if (negative && number != 0) number = UINT32_MAX;
    return true;
}

// A request with no parameter throws, and IdHTTPServerCommandGet turns the throw into a 500 answer
// carrying this message.
const std::string& firstParameter(const ControlRequest& request) {
    if (request.parameters.empty()) throw std::runtime_error("The request carries no parameter");
    return request.parameters.front();
}

ControlAnswer answer(int code, std::string reason) {
    ControlAnswer a;
    a.code = code;
    a.reason = std::move(reason);
    return a;
}

}  // namespace

std::string formDecode(std::string_view text) { return percentDecode(text, true); }

// Body and query are joined with CR LF, then split at every '&', and each piece is form-decoded.
// For body "a=1&b" and query "c=2" the result is "a=1" and "b\r\nc=2". When both are empty there
// is no parameter, while a trailing '&' yields an empty last one.
std::vector<std::string> buildParameterList(std::string_view body, std::string_view query) {
    std::string combined(body);
    if (!query.empty()) {
        if (!combined.empty()) combined += "\r\n";
        combined += query;
    }
    std::vector<std::string> parameters;
    if (combined.empty()) return parameters;
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = combined.find('&', start);
        // When no further '&' is found, amp is npos and the substring runs to the end.
        parameters.push_back(formDecode(std::string_view(combined).substr(start, amp - start)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return parameters;
}

void splitTarget(std::string_view target, std::string& path, std::string& query) {
    const std::size_t mark = target.find('?');
    std::string_view rawPath = target.substr(0, mark);
    query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    if (startsWithNoCase(rawPath, "http://") || startsWithNoCase(rawPath, "https://")) {
        const std::size_t slash = rawPath.find('/', rawPath.find("//") + 2);
        rawPath = slash == std::string_view::npos ? std::string_view("/") : rawPath.substr(slash);
    }
    path = percentDecode(rawPath, false);
}

// Fits a reason onto the status line: a CR LF pair becomes one blank and every other control
// character becomes a blank, so "a\r\nb\tc" gives "a b c".
std::string statusLineSafe(std::string_view reason) {
    std::string out;
    out.reserve(reason.size());
    for (std::size_t i = 0; i < reason.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(reason[i]);
        if (c == '\r' && i + 1 < reason.size() && reason[i + 1] == '\n') ++i;
        out += isControl(c) ? ' ' : static_cast<char>(c);
    }
    return out;
}

// Requires at least two characters and no slash, backslash, ".." or control character, so that
// joining the name to the executable directory names an entry directly in that directory.
bool ControlHandler::isPlainFileName(std::string_view name) {
    if (name.size() < 2) return false;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name)
        if (isControl(static_cast<unsigned char>(c))) return false;
    return true;
}

// Offers for deletion only the remembered upload paths that this handler wrote itself, since
// written_ gets a path only after its rename succeeds.
std::vector<std::string> ControlHandler::uploadedFilesToDelete() const {
    std::vector<std::string> files;
    for (const std::string* path : {&uploadedFirmwareFile_, &uploadedKeysFile_})
        if (!path->empty() && written_.count(*path) != 0) files.push_back(*path);
    return files;
}

// Entry point for every request. Any exception from handling, including a failed upload write,
// becomes a 500 answer with an empty reason and the exception's message as plain text.
ControlAnswer ControlHandler::IdHTTPServerCommandGet(const ControlRequest& request) {
    try {
        return handle(request);
    } catch (const std::exception& failure) {
        ControlAnswer a = answer(500, "");
        a.contentType = ControlAnswer::kFailureText;
        a.body = failure.what();
        return a;
    } catch (...) {
        ControlAnswer a = answer(500, "");
        a.contentType = ControlAnswer::kFailureText;
        a.body = "Unknown failure";
        return a;
    }
}

// GET paths match without regard to case. An unknown GET path, and any method other than GET or
// POST, forget both remembered uploads, so a keys file cannot be paired with a firmware that was
// uploaded before them.
ControlAnswer ControlHandler::handle(const ControlRequest& request) {
    switch (request.method) {
        case ControlMethod::Post:
            return post(request);
        case ControlMethod::Get:
            if (equalsNoCase(request.path, "/DeviceList.txt")) return deviceList();
            if (equalsNoCase(request.path, "/System.txt")) return portList();
            if (equalsNoCase(request.path, "/Results.csv")) return results();
            if (equalsNoCase(request.path, "/Status.json")) return status();
            uploadedFirmwareFile_.clear();
            uploadedKeysFile_.clear();
            return answer(404, "");
        case ControlMethod::Head:
            break;
    }
    uploadedFirmwareFile_.clear();
    uploadedKeysFile_.clear();
    return answer(405, "Method Not allowed");
}

ControlAnswer ControlHandler::notAcceptable() {
    uploadedFirmwareFile_.clear();
    uploadedKeysFile_.clear();
    return answer(406, "Not acceptable");
}

// Only ".txt" targets are accepted, and the first letter of the name picks the action.
// "/System.txt" must be tested before the general 'S' refusal. An 'L' name with no firmware
// uploaded first falls through to notAcceptable.
ControlAnswer ControlHandler::post(const ControlRequest& request) {
    const std::string& path = request.path;
    if (!endsWithNoCase(path, ".txt")) return notAcceptable();
    const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    const char first = name.empty() ? '\0' : upper(name[0]);
    if (first == 'C' || first == 'V') return firmwareUpload(name, request);
    if (first == 'L' && !uploadedFirmwareFile_.empty()) return keysUploadAndLoad(name, request);
    if (equalsNoCase(path, "/System.txt")) return controlCommand(request);
    if (first == 'S') return answer(406, "Action File is unknown");
    return notAcceptable();
}

ControlAnswer ControlHandler::firmwareUpload(const std::string& name, const ControlRequest& request) {
    if (!isPlainFileName(name)) return notAcceptable();
    // A new firmware forgets any earlier keys file, so only a keys upload that comes after this
    // one is paired with it.
    uploadedKeysFile_.clear();
    uploadedFirmwareFile_ = station_.executableDirectory() + "/" + name;
    writeUpload(uploadedFirmwareFile_, firstParameter(request));
    return answer(201, "Data file created");
}

ControlAnswer ControlHandler::keysUploadAndLoad(const std::string& name, const ControlRequest& request) {
    if (!isPlainFileName(name)) return notAcceptable();
    uploadedKeysFile_ = station_.executableDirectory() + "/" + name;
    writeUpload(uploadedKeysFile_, firstParameter(request));
    std::string message;
    // Both remembered files go to the station. Its message becomes the reason, with 200 on success
    // and 406 otherwise.
    const bool loaded = station_.loadFirmware(true, true, uploadedFirmwareFile_, uploadedKeysFile_, message);
    return answer(loaded ? 200 : 406, message);
}

// The text and CR LF, written whole to a new file beside the target and then
// renamed over it: the target is replaced at once, and a failed write leaves
// whatever was there before. The temporary file's name does not repeat the
// target's, so that any name the directory can hold can be written.
void ControlHandler::writeUpload(const std::string& path, const std::string& text) {
    // The process id and this counter make each temporary name distinct across processes and
    // calls, and O_EXCL below refuses a name that already exists.
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    // When path has no slash, rfind gives npos and npos + 1 wraps to 0, so the temporary file goes
    // in the current directory. For "dir/C1.txt", pid 1234 and counter 0, it is
    // "dir/.upload.1234.0.part".
    const std::string temporary = path.substr(0, slash + 1) + ".upload." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter++) + ".part";
    const auto fail = [&](const char* what) {
        // errno is read before unlink, because unlink may overwrite it.
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw std::runtime_error(std::string(what) + " " + path + ": " + reason);
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        throw std::runtime_error("Cannot write the file " + path + ": " + reason);
    }
    const std::string content = text + "\r\n";
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure so the loop cannot spin. Because close may change
        // errno, the write's error is kept and restored for fail to report.
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            fail("Cannot write the file");
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so its failure also discards the temporary file.
    if (::close(fd) != 0) fail("Cannot write the file");
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Cannot replace the file");
    // Recorded only once the rename has succeeded; uploadedFilesToDelete relies on this.
    written_.insert(path);
}

// Only the first parameter is read, and its prefixes and action words match without regard to
// case.
ControlAnswer ControlHandler::controlCommand(const ControlRequest& request) {
    const std::string& parameter = firstParameter(request);
    // 11 is the length of "DonglePort=", and the 7 below is the length of "Action=".
    if (startsWithNoCase(parameter, "DonglePort=")) return donglePort(parameter.substr(11));
    if (startsWithNoCase(parameter, "Action=")) {
        const std::string_view action = std::string_view(parameter).substr(7);
        if (equalsNoCase(action, "Start") || equalsNoCase(action, "GiveUp") || equalsNoCase(action, "Clean"))
            return transferAction(action);
        if (!equalsNoCase(action, "Quit")) return answer(404, "Action unknown");
        station_.postCloseRequest();
        return answer(200, "Action for Closing is taken account");
    }
    return answer(406, "Dongle Port Name is not found");
}

// Accepts "COM" followed by a number from 1 to 999 and stores it in canonical form, so "com 007"
// is selected as "COM7". If the port is not open afterwards, the previous selection text is
// restored and applied again before answering 404.
ControlAnswer ControlHandler::donglePort(const std::string& value) {
    if (!startsWithNoCase(value, "COM")) return answer(406, "Serial Port Name is incorrect");
    std::string upperValue = value;
    for (char& c : upperValue) c = upper(c);
    std::uint64_t number = 0;
    if (!readComNumber(upperValue, number) || number == 0 || number >= 1000)
        return answer(406, "Serial Port Number is erroneous");
    const std::string previous = station_.portSelectionText();
    station_.setPortSelectionText("COM" + std::to_string(number));
    station_.applyPortSelection();
    if (station_.isSerialOpen()) return answer(200, "Serial Port is ready");
    station_.setPortSelectionText(previous);
    station_.applyPortSelection();
    return answer(404, "Serial Port has not been changed");
}

// Writes one line per device record, with its cells joined by ';' and the line ended by CR LF.
ControlAnswer ControlHandler::deviceList() {
    ControlAnswer a = answer(200, "");
    a.contentType = ControlAnswer::kDocument;
    for (const IControlStation::DeviceRecord& record : station_.deviceRecords()) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i != 0) a.body += ';';
            // Formatted as "%s": a cell ends at its first NUL byte.
            a.body.append(record[i].c_str());
        }
        a.body += "\r\n";
    }
    return a;
}

// The window's Hot Start, Give Up and Clean, refused where the button would
// be (with its box, or with nothing); each answered and logged.
ControlAnswer ControlHandler::transferAction(std::string_view action) {
    ControlAnswer a;
    if (equalsNoCase(action, "Start")) {
        // Start succeeds only while connecting and when startNow agrees. Otherwise the 409 reason
        // tells a running transfer apart from no ready device.
        if (station_.isConnecting() && station_.startNow()) a = answer(200, "Transfer is starting");
        else if (station_.isActive()) a = answer(409, "Transfer is already running");
        else a = answer(409, "No device is ready to update");
        station_.logLine("HTTP - Control : Action Start - " + a.reason);
    } else if (equalsNoCase(action, "GiveUp")) {
        a = station_.giveUp() ? answer(200, "Transfer is given up") : answer(409, "No transfer to give up");
        station_.logLine("HTTP - Control : Action GiveUp - " + a.reason);
    } else {
        // The log view is cleared with the list: the line comes after.
        a = station_.clean() ? answer(200, "Device list is cleared") : answer(409, "Can't clear while in progress");
        station_.logLine("HTTP - Control : Action Clean - " + a.reason);
    }
    return a;
}

ControlAnswer ControlHandler::status() {
    ControlAnswer a = answer(200, "");
    a.contentType = ControlAnswer::kJson;
    a.body = station_.statusJson();
    return a;
}

ControlAnswer ControlHandler::results() {
    ControlAnswer a = answer(200, "");
    a.contentType = ControlAnswer::kCsv;
    a.body = station_.resultsCsv();
    return a;
}

// Lists every name from COM1 to COM255 that the station can open, plus the current port even when
// a probe of it fails. Names are joined by ';', and an empty list still gives "ComPortList="
// followed by CR LF.
ControlAnswer ControlHandler::portList() {
    ControlAnswer a = answer(200, "");
    a.contentType = ControlAnswer::kDocument;
    a.body = "ComPortList=";
    const std::string current = station_.serialPortName();
    bool any = false;
    for (unsigned n = 1; n <= 255; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (station_.probePortOpens(name) || name == current) {
            a.body += name + ";";
            any = true;
        }
    }
    // Drops the ';' after the last name.
    if (any) a.body.pop_back();
    a.body += "\r\n";
    return a;
}

}  // namespace dorvane
