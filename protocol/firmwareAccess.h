// What the stack reads of the loaded firmware and of the product keys list:
// the version record, the image blocks, and the keys by device address. The
// firmware side (firmware/) fills them; the stack only reads.
#pragma once

#include <cstdint>

namespace dorvane {

// The version record of the loaded image; its first six bytes are laid out as
// the version a device reports in its hello.
struct VersionRecord {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t corrective = 0;
    std::uint32_t build = 0;  // 24-bit
    std::uint16_t configuration = 0xFFFF;  // 0xFFFF = none (firmware package)
};

constexpr std::uint16_t kNoConfiguration = 0xFFFF;

// Read access to the firmware image. An image that is not valid (nothing
// loaded, or left by a failed load) reads as "no image".
class IFirmwareImage {
public:
    virtual ~IFirmwareImage() = default;
    virtual bool isValid() const = 0;
    virtual std::uint32_t blockCount() const = 0;
    // Block i: length, load address and bytes. False when i is out of range.
    virtual bool block(std::uint32_t index, std::uint8_t& length, std::uint32_t& loadAddress,
                       const std::uint8_t*& data) const = 0;
    virtual std::uint32_t checksum() const = 0;
    virtual const VersionRecord& version() const = 0;
    virtual const char* productName() const = 0;
    bool isConfigurationPackage() const { return version().configuration != kNoConfiguration; }
};

// Which of a device's three keys.
enum class KeyColumn : std::uint8_t { NwkSKey, AppSKey, AppKey };

// Lookups in the product keys list.
class IKeyStore {
public:
    virtual ~IKeyStore() = default;
    // True when some record's DevEUI equals the address.
    virtual bool hasRecord(const std::uint8_t* address) const = 0;
    // The column's key of the first matching record, or sixteen zero bytes.
    virtual void keyOf(const std::uint8_t* address, KeyColumn column, std::uint8_t out[16]) const = 0;
};

}  // namespace dorvane
