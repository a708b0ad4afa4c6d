// The HTTP control server as the program runs it: the request handler over
// the station, the Boost.Beast server, and the hand-over of every request to
// the user-interface thread. Made before the station (the station starts and
// stops it) and attached to it once the station exists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/controlHandler.h"
#include "control/controlServer.h"
#include "control/qtUiExecutor.h"
#include "control/stationControl.h"
#include "station/stationServices.h"

namespace dorvane {

class HttpControlServer final : public station::IControlServer {
public:
    // Made on the user-interface thread: requests are carried out there.
    explicit HttpControlServer(ControlServer::Options options = {});
    ~HttpControlServer() override;
    HttpControlServer(const HttpControlServer&) = delete;
    HttpControlServer& operator=(const HttpControlServer&) = delete;

    // The station the requests act on; start() fails before.
    void attach(station::HostStation& station);

    // The page folder: "web" beside the program, when it holds index.html.
    static std::string pageDirectoryIn(const std::string& executableDirectory);

    bool listen(std::uint16_t port, const std::string& address) override;
    void serve() override;
    // listen() and serve().
    bool start(std::uint16_t port, const std::string& address);
    bool isRunning() const override;
    // Returns at once, also from inside a request that runs the event loop;
    // requests still waiting for the user-interface thread get no answer.
    void stop() override;
    std::vector<std::string> uploadedFiles() const override;

    // The port listened on while running, else 0.
    std::uint16_t port() const;

    // Stops the server and destroys it, then the handler, then the hand-over.
    // Called once the event loop has unwound (no request is running further
    // up the stack), before the station goes.
    void release();

private:
    ControlServer::Options options_;
    std::unique_ptr<QtUiExecutor> executor_;
    std::unique_ptr<StationControl> station_;
    std::unique_ptr<ControlHandler> handler_;
    std::unique_ptr<ControlServer> server_;
    bool serving_ = false;
};

}  // namespace dorvane
