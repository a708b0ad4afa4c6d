// Level: unit of the firmware signatures (libsodium's Ed25519 under them),
// and the firmware loader with a trusted keys list, on real files in a
// temporary directory.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/firmwareLoader.h"
#include "firmware/firmwareSignature.h"
#include "firmware/packageFile.h"
#include "common/textLines.h"
#include "tests/firmware/firmwareFixtures.h"

namespace dorvane::firmware {
namespace {

using test::LoaderRig;
using test::ScratchDirectory;
using test::tiTxt;

// Decodes two hex digits per byte into a vector half the string's length. A parse failure is a
// non-fatal failure that names the string, and the vector is returned anyway.
std::vector<std::uint8_t> bytesOf(const std::string& hex) {
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    EXPECT_TRUE(parseHexBytes(hex, bytes.data(), bytes.size())) << hex;
    return bytes;
}

// RFC 8032, section 7.1, TEST 1: the empty message.
TEST(FirmwareSignature, Rfc8032FirstTestVector) {
    // The seed, public key and signature are the published values for this case. The test passes
    // only if key derivation and signing reproduce them exactly.
    const auto seed = bytesOf("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const std::string publicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const std::string signatureHex =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
        "4655141438e7a100b";
    PublicKey publicKey;
    SecretKey secretKey;
    // ASSERT rather than EXPECT, because every later step needs both halves of the key pair.
    ASSERT_TRUE(keyPairFromSeed(seed.data(), publicKey, secretKey));
    EXPECT_EQ(hexText(publicKey.data(), publicKey.size()), publicHex);
    Signature signature;
    // A null pointer with length 0 passes the empty message. Ed25519 signing is deterministic, so
    // the result must match the expected hex digit for digit.
    ASSERT_TRUE(signMessage(secretKey, nullptr, 0, signature));
    EXPECT_EQ(hexText(signature.data(), signature.size()), signatureHex);
    EXPECT_TRUE(verifyMessage(publicKey, nullptr, 0, signature));
    // One bit off anywhere, or one byte of message more: no match.
    Signature flipped = signature;
    // Byte 17 lies in the first half of the 64-byte signature, and a single low bit there must be
    // enough to fail verification.
    flipped[17] ^= 0x01;
    EXPECT_FALSE(verifyMessage(publicKey, nullptr, 0, flipped));
    const std::uint8_t extra = 0;
    // A one-byte message of value zero must not verify either: the message length is part of what
    // is signed.
    EXPECT_FALSE(verifyMessage(publicKey, &extra, 1, signature));
}

// A key pair from a fixed seed.
struct Key {
    // The seed bytes run first, first+7, first+14, and so on, wrapping modulo 256. Key(1) starts
    // 1, 8, 15 and Key(100) starts 100, 107, 114, so the two give different key pairs: one the
    // list trusts and one it does not.
    explicit Key(std::uint8_t first) {
        std::uint8_t seed[kSeedBytes];
        for (std::size_t i = 0; i < kSeedBytes; ++i) seed[i] = static_cast<std::uint8_t>(first + i * 7);
        EXPECT_TRUE(keyPairFromSeed(seed, publicKey, secretKey));
    }
    // The public half is what TrustedKeys::add receives and what a signature line carries; the
    // secret half is what signLines uses.
    PublicKey publicKey;
    SecretKey secretKey;
};

// Splits the text into lines and lets signLines put a signature line after the q line, replacing
// any older one. A failure is a non-fatal expectation carrying signLines' error text.
std::vector<std::string> signedLines(const std::string& text, const Key& key) {
    std::vector<std::string> lines = splitLines(text).lines;
    std::string error;
    EXPECT_TRUE(signLines(lines, key.secretKey, error)) << error;
    return lines;
}

// CR LF by default; callers pass "\n" when they need an LF copy of the same signed lines.
std::string signedText(const std::string& text, const Key& key, const char* lineBreak = "\r\n") {
    return joinLines(signedLines(text, key), lineBreak, true);
}

TEST(FirmwareSignature, ReadsTheSignatureLine) {
    // 64 'a' digits make a 32-byte key of 0xAA. The signature's 64 zeros and 64 'F's make 32 bytes
    // of 0x00 followed by 32 bytes of 0xFF, which the byte checks below rely on.
    const std::string key(64, 'a');
    const std::string signature = std::string(64, '0') + std::string(64, 'F');
    // Malformed means the lower-case tag stands as its own word but the fields after it are wrong.
    // NotSignature means the line does not begin with that tag at all: it is run on into digits,
    // preceded by another word, in upper case, or missing.
    const struct {
        const char* what;
        std::string line;
        SignatureLineRead read;
    } cases[] = {
        {"written form", "ed25519 " + key + " " + signature, SignatureLineRead::Ok},
        {"tabs, several blanks, blanks around", "  ed25519\t" + key + "   " + signature + " \t", SignatureLineRead::Ok},
        {"upper-case digits", "ed25519 " + std::string(64, 'A') + " " + signature, SignatureLineRead::Ok},
        {"truncated signature", "ed25519 " + key + " " + signature.substr(0, 127), SignatureLineRead::Malformed},
        {"signature cut to nothing", "ed25519 " + key, SignatureLineRead::Malformed},
        {"tag alone", "ed25519", SignatureLineRead::Malformed},
        {"short key", "ed25519 " + key.substr(1) + " " + signature, SignatureLineRead::Malformed},
        {"not a digit", "ed25519 " + key + " " + signature.substr(1) + "x", SignatureLineRead::Malformed},
        {"a field more", "ed25519 " + key + " " + signature + " 00", SignatureLineRead::Malformed},
        {"tag run on into digits", "ed2551900 " + key + " " + signature, SignatureLineRead::NotSignature},
        {"other tag", "signature ed25519 " + key + " " + signature, SignatureLineRead::NotSignature},
        {"upper-case tag", "ED25519 " + key + " " + signature, SignatureLineRead::NotSignature},
        {"empty line", "", SignatureLineRead::NotSignature},
    };
    for (const auto& c : cases) {
        SignatureLine line;
        EXPECT_EQ(readSignatureLine(c.line, line), c.read) << c.what;
        // Only readable lines are checked further. The round trip through signatureLineText must
        // give back the same signature, whatever blanks or digit case the input had.
        if (c.read == SignatureLineRead::Ok) {
            EXPECT_EQ(line.publicKey[0], 0xAA) << c.what;
            EXPECT_EQ(line.signature[0], 0x00) << c.what;
            EXPECT_EQ(line.signature[63], 0xFF) << c.what;
            SignatureLine again;
            EXPECT_EQ(readSignatureLine(signatureLineText(line), again), SignatureLineRead::Ok);
            EXPECT_EQ(again.signature, line.signature);
        }
    }
}

// The canonical form: the lines up to the "q" line, each followed by LF.
TEST(FirmwareSignature, CanonicalFormEndsAtTheQLine) {
    const std::vector<std::string> lines = {"@F000", "01 02", "", "q", "after"};
    bool endFound = false;
    // Four lines are counted, "q" included and "after" excluded, and endFound reports that the q
    // line was there.
    EXPECT_EQ(signedLineCount(lines, endFound), 4u);
    EXPECT_TRUE(endFound);
    // Each counted line gets one LF, the blank line too, which gives the doubled "\n\n" in the
    // middle.
    EXPECT_EQ(canonicalText(lines, 4), "@F000\n01 02\n\nq\n");
    // Without a q line every line counts and endFound stays false; signLines refuses exactly this
    // kind of input below.
    EXPECT_EQ(signedLineCount({"@F000", "01"}, endFound), 2u);
    EXPECT_FALSE(endFound);
}

// The digest taken from a file's bytes is the one taken from its lines.
TEST(FirmwareSignature, DigestOfBytesEqualsDigestOfLines) {
    // The texts mix LF, CR LF and lone CR breaks, and include missing final breaks, no q line,
    // text after q, and lines such as " q" and "q1". The byte-level digest must split and stop
    // exactly where splitLines and signedLineCount do.
    const std::string texts[] = {
        "",
        "\n",
        "q",
        "@F000\r\n01 02\r\nq\r\nafter\r\n",
        "@F000\n01 02\nq\nafter",
        "@F000\r01 02\r\rq\r",
        "@F000\n\r\n01\r\n\nq",
        "@F000\n01 02\n",
        "@F000\r\n01 02",
        " q\nq1\r\nignored\n",
        "\r\n\r\nq\n\n",
    };
    for (const std::string& text : texts) {
        const std::vector<std::string> lines = splitLines(text).lines;
        bool endFound = false;
        ImageDigest fromLines, fromBytes;
        // endFound is not looked at here, so a text without a q line is digested whole on both
        // paths.
        ASSERT_TRUE(canonicalDigest(lines, signedLineCount(lines, endFound), fromLines));
        ASSERT_TRUE(canonicalDigestOfBytes(text, fromBytes));
        EXPECT_EQ(fromBytes, fromLines) << text;
    }
}

// One signed text and what becomes of it on the way: every case checked
// against a list that trusts key A.
TEST(FirmwareSignature, ChecksTheSignatureAgainstTheList) {
    // a is the key the list trusts; b is the key it does not.
    const Key a(1), b(100);
    // 40 bytes at 16 per line fill three data lines (16, 16, 8) and 20 bytes fill two (16, 4),
    // which accounts for the nine lines counted next.
    const std::string text = tiTxt({{0xF000, 40}, {0x1000, 20}});
    const std::vector<std::string> good = signedLines(text, a);
    ASSERT_EQ(good.size(), 9u);  // @, 3 lines, @, 2 lines, q, signature
    TrustedKeys trusted;
    std::string reason;
    // The name given here is what checkSignature reports as keyName for a match.
    ASSERT_TRUE(trusted.add("release", a.publicKey, reason)) << reason;

    // Every case starts from its own copy of the good lines with one edit applied, so the edits
    // never add up.
    auto changed = [&](auto change) {
        std::vector<std::string> lines = good;
        change(lines);
        return lines;
    };
    // Index 7 is the q line and index 8 the signature. A line after the signature still verifies
    // because only lines through q are signed. A blank added inside a data line is a mismatch
    // because lines are signed verbatim. A signature moved before q is not taken for a signature.
    // The last case takes index 3 of a one-data-line text, which is its signature line: it is
    // well-formed and by key a, but over another digest.
    const struct {
        const char* what;
        std::vector<std::string> lines;
        SignatureState state;
    } cases[] = {
        {"as signed", good, SignatureState::Verified},
        {"LF copy", splitLines(joinLines(good, "\n", true)).lines, SignatureState::Verified},
        {"CR LF copy with the upload's CR LF and blank lines after",
         splitLines(joinLines(good, "\r\n", true) + "\r\n\r\n").lines, SignatureState::Verified},
        {"a line after the signature", changed([](auto& l) { l.push_back("0123"); }), SignatureState::Verified},
        {"one data byte changed", changed([](auto& l) { l[1][0] = l[1][0] == '0' ? '1' : '0'; }),
         SignatureState::Mismatch},
        {"a line moved", changed([](auto& l) { std::swap(l[1], l[2]); }), SignatureState::Mismatch},
        {"a blank added in a data line", changed([](auto& l) { l[1] += " "; }), SignatureState::Mismatch},
        {"signed by another key", signedLines(text, b), SignatureState::KeyNotListed},
        {"unsigned", splitLines(text).lines, SignatureState::Unsigned},
        {"truncated signature", changed([](auto& l) { l[8].resize(l[8].size() - 5); }), SignatureState::Malformed},
        {"two signature lines", changed([&](auto& l) { l.push_back(l[8]); }), SignatureState::Malformed},
        {"signature line before the q line", changed([](auto& l) { std::swap(l[7], l[8]); }),
         SignatureState::Unsigned},
        {"signature of another text", changed([&](auto& l) { l[8] = signedLines(tiTxt({{0xF000, 8}}), a)[3]; }),
         SignatureState::Mismatch},
    };
    // Against a non-empty list, required is true in every case, whatever the state.
    for (const auto& c : cases) {
        const SignatureCheck check = checkSignature(c.lines, trusted);
        EXPECT_EQ(check.state, c.state) << c.what;
        EXPECT_TRUE(check.required) << c.what;
        if (c.state == SignatureState::Verified) {
            EXPECT_EQ(check.keyName, "release") << c.what;
        }
    }

    // Without a list nothing is required; a signature is still checked.
    const TrustedKeys none;
    // The list is empty, so key b is not rejected. The signature is checked against the key
    // written in its own line, and that key is reported back.
    const SignatureCheck byB = checkSignature(signedLines(text, b), none);
    EXPECT_EQ(byB.state, SignatureState::Verified);
    EXPECT_FALSE(byB.required);
    EXPECT_EQ(byB.publicKey, b.publicKey);
    // cases[4] is the changed data byte: the mismatch is still found without a list.
    EXPECT_EQ(checkSignature(cases[4].lines, none).state, SignatureState::Mismatch);
}

TEST(FirmwareSignature, SigningReplacesAnOlderSignature) {
    const Key a(1), b(100);
    // b's signature goes in right after "q", so the line after it, "kept", stays last at index 4.
    std::vector<std::string> lines = signedLines("@F000\n01 02\nq\nkept\n", b);
    ASSERT_EQ(lines.size(), 5u);
    std::string error;
    // Signing again replaces b's line instead of adding one, so the count stays five.
    ASSERT_TRUE(signLines(lines, a.secretKey, error)) << error;
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], "kept");
    SignatureLine line;
    ASSERT_EQ(readSignatureLine(lines[3], line), SignatureLineRead::Ok);
    EXPECT_EQ(line.publicKey, a.publicKey);

    std::vector<std::string> endless = {"@F000", "01 02"};
    // With no q line there is nowhere to put the signature; signing fails and leaves the lines as
    // they were.
    EXPECT_FALSE(signLines(endless, a.secretKey, error));
    EXPECT_EQ(endless.size(), 2u);
}

std::string upper(std::string text) {
    // Cast to unsigned char first: std::toupper on a negative char value is undefined.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(FirmwareSignature, ReadsTheTrustedKeysList) {
    const Key a(1), b(100);
    // 32 key bytes give the 64 hex digits that the list format expects.
    const std::string keyA = hexText(a.publicKey.data(), 32), keyB = hexText(b.publicKey.data(), 32);
    std::string identity(64, '0');
    identity[1] = '1';  // the neutral point: not a key anything can sign for
    // problem is only a prefix of the expected message, so long wording need not be written out in
    // full.
    const struct {
        const char* what;
        std::string text;
        std::size_t keys;     // when read
        const char* problem;  // nullptr: read
    } cases[] = {
        {"empty", "", 0, nullptr},
        {"blank lines and comments", "\r\n# the release keys\r\n   \r\n", 0, nullptr},
        {"two keys, CR LF, tabs and blanks", "release " + keyA + "\r\n\tlab\t" + keyB + "  \r\n", 2, nullptr},
        {"upper-case digits", "release " + upper(keyA) + "\n", 1, nullptr},
        {"key alone", keyA + "\n", 0, "Line 1 of TrustedKeys.txt is not a trusted key: a key name and 64 hexadecimal"},
        {"63 digits", "release " + keyA.substr(1) + "\n", 0, "Line 1 of TrustedKeys.txt is not a trusted key: a key"},
        {"a field more", "release " + keyA + " x\n", 0, "Line 1 of TrustedKeys.txt is not a trusted key: a key"},
        {"second line broken", "release " + keyA + "\nlab " + keyB + "z\n", 0, "Line 2 of TrustedKeys.txt"},
        {"name twice", "release " + keyA + "\nrelease " + keyB + "\n", 0, "Line 2 of TrustedKeys.txt is not a trusted "
                                                                             "key: the name release is listed twice"},
        {"key twice", "release " + keyA + "\nlab " + keyA + "\n", 0, "Line 2 of TrustedKeys.txt is not a trusted key: "
                                                                     "the key of lab is listed already as release"},
        {"not a public key", "odd " + identity + "\n", 0, "Line 1 of TrustedKeys.txt is not a trusted key: the key of "
                                                          "odd is not an Ed25519 public key"},
        {"name too long", std::string(65, 'n') + " " + keyA + "\n", 0, "Line 1 of TrustedKeys.txt is not a trusted key: "
                                                                       "a key name is 1 to 64"},
    };
    for (const auto& c : cases) {
        TrustedKeys list;
        std::string message;
        const bool read = list.parse(c.text, "TrustedKeys.txt", message);
        EXPECT_EQ(read, c.problem == nullptr) << c.what << ": " << message;
        // A failed parse keeps no keys, even when earlier lines were good; "second line broken"
        // shows this with zero entries.
        EXPECT_EQ(list.entries().size(), c.keys) << c.what;
        if (c.problem != nullptr) {
            // rfind with position 0 matches only at the start, so this is a starts-with test.
            EXPECT_EQ(message.rfind(c.problem, 0), 0u) << c.what << ": " << message;
            // failure() keeps the same text as the output message. The loader later reports it for
            // every file.
            EXPECT_EQ(list.failure(), message) << c.what;
        } else {
            EXPECT_TRUE(list.failure().empty()) << c.what;
        }
    }

    // From files: none, a directory where the file should be.
    ScratchDirectory dir;
    TrustedKeys list;
    std::string message;
    // A missing file is not an error: it reads as an empty list.
    EXPECT_TRUE(list.read((dir.path() / "TrustedKeys.txt").string(), message));
    EXPECT_TRUE(list.empty());
    // A directory at the file's path cannot be read as a file and gives the exact message checked
    // next.
    std::filesystem::create_directory(dir.path() / "TrustedKeys.txt");
    EXPECT_FALSE(list.read((dir.path() / "TrustedKeys.txt").string(), message));
    EXPECT_EQ(message, "The trusted keys list " + (dir.path() / "TrustedKeys.txt").string() + " cannot be read !!");
}

// ---- The loader with a trusted keys list.

class SignedLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // Only key a is listed, under "release"; b stays unknown to every test of this fixture.
        ASSERT_TRUE(trusted.add("release", a.publicKey, reason)) << reason;
    }
    // Checks a refusal in full: load returns false with the exact message, the image is invalid
    // with no blocks, and the product status text is back to kNoFirmwareFileText. plain chooses
    // between a plain file and a package.
    void expectRefused(const std::string& path, bool plain, const char* expected, const char* what) {
        LoaderRig rig;
        rig.loader.setTrustedKeys(&trusted);
        std::string message;
        EXPECT_FALSE(rig.load(plain, path, message)) << what;
        EXPECT_EQ(message, expected) << what;
        EXPECT_FALSE(rig.image.isValid()) << what;
        EXPECT_EQ(rig.image.blockCount(), 0u) << what;
        EXPECT_EQ(rig.loader.statusTexts().product, kNoFirmwareFileText) << what;
    }

    ScratchDirectory dir;
    Key a{1}, b{100};
    TrustedKeys trusted;
    // One block of 40 bytes, which gives three data lines of 16, 16 and 8 bytes.
    const std::string text = tiTxt({{0xF000, 40}});
};

// Signed plain files, packages (signed, then packed) and configuration
// packages load by a listed key; the check is reported.
TEST_F(SignedLoadTest, SignedFilesLoad) {
    const struct {
        const char* name;
        bool plain;
        std::string bytes;
    } files[] = {
        {"V1.2.3.4_PROD.txt", true, signedText(text, a)},
        {"V1.2.3.5_PROD.txt", true, signedText(text, a, "\n")},
        {"V1.2.3.4_PROD.qfwp", false, ""},
        {"C1.2.3.4_CONF.7.qfwp", false, ""},
    };
    for (const auto& f : files) {
        // Plain files take their own bytes, one with CR LF and one with LF breaks. Packages are
        // packed from the CR LF signed text, so the signature travels inside the packed text.
        const std::string path = f.plain ? dir.write(f.name, f.bytes) : dir.writePackage(f.name, signedText(text, a));
        LoaderRig rig;
        rig.loader.setTrustedKeys(&trusted);
        std::string message;
        EXPECT_TRUE(rig.load(f.plain, path, message)) << f.name << ": " << message;
        EXPECT_EQ(message, kLoadedMessage);
        EXPECT_TRUE(rig.image.isValid()) << f.name;
        // The loader keeps the check it made, so a caller can show which listed key signed the
        // image.
        EXPECT_EQ(rig.loader.signatureCheck().state, SignatureState::Verified) << f.name;
        EXPECT_EQ(rig.loader.signatureCheck().keyName, "release") << f.name;
        EXPECT_TRUE(rig.loader.signatureCheck().required) << f.name;
    }
}

TEST_F(SignedLoadTest, EachRefusalHasItsMessage) {
    std::vector<std::string> good = signedLines(text, a);
    // Joins the edited copy with CR LF, the same breaks that signedText writes.
    auto variant = [&](auto change) {
        std::vector<std::string> lines = good;
        change(lines);
        return joinLines(lines, "\r\n", true);
    };
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"one data byte changed", variant([](auto& l) { l[2][3] = l[2][3] == '5' ? '6' : '5'; }),
         kSignatureMismatchMessage},
        {"a line moved", variant([](auto& l) { std::swap(l[1], l[2]); }), kSignatureMismatchMessage},
        {"signed by another key", signedText(text, b), kKeyNotListedMessage},
        {"unsigned", text, kUnsignedMessage},
        {"truncated signature", variant([](auto& l) { l.back().resize(100); }), kMalformedSignatureMessage},
    };
    for (const auto& c : cases) {
        // The same file name is overwritten on every round, so each load sees only the current
        // case.
        expectRefused(dir.write("V1.2.3.4_PROD.txt", c.bytes), true, c.message, c.what);
        // The same text packed: the same refusal.
        expectRefused(dir.writePackage("V1.2.3.4_PROD.qfwp", c.bytes), false, c.message, c.what);
    }
}

// A list that could not be read refuses every file, signed or not, before
// anything of the image changes.
TEST_F(SignedLoadTest, AnUnreadableListRefusesEverything) {
    TrustedKeys broken;
    std::string message;
    // "00" is far too short for a key, so parsing fails and broken keeps its failure message.
    ASSERT_FALSE(broken.parse("release 00\n", "TrustedKeys.txt", message));
    LoaderRig rig;
    const std::string path = dir.write("V1.2.3.4_PROD.txt", signedText(text, a));
    // Loaded first without a list, so a valid image exists before the refusal.
    ASSERT_TRUE(rig.load(true, path, message)) << message;
    rig.loader.setTrustedKeys(&broken);
    EXPECT_FALSE(rig.load(true, path, message));
    EXPECT_EQ(message, broken.failure());
    EXPECT_TRUE(rig.image.isValid());  // the image loaded before stays
    // NotChecked: the list's failure stops the load before the signature is even looked at.
    EXPECT_EQ(rig.loader.signatureCheck().state, SignatureState::NotChecked);
}

// Without trusted keys every file loads as before, signed or not, and what
// the signature says is only reported.
TEST_F(SignedLoadTest, WithoutTrustedKeysEverythingLoadsAsBefore) {
    const TrustedKeys empty;
    std::vector<std::string> tampered = signedLines(text, a);
    // Flips the first digit of the first data line between '0' and '1', so the signature no longer
    // matches.
    tampered[1][0] = tampered[1][0] == '0' ? '1' : '0';
    const struct {
        const char* what;
        std::string bytes;
        SignatureState state;
    } cases[] = {
        {"unsigned", text, SignatureState::Unsigned},
        {"signed", signedText(text, b), SignatureState::Verified},
        {"signature does not match", joinLines(tampered, "\r\n", true), SignatureState::Mismatch},
        {"malformed", text + "ed25519 00\r\n", SignatureState::Malformed},
    };
    // A null list pointer and an empty list must behave alike.
    for (const TrustedKeys* list : {static_cast<const TrustedKeys*>(nullptr), &empty}) {
        for (const auto& c : cases) {
            LoaderRig rig;
            rig.loader.setTrustedKeys(list);
            std::string message;
            EXPECT_TRUE(rig.load(true, dir.write("V1.2.3.4_PROD.txt", c.bytes), message)) << c.what << message;
            EXPECT_EQ(rig.image.blockCount(), 3u) << c.what;  // 16 + 16 + 8
            EXPECT_EQ(rig.loader.signatureCheck().state, c.state) << c.what;
            // required stays false and keyName empty even for a verified file: names come only
            // from listed keys.
            EXPECT_FALSE(rig.loader.signatureCheck().required) << c.what;
            EXPECT_TRUE(rig.loader.signatureCheck().keyName.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace dorvane::firmware
