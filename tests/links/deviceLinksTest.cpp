// Level: the station's links (DeviceLinks) over a real pseudo-terminal and
// real UDP sockets on 127.0.0.1: the link of the run's mode carries every
// frame sent, both links hand received bytes to the set-up's receiver, and
// the shutdown silences them.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QUdpSocket>

#include <vector>

#include "links/deviceLinks.h"
#include "tests/links/linksTestSupport.h"
#include "tests/support/fakes.h"

namespace dorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what the links hand on.
struct Receiver final : station::ILinkReceiver {
    void receiveChunk(std::uint8_t n, const std::uint8_t* b) override { chunks.emplace_back(b, b + n); }
    void receiveStream(const std::uint8_t* b, std::size_t n) override { stream.insert(stream.end(), b, b + n); }
    int successRatePercent() override { return 100; }
    void logLine(const char* m) override { logged.emplace_back(m); }

    std::vector<Bytes> chunks;
    Bytes stream;
    std::vector<std::string> logged;
};

// Links made for one mode, a pseudo-terminal as COM7 and a socket as the simulator.
struct Links : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(pty.linkAs(dir.path() + "/COM7"));
        ASSERT_TRUE(simulator.bind(QHostAddress(QHostAddress::LocalHost), 0));
    }
    void make(bool loopback) {
        station::LinkSetup setup;
        setup.loopbackMode = loopback;
        setup.localPort = 0;
        setup.peerPort = simulator.localPort();
        setup.serialDirectory = dir.path().toStdString();
        setup.receiver = &receiver;
        setup.random = &random;
        setup.clock = &clock;
        links = std::make_unique<DeviceLinks>(std::move(setup));
    }
    bool sendFrame() { return links->sender().send(frame.data(), static_cast<std::uint8_t>(frame.size())); }
    bool datagramArrived() {
        test::runEventLoop(30);
        const bool any = simulator.hasPendingDatagrams();
        while (simulator.hasPendingDatagrams()) simulator.readDatagram(nullptr, 0);
        return any;
    }
    void datagramToHost(const Bytes& d) {
        const quint16 port = links->udp().boundPort();
        simulator.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()),
                                QHostAddress(QHostAddress::LocalHost), port);
    }

    QTemporaryDir dir;
    test::Pty pty;
    QUdpSocket simulator;
    test::FakeRandom random;
    test::SteadyClock clock;
    Receiver receiver;
    std::unique_ptr<DeviceLinks> links;
    std::vector<Bytes>& chunks = receiver.chunks;
    Bytes& stream = receiver.stream;
    std::vector<std::string>& logged = receiver.logged;
    const Bytes frame = {0x24, 1, 7, 0xF9};
};

// Loopback mode sends over UDP only, even with a serial port applied; bytes
// from that port still reach the stack, as a stream.
TEST_F(Links, LoopbackModeSendsOverUdpWhateverPortIsApplied) {
    make(true);
    ASSERT_TRUE(links->startLoopback());
    links->applyPortSelection("COM7");
    ASSERT_TRUE(links->isSerialOpen());
    pty.read();
    EXPECT_TRUE(sendFrame());
    EXPECT_TRUE(datagramArrived());
    EXPECT_TRUE(pty.read().empty());

    datagramToHost({0x24, 2, 1});
    pty.write("serial");
    ASSERT_TRUE(test::runUntil([&] { return !chunks.empty() && stream.size() >= 6; }, 2000));
    EXPECT_EQ(chunks.front(), (Bytes{0x24, 2, 1}));
    EXPECT_EQ(test::text(stream), "serial");
}

// Serial mode sends over the serial port only; with no port open the frame
// is lost without a word and the send still succeeds.
TEST_F(Links, SerialModeSendsOverTheSerialPortOnly) {
    make(false);
    EXPECT_TRUE(sendFrame());
    links->applyPortSelection("COM7");  // no command list: opened, the dongle not touched
    ASSERT_TRUE(links->isSerialOpen());
    EXPECT_EQ(links->serialPortName(), "COM7");
    EXPECT_TRUE(sendFrame());
    Bytes seen;
    ASSERT_TRUE(test::runUntil([&] {
        const Bytes more = pty.read();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= frame.size();
    }, 2000));
    EXPECT_EQ(seen, frame);
    EXPECT_FALSE(datagramArrived());
}

// The control server's probe leaves the link alone; the selection box's
// probe leaves it closed.
TEST_F(Links, ProbesAndTheLinksOwnPort) {
    make(false);
    links->applyPortSelection("COM7");
    EXPECT_FALSE(links->probePortOpens("COM7"));  // the link holds it
    EXPECT_FALSE(links->probePortOpens("COM8"));
    EXPECT_TRUE(links->isSerialOpen());
    links->serial().setSystemPorts([] { return QStringList{}; });
    EXPECT_EQ(links->probePorts(), std::vector<std::string>{"COM7"});
    EXPECT_FALSE(links->isSerialOpen());
    EXPECT_TRUE(links->probePortOpens("COM7"));
}

// After the shutdown nothing more reaches the stack, and a port selection
// does nothing.
TEST_F(Links, ShutDownSilencesBothLinks) {
    make(true);
    ASSERT_TRUE(links->startLoopback());
    links->applyPortSelection("COM7");
    const quint16 port = links->udp().boundPort();
    links->shutDown();
    EXPECT_FALSE(links->isSerialOpen());
    EXPECT_FALSE(links->udp().isActive());
    simulator.writeDatagram("$\x02\x01", 3, QHostAddress(QHostAddress::LocalHost), port);
    pty.write("late");
    test::runEventLoop(50);
    EXPECT_TRUE(chunks.empty());
    EXPECT_TRUE(stream.empty());
    links->applyPortSelection("COM7");
    EXPECT_FALSE(links->isSerialOpen());
    EXPECT_FALSE(links->startLoopback());
}

}  // namespace
}  // namespace dorvane
