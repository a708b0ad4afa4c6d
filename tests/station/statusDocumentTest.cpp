// Level: unit — the status document's text: JSON strings from single-byte
// text, and the document of an App Host that has nothing to do.
#include <gtest/gtest.h>

#include "protocol/appHost.h"
#include "station/statusDocument.h"
#include "tests/support/hostHarness.h"

namespace dorvane::station {
namespace {

TEST(StatusDocument, JsonStringsFromSingleByteText) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"PRODA", "\"PRODA\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("t\x01\n\x7F", 4), "\"t\\u0001\\u000A\\u007F\""},
        {"n\xB0", "\"n\xC2\xB0\""},       // the degree sign, Latin-1 to UTF-8
        {"\xE9t\xE9", "\"\xC3\xA9t\xC3\xA9\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST(StatusDocument, IdleWithNothingLoaded) {
    test::HostFixture f;  // an App Host with every port it uses
    const AppHost& host = *f.host;
    const std::string doc = statusDocument(host, nullptr, estimateTransfer(host));
    EXPECT_EQ(doc,
              "{\"version\":1,\"state\":\"idle\",\"countdownSeconds\":null,\"step\":null,\"image\":null,"
              "\"broadcast\":{\"framesSent\":0,\"frames\":0,\"framesSentAgain\":0},"
              "\"devices\":{\"admitted\":0,\"inProgress\":0,\"done\":0,\"dropped\":0,\"givenUp\":0,\"notReached\":0},"
              "\"estimateSeconds\":null,"
              "\"results\":{\"transfer\":0,\"start\":null,\"end\":null,\"complete\":false},\"deviceList\":[]}");
}

}  // namespace
}  // namespace dorvane::station
