#include "links/controlServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace dorvane {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// One request on its way to the user-interface thread and back. Shared by the
// connection's thread and the task, so that either may go first.
struct Exchange {
    enum class State { Queued, Running, Done, Abandoned };
    ControlRequest request;
    ControlAnswer answer;
    State state = State::Queued;
};

struct Connection {
    net::io_context ioc{1};
    tcp::socket socket{ioc};
    std::optional<beast::tcp_stream> stream;
    // Connection thread only: false once the answer is being written, so that
    // a stop lets the answer go out.
    bool cancellable = true;
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Starts one asynchronous operation on the connection's own io_context and
// runs it to its end on the calling thread.
template <class Initiate>
beast::error_code runOperation(Connection& c, Initiate&& initiate, std::size_t* bytes = nullptr) {
    beast::error_code result = net::error::operation_aborted;
    c.ioc.restart();
    initiate([&](beast::error_code ec, std::size_t n) {
        result = ec;
        if (bytes) *bytes = n;
    });
    c.ioc.run();
    return result;
}

ControlAnswer refusal(int code, const char* reason) {
    ControlAnswer a;
    a.code = code;
    a.reason = reason;
    return a;
}

// The request could not be parsed (as opposed to: the client went away, the
// time ran out, the server is stopping).
bool isMalformed(const beast::error_code& ec) {
    return ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

struct ControlServer::Core : std::enable_shared_from_this<Core> {
    Core(IUiExecutor& executor, ControlRequestHandler handler, const Options& options)
        : executor(executor), handler(std::move(handler)), options(options) {}

    IUiExecutor& executor;
    ControlRequestHandler handler;
    Options options;

    net::io_context listenerIoc{1};
    tcp::acceptor acceptor{listenerIoc};
    net::steady_timer retryTimer{listenerIoc};
    std::thread listener;
    std::uint16_t port = 0;
    // Listener thread only, until stop() has joined it.
    std::list<std::shared_ptr<Connection>> connections;
    std::atomic<int> active{0};

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Exchange>> queue;
    std::shared_ptr<Exchange> running;
    std::atomic<bool> closing{false};
    // User-interface thread only: a task is running further up the stack.
    bool draining = false;

    void accept();
    void onAccept(const std::shared_ptr<Connection>& c, beast::error_code ec);
    void reap();
    void serve(Connection& c);
    void answer(Connection& c, ControlAnswer a, bool head, bool linger);
    bool handOver(const std::shared_ptr<Exchange>& exchange);
    void drain();
    void stop();
};

void ControlServer::Core::accept() {
    auto c = std::make_shared<Connection>();
    acceptor.async_accept(c->socket, [self = shared_from_this(), c](beast::error_code ec) { self->onAccept(c, ec); });
}

void ControlServer::Core::onAccept(const std::shared_ptr<Connection>& c, beast::error_code ec) {
    if (ec == net::error::operation_aborted || closing) return;
    reap();
    if (ec) {
        // Out of descriptors and the like: try again a little later rather than spin.
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait([self = shared_from_this()](beast::error_code e) {
            if (!e && !self->closing) self->accept();
        });
        return;
    }
    if (active.load() >= options.maxConnections) {
        beast::error_code ignored;
        c->socket.close(ignored);
    } else {
        ++active;
        try {
            c->thread = std::thread([self = shared_from_this(), c] {
                try {
                    self->serve(*c);
                } catch (...) {
                }
                beast::error_code ignored;
                if (c->stream) c->stream->socket().close(ignored);
                c->socket.close(ignored);
                --self->active;
                c->finished = true;
            });
            connections.push_back(c);
        } catch (...) {
            --active;
            beast::error_code ignored;
            c->socket.close(ignored);
        }
    }
    accept();
}

void ControlServer::Core::reap() {
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::Core::serve(Connection& c) {
    beast::tcp_stream& stream = c.stream.emplace(std::move(c.socket));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(options.maxBodySize);

    // One time limit for the whole request, header and body.
    stream.expires_after(options.readTimeout);
    if (closing) return;
    beast::error_code ec = runOperation(c, [&](auto handler) { http::async_read_header(stream, buffer, parser, handler); });
    if (ec == http::error::body_limit) return answer(c, refusal(413, "Payload Too Large"), false, true);
    if (isMalformed(ec)) return answer(c, refusal(400, ""), false, true);
    if (ec) return;

    const http::verb verb = parser.get().method();
    if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::head) return;

    std::string rawBody;
    if (!parser.is_done()) {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, 11};
            ec = runOperation(c, [&](auto handler) { http::async_write(stream, proceed, handler); });
            if (ec) return;
        }
        if (closing) return;
        ec = runOperation(c, [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
        if (ec == http::error::body_limit) return answer(c, refusal(413, "Payload Too Large"), false, true);
        if (isMalformed(ec)) return answer(c, refusal(400, ""), false, true);
        if (ec) return;
        rawBody = std::move(parser.get().body());
    } else if (verb == http::verb::post && !parser.content_length() && !parser.chunked()) {
        // No length given: the body is everything until the client closes its side.
        rawBody.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
        buffer.consume(buffer.size());
        for (;;) {
            if (rawBody.size() > options.maxBodySize) return answer(c, refusal(413, "Payload Too Large"), false, true);
            if (closing) return;
            std::size_t n = 0;
            ec = runOperation(
                c, [&](auto handler) { stream.async_read_some(buffer.prepare(64 * 1024), handler); }, &n);
            buffer.commit(n);
            rawBody.append(static_cast<const char*>(buffer.data().data()), buffer.size());
            buffer.consume(buffer.size());
            if (ec == net::error::eof) break;
            if (ec) return;
        }
        if (rawBody.size() > options.maxBodySize) return answer(c, refusal(413, "Payload Too Large"), false, true);
    }

    auto exchange = std::make_shared<Exchange>();
    ControlRequest& request = exchange->request;
    request.method = verb == http::verb::get ? ControlMethod::Get
                     : verb == http::verb::post ? ControlMethod::Post
                                                : ControlMethod::Head;
    std::string query;
    const beast::string_view target = parser.get().target();
    splitTarget(std::string_view(target.data(), target.size()), request.path, query);
    request.parameters = buildParameterList(rawBody, query);
    // The fields the handler's access rules read (a minimal form).
    const auto& header = parser.get();
    request.hasOrigin = header.find(http::field::origin) != header.end();
    request.origin = std::string(header[http::field::origin]);
    request.host = std::string(header[http::field::host]);
    request.authorization = std::string(header[http::field::authorization]);
    beast::error_code ignoredAddress;
    const tcp::endpoint peer = stream.socket().remote_endpoint(ignoredAddress);
    if (!ignoredAddress) {
        const net::ip::address address = peer.address();
        request.clientAddress = address.is_v6() && address.to_v6().is_v4_mapped()
                                    ? net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string()
                                    : address.to_string();
    }
    rawBody.clear();
    rawBody.shrink_to_fit();

    if (!handOver(exchange)) return;
    answer(c, std::move(exchange->answer), verb == http::verb::head, false);
}

void ControlServer::Core::answer(Connection& c, ControlAnswer a, bool head, bool linger) {
    beast::tcp_stream& stream = *c.stream;
    c.cancellable = false;
    http::response<http::string_body> response;
    response.version(11);
    response.set("Access-Control-Allow-Origin", "*");
    response.result(static_cast<unsigned>(a.code));
    const std::string reason = statusLineSafe(a.reason);
    if (!reason.empty()) response.reason(reason);
    response.set(http::field::server, options.serverName);
    response.set(http::field::content_type, a.contentType);
    response.keep_alive(false);
    response.body() = std::move(a.body);
    response.prepare_payload();
    // Beast writes whatever body is there; an answer to HEAD has none.
    if (head) response.body().clear();

    stream.expires_after(options.writeTimeout);
    beast::error_code ec = runOperation(c, [&](auto handler) { http::async_write(stream, response, handler); });
    if (ec) return;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!linger) return;
    // The request was not read to its end: take what the client still sends
    // for a short while, so that closing with unread data (a reset) does not
    // destroy the answer before the client has read it.
    c.cancellable = true;
    stream.expires_after(std::min(options.readTimeout, std::chrono::milliseconds(2000)));
    beast::flat_static_buffer<16 * 1024> scratch;
    for (;;) {
        if (closing) return;
        std::size_t n = 0;
        ec = runOperation(c, [&](auto handler) { stream.async_read_some(scratch.prepare(scratch.max_size()), handler); },
                          &n);
        if (ec) return;
    }
}

// Queues the request for the user-interface thread and waits for its answer.
// False when the server is closing: the request was abandoned.
bool ControlServer::Core::handOver(const std::shared_ptr<Exchange>& exchange) {
    {
        std::lock_guard lock(mutex);
        if (closing) return false;
        queue.push_back(exchange);
    }
    executor.post([self = shared_from_this()] { self->drain(); });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
        return exchange->state == Exchange::State::Done || exchange->state == Exchange::State::Abandoned;
    });
    return exchange->state == Exchange::State::Done;
}

// On the user-interface thread: runs the queued requests one after the other.
// A handler that lets the user interface process events may bring another
// drain here; that one returns at once and the outer one goes on.
void ControlServer::Core::drain() {
    if (draining) return;
    draining = true;
    for (;;) {
        std::shared_ptr<Exchange> exchange;
        {
            std::lock_guard lock(mutex);
            if (queue.empty() || closing) break;
            exchange = queue.front();
            queue.pop_front();
            exchange->state = Exchange::State::Running;
            running = exchange;
        }
        ControlAnswer a;
        try {
            a = handler(exchange->request);
        } catch (const std::exception& failure) {
            a = ControlAnswer{500, "", ControlAnswer::kFailureText, failure.what()};
        } catch (...) {
            a = ControlAnswer{500, "", ControlAnswer::kFailureText, "Unknown failure"};
        }
        {
            std::lock_guard lock(mutex);
            if (exchange->state == Exchange::State::Running) {
                exchange->answer = std::move(a);
                exchange->state = Exchange::State::Done;
            }
            running.reset();
        }
        changed.notify_all();
    }
    draining = false;
}

void ControlServer::Core::stop() {
    {
        std::lock_guard lock(mutex);
        closing = true;
        for (const auto& exchange : queue) exchange->state = Exchange::State::Abandoned;
        queue.clear();
        if (running) running->state = Exchange::State::Abandoned;
    }
    changed.notify_all();

    net::post(listenerIoc, [this] {
        beast::error_code ignored;
        acceptor.close(ignored);
        retryTimer.cancel();
    });
    if (listener.joinable()) listener.join();
    // Runs on the connection's own thread, inside its next operation; the
    // connection outlives it (joined below, before it is released).
    for (const auto& c : connections) {
        net::post(c->ioc, [raw = c.get()] {
            if (raw->cancellable && raw->stream) {
                beast::error_code ignored;
                raw->stream->socket().close(ignored);
            }
        });
    }
    for (const auto& c : connections)
        if (c->thread.joinable()) c->thread.join();
    connections.clear();
}

ControlServer::ControlServer(IUiExecutor& executor, ControlRequestHandler handler)
    : ControlServer(executor, std::move(handler), Options{}) {}

ControlServer::ControlServer(IUiExecutor& executor, ControlRequestHandler handler, Options options)
    : executor_(executor), handler_(std::move(handler)), options_(std::move(options)) {}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(std::uint16_t port) {
    if (!listen(port)) return false;
    serve();
    return isRunning();
}

bool ControlServer::listen(std::uint16_t port) {
    stop();
    auto core = std::make_shared<Core>(executor_, handler_, options_);
    beast::error_code ec;
    const auto listenOn = [&](const net::ip::address& address) {
        const tcp::endpoint endpoint(address, port);
        ec = {};
        beast::error_code ignored;
        core->acceptor.close(ignored);
        core->acceptor.open(endpoint.protocol(), ec);
        // Every local address: IPv6 and IPv4 on one socket.
        if (!ec && address.is_v6()) core->acceptor.set_option(net::ip::v6_only(false), ec);
        if (!ec) core->acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) core->acceptor.bind(endpoint, ec);
        if (!ec) core->acceptor.listen(options_.backlog, ec);
        return !ec;
    };
    if (options_.address.empty()) {
        // Without IPv6 on the machine, every IPv4 address.
        if (!listenOn(net::ip::address_v6::any()))
            if (ec == net::error::address_in_use || !listenOn(net::ip::address_v4::any())) return false;
    } else {
        const net::ip::address address = net::ip::make_address(options_.address, ec);
        if (ec || !listenOn(address)) return false;
    }
    core->port = core->acceptor.local_endpoint(ec).port();
    // Connections wait in the listener's queue until serve().
    pending_ = std::move(core);
    return true;
}

void ControlServer::serve() {
    if (!pending_) return;
    std::shared_ptr<Core> core = std::move(pending_);
    core->accept();
    try {
        core->listener = std::thread([core] {
            try {
                core->listenerIoc.run();
            } catch (...) {
            }
        });
    } catch (...) {
        // No thread: end the pending accept here, which releases the core.
        beast::error_code ignored;
        core->acceptor.close(ignored);
        core->listenerIoc.run();
        return;
    }
    core_ = std::move(core);
}

void ControlServer::stop() {
    // A listener not yet served: closed with the connections in its queue.
    pending_.reset();
    if (!core_) return;
    core_->stop();
    core_.reset();
}

bool ControlServer::isRunning() const { return core_ != nullptr; }

std::uint16_t ControlServer::port() const { return core_ ? core_->port : pending_ ? pending_->port : 0; }

ControlRequestHandler requestHandlerFor(ControlHandler& handler) {
    return [&handler](const ControlRequest& request) { return handler.IdHTTPServerCommandGet(request); };
}

}  // namespace dorvane
