/*
 * Wraps a ControlServer in the station's control-server interface. Construction fixes the request
 * handler and its access rules from the configuration and the station's directory. listen()
 * replaces any earlier server with a fresh one built from the stored options and the given
 * address, and serve() starts it and records whether it runs. The executor and the handler outlive
 * every server that listen() makes, so each new server reuses them. serve() does nothing until
 * listen() has made a server.
 */
#include "control/httpControlServer.h"

#include <sys/stat.h>

namespace dorvane {

namespace {

ControlAccess accessOf(const station::HostConfiguration& configuration, const std::string& executableDirectory) {
    ControlAccess access;
    access.token = configuration.httpToken;
    access.origins = configuration.httpOrigins;
    // The page the host opens, when it is a web address elsewhere.
    const std::string pageOrigin = originOf(configuration.supervisingPage);
    if (!pageOrigin.empty()) access.origins.push_back(pageOrigin);
    access.hostNames = configuration.httpHostNames;
    // Empty when the program's "web" folder holds no regular index.html file.
    access.pageDirectory = HttpControlServer::pageDirectoryIn(executableDirectory);
    return access;
}

}  // namespace

// The access rules are computed once, here; a later listen() on another port keeps them.
HttpControlServer::HttpControlServer(station::IControlledStation& station,
                                     const station::HostConfiguration& configuration, ControlServer::Options options)
    : options_(std::move(options)), handler_(station, accessOf(configuration, station.executableDirectory())) {}

HttpControlServer::~HttpControlServer() {
    if (server_) server_->stop();
}

std::string HttpControlServer::pageDirectoryIn(const std::string& executableDirectory) {
    const std::string folder = executableDirectory + "/web";
    struct stat status {};
    // For example, "/opt/app" gives "/opt/app/web" only when "/opt/app/web/index.html" exists and
    // is a regular file; a missing file, a directory of that name or a failed stat all give "".
    return ::stat((folder + "/index.html").c_str(), &status) == 0 && S_ISREG(status.st_mode) ? folder : std::string();
}

bool HttpControlServer::listen(std::uint16_t port, const std::string& address) {
    // The earlier server is stopped before the assignment below destroys it.
    if (server_) server_->stop();
    // isRunning() stays false from here until serve() reports a running server.
    serving_ = false;
    ControlServer::Options options = options_;
    options.address = address;
    server_ = std::make_unique<ControlServer>(executor_, requestHandlerFor(handler_), options);
    return server_->listen(port);
}

void HttpControlServer::serve() {
    if (!server_) return;
    server_->serve();
    serving_ = server_->isRunning();
}

bool HttpControlServer::start(std::uint16_t port, const std::string& address) {
    if (!listen(port, address)) return false;
    serve();
    return serving_;
}

// Both are needed: a server that listened but did not start serving still exists in server_.
bool HttpControlServer::isRunning() const { return server_ && serving_; }

void HttpControlServer::stop() {
    // Not destroyed here: a request that runs the event loop further up the
    // stack still holds the server's core and the handler.
    if (server_) server_->stop();
    serving_ = false;
}

std::vector<std::string> HttpControlServer::uploadedFiles() const { return handler_.uploadedFilesToDelete(); }

// 0 before any listen().
std::uint16_t HttpControlServer::port() const { return server_ ? server_->port() : 0; }

std::unique_ptr<station::IControlServer> makeHttpControlServer(station::IControlledStation& station,
                                                               const station::HostConfiguration& configuration) {
    return std::make_unique<HttpControlServer>(station, configuration);
}

}  // namespace dorvane
