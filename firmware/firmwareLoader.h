// The firmware loader: turns a firmware package (or, with the plain flag, a
// plain TI-TXT file) into the firmware image, after reading the product keys
// list when asked to. It shows nothing: it returns a success flag, always
// sets the message for the operator, and keeps the status texts that say
// what image is loaded; the caller shows them.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/fileNaming.h"
#include "firmware/firmwareImage.h"
#include "firmware/firmwareSignature.h"
#include "firmware/packageCodec.h"
#include "firmware/productCatalogue.h"
#include "firmware/productKeysList.h"
#include "protocol/firmwareAccess.h"
#include "protocol/hostSettings.h"
#include "protocol/sstp.h"

namespace dorvane::firmware {

inline constexpr const char* kLoadedMessage = "Memory loading is completed";
inline constexpr const char* kHostActiveMessage =
    "Can't load a firmware file while FOTA is in progress !!\r\n[Give Up] before reloading";
inline constexpr const char* kUnknownProductMessage = "Unknown product !!";
inline constexpr const char* kCaughtPrefix = "This exception has been catched\r\n\r\n";
inline constexpr const char* kReadFailurePrefix = "Impossible to read the file : ";
// Status panels 0 to 2 while no firmware image is loaded.
inline constexpr const char* kNoFirmwareFileText = "No firmware file loaded";
inline constexpr const char* kNoFirmwareVersionText = "No firmware version";
inline constexpr const char* kNoCfgVersionText = "No cfg version";

// Data bytes a frame carries per image block: a GWR frame (firmware
// package) has two bytes of frame number before them, a PWR frame
// (configuration package) none.
constexpr unsigned kMaxFirmwareBlock = sstp::kMaxGwrData;
constexpr unsigned kMaxConfigurationBlock = sstp::kMaxPwrData;
// Blocks with data that one transfer can number: frames and blocks are
// counted in 16 bits on the wire.
constexpr unsigned kMaxImageBlocks = 65535;

inline constexpr const char* kEmptyImageMessage = "The selected file holds no data to transfer !!";

// What the loader needs to know of the host.
class ILoaderContext {
public:
    virtual ~ILoaderContext() = default;
    // A transfer pending or running: the image must not change.
    virtual bool isHostActive() = 0;
    virtual const HostSettings& settings() = 0;
    // The flash size selector's text ("256k" unless changed).
    virtual std::string flashSizeText() = 0;
};

// The three status texts (panels 0 to 2 of the status bar) that say what
// image is loaded; the "No ..." texts while none is.
struct StatusTexts {
    std::string product = kNoFirmwareFileText;
    std::string version = kNoFirmwareVersionText;
    std::string configuration = kNoCfgVersionText;
    bool operator==(const StatusTexts&) const = default;
};
StatusTexts statusTextsFor(const std::string& displayedProductName, const FileNameVersion& version,
                           bool strictConfigurationUpdate);

class FirmwareLoader {
public:
    FirmwareLoader(ILoaderContext& context, FirmwareImage& image, const ProductCatalogue& catalogue,
                   ProductKeysList& keys)
        : context_(context), image_(image), catalogue_(catalogue), keys_(keys) {}

    // plain: the firmware file is a plain TI-TXT file (no decoding, no package
    // checks). withKeys: read the product keys list at keysPath first.
    bool load(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
              std::string& message);
    // The image as the last load left it: the loaded image's texts after a
    // success, the "No ..." texts once a load gave the image up, unchanged
    // by a load refused before it touched the image.
    const StatusTexts& statusTexts() const { return statusTexts_; }

    // The trusted public keys (TrustedKeys.txt), or null for none. With at
    // least one key every file must carry a valid signature by one of them;
    // with none a signature is checked and reported, never required. A list
    // that failed to read refuses every file with its message.
    void setTrustedKeys(const TrustedKeys* keys) { trustedKeys_ = keys; }
    // What the last load found of the file's signature (NotChecked when it
    // ended before the check).
    const SignatureCheck& signatureCheck() const { return signature_; }

private:
    enum class Step { Done, Caught, ReadFailure, Refused };
    Step run(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
             std::string& message);

    ILoaderContext& context_;
    FirmwareImage& image_;
    const ProductCatalogue& catalogue_;
    ProductKeysList& keys_;
    PackageDescrambler descrambler_;
    StatusTexts statusTexts_;
    const TrustedKeys* trustedKeys_ = nullptr;
    SignatureCheck signature_;
};

// The Open button's choice of file kind: plain when technician mode is on and
// one of the development directories exists (the list ends at its first
// empty entry, or at a failing test), else the "Software File UnJammed"
// setting.
bool openFlowPlain(const HostSettings& settings, const char* const* developmentDirectories, std::size_t count);
// The build-time list of development directories (up to four).
extern const char* const kDevelopmentDirectories[4];

}  // namespace dorvane::firmware
