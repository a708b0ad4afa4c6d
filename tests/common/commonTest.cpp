// The shared helpers: hexadecimal digits, text lines, replacing a file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fileReplace.h"
#include "common/hexDigit.h"
#include "common/textLines.h"

namespace dorvane {
namespace {

// Every char value is tried against the three hex ranges, so all other bytes, including those
// above 0x7F, must give -1. The static_assert also requires hexDigitValue to work at compile time.
TEST(HexDigit, ValuesOfEveryByte) {
    for (int c = 0; c < 256; ++c) {
        int expected = -1;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        EXPECT_EQ(hexDigitValue(static_cast<char>(c)), expected) << c;
    }
    static_assert(hexDigitValue('f') == 15 && hexDigitValue('G') == -1);
}

// Each case fixes the lines, the first break found and whether the text ends on a break. CR LF
// counts as one break, LF CR as two, and a final break adds no empty line.
TEST(TextLines, SplitsAtEveryBreak) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        std::string lineBreak;
        bool endsWithBreak;
    } cases[] = {
        {"empty", "", {}, "", false},
        {"one line, no break", "abc", {"abc"}, "", false},
        {"final break adds no line", "a\r\nb\r\n", {"a", "b"}, "\r\n", true},
        {"mixed breaks, the first is kept", "a\nb\r\nc\rd", {"a", "b", "c", "d"}, "\n", false},
        {"CR then LF is one break", "a\r\n\nb", {"a", "", "b"}, "\r\n", false},
        {"LF then CR is two", "a\n\rb", {"a", "", "b"}, "\n", false},
        {"blank lines kept", "\n\n", {"", ""}, "\n", true},
        {"lone CR at the end", "x\r", {"x"}, "\r", true},
    };
    for (const Case& c : cases) {
        const TextFile f = splitLines(c.bytes);
        EXPECT_EQ(f.lines, c.lines) << c.name;
        EXPECT_EQ(f.lineBreak, c.lineBreak) << c.name;
        EXPECT_EQ(f.endsWithBreak, c.endsWithBreak) << c.name;
    }
    // The break goes between lines and after the last one only when asked. An empty list gives
    // empty text even with a final break.
    EXPECT_EQ(joinLines({"a", "b"}, "\r\n", true), "a\r\nb\r\n");
    EXPECT_EQ(joinLines({"a", "b"}, "\n", false), "a\nb");
    EXPECT_EQ(joinLines({}, "\n", true), "");
}

// nextLine moves at past each line and its break and reports that break. The last line has an
// empty break, and at ends at the text's size.
TEST(TextLines, NextLineGivesEachLineWithItsBreak) {
    const std::string bytes = "one\r\ntwo\nthree\rfour";
    std::size_t at = 0;
    std::string_view line, lineBreak;
    std::vector<std::pair<std::string, std::string>> got;
    while (nextLine(bytes, at, line, lineBreak)) got.emplace_back(line, lineBreak);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"one", "\r\n"}, {"two", "\n"}, {"three", "\r"}, {"four", ""}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(at, bytes.size());
}

TEST(TextLines, FileAndPathNames) {
    // Both slash kinds act as separators. withoutExtension drops only the final extension, so the
    // version's dots stay.
    EXPECT_EQ(fileNameOf("C:\\dir/sub\\V1.2.3.4_PROD.qfwp"), "V1.2.3.4_PROD.qfwp");
    EXPECT_EQ(fileNameOf("plain"), "plain");
    EXPECT_EQ(withoutExtension("V1.2.3.4_PROD.qfwp"), "V1.2.3.4_PROD");
    EXPECT_EQ(withoutExtension("none"), "none");
}

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/dorvane-common-test-XXXXXX";
        // mkdtemp replaces the X characters in place and creates the directory. The destructor
        // removes it with everything in it.
        path = ::mkdtemp(pattern);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
        // Sorted, so comparisons do not depend on directory order.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string path;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileReplace, ReplacesTheFileWholeWithTheModeAsked) {
    ScratchDir dir;
    const std::string target = dir.path + "/LoRaHost.cfg";
    std::ofstream(target) << "old";
    FileReplaceOptions options;
    options.mode = 0640;
    options.sync = true;
    // The content holds a zero byte, with the length 9 given, so the whole buffer must be written
    // and not only up to the zero.
    const FileReplaceResult r = replaceFile(target, std::string("new\0bytes", 9), options);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(contents(target), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"LoRaHost.cfg"});  // no temporary file left

    // A named temporary file, the creation mode kept.
    options = {};
    options.temporary = dir.path + "/.upload.part";
    ASSERT_TRUE(replaceFile(target, "again", options));
    EXPECT_EQ(contents(target), "again");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"LoRaHost.cfg"});
}

TEST(FileReplace, AFailureLeavesEverythingAsItWas) {
    ScratchDir dir;
    // No directory to create the temporary file in.
    FileReplaceResult r = replaceFile(dir.path + "/missing/file.txt", "x");
    EXPECT_EQ(r.step, FileReplaceStep::Create);
    EXPECT_EQ(r.error, ENOENT);

    // The target is a directory that holds a file: the rename fails, the
    // temporary file goes, the directory stays.
    const std::string target = dir.path + "/busy";
    std::filesystem::create_directory(target);
    std::ofstream(target + "/inside") << "kept";
    // The target is not empty, so the rename is refused, and the directory and its file must both
    // survive.
    r = replaceFile(target, "x");
    EXPECT_EQ(r.step, FileReplaceStep::Rename);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"busy"});
    EXPECT_EQ(contents(target + "/inside"), "kept");

    // A named temporary file that exists already is someone else's: refused,
    // and left alone.
    const std::string other = dir.path + "/.upload.part";
    std::ofstream(other) << "theirs";
    FileReplaceOptions options;
    options.temporary = other;
    // The existing temporary name must give EEXIST. The other file keeps its content, and the
    // target is never created.
    r = replaceFile(dir.path + "/file.txt", "x", options);
    EXPECT_EQ(r.step, FileReplaceStep::Create);
    EXPECT_EQ(r.error, EEXIST);
    EXPECT_EQ(contents(other), "theirs");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/file.txt"));
}

}  // namespace
}  // namespace dorvane
