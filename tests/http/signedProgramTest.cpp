// Level: the real program (the Dorvane executable) run as a child process in
// loopback mode beside the simulated fleet (dorvane-devsim), driven over its
// HTTP control interface on 127.0.0.1. With TrustedKeys.txt beside it, the
// uploads it refuses (each with its message as the reason phrase) send
// nothing to the fleet; the signed one is loaded and the fleet updated.
#include <gtest/gtest.h>

#include <sstream>

#include "firmware/firmwareSignature.h"
#include "common/textLines.h"
#include "tests/http/programSupport.h"

namespace dorvane::test {
namespace {

constexpr double kStartMs = 30000;  // the sanitizer build starts slowly

struct Key {
    explicit Key(std::uint8_t first) {
        std::uint8_t seed[firmware::kSeedBytes];
        for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<std::uint8_t>(first * 5 + i);
        EXPECT_TRUE(firmware::keyPairFromSeed(seed, publicKey, secretKey));
    }
    firmware::PublicKey publicKey;
    firmware::SecretKey secretKey;
};

std::vector<std::string> signedLines(const std::string& text, const Key& key) {
    std::vector<std::string> lines = splitLines(text).lines;
    std::string error;
    EXPECT_TRUE(firmware::signLines(lines, key.secretKey, error)) << error;
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* lineBreak = "\n") {
    return joinLines(lines, lineBreak, true);
}

RawAnswer ask(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
    return roundTrip(port, request(method, target, body), 30000);
}

TEST(SignedProgram, OnlyTheSignedUploadReachesTheFleet) {
    constexpr int kDevices = 3;
    const Key release(1), other(2);
    const std::uint16_t port = freePort(), hostUdp = freePort(SOCK_DGRAM), fleetUdp = freePort(SOCK_DGRAM);
    ProgramCopy program("");
    const std::string text = tiTxtImage(40, 5);
    const std::vector<std::string> good = signedLines(text, release);
    const std::string keys = keysList(kDevices);
    std::filesystem::create_directories(program.file("sample"));
    // The fleet knows the image it must end with (lines after "q" mean nothing to it).
    writeFile(program.file("sample/V1.2.3.4_PROD.txt"), joined(good));
    writeFile(program.file("sample/ListeProduits_1.txt"), keys);
    writeFile(program.file("TrustedKeys.txt"), firmware::trustedKeyLineText("release", release.publicKey) + "\n");
    writeFile(program.file("LoRaHost.cfg"),
              "[HOST]\nTime Out=1\nPort=" + std::to_string(hostUdp) + "\nPeer Port=" + std::to_string(fleetUdp) +
                  "\n[DEBUG]\nHOST=1\nSuccess Rate=100\n[DEVICE]\nTransfert Mode=1\n[HTTP]\nPort=" +
                  std::to_string(port) + "\nServer Without Page=1\nAddress=127.0.0.1\n");
    ChildProcess fleet;
    ASSERT_TRUE(fleet.start(DORVANE_DEVSIM_PROGRAM,
                            {"--listen-port", std::to_string(fleetUdp), "--host-port", std::to_string(hostUdp), "--keys",
                             program.file("sample/ListeProduits_1.txt"), "--from-keys", "--image",
                             program.file("sample/V1.2.3.4_PROD.txt"), "--require-image", "--until-done",
                             "--hello-interval", "300", "--run-time", "240"},
                            {}, program.file("fleet.out"), program.file("fleet.err")));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitStarted(kStartMs)) << program.errors();

    std::vector<std::string> changedByte = good, moved = good, truncated = good;
    changedByte[3][0] = changedByte[3][0] == '0' ? '1' : '0';
    std::swap(moved[2], moved[3]);
    truncated.back().resize(truncated.back().size() - 9);
    const struct {
        const char* what;
        std::string body;
        const char* reason;
    } refused[] = {
        {"one data byte changed", joined(changedByte), firmware::kSignatureMismatchMessage},
        {"a line moved", joined(moved), firmware::kSignatureMismatchMessage},
        {"signed by another key", joined(signedLines(text, other)), firmware::kKeyNotListedMessage},
        {"unsigned", text, firmware::kUnsignedMessage},
        {"truncated signature", joined(truncated), firmware::kMalformedSignatureMessage},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ask(port, "POST", "/V1.2.3.4_PROD.txt", r.body).code, 201);
        const RawAnswer answer = ask(port, "POST", "/ListeProduits_1.txt", keys);
        EXPECT_EQ(answer.code, 406);
        EXPECT_EQ(answer.reason, r.reason);
    }
    // The devices say hello every 300 ms: with no image loaded none is
    // answered, so none leaves its hello state and no frame is swept.
    ::usleep(2000 * 1000);
    const std::string heard = readFile(program.file("fleet.err"));
    EXPECT_EQ(heard.find(" state="), std::string::npos) << heard;
    EXPECT_EQ(heard.find("sweep frames="), std::string::npos) << heard;
    EXPECT_TRUE(fleet.running());

    // Signed by the trusted key, uploaded with CR LF lines (and the CR LF
    // the upload adds): loaded, and every device ends with the exact image.
    EXPECT_EQ(ask(port, "POST", "/V1.2.3.4_PROD.txt", joined(good, "\r\n")).code, 201);
    const RawAnswer loaded = ask(port, "POST", "/ListeProduits_1.txt", keys);
    EXPECT_EQ(loaded.code, 200) << loaded.reason;
    EXPECT_EQ(fleet.wait(150000), 0) << readFile(program.file("fleet.out"));
    const std::string report = readFile(program.file("fleet.out"));
    int updated = 0;
    for (std::size_t at = report.find(" image=match"); at != std::string::npos; at = report.find(" image=match", at + 1))
        ++updated;
    EXPECT_EQ(updated, kDevices) << report;
    EXPECT_EQ(program.process.stop(), 0);
}

}  // namespace
}  // namespace dorvane::test
