/*
 * Reads and writes the signature line that follows a TI-TXT text's "q" line. It hashes the text's
 * canonical form with BLAKE2b-512 and signs or verifies that digest with Ed25519 through
 * libsodium, and it reads the list of trusted public keys. findSignature locates the line with
 * signedLineCount and readSignatureLine; checkSignature then looks the line's key up in
 * TrustedKeys and feeds canonicalDigest into verifyDigest, while signLines runs the same steps to
 * write a signature. Every libsodium call goes through signatureLibraryReady first, so the library
 * is initialised once before any use, and each crypto helper returns false when it cannot be.
 */
#include "firmware/firmwareSignature.h"

#include <sodium.h>

#include <cstring>
#include <filesystem>

#include "common/textLines.h"
#include "common/hexDigit.h"

namespace dorvane::firmware {

namespace {

// Must stay equal to the length of kSignatureTag: readSignatureLine compares and then skips
// exactly this many characters.
constexpr std::size_t kTagLength = 7;  // "ed25519"

// Only space and tab separate fields; any other character, CR included, belongs to a field.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The next field of blank-separated text from `at`; empty at the end.
std::string_view nextField(std::string_view text, std::size_t& at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    // Leading blanks are skipped by now; e.g. "  ab cd" from 0 gives "ab" and leaves at on the
    // blank at 4, so the next call gives "cd".
    const std::size_t start = at;
    while (at < text.size() && !isBlank(text[at])) ++at;
    return text.substr(start, at - start);
}

// ASCII control characters including DEL; bytes from 0x80 up are not control characters here, so a
// key name may hold them.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// Two lowercase digits per byte, high nibble first: 0xA7 gives "a7", so count bytes give 2*count
// characters.
std::string hexText(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool parseHexBytes(std::string_view text, std::uint8_t* bytes, std::size_t count) {
    // A field one digit short or long fails before any byte is written; a bad digit later on may
    // leave bytes partly written.
    if (text.size() != count * 2) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // E.g. "A7": 10*16 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

SignatureLineRead readSignatureLine(std::string_view line, SignatureLine& out) {
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    // With at equal to line.size() an empty piece is compared and fails, so an empty or all-blank
    // line reads as NotSignature.
    if (line.compare(at, kTagLength, kSignatureTag) != 0) return SignatureLineRead::NotSignature;
    at += kTagLength;
    // "ed25519" must stand alone: a line such as "ed2551900" is no signature line.
    if (at < line.size() && !isBlank(line[at])) return SignatureLineRead::NotSignature;
    // Exactly two fields must follow the tag: a third makes the line Malformed, and a missing one
    // is empty and fails the length check in parseHexBytes.
    const std::string_view key = nextField(line, at);
    const std::string_view signature = nextField(line, at);
    const std::string_view extra = nextField(line, at);
    SignatureLine read;
    if (!extra.empty() || !parseHexBytes(key, read.publicKey.data(), read.publicKey.size()) ||
        !parseHexBytes(signature, read.signature.data(), read.signature.size()))
        return SignatureLineRead::Malformed;
    // out is written only on Ok, so a Malformed line leaves the caller's value as it was.
    out = read;
    return SignatureLineRead::Ok;
}

std::string signatureLineText(const SignatureLine& line) {
    return std::string(kSignatureTag) + " " + hexText(line.publicKey.data(), line.publicKey.size()) + " " +
           hexText(line.signature.data(), line.signature.size());
}

// Only a "q" in the first column ends the text. E.g. {"@4400", "31 40", "q", "ed25519 ..."} gives
// 3 with endFound true.
std::size_t signedLineCount(const std::vector<std::string>& lines, bool& endFound) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] == 'q') {
            endFound = true;
            return i + 1;
        }
    }
    endFound = false;
    return lines.size();
}

SignatureSearch findSignature(const std::vector<std::string>& lines) {
    SignatureSearch search;
    bool endFound = false;
    search.signedLines = signedLineCount(lines, endFound);
    if (!endFound) return search;  // nothing follows the text: unsigned
    // Only lines after the "q" line are searched, and untagged ones are skipped, so other trailing
    // lines may stand around the signature line.
    for (std::size_t i = search.signedLines; i < lines.size(); ++i) {
        SignatureLine line;
        const SignatureLineRead read = readSignatureLine(lines[i], line);
        if (read == SignatureLineRead::NotSignature) continue;
        // A second tagged line counts whether or not either one is well-formed.
        if (search.found != SignatureLineRead::NotSignature) {
            // Two signature lines: which one counts would be a guess.
            search.found = SignatureLineRead::Malformed;
            return search;
        }
        search.found = read;
        search.line = line;
        search.lineIndex = i;
    }
    return search;
}

bool signatureLibraryReady() {
    // The local static is initialised once, on the first call; sodium_init returns 0, or 1 when
    // already done, and -1 on failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

namespace {

// BLAKE2b-512 over lines given one at a time, each followed by LF; lines are
// gathered into a buffer so that the hash sees large pieces.
class CanonicalHasher {
public:
    // An unkeyed state with a 64-byte output; begin must succeed before line or end is called.
    bool begin() { return signatureLibraryReady() && crypto_generichash_init(&state_, nullptr, 0, kImageDigestBytes) == 0; }
    void line(const char* data, std::size_t length) {
        // When a line and its LF do not fit the rest of the buffer, the buffer is hashed first, so
        // bytes reach the hash in order.
        if (length + 1 > sizeof buffer_ - used_) {
            flush();
            // A line longer than the whole buffer is hashed directly and its LF goes into the
            // emptied buffer. E.g. a 20000-byte line: flush, hash 20000 bytes, buffer holds "\n".
            if (length + 1 > sizeof buffer_) {
                crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(data), length);
                buffer_[used_++] = '\n';
                return;
            }
        }
        std::memcpy(buffer_ + used_, data, length);
        used_ += length;
        buffer_[used_++] = '\n';
    }
    bool end(ImageDigest& digest) {
        // Bytes still buffered must be hashed before final, or the last lines would be left out of
        // the digest.
        flush();
        return crypto_generichash_final(&state_, digest.data(), digest.size()) == 0;
    }

private:
    void flush() {
        if (used_ > 0) crypto_generichash_update(&state_, buffer_, used_);
        used_ = 0;
    }
    crypto_generichash_state state_;
    unsigned char buffer_[16384];
    std::size_t used_ = 0;
};

}  // namespace

bool canonicalDigest(const std::vector<std::string>& lines, std::size_t count, ImageDigest& digest) {
    CanonicalHasher hasher;
    // A count beyond the lines is refused, not clamped; count 0 gives the digest of empty input.
    if (count > lines.size() || !hasher.begin()) return false;
    for (std::size_t i = 0; i < count; ++i) hasher.line(lines[i].data(), lines[i].size());
    return hasher.end(digest);
}

bool canonicalDigestOfBytes(std::string_view bytes, ImageDigest& digest) {
    CanonicalHasher hasher;
    if (!hasher.begin()) return false;
    // Lines as splitLines cuts them, without copying them.
    std::size_t at = 0;
    std::string_view line;
    std::string_view lineBreak;
    while (nextLine(bytes, at, line, lineBreak)) {
        hasher.line(line.data(), line.size());
        // The "q" line is hashed before the loop stops, matching signedLineCount; without a "q"
        // line every line is hashed.
        if (!line.empty() && line.front() == 'q') break;
    }
    return hasher.end(digest);
}

std::string canonicalText(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    // Unlike canonicalDigest, a count beyond the lines is clamped.
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
        text += lines[i];
        text += '\n';
    }
    return text;
}

namespace {

// The message the signature covers: the context text, then the digest.
std::vector<unsigned char> signedMessage(const ImageDigest& digest) {
    // The context goes in without its terminating NUL, so the 64 digest bytes follow its last
    // character directly.
    const std::size_t contextLength = std::strlen(kSignatureContext);
    std::vector<unsigned char> message(contextLength + digest.size());
    std::memcpy(message.data(), kSignatureContext, contextLength);
    std::memcpy(message.data() + contextLength, digest.data(), digest.size());
    return message;
}

}  // namespace

bool signMessage(const SecretKey& secretKey, const std::uint8_t* message, std::size_t length, Signature& signature) {
    if (!signatureLibraryReady()) return false;
    return crypto_sign_detached(signature.data(), nullptr, message, length, secretKey.data()) == 0;
}

bool verifyMessage(const PublicKey& publicKey, const std::uint8_t* message, std::size_t length,
                   const Signature& signature) {
    if (!signatureLibraryReady()) return false;
    // True only when libsodium accepts this signature for this exact message and key.
    return crypto_sign_verify_detached(signature.data(), message, length, publicKey.data()) == 0;
}

bool signDigest(const SecretKey& secretKey, const ImageDigest& digest, Signature& signature) {
    const std::vector<unsigned char> message = signedMessage(digest);
    return signMessage(secretKey, message.data(), message.size(), signature);
}

bool verifyDigest(const PublicKey& publicKey, const ImageDigest& digest, const Signature& signature) {
    // Must build the message as signDigest does, context first, or no signature would verify.
    const std::vector<unsigned char> message = signedMessage(digest);
    return verifyMessage(publicKey, message.data(), message.size(), signature);
}

bool makeKeyPair(PublicKey& publicKey, SecretKey& secretKey) {
    if (!signatureLibraryReady()) return false;
    return crypto_sign_keypair(publicKey.data(), secretKey.data()) == 0;
}

bool keyPairFromSeed(const std::uint8_t seed[kSeedBytes], PublicKey& publicKey, SecretKey& secretKey) {
    if (!signatureLibraryReady()) return false;
    // The same seed always gives the same pair.
    return crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed) == 0;
}

bool signLines(std::vector<std::string>& lines, const SecretKey& secretKey, std::string& error) {
    bool endFound = false;
    const std::size_t count = signedLineCount(lines, endFound);
    if (!endFound) {
        error = "the text has no line that begins with \"q\": it has no end to sign up to";
        return false;
    }
    // Older signatures go, well-formed or not.
    std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = count; i < lines.size(); ++i) {
        SignatureLine old;
        // Malformed tagged lines are dropped as well: only NotSignature lines are kept.
        if (readSignatureLine(lines[i], old) == SignatureLineRead::NotSignature) kept.push_back(lines[i]);
    }
    ImageDigest digest;
    SignatureLine line;
    // The secret key is the seed followed by the public key, so the public key is the bytes after
    // the seed.
    std::memcpy(line.publicKey.data(), secretKey.data() + kSeedBytes, kPublicKeyBytes);
    // The digest covers the first count lines of kept, the same as the input's, since only lines
    // after count were filtered.
    if (!canonicalDigest(kept, count, digest) || !signDigest(secretKey, digest, line.signature)) {
        error = "the signature library failed";
        return false;
    }
    // Goes right after the "q" line, before other trailing lines: {"q", "x"} becomes {"q",
    // "ed25519 ...", "x"}.
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(count), signatureLineText(line));
    // lines changes only on success; on failure it stays as given.
    lines = std::move(kept);
    return true;
}

// ---- Trusted keys.

bool readTrustedKeyLine(std::string_view line, std::string& name, PublicKey& key) {
    std::size_t at = 0;
    const std::string_view nameField = nextField(line, at);
    const std::string_view keyField = nextField(line, at);
    const std::string_view extra = nextField(line, at);
    // An empty name or a third field fails; a missing key field is empty and fails parseHexBytes.
    if (nameField.empty() || !extra.empty()) return false;
    PublicKey read;
    if (!parseHexBytes(keyField, read.data(), read.size())) return false;
    // name and key are set only when the whole line has read.
    name.assign(nameField);
    key = read;
    return true;
}

std::string trustedKeyLineText(std::string_view name, const PublicKey& key) {
    return std::string(name) + " " + hexText(key.data(), key.size());
}

const TrustedKeys::Entry* TrustedKeys::find(const PublicKey& key) const {
    // Linear search over all 32 bytes; add refuses duplicate keys, so at most one entry matches.
    for (const Entry& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

bool TrustedKeys::add(std::string_view name, const PublicKey& key, std::string& reason) {
    if (name.empty() || name.size() > kMaxKeyNameLength) {
        reason = "a key name is 1 to 64 characters long";
        return false;
    }
    for (char c : name) {
        if (isControl(static_cast<unsigned char>(c)) || isBlank(c)) {
            reason = "a key name holds no blank and no control character";
            return false;
        }
    }
    // Each entry is checked against earlier ones, so the first of two equal names or keys is kept
    // and the later refused.
    for (const Entry& e : entries_) {
        if (e.name == name) {
            reason = "the name " + std::string(name) + " is listed twice";
            return false;
        }
        if (e.key == key) {
            reason = "the key of " + std::string(name) + " is listed already as " + e.name;
            return false;
        }
    }
    // libsodium's check that the 32 bytes encode a valid curve point; if the library cannot start,
    // every key is refused.
    if (!signatureLibraryReady() || crypto_core_ed25519_is_valid_point(key.data()) != 1) {
        reason = "the key of " + std::string(name) + " is not an Ed25519 public key";
        return false;
    }
    entries_.push_back(Entry{std::string(name), key});
    return true;
}

bool TrustedKeys::parse(std::string_view text, std::string_view source, std::string& message) {
    // Starts empty, so a parse never merges with an earlier list.
    clear();
    const TextFile file = splitLines(text);
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const std::string& line = file.lines[i];
        std::size_t at = 0;
        while (at < line.size() && isBlank(line[at])) ++at;
        // "#" starts a comment only as the first non-blank character.
        if (at == line.size() || line[at] == '#') continue;
        std::string name;
        PublicKey key;
        std::string reason;
        if (!readTrustedKeyLine(line, name, key)) {
            reason = "a key name and 64 hexadecimal digits are expected";
        } else if (add(name, key, reason)) {
            continue;
        }
        // i + 1 numbers lines from 1, as an editor shows them.
        message = "Line " + std::to_string(i + 1) + " of " + std::string(source) + " is not a trusted key: " + reason +
                  " !!";
        // One bad line drops every key read so far, while failure_ keeps the message.
        entries_.clear();
        failure_ = message;
        return false;
    }
    message.clear();
    failure_.clear();
    return true;
}

bool TrustedKeys::read(const std::string& path, std::string& message) {
    clear();
    std::error_code error;
    // The error_code overload does not throw; an error here, such as denied access, is handled as
    // an unreadable file, not an absent one.
    const bool exists = std::filesystem::exists(path, error);
    // Only a file known to be absent gives the empty list that makes signatures optional.
    if (!error && !exists) {
        message.clear();
        return true;
    }
    std::string bytes;
    if (error || !readFileBytes(path, bytes)) {
        message = "The trusted keys list " + path + " cannot be read !!";
        failure_ = message;
        return false;
    }
    return parse(bytes, path, message);
}

// ---- The check.

const char* signatureRefusalMessage(SignatureState state) {
    switch (state) {
    case SignatureState::Unsigned: return kUnsignedMessage;
    case SignatureState::Malformed: return kMalformedSignatureMessage;
    case SignatureState::KeyNotListed: return kKeyNotListedMessage;
    case SignatureState::Mismatch: return kSignatureMismatchMessage;
    case SignatureState::NotChecked:
    case SignatureState::Verified: break;
    }
    return "";
}

SignatureCheck checkSignature(const std::vector<std::string>& lines, const TrustedKeys& keys) {
    SignatureCheck check;
    // Whether a signature is required depends only on the list holding a key.
    check.required = !keys.empty();
    const SignatureSearch search = findSignature(lines);
    if (search.found == SignatureLineRead::NotSignature) {
        check.state = SignatureState::Unsigned;
        return check;
    }
    if (search.found == SignatureLineRead::Malformed) {
        check.state = SignatureState::Malformed;
        return check;
    }
    check.publicKey = search.line.publicKey;
    // With an empty list an unlisted key is still verified against itself, so Verified then shows
    // only that the line's own key made the signature.
    if (const TrustedKeys::Entry* entry = keys.find(check.publicKey)) {
        check.keyName = entry->name;
    } else if (check.required) {
        check.state = SignatureState::KeyNotListed;
        return check;
    }
    ImageDigest digest;
    // A digest that cannot be made ends as Mismatch too.
    const bool verified = canonicalDigest(lines, search.signedLines, digest) &&
                          verifyDigest(check.publicKey, digest, search.line.signature);
    check.state = verified ? SignatureState::Verified : SignatureState::Mismatch;
    return check;
}

}  // namespace dorvane::firmware
