// The HTTP control server's request handling: a series of requests, each with
// its method, request target and body, turned into a request as the server
// does (splitTarget, buildParameterList) and answered by the handler over an
// in-memory station whose executable directory is a private directory.
//
// Input: one flags byte (loader outcome, selection box text, serial link
// state), then up to eight requests, each a method byte (GET, POST, HEAD or
// another method) followed by the target up to the next zero byte and the body
// up to the next zero byte.
//
// Checked on every request: the reason phrase as the status line carries it
// holds no control character; the code is one the handler may give for that
// method; uploads are written directly inside the uploads' own folder in the
// executable's directory and nowhere else, whole, with no temporary file left
// behind; a plain name that fits the file system is written; the parameter
// list and the path are never longer than what they were built from, the
// parameters hold no zero byte decoded from an escape (the path holds one
// only for a "%00"), and both are read from exact-size copies so that reading
// past them is caught.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <locale>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "fuzz/fuzzSupport.h"
#include "control/controlHandler.h"

namespace {

using dorvane::ControlAnswer;
using dorvane::ControlHandler;
using dorvane::ControlMethod;
using dorvane::ControlRequest;
using dorvane::station::IControlledStation;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII letters only, as the handler folds them: the classic locale.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return boost::algorithm::istarts_with(text, prefix, std::locale::classic());
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return boost::algorithm::iequals(a, b, std::locale::classic());
}

// The private directories: root/bin is the executable's directory; root
// itself, root/bin and root/bin/sub must never receive a file: uploads go to
// the handler's own folder in bin. root/bin/Vdir.txt is a directory of an
// upload's name, which an upload must leave alone.
struct Directories {
    std::string root;
    std::string bin;
    std::string sub;
    std::string blocked;
};

const Directories& directories() {
    static const Directories d = [] {
        Directories x;
        x.root = dorvane::fuzz::scratchDirectory();
        x.bin = x.root + "/bin";
        x.sub = x.bin + "/sub";
        x.blocked = x.bin + "/Vdir.txt";
        for (const std::string* dir : {&x.bin, &x.sub, &x.blocked})
            if (::mkdir(dir->c_str(), 0700) != 0) __builtin_trap();
        return x;
    }();
    return d;
}

bool isFixedDirectory(const std::string& path) {
    const Directories& d = directories();
    return path == d.bin || path == d.sub || path == d.blocked;
}

// Every entry under root, recursively.
void listTree(const std::string& dir, std::vector<std::string>& entries) {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) __builtin_trap();
    while (const dirent* e = ::readdir(handle)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        entries.push_back(path);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) listTree(path, entries);
    }
    ::closedir(handle);
}

// No file anywhere but directly inside the uploads' folder (a directory in
// bin, or none yet), and no temporary file left over.
void checkTree(const std::string& uploads) {
    const Directories& d = directories();
    std::vector<std::string> entries;
    listTree(d.root, entries);
    if (!uploads.empty()) {
        const std::size_t slash = uploads.rfind('/');
        check(uploads.substr(0, slash) == d.bin);
    }
    for (const std::string& path : entries) {
        if (isFixedDirectory(path)) continue;
        struct stat st {};
        check(::lstat(path.c_str(), &st) == 0);
        if (path == uploads) {
            check(S_ISDIR(st.st_mode));
            continue;
        }
        check(S_ISREG(st.st_mode));
        const std::size_t slash = path.rfind('/');
        check(!uploads.empty() && path.substr(0, slash) == uploads);
        const std::string name = path.substr(slash + 1);
        check(!(name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0));
    }
}

// Every file and the uploads' folder (what is listed after its folder goes first).
void emptyBin() {
    const Directories& d = directories();
    std::vector<std::string> entries;
    listTree(d.root, entries);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!isFixedDirectory(*it) && ::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
}

// A recorded upload path: empty, or a plain name directly inside the uploads' folder.
void checkRecorded(const std::string& path, const std::string& uploads) {
    if (path.empty()) return;
    check(!uploads.empty());
    check(path.size() > uploads.size() + 1 && path.compare(0, uploads.size(), uploads) == 0 &&
          path[uploads.size()] == '/');
    check(ControlHandler::isPlainFileName(std::string_view(path).substr(uploads.size() + 1)));
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FakeStation final : public IControlledStation {
public:
    std::vector<DeviceRecord> records{
        DeviceRecord{"10:00:01", "Yes", "V", "1A2B3C4D", "1", "2", "3", "4", "PROD"},
        DeviceRecord{"", "", "", "", "", "", "", "", ""},
        DeviceRecord{"t;x", "u", std::string("c\0d", 3), "a", "1", "0", "0", "0", "\r\n"},
    };
    std::set<std::string> ports{"COM1", "COM3", "COM12", "COM200"};
    std::string selectionText;
    std::string serialName;
    bool serialOpen = false;
    bool loaderSucceeds = true;
    int loads = 0;
    std::string lastFirmwarePath, lastKeysPath;
    int closeRequests = 0;

    std::vector<DeviceRecord> deviceListRecords() const override { return records; }
    std::string serialPortName() override { return serialName; }
    bool probePortOpens(const std::string& name) override {
        return ports.count(name) != 0 && !(serialOpen && name == serialName);
    }
    void changePortSelectionText(const std::string& text) override { selectionText = text; }
    void applyPortSelection() override {
        serialName = selectionText;
        serialOpen = ports.count(selectionText) != 0;
    }
    bool isSerialOpen() override { return serialOpen; }
    bool loadFirmware(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
                      std::string& message) override {
        check(plain && withKeys);
        ++loads;
        lastFirmwarePath = firmwarePath;
        lastKeysPath = keysPath;
        // The loader's messages run over several lines; part of the keys file
        // is quoted so that any byte can reach the reason phrase.
        message = (loaderSucceeds ? "Firmware loaded\r\n" : "This exception has been catched\r\n\r\n") +
                  readWhole(keysPath).substr(0, 64);
        return loaderSucceeds;
    }
    void postCloseRequest() override { ++closeRequests; }
    const std::string& executableDirectory() const override { return directories().bin; }
    std::string resultsCsv() const override { return kResults; }
    std::string metricsText() const override { return kMetrics; }
    static constexpr const char* kMetrics = "# TYPE dorvane_transfers_total counter\ndorvane_transfers_total 0\n";
    bool isActive() const override { return false; }
    bool isConnecting() const override { return false; }
    bool startNow() override { return false; }
    bool giveUp() override { return false; }
    bool clean() override { return true; }
    void logLine(const std::string&) override {}
    std::string statusJson() const override { return "{\"version\":1}"; }
    static constexpr const char* kResults =
        "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End\r\n";
};

// An exact-size heap copy, so that reading one byte past the text is caught.
struct ExactCopy {
    explicit ExactCopy(std::string_view text) : bytes(new char[text.size() ? text.size() : 1]), size(text.size()) {
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    std::string_view view() const { return {bytes.get(), size}; }
    std::unique_ptr<char[]> bytes;
    std::size_t size;
};

std::string_view upToZero(dorvane::fuzz::ByteReader& in) {
    std::size_t n = 0;
    const std::size_t left = in.left();
    std::string_view rest = in.take(left);
    n = rest.find('\0');
    if (n == std::string_view::npos) return rest;
    // Give back everything after the zero byte.
    in = dorvane::fuzz::ByteReader(reinterpret_cast<const std::uint8_t*>(rest.data() + n + 1), left - n - 1);
    return rest.substr(0, n);
}

void checkParameters(std::string_view body, std::string_view query, const std::vector<std::string>& parameters) {
    const std::size_t combined = body.size() + query.size() + (!body.empty() && !query.empty() ? 2 : 0);
    if (combined == 0) {
        check(parameters.empty());
        return;
    }
    std::size_t total = 0;
    for (const std::string& p : parameters) {
        total += p.size();
        check(p.find('\0') == std::string::npos);  // the inputs hold no zero byte
    }
    check(!parameters.empty());
    check(parameters.size() <= dorvane::kMaxParameters);
    check(total + parameters.size() - 1 <= combined);
    // Without escapes the parameters, joined again at "&", are the text (its
    // beginning, up to an "&", when the list reached its bound).
    const bool plain = body.find_first_of("%+") == std::string_view::npos &&
                       query.find_first_of("%+") == std::string_view::npos;
    if (plain) {
        std::string joined;
        for (std::size_t i = 0; i < parameters.size(); ++i) joined += (i ? "&" : "") + parameters[i];
        std::string text(body);
        if (!query.empty()) text += (body.empty() ? "" : "\r\n") + std::string(query);
        if (parameters.size() < dorvane::kMaxParameters)
            check(joined == text);
        else
            check(joined == text || text.compare(0, joined.size() + 1, joined + "&") == 0);
    }
}

// The number after "COM", blanks and a sign, leading zeros dropped ("" when
// there is none).
std::string comDigits(std::string_view value) {
    std::size_t i = 3;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    std::string digits;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        if (!(digits.empty() && value[i] == '0')) digits += value[i];
    return digits;
}

void checkAnswer(const ControlRequest& request, const ControlAnswer& a, ControlHandler& handler,
                 FakeStation& station, const std::string& previousSelection, const std::string& previousPort,
                 int loadsBefore, int closesBefore) {
    // The status line.
    for (const char c : dorvane::statusLineSafe(a.reason)) check(!isControl(static_cast<unsigned char>(c)));
    check(a.code >= 100 && a.code <= 599);

    const std::string& uploads = handler.uploadDirectory();
    checkRecorded(handler.uploadedFirmwareFile(), uploads);
    checkRecorded(handler.uploadedKeysFile(), uploads);
    for (const std::string& path : handler.uploadedFilesToDelete())
        if (path != uploads) checkRecorded(path, uploads);
    checkTree(uploads);

    const bool clears = a.reason == "Not acceptable" || a.code == 405 ||
                        (request.method == ControlMethod::Get && a.code == 404);
    if (clears) check(handler.uploadedFirmwareFile().empty() && handler.uploadedKeysFile().empty());
    if (a.code == 500) {
        check(request.method == ControlMethod::Post);
        check(a.contentType == std::string(ControlAnswer::kFailureText) && !a.body.empty());
    }
    check(station.closeRequests == closesBefore + (a.reason == "Action for Closing is taken account" ? 1 : 0));

    switch (request.method) {
        case ControlMethod::Get:
            check(a.code == 200 || a.code == 404);
            if (a.code == 200 && equalsNoCase(request.path, "/Results.csv")) {
                check(a.contentType == std::string(ControlAnswer::kCsv) && a.body == FakeStation::kResults);
            } else if (a.code == 200 && equalsNoCase(request.path, "/metrics")) {
                check(a.contentType == std::string(ControlAnswer::kMetrics) && a.body == FakeStation::kMetrics);
            } else if (a.code == 200) {
                check(a.contentType == std::string(ControlAnswer::kDocument));
                if (equalsNoCase(request.path, "/System.txt"))
                    check(a.body.rfind("ComPortList=", 0) == 0 && a.body.size() >= 14 &&
                          a.body.compare(a.body.size() - 2, 2, "\r\n") == 0);
            }
            return;
        case ControlMethod::Head:
            check(a.code == 405 && a.reason == "Method Not allowed");
            return;
        case ControlMethod::Post:
            break;
    }
    check(a.code == 200 || a.code == 201 || a.code == 404 || a.code == 406 || a.code == 500);
    check(a.contentType != std::string(ControlAnswer::kDocument));
    if (station.loads != loadsBefore) {
        check(station.loads == loadsBefore + 1);
        check(station.lastFirmwarePath == handler.uploadedFirmwareFile());
        check(station.lastKeysPath == handler.uploadedKeysFile());
        check(a.code == (station.loaderSucceeds ? 200 : 406));
    }

    const std::string& path = request.path;
    const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    const bool txt = name.size() >= 4 && equalsNoCase(std::string_view(name).substr(name.size() - 4), ".txt");
    const char first = name.empty() ? '\0' : upper(name[0]);
    // A plain name that fits the file system, with a parameter to write: the
    // upload succeeds (the uploads' folder holds nothing else of that name).
    const bool writable = ControlHandler::isPlainFileName(name) && name.size() <= NAME_MAX;
    const bool upload = txt && (first == 'C' || first == 'V' || first == 'L');
    // A failure the handling does not foresee: no parameter at all, or an
    // upload file that cannot be written.
    if (a.code == 500) {
        check(request.parameters.empty() || (upload && !writable));
        return;
    }
    if (txt && (first == 'C' || first == 'V')) {
        if (writable && !request.parameters.empty()) check(a.code == 201);
        if (a.code == 201) {
            check(a.reason == "Data file created");
            check(handler.uploadedKeysFile().empty());
            check(handler.uploadedFirmwareFile() == handler.uploadDirectory() + "/" + name);
            check(readWhole(handler.uploadedFirmwareFile()) == request.parameters.front() + "\r\n");
        }
    } else if (txt && first == 'L' && station.loads != loadsBefore) {
        check(readWhole(handler.uploadedKeysFile()) == request.parameters.front() + "\r\n");
    } else if (txt && first == 'L') {
        // No firmware file recorded, or a name that is not plain.
        check(a.code == 406 && a.reason == "Not acceptable");
    } else if (equalsNoCase(path, "/System.txt")) {
        const std::string& parameter = request.parameters.front();
        if (startsWithNoCase(parameter, "DonglePort=")) {
            const std::string value = parameter.substr(11);
            if (a.code == 200) {
                check(a.reason == "Serial Port is ready");
                const std::string digits = comDigits(value);
                check(station.selectionText == "COM" + digits && digits.size() <= 3 && !digits.empty());
                check(station.serialOpen && station.serialName == station.selectionText);
            } else if (a.code == 404) {
                // Back to the port the link held open (none: an empty box).
                check(a.reason == "Serial Port has not been changed");
                check(station.selectionText == previousPort);
            } else {
                check(a.code == 406 && station.selectionText == previousSelection);
                check(startsWithNoCase(value, "COM") == (a.reason == "Serial Port Number is erroneous"));
            }
        } else if (startsWithNoCase(parameter, "Action=")) {
            check(equalsNoCase(std::string_view(parameter).substr(7), "Quit") == (a.code == 200));
        } else {
            check(a.code == 406 && a.reason == "Dongle Port Name is not found");
        }
    } else if (txt && first == 'S') {
        check(a.code == 406 && a.reason == "Action File is unknown");
    } else {
        check(a.code == 406 && a.reason == "Not acceptable");
    }
}

constexpr std::size_t kMaxInput = 4096;
constexpr int kMaxRequests = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    dorvane::fuzz::ByteReader in(data, size);
    const std::uint8_t flags = in.byte();
    static const char* const kSelections[] = {"", "COM1", "COM5", "COM200"};

    FakeStation station;
    station.loaderSucceeds = (flags & 1) != 0;
    station.selectionText = kSelections[(flags >> 1) & 3];
    station.serialName = station.selectionText;
    station.serialOpen = (flags & 8) != 0 && station.ports.count(station.selectionText) != 0;
    ControlHandler handler(station);

    for (int n = 0; n < kMaxRequests && !in.empty(); ++n) {
        const std::uint8_t methodByte = in.byte();
        const ExactCopy target(upToZero(in));
        const ExactCopy body(upToZero(in));

        ControlRequest request;
        std::string query;
        dorvane::splitTarget(target.view(), request.path, query);
        check(request.path.size() <= target.size);
        // A zero byte in the path comes from a "%00" of the target only.
        std::size_t zeros = 0, escapes = 0;
        for (const char c : request.path) zeros += c == '\0';
        for (std::size_t at = target.view().find("%00"); at != std::string_view::npos;
             at = target.view().find("%00", at + 3))
            ++escapes;
        check(zeros <= escapes);
        check(query.size() <= target.size);
        const ExactCopy exactQuery(query);
        request.parameters = dorvane::buildParameterList(body.view(), exactQuery.view());
        checkParameters(body.view(), exactQuery.view(), request.parameters);
        check(dorvane::formDecode(body.view()).size() <= body.size);

        // Any other method never reaches the handler.
        if ((methodByte & 3) == 3) continue;
        request.method = (methodByte & 3) == 0   ? ControlMethod::Get
                         : (methodByte & 3) == 1 ? ControlMethod::Post
                                                 : ControlMethod::Head;
        const std::string previousSelection = station.selectionText;
        const std::string previousPort = station.serialOpen ? station.serialName : std::string();
        const int loadsBefore = station.loads;
        const int closesBefore = station.closeRequests;
        const ControlAnswer a = handler.IdHTTPServerCommandGet(request);
        checkAnswer(request, a, handler, station, previousSelection, previousPort, loadsBefore, closesBefore);
    }
    emptyBin();
    return 0;
}
