/*
 * evaluate records each hello whose name length is acceptable, with the local time when a clock is
 * given, and then decides. An ineligible device gets No. An eligible one gets Yes and the
 * operator's connecting time-out as its minutes only while the operator authorises; otherwise it
 * gets Off. The record is put whatever the decision.
 */
#include "protocol/deviceAdmission.h"

#include <cstring>

namespace dorvane {

bool DeviceAdmission::isEligible(const Hello& hello) const {
    if (image_ == nullptr || !image_->isValid()) return false;  // no image: nothing to give
    const char* loaded = image_->productName();
    const std::size_t loadedLength = loaded != nullptr ? std::strlen(loaded) : 0;
    // The product name must match the image's name in length and byte for byte.
    if (loadedLength != hello.productNameLength || std::memcmp(loaded, hello.productName, loadedLength) != 0) {
        return false;
    }
    // Transfer mode 1 also needs a key record for the device's address.
    if (settings_.transfertMode == 1 && (keys_ == nullptr || !keys_->hasRecord(hello.address))) return false;

    const VersionRecord& v = image_->version();
    // An image with kNoConfiguration never counts a configuration difference.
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
        // Builds are compared on their low 24 bits only.
        older = (hello.build & 0xFFFFFFu) < (v.build & 0xFFFFFFu);
    }
    // Under strict update, a differing configuration counts only at the same version; an older
    // version qualifies either way.
    return (configurationDiffers && (!settings_.strictConfigurationUpdate || sameVersion)) || older;
}

AdmissionResult DeviceAdmission::evaluate(const Hello& hello) {
    // A name that is too long gets the default result, puts no record and leaves the last record
    // unchanged.
    if (hello.productNameLength > kMaxProductName) return {};
    record_ = AdmissionRecord::of(hello);
    if (localTime_ != nullptr) record_.evaluated = localTime_->now();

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
    record_.decision = decision;
    // A record that cannot be kept does not change the decision.
    records_.put(record_);
    return result;
}

}  // namespace dorvane
