// The request as the handler sees it: the parameter list, the document path,
// and the reason phrase as a status line carries it.
#include <gtest/gtest.h>

#include "control/controlHandler.h"

namespace dorvane {
namespace {

// One case: the raw body, the query, and the list of parameters both are expected to give.
struct ParameterCase {
    const char* name;
    std::string body;
    std::string query;
    std::vector<std::string> expected;
};

// The body comes first and the query is joined after it with CR LF. The joined text is cut at
// every ampersand, and only then are plus signs and percent escapes decoded. For example, "a" with
// the query "b&c" gives "a\r\nb" and "c".
TEST(ParameterList, BuiltFromBodyAndQuery) {
    const ParameterCase cases[] = {
        {"nothing", "", "", {}},
        {"plain body", "DonglePort=COM3", "", {"DonglePort=COM3"}},
        {"query alone", "", "Action=Quit", {"Action=Quit"}},
        {"body then CR LF and the query", "Action=Quit", "x=1", {"Action=Quit\r\nx=1"}},
        {"cut at every ampersand", "a&b&&c", "", {"a", "b", "", "c"}},
        {"the query is cut too", "a", "b&c", {"a\r\nb", "c"}},
        {"trailing ampersand", "a&", "", {"a", ""}},
        {"plus is a blank", "V1+2", "", {"V1 2"}},
        {"hexadecimal escapes", "%41%4a%4A%7e", "", {"AJJ~"}},
        {"escape decoded after the cut", "a%26b", "", {"a&b"}},
        {"escaped line break", "x%0D%0Ay", "", {"x\r\ny"}},
        {"escaped plus stays a plus", "%2B", "", {"+"}},
        {"zero byte dropped", "a%00b", "", {"ab"}},
        {"not hexadecimal dropped", "a%zzb%4gc", "", {"abc"}},
        {"short escape at the end dropped", "ab%4", "", {"ab"}},
        {"lone percent", "%", "", {""}},
        {"high byte", "%B0", "", {"\xB0"}},
        {"firmware text unchanged", "@4400\r\n31 40 00 44\r\nq", "", {"@4400\r\n31 40 00 44\r\nq"}},
    };
    for (const ParameterCase& c : cases) {
        EXPECT_EQ(buildParameterList(c.body, c.query), c.expected) << c.name;
        // A temporary copy of the body is passed as well, so the path that takes the body's own
        // storage must give the same list.
        EXPECT_EQ(buildParameterList(std::string(c.body), c.query), c.expected) << c.name << ", in the body's storage";
    }
}

// Four million ampersands would make four million empty parts; the list stops at kMaxParameters.
TEST(ParameterList, HoldsABoundedNumberOfParts) {
    // The handler reads the first parameter; millions of empty parts must not
    // become millions of strings.
    const struct {
        const char* name;
        std::string body;
        std::string first;
    } cases[] = {
        {"nothing but ampersands", std::string(4'000'000, '&'), ""},
        {"a command, then ampersands", "Action=Quit" + std::string(4'000'000, '&'), "Action=Quit"},
        {"escapes in the first part", "%41+b&" + std::string(4'000'000, '&'), "A b"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> parameters = buildParameterList(c.body, "");
        ASSERT_EQ(parameters.size(), kMaxParameters) << c.name;
        EXPECT_EQ(parameters.front(), c.first) << c.name;
        // The last part kept is empty because only ampersands follow the first part.
        EXPECT_EQ(parameters.back(), "") << c.name;
    }
    // Up to the bound every part is there, in order.
    std::string body;
    // This builds "0&1&2&…" with three parts more than the bound, so exactly the first
    // kMaxParameters parts must survive, each in its place.
    for (std::size_t i = 0; i < kMaxParameters + 3; ++i) body += (i ? "&" : "") + std::to_string(i);
    const std::vector<std::string> parameters = buildParameterList(body, "");
    ASSERT_EQ(parameters.size(), kMaxParameters);
    for (std::size_t i = 0; i < parameters.size(); ++i) EXPECT_EQ(parameters[i], std::to_string(i));
}

TEST(ParameterList, BinaryBodyKeepsItsBytes) {
    // A zero byte and 0xFF, with no ampersand or percent sign, come back as one unchanged part.
    const std::string body("a\0b\xff", 4);
    EXPECT_EQ(buildParameterList(body, ""), std::vector<std::string>{body});
}

TEST(RequestTarget, PathAndQuery) {
    const struct {
        const char* target;
        const char* path;
        const char* query;
    } cases[] = {
        {"/DeviceList.txt", "/DeviceList.txt", ""},
        {"/System.txt?DonglePort=COM3", "/System.txt", "DonglePort=COM3"},
        {"/System.txt?", "/System.txt", ""},
        {"/a?b?c", "/a", "b?c"},
        {"/V1%2E0.txt", "/V1.0.txt", ""},
        {"/a+b.txt", "/a+b.txt", ""},
        {"/a%2Fb.txt", "/a/b.txt", ""},
        {"http://127.0.0.1:56700/System.txt?x", "/System.txt", "x"},
        {"http://host", "/", ""},
        {"*", "*", ""},
    };
    for (const auto& c : cases) {
        std::string path, query;
        splitTarget(c.target, path, query);
        EXPECT_EQ(path, c.path) << c.target;
        EXPECT_EQ(query, c.query) << c.target;
    }
}

TEST(ReasonPhrase, CarriesNoLineBreakNorControlCharacter) {
    EXPECT_EQ(statusLineSafe("Serial Port is ready"), "Serial Port is ready");
    EXPECT_EQ(statusLineSafe("This exception has been catched\r\n\r\nBad line"),
              "This exception has been catched  Bad line");
    // The literal is split so that the "e" is not read as part of the \x7f escape. Each lone CR,
    // LF, tab, DEL or control byte becomes one space, while the CR LF pairs above became one space
    // each. Bytes above 0x7F, as in the last case, are kept.
    EXPECT_EQ(statusLineSafe("a\rb\nc\td\x7f" "e\x01"), "a b c d e ");
    EXPECT_EQ(statusLineSafe("n\xB0 3"), "n\xB0 3");
}

TEST(UploadName, OnlyPlainNamesInTheProgramDirectory) {
    for (const char* good : {"V1.0.0.0_PROD.txt", "ListeProduits_12.txt", "c.txt", "V a.txt"})
        EXPECT_TRUE(ControlHandler::isPlainFileName(good)) << good;
    // The rejected names include the empty name and "V" alone, either slash, any "..", and control
    // bytes such as 0x01 and 0x7F.
    for (const char* bad : {"", "V", "V/x.txt", "V\\x.txt", "V..txt", "V/../x.txt", "V\x01.txt", "V\x7f.txt"})
        EXPECT_FALSE(ControlHandler::isPlainFileName(bad)) << bad;
}

}  // namespace
}  // namespace dorvane
