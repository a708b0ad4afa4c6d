// Level: the real dorvane-package program, run as a child process.
// The dorvane-package program, run as firmware teams run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "firmware/firmwareLoader.h"
#include "firmware/firmwareSignature.h"
#include "tests/firmware/firmwareFixtures.h"

namespace dorvane::firmware {
namespace {

using test::LoaderRig;
using test::readAll;
using test::ScratchDirectory;
using test::tiTxt;

// Outcome of one run of the tool: status is the child's exit code, or -1 when the shell did not
// exit normally (for example, killed by a signal); out is everything it wrote to standard output.
struct ToolRun {
    int status;
    std::string out;
};

// Runs the tool through the shell with the tool's path single-quoted. Standard output goes to
// tool.out and standard error to tool.out.err in the scratch directory. Each run overwrites both
// files, so a test reads tool.out.err right after the run whose errors it reports. The arguments
// reach the shell as written, so callers quote every path with q.
ToolRun runTool(const ScratchDirectory& dir, const std::string& arguments) {
    const std::string outPath = (dir.path() / "tool.out").string();
    const std::string command = std::string("'") + DORVANE_PACKAGE_TOOL + "' " + arguments + " > '" + outPath +
                                "' 2> '" + outPath + ".err'";
    // std::system returns a wait status rather than the exit code, so WIFEXITED and WEXITSTATUS
    // decode it.
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readAll(outPath)};
}

// Single quotes keep a path with spaces as one shell word.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Whatever the line breaks, the final line or the letter case of the text, pack stores it
// unchanged. Unpack gives it back byte for byte, and the host's loader accepts the package.
TEST(PackageTool, PackThenUnpackGivesTheTextBack) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"CR LF", tiTxt({{0xF000, 40}, {0x1000, 3}})},
        {"LF", tiTxt({{0xF000, 40}}, 7, "\n")},
        {"no final line break", "@F000\n01 02\nq"},
        {"lower case", "@f000\r\naa bb\r\nq\r\n"},
    };
    // A fresh scratch directory per case, because every case packs to the same file name.
    for (const auto& c : cases) {
        ScratchDirectory dir;
        const std::string input = dir.write("input.txt", c.text);
        // With --product and --version, the tool builds the package name itself in the --directory
        // given.
        const ToolRun packed = runTool(dir, "pack " + q(input) + " --product PROD --version 1.2.3.4 --directory " +
                                            q(dir.path()));
        // On failure the tool's standard error is shown beside the case name.
        ASSERT_EQ(packed.status, 0) << c.what << readAll((dir.path() / "tool.out.err").string());
        const auto package = dir.path() / "V1.2.3.4_PROD.qfwp";
        // On success pack prints only the package's path and a newline.
        EXPECT_EQ(packed.out, package.string() + "\n");
        const ToolRun unpacked = runTool(dir, "unpack " + q(package));
        EXPECT_EQ(unpacked.status, 0) << c.what;
        // Compared with the exact input, so an added final line break or a CR LF turned into LF
        // would fail the LF and no-final-line-break cases.
        EXPECT_EQ(unpacked.out, c.text) << c.what;

        LoaderRig rig;
        std::string message;
        // The package must also pass the loader the host itself uses, not just the tool's own
        // unpack.
        EXPECT_TRUE(rig.load(false, package.string(), message)) << c.what << ": " << message;
    }
}

TEST(PackageTool, NamesPackagesByTheConventions) {
    ScratchDirectory dir;
    const std::string input = dir.write("input.txt", tiTxt({{0, 4}}));
    ASSERT_EQ(runTool(dir, "pack " + q(input) + " --product CONF --version 2.0.1.77 --configuration 12 --directory " +
                               q(dir.path()))
                  .status,
              0);
    const auto configuration = dir.path() / "C2.0.1.77_CONF.12.qfwp";
    ASSERT_TRUE(std::filesystem::exists(configuration));
    LoaderRig rig;
    std::string message;
    ASSERT_TRUE(rig.load(false, configuration.string(), message)) << message;
    // The configuration number is read back by the loader, not just seen in the name.
    EXPECT_EQ(rig.image.version().configuration, 12);

    // --output names the package itself, e.g. with a second build.
    const auto named = dir.path() / "V1.2.3.4.9_PROD.qfwp";
    // No --product or --version here: the tool takes both from the name given to --output, so a
    // fifth version field becomes the build, 9 in this name.
    ASSERT_EQ(runTool(dir, "pack " + q(input) + " --output " + q(named)).status, 0);
    ASSERT_TRUE(rig.load(false, named.string(), message)) << message;
    EXPECT_EQ(rig.image.version().build, 9u);

    // Two packs of the same text draw different headers; both load.
    const auto again = dir.path() / "again";
    // A second directory lets the second package carry the same name without overwriting the
    // first.
    std::filesystem::create_directory(again);
    ASSERT_EQ(runTool(dir, "pack " + q(input) + " --output " + q(again / "V1.2.3.4.9_PROD.qfwp")).status, 0);
    // Same text and same name, yet the bytes differ, so each pack draws its header afresh unless
    // one is given (as --header does in the inspect test).
    EXPECT_NE(readAll(named.string()), readAll((again / "V1.2.3.4.9_PROD.qfwp").string()));
}

// Each case below must exit 1: a three-field version in the name, a name without the underscore
// before the product, a first version field of 100, configuration 65535 (which inspect shows as
// the firmware package's own value), a five-digit header, a text with a non-hex byte, and an empty
// text.
TEST(PackageTool, PackRefusesWhatTheHostWouldRefuse) {
    ScratchDirectory dir;
    const std::string input = dir.write("input.txt", tiTxt({{0, 4}}));
    const std::string bad = dir.write("bad.txt", "@F000\r\n01 0x\r\nq\r\n");
    const std::string empty = dir.write("empty.txt", "");
    const std::string cases[] = {
        "pack " + q(input) + " --output " + q(dir.path() / "V1.2.3_PROD.qfwp"),
        "pack " + q(input) + " --output " + q(dir.path() / "V1.2.3.4PROD.qfwp"),
        "pack " + q(input) + " --product P --version 100.0.0.0",
        "pack " + q(input) + " --product P --version 1.0.0.0 --configuration 65535",
        "pack " + q(input) + " --product P --version 1.0.0.0 --header 12345",
        "pack " + q(bad) + " --product P --version 1.0.0.0",
        "pack " + q(empty) + " --product P --version 1.0.0.0",
    };
    for (const std::string& arguments : cases) {
        EXPECT_EQ(runTool(dir, arguments).status, 1) << arguments;
    }
    // A missing --product is a usage error, exit 2, kept apart from the refusals above that exit
    // 1.
    EXPECT_EQ(runTool(dir, "pack " + q(input) + " --version 1.0.0.0").status, 2) << "usage";
    // An unknown command is also a usage error.
    EXPECT_EQ(runTool(dir, "frobnicate").status, 2);
}

TEST(PackageTool, InspectShowsWhatTheLoaderSees) {
    ScratchDirectory dir;
    const std::string input = dir.write("input.txt", tiTxt({{0xF000, 20}}));
    // The header is given here, so this pack uses it rather than drawing one.
    ASSERT_EQ(runTool(dir, "pack " + q(input) + " --product PROD --version 1.2.3.4 --header 0D4C9E23 --directory " +
                               q(dir.path()))
                  .status,
              0);
    const auto package = dir.path() / "V1.2.3.4_PROD.qfwp";
    // With a buffer of 16 the 20 bytes at F000 split into 16 bytes at F000 and the remaining 4 at
    // F010, as the two block lines below expect.
    const ToolRun seen = runTool(dir, "inspect " + q(package) + " --buffer 16");
    ASSERT_EQ(seen.status, 0) << seen.out;
    // The checksum runs over 256k bytes (262144) of 0xFF, which is 262144 × 255 = 66846720. Each
    // of the 20 bytes of value b at F000 lowers that by 255 - b. The loop sums 20 × 255 - (0 + … +
    // 19) = 5100 - 190 = 4910, giving 66841810.
    std::uint32_t removed = 0;
    for (unsigned b = 0; b < 20; ++b) removed += 255 - b;
    const std::string expected = "Memory loading is completed\n"
                                 "File          : " +
                                 package.string() +
                                 "\n"
                                 "Version       : 1.2.3.4\n"
                                 "Configuration : 65535 (firmware package)\n"
                                 "Product       : PROD\n"
                                 "Buffer size   : 16 (blocks of up to 16 bytes)\n"
                                 "Blocks        : 2\n"
                                 "       0  @0000F000   16\n"
                                 "       1  @0000F010    4\n"
                                 "Checksum      : " +
                                 std::to_string(66846720u - removed) + " (0x" + [&] {
                                     char b[16];
                                     // Eight upper-case hex digits, zero-padded, as the tool
                                     // prints the checksum.
                                     std::snprintf(b, sizeof b, "%08X", 66846720u - removed);
                                     return std::string(b);
                                 }() + ") over 256k\n"
                                       "Status        : PROD | Version : V1.2.3.4 | Config : I-65535\n"
                                       "Signature     : none (the text is not signed)\n";
    // The whole report is compared, so any change to a label, its padding or the line order fails
    // here.
    EXPECT_EQ(seen.out, expected);

    // Blocks for another transfer buffer size, and a size no frame carries.
    EXPECT_NE(runTool(dir, "inspect " + q(package) + " --buffer 300").out.find("Blocks        : 1\n"),
              std::string::npos);
    // Named for the block size the tool computes from a buffer of 256: 0 bytes, which it refuses
    // with exit 1 and the range it accepts.
    const ToolRun zero = runTool(dir, "inspect " + q(package) + " --buffer 256");
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.out, "The transfer buffer size 256 of product PROD gives blocks of 0 bytes; a firmware package "
                        "needs 1 to 71 !!\n");
}

TEST(PackageTool, InspectAndUnpackPrintTheLoadersRefusal) {
    ScratchDirectory dir;
    const std::string input = dir.write("input.txt", tiTxt({{0xF000, 20}}));
    ASSERT_EQ(runTool(dir, "pack " + q(input) + " --product PROD --version 1.2.3.4 --directory " + q(dir.path()))
                  .status,
              0);
    // Kept to build two broken copies: the same bytes under another version's name, and the
    // original name with its last 4 bytes cut.
    const std::string good = readAll((dir.path() / "V1.2.3.4_PROD.qfwp").string());
    const std::string renamed = dir.write("V1.2.3.5_PROD.qfwp", good);
    // Overwrites the package packed above, so the truncated copy keeps the name that matches its
    // version.
    const std::string truncated = dir.write("V1.2.3.4_PROD.qfwp", good.substr(0, good.size() - 4));
    // For each broken copy the loader refuses, and inspect and unpack both exit 1 and print
    // exactly the loader's message and a newline.
    for (const std::string& path : {renamed, truncated}) {
        LoaderRig rig;
        std::string message;
        ASSERT_FALSE(rig.load(false, path, message));
        const ToolRun inspected = runTool(dir, "inspect " + q(path) + " --buffer 16");
        EXPECT_EQ(inspected.status, 1);
        EXPECT_EQ(inspected.out, message + "\n");
        const ToolRun unpacked = runTool(dir, "unpack " + q(path));
        EXPECT_EQ(unpacked.status, 1);
        EXPECT_EQ(unpacked.out, message + "\n");
    }
    // With no --buffer given, a package whose name disagrees with its contents is reported as a
    // corrupted file.
    EXPECT_EQ(runTool(dir, "inspect " + q(renamed)).out,
              "This exception has been catched\r\n\r\nThat's a corrupted file !!!\n");

    // With a catalogue, the product must be in it.
    dir.write("LoRaHostEmbeddedProducts.json",
              "{\n\"embedded product name\": \"OTHER\",\n\"transfer buffer size\": 16,\n"
              "\"displayed product name\": \"Other\"\n}\n");
    // The catalogue holds only OTHER, so the package's product PROD is refused with the
    // catalogue's message rather than the corrupted-file one.
    EXPECT_EQ(runTool(dir, "inspect " + q(renamed) + " --catalogue " + q(dir.path())).out, "Unknown product !!\n");
}


// A fleet operator's round: a key, a signed release, a package of it, and
// the checks the tool makes against a trusted keys list.
TEST(PackageTool, KeygenSignPackAndCheck) {
    ScratchDirectory dir;
    // keygen writes the secret to release.key and prints the key's line for a trusted keys list.
    const ToolRun made = runTool(dir, "keygen " + q(dir.path() / "release"));
    ASSERT_EQ(made.status, 0) << readAll((dir.path() / "tool.out.err").string());
    const auto keyFile = dir.path() / "release.key";
    // 73 characters: the name "release", a space, 64 characters of public key and a newline.
    ASSERT_EQ(made.out.size(), std::string("release ").size() + 64 + 1) << made.out;
    EXPECT_EQ(made.out.rfind("release ", 0), 0u);
    // Only the owner may read or write the secret key file; every other permission bit must be
    // clear.
    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string secret = readAll(keyFile.string());
    EXPECT_EQ(secret.rfind("dorvane-signing-key release ", 0), 0u);
    // A key is never overwritten.
    EXPECT_EQ(runTool(dir, "keygen " + q(dir.path() / "release")).status, 1);
    EXPECT_EQ(readAll(keyFile.string()), secret);
    // keygen's printed line is used as is as a one-key trusted list, so its format is the list's
    // format.
    const std::string trusted = dir.write("TrustedKeys.txt", made.out);
    const ToolRun other = runTool(dir, "keygen " + q(dir.path() / "other"));
    ASSERT_EQ(other.status, 0);
    // A list holding only the other key, to check a signature by a key it does not hold.
    const std::string otherList = dir.write("OtherKeys.txt", other.out);

    // Signed in place, keeping the text's LF lines; signing again replaces the line.
    const std::string text = tiTxt({{0xF000, 40}}, 0, "\n");
    const std::string image = dir.write("V1.2.3.4_PROD.txt", text);
    // Signed first with the other key so that the release key's signature must replace that line
    // rather than add a second one.
    ASSERT_EQ(runTool(dir, "sign --key " + q(dir.path() / "other.key") + " " + q(image)).status, 0);
    const ToolRun signedRun = runTool(dir, "sign --key " + q(keyFile) + " " + q(image));
    ASSERT_EQ(signedRun.status, 0) << readAll((dir.path() / "tool.out.err").string());
    const std::string signedText = readAll(image);
    // Skips "release " (8 characters) to take the 64-character public key.
    const std::string publicKey = made.out.substr(8, 64);
    // The signed file starts with the unchanged text.
    EXPECT_EQ(signedText.substr(0, text.size()), text);
    // The signature line reads "ed25519", a space, the 64-character public key, a space, then the
    // signature.
    EXPECT_EQ(signedText.substr(text.size(), 8 + 64 + 1), "ed25519 " + publicKey + " ");
    // The text plus 8 + 64 + 1 + 128 + 1 = 202 characters. A 128-character signature and one line
    // break means exactly one signature line, so re-signing replaced the line.
    EXPECT_EQ(signedText.size(), text.size() + 8 + 64 + 1 + 128 + 1);
    // The signature line ends in LF, like the text's own lines.
    EXPECT_EQ(signedText.back(), '\n');
    const std::string verifies =
        "Signature     : signed by key " + publicKey + " (release in the list); the signature matches\n";
    // --plain is given when inspecting the text file itself rather than a package.
    ToolRun seen = runTool(dir, "inspect " + q(image) + " --plain --buffer 16 --trusted " + q(trusted));
    EXPECT_EQ(seen.status, 0) << seen.out;
    EXPECT_NE(seen.out.find(verifies), std::string::npos) << seen.out;
    // Signed by a key the list does not hold: exit 1, the host's refusal message, then the
    // signature line naming the key.
    seen = runTool(dir, "inspect " + q(image) + " --plain --buffer 16 --trusted " + q(otherList));
    EXPECT_EQ(seen.status, 1);
    EXPECT_EQ(seen.out, std::string(kKeyNotListedMessage) + "\nSignature     : signed by key " + publicKey +
                            ", which the trusted keys list does not hold\n");

    // A package is signed as its text, before packing; pack keeps the line.
    const auto package = dir.path() / "V1.2.3.4_PROD.qfwp";
    // sign on the .qfwp path exits 1.
    EXPECT_EQ(runTool(dir, "sign --key " + q(keyFile) + " " + q(package)).status, 1);
    ASSERT_EQ(runTool(dir, "pack " + q(image) + " --product PROD --version 1.2.3.4 --directory " + q(dir.path())).status,
              0);
    const ToolRun unpacked = runTool(dir, "unpack " + q(package) + " --trusted " + q(trusted));
    EXPECT_EQ(unpacked.status, 0);
    // Unpack gives back the signed text, signature line included, so packing kept it.
    EXPECT_EQ(unpacked.out, signedText);
    // The verification line goes to standard error, so standard output stays the bare text.
    EXPECT_NE(readAll((dir.path() / "tool.out.err").string()).find(verifies), std::string::npos);
    seen = runTool(dir, "inspect " + q(package) + " --buffer 16 --trusted " + q(trusted));
    EXPECT_EQ(seen.status, 0) << seen.out;
    EXPECT_NE(seen.out.find(verifies), std::string::npos) << seen.out;

    // Unsigned, or a list that is not one: refused as a host with that list refuses.
    const std::string plain = dir.write("V1.0.0.0_PROD.txt", text);
    ASSERT_EQ(runTool(dir, "pack " + q(plain) + " --product PROD --version 1.0.0.0 --directory " + q(dir.path())).status,
              0);
    // An unsigned package against a trusted list is refused with the host's unsigned message and
    // exit 1.
    const ToolRun refused = runTool(dir, "unpack " + q(dir.path() / "V1.0.0.0_PROD.qfwp") + " --trusted " + q(trusted));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, std::string(kUnsignedMessage) + "\nSignature     : none (the text is not signed)\n");
    // A name with no key after it is not a trusted-key line.
    const std::string broken = dir.write("Broken.txt", "release\n");
    seen = runTool(dir, "inspect " + q(image) + " --plain --trusted " + q(broken));
    EXPECT_EQ(seen.status, 1);
    // Only the start is checked: the error names the line number and the list's path.
    EXPECT_EQ(seen.out.rfind("Line 1 of " + broken + " is not a trusted key", 0), 0u) << seen.out;
}

}  // namespace
}  // namespace dorvane::firmware
