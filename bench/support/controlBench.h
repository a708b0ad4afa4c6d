// What the control server's benchmarks share: the clock they measure with,
// one request on a new connection, and the server over a station on
// 127.0.0.1 with every request handed to the Qt event loop's thread. The
// stand-in station is the control server tests' own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "control/controlHandler.h"
#include "control/controlServer.h"
#include "control/qtUiExecutor.h"
#include "station/controlledStation.h"
#include "tests/http/httpTestSupport.h"

namespace dorvane::bench {

using test::FakeStation;

inline double nowMs() { return test::monotonicMs(); }

// One request on a new connection; the answer's size, or -1 (a large
// negative number when the answer is not a 200).
inline long getOnce(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    long total = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        total = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0) total = -1;
            if (n <= 0) break;
            if (total == 0 && std::strncmp(buffer, "HTTP/1.1 200", 12) != 0) total = -1000000000;
            total += n;
        }
    }
    ::close(fd);
    return total;
}

// The request handler over `station` and the server on 127.0.0.1, its
// requests carried out on the thread that makes it (which runs the event
// loop).
class LocalControlServer {
public:
    explicit LocalControlServer(station::IControlledStation& station)
        : handler_(station), server_(executor_, requestHandlerFor(handler_), options()) {}
    // On a free port; false when it cannot listen.
    bool start() { return server_.start(0); }
    std::uint16_t port() const { return server_.port(); }
    void stop() { server_.stop(); }

private:
    static ControlServer::Options options() {
        ControlServer::Options o;
        o.address = "127.0.0.1";
        return o;
    }
    ControlHandler handler_;
    QtUiExecutor executor_;
    ControlServer server_;
};

}  // namespace dorvane::bench
