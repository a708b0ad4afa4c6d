#include "tools/demo/httpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <limits>

namespace dorvane::demo {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Parser = http::response_parser<http::string_body>;

// An answer may be as large as the server makes it.
void unlimited(Parser& parser) {
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    parser.body_limit(boost::none);
    parser.eager(true);
}

// "HTTP/1.x DDD" with no reason phrase and no blank before the line's end,
// as some servers send it: the blank the parser asks for is added, so the
// answer reads with an empty reason.
void blankAfterBareStatus(std::string& text) {
    const std::size_t end = text.find("\r\n");
    if (end == 12 && text.compare(0, 7, "HTTP/1.") == 0) text.insert(12, " ");
}

// The status line (for messages): the text up to its first line break.
std::string statusLineOf(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// The message for a parse failure of the answer that begins with raw.
std::string parseFailure(const beast::error_code& ec, const Parser& parser, const std::string& raw) {
    if (ec == http::error::need_more || (ec == http::error::partial_message && !parser.is_header_done()))
        return "the answer has no complete header";
    if (ec == http::error::bad_content_length)
        return "a Content-Length that is not a number: \"" + std::string(parser.get()[http::field::content_length]) + "\"";
    if (ec == http::error::partial_message) {
        const auto announced = parser.content_length_remaining();
        const std::size_t got = parser.get().body().size();
        if (announced)
            return "the body ends after " + std::to_string(got) + " of " + std::to_string(got + *announced) + " bytes";
        return "the answer ends before its body does";
    }
    if (ec == http::error::bad_version || ec == http::error::bad_status || ec == http::error::bad_reason)
        return "not an HTTP answer: \"" + statusLineOf(raw) + "\"";
    return "the answer cannot be read: " + ec.message();
}

// The parsed answer, or false with a message when the status is none of
// HTTP/1.x's (1xx to 5xx).
bool takeAnswer(const Parser& parser, const std::string& raw, HttpAnswer& answer, std::string& error) {
    const auto& message = parser.get();
    const unsigned code = message.result_int();
    if (code < 100 || code > 599) {
        error = "not an HTTP answer: \"" + statusLineOf(raw) + "\"";
        return false;
    }
    HttpAnswer a;
    a.code = static_cast<int>(code);
    // The reason as sent: the parser's message would give the standard one
    // for an empty reason. The status line has passed the parser, so the
    // reason starts after "HTTP/1.x DDD ".
    const std::string statusLine = statusLineOf(raw);
    a.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
    a.contentType = std::string(message[http::field::content_type]);
    a.body = message.body();
    answer = std::move(a);
    return true;
}

}  // namespace

bool parseHttpAnswer(const std::string& raw, HttpAnswer& answer, std::string& error) {
    std::string text = raw;
    blankAfterBareStatus(text);
    Parser parser;
    unlimited(parser);
    beast::error_code ec;
    parser.put(net::buffer(text), ec);
    // An answer without Content-Length ends where the text does; one with it
    // may not end sooner.
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    if (!ec && !parser.is_done()) ec = http::error::need_more;
    if (ec) {
        error = parseFailure(ec, parser, raw);
        return false;
    }
    return takeAnswer(parser, raw, answer, error);
}

bool httpRequest(const std::string& address, std::uint16_t port, const std::string& method, const std::string& path,
                 const std::string& body, HttpAnswer& answer, std::string& error, int timeoutMs) {
    beast::error_code ec;
    const net::ip::address_v4 ip = net::ip::make_address_v4(address, ec);
    if (ec) {
        error = "not a numeric IPv4 address: " + address;
        return false;
    }

    // The operations run one after the other on this thread; the stream's one
    // deadline covers the whole exchange.
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::milliseconds(timeoutMs));
    const auto run = [&io] {
        io.restart();
        io.run();
    };

    stream.async_connect(tcp::endpoint(ip, port), [&ec](beast::error_code e) { ec = e; });
    run();
    if (ec) {
        error = "connect: " + (ec == beast::error::timeout ? std::string("no answer in time") : ec.message());
        return false;
    }

    http::request<http::string_body> request;
    request.method_string(method);
    request.target(path);
    request.version(11);
    request.set(http::field::host, address + ":" + std::to_string(port));
    request.set(http::field::connection, "close");
    if (method == "POST") {
        request.set(http::field::content_type, "text/plain");
        request.set(http::field::content_length, std::to_string(body.size()));
    }
    request.body() = body;
    http::async_write(stream, request, [&ec](beast::error_code e, std::size_t) { ec = e; });
    run();
    if (ec) {
        error = ec == beast::error::timeout ? "the request could not be sent in time" : "send: " + ec.message();
        return false;
    }

    // The status line first, so that a bare "HTTP/1.x DDD" reads as
    // parseHttpAnswer reads it; then the rest through the parser.
    std::string received;
    net::async_read_until(stream, net::dynamic_buffer(received), "\r\n",
                          [&ec](beast::error_code e, std::size_t) { ec = e; });
    run();
    if (ec == beast::error::timeout) {
        error = "no complete answer in time";
        return false;
    }
    if (ec) {
        if (received.empty()) {
            error = ec == net::error::eof || ec == net::error::connection_reset
                        ? "the server closed the connection without an answer"
                        : "recv: " + ec.message();
            return false;
        }
        // Closed within the status line: no answer to read.
        return parseHttpAnswer(received, answer, error);
    }
    const std::string statusLine = received.substr(0, received.find("\r\n") + 2);
    blankAfterBareStatus(received);
    beast::flat_buffer buffer;
    buffer.commit(net::buffer_copy(buffer.prepare(received.size()), net::buffer(received)));

    Parser parser;
    unlimited(parser);
    http::async_read(stream, buffer, parser, [&ec](beast::error_code e, std::size_t) { ec = e; });
    run();
    // A reset once the answer has begun ends it, as a close would.
    if (ec == net::error::connection_reset && parser.got_some() && !parser.is_done()) {
        ec = {};
        parser.put_eof(ec);
    }
    if (ec == beast::error::timeout) {
        error = "no complete answer in time";
        return false;
    }
    if (ec) {
        if (ec.category() == http::make_error_code(http::error::need_more).category())
            error = parseFailure(ec, parser, statusLine);
        else
            error = "recv: " + ec.message();
        return false;
    }
    return takeAnswer(parser, statusLine, answer, error);
}

}  // namespace dorvane::demo
