// A control server stand-in that the test keeps and the station is lent: the
// station makes its server through the factory, which hands it this one, so
// that the test can set what the start-up meets and see what was asked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "station/hostStation.h"

namespace dorvane::test {

class LentControlServer final : public station::IControlServer {
public:
    explicit LentControlServer(station::IControlServer& server) : server_(server) {}
    bool listen(std::uint16_t port, const std::string& address) override { return server_.listen(port, address); }
    void serve() override { server_.serve(); }
    bool isRunning() const override { return server_.isRunning(); }
    void stop() override { server_.stop(); }
    std::vector<std::string> uploadedFiles() const override { return server_.uploadedFiles(); }

private:
    station::IControlServer& server_;
};

// The factory that lends `server` to the station; it must outlive the station.
inline station::ControlServerFactory lend(station::IControlServer& server) {
    return [&server](station::IControlledStation&, const station::HostConfiguration&) {
        return std::make_unique<LentControlServer>(server);
    };
}

}  // namespace dorvane::test
