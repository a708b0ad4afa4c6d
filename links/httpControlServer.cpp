/*
 * Serves HTTP control requests against a station. attach builds the station adapter and its
 * request handler, and start makes a fresh server on the user-interface executor at the given
 * address. stop only halts the server. release tears everything down in the order server, handler,
 * station, executor, so nothing is destroyed before what refers to it.
 */
#include "links/httpControlServer.h"

namespace dorvane {

HttpControlServer::HttpControlServer(ControlServer::Options options)
    : options_(std::move(options)), executor_(std::make_unique<QtUiExecutor>()) {}

HttpControlServer::~HttpControlServer() { release(); }

// The server is stopped and dropped before the handler it serves is replaced, so a later start is
// needed to serve again.
void HttpControlServer::attach(station::HostStation& station) {
    if (server_) server_->stop();
    server_.reset();
    handler_.reset();
    station_ = std::make_unique<StationControl>(station);
    handler_ = std::make_unique<ControlHandler>(*station_);
}

bool HttpControlServer::start(std::uint16_t port, const std::string& address) {
    if (!handler_ || !executor_) return false;
    if (server_) server_->stop();
    ControlServer::Options options = options_;
    options.address = address;
    server_ = std::make_unique<ControlServer>(*executor_, requestHandlerFor(*handler_), options);
    return server_->start(port);
}

bool HttpControlServer::isRunning() const { return server_ && server_->isRunning(); }

void HttpControlServer::stop() {
    // Not destroyed here: a request that runs the event loop further up the
    // stack still holds the server's core and the handler.
    if (server_) server_->stop();
}

std::vector<std::string> HttpControlServer::uploadedFiles() const {
    return handler_ ? handler_->uploadedFilesToDelete() : std::vector<std::string>{};
}

std::uint16_t HttpControlServer::port() const { return server_ ? server_->port() : 0; }

void HttpControlServer::release() {
    if (server_) server_->stop();
    server_.reset();
    handler_.reset();
    station_.reset();
    executor_.reset();
}

}  // namespace dorvane
