// SSTP's numbers in one place: frame capacities, message types, answer
// statuses, device statuses, steps, retry limits and waits. The host stack,
// the firmware loader and the device simulator all take them from here.
//
// Header-only and free of other protocol headers, so that the firmware side
// can use it without linking the stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvane::sstp {

// ---- Frame capacities --------------------------------------------------------

// Phy: start byte, length byte, payload, checksum.
inline constexpr std::size_t kFrameSize = 96;
inline constexpr std::uint8_t kStartByte = 0x24;
inline constexpr std::size_t kPhyHeaderSize = 2;
inline constexpr std::uint8_t kMaxPhyPayload = 93;
// Mac: source and destination addresses in front of the Sck message.
inline constexpr std::size_t kMacHeaderSize = 16;
inline constexpr std::uint8_t kMaxMacPayload = kMaxPhyPayload - kMacHeaderSize;  // 77
// Sck: type and parameter (requests) or type, status and value (answers).
inline constexpr std::size_t kSckHeaderSize = 4;
inline constexpr std::uint8_t kMaxSckPayload = kMaxMacPayload - kSckHeaderSize;  // 73
// The smallest whole frame: Phy header and the Mac and Sck headers.
inline constexpr std::size_t kFrameHeadersSize = kPhyHeaderSize + kMacHeaderSize + kSckHeaderSize;  // 22
// Where the fields stand in a whole frame.
inline constexpr std::size_t kOffsetLength = 1;
inline constexpr std::size_t kOffsetSource = kPhyHeaderSize;                   // 2
inline constexpr std::size_t kOffsetDestination = kOffsetSource + 8;           // 10
inline constexpr std::size_t kOffsetSckHeader = kPhyHeaderSize + kMacHeaderSize;  // 18
inline constexpr std::size_t kOffsetSckPayload = kFrameHeadersSize;            // 22
// Request parameters are 24-bit on the wire.
inline constexpr std::uint32_t kParameterMask = 0xFFFFFFu;

// GWR carries the frame number in front of the block's data; PWR carries the
// data alone. These bound the blocks of a firmware and of a configuration
// package.
inline constexpr std::size_t kGwrFrameNumberSize = 2;
inline constexpr std::size_t kMaxGwrData = kMaxSckPayload - kGwrFrameNumberSize;  // 71
inline constexpr std::size_t kMaxPwrData = kMaxSckPayload;                        // 73

static_assert(kFrameSize == kPhyHeaderSize + kMaxPhyPayload + 1, "a whole frame ends with its checksum");

// ---- Message types -----------------------------------------------------------

enum MessageType : std::uint8_t {
    kMsgELO = 0,
    kMsgGWR = 8,
    kMsgHER = 16,
    kMsgHES = 17,
    kMsgHFL = 24,
    kMsgHPD = 31,
    kMsgPMR = 32,
    kMsgPWR = 40,
    kMsgPIN = 47,
};

// The three-letter name of a sequence message ("HER", "GWR", ... "PIN"), as
// the log, the results and the status show it; "" for any other type (ELO
// included).
constexpr const char* messageName(std::uint8_t type) {
    switch (type) {
    case kMsgHER: return "HER";
    case kMsgHES: return "HES";
    case kMsgGWR: return "GWR";
    case kMsgHFL: return "HFL";
    case kMsgHPD: return "HPD";
    case kMsgPMR: return "PMR";
    case kMsgPWR: return "PWR";
    case kMsgPIN: return "PIN";
    default: return "";
    }
}

// Bit 7 of an Sck message's first byte marks an answer; the bits below it
// are the type.
inline constexpr std::uint8_t kAnswerBit = 0x80;
inline constexpr std::uint8_t kTypeMask = 0x7F;

// ---- ELO (hello) -------------------------------------------------------------

// Nonce, version (major, minor, corrective, 24-bit build), configuration
// number and the product name's length; the name follows.
inline constexpr std::size_t kHelloFixedSize = 13;
inline constexpr std::size_t kMaxProductNameLength = 128;
inline constexpr std::size_t kHelloNonceSize = 4;
inline constexpr std::size_t kHelloAnswerBlockSize = 8;
inline constexpr std::uint8_t kHelloAnswerStatus = 0;

// ---- Transfer seed -----------------------------------------------------------

// HER and PMR carry the transfer seed XOR this mask.
inline constexpr std::uint16_t kSeedMask = 0xC3A6;
// No transfer has started yet.
inline constexpr std::uint16_t kNoSeed = 0xFFFF;

// ---- Answer statuses ---------------------------------------------------------

// HER: 0 or 1 accept, 255 refuses, anything else is a fatal error.
inline constexpr std::uint8_t kHerOk = 0;
inline constexpr std::uint8_t kHerOkToo = 1;
inline constexpr std::uint8_t kHerNok = 255;
inline constexpr std::uint8_t kHerFatalError = 2;  // one of the "anything else"

// HES: how far the device's memory preparation is; anything else is unknown.
inline constexpr std::uint8_t kHesFatalError = 0;
inline constexpr std::uint8_t kHesInProgress = 1;
inline constexpr std::uint8_t kHesSucceeded = 2;
inline constexpr std::uint8_t kHesMemoryFault = 255;

// HFL: 0 is a report (the value names a frame the device misses, or is not
// below the frames sent when it holds them all); anything else, a crash.
inline constexpr std::uint8_t kHflReport = 0;
inline constexpr std::uint8_t kHflCrash = 1;  // one of the "anything else"

// HPD, PMR, PWR, PIN: 0 accepts, any other value refuses.
inline constexpr std::uint8_t kStatusOk = 0;
inline constexpr std::uint8_t kStatusRefused = 1;  // one of the "any other"

// ---- Device table statuses ---------------------------------------------------

enum DeviceStatus : std::uint8_t {
    kDropped = 0,
    kAccepted = 1,     // HER answered positively
    kMemoryReady = 2,  // HES succeeded; programming: PMR accepted
    kProgrammed = 3,   // HFL reports every frame
    kLaunched = 4,     // HPD: the bootloader will run; programming: PIN accepted
};

// ---- Steps -------------------------------------------------------------------

// What the App Host does at its next cycle while it transfers: steps 1 to 8
// are the firmware download, 9 to 14 the parameter programming.
enum Step : std::uint8_t {
    kStepNone = 0,
    kStepHerSend = 1,
    kStepHerWait = 2,
    kStepHesSend = 3,
    kStepHesWait = 4,
    kStepGwrSweep = 5,
    kStepGwrResend = 6,
    kStepHflHpdSend = 7,
    kStepHflHpdWait = 8,
    kStepPmrSend = 9,
    kStepPmrWait = 10,
    kStepPwrSend = 11,
    kStepPwrWait = 12,
    kStepPinSend = 13,
    kStepPinWait = 14,
};

// ---- Retry limits ------------------------------------------------------------

// A request whose wait expires while the retry counter already stands at this
// gives up: HER, HES and HFL/HPD go out at most 9 times to one device (the
// first and 8 retries); PMR, each PWR block and PIN at most 8 times.
inline constexpr std::uint8_t kRetryLimit = 8;
// The 7th request in a row for the same lost frame drops the device.
inline constexpr std::uint8_t kLostFrameRepeatLimit = 6;
// The frame number that stands for "no lost frame yet".
inline constexpr std::int32_t kNoLostFrame = -1;

// Bounds that keep one device from holding a transfer forever: the time one
// device may answer HES "in progress", and lost-frame reports from one device
// (every resend, whichever frame). Generous: a device that is merely slow or
// loses half its frames still finishes. The HES bound is time, not polls: a
// poll takes milliseconds on a fast link and seconds over the air.
inline constexpr std::uint32_t kMaxInProgressMs = 5u * 60u * 1000u;
inline constexpr std::uint32_t kMaxResendsPerDeviceFactor = 4;  // × frames sent
inline constexpr std::uint32_t kMinResendsPerDevice = 64;

// ---- Waits (ms) ----------------------------------------------------------------

// Each jittered wait is its base plus random (jitter): base .. base + jitter − 1.
inline constexpr std::uint32_t kHerHesWaitMs = 256;
inline constexpr std::uint32_t kHerHesJitterMs = 32;
inline constexpr std::uint32_t kFirstGwrWaitMs = 96;
inline constexpr std::uint32_t kGwrPaceMs = 96;  // between GWR frames, and after a resent one
inline constexpr std::uint32_t kGwrJitterMs = 12;
inline constexpr std::uint32_t kHflWaitMs = 512;
inline constexpr std::uint32_t kHflJitterMs = 64;
inline constexpr std::uint32_t kHpdWaitMs = 5120;
inline constexpr std::uint32_t kProgrammingWaitMs = 256;  // PMR, PWR and PIN, no jitter

// The countdown from the first admitted hello to the start: a configuration
// package starts almost at once; a firmware package waits the connecting
// minutes less half a minute.
inline constexpr std::uint32_t kConfigurationCountdownMs = 256;
inline constexpr std::uint32_t kMsPerMinute = 60000;
inline constexpr std::uint32_t kCountdownLeadMs = 30000;

}  // namespace dorvane::sstp
