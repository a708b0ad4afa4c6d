// The HTTP control interface's requests and answers, and the request handler
// `IdHTTPServerCommandGet` that carries them out against the host station
// through station::IControlledStation. Plain C++, no Qt, no sockets: the
// server (controlServer.h) reads the request, hands it to the handler on the
// user-interface thread and writes the answer.
#pragma once

#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "station/controlledStation.h"

namespace dorvane {

enum class ControlMethod { Get, Post, Head };

struct ControlRequest {
    ControlMethod method = ControlMethod::Get;
    // The URL's path without its query, percent-decoded, beginning with "/".
    std::string path;
    // The parameter list (buildParameterList).
    std::vector<std::string> parameters;
    // The header fields the interface's access rules read, as received
    // ("" when absent; hasOrigin tells an absent Origin from an empty one).
    bool hasOrigin = false;
    std::string origin;
    std::string host;
    std::string authorization;
    // The client's numeric address ("127.0.0.1", "::1"), for the event log.
    std::string clientAddress;
};

struct ControlAnswer {
    static constexpr const char* kNoDocument = "text/html";
    static constexpr const char* kDocument = "text/xml;charset=utf-8";
    static constexpr const char* kFailureText = "text/plain";
    static constexpr const char* kCsv = "text/csv;charset=utf-8";
    static constexpr const char* kMetrics = "text/plain; version=0.0.4; charset=utf-8";
    static constexpr const char* kJson = "application/json";

    int code = 200;
    // Empty: the standard phrase of the code.
    std::string reason;
    std::string contentType = kNoDocument;
    // Single-byte text, sent as it is.
    std::string body;
};

// The answer to a failure that the handling did not foresee: 500, with the
// failure's text as the body ("Unknown failure" when it has none).
ControlAnswer unforeseenFailure(std::exception_ptr failure);

// "+" becomes a blank; "%" and the two characters after it become the byte of
// that hexadecimal value, and are dropped when the value is 0 or not
// hexadecimal (also when fewer than two characters follow).
std::string formDecode(std::string_view text);

// The body, followed, when there is a query, by CR LF and the query (the query
// alone when the body is empty); cut at every "&", each part form-decoded.
// Empty when both are empty. The list holds the first kMaxParameters parts
// and drops the rest: the handler reads only the first parameter, and a body
// of nothing but "&" must not become millions of strings (16 MiB of "&" would
// take about a gigabyte).
constexpr std::size_t kMaxParameters = 256;
std::vector<std::string> buildParameterList(std::string_view body, std::string_view query);
// The same, built in the body's own storage.
std::vector<std::string> buildParameterList(std::string&& body, std::string_view query);

// Splits a request target into its document path (percent-decoded, "+" kept)
// and its query. An absolute target ("http://host:port/path?q") gives its path.
void splitTarget(std::string_view target, std::string& path, std::string& query);

// A reason phrase as a status line can carry it: every CR LF, and every other
// control character, becomes one blank.
std::string statusLineSafe(std::string_view reason);

// Who may use the interface, and the supervising page the host serves.
struct ControlAccess {
    // HTTP/Token: when not empty, every request but those of the page's own
    // files must carry "Authorization: Bearer <token>".
    std::string token;
    // Origins allowed besides the page as this host serves it (the origin
    // of the address the request names): the origin of the page the host
    // opens when it is a web address, and HTTP/Origins. Lower case,
    // "scheme://host[:port]", or "null".
    std::vector<std::string> origins;
    // Names the Host header may give besides this machine's addresses,
    // "localhost" and the machine's name: HTTP/Host Names. Lower case.
    std::vector<std::string> hostNames;
    // The folder of the supervising page's files; "" serves none.
    std::string pageDirectory;
};

// The origin of a web address ("http://a:1/x?y" gives "http://a:1"), lower
// case, without the scheme's default port; "" when it is not an http or
// https address.
std::string originOf(std::string_view address);

// True when the numeric address (IPv4 or IPv6, brackets allowed) is one of
// this machine's: a loopback address or an address of one of its interfaces.
bool isAddressOfThisMachine(std::string_view address);

class ControlHandler {
public:
    explicit ControlHandler(station::IControlledStation& station, ControlAccess access = {})
        : station_(station), access_(std::move(access)) {}
    ~ControlHandler();
    ControlHandler(const ControlHandler&) = delete;
    ControlHandler& operator=(const ControlHandler&) = delete;

    // Never throws: a failure that the handling does not foresee is answered
    // 500 with the failure's text as the body (which names no folder).
    ControlAnswer IdHTTPServerCommandGet(const ControlRequest& request);

    // The last firmware file and keys list written by an upload ("" when none
    // or cleared since), full paths.
    const std::string& uploadedFirmwareFile() const { return uploadedFirmwareFile_; }
    const std::string& uploadedKeysFile() const { return uploadedKeysFile_; }
    // The folder the uploads of this run are written in ("" before the first).
    const std::string& uploadDirectory() const { return uploadDirectory_; }

    // What the shutdown deletes: every file an upload of this run wrote and
    // that is still there, then the uploads' folder.
    std::vector<std::string> uploadedFilesToDelete() const;

    // An upload document's file name: not empty, more than one character, no
    // "/", "\", "..", nor control character (a NUL included), so that the
    // file is written in the uploads' folder and nowhere else.
    static bool isPlainFileName(std::string_view name);

private:
    // The reason a request is refused before it is looked at (403, 401), or
    // an answer with code 0.
    ControlAnswer admission(const ControlRequest& request, std::string& detail) const;
    bool hostAllowed(const std::string& host) const;
    bool pageFile(const ControlRequest& request, ControlAnswer& answer) const;
    ControlAnswer handle(const ControlRequest& request);
    ControlAnswer post(const ControlRequest& request);
    ControlAnswer firmwareUpload(const std::string& name, const ControlRequest& request);
    ControlAnswer keysUploadAndLoad(const std::string& name, const ControlRequest& request);
    ControlAnswer controlCommand(const ControlRequest& request);
    ControlAnswer donglePort(const std::string& value);
    ControlAnswer deviceList();
    ControlAnswer portList();
    ControlAnswer transferAction(std::string_view action);
    ControlAnswer notAcceptable();
    // The uploads' folder, made at the first upload; the full path of `name` in it.
    std::string uploadPath(const std::string& name);
    void writeUpload(const std::string& path, const std::string& name, const std::string& text);
    // Removes the files of this run's uploads that are no longer recorded.
    void pruneUploads();
    void log(const ControlRequest& request, const ControlAnswer& answer, const std::string& detail);

    station::IControlledStation& station_;
    ControlAccess access_;
    std::string uploadedFirmwareFile_;
    std::string uploadedKeysFile_;
    std::string uploadDirectory_;
    std::set<std::string> written_;
    // The request changes something worth a line in the event log.
    bool logged_ = false;
};

}  // namespace dorvane
