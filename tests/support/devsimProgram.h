// The dorvane-devsim program run from a test, and the host's end of its UDP
// link: the host stack in the test's process, on the real clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "protocol/appHost.h"
#include "protocol/deviceAdmission.h"
#include "protocol/eventLog.h"
#include "tests/support/fakes.h"
#include "tests/support/hostPorts.h"
#include "tests/support/transferRig.h"
#include "tests/support/childProcess.h"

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

// The host stack in this process on its UDP end, with the fakes of a test
// around it: settings and image are filled in before build().
struct UdpHostStack {
    UdpHostStack() : log(&capture, &capture), admission(grid, controls, settings, nullptr) {
        controls.minutes = 1;
        admission.setImage(&image);
    }
    AppHost& build() {
        host = std::make_unique<AppHost>(hostPorts(*this, link));
        return *host;
    }

    CaptureLog capture;
    EventLog log;
    SteadyClock clock;
    SeededRandom random{3};
    HostSettings settings;
    UdpHostSide link;
    FakeImage image;
    FakeGrid grid;
    FakeControls controls;
    DeviceAdmission admission;
    std::unique_ptr<AppHost> host;
};

inline std::string tempDir() {
    char pattern[] = "/tmp/dorvane-devsim-test-XXXXXX";
    const char* d = ::mkdtemp(pattern);
    return d != nullptr ? d : "/tmp";
}

// The dorvane-devsim program with the arguments, its report in `output`.
inline bool startDevsim(ChildProcess& p, const std::vector<std::string>& args, const std::string& output) {
    return p.start(DORVANE_DEVSIM_PROGRAM, args, {}, output);
}

inline std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace dorvane::test
