// `IdHTTPServer`: the HTTP/1.1 control server. One I/O thread accepts the
// connections and reads every request with asynchronous operations, so that
// idle or slow connections cost a socket and a few hundred bytes each, never
// a thread. A request read whole is handed to the request handler on the
// user-interface thread (through an IUiExecutor); its answer comes back to
// the I/O thread, which writes it and closes the connection. Plain C++ over
// Boost.Beast, no Qt.
//
// Only GET, POST and HEAD reach the handler; any other method is closed
// without an answer once its header is read. Every answer carries
// "Access-Control-Allow-Origin: *" and "Connection: close".
//
// Bounds, so that no client (careless or hostile) takes the server from the
// others:
// - connections held at once, in all and per client address; a connection
//   past either bound is answered 503 at once and closed;
// - the request header has a deadline of its own from the connection's
//   opening; the body may take as long as it needs as long as it never falls
//   silent for the read time-out. A request that times out is answered 408
//   (a connection that sent nothing at all is closed without an answer);
// - the bodies held at once, in bytes: a request whose body does not fit
//   waits (unread) until earlier ones are answered, and is answered 503 if
//   that takes longer than the read time-out;
// - a request carrying a transfer coding other than "chunked" is answered 501
//   (400 when "chunked" is not the last coding), never taken as the body.
//
// Handing over: the handler runs on the user-interface thread, one request at
// a time, even when a handler lets the user interface process events while it
// waits (the next request waits until the running one has ended). Each
// request is a task of its own there, so that the event loop runs between
// two requests however fast they come. stop() may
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

#include "control/controlHandler.h"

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
        // Connections accepted by the system and not yet taken by the server.
        // Room for a burst: past it the system drops new connections (their
        // clients retry a second later) or, with SYN cookies, resets them.
        int backlog = 128;
        // Connections held at once, in all and from one client address (an
        // IPv4 client over IPv6 counts as its IPv4 address); past either a new
        // connection is answered 503 and closed.
        int maxConnections = 256;
        int maxConnectionsPerAddress = 32;
        // The request header must arrive whole within this time of the
        // connection's opening.
        std::chrono::milliseconds headerTimeout{10000};
        // No byte of the request body for this long ends the request (408).
        // Also the longest wait for room among the bodies held.
        std::chrono::milliseconds readTimeout{30000};
        // The answer must be taken by the client within this time.
        std::chrono::milliseconds writeTimeout{10000};
        // Larger bodies are answered 413 without being read.
        std::uint64_t maxBodySize = 16u * 1024u * 1024u;
        // The request bodies held at once, in bytes (never less than
        // maxBodySize). A body is counted from its header (its Content-Length,
        // or maxBodySize when the length is not given) until its answer.
        std::uint64_t maxBodyBytesHeld = 64u * 1024u * 1024u;
        std::string serverName = "Dorvane";
    };

    ControlServer(IUiExecutor& executor, ControlRequestHandler handler);
    ControlServer(IUiExecutor& executor, ControlRequestHandler handler, Options options);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on the port (0 picks a free one) and serves: listen() then
    // serve(). False when it cannot listen (the port is taken, the address is
    // not local). A running server is stopped first.
    bool start(std::uint16_t port);
    // Binds and listens without serving: connections that arrive meanwhile
    // wait, unanswered, in the listener's backlog until serve() (so that a
    // client that comes early meets no refused connection). False as start().
    // A running server is stopped first.
    bool listen(std::uint16_t port);
    // Begins serving the connections of a listening server (those waiting in
    // the backlog first). Nothing when not listening or already serving.
    void serve();
    // Closes the listener (also one that never served), abandons the requests
    // waiting for the user-interface thread, cancels the connections still
    // reading, lets answers being written finish (bounded by the write
    // time-out) and joins the I/O thread.
    void stop();
    // Listening (served or not).
    bool isRunning() const;
    // The port listened on while listening, else 0.
    std::uint16_t port() const;

private:
    struct Core;
    struct Exchange;
    class Session;
    IUiExecutor& executor_;
    ControlRequestHandler handler_;
    Options options_;
    std::shared_ptr<Core> core_;
};

// Carries a request to `handler`'s IdHTTPServerCommandGet; the handler must
// outlive the server.
ControlRequestHandler requestHandlerFor(ControlHandler& handler);

}  // namespace dorvane
