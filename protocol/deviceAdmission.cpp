#include "protocol/deviceAdmission.h"

#include <cstdio>
#include <cstring>

namespace dorvane {

void DeviceAdmission::addressText(const std::uint8_t* address, char out[19]) {
    static const char kHex[] = "0123456789ABCDEF";
    out[0] = '0';
    out[1] = 'x';
    for (std::size_t i = 0; i < kAddressSize; ++i) {
        out[2 + 2 * i] = kHex[address[i] >> 4];
        out[3 + 2 * i] = kHex[address[i] & 0x0F];
    }
    out[18] = '\0';
}

void DeviceAdmission::fillRow(const Hello& hello, const char* address) {
    char text[64] = {};
    dateTime_.now(text, sizeof text);
    row_.setCell(kColTime, text);
    char name[kMaxProductName + 1];
    std::memcpy(name, hello.productName, hello.productNameLength);
    name[hello.productNameLength] = '\0';
    row_.setCell(kColType, name);
    row_.setCell(kColAddress, address);
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(hello.major));
    row_.setCell(kColMajor, text);
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(hello.minor));
    row_.setCell(kColMinor, text);
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(hello.corrective));
    row_.setCell(kColCorrective, text);
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(hello.build));
    row_.setCell(kColBuild, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<std::int16_t>(hello.configuration)));
    row_.setCell(kColConfiguration, text);
}

bool DeviceAdmission::isEligible(const Hello& hello) const {
    if (image_ == nullptr || !image_->isValid()) return false;  // no image: nothing to give
    const char* loaded = image_->productName();
    const std::size_t loadedLength = loaded != nullptr ? std::strlen(loaded) : 0;
    if (loadedLength != hello.productNameLength || std::memcmp(loaded, hello.productName, loadedLength) != 0) {
        return false;
    }
    if (settings_.transfertMode == 1 && (keys_ == nullptr || !keys_->hasRecord(hello.address))) return false;

    const VersionRecord& v = image_->version();
    const bool configurationDiffers = v.configuration != kNoConfiguration && v.configuration != hello.configuration;
    const bool sameVersion =
        hello.major == v.major && hello.minor == v.minor && hello.corrective == v.corrective && hello.build == v.build;
    bool older = false;
    if (hello.major != v.major) {
        older = hello.major < v.major;
    } else if (hello.minor != v.minor) {
        older = hello.minor < v.minor;
    } else if (hello.corrective != v.corrective) {
        older = hello.corrective < v.corrective;
    } else {
        older = (hello.build & 0xFFFFFFu) < (v.build & 0xFFFFFFu);
    }
    return (configurationDiffers && (!settings_.strictConfigurationUpdate || sameVersion)) || older;
}

AdmissionResult DeviceAdmission::evaluate(const Hello& hello) {
    if (hello.productNameLength > kMaxProductName) return {};
    char address[19];
    addressText(hello.address, address);
    fillRow(hello, address);

    AdmissionResult result;
    Decision decision = Decision::No;
    if (isEligible(hello)) {
        if (controls_.isAuthorised()) {
            decision = Decision::Yes;
            result.admitted = true;
            result.minutes = controls_.connectingTimeoutMinutes();
        } else {
            decision = Decision::Off;
        }
    }
    row_.decision = decision;
    row_.setCell(kColUpdate, decisionText(decision));
    // A row that cannot be kept does not change the decision.
    rows_.putRow(row_);
    return result;
}

}  // namespace dorvane
