/*
 * These tests cover the framing stack from both directions. Sending builds a start byte 0x24, a
 * length, 16 address bytes, a type byte, a 24-bit parameter or an answer's status and value, the
 * payload and a checksum. Receiving hunts for a start byte, reassembles the frame across reads,
 * checks its checksum and destination, and hands requests and answers to the upper layer, here a
 * RecordingUpper. The Layers fixture builds the layers around host address kHost with a capturing
 * log and link. frameFromDevice builds device frames addressed to any destination. Sending and
 * receiving share one buffer, so a send discards any half-received frame.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/frameLayers.h"
#include "tests/support/fakes.h"
#include "tests/support/hostHarness.h"

namespace dorvane {
namespace {

using test::CaptureLink;
using test::CaptureLog;

// Records what reaches the App Host side.
class RecordingUpper final : public ISckUpper {
public:
    // One delivery to the upper layer. Requests leave status and value at zero, and answers leave
    // parameter at zero.
    struct Call {
        bool answer;
        std::uint8_t type;
        std::uint32_t parameter;
        std::uint8_t status;
        std::uint16_t value;
        std::vector<std::uint8_t> payload;
    };
    bool onRequest(std::uint8_t type, std::uint32_t parameter, const std::uint8_t* payload,
                   std::uint8_t length) override {
        calls.push_back({false, type, parameter, 0, 0, {payload, payload + length}});
        return true;
    }
    bool onAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value, const std::uint8_t* payload,
                  std::uint8_t length) override {
        calls.push_back({true, type, 0, status, value, {payload, payload + length}});
        return true;
    }
    std::vector<Call> calls;
};

// kHost is the layers' own address and kDevice the peer. kOther is neither, so frames sent to it
// are filtered out.
const std::uint8_t kHost[8] = {1, 2, 3, 4, 5, 6, 7, 1};
const std::uint8_t kDevice[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34};
const std::uint8_t kOther[8] = {9, 9, 9, 9, 9, 9, 9, 9};

struct Layers : ::testing::Test {
    // The upper layer is wired in the constructor, so every frame received in a test reaches
    // `upper` unless a test replaces it.
    Layers() : log(&capture, &capture), layers(log, kHost, link) { layers.setUpper(&upper); }
    bool feed(const std::vector<std::uint8_t>& chunk) {
        // The chunk's size is cast to one byte, so chunks must stay under 256 bytes.
        return layers.phyReceive(static_cast<std::uint8_t>(chunk.size()), chunk.data());
    }
    std::vector<std::uint8_t> frameFromDevice(const std::uint8_t* to, std::uint8_t type,
                                              std::vector<std::uint8_t> payload) {
        test::DeviceFrames device(kDevice);
        return device.request(to, type, 0x123456, payload);
    }
    CaptureLog capture;
    EventLog log;
    CaptureLink link;
    RecordingUpper upper;
    FrameLayers layers;
};

TEST_F(Layers, InitLogsInOrder) {
    layers.sckInit();
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"SSTP - Sck : Initialization",
                                                            "SSTP - Mac : Initialization",
                                                            "SSTP - Phy : Initialization"}));
}

// The payload is written straight into the shared buffer after the two header bytes. 1 + 2 + 3 =
// 6, and its two's complement is 256 - 6 = 250 = 0xFA.
TEST_F(Layers, PhyChecksumIsTwosComplementOfPayloadSum) {
    std::uint8_t* b = const_cast<std::uint8_t*>(layers.buffer());
    b[2] = 1;
    b[3] = 2;
    b[4] = 3;
    ASSERT_TRUE(layers.phySend(3));
    ASSERT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(link.frames[0], (std::vector<std::uint8_t>{0x24, 3, 1, 2, 3, 0xFA}));
    // 94 is one more than the largest payload, so the send is refused without a frame or a log
    // line.
    EXPECT_FALSE(layers.phySend(94));
    EXPECT_EQ(link.frames.size(), 1u);
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(Layers, RequestIsByteExact) {
    const std::uint8_t payload[3] = {1, 0xAA, 0x55};
    ASSERT_TRUE(layers.sckSendRequest(kDevice, 16, 0xABCDEF12, payload, 3));
    // The parameter 0xABCDEF12 keeps only its low 24 bits, so 0xAB never appears in the frame.
    const std::vector<std::uint8_t> expected = {
        0x24, 23,                                              // start, L = 16 + 4 + 3
        1, 2, 3, 4, 5, 6, 7, 1,                                // source: host
        0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34,        // destination
        16, 0x12, 0xEF, 0xCD,                                  // type, low 24 bits LE
        1, 0xAA, 0x55,                                         // payload
        0x00};                                                 // checksum placeholder
    ASSERT_EQ(link.frames.size(), 1u);
    const auto& f = link.frames[0];
    ASSERT_EQ(f.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 1, f.begin()));
    std::uint8_t sum = 0;
    // Everything after the start and length bytes, checksum included, sums to zero modulo 256.
    for (std::size_t i = 2; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    EXPECT_EQ(sum, 0);
}

// Offset 18 is the type byte, with bit 7 set for an answer (type 0 becomes 0x80). Offset 19 is the
// status, and offsets 20 and 21 hold the value low byte first.
TEST_F(Layers, AnswerSetsBit7AndValueLittleEndian) {
    const std::uint8_t payload[2] = {7, 8};
    ASSERT_TRUE(layers.sckSendAnswer(kDevice, 0, 0, 0x0101, payload, 2));
    const auto& f = link.frames.at(0);
    EXPECT_EQ(f[18], 0x80);
    EXPECT_EQ(f[19], 0);
    EXPECT_EQ(f[20], 0x01);
    EXPECT_EQ(f[21], 0x01);
}

// Only the first, empty request goes out. Refused cases are a 74-byte payload (73 fits, as the
// stream test shows), a null payload with a nonzero length, a null destination, and macSend
// lengths of 0 and 78. Each refusal logs its own line.
TEST_F(Layers, SendLimitsAndTheirLogLines) {
    std::vector<std::uint8_t> big(74, 0);
    EXPECT_TRUE(layers.sckSendRequest(kDevice, 8, 0, nullptr, 0));
    EXPECT_FALSE(layers.sckSendRequest(kDevice, 8, 0, big.data(), 74));
    EXPECT_FALSE(layers.sckSendRequest(kDevice, 8, 0, nullptr, 3));
    EXPECT_FALSE(layers.sckSendRequest(nullptr, 8, 0, nullptr, 0));
    EXPECT_FALSE(layers.sckSendAnswer(kDevice, 8, 0, 0, big.data(), 74));
    EXPECT_FALSE(layers.macSend(kDevice, 0));
    EXPECT_FALSE(layers.macSend(kDevice, 78));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "SSTP - Mac : Write Req Error", "SSTP - Mac : Write Req Error",
                                      "SSTP - Mac : Write Req Error", "SSTP - Mac : Write Ans Error",
                                      "SSTP - Mac : Write Error", "SSTP - Mac : Write Error"}));
    EXPECT_EQ(link.frames.size(), 1u);
}

TEST_F(Layers, LengthsBeyondAByteAreRefusedNotWrapped) {
    // A GWR of a 254-byte block is 256 payload bytes with its frame number:
    // in 8 bits that would be an empty request, and 260 a 4-byte one.
    std::vector<std::uint8_t> big(400, 0xA5);
    for (std::size_t n : {std::size_t{256}, std::size_t{260}, std::size_t{329}}) {
        SCOPED_TRACE(n);
        capture.lines.clear();
        EXPECT_FALSE(layers.sckSendRequest(kDevice, 8, 0, big.data(), n));
        EXPECT_FALSE(layers.sckSendAnswer(kDevice, 8, 0, 0, big.data(), n));
        EXPECT_EQ(capture.messages(),
                  (std::vector<std::string>{"SSTP - Mac : Write Req Error", "SSTP - Mac : Write Ans Error"}));
    }
    EXPECT_TRUE(link.frames.empty());
}

// The noise holds no 0x24, so hunting skips it. Every split point must give exactly one delivery
// and leave the buffer empty.
TEST_F(Layers, ReassemblesAcrossEveryCutWithNoiseInFront) {
    auto frame = frameFromDevice(kHost, 0, {1, 2, 3, 4, 5});
    std::vector<std::uint8_t> stream = {0x00, 0x13, 0xFF};  // noise, no start byte
    stream.insert(stream.end(), frame.begin(), frame.end());
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        upper.calls.clear();
        std::vector<std::uint8_t> a(stream.begin(), stream.begin() + cut), b(stream.begin() + cut, stream.end());
        feed(a);
        feed(b);
        ASSERT_EQ(upper.calls.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(upper.calls[0].type, 0);
        EXPECT_EQ(upper.calls[0].parameter, 0x123456u);
        EXPECT_EQ(upper.calls[0].payload, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(layers.fillCount(), 0);
    }
    // Byte by byte as well.
    upper.calls.clear();
    for (std::uint8_t byte : stream) feed({byte});
    EXPECT_EQ(upper.calls.size(), 1u);
}

// phyReceive delivers only the first frame in a chunk and drops what follows. phyReceiveStream is
// the entry that keeps them.
TEST_F(Layers, TwoFramesInOneChunkOnlyTheFirstArrives) {
    auto a = frameFromDevice(kHost, 0, {1});
    auto b = frameFromDevice(kHost, 0, {2});
    a.insert(a.end(), b.begin(), b.end());
    feed(a);
    ASSERT_EQ(upper.calls.size(), 1u);
    EXPECT_EQ(upper.calls[0].payload, (std::vector<std::uint8_t>{1}));
}

// The stream entry: every frame in the bytes arrives, however the bytes are
// cut into reads, with noise and a frame of impossible length among them.
TEST_F(Layers, StreamDeliversEveryFrameAcrossEveryCut) {
    std::vector<std::uint8_t> stream = {0x00, 0x11};  // noise in front
    // The 73-byte payload of 0x24 puts start-byte values inside a frame, which must not restart
    // the hunt. The empty payload checks the shortest frame. The frame with length 200 is skipped,
    // and the five good frames are delivered.
    const std::vector<std::vector<std::uint8_t>> payloads = {{1}, std::vector<std::uint8_t>(73, 0x24), {2, 3}, {}};
    for (const auto& p : payloads) {
        const auto f = frameFromDevice(kHost, 0, p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const auto last = frameFromDevice(kHost, 0, {4});
    stream.insert(stream.end(), {0x24, 200, 0x00, 0x13});  // impossible length, then noise
    stream.insert(stream.end(), last.begin(), last.end());
    // The cut runs from 0 to the full size inclusive, so empty reads on either side are covered
    // too.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        upper.calls.clear();
        layers.phyReceiveStream(stream.data(), cut);
        layers.phyReceiveStream(stream.data() + cut, stream.size() - cut);
        ASSERT_EQ(upper.calls.size(), 5u) << "cut at " << cut;
        for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(upper.calls[i].payload, payloads[i]) << cut;
        EXPECT_EQ(upper.calls[4].payload, (std::vector<std::uint8_t>{4})) << cut;
        EXPECT_EQ(layers.fillCount(), 0);
    }
    // One byte at a time, and all in one call far longer than a chunk.
    upper.calls.clear();
    for (std::uint8_t byte : stream) layers.phyReceiveStream(&byte, 1);
    EXPECT_EQ(upper.calls.size(), 5u);
    upper.calls.clear();
    std::vector<std::uint8_t> twice = stream;
    twice.insert(twice.end(), stream.begin(), stream.end());
    ASSERT_GT(twice.size(), 255u);
    // At over 255 bytes, this call exceeds anything a byte-sized length could describe. Both
    // impossible frames make it return false, yet all ten good frames arrive.
    EXPECT_FALSE(layers.phyReceiveStream(twice.data(), twice.size()));  // the impossible frames fail
    EXPECT_EQ(upper.calls.size(), 10u);
}

// A frame that fails its checksum makes the read return false, but the good frame after it is
// still delivered. The first five bytes of the next frame stay buffered until the following read
// completes it.
TEST_F(Layers, StreamResultAndAPartFrameKeptForTheNextRead) {
    auto good = frameFromDevice(kHost, 0, {1, 2});
    auto bad = frameFromDevice(kHost, 0, {3});
    bad.back() ^= 1;
    std::vector<std::uint8_t> bytes = bad;
    bytes.insert(bytes.end(), good.begin(), good.end());
    bytes.insert(bytes.end(), good.begin(), good.begin() + 5);  // the start of the next
    EXPECT_FALSE(layers.phyReceiveStream(bytes.data(), bytes.size()));  // a frame failed its checksum
    ASSERT_EQ(upper.calls.size(), 1u);
    EXPECT_EQ(layers.fillCount(), 5);
    EXPECT_TRUE(layers.phyReceiveStream(good.data() + 5, good.size() - 5));
    EXPECT_EQ(upper.calls.size(), 2u);
    // An empty read succeeds.
    EXPECT_TRUE(layers.phyReceiveStream(nullptr, 0));
}

// Ten buffered bytes plus 90 would exceed the buffer. The whole chunk is thrown away, and the
// buffer is emptied so the next full frame is found from its start byte.
TEST_F(Layers, OverflowingChunkIsDiscardedWholeAndHuntingRestarts) {
    auto frame = frameFromDevice(kHost, 0, {1, 2, 3});
    std::vector<std::uint8_t> partial(frame.begin(), frame.begin() + 10);
    feed(partial);
    std::vector<std::uint8_t> overflow(90, 0x24);
    EXPECT_FALSE(feed(overflow));
    EXPECT_EQ(layers.fillCount(), 0);
    feed(frame);
    EXPECT_EQ(upper.calls.size(), 1u);
}

// A length of 94 is never valid, so its frame cannot complete. The first 60 bytes are held, but 40
// more would pass the 96-byte buffer, so that chunk fails and the buffer is emptied with nothing
// delivered.
TEST_F(Layers, LengthAbove93NeverCompletes) {
    std::vector<std::uint8_t> bogus = {0x24, 94};
    bogus.resize(60, 0);
    EXPECT_TRUE(feed(bogus));
    EXPECT_FALSE(feed(std::vector<std::uint8_t>(40, 0)));  // would pass 96
    EXPECT_EQ(layers.fillCount(), 0);
    EXPECT_TRUE(upper.calls.empty());
}

TEST_F(Layers, BadChecksumIsDroppedSilently) {
    auto frame = frameFromDevice(kHost, 0, {1, 2, 3});
    frame.back() ^= 1;
    // The failure shows only in the return value: nothing is delivered and nothing is logged.
    EXPECT_FALSE(feed(frame));
    EXPECT_TRUE(upper.calls.empty());
    EXPECT_TRUE(capture.lines.empty());
}

// Frames to the broadcast address and to kHost are both delivered. A frame for kOther is refused
// with a log line.
TEST_F(Layers, DestinationFilter) {
    feed(frameFromDevice(kBroadcastAddress, 0, {}));
    feed(frameFromDevice(kHost, 0, {}));
    EXPECT_EQ(upper.calls.size(), 2u);
    EXPECT_TRUE(upper.calls[0].payload.empty());
    EXPECT_FALSE(feed(frameFromDevice(kOther, 0, {})));
    EXPECT_EQ(upper.calls.size(), 2u);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"SSTP - Mac : Frame not addressed to this device"});
}

TEST_F(Layers, ShortMacAndSckFramesAreReadErrors) {
    // A Phy frame whose payload is 10 bytes (no room for the addresses).
    std::vector<std::uint8_t> shortMac = {0x24, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < shortMac.size(); ++i) sum = static_cast<std::uint8_t>(sum + shortMac[i]);
    shortMac.push_back(static_cast<std::uint8_t>(-sum));
    EXPECT_FALSE(feed(shortMac));
    // 16 address bytes + 3 bytes: too short for an Sck header.
    std::vector<std::uint8_t> shortSck = {0x24, 19};
    shortSck.insert(shortSck.end(), kDevice, kDevice + 8);
    shortSck.insert(shortSck.end(), kHost, kHost + 8);
    shortSck.insert(shortSck.end(), {0, 0, 0});
    sum = 0;
    for (std::size_t i = 2; i < shortSck.size(); ++i) sum = static_cast<std::uint8_t>(sum + shortSck[i]);
    shortSck.push_back(static_cast<std::uint8_t>(-sum));
    EXPECT_FALSE(feed(shortSck));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"SSTP - Mac : Read Error", "SSTP - Mac : Read Error"}));
}

TEST_F(Layers, AnswerTypeHasBit7ClearedInPlace) {
    test::DeviceFrames device(kDevice);
    // Type 16 travels as 0x90 with bit 7 set.
    feed(device.answer(kHost, 16, 1, 0x0203, {9}));
    ASSERT_EQ(upper.calls.size(), 1u);
    EXPECT_TRUE(upper.calls[0].answer);
    EXPECT_EQ(upper.calls[0].type, 16);
    EXPECT_EQ(upper.calls[0].status, 1);
    EXPECT_EQ(upper.calls[0].value, 0x0203);
    // After delivery, the header byte in the receive buffer itself reads 0x10, so the bit is
    // cleared where the frame lies.
    EXPECT_EQ(layers.buffer()[FrameLayers::kOffsetSckHeader], 0x10);
}

TEST_F(Layers, SendingAbandonsAHalfReceivedFrame) {
    auto frame = frameFromDevice(kHost, 0, {1, 2, 3});
    feed(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 8));
    EXPECT_GT(layers.fillCount(), 0);
    // The send builds its frame in the buffer that held the first eight bytes. The rest of the
    // frame then arrives with no beginning and is not delivered.
    layers.sckSendRequest(kDevice, 17, 0, nullptr, 0);
    EXPECT_EQ(layers.fillCount(), 0);
    feed(std::vector<std::uint8_t>(frame.begin() + 8, frame.end()));
    EXPECT_TRUE(upper.calls.empty());
}

TEST_F(Layers, AnswerToTheSenderOfTheFrameBeingHandled) {
    // The destination may be the source field of the frame just received.
    class Answering final : public ISckUpper {
    public:
        explicit Answering(FrameLayers& l) : layers(l) {}
        // The answer is sent from inside the delivery of the request, while that request is still
        // in the shared buffer.
        bool onRequest(std::uint8_t, std::uint32_t, const std::uint8_t*, std::uint8_t) override {
            const std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            return layers.sckSendAnswer(layers.senderAddress(), 0, 0, 0, block, 8);
        }
        bool onAnswer(std::uint8_t, std::uint8_t, std::uint16_t, const std::uint8_t*, std::uint8_t) override {
            return false;
        }
        FrameLayers& layers;
    } answering(layers);
    layers.setUpper(&answering);
    feed(frameFromDevice(kHost, 0, {0xAA, 0xBB}));
    ASSERT_EQ(link.frames.size(), 1u);
    auto sent = test::parseFrame(link.frames[0]);
    // The frame sent back still names the device as destination and the host as source, with the
    // full eight-byte block as payload.
    EXPECT_EQ(sent.destination, std::vector<std::uint8_t>(kDevice, kDevice + 8));
    EXPECT_EQ(sent.source, std::vector<std::uint8_t>(kHost, kHost + 8));
    EXPECT_EQ(sent.payload, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace dorvane
