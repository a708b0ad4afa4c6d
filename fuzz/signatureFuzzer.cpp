// The signature line's reader and the trusted keys list's, on any text:
// every line read as a signature line and as a trusted key line (a line read
// must write back to itself), the text checked against a list of one key,
// then signed with that key and checked again (it must verify whenever the
// text has a "q" line), the digest from the bytes compared with the one
// from the lines, and the whole input read as TrustedKeys.txt.
// Input: the text.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmwareSignature.h"
#include "common/textLines.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvane::firmware;
    static const struct Fixed {
        Fixed() {
            std::uint8_t seed[kSeedBytes];
            for (std::size_t i = 0; i < kSeedBytes; ++i) seed[i] = static_cast<std::uint8_t>(0x40 + i);
            if (!keyPairFromSeed(seed, publicKey, secretKey)) __builtin_trap();
            std::string reason;
            if (!list.add("fuzz", publicKey, reason)) __builtin_trap();
        }
        PublicKey publicKey;
        SecretKey secretKey;
        TrustedKeys list;
    } fixed;

    dorvane::fuzz::ByteReader in(data, size);
    const std::string_view text = in.rest();
    std::vector<std::string> lines = dorvane::splitLines(text).lines;

    for (const std::string& line : lines) {
        SignatureLine read;
        if (readSignatureLine(line, read) == SignatureLineRead::Ok) {
            SignatureLine again;
            if (readSignatureLine(signatureLineText(read), again) != SignatureLineRead::Ok) __builtin_trap();
            if (again.publicKey != read.publicKey || again.signature != read.signature) __builtin_trap();
        }
        std::string name;
        PublicKey key;
        if (readTrustedKeyLine(line, name, key)) {
            std::string nameAgain;
            PublicKey keyAgain;
            if (!readTrustedKeyLine(trustedKeyLineText(name, key), nameAgain, keyAgain)) __builtin_trap();
            if (nameAgain != name || keyAgain != key) __builtin_trap();
        }
    }

    // The digest from the bytes is the one from the lines (the fuzzer's
    // own split drops a last empty line, as the program's does).
    {
        bool end = false;
        ImageDigest fromLines, fromBytes;
        if (!canonicalDigest(lines, signedLineCount(lines, end), fromLines) ||
            !canonicalDigestOfBytes(text, fromBytes) || fromLines != fromBytes)
            __builtin_trap();
    }

    // Nothing but the fixed key's own signature verifies against the list.
    const SignatureCheck before = checkSignature(lines, fixed.list);
    if (before.state == SignatureState::Verified && before.publicKey != fixed.publicKey) __builtin_trap();

    std::string error;
    bool endFound = false;
    signedLineCount(lines, endFound);
    const bool signedOk = signLines(lines, fixed.secretKey, error);
    if (signedOk != endFound) __builtin_trap();
    if (signedOk) {
        const SignatureCheck after = checkSignature(lines, fixed.list);
        if (after.state != SignatureState::Verified || after.keyName != "fuzz") __builtin_trap();
    }

    TrustedKeys list;
    std::string message;
    if (list.parse(text, "TrustedKeys.txt", message)) {
        for (const TrustedKeys::Entry& e : list.entries())
            if (list.find(e.key) != &e) __builtin_trap();
    } else if (message.empty() || list.failure() != message || !list.empty()) {
        __builtin_trap();
    }
    return 0;
}
