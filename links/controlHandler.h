// The HTTP control interface's requests and answers, and the request handler
// `IdHTTPServerCommandGet` that carries them out against the program through
// IControlStation. Plain C++, no Qt, no sockets: the server (controlServer.h)
// reads the request, hands it to the handler on the user-interface thread and
// writes the answer.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "links/controlStation.h"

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
    static constexpr const char* kJson = "application/json";

    int code = 200;
    // Empty: the standard phrase of the code.
    std::string reason;
    std::string contentType = kNoDocument;
    // Single-byte text, sent as it is.
    std::string body;
};

// "+" becomes a blank; "%" and the two characters after it become the byte of
// that hexadecimal value, and are dropped when the value is 0 or not
// hexadecimal (also when fewer than two characters follow).
std::string formDecode(std::string_view text);

// The body, followed, when there is a query, by CR LF and the query (the query
// alone when the body is empty); cut at every "&", each part form-decoded.
// Empty when both are empty.
std::vector<std::string> buildParameterList(std::string_view body, std::string_view query);

// Splits a request target into its document path (percent-decoded, "+" kept)
// and its query. An absolute target ("http://host:port/path?q") gives its path.
void splitTarget(std::string_view target, std::string& path, std::string& query);

// A reason phrase as a status line can carry it: every CR LF, and every other
// control character, becomes one blank.
std::string statusLineSafe(std::string_view reason);

class ControlHandler {
public:
    explicit ControlHandler(IControlStation& station) : station_(station) {}

    // Never throws: a failure that the handling does not foresee is answered
    // 500 with the failure's text as the body.
    ControlAnswer IdHTTPServerCommandGet(const ControlRequest& request);

    // The last firmware file and keys list written by an upload ("" when none
    // or cleared since), full paths.
    const std::string& uploadedFirmwareFile() const { return uploadedFirmwareFile_; }
    const std::string& uploadedKeysFile() const { return uploadedKeysFile_; }

    // What the shutdown deletes: the recorded upload files that this handler
    // wrote itself (a path recorded by an upload that failed before writing is
    // left out, so a file the program did not write is never deleted).
    std::vector<std::string> uploadedFilesToDelete() const;

    // An upload document's file name: not empty, more than one character, no
    // "/", "\", "..", nor control character, so that the file is written in the
    // executable's directory and nowhere else.
    static bool isPlainFileName(std::string_view name);

private:
    ControlAnswer handle(const ControlRequest& request);
    ControlAnswer post(const ControlRequest& request);
    ControlAnswer firmwareUpload(const std::string& name, const ControlRequest& request);
    ControlAnswer keysUploadAndLoad(const std::string& name, const ControlRequest& request);
    ControlAnswer controlCommand(const ControlRequest& request);
    ControlAnswer donglePort(const std::string& value);
    ControlAnswer deviceList();
    ControlAnswer portList();
    ControlAnswer results();
    ControlAnswer status();
    ControlAnswer transferAction(std::string_view action);
    ControlAnswer notAcceptable();
    void writeUpload(const std::string& path, const std::string& text);

    IControlStation& station_;
    std::string uploadedFirmwareFile_;
    std::string uploadedKeysFile_;
    std::set<std::string> written_;
};

}  // namespace dorvane
