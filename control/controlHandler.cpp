#include "control/controlHandler.h"

#include "common/fileReplace.h"
#include "common/hexDigit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

namespace dorvane {

namespace {

// Decodes the text in its own storage (the result is never longer) and
// returns the decoded length. In a document path (plusIsBlank false) "%00"
// gives a NUL byte, so that a name holding one is refused rather than read
// without it; in a parameter it is dropped.
std::size_t percentDecodeInPlace(char* text, std::size_t size, bool plusIsBlank) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            text[out++] = ' ';
        } else if (c == '%') {
            const int high = i + 1 < size ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < size ? hexDigitValue(text[i + 2]) : -1;
            const int value = high < 0 || low < 0 ? -1 : high * 16 + low;
            if (value > 0 || (value == 0 && !plusIsBlank)) text[out++] = static_cast<char>(value);
            i += std::min<std::size_t>(2, size - 1 - i);
        } else {
            text[out++] = c;
        }
    }
    return out;
}

std::string percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out(text);
    out.resize(percentDecodeInPlace(out.data(), out.size(), plusIsBlank));
    return out;
}

using boost::algorithm::iends_with;
using boost::algorithm::iequals;
using boost::algorithm::istarts_with;
using boost::algorithm::to_lower_copy;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Compares in a time that does not depend on where the texts differ.
bool equalsInConstantTime(std::string_view given, std::string_view expected) {
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

// The host part of a Host header ("a:1" gives "a", "[::1]:2" gives "::1").
std::string hostPart(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return std::string(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    const std::size_t colon = host.find(':');
    // More than one colon: an IPv6 address without brackets.
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
        return std::string(host.substr(0, colon));
    return std::string(host);
}

struct PageFileType {
    const char* extension;
    const char* contentType;
};
constexpr PageFileType kPageFileTypes[] = {
    {".html", "text/html;charset=utf-8"}, {".js", "text/javascript;charset=utf-8"},
    {".css", "text/css;charset=utf-8"},   {".svg", "image/svg+xml"},
    {".png", "image/png"},                {".ico", "image/x-icon"},
};
constexpr std::size_t kPageFileLimit = 4u * 1024u * 1024u;

// A page file's name: letters, digits, ".", "-", "_", not beginning with ".".
bool isPageFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

const char* methodName(ControlMethod method) {
    switch (method) {
        case ControlMethod::Get: return "GET";
        case ControlMethod::Post: return "POST";
        case ControlMethod::Head: return "HEAD";
    }
    return "?";
}


// "COM%u" on the upper-cased value: blanks, an optional sign, decimal digits;
// anything after the digits is ignored. The number saturates instead of
// wrapping, so that a long number is never taken for a small one. False when
// no digit follows.
bool readComNumber(std::string_view value, std::uint64_t& number) {
    std::size_t i = 3;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    const std::size_t digits = i;
    number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number > 100000000u ? number : number * 10 + static_cast<unsigned>(value[i] - '0');
    if (i == digits) return false;
    // %u takes a negative number modulo 2^32: anything but 0 becomes huge.
    if (negative && number != 0) number = UINT32_MAX;
    return true;
}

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

// A document: 200 with the standard phrase.
ControlAnswer document(const char* contentType, std::string body) {
    ControlAnswer a = answer(200, "");
    a.contentType = contentType;
    a.body = std::move(body);
    return a;
}

// The documents that are the station's own text, read-only: the upload paths
// stay as they are.
struct StationDocument {
    const char* path;
    const char* contentType;
    std::string (station::IControlledStation::*text)() const;
};
constexpr StationDocument kStationDocuments[] = {
    {"/Results.csv", ControlAnswer::kCsv, &station::IControlledStation::resultsCsv},
    {"/metrics", ControlAnswer::kMetrics, &station::IControlledStation::metricsText},
    {"/Status.json", ControlAnswer::kJson, &station::IControlledStation::statusJson},
};

}  // namespace

std::string formDecode(std::string_view text) { return percentDecode(text, true); }

ControlAnswer unforeseenFailure(std::exception_ptr failure) {
    ControlAnswer a = answer(500, "");
    a.contentType = ControlAnswer::kFailureText;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        a.body = e.what();
    } catch (...) {
        a.body = "Unknown failure";
    }
    return a;
}

std::vector<std::string> buildParameterList(std::string_view body, std::string_view query) {
    return buildParameterList(std::string(body), query);
}

std::vector<std::string> buildParameterList(std::string&& body, std::string_view query) {
    std::string text = std::move(body);
    if (!query.empty()) {
        if (!text.empty()) text += "\r\n";
        text += query;
    }
    std::vector<std::string> parameters;
    if (text.empty()) return parameters;
    const std::size_t firstEnd = text.find('&');
    parameters.emplace_back();
    for (std::size_t start = firstEnd; start != std::string::npos && parameters.size() < kMaxParameters;) {
        ++start;
        const std::size_t amp = text.find('&', start);
        parameters.push_back(formDecode(std::string_view(text).substr(start, amp - start)));
        start = amp;
    }
    // The first part, decoded where it lies: the body's storage becomes the
    // first parameter (a firmware file is held once, not twice).
    if (firstEnd != std::string::npos) text.resize(firstEnd);
    text.resize(percentDecodeInPlace(text.data(), text.size(), true));
    parameters.front() = std::move(text);
    return parameters;
}

void splitTarget(std::string_view target, std::string& path, std::string& query) {
    const std::size_t mark = target.find('?');
    std::string_view rawPath = target.substr(0, mark);
    query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    if (istarts_with(rawPath, "http://") || istarts_with(rawPath, "https://")) {
        const std::size_t slash = rawPath.find('/', rawPath.find("//") + 2);
        rawPath = slash == std::string_view::npos ? std::string_view("/") : rawPath.substr(slash);
    }
    path = percentDecode(rawPath, false);
}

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

std::string originOf(std::string_view address) {
    const std::string text = to_lower_copy(std::string(address));
    std::size_t defaultPort = 0;
    std::string scheme;
    if (text.rfind("http://", 0) == 0) {
        scheme = "http://";
        defaultPort = 80;
    } else if (text.rfind("https://", 0) == 0) {
        scheme = "https://";
        defaultPort = 443;
    } else {
        return "";
    }
    std::string authority = text.substr(scheme.size(), text.find_first_of("/?#", scheme.size()) - scheme.size());
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) return "";
    const std::string port = ":" + std::to_string(defaultPort);
    if (authority.size() > port.size() && authority.compare(authority.size() - port.size(), port.size(), port) == 0 &&
        authority[authority.size() - port.size() - 1] != ':')
        authority.erase(authority.size() - port.size());
    return scheme + authority;
}

bool isAddressOfThisMachine(std::string_view address) {
    std::string text(address);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
    const bool isV6 = !isV4 && ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
    if (!isV4 && !isV6) return false;
    if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
    if (isV6 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (isV6 && IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        if (isV4 && i->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
        if (isV6 && i->ifa_addr->sa_family == AF_INET6)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
    }
    ::freeifaddrs(list);
    return found;
}

bool ControlHandler::isPlainFileName(std::string_view name) {
    if (name.size() < 2) return false;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name)
        if (isControl(static_cast<unsigned char>(c))) return false;
    return true;
}

ControlHandler::~ControlHandler() = default;

std::vector<std::string> ControlHandler::uploadedFilesToDelete() const {
    std::vector<std::string> files(written_.begin(), written_.end());
    if (!uploadDirectory_.empty()) files.push_back(uploadDirectory_);
    return files;
}

bool ControlHandler::hostAllowed(const std::string& host) const {
    // No Host at all: not a browser (a browser always names the host).
    if (host.empty()) return true;
    std::string name = to_lower_copy(hostPart(host));
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name == "localhost" || isAddressOfThisMachine(name)) return true;
    for (const std::string& allowed : access_.hostNames)
        if (name == allowed) return true;
    char machine[256] = {};
    if (::gethostname(machine, sizeof machine - 1) == 0 && name == to_lower_copy(std::string(machine))) return true;
    return false;
}

ControlAnswer ControlHandler::admission(const ControlRequest& request, std::string& detail) const {
    if (!hostAllowed(request.host)) {
        detail = "Host: " + request.host;
        return answer(403, "Host is not allowed");
    }
    if (request.hasOrigin) {
        const std::string origin = to_lower_copy(request.origin);
        // The page as this host serves it: the origin of the address the
        // request was sent to (its Host was allowed above).
        bool allowed = !request.host.empty() && origin == "http://" + to_lower_copy(request.host);
        for (const std::string& other : access_.origins) allowed = allowed || origin == other;
        if (!allowed) {
            detail = "Origin: " + request.origin;
            return answer(403, "Origin is not allowed");
        }
    }
    return answer(0, "");
}

// The supervising page's own files: GET / (the page) and GET of a file of
// the page's folder with a page file's type. The interface's documents come
// first. False when the request is not one of them.
bool ControlHandler::pageFile(const ControlRequest& request, ControlAnswer& result) const {
    if (request.method != ControlMethod::Get || access_.pageDirectory.empty()) return false;
    const std::string& path = request.path;
    if (path.empty() || path[0] != '/') return false;
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    if (!isPageFileName(name)) return false;
    const PageFileType* type = nullptr;
    for (const PageFileType& t : kPageFileTypes)
        if (iends_with(name, t.extension)) type = &t;
    if (type == nullptr) return false;
    const std::string file = access_.pageDirectory + "/" + name;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > kPageFileLimit)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    result = answer(200, "");
    result.contentType = type->contentType;
    result.body = std::move(bytes);
    return true;
}

ControlAnswer ControlHandler::IdHTTPServerCommandGet(const ControlRequest& request) {
    logged_ = false;
    std::string detail;
    ControlAnswer a;
    try {
        a = admission(request, detail);
        if (a.code == 0) {
            const bool document = iequals(request.path, "/DeviceList.txt") ||
                                  iequals(request.path, "/System.txt") || iequals(request.path, "/Results.csv");
            // The page's files reveal nothing and change nothing: a browser
            // loads them before the page can ask for the token.
            if (!document && pageFile(request, a)) return a;
            std::string authorization = request.authorization;
            if (!access_.token.empty()) {
                const std::size_t blank = authorization.find(' ');
                std::string_view given;
                if (blank != std::string::npos && iequals(std::string_view(authorization).substr(0, blank), "Bearer")) {
                    given = std::string_view(authorization).substr(blank);
                    while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
                    while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
                }
                if (!equalsInConstantTime(given, access_.token)) {
                    detail = authorization.empty() ? "no token" : "wrong token";
                    a = answer(401, "Token is missing or wrong");
                }
            }
        }
        if (a.code != 0) {
            logged_ = true;
        } else {
            a = handle(request);
        }
    } catch (...) {
        a = unforeseenFailure(std::current_exception());
        // The text names no folder of this machine.
        const std::string& directory = station_.executableDirectory();
        if (!directory.empty())
            for (std::size_t at = a.body.find(directory); at != std::string::npos; at = a.body.find(directory))
                a.body.erase(at, directory.size() + (at + directory.size() < a.body.size() ? 1 : 0));
    }
    if (logged_) log(request, a, detail);
    return a;
}

void ControlHandler::log(const ControlRequest& request, const ControlAnswer& a, const std::string& detail) {
    std::string line = "HTTP - Server : " + (request.clientAddress.empty() ? std::string("?") : request.clientAddress) +
                       " " + methodName(request.method) + " " + request.path + " : " + std::to_string(a.code);
    if (!a.reason.empty()) line += " " + a.reason;
    if (!detail.empty()) line += " (" + detail + ")";
    station_.logLine(statusLineSafe(line));
}

ControlAnswer ControlHandler::handle(const ControlRequest& request) {
    switch (request.method) {
        case ControlMethod::Post:
            return post(request);
        case ControlMethod::Get:
            if (iequals(request.path, "/DeviceList.txt")) return deviceList();
            if (iequals(request.path, "/System.txt")) return portList();
            for (const StationDocument& d : kStationDocuments)
                if (iequals(request.path, d.path)) return document(d.contentType, (station_.*d.text)());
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

ControlAnswer ControlHandler::post(const ControlRequest& request) {
    const std::string& path = request.path;
    if (!iends_with(path, ".txt")) return notAcceptable();
    const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    if (istarts_with(name, "C") || istarts_with(name, "V")) return firmwareUpload(name, request);
    if (istarts_with(name, "L") && !uploadedFirmwareFile_.empty()) return keysUploadAndLoad(name, request);
    if (iequals(path, "/System.txt")) return controlCommand(request);
    if (istarts_with(name, "S")) return answer(406, "Action File is unknown");
    return notAcceptable();
}

ControlAnswer ControlHandler::firmwareUpload(const std::string& name, const ControlRequest& request) {
    if (!isPlainFileName(name)) return notAcceptable();
    logged_ = true;
    uploadedKeysFile_.clear();
    uploadedFirmwareFile_ = uploadPath(name);
    // What the uploads take on disk: the files still recorded and this one.
    pruneUploads();
    writeUpload(uploadedFirmwareFile_, name, firstParameter(request));
    return answer(201, "Data file created");
}

ControlAnswer ControlHandler::keysUploadAndLoad(const std::string& name, const ControlRequest& request) {
    if (!isPlainFileName(name)) return notAcceptable();
    logged_ = true;
    uploadedKeysFile_ = uploadPath(name);
    // What the uploads take on disk: the files still recorded and this one.
    pruneUploads();
    writeUpload(uploadedKeysFile_, name, firstParameter(request));
    std::string message;
    const bool loaded = station_.loadFirmware(true, true, uploadedFirmwareFile_, uploadedKeysFile_, message);
    return answer(loaded ? 200 : 406, message);
}

// The uploads of a run go to a folder of their own beside the program, made
// new at the first upload: an upload never replaces a file it did not write,
// and the close removes the folder with what it holds.
std::string ControlHandler::uploadPath(const std::string& name) {
    if (uploadDirectory_.empty()) {
        std::string folder = station_.executableDirectory() + "/Uploads.XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            const std::string reason = std::strerror(errno);
            throw std::runtime_error("Cannot make the uploads' folder: " + reason);
        }
        uploadDirectory_ = std::move(folder);
    }
    return uploadDirectory_ + "/" + name;
}

void ControlHandler::pruneUploads() {
    for (auto it = written_.begin(); it != written_.end();) {
        if (*it == uploadedFirmwareFile_ || *it == uploadedKeysFile_) {
            ++it;
        } else {
            ::unlink(it->c_str());
            it = written_.erase(it);
        }
    }
}

// The text and CR LF, written whole to a new file beside the target and then
// renamed over it: the target is replaced at once, and a failed write leaves
// whatever was there before. The temporary file's name does not repeat the
// target's, so that any name the directory can hold can be written. Failures
// name the file, not the folder.
void ControlHandler::writeUpload(const std::string& path, const std::string& name, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::string temporary = path.substr(0, slash + 1) + ".upload." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter++) + ".part";
    FileReplaceOptions options;
    options.temporary = temporary;
    const FileReplaceResult replaced = replaceFile(path, text + "\r\n", options);
    if (!replaced) {
        const char* what = replaced.step == FileReplaceStep::Rename ? "Cannot replace the file" : "Cannot write the file";
        throw std::runtime_error(std::string(what) + " " + name + ": " + std::strerror(replaced.error));
    }
    written_.insert(path);
}

ControlAnswer ControlHandler::controlCommand(const ControlRequest& request) {
    const std::string& parameter = firstParameter(request);
    if (istarts_with(parameter, "DonglePort=")) return donglePort(parameter.substr(11));
    if (istarts_with(parameter, "Action=")) {
        const std::string_view action = std::string_view(parameter).substr(7);
        if (iequals(action, "Start") || iequals(action, "GiveUp") || iequals(action, "Clean"))
            return transferAction(action);
        if (!iequals(action, "Quit")) return answer(404, "Action unknown");
        logged_ = true;
        station_.postCloseRequest();
        return answer(200, "Action for Closing is taken account");
    }
    return answer(406, "Dongle Port Name is not found");
}

ControlAnswer ControlHandler::donglePort(const std::string& value) {
    if (!istarts_with(value, "COM")) return answer(406, "Serial Port Name is incorrect");
    const std::string upperValue = boost::algorithm::to_upper_copy(value);
    std::uint64_t number = 0;
    if (!readComNumber(upperValue, number) || number == 0 || number >= 1000)
        return answer(406, "Serial Port Number is erroneous");
    logged_ = true;
    // What is restored on failure is the port the link holds open, not the
    // box's text, which may hold what the operator typed without applying
    // it; with no port open, the box goes back to empty (as the start-up
    // leaves it after a port that did not open).
    const std::string previous = station_.isSerialOpen() ? station_.serialPortName() : std::string();
    station_.changePortSelectionText("COM" + std::to_string(number));
    station_.applyPortSelection();
    if (station_.isSerialOpen()) return answer(200, "Serial Port is ready");
    station_.changePortSelectionText(previous);
    station_.applyPortSelection();
    return answer(404, "Serial Port has not been changed");
}

ControlAnswer ControlHandler::deviceList() {
    ControlAnswer a = document(ControlAnswer::kDocument, "");
    for (const station::IControlledStation::DeviceRecord& record : station_.deviceListRecords()) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i != 0) a.body += ';';
            // Formatted as "%s": a cell ends at its first NUL byte.
            a.body.append(record[i].c_str());
        }
        a.body += "\r\n";
    }
    return a;
}

// Hot Start, Give Up and Clean as the window's buttons do them, refused where
// the button would be; each is written to the event log, refused or not, as
// every request that changes something is.
ControlAnswer ControlHandler::transferAction(std::string_view action) {
    logged_ = true;
    ControlAnswer a;
    if (iequals(action, "Start")) {
        if (station_.isConnecting() && station_.startNow()) a = answer(200, "Transfer is starting");
        else if (station_.isActive()) a = answer(409, "Transfer is already running");
        else a = answer(409, "No device is ready to update");
    } else if (iequals(action, "GiveUp")) {
        a = station_.giveUp() ? answer(200, "Transfer is given up") : answer(409, "No transfer to give up");
    } else {
        // The log view is cleared with the list: the request's line comes after.
        a = station_.clean() ? answer(200, "Device list is cleared") : answer(409, "Can't clear while in progress");
    }
    return a;
}

ControlAnswer ControlHandler::portList() {
    ControlAnswer a = document(ControlAnswer::kDocument, "ComPortList=");
    // The link's own port cannot be probed while the link holds it: it is
    // named then, and only then (a closed link keeps a name it does not hold).
    const std::string current = station_.isSerialOpen() ? station_.serialPortName() : std::string();
    bool any = false;
    for (unsigned n = 1; n <= 255; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (station_.probePortOpens(name) || name == current) {
            a.body += name + ";";
            any = true;
        }
    }
    if (any) a.body.pop_back();
    a.body += "\r\n";
    return a;
}

}  // namespace dorvane
