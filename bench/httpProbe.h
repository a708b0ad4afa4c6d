// One GET on a new connection to the control server on 127.0.0.1, for the
// benchmarks that load it: the answer's size in bytes, -1 when the exchange
// failed, a large negative number when the answer is not 200.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace dorvane::bench {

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

}  // namespace dorvane::bench
