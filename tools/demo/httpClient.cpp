#include "tools/demo/httpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace dorvane::demo {

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const std::size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool parseHttpAnswer(const std::string& raw, HttpAnswer& answer, std::string& error) {
    const std::size_t headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        error = "the answer has no complete header";
        return false;
    }
    const std::size_t lineEnd = raw.find("\r\n");
    const std::string status = raw.substr(0, lineEnd);
    HttpAnswer a;
    // "HTTP/1.1 201 Data file created": the reason may be empty.
    if (status.size() < 12 || status.compare(0, 7, "HTTP/1.") != 0 || status[8] != ' ' || status[9] < '1' ||
        status[9] > '5' || status[10] < '0' || status[10] > '9' || status[11] < '0' || status[11] > '9' ||
        (status.size() > 12 && status[12] != ' ')) {
        error = "not an HTTP answer: \"" + status + "\"";
        return false;
    }
    a.code = std::atoi(status.substr(9, 3).c_str());
    a.reason = status.size() > 13 ? status.substr(13) : "";
    long long length = -1;
    std::size_t at = lineEnd + 2;
    while (at < headerEnd) {
        const std::size_t end = raw.find("\r\n", at);
        const std::string field = raw.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trimmed(field.substr(0, colon)));
        const std::string value = trimmed(field.substr(colon + 1));
        if (name == "content-type") a.contentType = value;
        if (name == "content-length") {
            char* stop = nullptr;
            length = std::strtoll(value.c_str(), &stop, 10);
            if (value.empty() || *stop != '\0' || length < 0) {
                error = "a Content-Length that is not a number: \"" + value + "\"";
                return false;
            }
        }
    }
    a.body = raw.substr(headerEnd + 4);
    if (length >= 0) {
        if (a.body.size() < static_cast<std::size_t>(length)) {
            error = "the body ends after " + std::to_string(a.body.size()) + " of " + std::to_string(length) + " bytes";
            return false;
        }
        a.body.resize(static_cast<std::size_t>(length));
    }
    answer = a;
    return true;
}

bool httpRequest(const std::string& address, std::uint16_t port, const std::string& method, const std::string& path,
                 const std::string& body, HttpAnswer& answer, std::string& error, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto msLeft = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        error = "not a numeric IPv4 address: " + address;
        return false;
    }
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            error = std::string("connect: ") + std::strerror(errno);
            return false;
        }
        pollfd p{s.fd(), POLLOUT, 0};
        int soError = 0;
        socklen_t n = sizeof soError;
        if (::poll(&p, 1, msLeft()) != 1 || ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soError, &n) != 0 ||
            soError != 0) {
            error = std::string("connect: ") + (soError != 0 ? std::strerror(soError) : "no answer in time");
            return false;
        }
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + address + ":" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (method == "POST") {
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error = std::string("send: ") + std::strerror(errno);
            return false;
        }
        pollfd p{s.fd(), POLLOUT, 0};
        if (::poll(&p, 1, msLeft()) != 1) {
            error = "the request could not be sent in time";
            return false;
        }
    }
    std::string raw;
    char buffer[8192];
    for (;;) {
        // Done as soon as the announced body is complete, or at the close.
        HttpAnswer partial;
        std::string ignored;
        const std::size_t headerEnd = raw.find("\r\n\r\n");
        if (headerEnd != std::string::npos && lower(raw.substr(0, headerEnd)).find("content-length:") != std::string::npos &&
            parseHttpAnswer(raw, partial, ignored)) {
            break;
        }
        pollfd p{s.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft());
        if (ready != 1) {
            error = "no complete answer in time";
            return false;
        }
        const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            if (errno == ECONNRESET && !raw.empty()) break;
            error = std::string("recv: ") + std::strerror(errno);
            return false;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    if (raw.empty()) {
        error = "the server closed the connection without an answer";
        return false;
    }
    return parseHttpAnswer(raw, answer, error);
}

}  // namespace dorvane::demo
