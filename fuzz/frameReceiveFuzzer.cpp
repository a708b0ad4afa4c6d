// The Phy receive entry of the frame layers: any bytes, cut into chunks of
// any size (each chunk's length is taken from the input), as a serial port or
// a UDP socket delivers them. Frames that get through are handed to an upper
// layer that reads every payload byte, so a length that runs past the frame
// buffer shows.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzzSupport.h"
#include "protocol/eventLog.h"
#include "protocol/frameLayers.h"

namespace {

using namespace dorvane;

class NullSink final : public ILogSink {
public:
    void appendLine(const char*, LogColour) override {}
};

class NullLink final : public ILinkSender {
public:
    bool send(const std::uint8_t*, std::uint8_t) override { return true; }
};

// Reads everything it is given; answers now and then, as the App Host does
// from inside its handlers, writing over the frame being handled.
class ReadingUpper final : public ISckUpper {
public:
    FrameLayers* frames = nullptr;
    unsigned sum = 0;
    bool onRequest(std::uint8_t type, std::uint32_t parameter, const std::uint8_t* payload,
                   std::uint8_t length) override {
        touch(payload, length);
        if (type == kMsgELO && length > 0)
            frames->sckSendAnswer(frames->senderAddress(), type, 0, 0, payload, length);
        return true;
    }
    bool onAnswer(std::uint8_t type, std::uint8_t status, std::uint16_t value, const std::uint8_t* payload,
                  std::uint8_t length) override {
        touch(payload, length);
        return true;
    }
    void touch(const std::uint8_t* payload, std::uint8_t length) {
        if (length > FrameLayers::kMaxSckPayload) __builtin_trap();
        for (std::uint8_t i = 0; i < length; ++i) sum += payload[i];
    }
};

const std::uint8_t kOwnAddress[kAddressSize] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x01};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullSink sink;
    EventLog log(&sink, nullptr);
    NullLink link;
    FrameLayers frames(log, kOwnAddress, link);
    ReadingUpper upper;
    upper.frames = &frames;
    frames.setUpper(&upper);
    frames.sckInit();

    dorvane::fuzz::ByteReader in(data, size);
    std::uint8_t chunk[255];
    while (!in.empty()) {
        // Chunk length 0 is passed on as it is: the entry must refuse it.
        const std::uint8_t count = in.byte();
        const std::string_view bytes = in.take(count);
        std::memcpy(chunk, bytes.data(), bytes.size());
        // A short last chunk still claims its full count only if the bytes are there.
        frames.phyReceive(static_cast<std::uint8_t>(bytes.size() == count ? count : bytes.size()), chunk);
    }
    return 0;
}
