// `IdHTTPServer`: the HTTP/1.1 control server. A listener thread accepts
// connections; each connection is served on a thread of its own, reads one
// request, hands it to the request handler on the user-interface thread
// (through an IUiExecutor), waits for the answer, writes it and closes the
// connection. Plain C++ over Boost.Beast, no Qt.
//
// Only GET, POST and HEAD reach the handler; any other method is closed
// without an answer once its header is read. Every answer carries
// "Access-Control-Allow-Origin: *" and "Connection: close".
//
// Handing over: the handler runs on the user-interface thread, one request at
// a time, even when a handler lets the user interface process events while it
// waits (the next request waits until the running one has ended). stop() may
// be called on the user-interface thread at any time, also from inside a
// running handler: the requests still waiting for the user-interface thread
// are abandoned (their connections close without an answer) and the call
// returns without waiting for the user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "links/controlHandler.h"

namespace dorvane {

// Runs tasks on the user-interface thread, in the order posted. post() may be
// called from any thread and does not wait. A task that can no longer run
// (the user interface is gone) may be dropped.
class IUiExecutor {
public:
    virtual ~IUiExecutor() = default;
    virtual void post(std::function<void()> task) = 0;
};

// Called on the user-interface thread for every request that reaches it.
using ControlRequestHandler = std::function<ControlAnswer(const ControlRequest&)>;

class ControlServer {
public:
    struct Options {
        // Empty: every local address, IPv6 and IPv4 (IPv4 alone on a machine
        // without IPv6). Otherwise a numeric address to listen on alone (for
        // instance "127.0.0.1").
        std::string address;
        int backlog = 5;
        // Connections served at once; past it a new connection is closed at once.
        int maxConnections = 32;
        // The whole request (header and body) must arrive within this time.
        std::chrono::milliseconds readTimeout{30000};
        // The answer must be taken by the client within this time.
        std::chrono::milliseconds writeTimeout{10000};
        // Larger bodies are answered 413 without being read.
        std::uint64_t maxBodySize = 16u * 1024u * 1024u;
        std::string serverName = "Dorvane";
    };

    ControlServer(IUiExecutor& executor, ControlRequestHandler handler);
    ControlServer(IUiExecutor& executor, ControlRequestHandler handler, Options options);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on the port (0 picks a free one) and serves: listen() and
    // serve(). False when it cannot listen.
    bool start(std::uint16_t port);
    // Binds and listens on the port (0 picks a free one); connections are
    // held, not served, until serve(). False when it cannot (the port is
    // taken, the address is not local). A running server is stopped first.
    bool listen(std::uint16_t port);
    // Begins serving the listener of listen(); nothing without one.
    void serve();
    // Closes the listener, abandons the requests waiting for the user-interface
    // thread, cancels the connections still reading, lets answers being written
    // finish (bounded by the write time-out) and joins every thread.
    void stop();
    bool isRunning() const;
    // The port listened on while listening or running, else 0.
    std::uint16_t port() const;

private:
    struct Core;
    IUiExecutor& executor_;
    ControlRequestHandler handler_;
    Options options_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<Core> pending_;  // listening, not yet served
};

// Carries a request to `handler`'s IdHTTPServerCommandGet; the handler must
// outlive the server.
ControlRequestHandler requestHandlerFor(ControlHandler& handler);

}  // namespace dorvane
