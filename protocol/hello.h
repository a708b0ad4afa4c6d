// The hello (ELO) as the device admission takes it, what the admission
// answers the App Host, and the record it keeps of every evaluated hello:
// the hello's fields, the decision and the local time of the evaluation.
// Plain data in fixed storage; how a record is shown is its viewer's business.
#pragma once

#include <cstdint>

#include "protocol/localTime.h"
#include "protocol/platform.h"

namespace dorvane {

// The hello as the device admission sees it.
struct Hello {
    const std::uint8_t* address = nullptr;  // 8 bytes
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t corrective = 0;
    std::uint32_t build = 0;  // 24-bit
    std::uint16_t configuration = 0;
    const char* productName = nullptr;  // not terminated
    std::uint8_t productNameLength = 0;
};

struct AdmissionResult {
    bool admitted = false;
    std::uint8_t minutes = 0;
};

class IDeviceAdmission {
public:
    virtual ~IDeviceAdmission() = default;
    virtual AdmissionResult evaluate(const Hello& hello) = 0;
};

// The admission's decision for a device: admitted, eligible but not
// authorised, or not eligible.
enum class Decision : std::uint8_t { No, Off, Yes };

// One evaluated hello: who the device is, what it runs, what was decided and
// when. One record per device is kept, the newest at the end.
struct AdmissionRecord {
    static constexpr std::uint8_t kMaxProductName = 128;

    std::uint8_t address[kAddressSize] = {};
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t corrective = 0;
    std::uint32_t build = 0;  // as the hello gave it
    // False for a record that carries no build (none the admission writes).
    bool hasBuild = true;
    std::uint16_t configuration = 0;
    // The hello's product name, terminated; it may hold zero bytes of its own.
    char productName[kMaxProductName + 1] = {};
    std::uint8_t productNameLength = 0;
    Decision decision = Decision::No;
    LocalTime evaluated;  // not set when no local time was at hand

    // The record of a hello whose name fits (at most kMaxProductName
    // characters; a longer one is cut), without decision or time.
    static AdmissionRecord of(const Hello& hello);
};

// Where the admission's records go: one per device, the address telling the
// devices apart. Putting a record removes the record of the same address and
// appends this one at the end. False when the record could not be kept.
class IAdmissionRecords {
public:
    virtual ~IAdmissionRecords() = default;
    virtual bool put(const AdmissionRecord& record) = 0;
};

}  // namespace dorvane
