#include "control/controlServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace dorvane {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Milliseconds = std::chrono::milliseconds;

// One request on its way to the user-interface thread and back. The request
// is released on the user-interface thread once handled, so that its body is
// gone before the answer is written.
struct ControlServer::Exchange {
    enum class State { Queued, Running, Done, Abandoned };
    ControlRequest request;
    ControlAnswer answer;
    State state = State::Queued;
    std::weak_ptr<Session> session;
};

namespace {

using RequestParser = http::request_parser<http::string_body>;

// The request could not be parsed (as opposed to: the client went away, the
// time ran out, the server is stopping).
bool isMalformed(const beast::error_code& ec) {
    return ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// 0 when the request carries no transfer coding or "chunked" alone; else the
// status to answer: 400 when "chunked" is not the last coding (or comes twice)
// since the body's end cannot be told, 501 for any other coding (chunked last),
// which this server does not undo.
int transferCodingRefusal(const http::request_header<>& header) {
    std::vector<std::string_view> codings;
    bool present = false;
    const auto range = header.equal_range(http::field::transfer_encoding);
    for (auto field = range.first; field != range.second; ++field) {
        present = true;
        const beast::string_view value = field->value();
        std::string_view rest(value.data(), value.size());
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (!item.empty()) codings.push_back(item);
        }
    }
    if (!present) return 0;
    const auto isChunked = [](std::string_view coding) {
        return beast::iequals(beast::string_view(coding.data(), coding.size()), "chunked");
    };
    if (codings.empty() || !isChunked(codings.back())) return 400;
    codings.pop_back();
    if (std::any_of(codings.begin(), codings.end(), isChunked)) return 400;
    return codings.empty() ? 0 : 501;
}

std::size_t fieldCount(const http::request_header<>& header, http::field name) {
    const auto range = header.equal_range(name);
    return static_cast<std::size_t>(std::distance(range.first, range.second));
}

std::string fieldValue(const http::request_header<>& header, http::field name) {
    const auto it = header.find(name);
    return it == header.end() ? std::string() : std::string(it->value());
}

// An IPv4 client reaching the IPv6 listener is its IPv4 address.
net::ip::address plainAddress(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

ControlAnswer refusal(int code) {
    ControlAnswer a;
    a.code = code;
    return a;
}

}  // namespace

struct ControlServer::Core : std::enable_shared_from_this<Core> {
    Core(IUiExecutor& executor, ControlRequestHandler handler, const Options& options)
        : executor(executor),
          handler(std::move(handler)),
          options(options),
          bodyBudget(std::max(options.maxBodyBytesHeld, options.maxBodySize)) {}

    IUiExecutor& executor;
    ControlRequestHandler handler;
    const Options options;
    const std::uint64_t bodyBudget;

    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer retryTimer{ioc};
    std::thread thread;
    std::uint16_t port = 0;

    // I/O thread only.
    std::set<Session*> sessions;
    int held = 0;
    std::map<net::ip::address, int> heldFrom;
    std::uint64_t bodyBytesHeld = 0;
    // Waiting for room among the bodies held, first come first served.
    std::deque<std::weak_ptr<Session>> waitingForRoom;
    // Handed to the user-interface thread: kept here until the answer comes.
    std::set<std::shared_ptr<Session>> handedOver;
    bool closingIo = false;
    // What lingering connections read and drop.
    std::array<char, 16 * 1024> scratch{};

    std::mutex mutex;
    std::deque<std::shared_ptr<Exchange>> queue;
    std::shared_ptr<Exchange> running;
    bool closing = false;
    // User-interface thread only: a task is running further up the stack.
    bool draining = false;

    void accept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    bool takeRoom(const std::shared_ptr<Session>& session);
    void giveRoomBack(std::uint64_t bytes);
    bool handOver(const std::shared_ptr<Exchange>& exchange);
    void deliver(const std::shared_ptr<Exchange>& exchange);
    void drain();
    void closeAll();
    void stop();
};

// One connection, from its acceptance to its close, on the I/O thread.
class ControlServer::Session : public std::enable_shared_from_this<Session> {
public:
    enum class Phase { Header, Room, Continue, Body, UntilClose, HandedOver, Writing, Lingering, Done };

    Session(Core& core, tcp::socket socket, net::ip::address address)
        : core_(core), socket_(std::move(socket)), timer_(core.ioc), address_(address) {
        core_.sessions.insert(this);
    }
    ~Session() {
        release();
        core_.sessions.erase(this);
    }

    // Counts the connection against the bounds and reads its request.
    void begin() {
        counted_ = true;
        ++core_.held;
        ++core_.heldFrom[address_];
        parser_.header_limit(16 * 1024);
        parser_.body_limit(core_.options.maxBodySize);
        phase_ = Phase::Header;
        arm(core_.options.headerTimeout);
        http::async_read_header(socket_, buffer_, parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (self->phase_ != Phase::Done) self->onHeader(ec);
                                });
    }

    // A connection past the bounds: 503 without reading the request.
    void turnAway() { refuse(503); }

    // Room among the bodies was found for this request.
    void enterBody(std::uint64_t bytes) {
        reserved_ = bytes;
        if (!parser_.is_done() && beast::iequals(parser_.get()[http::field::expect], "100-continue")) {
            phase_ = Phase::Continue;
            arm(core_.options.writeTimeout);
            http::async_write(socket_, proceed_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (self->phase_ == Phase::Done) return;
                if (ec) return self->finish();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    // The handler's answer, back on the I/O thread.
    void deliver(ControlAnswer answer) {
        if (phase_ != Phase::HandedOver) return;
        // The request's body was released with the request.
        release(false);
        write(std::move(answer), head_, false);
    }

    // The server stops: everything but an answer being written ends now.
    void closeForStop() {
        if (phase_ != Phase::Writing) finish();
    }

    Phase phase() const { return phase_; }
    std::uint64_t need() const { return need_; }
    const net::ip::address& address() const { return address_; }

private:
    // Deadline of the phase: past it onTimeout() runs. A newer arm() or
    // disarm() replaces it.
    void arm(Milliseconds after) {
        ++generation_;
        timedOut_ = false;
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this(), generation = generation_](beast::error_code ec) {
            if (!ec && generation == self->generation_) self->onTimeout();
        });
    }
    void disarm() {
        ++generation_;
        timer_.cancel();
    }

    void onTimeout() {
        timedOut_ = true;
        beast::error_code ignored;
        switch (phase_) {
            case Phase::Header:
            case Phase::Body:
            case Phase::UntilClose:
                // The read ends with operation_aborted; its handler answers.
                socket_.cancel(ignored);
                break;
            case Phase::Room:
                refuse(503);
                break;
            case Phase::Continue:
            case Phase::Writing:
            case Phase::Lingering:
                socket_.close(ignored);
                break;
            case Phase::HandedOver:
            case Phase::Done:
                break;
        }
    }

    // A read that failed: the time ran out, the request is malformed or too
    // large, or the client went away (or the server is stopping).
    void readFailed(beast::error_code ec) {
        if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");
        if (isMalformed(ec)) return refuse(400);
        if (timedOut_ && phase_ != Phase::Done) {
            // A connection that never sent a byte is closed without an answer.
            if (phase_ == Phase::Header && buffer_.size() == 0 && !parser_.got_some()) return finish();
            return refuse(408);
        }
        finish();
    }

    void onHeader(beast::error_code ec) {
        if (ec) return readFailed(ec);
        const http::request_header<>& header = parser_.get();
        const http::verb verb = header.method();
        if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::head) return finish();
        if (const int code = transferCodingRefusal(header)) return refuse(code);
        // One of each: a second Host (or origin, or credentials) would leave it
        // open which one the request's checks read.
        for (const http::field name : {http::field::host, http::field::origin, http::field::authorization})
            if (fieldCount(header, name) > 1) return refuse(400);
        head_ = verb == http::verb::head;

        if (!parser_.is_done()) {
            need_ = parser_.content_length() ? *parser_.content_length() : core_.options.maxBodySize;
        } else if (verb == http::verb::post && !parser_.content_length() && !parser_.chunked()) {
            // No length given: the body is everything until the client closes its side.
            untilClose_ = true;
            need_ = core_.options.maxBodySize;
        }
        if (need_ == 0) return handOver();
        if (core_.takeRoom(shared_from_this())) return enterBody(need_);
        phase_ = Phase::Room;
        arm(core_.options.readTimeout);
    }

    void readBody() {
        if (untilClose_) return readUntilClose();
        phase_ = Phase::Body;
        arm(core_.options.readTimeout);
        if (buffer_.capacity() < 64 * 1024) buffer_.reserve(64 * 1024);
        http::async_read_some(socket_, buffer_, parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (self->phase_ != Phase::Done) self->onBody(ec);
                              });
    }

    void onBody(beast::error_code ec) {
        if (ec) return readFailed(ec);
        if (!parser_.is_done()) return readBody();
        handOver();
    }

    void readUntilClose() {
        if (phase_ != Phase::UntilClose) {
            phase_ = Phase::UntilClose;
            body_.assign(static_cast<const char*>(buffer_.data().data()), buffer_.size());
            buffer_.consume(buffer_.size());
        }
        if (body_.size() > core_.options.maxBodySize) return refuse(413, "Payload Too Large");
        arm(core_.options.readTimeout);
        if (buffer_.capacity() < 64 * 1024) buffer_.reserve(64 * 1024);
        socket_.async_read_some(buffer_.prepare(64 * 1024),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (self->phase_ != Phase::Done) self->onUntilClose(ec, n);
                                });
    }

    void onUntilClose(beast::error_code ec, std::size_t n) {
        buffer_.commit(n);
        body_.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        buffer_.consume(buffer_.size());
        if (ec == net::error::eof) {
            if (body_.size() > core_.options.maxBodySize) return refuse(413, "Payload Too Large");
            return handOver();
        }
        if (ec) return readFailed(ec);
        readUntilClose();
    }

    void handOver() {
        disarm();
        auto exchange = std::make_shared<Exchange>();
        exchange->session = weak_from_this();
        ControlRequest& request = exchange->request;
        http::request_header<>& header = parser_.get();
        const http::verb verb = header.method();
        request.method = verb == http::verb::get    ? ControlMethod::Get
                         : verb == http::verb::post ? ControlMethod::Post
                                                    : ControlMethod::Head;
        std::string query;
        const beast::string_view target = header.target();
        splitTarget(std::string_view(target.data(), target.size()), request.path, query);
        request.hasOrigin = header.find(http::field::origin) != header.end();
        request.origin = fieldValue(header, http::field::origin);
        request.host = fieldValue(header, http::field::host);
        request.authorization = fieldValue(header, http::field::authorization);
        request.clientAddress = address_.to_string();
        std::string body = untilClose_ ? std::move(body_) : std::move(parser_.get().body());
        request.parameters = buildParameterList(std::move(body), query);

        phase_ = Phase::HandedOver;
        core_.handedOver.insert(shared_from_this());
        if (!core_.handOver(exchange)) {
            core_.handedOver.erase(shared_from_this());
            finish();
        }
    }

    // An answer of the server's own: the request was not read to its end.
    void refuse(int code, const char* reason = "") {
        ControlAnswer a = refusal(code);
        a.reason = reason;
        write(std::move(a), false, true);
    }

    void write(ControlAnswer a, bool head, bool linger) {
        phase_ = Phase::Writing;
        linger_ = linger;
        response_.version(11);
        // Every answer lets any origin read it.
        response_.set("Access-Control-Allow-Origin", "*");
        response_.result(static_cast<unsigned>(a.code));
        const std::string reason = statusLineSafe(a.reason);
        if (!reason.empty()) response_.reason(reason);
        response_.set(http::field::server, core_.options.serverName);
        response_.set(http::field::content_type, a.contentType);
        if (a.code == 503) response_.set(http::field::retry_after, "1");
        response_.keep_alive(false);
        response_.body() = std::move(a.body);
        response_.prepare_payload();
        // Beast writes whatever body is there; an answer to HEAD has none.
        if (head) response_.body().clear();
        arm(core_.options.writeTimeout);
        http::async_write(socket_, response_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
    }

    void onWritten(beast::error_code ec) {
        // A stopping server does not linger.
        if (ec || !linger_ || core_.closingIo) {
            if (!ec) socket_.shutdown(tcp::socket::shutdown_send, ec);
            return finish();
        }
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        // The request was not read to its end: take what the client still
        // sends for a short while, so that closing with unread data (a reset)
        // does not destroy the answer before the client has read it.
        phase_ = Phase::Lingering;
        arm(std::min(core_.options.readTimeout, Milliseconds(2000)));
        linger();
    }

    void linger() {
        socket_.async_read_some(net::buffer(core_.scratch), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish();
            self->linger();
        });
    }

    void finish() {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        disarm();
        beast::error_code ignored;
        socket_.close(ignored);
        release();
    }

    // Gives back what the connection holds: its room among the bodies and,
    // unless it goes on, its place among the connections.
    void release(bool place = true) {
        if (place && counted_) {
            counted_ = false;
            --core_.held;
            const auto it = core_.heldFrom.find(address_);
            if (it != core_.heldFrom.end() && --it->second <= 0) core_.heldFrom.erase(it);
        }
        if (reserved_ != 0) {
            const std::uint64_t bytes = reserved_;
            reserved_ = 0;
            core_.giveRoomBack(bytes);
        }
    }

    Core& core_;
    tcp::socket socket_;
    net::steady_timer timer_;
    const net::ip::address address_;
    beast::flat_buffer buffer_;
    RequestParser parser_;
    http::response<http::empty_body> proceed_{http::status::continue_, 11};
    http::response<http::string_body> response_;
    std::string body_;
    Phase phase_ = Phase::Header;
    unsigned generation_ = 0;
    bool timedOut_ = false;
    bool counted_ = false;
    bool untilClose_ = false;
    bool head_ = false;
    bool linger_ = false;
    std::uint64_t need_ = 0;
    std::uint64_t reserved_ = 0;
};

void ControlServer::Core::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void ControlServer::Core::onAccept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || closingIo) return;
    if (ec) {
        // Out of descriptors and the like: the connection stays in the
        // backlog; try again a little later rather than spin.
        retryTimer.expires_after(Milliseconds(100));
        retryTimer.async_wait([this](beast::error_code e) {
            if (!e && !closingIo) accept();
        });
        return;
    }
    try {
        const net::ip::address address = plainAddress(socket.remote_endpoint(ec).address());
        if (!ec) {
            auto session = std::make_shared<Session>(*this, std::move(socket), address);
            const auto from = heldFrom.find(address);
            const bool full = held >= options.maxConnections ||
                              (from != heldFrom.end() && from->second >= options.maxConnectionsPerAddress);
            // Answers already on their way to clients past the bounds are
            // bounded too: beyond as many again, a connection is closed at once.
            if (!full)
                session->begin();
            else if (static_cast<int>(sessions.size()) - held <= options.maxConnections)
                session->turnAway();
        }
    } catch (...) {
        // Out of memory: this connection is closed; the listener goes on.
    }
    accept();
}

bool ControlServer::Core::takeRoom(const std::shared_ptr<Session>& session) {
    if (waitingForRoom.empty() && bodyBytesHeld + session->need() <= bodyBudget) {
        bodyBytesHeld += session->need();
        return true;
    }
    waitingForRoom.push_back(session);
    return false;
}

void ControlServer::Core::giveRoomBack(std::uint64_t bytes) {
    bodyBytesHeld -= std::min(bytes, bodyBytesHeld);
    while (!waitingForRoom.empty() && !closingIo) {
        const std::shared_ptr<Session> next = waitingForRoom.front().lock();
        if (!next || next->phase() != Session::Phase::Room) {
            waitingForRoom.pop_front();
            continue;
        }
        if (bodyBytesHeld + next->need() > bodyBudget) break;
        waitingForRoom.pop_front();
        bodyBytesHeld += next->need();
        next->enterBody(next->need());
    }
}

// Queues the request for the user-interface thread. False when the server is
// closing: the request is abandoned.
bool ControlServer::Core::handOver(const std::shared_ptr<Exchange>& exchange) {
    {
        std::lock_guard lock(mutex);
        if (closing) return false;
        queue.push_back(exchange);
    }
    executor.post([self = shared_from_this()] { self->drain(); });
    return true;
}

// On the I/O thread: the answer of a handled request goes out.
void ControlServer::Core::deliver(const std::shared_ptr<Exchange>& exchange) {
    const std::shared_ptr<Session> session = exchange->session.lock();
    if (!session) return;
    handedOver.erase(session);
    session->deliver(std::move(exchange->answer));
}

// On the user-interface thread: runs the first queued request. One request
// per task, so that the event loop (and the host cycle's timer) runs between
// two requests however fast they come. A handler that lets the user interface
// process events may bring another drain here; that one returns at once, and
// the outer one posts a drain again when it is done.
void ControlServer::Core::drain() {
    if (draining) return;
    std::shared_ptr<Exchange> exchange;
    {
        std::lock_guard lock(mutex);
        if (queue.empty() || closing) return;
        exchange = queue.front();
        queue.pop_front();
        exchange->state = Exchange::State::Running;
        running = exchange;
    }
    draining = true;
    ControlAnswer a;
    try {
        a = handler(exchange->request);
    } catch (...) {
        a = unforeseenFailure(std::current_exception());
    }
    draining = false;
    exchange->request = ControlRequest{};
    bool more = false;
    {
        std::lock_guard lock(mutex);
        if (exchange->state == Exchange::State::Running) {
            exchange->answer = std::move(a);
            exchange->state = Exchange::State::Done;
            // Posted before any stop can post its closing, so the answer is
            // being written when the stop looks at the connection.
            net::post(ioc, [this, exchange] { deliver(exchange); });
        }
        running.reset();
        more = !queue.empty() && !closing;
    }
    if (more) executor.post([self = shared_from_this()] { self->drain(); });
}

// On the I/O thread, once the server stops.
void ControlServer::Core::closeAll() {
    closingIo = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
    waitingForRoom.clear();
    std::vector<std::shared_ptr<Session>> all;
    for (Session* session : sessions) all.push_back(session->shared_from_this());
    for (const auto& session : all) session->closeForStop();
    handedOver.clear();
}

void ControlServer::Core::stop() {
    {
        std::lock_guard lock(mutex);
        closing = true;
        for (const auto& exchange : queue) exchange->state = Exchange::State::Abandoned;
        queue.clear();
        if (running) running->state = Exchange::State::Abandoned;
    }
    if (thread.joinable()) {
        net::post(ioc, [this] { closeAll(); });
        thread.join();
    } else {
        beast::error_code ignored;
        acceptor.close(ignored);
    }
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
    core_ = std::move(core);
    return true;
}

void ControlServer::serve() {
    if (!core_ || core_->thread.joinable()) return;
    Core& core = *core_;
    core.accept();
    try {
        core.thread = std::thread([&core] {
            for (;;) {
                try {
                    core.ioc.run();
                    return;
                } catch (...) {
                    // A handler that failed (out of memory) ends its
                    // connection; the others go on.
                }
            }
        });
    } catch (...) {
        // No thread: nothing is served.
        stop();
    }
}

void ControlServer::stop() {
    if (!core_) return;
    core_->stop();
    core_.reset();
}

bool ControlServer::isRunning() const { return core_ != nullptr; }

std::uint16_t ControlServer::port() const { return core_ ? core_->port : 0; }

ControlRequestHandler requestHandlerFor(ControlHandler& handler) {
    return [&handler](const ControlRequest& request) { return handler.IdHTTPServerCommandGet(request); };
}

}  // namespace dorvane
