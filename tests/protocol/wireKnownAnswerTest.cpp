// Level: unit — known answers for the bytes that devices in the field depend
// on. The expected bytes were worked out apart from this code (from the byte
// rules of the derivation, the scrambler, the cipher and the frame layout), so
// a slip that the host and the device simulator would share still fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/frameScrambler.h"
#include "protocol/helloCipher.h"
#include "tests/support/hostHarness.h"

namespace dorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::uint8_t from, std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

const Bytes kDevice = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34};
const Bytes kTable = counting(0x00, 15);  // key table 00 01 .. 0E

TEST(WireKnownAnswer, IdentityFromThreeKeys) {
    const Bytes k1 = counting(0x00, 16), k2 = counting(0x10, 16), k3 = counting(0x20, 16);
    Bytes identity(7);
    deriveIdentityBytes(k1.data(), k2.data(), k3.data(), identity.data());
    EXPECT_EQ(identity, (Bytes{0x3B, 0xC0, 0xE1, 0xB5, 0x21, 0x2A, 0xAA}));
}

TEST(WireKnownAnswer, ScrambledGwrData) {
    const Bytes expected = {0x5B, 0x3D, 0x66, 0x9E, 0xD8, 0x34, 0xAA, 0x32,
                            0x63, 0xBD, 0xAB, 0xE8, 0xBF, 0x53, 0xCD, 0x55};
    // Only the seed's low byte enters.
    for (std::uint16_t seed : {0x1234, 0xAB34}) {
        SCOPED_TRACE(seed);
        Bytes data = counting(0x00, 16);
        FrameScrambler scrambler;
        scrambler.restart(seed);
        scrambler.scramble(data.data(), data.size());
        EXPECT_EQ(data, expected);
    }
}

TEST(WireKnownAnswer, HelloAnswerBlock) {
    const struct {
        Bytes nonce;
        Bytes block;
    } cases[] = {
        {{0xDE, 0xAD, 0xBE, 0xEF}, {0x6E, 0xBE, 0x18, 0x1C, 0x25, 0x33, 0xC5, 0x7B}},
        {{0x00, 0x00, 0x00, 0x00}, {0x0F, 0xCA, 0xB2, 0x39, 0xE3, 0x95, 0x80, 0x75}},
    };
    const HelloCipher cipher(kTable.data());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.nonce[0]));
        Bytes identity(7);
        ASSERT_TRUE(buildIdentityBytes(kDevice.data(), 0, nullptr, identity.data()));
        Bytes block(8);
        cipher.buildAnswerBlock(identity.data(), 5, c.nonce.data(), block.data());
        EXPECT_EQ(block, c.block);
    }
}

TEST(WireKnownAnswer, CompleteEloAnswerFrame) {
    // The App Host answers a hello (nonce 00000000, product PROD, admitted
    // with 5 minutes) under Transfert Mode 0 with a firmware package loaded.
    test::HostFixture f;
    f.settings.transfertMode = 0;
    f.admission.result = AdmissionResult{true, 5};
    AppHost::Ports ports = f.ports();
    ports.helloKeyTable = kTable.data();
    f.host = std::make_unique<AppHost>(ports);
    f.host->hostCycle();
    const Bytes hello = {0x24, 0x25, 0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x50, 0x52, 0x4F, 0x44, 0x3C};
    f.feed(hello);
    ASSERT_EQ(f.link.frames.size(), 1u);
    EXPECT_EQ(f.link.frames.back(),
              (Bytes{0x24, 0x1C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x01, 0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00,
                     0x12, 0x34, 0x80, 0x00, 0x00, 0x00, 0x0F, 0xCA, 0xB2, 0x39, 0xE3, 0x95, 0x80, 0x75, 0xA6}));
}

}  // namespace
}  // namespace dorvane
