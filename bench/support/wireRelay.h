// Host -> relay -> simulator over UDP on 127.0.0.1, for the GWR pacing
// benchmarks: every datagram is passed on as it came, and every GWR frame of
// the broadcast is noted with the kernel's time of arrival (not this
// thread's, so that a late wake-up of the relay lengthens or shortens no
// interval; the realtime clock: only differences are used) and its frame
// number.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace dorvane::bench {

class WireRelay {
public:
    struct Gwr {
        double at;
        unsigned frame;
    };

    // Binds a port of its own (`port`) and passes on to `to`.
    bool start(std::uint16_t to) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        const int on = 1;
        if (::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return false;
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(to);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~WireRelay() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::uint16_t port = 0;

    // The GWR frames seen so far, every copy, in the order they came.
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gwr_.size();
    }
    std::vector<Gwr> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gwr_;
    }
    // Their times of arrival alone.
    std::vector<double> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> out;
        out.reserve(gwr_.size());
        for (const Gwr& g : gwr_) out.push_back(g.at);
        return out;
    }

private:
    void run() {
        std::uint8_t b[512];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char control[CMSG_SPACE(sizeof(timespec))];
            iovec io{b, sizeof b};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &m, 0);
            if (n <= 0) continue;
            double at = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
                }
            }
            // A whole frame: start byte 0x24, the Sck type at offset 18 (GWR
            // is request type 8), the frame number in the payload's first
            // two bytes (offset 22, little-endian).
            if (at >= 0 && n > 23 && b[0] == 0x24 && b[18] == 8) {
                std::lock_guard<std::mutex> lock(mutex_);
                gwr_.push_back({at, static_cast<unsigned>(b[22] | (b[23] << 8))});
            }
            ::sendto(fd_, b, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        }
    }
    int fd_ = -1;
    sockaddr_in to_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Gwr> gwr_;
};

}  // namespace dorvane::bench
