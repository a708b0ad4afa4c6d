/*
 * Implements three stacked frame layers over one shared buffer. Phy adds a start byte, a length
 * byte and a trailing checksum; Mac puts destination and source addresses in front; Sck puts a
 * four-byte header in front of the payload. Sending goes down through sckSend, macSend and
 * phySend, each filling its own fields in place; receiving goes up through phyReceive, macReceive
 * and sckReceive, which hands requests and answers to the upper handler. fill_ counts the bytes of
 * the frame being assembled and is zero while hunting for a start byte; a send resets it, since
 * both directions use the same buffer.
 */
#include "protocol/frameLayers.h"

#include <cstring>

namespace dorvane {

// macReceive accepts frames sent to this address as well as those sent to the own address.
const std::uint8_t kBroadcastAddress[kAddressSize] = {0, 0, 0, 0, 0, 0, 0, 0};

// ---- Phy -----------------------------------------------------------------

bool FrameLayers::phyInit() {
    buffer_[kOffsetLength] = 0;
    fill_ = 0;
    log_.print(1, "SSTP - Phy : Initialization");
    return true;
}

bool FrameLayers::phySend(std::uint8_t payloadLength) {
    // payloadLength counts everything from buffer index 2 onwards, meaning the addresses, the Sck
    // header and the payload.
    if (payloadLength > kMaxPhyPayload) return false;
    std::uint8_t sum = 0;
    // The checksum byte is the negated byte sum, so payload plus checksum sum to 0 mod 256; e.g. a
    // payload of 0x10, 0x20 gives 0xD0.
    for (std::uint8_t i = 0; i < payloadLength; ++i) sum = static_cast<std::uint8_t>(sum + buffer_[2 + i]);
    buffer_[0] = kStartByte;
    buffer_[kOffsetLength] = payloadLength;
    buffer_[2 + payloadLength] = static_cast<std::uint8_t>(-sum);
    // A frame partly received when the host sends is abandoned.
    fill_ = 0;
    // The total length is the start byte, the length byte, the payload and the checksum.
    return link_->send(buffer_, static_cast<std::uint8_t>(payloadLength + 3));
}

bool FrameLayers::phyReceive(std::uint8_t count, const std::uint8_t* bytes) {
    // A chunk that would overflow the frame buffer abandons the partial frame.
    if (count == 0 || bytes == nullptr || static_cast<unsigned>(fill_) + count > kFrameSize) {
        fill_ = 0;
        return false;
    }
    // While hunting, bytes before the first start byte are discarded.
    if (fill_ == 0) {
        const void* start = std::memchr(bytes, kStartByte, count);
        if (start == nullptr) return true;  // noise while hunting: discarded
        const std::size_t at = static_cast<const std::uint8_t*>(start) - bytes;
        std::memcpy(buffer_, bytes + at, count - at);
        fill_ = static_cast<std::uint8_t>(count - at);
    } else {
        std::memcpy(buffer_ + fill_, bytes, count);
        fill_ = static_cast<std::uint8_t>(fill_ + count);
    }
    // The frame is complete once fill_ reaches length + 3; e.g. a length of 20 needs 23 bytes.
    if (fill_ < 3) return true;
    const std::uint8_t length = buffer_[kOffsetLength];
    if (length > fill_ - 3) return true;
    // Complete: bytes behind the frame in the same chunk are discarded.
    fill_ = 0;
    std::uint8_t sum = 0;
    // The sum runs from the first payload byte through the checksum (length + 1 bytes) and must be
    // 0 mod 256.
    for (std::uint8_t i = 0; i <= length; ++i) sum = static_cast<std::uint8_t>(sum + buffer_[2 + i]);
    if (sum != 0) return false;
    return macReceive(length);
}

bool FrameLayers::phyReceiveStream(const std::uint8_t* bytes, std::size_t count) {
    // A null pointer is accepted only with nothing to read.
    if (bytes == nullptr) return count == 0;
    bool ok = true;
    while (count > 0) {
        if (fill_ >= 2 && buffer_[kOffsetLength] > kMaxPhyPayload) {
            // Never completes within the frame buffer: give it up now rather
            // than swallow the frames behind it. A length byte is never a
            // start byte (0x24 is a valid length), so no frame starts inside it.
            fill_ = 0;
            ok = false;
        }
        if (fill_ == 0) {
            const void* start = std::memchr(bytes, kStartByte, count);
            if (start == nullptr) break;  // noise while hunting: discarded
            const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(start) - bytes);
            bytes += at;
            count -= at;
        }
        // Up to the length byte, then exactly the rest of the frame: each
        // chunk handed on ends where its frame ends, so nothing behind it is lost.
        std::size_t take = fill_ < 2 ? 2u - fill_ : static_cast<std::size_t>(buffer_[kOffsetLength]) + 3u - fill_;
        // A chunk shorter than the rest of the frame leaves it partial until the next call; e.g.
        // fill_ 2 and length 20 ask for 21 bytes.
        if (take > count) take = count;
        // A bad frame does not stop the stream; it only makes the final result false.
        if (!phyReceive(static_cast<std::uint8_t>(take), bytes)) ok = false;
        bytes += take;
        count -= take;
    }
    // Checked again at the end, so a frame whose too-large length byte came last does not wait for
    // more bytes.
    if (fill_ >= 2 && buffer_[kOffsetLength] > kMaxPhyPayload) {
        fill_ = 0;
        ok = false;
    }
    return ok;
}

// ---- Mac -----------------------------------------------------------------

bool FrameLayers::macInit() {
    // Clears both address fields, which lie next to each other.
    std::memset(buffer_ + kOffsetSource, 0, 2 * kAddressSize);
    log_.print(1, "SSTP - Mac : Initialization");
    return phyInit();
}

bool FrameLayers::macSend(const std::uint8_t* destination, std::uint8_t sckLength) {
    // sckLength counts the four Sck header bytes plus the payload.
    if (sckLength == 0 || sckLength > kMaxMacPayload || destination == nullptr) {
        log_.print(1, "SSTP - Mac : Write Error");
        return false;
    }
    // Destination first: the caller may pass the source field of the frame
    // just received.
    std::memmove(buffer_ + kOffsetDestination, destination, kAddressSize);
    std::memcpy(buffer_ + kOffsetSource, ownAddress_, kAddressSize);
    // Adds the two 8-byte address fields.
    return phySend(static_cast<std::uint8_t>(sckLength + 16));
}

bool FrameLayers::macReceive(std::uint8_t phyLength) {
    // A frame must at least hold both addresses.
    if (phyLength < 16 || phyLength > kMaxPhyPayload) {
        log_.print(1, "SSTP - Mac : Read Error");
        return false;
    }
    const std::uint8_t* destination = buffer_ + kOffsetDestination;
    // Only frames for the own address or the broadcast address go up to Sck.
    if (std::memcmp(destination, ownAddress_, kAddressSize) != 0 &&
        std::memcmp(destination, kBroadcastAddress, kAddressSize) != 0) {
        log_.print(1, "SSTP - Mac : Frame not addressed to this device");
        return false;
    }
    return sckReceive(static_cast<std::uint8_t>(phyLength - 16));
}

// ---- Sck -----------------------------------------------------------------

bool FrameLayers::sckInit() {
    log_.print(1, "SSTP - Sck : Initialization");
    return macInit();
}

bool FrameLayers::sckSend(const std::uint8_t* destination, std::uint8_t byte0, std::uint8_t byte1,
                          std::uint8_t byte2, std::uint8_t byte3, const std::uint8_t* payload, std::size_t n,
                          const char* errorLine) {
    // n counts the payload alone, without the header.
    if (destination == nullptr || (n > 0 && (n > kMaxSckPayload || payload == nullptr))) {
        log_.print(1, "%s", errorLine);
        return false;
    }
    // The destination may point into the buffer (the sender of the frame
    // being answered): keep a copy before the header overwrites anything.
    std::uint8_t to[kAddressSize];
    std::memcpy(to, destination, kAddressSize);
    // A payload already in place, such as the one sendGwr builds in the payload area, is not
    // moved.
    if (n > 0 && payload != buffer_ + kOffsetSckPayload) std::memmove(buffer_ + kOffsetSckPayload, payload, n);
    buffer_[kOffsetSckHeader + 0] = byte0;
    buffer_[kOffsetSckHeader + 1] = byte1;
    buffer_[kOffsetSckHeader + 2] = byte2;
    buffer_[kOffsetSckHeader + 3] = byte3;
    return macSend(to, static_cast<std::uint8_t>(n + 4));
}

bool FrameLayers::sckSendRequest(const std::uint8_t* destination, std::uint8_t type, std::uint32_t parameter,
                                 const std::uint8_t* payload, std::size_t n) {
    // A request clears the top bit of the type, and an answer sets it; the parameter goes
    // little-endian into three bytes, and its top byte is dropped.
    return sckSend(destination, static_cast<std::uint8_t>(type & 0x7F), static_cast<std::uint8_t>(parameter),
                   static_cast<std::uint8_t>(parameter >> 8), static_cast<std::uint8_t>(parameter >> 16), payload,
                   n, "SSTP - Mac : Write Req Error");
}

bool FrameLayers::sckSendAnswer(const std::uint8_t* destination, std::uint8_t type, std::uint8_t status,
                                std::uint16_t value, const std::uint8_t* payload, std::size_t n) {
    return sckSend(destination, static_cast<std::uint8_t>(type | 0x80), status, static_cast<std::uint8_t>(value),
                   static_cast<std::uint8_t>(value >> 8), payload, n, "SSTP - Mac : Write Ans Error");
}

bool FrameLayers::sckReceive(std::uint8_t sckLength) {
    if (sckLength < 4 || sckLength > kMaxMacPayload) {
        log_.print(1, "SSTP - Mac : Read Error");
        return false;
    }
    std::uint8_t* header = buffer_ + kOffsetSckHeader;
    const std::uint8_t* payload = buffer_ + kOffsetSckPayload;
    const std::uint8_t payloadLength = static_cast<std::uint8_t>(sckLength - 4);
    // Without an upper handler every frame is dropped.
    if (upper_ == nullptr) return false;
    // The type's top bit marks an answer; it is cleared in place before the handler sees the type,
    // and value is read little-endian from header bytes 2 and 3.
    if (header[0] & 0x80) {
        header[0] = static_cast<std::uint8_t>(header[0] & 0x7F);
        const std::uint16_t value = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
        return upper_->onAnswer(header[0], header[1], value, payload, payloadLength);
    }
    // Rebuilds the three-byte parameter that sckSendRequest wrote.
    const std::uint32_t parameter =
        static_cast<std::uint32_t>(header[1]) | (static_cast<std::uint32_t>(header[2]) << 8) |
        (static_cast<std::uint32_t>(header[3]) << 16);
    return upper_->onRequest(header[0], parameter, payload, payloadLength);
}

}  // namespace dorvane
