#include "firmware/firmwareLoader.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "firmware/fileNaming.h"
#include "common/textLines.h"

#ifndef DORVANE_DEVELOPMENT_DIRECTORY
#define DORVANE_DEVELOPMENT_DIRECTORY ""
#endif

namespace dorvane::firmware {

const char* const kDevelopmentDirectories[4] = {DORVANE_DEVELOPMENT_DIRECTORY, "", "", ""};

namespace {

// The digest of a signed text, computed on a thread of its own while the
// loader cuts the same lines (read-only on both sides) into image blocks:
// the hash then costs next to nothing in the load's time. Without a thread
// it is computed in place. Joined before it goes, whatever way the load ends.
class DigestJob {
public:
    DigestJob() = default;
    DigestJob(const DigestJob&) = delete;
    DigestJob& operator=(const DigestJob&) = delete;
    ~DigestJob() { finish(); }

    void start(const std::vector<std::string>& lines, std::size_t count) {
        run([this, &lines, count] { ok_ = canonicalDigest(lines, count, digest_); });
    }
    // From the file's bytes, before they are split into lines.
    void start(std::string_view bytes) {
        run([this, bytes] { ok_ = canonicalDigestOfBytes(bytes, digest_); });
    }
    bool started() const { return started_; }
    // False when the digest could not be computed.
    bool finish() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }
    const ImageDigest& digest() const { return digest_; }

private:
    template <typename Work>
    void run(Work work) {
        started_ = true;
        try {
            thread_ = std::thread(work);
        } catch (...) {
            work();
        }
    }
    std::thread thread_;
    ImageDigest digest_{};
    bool ok_ = false;
    bool started_ = false;
};

const TrustedKeys kNoTrustedKeys;

}  // namespace

StatusTexts statusTextsFor(const std::string& displayedProductName, const FileNameVersion& version,
                           bool strictConfigurationUpdate) {
    StatusTexts texts;
    texts.product = displayedProductName;
    char buffer[96];
    if (version.configuration != kNoConfiguration && !strictConfigurationUpdate) {
        texts.version = " Version : Any";
    } else {
        std::snprintf(buffer, sizeof buffer, " Version : V%u.%u.%u.%lu", version.major, version.minor,
                      version.corrective, version.build);
        texts.version = buffer;
    }
    std::snprintf(buffer, sizeof buffer, " Config : I-%u", version.configuration);
    texts.configuration = buffer;
    return texts;
}

bool FirmwareLoader::load(bool plain, bool withKeys, const std::string& firmwarePath, const std::string& keysPath,
                          std::string& message) {
    Step step = Step::ReadFailure;
    std::string detail;
    try {
        step = run(plain, withKeys, firmwarePath, keysPath, detail);
    } catch (...) {
        // Out of memory on a huge file, or any other fault while reading.
        step = Step::ReadFailure;
    }
    switch (step) {
    case Step::Done:
        message = kLoadedMessage;
        return true;
    case Step::Refused:
        message = detail;
        break;
    case Step::Caught:
        message = std::string(kCaughtPrefix) + detail;
        break;
    case Step::ReadFailure:
        message = std::string(kReadFailurePrefix) + firmwarePath;
        break;
    }
    return false;
}

FirmwareLoader::Step FirmwareLoader::run(bool plain, bool withKeys, const std::string& firmwarePath,
                                         const std::string& keysPath, std::string& detail) {
    signature_ = SignatureCheck{};
    // 1. Never change the image under a pending or running transfer.
    if (context_.isHostActive()) {
        detail = kHostActiveMessage;
        return Step::Refused;
    }
    // A trusted keys list that could not be read: nothing loads unchecked.
    const TrustedKeys& trusted = trustedKeys_ != nullptr ? *trustedKeys_ : kNoTrustedKeys;
    if (!trusted.failure().empty()) {
        detail = trusted.failure();
        return Step::Refused;
    }

    // 2. The keys list comes first; when it is refused the firmware file is not read.
    if (withKeys && !keys_.read(keysPath, detail)) return Step::Refused;

    // 3. Version, build and configuration number from the file name. A part
    // that does not fit the version record fails here too, before anything
    // of the image changes.
    const std::string fileName(fileNameOf(firmwarePath));
    FileNameVersion version;
    if (!parseFirmwareFileName(fileName, version) || !versionFitsRecord(version)) {
        detail = kUndecodableNameMessage;
        return Step::Caught;
    }

    // 4. The product name is the image's from here on, found or not. The
    // image is no longer the one that was loaded, so it reads as "no image"
    // until this load completes, and the status bar no longer names it.
    image_.setValid(false);
    statusTexts_ = StatusTexts{};
    image_.setProductName(embeddedProductNameOf(fileName));
    const TEmbeddedProductObject* product = catalogue_.findProduct(image_.productName());
    if (product == nullptr) {
        detail = kUnknownProductMessage;
        return Step::Refused;
    }
    // Blocks that no frame can carry would be refused by the stack one by one.
    const unsigned blockSize = product->transferBufferSize & 0xFFu;
    const bool configurationPackage = version.configuration != kNoConfiguration;
    const unsigned maxBlock = configurationPackage ? kMaxConfigurationBlock : kMaxFirmwareBlock;
    if (blockSize == 0 || blockSize > maxBlock) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The transfer buffer size %u of product %s gives blocks of %u bytes; a %s package needs "
                      "1 to %u !!",
                      static_cast<unsigned>(product->transferBufferSize), product->embeddedProductName.c_str(),
                      blockSize, configurationPackage ? "configuration" : "firmware", maxBlock);
        detail = text;
        return Step::Refused;
    }

    // 5. Release the previous blocks.
    image_.clearBlocks();

    // 6. The file as lines. A host that requires signatures hashes a plain
    // file's text from its bytes at once, while the lines are split and cut
    // into blocks (a file that turns out unsigned is refused all the same).
    // (The job goes first when the load ends: it reads the bytes or the lines.)
    std::string bytes;
    if (!readFileBytes(firmwarePath, bytes)) return Step::ReadFailure;
    TextFile file;
    DigestJob digestJob;
    if (plain && !trusted.empty()) digestJob.start(bytes);
    file = splitLines(bytes);

    // 7. Package decoding and its checks.
    if (!plain) {
        const DecodeResult result =
            decodePackage(descrambler_, file.lines, withoutExtension(fileName), nullptr);
        if (result == DecodeResult::ReadFailure) return Step::ReadFailure;
        if (result != DecodeResult::Ok) {
            detail = decodeResultMessage(result);
            return Step::Caught;
        }
    }

    // The signature, on the text the image is built from. With trusted keys
    // a file that is unsigned, malformed or signed by another key goes no
    // further; a signature to verify is hashed while the blocks are built.
    signature_.required = !trusted.empty();
    const SignatureSearch search = findSignature(file.lines);
    if (search.found == SignatureLineRead::NotSignature) {
        signature_.state = SignatureState::Unsigned;
    } else if (search.found == SignatureLineRead::Malformed) {
        signature_.state = SignatureState::Malformed;
    } else {
        signature_.publicKey = search.line.publicKey;
        if (const TrustedKeys::Entry* entry = trusted.find(search.line.publicKey)) {
            signature_.keyName = entry->name;
        } else if (signature_.required) {
            signature_.state = SignatureState::KeyNotListed;
        }
    }
    if (signature_.required && signature_.state != SignatureState::NotChecked) {
        detail = signatureRefusalMessage(signature_.state);
        return Step::Refused;
    }
    const bool verify = search.found == SignatureLineRead::Ok && signature_.state == SignatureState::NotChecked;
    if (verify && !digestJob.started()) digestJob.start(file.lines, search.signedLines);

    // 8. Image blocks.
    if (!buildImageBlocks(file.lines, static_cast<std::uint8_t>(blockSize), image_)) return Step::ReadFailure;
    // An image without a data byte would have every device prepare (erase)
    // its memory and launch its bootloader over nothing; an image of more
    // blocks than a frame number can count would be swept for ever.
    std::uint32_t dataBlocks = 0;
    for (std::uint32_t i = 0; i < image_.builtBlockCount(); ++i) {
        std::uint8_t length = 0;
        std::uint32_t address = 0;
        const std::uint8_t* data = nullptr;
        if (image_.builtBlock(i, length, address, data) && length > 0) ++dataBlocks;
    }
    if (dataBlocks == 0) {
        detail = kEmptyImageMessage;
        return Step::Refused;
    }
    if (dataBlocks > kMaxImageBlocks) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The selected file makes %lu blocks with the transfer buffer size %u of product %s; a "
                      "transfer carries at most %u blocks !!",
                      static_cast<unsigned long>(dataBlocks), static_cast<unsigned>(product->transferBufferSize),
                      product->embeddedProductName.c_str(), kMaxImageBlocks);
        detail = text;
        return Step::Refused;
    }

    if (verify) {
        const bool verified =
            digestJob.finish() && verifyDigest(search.line.publicKey, digestJob.digest(), search.line.signature);
        signature_.state = verified ? SignatureState::Verified : SignatureState::Mismatch;
        if (!verified && signature_.required) {
            detail = kSignatureMismatchMessage;
            return Step::Refused;
        }
    }

    // 9. Checksum, version record, status texts.
    image_.setChecksum(image_.computeChecksum(context_.flashSizeText()));
    if (!image_.storeVersion(static_cast<std::uint16_t>(version.major), static_cast<std::uint16_t>(version.minor),
                             static_cast<std::uint16_t>(version.corrective),
                             static_cast<std::uint32_t>(version.build),
                             static_cast<std::uint16_t>(version.configuration))) {
        detail = kUndecodableNameMessage;  // cannot happen after the name check; kept as a guard
        return Step::Caught;
    }
    statusTexts_ =
        statusTextsFor(product->displayedProductName, version, context_.settings().strictConfigurationUpdate);

    // 10. Done.
    image_.setValid(true);
    return Step::Done;
}

bool openFlowPlain(const HostSettings& settings, const char* const* developmentDirectories, std::size_t count) {
    if (settings.technicianMode) {
        for (std::size_t i = 0; i < count; ++i) {
            const char* directory = developmentDirectories[i];
            if (directory == nullptr || directory[0] == '\0') break;  // the first empty entry ends the list
            std::error_code error;
            const bool exists = std::filesystem::exists(directory, error);
            if (error) break;
            if (exists) return true;
        }
    }
    return settings.softwareFileUnJammed;
}

}  // namespace dorvane::firmware
