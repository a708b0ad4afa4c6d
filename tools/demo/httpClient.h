// A small HTTP/1.1 client for the demo driver, over Boost.Beast: one request
// per connection to a numeric IPv4 address, the whole answer read until the
// server closes (or its Content-Length is complete), all within one time-out.
#pragma once

#include <cstdint>
#include <string>

namespace dorvane::demo {

struct HttpAnswer {
    int code = 0;
    std::string reason;
    std::string contentType;
    std::string body;
};

// Takes an answer apart: status line, header fields, body (cut to
// Content-Length when there is one). False, with a message, when the text is
// no HTTP/1.x answer or the body is shorter than announced.
bool parseHttpAnswer(const std::string& raw, HttpAnswer& answer, std::string& error);

// One request; false with a message when the connection fails, the time is
// up or the answer cannot be read.
bool httpRequest(const std::string& address, std::uint16_t port, const std::string& method, const std::string& path,
                 const std::string& body, HttpAnswer& answer, std::string& error, int timeoutMs = 10000);

}  // namespace dorvane::demo
