// The HTTP control server as the program runs it: the request handler over
// the host station, the Boost.Beast server, and the hand-over of every
// request to the user-interface thread. The station makes it over itself
// (makeHttpControlServer is the factory the program hands the station),
// starts and stops it, and destroys it first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/controlHandler.h"
#include "control/controlServer.h"
#include "control/qtUiExecutor.h"
#include "station/controlledStation.h"
#include "station/hostConfiguration.h"
#include "station/stationServices.h"

namespace dorvane {

class HttpControlServer final : public station::IControlServer {
public:
    // Made on the user-interface thread: requests are carried out there. The
    // access rules and the page folder come from the configuration and the
    // station's directory.
    HttpControlServer(station::IControlledStation& station, const station::HostConfiguration& configuration,
                      ControlServer::Options options = {});
    // Stops the server, then destroys it, the handler and the hand-over.
    // Destroyed once the event loop has unwound (no request is running
    // further up the stack), before the station goes.
    ~HttpControlServer() override;
    HttpControlServer(const HttpControlServer&) = delete;
    HttpControlServer& operator=(const HttpControlServer&) = delete;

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

private:
    ControlServer::Options options_;
    QtUiExecutor executor_;
    ControlHandler handler_;
    std::unique_ptr<ControlServer> server_;
    bool serving_ = false;
};

// The station's control server factory in the program.
std::unique_ptr<station::IControlServer> makeHttpControlServer(station::IControlledStation& station,
                                                               const station::HostConfiguration& configuration);

}  // namespace dorvane
