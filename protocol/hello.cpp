/*
 * Copies a hello into an admission record's own fixed storage, leaving the decision and evaluation
 * time at their defaults.
 */
#include "protocol/hello.h"

#include <cstring>

namespace dorvane {

AdmissionRecord AdmissionRecord::of(const Hello& hello) {
    AdmissionRecord r;
    if (hello.address != nullptr) std::memcpy(r.address, hello.address, kAddressSize);
    r.major = hello.major;
    r.minor = hello.minor;
    r.corrective = hello.corrective;
    r.build = hello.build;
    r.configuration = hello.configuration;
    // A 200-byte name gives n = 128, and the array has 129 slots, so the terminator always fits.
    const std::uint8_t n = hello.productNameLength <= kMaxProductName ? hello.productNameLength : kMaxProductName;
    if (hello.productName != nullptr && n > 0) std::memcpy(r.productName, hello.productName, n);
    r.productName[n] = '\0';
    r.productNameLength = n;
    return r;
}

}  // namespace dorvane
