// Signed firmware: an Ed25519 signature (libsodium) carried inside the TI-TXT
// text, on a line after the "q" line, and the list of trusted public keys.
//
// The signature line is
//     ed25519 <public key: 64 hexadecimal digits> <signature: 128 hexadecimal digits>
// with blanks between the fields. It holds only characters that a firmware
// package may carry (digits, A-F, a-f, blank), so a signed text packs as it
// is, and a host that does not check signatures ignores it like every line
// after the "q" line.
//
// What is signed is the canonical form of the text: the lines the image
// builder reads (up to and including the first line that begins with "q"),
// each without its line end and each followed by LF, so that CR LF or LF,
// and a line break added at the end, change nothing. The canonical form is
// hashed with BLAKE2b-512 and the signature is Ed25519 over the context text
// kSignatureContext followed by that 64-byte digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::firmware {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kSecretKeyBytes = 64;  // seed followed by the public key
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kImageDigestBytes = 64;
constexpr std::size_t kMaxKeyNameLength = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using SecretKey = std::array<std::uint8_t, kSecretKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;
using ImageDigest = std::array<std::uint8_t, kImageDigestBytes>;

inline constexpr const char* kSignatureTag = "ed25519";
// Put in front of the digest before signing: a signature made for a
// firmware image means nothing anywhere else.
inline constexpr const char* kSignatureContext = "Dorvane firmware image, BLAKE2b-512 of the canonical TI-TXT text\n";
inline constexpr const char* kTrustedKeysFileName = "TrustedKeys.txt";

// The loader's refusals when TrustedKeys.txt lists at least one key.
inline constexpr const char* kUnsignedMessage = "The selected file is not signed !!";
inline constexpr const char* kMalformedSignatureMessage = "The signature line of the selected file is malformed !!";
inline constexpr const char* kKeyNotListedMessage =
    "The selected file is signed by a key that TrustedKeys.txt does not list !!";
inline constexpr const char* kSignatureMismatchMessage =
    "The signature of the selected file does not match its content !!";

// Lowercase hexadecimal text of bytes, and back (either case; false unless
// the text is exactly two digits per byte).
std::string hexText(const std::uint8_t* bytes, std::size_t count);
bool parseHexBytes(std::string_view text, std::uint8_t* bytes, std::size_t count);

// ---- The signature line.
struct SignatureLine {
    PublicKey publicKey{};
    Signature signature{};
};

enum class SignatureLineRead {
    NotSignature,  // the line does not begin with the tag: some other line
    Malformed,     // it begins with the tag but is not a whole signature line (truncated, bad digits, extra fields)
    Ok,
};

// Reads one line (without its line end). Blanks and tabs separate the
// fields; blanks before and after the line are allowed.
SignatureLineRead readSignatureLine(std::string_view line, SignatureLine& out);
// The line as the signing tool writes it.
std::string signatureLineText(const SignatureLine& line);

// ---- The text.
// The number of lines the image builder reads: up to and including the first
// line that begins with "q"; all of them when there is none (endFound false).
std::size_t signedLineCount(const std::vector<std::string>& lines, bool& endFound);

// Where the signature of a text stands: after the "q" line, exactly one line
// that reads as a signature line. Two of them read as malformed.
struct SignatureSearch {
    SignatureLineRead found = SignatureLineRead::NotSignature;  // NotSignature: unsigned
    SignatureLine line;
    std::size_t lineIndex = 0;    // of the signature line, when found
    std::size_t signedLines = 0;  // lines of the canonical form
};
SignatureSearch findSignature(const std::vector<std::string>& lines);

// libsodium ready (initialised once); false when it cannot be.
bool signatureLibraryReady();

// BLAKE2b-512 of the canonical form of the first `count` lines.
bool canonicalDigest(const std::vector<std::string>& lines, std::size_t count, ImageDigest& digest);
// The same digest straight from a file's bytes, its lines split at CR, LF
// or CR LF as splitLines splits them, up to and including the first line that
// begins with "q" (all lines when there is none): the loader starts it before
// the lines are split.
bool canonicalDigestOfBytes(std::string_view bytes, ImageDigest& digest);
// The canonical form itself (for the tools and the tests).
std::string canonicalText(const std::vector<std::string>& lines, std::size_t count);

// Ed25519 over any message, as libsodium makes and checks it.
bool signMessage(const SecretKey& secretKey, const std::uint8_t* message, std::size_t length, Signature& signature);
bool verifyMessage(const PublicKey& publicKey, const std::uint8_t* message, std::size_t length,
                   const Signature& signature);
// Over the context text and the digest.
bool signDigest(const SecretKey& secretKey, const ImageDigest& digest, Signature& signature);
bool verifyDigest(const PublicKey& publicKey, const ImageDigest& digest, const Signature& signature);

// A new key pair; the secret key is the seed followed by the public key.
bool makeKeyPair(PublicKey& publicKey, SecretKey& secretKey);
// The pair that a 32-byte seed gives.
bool keyPairFromSeed(const std::uint8_t seed[kSeedBytes], PublicKey& publicKey, SecretKey& secretKey);

// Signs TI-TXT lines in place: the signature line goes right after the "q"
// line, and every line after the "q" line that begins with the tag (an older
// signature) is removed. False with a reason when the text has no "q" line.
bool signLines(std::vector<std::string>& lines, const SecretKey& secretKey, std::string& error);

// ---- The list of trusted public keys: TrustedKeys.txt, one
// "<name> <64 hexadecimal digits>" a line. Blank lines and lines that begin
// with "#" are skipped.
class TrustedKeys {
public:
    struct Entry {
        std::string name;
        PublicKey key{};
    };

    // An absent file is an empty list (true). A file that exists but cannot
    // be read, or a line that is not a key line, is a failure: false with a
    // message, and the list holds no key.
    bool read(const std::string& path, std::string& message);
    // The same from text; `source` names it in the messages.
    bool parse(std::string_view text, std::string_view source, std::string& message);

    bool empty() const { return entries_.empty(); }
    // The message of the last failed read or parse; empty after a success.
    // A list that failed to read holds no key but must not be taken for an
    // empty one: the loader refuses every file with this message.
    const std::string& failure() const { return failure_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(const PublicKey& key) const;
    // False (with a reason) for a name or key already listed, a name that
    // is empty, too long or holds a blank or control character, or a key
    // that is not an Ed25519 public key.
    bool add(std::string_view name, const PublicKey& key, std::string& reason);
    void clear() {
        entries_.clear();
        failure_.clear();
    }

private:
    std::vector<Entry> entries_;
    std::string failure_;
};

// One line of the list: false when it is not "<name> <64 hexadecimal digits>".
bool readTrustedKeyLine(std::string_view line, std::string& name, PublicKey& key);
// The line that lists a key, as the key generator prints it.
std::string trustedKeyLineText(std::string_view name, const PublicKey& key);

// ---- What the check of one text found.
enum class SignatureState {
    NotChecked,    // the load ended before the check
    Unsigned,
    Malformed,
    KeyNotListed,  // only with a list of at least one key
    Mismatch,
    Verified,      // by a listed key, or (with an empty list) by the key on the line
};

struct SignatureCheck {
    SignatureState state = SignatureState::NotChecked;
    PublicKey publicKey{};  // the key on the signature line, when one was read
    std::string keyName;    // its name in the list, when listed
    bool required = false;  // the list held at least one key
};

// The loader's message for a refusal of this state; empty for Verified and
// NotChecked.
const char* signatureRefusalMessage(SignatureState state);

// Checks the lines against the list, in one go (the loader splits the same
// steps to hash while it builds the image).
SignatureCheck checkSignature(const std::vector<std::string>& lines, const TrustedKeys& keys);

}  // namespace dorvane::firmware
