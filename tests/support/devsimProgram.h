// The dorvane-devsim program run from a test, and the host's end of its UDP
// link: the host stack in the test's process, on the real clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/appHost.h"

extern char** environ;

namespace dorvane::test {

class SteadyClock final : public IClock {
public:
    std::uint32_t tickCount() override {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};

// The host's end of the loopback link, for this test: it answers whoever
// spoke to it last.
class UdpHostSide final : public ILinkSender {
public:
    UdpHostSide() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~UdpHostSide() override { ::close(fd); }
    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        if (havePeer) ::sendto(fd, bytes, count, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        return true;
    }
    void receive(AppHost& host, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return;
        std::uint8_t buffer[255];
        for (;;) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0) break;
            peer = from;
            havePeer = true;
            host.phyReceive(static_cast<std::uint8_t>(got), buffer);
        }
    }
    int fd = -1;
    std::uint16_t port = 0;
    sockaddr_in peer{};
    bool havePeer = false;
};

struct Program {
    pid_t pid = -1;
    std::string output;
};

inline std::string tempDir() {
    char pattern[] = "/tmp/dorvane-devsim-test-XXXXXX";
    const char* d = ::mkdtemp(pattern);
    return d != nullptr ? d : "/tmp";
}

inline Program start(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    std::string program = DORVANE_DEVSIM_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Program p;
    p.output = output;
    if (posix_spawn(&p.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

// The program's exit status, or -1 when it had to be stopped.
inline int finish(Program& p, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(p.pid, &status, WNOHANG) == p.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(p.pid, SIGTERM);
    ::waitpid(p.pid, &status, 0);
    return -1;
}

inline std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace dorvane::test
