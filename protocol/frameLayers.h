// The three lower SSTP layers over one 96-byte frame buffer.
//
// Phy: start byte 0x24, length L (<= 93), L payload bytes, checksum (two's
// complement of the payload byte sum). Mac: 8-byte source and destination in
// front of every message, incoming frames filtered by destination. Sck: a
// 4-byte header that tells requests (bit 7 of byte 0 clear) from answers.
//
// The same buffer holds the outgoing frame while it is built and sent and the
// incoming frame while it is reassembled and handed upward; an upper layer may
// answer from inside its receive handler, writing over the frame it handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/eventLog.h"
#include "protocol/platform.h"
#include "protocol/sstp.h"

namespace dorvane {

// What the Sck layer hands incoming messages to.
class ISckUpper {
public:
    virtual ~ISckUpper() = default;
    virtual bool onRequest(std::uint8_t type, std::uint32_t parameter, const std::uint8_t* payload,
                           std::uint8_t length) = 0;
    virtual bool onAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value,
                          const std::uint8_t* payload, std::uint8_t length) = 0;
};

// Message types, named where the protocol keeps its numbers.
using MessageType = sstp::MessageType;
using enum sstp::MessageType;

extern const std::uint8_t kBroadcastAddress[kAddressSize];

class FrameLayers {
public:
    static constexpr std::size_t kFrameSize = sstp::kFrameSize;
    static constexpr std::uint8_t kStartByte = sstp::kStartByte;
    static constexpr std::uint8_t kMaxPhyPayload = sstp::kMaxPhyPayload;
    static constexpr std::uint8_t kMaxMacPayload = sstp::kMaxMacPayload;
    static constexpr std::uint8_t kMaxSckPayload = sstp::kMaxSckPayload;
    static constexpr std::size_t kOffsetLength = sstp::kOffsetLength;
    static constexpr std::size_t kOffsetSource = sstp::kOffsetSource;
    static constexpr std::size_t kOffsetDestination = sstp::kOffsetDestination;
    static constexpr std::size_t kOffsetSckHeader = sstp::kOffsetSckHeader;
    static constexpr std::size_t kOffsetSckPayload = sstp::kOffsetSckPayload;

    // ownAddress is read at every send and filter (the host address for the
    // host; a device's own address when the simulator runs these layers).
    FrameLayers(EventLog& log, const std::uint8_t* ownAddress, ILinkSender& link)
        : log_(log), ownAddress_(ownAddress), link_(&link) {}

    void setUpper(ISckUpper* upper) { upper_ = upper; }

    // Phy
    bool phyInit();
    bool phySend(std::uint8_t payloadLength);
    // One received chunk (1..255 bytes, cut anywhere), in arrival order: a
    // datagram, for instance. Bytes behind a frame that the chunk completes
    // are discarded with the rest of the chunk.
    bool phyReceive(std::uint8_t count, const std::uint8_t* bytes);
    // A byte stream (a serial line), in arrival order and of any length: every
    // frame in it reaches the layer above, several in one call, or a frame and
    // the start of the next, which later calls complete. Noise between frames
    // is skipped; a length byte over 93 abandons its frame and the hunt for
    // the next start byte goes on behind it. False when some frame in the
    // bytes failed (bad checksum, a layer above refused it).
    bool phyReceiveStream(const std::uint8_t* bytes, std::size_t count);

    // Mac
    bool macInit();
    bool macSend(const std::uint8_t* destination, std::uint8_t sckLength);
    bool macReceive(std::uint8_t phyLength);
    // The source field of the frame being handled; valid until the next send.
    const std::uint8_t* senderAddress() const { return buffer_ + kOffsetSource; }

    // Sck
    bool sckInit();
    // n is wide so that a length computed by the caller (a block plus its
    // frame number) is checked as it is, never wrapped to a small one.
    bool sckSendRequest(const std::uint8_t* destination, std::uint8_t type, std::uint32_t parameter,
                        const std::uint8_t* payload, std::size_t n);
    bool sckSendAnswer(const std::uint8_t* destination, std::uint8_t type, std::uint8_t status,
                       std::uint16_t value, const std::uint8_t* payload, std::size_t n);
    bool sckReceive(std::uint8_t sckLength);

    // Where an outgoing Sck payload is built in place.
    std::uint8_t* sckPayloadArea() { return buffer_ + kOffsetSckPayload; }
    const std::uint8_t* buffer() const { return buffer_; }
    std::uint8_t fillCount() const { return fill_; }

private:
    bool sckSend(const std::uint8_t* destination, std::uint8_t byte0, std::uint8_t byte1,
                 std::uint8_t byte2, std::uint8_t byte3, const std::uint8_t* payload, std::size_t n,
                 const char* errorLine);

    EventLog& log_;
    const std::uint8_t* ownAddress_;
    ILinkSender* link_;
    ISckUpper* upper_ = nullptr;
    std::uint8_t buffer_[kFrameSize] = {};
    std::uint8_t fill_ = 0;
};

}  // namespace dorvane
