/*
 * Reads a product keys list into DeviceKeyRecord entries and answers key lookups by DevEUI. read
 * checks the file name against kKeysNamePattern and the first line against kKeysHeader. It then
 * turns each non-blank line into a record of four hex fields. find, hasRecord and keyOf scan the
 * records linearly.
 */
#include "firmware/productKeysList.h"
#include "common/hexDigit.h"

#include <cstdio>
#include <cstring>

#include "firmware/fieldScanner.h"
#include "common/textLines.h"

namespace dorvane::firmware {

// Zeroes out, then fills it two hex digits per byte. Text that is too short, or a pair holding a
// non-hex digit, stops the fill and leaves the remaining bytes zero. For example, "0A1" into 2
// bytes gives 0A 00.
void hexTextToBytes(const std::string& text, std::uint8_t* out, std::size_t size) {
    std::memset(out, 0, size);
    for (std::size_t i = 0; i < size && 2 * i + 1 < text.size(); ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return;
        out[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
}

bool ProductKeysList::read(const std::string& path, std::string& message) {
    const std::string name(fileNameOf(path));
    unsigned long number = 0;
    // The number parsed from the name is not used further; only whether the pattern matches
    // decides.
    if (std::sscanf(name.c_str(), kKeysNamePattern, &number) != 1) {
        message = kKeysUnrecognizedMessage;
        return false;
    }

    // Records are dropped only once the name is accepted. A failure from here on leaves the list
    // empty, or holding the records read before the bad line.
    records_.clear();
    TextFile file;
    if (!readTextFile(path, file)) {
        message = std::string(kKeysUnreadablePrefix) + path;
        return false;
    }
    if (file.lines.empty()) {
        message = kKeysEmptyMessage;
        return false;
    }
    const std::size_t headerLength = std::strlen(kKeysHeader);
    if (file.lines.front().compare(0, headerLength, kKeysHeader) != 0 || file.lines.front().size() < headerLength) {
        message = kKeysUnknownMessage;
        return false;
    }

    for (std::size_t i = 1; i < file.lines.size(); ++i) {
        const std::string& line = file.lines[i];
        if (line.empty()) continue;
        std::string devEui, nwkSKey, appSKey, appKey;
        // A line with fewer than four fields fails the whole read.
        if (scanFields(line.c_str(), kKeysLinePattern, {&devEui, &nwkSKey, &appSKey, &appKey}) < 4) {
            message = kKeysErroneousMessage;
            return false;
        }
        std::string address;
        address.reserve(devEui.size());
        // Colons are dropped, so "A0:00:00:00:00:00:00:01" and "A000000000000001" give the same
        // address.
        for (char c : devEui)
            if (c != ':') address += c;
        DeviceKeyRecord record;
        hexTextToBytes(address, record.devEui, sizeof record.devEui);
        hexTextToBytes(nwkSKey, record.abpNwkSKey, sizeof record.abpNwkSKey);
        hexTextToBytes(appSKey, record.abpAppSKey, sizeof record.abpAppSKey);
        hexTextToBytes(appKey, record.otaAppKey, sizeof record.otaAppKey);
        records_.push_back(record);
    }
    message.clear();
    return true;
}

const DeviceKeyRecord* ProductKeysList::find(const std::uint8_t* address) const {
    for (const DeviceKeyRecord& record : records_)
        if (std::memcmp(record.devEui, address, sizeof record.devEui) == 0) return &record;
    return nullptr;
}

bool ProductKeysList::hasRecord(const std::uint8_t* address) const { return find(address) != nullptr; }

void ProductKeysList::keyOf(const std::uint8_t* address, KeyColumn column, std::uint8_t out[16]) const {
    const DeviceKeyRecord* record = find(address);
    if (record == nullptr) {
        // An address with no record fills out with zeros.
        std::memset(out, 0, 16);
        return;
    }
    // Any column other than NwkSKey or AppSKey selects the OTA AppKey.
    const std::uint8_t* key = column == KeyColumn::NwkSKey   ? record->abpNwkSKey
                              : column == KeyColumn::AppSKey ? record->abpAppSKey
                                                             : record->otaAppKey;
    std::memcpy(out, key, 16);
}

}  // namespace dorvane::firmware
