// dorvane-package: makes, reads and checks firmware packages.
//
//   dorvane-package pack TEXT.txt --product NAME --version MA.MI.CO.BUILD
//                        [--configuration N] [--directory DIR] [--header HEX]
//   dorvane-package pack TEXT.txt --output PATH/NAME.qfwp [--header HEX]
//   dorvane-package unpack PACKAGE.qfwp [--output TEXT.txt] [--trusted TrustedKeys.txt]
//   dorvane-package inspect FILE [--buffer N | --catalogue DIR] [--plain]
//                        [--flash 256k] [--strict] [--trusted TrustedKeys.txt]
//   dorvane-package keygen NAME
//   dorvane-package sign --key NAME.key TEXT.txt
//
// pack encodes a TI-TXT file into a package named by the V-type convention
// (V1.2.3.4_PROD.qfwp) or, with --configuration, the C-type convention
// (C1.2.3.4_PROD.12.qfwp); a signature line in the text goes into the package
// with it. unpack gives the TI-TXT text back. inspect runs the host's firmware
// loader on the file and prints what it loaded, or its refusal exactly as the
// operator would see it. unpack and inspect say whether the text is signed,
// by which key, and whether the signature verifies; with --trusted they take
// only what a host with that trusted keys list takes.
// keygen makes a signing key: the secret key in NAME.key (readable by its
// owner only), the line for TrustedKeys.txt on standard output. sign adds the
// signature line to a TI-TXT file in place, replacing an older one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "firmware/fileNaming.h"
#include "firmware/firmwareLoader.h"
#include "firmware/firmwareSignature.h"
#include "firmware/packageFile.h"
#include "common/fileReplace.h"
#include "common/textLines.h"

using namespace dorvane;
using namespace dorvane::firmware;

namespace {

// Exit status 1 means the command ran but refused or failed (unreadable input, a bad package, a
// failed write, a signature refused under --trusted). Status 2 is returned only through usage(),
// for a malformed command line; 0 is success.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage:\n"
    "  dorvane-package pack TEXT.txt --product NAME --version MA.MI.CO.BUILD [--configuration N]\n"
    "                       [--directory DIR] [--header HEX]\n"
    "  dorvane-package pack TEXT.txt --output PATH/NAME.qfwp [--header HEX]\n"
    "  dorvane-package unpack PACKAGE.qfwp [--output TEXT.txt] [--trusted TrustedKeys.txt]\n"
    "  dorvane-package inspect FILE [--buffer N | --catalogue DIR] [--plain] [--flash TEXT] [--strict]\n"
    "                          [--trusted TrustedKeys.txt]\n"
    "  dorvane-package keygen NAME\n"
    "  dorvane-package sign --key NAME.key TEXT.txt\n"
    "  dorvane-package --help | --version\n";

// Prints the optional problem, then the full usage text, both on standard error. It returns
// kExitUsage so that callers can write "return usage(...)"; main passes nullptr when no command is
// given at all.
int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "dorvane-package: %s\n", problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// All options of all commands share one struct. Each command reads only the fields it needs, and
// silently ignores the rest (for example --key given to pack). flash starts as "256k" so that
// inspect always has a flash size text.
struct Options {
    std::vector<std::string> positional;
    std::string product, version, configuration, directory, header, output, buffer, catalogue, trusted, key;
    std::string flash = "256k";
    bool plain = false;
    bool strict = false;
};

// Starts at argv[2] because argv[1] is the command that main dispatches on. An option given twice
// keeps its last value. The word after a value option is always taken as its value, even if it
// begins with '-'. There is no "--" terminator, so a positional argument cannot itself start with
// '-'.
bool parseOptions(int argc, char** argv, Options& o, std::string& problem) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing the shared loop index i, so the value is not
        // seen again as a positional argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "--product") {
            if (!value(o.product)) return false;
        } else if (arg == "--version") {
            if (!value(o.version)) return false;
        } else if (arg == "--configuration") {
            if (!value(o.configuration)) return false;
        } else if (arg == "--directory") {
            if (!value(o.directory)) return false;
        } else if (arg == "--header") {
            if (!value(o.header)) return false;
        } else if (arg == "--output" || arg == "-o") {
            if (!value(o.output)) return false;
        } else if (arg == "--buffer") {
            if (!value(o.buffer)) return false;
        } else if (arg == "--catalogue") {
            if (!value(o.catalogue)) return false;
        } else if (arg == "--flash") {
            if (!value(o.flash)) return false;
        } else if (arg == "--trusted") {
            if (!value(o.trusted)) return false;
        } else if (arg == "--key") {
            if (!value(o.key)) return false;
        } else if (arg == "--plain") {
            o.plain = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            problem = "unknown option " + arg;
            return false;
        } else {
            o.positional.push_back(arg);
        }
    }
    return true;
}

// Accepts 1 to 10 ASCII digits only: no sign, blank, or hex prefix. Leading zeros are allowed, so
// "007" gives 7. On failure, value is left untouched, which is what lets inspect keep its default
// buffer of 64.
bool parseDecimal(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

// Creates or truncates the file. It reports failure if the open fails, if fewer bytes are written
// than given, or if fclose fails; fclose runs in every case once the file is open.
bool writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Two ways to name the package: --output gives the path directly, or --product and --version (with
// optional --configuration and --directory) build the name. Every command-line check runs before
// the TI-TXT file is read.
int pack(const Options& o) {
    if (o.positional.size() != 1) return usage("pack takes one TI-TXT file");
    std::string target;
    if (!o.output.empty()) {
        // Mixing the two naming modes is a usage error rather than letting one mode quietly win.
        if (!o.product.empty() || !o.version.empty() || !o.configuration.empty() || !o.directory.empty())
            return usage("--output names the package; --product, --version, --configuration and --directory "
                         "go without it");
        target = o.output;
    } else {
        if (o.product.empty() || o.version.empty()) return usage("pack needs --product and --version, or --output");
        FileNameVersion version;
        unsigned long parts[4] = {};
        std::size_t start = 0;
        for (int k = 0; k < 4; ++k) {
            const std::size_t dot = k < 3 ? o.version.find('.', start) : std::string::npos;
            if (k < 3 && dot == std::string::npos) return usage("--version is MA.MI.CO.BUILD");
            if (!parseDecimal(o.version.substr(start, dot == std::string::npos ? std::string::npos : dot - start),
                              parts[k]))
                return usage("--version is MA.MI.CO.BUILD, four decimal numbers");
            // After the last part, dot is npos, so start wraps round; it is not used again.
            start = dot + 1;
        }
        version.major = static_cast<unsigned>(parts[0]);
        version.minor = static_cast<unsigned>(parts[1]);
        version.corrective = static_cast<unsigned>(parts[2]);
        version.build = parts[3];
        // Setting configurationType switches firmwareFileName to the configuration-numbered form
        // of the name.
        if (!o.configuration.empty()) {
            unsigned long configuration = 0;
            if (!parseDecimal(o.configuration, configuration)) return usage("--configuration is a decimal number");
            version.configuration = static_cast<unsigned>(configuration);
            version.configurationType = true;
            // This limit is checked after the value is parsed. "65534" is accepted and "65535" is
            // refused with status 1, not as a usage error.
            if (configuration >= 0xFFFF) {
                std::fprintf(stderr, "dorvane-package: the configuration number must be below 65535\n");
                return kExitRefused;
            }
        }
        const std::string name = firmwareFileName(version, o.product, "qfwp");
        // The directory is joined as a filesystem path; without --directory the package goes to
        // the current directory.
        target = o.directory.empty() ? name : (std::filesystem::path(o.directory) / name).string();
    }

    std::string header = o.header;
    // Without --header, each run draws a fresh 32-bit value from std::random_device. Two packs of
    // the same text therefore give different packages unless --header is given.
    if (header.empty()) {
        std::random_device random;
        header = headerTextFor(static_cast<std::uint32_t>(random()));
    }

    std::string text;
    if (!readFileBytes(o.positional[0], text)) {
        std::fprintf(stderr, "dorvane-package: cannot read %s\n", o.positional[0].c_str());
        return kExitRefused;
    }
    std::string package, error;
    // packText receives only the file-name part of the target, so the directory never enters the
    // package.
    if (!packText(text, fileNameOf(target), header, package, error)) {
        std::fprintf(stderr, "dorvane-package: %s\n", error.c_str());
        return kExitRefused;
    }
    if (!writeFile(target, package)) {
        std::fprintf(stderr, "dorvane-package: cannot write %s\n", target.c_str());
        return kExitRefused;
    }
    // On success, the only output on standard output is the package path, so a script can capture
    // it.
    std::printf("%s\n", target.c_str());
    return 0;
}

// ---- Signatures.

constexpr const char* kKeyFileTag = "dorvane-signing-key";

// The trusted keys list of --trusted: false (message printed) when it is
// unusable. No --trusted: an empty list, which requires nothing.
bool readTrustedOption(const Options& o, TrustedKeys& trusted) {
    // Returning true with trusted left empty means "no requirement". Callers tell this case apart
    // by testing o.trusted, not the list.
    if (o.trusted.empty()) return true;
    std::error_code error;
    // A missing list gets its own message, instead of whatever TrustedKeys::read would report.
    // Both messages go to standard output, like the loader's refusals.
    if (!std::filesystem::exists(o.trusted, error)) {
        std::printf("The trusted keys list %s does not exist !!\n", o.trusted.c_str());
        return false;
    }
    std::string message;
    if (!trusted.read(o.trusted, message)) {
        std::printf("%s\n", message.c_str());
        return false;
    }
    return true;
}

// One line on the signature: whether the text is signed, by which key, and
// whether the signature verifies.
std::string describeSignature(const SignatureCheck& check, bool listGiven) {
    // The key text is built before the switch even though only the signed states use it. listed
    // stays empty unless the check found the key under a name in the list.
    const std::string key = "key " + hexText(check.publicKey.data(), check.publicKey.size());
    const std::string listed = check.keyName.empty() ? std::string() : " (" + check.keyName + " in the list)";
    switch (check.state) {
    case SignatureState::NotChecked: return "not checked";
    case SignatureState::Unsigned: return "none (the text is not signed)";
    case SignatureState::Malformed: return "malformed signature line";
    case SignatureState::KeyNotListed: return "signed by " + key + ", which the trusted keys list does not hold";
    case SignatureState::Mismatch: return "signed by " + key + listed + "; the signature does NOT match the text";
    case SignatureState::Verified:
        return "signed by " + key + listed + "; the signature matches" +
               (listGiven ? "" : " (no trusted keys list given: --trusted FILE checks the key)");
    }
    // Reached only for a state value outside the enumerators handled above.
    return "";
}

// Rejects every byte up to 0x20 (space and control characters), DEL, and both slash kinds, so the
// name stays one field on a key-file line and one file name. "." and ".." are refused as names.
// Bytes above 0x7F pass.
bool validKeyName(const std::string& name) {
    if (name.empty() || name.size() > kMaxKeyNameLength) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return name != "." && name != "..";
}

// The argument may include a directory; only its last component becomes the key name. For example,
// "keys/build" gives name "build" and the file "keys/build.key". The key pair is made before the
// file is opened, so an existing file discards the fresh pair.
int keygen(const Options& o) {
    if (o.positional.size() != 1) return usage("keygen takes one key name");
    const std::filesystem::path given(o.positional[0]);
    const std::string name = given.filename().string();
    if (!validKeyName(name))
        return usage("a key name is 1 to 64 characters, without blanks, control characters or slashes");
    const std::string path = given.string() + ".key";
    PublicKey publicKey;
    SecretKey secretKey;
    if (!makeKeyPair(publicKey, secretKey)) {
        std::fprintf(stderr, "dorvane-package: the signature library cannot be started\n");
        return kExitRefused;
    }
    // Readable by its owner only, and never over an existing key.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "dorvane-package: cannot create %s: %s%s\n", path.c_str(), std::strerror(errno),
                     errno == EEXIST ? " (a key file is never overwritten)" : "");
        return kExitRefused;
    }
    // The key file holds one line: the tag, the name, and the secret key in hex, separated by
    // single spaces. readKeyFile expects exactly this layout.
    const std::string text = std::string(kKeyFileTag) + " " + name + " " +
                             hexText(secretKey.data(), secretKey.size()) + "\n";
    // The explicit fchmod sets 0600 regardless of the umask applied at open. The text goes out in
    // one write call, and a short write counts as failure.
    bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync is evaluated first, so it runs even if the write failed; close always runs afterwards.
    written = ::fsync(fd) == 0 && written;
    if (::close(fd) != 0) written = false;
    // The in-memory secret is wiped before either outcome is reported.
    secretKey.fill(0);
    if (!written) {
        ::unlink(path.c_str());
        std::fprintf(stderr, "dorvane-package: cannot write %s\n", path.c_str());
        return kExitRefused;
    }
    // The notice goes to standard error and the trusted-keys line alone to standard output, so the
    // line can be redirected straight into a list.
    std::fprintf(stderr, "dorvane-package: secret key written to %s; add this line to TrustedKeys.txt:\n", path.c_str());
    std::printf("%s\n", trustedKeyLineText(name, publicKey).c_str());
    return 0;
}

// Reads a key file made by keygen: its name and its secret key, checked
// against the public key it holds.
bool readKeyFile(const std::string& path, std::string& name, SecretKey& secretKey, std::string& problem) {
    // Only the first line counts; any later lines are ignored.
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        problem = "cannot read " + path;
        return false;
    }
    const TextFile file = splitLines(bytes);
    std::vector<std::string> fields;
    if (!file.lines.empty()) {
        std::string field;
        // The appended space flushes the last field. Runs of spaces or tabs count as one
        // separator, so leading or repeated blanks make no empty fields.
        for (char c : file.lines[0] + " ") {
            if (c == ' ' || c == '\t') {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
    }
    SecretKey read;
    // Needs exactly three fields, the keygen tag first, and a hex third field that parseHexBytes
    // accepts for the full secret-key size.
    if (fields.size() != 3 || fields[0] != kKeyFileTag || !parseHexBytes(fields[2], read.data(), read.size())) {
        problem = path + " is not a signing key made by dorvane-package keygen";
        return false;
    }
    PublicKey publicKey;
    SecretKey derived;
    // The stored bytes, taken as a seed, must regenerate a secret key equal to the stored one byte
    // for byte. A changed byte anywhere makes them differ.
    if (!keyPairFromSeed(read.data(), publicKey, derived) || derived != read) {
        problem = path + " is damaged: its two halves do not belong together";
        return false;
    }
    // The name reported by sign comes from inside the key file, not from its file name.
    name = fields[1];
    secretKey = read;
    return true;
}

int sign(const Options& o) {
    if (o.positional.size() != 1 || o.key.empty()) return usage("sign takes --key NAME.key and one TI-TXT file");
    const std::string& path = o.positional[0];
    // The suffix test ignores case under the classic locale, so "X.QFWP" is refused too.
    if (boost::algorithm::iends_with(path, ".qfwp", std::locale::classic())) {
        std::fprintf(stderr, "dorvane-package: sign the TI-TXT text, then pack it: the package carries the signature\n");
        return kExitRefused;
    }
    std::string name, problem;
    SecretKey secretKey;
    if (!readKeyFile(o.key, name, secretKey, problem)) {
        std::fprintf(stderr, "dorvane-package: %s\n", problem.c_str());
        return kExitRefused;
    }
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        std::fprintf(stderr, "dorvane-package: cannot read %s\n", path.c_str());
        return kExitRefused;
    }
    TextFile text = splitLines(bytes);
    std::string error;
    // signLines edits the lines in place; the secret is wiped straight after, whether signing
    // worked or not.
    const bool signedOk = signLines(text.lines, secretKey, error);
    secretKey.fill(0);
    if (!signedOk) {
        std::fprintf(stderr, "dorvane-package: %s: %s\n", path.c_str(), error.c_str());
        return kExitRefused;
    }
    // The file keeps its line breaks; the new line ends like the others.
    const std::string lineBreak = text.lineBreak.empty() ? "\r\n" : text.lineBreak;
    const bool finalBreak = text.endsWithBreak || text.lineBreak.empty();
    const std::string out = joinLines(text.lines, lineBreak, finalBreak);
    // In place through a file beside it, so that a failure leaves the text as it was.
    struct stat status {};
    // The new file keeps the old permission bits, including setuid, setgid and sticky. If stat
    // fails, 0644 is used.
    const mode_t mode = ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
    FileReplaceOptions options;
    options.mode = static_cast<int>(mode);
    if (!replaceFile(path, out, options)) {
        std::fprintf(stderr, "dorvane-package: cannot write %s\n", path.c_str());
        return kExitRefused;
    }
    // Reads the public key back from the signature line just written, so the printed key is the
    // one now in the file.
    const SignatureSearch search = findSignature(text.lines);
    std::printf("%s: signed by key %s (%s)\n", path.c_str(), name.c_str(),
                hexText(search.line.publicKey.data(), search.line.publicKey.size()).c_str());
    return 0;
}

// The package is decoded before the trusted list is read, so a broken package is reported even
// when the list is missing as well.
int unpack(const Options& o) {
    if (o.positional.size() != 1) return usage("unpack takes one package");
    const std::string& path = o.positional[0];
    std::string package, text, message;
    if (!readFileBytes(path, package)) {
        // Uses the loader's read-failure prefix on standard output, so the message matches the
        // other refusals.
        std::printf("%s%s\n", kReadFailurePrefix, path.c_str());
        return kExitRefused;
    }
    if (!unpackText(package, path, text, message)) {
        std::printf("%s\n", message.c_str());
        return kExitRefused;
    }
    TrustedKeys trusted;
    if (!readTrustedOption(o, trusted)) return kExitRefused;
    const SignatureCheck check = checkSignature(splitLines(text).lines, trusted);
    // With a list, only what a host with that list would load.
    if (!o.trusted.empty() && check.state != SignatureState::Verified) {
        std::printf("%s\n", signatureRefusalMessage(check.state));
        std::printf("Signature     : %s\n", describeSignature(check, true).c_str());
        return kExitRefused;
    }
    // The report goes beside the text, never into it.
    std::fprintf(o.output.empty() ? stderr : stdout, "Signature     : %s\n",
                 describeSignature(check, !o.trusted.empty()).c_str());
    if (o.output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (!writeFile(o.output, text)) {
        std::fprintf(stderr, "dorvane-package: cannot write %s\n", o.output.c_str());
        return kExitRefused;
    }
    return 0;
}


// A loader context for offline use: it always reports the host as inactive. Of the host settings,
// only strictConfigurationUpdate is set, from --strict; the rest keep their defaults. The --flash
// text is passed through to the loader unchecked.
class InspectContext final : public ILoaderContext {
public:
    InspectContext(std::string flash, bool strict) : flash_(std::move(flash)) {
        settings_.strictConfigurationUpdate = strict;
    }
    bool isHostActive() override { return false; }
    const HostSettings& settings() override { return settings_; }
    std::string flashSizeText() override { return flash_; }

private:
    HostSettings settings_;
    std::string flash_;
};

int inspect(const Options& o) {
    if (o.positional.size() != 1) return usage("inspect takes one firmware file");
    // The buffer size only feeds the one-product catalogue built below; a catalogue from
    // --catalogue brings its own sizes.
    if (!o.buffer.empty() && !o.catalogue.empty()) return usage("--buffer and --catalogue go one without the other");
    const std::string& path = o.positional[0];
    const std::string fileName(fileNameOf(path));

    ProductCatalogue catalogue;
    if (!o.catalogue.empty()) {
        std::string message;
        if (!catalogue.readCatalogue(o.catalogue, message)) {
            std::printf("%s\n", message.c_str());
            return kExitRefused;
        }
    } else {
        // The buffer defaults to 64. If the file name carries no embedded product name, the
        // catalogue stays empty.
        unsigned long buffer = 64;
        // The 0xFFFF bound keeps the cast to std::uint16_t below lossless; 0 is accepted.
        if (!o.buffer.empty() && (!parseDecimal(o.buffer, buffer) || buffer > 0xFFFF))
            return usage("--buffer is a transfer buffer size, 0 to 65535");
        const std::string product = embeddedProductNameOf(fileName);
        if (!product.empty())
            catalogue.add(TEmbeddedProductObject{product, static_cast<std::uint16_t>(buffer), product});
    }

    TrustedKeys trusted;
    if (!readTrustedOption(o, trusted)) return kExitRefused;
    InspectContext context(o.flash, o.strict);
    FirmwareImage image;
    ProductKeysList keys;
    FirmwareLoader loader(context, image, catalogue, keys);
    loader.setTrustedKeys(&trusted);
    std::string message;
    if (!loader.load(o.plain, false, path, "", message)) {
        std::printf("%s\n", message.c_str());
        // The signature line is printed only if the loader got as far as checking the signature.
        if (loader.signatureCheck().state != SignatureState::NotChecked)
            std::printf("Signature     : %s\n", describeSignature(loader.signatureCheck(), !o.trusted.empty()).c_str());
        return kExitRefused;
    }
    const VersionRecord& v = image.version();
    // The buffer size shown comes from the catalogue entry matching the product name read from the
    // image.
    const TEmbeddedProductObject* product = catalogue.findProduct(image.productName());
    std::printf("%s\n", message.c_str());
    std::printf("File          : %s\n", path.c_str());
    std::printf("Version       : %u.%u.%u.%u\n", v.major, v.minor, v.corrective, static_cast<unsigned>(v.build));
    std::printf("Configuration : %u (%s package)\n", v.configuration,
                image.isConfigurationPackage() ? "configuration" : "firmware");
    std::printf("Product       : %s\n", image.productName());
    std::printf("Buffer size   : %u (blocks of up to %u bytes)\n", product->transferBufferSize,
                product->transferBufferSize & 0xFFu);
    std::printf("Blocks        : %u\n", image.blockCount());
    for (std::uint32_t i = 0; i < image.blockCount(); ++i) {
        std::uint8_t length = 0;
        std::uint32_t address = 0;
        const std::uint8_t* data = nullptr;
        // block() fills the length, the address and a data pointer; only the first two are
        // printed.
        image.block(i, length, address, data);
        std::printf("  %6u  @%08X  %3u\n", i, address, length);
    }
    // The checksum is printed in decimal and in hex, followed by the --flash text.
    std::printf("Checksum      : %u (0x%08X) over %s\n", image.checksum(), image.checksum(), o.flash.c_str());
    const StatusTexts& status = loader.statusTexts();
    std::printf("Status        : %s |%s |%s\n", status.product.c_str(), status.version.c_str(),
                status.configuration.c_str());
    std::printf("Signature     : %s\n", describeSignature(loader.signatureCheck(), !o.trusted.empty()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no command, the usage text goes to standard error and the status is 2.
    if (argc < 2) return usage(nullptr);
    const std::string command = argv[1];
    // --help and --version are recognised only as the first argument; after a command they count
    // as options.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("dorvane-package %s\n", DORVANE_VERSION);
        return 0;
    }
    Options options;
    std::string problem;
    // Options are parsed before the command name is checked. So "frob --x" reports the unknown
    // option, not the unknown command.
    if (!parseOptions(argc, argv, options, problem)) return usage(problem.c_str());
    if (command == "pack") return pack(options);
    if (command == "unpack") return unpack(options);
    if (command == "inspect") return inspect(options);
    if (command == "keygen") return keygen(options);
    if (command == "sign") return sign(options);
    return usage(("unknown command " + command).c_str());
}
