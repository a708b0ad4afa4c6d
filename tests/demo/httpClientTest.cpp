// The demo driver's HTTP client: reading answers, and one exchange with a
// server on 127.0.0.1 that records what it was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tools/demo/httpClient.h"

namespace dorvane::demo {
namespace {

// The status line gives the code and the reason phrase. Header names match in any case and their
// values are trimmed. The body is cut at Content-Length, and without that header everything after
// the blank line is the body.
TEST(DemoHttp, ReadsAnswers) {
    HttpAnswer a;
    std::string error;
    ASSERT_TRUE(parseHttpAnswer("HTTP/1.1 201 Data file created\r\nContent-Length: 0\r\n\r\n", a, error)) << error;
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(a.reason, "Data file created");
    EXPECT_TRUE(a.body.empty());

    ASSERT_TRUE(parseHttpAnswer("HTTP/1.1 200 OK\r\ncontent-type:  text/csv;charset=utf-8 \r\nCONTENT-LENGTH: 4\r\n"
                                "\r\nA;B\nextra",
                                a, error));
    EXPECT_EQ(a.contentType, "text/csv;charset=utf-8");
    EXPECT_EQ(a.body, "A;B\n");  // cut at the announced length

    ASSERT_TRUE(parseHttpAnswer("HTTP/1.0 406\r\n\r\nbody until the close", a, error));
    EXPECT_EQ(a.code, 406);
    EXPECT_EQ(a.reason, "");
    EXPECT_EQ(a.body, "body until the close");

    // Refused: empty input, headers with no blank line, a non-HTTP line, a four-digit code, a body
    // shorter than announced, and a non-numeric length.
    for (const char* bad : {"", "HTTP/1.1 200 OK\r\n", "SSH-2.0\r\n\r\n", "HTTP/1.1 2000 OK\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
                            "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"}) {
        EXPECT_FALSE(parseHttpAnswer(bad, a, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// Binding loopback port 0 lets the system choose a free port, read back with getsockname. A
// background thread then serves one connection: it reads the request until the headers and the
// announced body are in, sends the fixed answer and closes.
class OneShotServer {
public:
    explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buffer[4096];
            // Read until the announced body is in.
            for (;;) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
                const std::size_t end = received.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const std::size_t cl = received.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The lookup is case-sensitive, and a
                // request without that header counts as having no body.
                const std::size_t length = cl == std::string::npos ? 0 : std::stoul(received.substr(cl + 16));
                if (received.size() >= end + 4 + length) break;
            }
            ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // Shutting down the listening socket lets a thread still blocked in accept return an error,
    // which it takes as no client, so the join does not hang.
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port = 0;
    // Written by the server thread, which appends nothing after sending its answer. The tests read
    // it only once the answer has arrived.
    std::string received;

private:
    std::string answer_;
    int fd_ = -1;
    std::thread thread_;
};

// 3000 lines of 12 bytes plus the @ and q lines make 36008 bytes, far over the server's 4096-byte
// reads, so the server's loop must gather several of them.
TEST(DemoHttp, PostsALargeBodyAndReadsTheReasonPhrase) {
    std::string body = "@8000\n";
    for (int i = 0; i < 3000; ++i) body += "AB CD EF 01\n";  // larger than one segment
    body += "q\n";
    HttpAnswer a;
    std::string error;
    // No Content-Length: the answer ends when the server closes.
    OneShotServer server("HTTP/1.1 200 Memory loading is completed\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(httpRequest("127.0.0.1", server.port, "POST", "/ListeProduits_1.txt", body, a, error)) << error;
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.reason, "Memory loading is completed");
    // The request must end with the whole body, so nothing was lost or reordered across the reads.
    EXPECT_EQ(server.received.substr(server.received.size() - body.size()), body);
}

TEST(DemoHttp, SendsWhatTheServerExpects) {
    OneShotServer server("HTTP/1.1 201 Data file created\r\nContent-Length: 0\r\n\r\n");
    HttpAnswer a;
    std::string error;
    const std::string body = "@8000\nAB CD\nq\n";
    ASSERT_TRUE(httpRequest("127.0.0.1", server.port, "POST", "/V1.1.0.0_PRODA.txt", body, a, error)) << error;
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(a.reason, "Data file created");
    // The server's thread has finished reading before it answered.
    EXPECT_EQ(server.received.rfind("POST /V1.1.0.0_PRODA.txt HTTP/1.1\r\n", 0), 0u) << server.received;
    // The Content-Length header must state the exact body size.
    EXPECT_NE(server.received.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(server.received.substr(server.received.size() - body.size()), body);
}

TEST(DemoHttp, FailsClearlyWithoutAServer) {
    // A port that was just free: nobody listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    HttpAnswer answer;
    std::string error;
    // Nothing listens on the freed port, so the connection is refused and the error names connect.
    EXPECT_FALSE(httpRequest("127.0.0.1", ntohs(a.sin_port), "GET", "/Results.csv", "", answer, error, 2000));
    EXPECT_NE(error.find("connect"), std::string::npos) << error;
    // A host name is refused before any connection is tried, because only numeric addresses are
    // taken.
    EXPECT_FALSE(httpRequest("localhost", 80, "GET", "/", "", answer, error, 2000));
    EXPECT_NE(error.find("numeric"), std::string::npos) << error;

    // A server that closes without a word.
    OneShotServer silent("");
    // The silent server sends nothing and closes, which must fail rather than yield an empty
    // answer.
    EXPECT_FALSE(httpRequest("127.0.0.1", silent.port, "GET", "/DeviceList.txt", "", answer, error, 2000));
    EXPECT_NE(error.find("without an answer"), std::string::npos) << error;
}

}  // namespace
}  // namespace dorvane::demo
