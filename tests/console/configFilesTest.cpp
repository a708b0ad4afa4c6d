// Level: units of the configuration files (the INI reader and writer, the
// host configuration read once and the five keys saved, the dongle script)
// on real files in a temporary directory, and the console's date-and-time
// and version texts.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstring>
#include <string>

#include <unistd.h>

#include "console/mainWindow.h"
#include "console/services.h"
#include "station/hostConfiguration.h"
#include "station/iniFile.h"

namespace dorvane::console {
namespace {

using namespace dorvane::station;
using Lines = std::vector<std::string>;

// One text for parseConfigInteger, whether it parses, and the value expected when it does.
struct IntegerCase {
    const char* text;
    bool ok;
    std::int32_t value;
};

TEST(ConfigInteger, ReadsDecimalAndBothHexadecimalForms) {
    // Accepted forms are decimal with an optional sign, and hex after 0x, 0X or $. Hex up to 32
    // bits is read as signed, so 0xFFFFFFFF is -1. Anything wider, decimal outside int32, a sign
    // before hex and trailing text all fail.
    const IntegerCase cases[] = {
        {"57000", true, 57000},
        {"-12", true, -12},
        {"+7", true, 7},
        {"0xDEA8", true, 57000},
        {"0Xdea8", true, 57000},
        {"$DEA8", true, 57000},
        {"$ff", true, 255},
        {"0x", false, 0},          // two characters: not hexadecimal, and not a decimal number
        {"0x1", true, 1},
        {"0xFFFFFFFF", true, -1},  // 32 bits, read as signed
        {"0x100000000", false, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"true", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {"-0x10", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 12345;
        EXPECT_EQ(parseConfigInteger(c.text, v), c.ok) << c.text;
        // The value is compared only when the parse succeeds.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(IniFileRead, MatchesNamesWithoutCaseAndIgnoresBlanksAroundValues) {
    // Section and key names match without case. Blanks around names and values are trimmed, while
    // the blank inside a name like Time Out counts. CR LF, LF and a lone CR all end a line.
    const IniFile ini(
        "; a comment\r\n"
        "[host]\r\n"
        "  time out   =  12  \r\n"
        "Authorization=true\r\n"
        "Peer Port=\r\n"
        "[Http]\r\n"
        "WebSite = http://example/page?a=b \r\n"
        "[DEBUG]\n"
        "HOST=1\r"
        "Success Rate=$32");
    EXPECT_EQ(ini.readInteger("HOST", "Time Out", 5), 12);
    // A value that is not a number falls back to the default, as the two opposite defaults show.
    EXPECT_FALSE(ini.readBool("HOST", "Authorization", false));  // a word is not a number
    EXPECT_TRUE(ini.readBool("HOST", "Authorization", true));
    EXPECT_EQ(ini.readInteger("HOST", "Peer Port", 56700), 56700);  // empty value: default
    EXPECT_EQ(ini.readString("HOST", "Peer Port", "x"), "");        // but an empty text
    EXPECT_EQ(ini.readString("HTTP", "WebSite", ""), "http://example/page?a=b");
    EXPECT_TRUE(ini.readBool("debug", "host", false));
    // $32 is hexadecimal: 3 * 16 + 2 = 50.
    EXPECT_EQ(ini.readInteger("DEBUG", "Success Rate", 100), 50);
    EXPECT_EQ(ini.readInteger("DEBUG", "Time Out", 5), 5);  // key of another section
    EXPECT_EQ(ini.readString("NONE", "Key", "fallback"), "fallback");
}

TEST(IniFileRead, KeysBeforeAnySectionAndCommentedKeysAreNotRead) {
    // A key before the first section belongs to none, and lines starting with ; or # are comments,
    // so only Port=2 is read.
    const IniFile ini("Time Out=9\n[HOST]\n;Time Out=8\n#Port=1\nPort=2\n");
    EXPECT_EQ(ini.readInteger("HOST", "Time Out", 5), 5);
    EXPECT_EQ(ini.readInteger("HOST", "Port", 0), 2);
}

TEST(IniFileRead, ByteOrderMarkDoesNotHideTheFirstSection) {
    // The UTF-8 byte order mark is skipped for reading, but bytes() returns the text with the mark
    // unchanged.
    const std::string bytes = "\xEF\xBB\xBF[HOST]\nTime Out=7\n";
    const IniFile ini(bytes);
    EXPECT_EQ(ini.readInteger("HOST", "Time Out", 5), 7);
    EXPECT_EQ(ini.bytes(), bytes);
}

TEST(IniFileWrite, NewFileHasSectionsInOrderOfFirstWrite) {
    // Without starting text, sections appear in order of first write and every line ends with LF.
    IniFile ini;
    ini.writeInteger("HOST", "Peer Port", 56700);
    ini.writeInteger("HOST", "Port", 57000);
    ini.writeInteger("HOST", "Time Out", 5);
    ini.writeString("SYSTEM", "COM", "");
    ini.writeInteger("DEBUG", "Success Rate", 100);
    EXPECT_EQ(ini.bytes(),
              "[HOST]\nPeer Port=56700\nPort=57000\nTime Out=5\n[SYSTEM]\nCOM=\n[DEBUG]\nSuccess Rate=100\n");
}

TEST(IniFileWrite, RewritesOnlyTheKeyLineAndKeepsEveryOtherByte) {
    // Only the matched line is rewritten. It keeps the file's spelling of the key, drops the
    // blanks around = and keeps CR LF. Other lines, trailing blanks included, stay byte for byte.
    const std::string before =
        "; Dorvane bench\r\n"
        "[Host]\r\n"
        "time out = 7\r\n"
        "Authorization=1   \r\n"
        "\r\n"
        "[DEVICE]\r\n"
        "ADDRESS=0x1122334455667788\r\n"
        "Jammer Mode=0";
    IniFile ini(before);
    ini.writeInteger("HOST", "Time Out", 12);
    EXPECT_EQ(ini.bytes(),
              "; Dorvane bench\r\n"
              "[Host]\r\n"
              "time out=12\r\n"
              "Authorization=1   \r\n"
              "\r\n"
              "[DEVICE]\r\n"
              "ADDRESS=0x1122334455667788\r\n"
              "Jammer Mode=0");
}

TEST(IniFileWrite, NewKeyGoesAtTheEndOfItsSectionAndNewSectionAtTheEndOfTheFile) {
    // The new key goes after the section's last key, before its blank line, and takes the file's
    // CR LF. The last line, which had no break, gets one before the new section.
    IniFile ini(
        "[HOST]\r\n"
        "Time Out=7\r\n"
        "\r\n"
        "[DEVICE]\r\n"
        "Jammer Mode=0");
    ini.writeInteger("HOST", "Port", 57000);
    ini.writeString("SYSTEM", "COM", "COM3");
    EXPECT_EQ(ini.bytes(),
              "[HOST]\r\n"
              "Time Out=7\r\n"
              "Port=57000\r\n"
              "\r\n"
              "[DEVICE]\r\n"
              "Jammer Mode=0\r\n"  // the last line gets its break before the new section
              "[SYSTEM]\r\n"
              "COM=COM3\r\n");
}

TEST(IniFileWrite, WritesTheFirstOfDuplicateKeys) {
    // The first of duplicate keys is both read and rewritten. The second stays untouched.
    IniFile ini("[HOST]\nPort=1\nPort=2\n");
    EXPECT_EQ(ini.readInteger("HOST", "Port", 0), 1);
    ini.writeInteger("HOST", "port", 3);
    EXPECT_EQ(ini.bytes(), "[HOST]\nPort=3\nPort=2\n");
}

struct AddressCase {
    const char* text;
    std::uint8_t expected[8];
};

TEST(HostAddress, DropsTwoCharactersThenReadsPairs) {
    // The first two characters are skipped whatever they are, then hex pairs fill the address from
    // its first byte. Bytes not reached keep their value, and pairs beyond eight bytes are
    // ignored: "1122…88" loses "11" and fills seven bytes.
    const AddressCase cases[] = {
        {"0x01020304050607", {1, 2, 3, 4, 5, 6, 7, 1}},
        {"0x1122334455667788", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"1122334455667788", {0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 1}},
        {"0xaabbccddeeff0011", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11}},
        {"0x112233445566778899", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"0x", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"0x123", {0x12, 0, 0, 0, 0, 0, 0, 1}},     // a lone last digit is not a byte
        {"0x12G456", {0x12, 0, 0, 0, 0, 0, 0, 1}},  // reading stops at a pair that is not hexadecimal
    };
    for (const auto& c : cases) {
        // Each case starts with a last byte of 1, so the expected rows show which bytes the text
        // did not reach.
        std::uint8_t address[8] = {0, 0, 0, 0, 0, 0, 0, 1};
        applyHostAddressText(c.text, address);
        EXPECT_EQ(std::memcmp(address, c.expected, 8), 0) << c.text;
    }
}

class ConfigFiles : public ::testing::Test {
protected:
    // The path is given in the file system's encoding of the name inside the temporary directory,
    // which is removed with the fixture.
    std::string path(const char* name) const { return QFile::encodeName(dir.filePath(name)).toStdString(); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const char* name) const {
        QFile f(dir.filePath(name));
        // The marker lets a missing file compare unequal to any expected content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }
    QTemporaryDir dir;
};

TEST_F(ConfigFiles, SaveCreatesTheFileWithTheFiveKeys) {
    SavedKeys keys;
    keys.peerPort = 56701;
    keys.udpPort = 57001;
    keys.timeOut = 12;
    keys.comPort = "COM3";
    keys.successRate = 80;
    std::string reason;
    ASSERT_TRUE(saveHostConfig(path("LoRaHost.cfg"), keys, reason)) << reason;
    // A new file takes LF breaks, with the sections in the order HOST, SYSTEM, DEBUG.
    EXPECT_EQ(read("LoRaHost.cfg"),
              "[HOST]\nPeer Port=56701\nPort=57001\nTime Out=12\n[SYSTEM]\nCOM=COM3\n[DEBUG]\nSuccess Rate=80\n");
}

TEST_F(ConfigFiles, SaveKeepsWhatTheFileHoldsNowAndWritesNoByteOrderMark) {
    write("LoRaHost.cfg", "[HTTP]\r\nWebSite=http://x/\r\n[HOST]\r\nTime Out=3\r\n");
    std::string reason;
    ASSERT_TRUE(saveHostConfig(path("LoRaHost.cfg"), SavedKeys{}, reason)) << reason;
    // The existing Time Out is rewritten in place and the missing keys follow it in HOST. The
    // missing sections are appended, all with the file's CR LF. The text starts at [HTTP], so no
    // mark was added. The expected values show the defaults of SavedKeys.
    EXPECT_EQ(read("LoRaHost.cfg"),
              "[HTTP]\r\nWebSite=http://x/\r\n[HOST]\r\nTime Out=5\r\nPeer Port=56700\r\nPort=57000\r\n"
              "[SYSTEM]\r\nCOM=\r\n[DEBUG]\r\nSuccess Rate=100\r\n");
}

TEST_F(ConfigFiles, AFileThatCannotBeReadIsNotOverwritten) {
    // Root passes permission checks, so the file could be read and the refusal would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write("LoRaHost.cfg", "[HOST]\nSecret=1\n");
    // With write-only permission the read fails, and the save must refuse instead of replacing the
    // file with one that lacks its current keys.
    QFile::setPermissions(dir.filePath("LoRaHost.cfg"), QFile::WriteOwner);
    std::string reason;
    EXPECT_FALSE(saveHostConfig(path("LoRaHost.cfg"), SavedKeys{}, reason));
    EXPECT_FALSE(reason.empty());
    // Read permission is restored so that the unchanged content can be checked.
    QFile::setPermissions(dir.filePath("LoRaHost.cfg"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(read("LoRaHost.cfg"), "[HOST]\nSecret=1\n");
}

TEST_F(ConfigFiles, SaveIntoAMissingDirectoryFailsWithAReason) {
    std::string reason;
    EXPECT_FALSE(saveHostConfig(path("no/such/dir/LoRaHost.cfg"), SavedKeys{}, reason));
    EXPECT_FALSE(reason.empty());
}

TEST_F(ConfigFiles, SaveKeepsTheFilesModeAndLeavesNoTemporaryFile) {
    write("LoRaHost.cfg", "[HOST]\nTime Out=3\n");
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("LoRaHost.cfg"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    std::string reason;
    ASSERT_TRUE(saveHostConfig(path("LoRaHost.cfg"), SavedKeys{}, reason)) << reason;
    // The User flags give the running user's own access, which depends on who runs the test, so
    // they are masked out.
    const QFile::Permissions ownerGroupOther = QFile::permissions(dir.filePath("LoRaHost.cfg")) &
                                               ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Hidden is included, so a dot-named temporary file left behind would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"LoRaHost.cfg"});
}

// A directory that refuses new files: the file itself is rewritten in place.
TEST_F(ConfigFiles, SaveInADirectoryThatRefusesNewFilesWritesTheFileInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "root creates files in every directory";
    write("LoRaHost.cfg", "[HOST]\nTime Out=3\n");
    // Read and execute only: no file can be created in the directory. Permissions are restored
    // before the assertion, so a failure still lets the temporary directory be removed.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    std::string reason;
    const bool saved = saveHostConfig(path("LoRaHost.cfg"), SavedKeys{}, reason);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(saved) << reason;
    EXPECT_TRUE(read("LoRaHost.cfg").startsWith("[HOST]\nTime Out=5\n"));
}

// The configuration as the station is built from it: read once, the
// argument's page first, values in their ranges.
TEST_F(ConfigFiles, HostConfigurationReadOnce) {
    write("LoRaDongle.cfg", "ATS500=1\n");
    write("LoRaHost.cfg",
          "[HOST]\nTime Out=99\nPort=57001\nAuthorization=1\n[HTTP]\nWebSite=http://a/\nVanished=2\nPort=8080\n"
          "Token= s3cret \nOrigins=http://Supervisor.example:8080/, null,,https://x\tHTTP://B\n"
          "Host Names=Bench.example bench\n"
          "[DEBUG]\nHOST=1\nSuccess Rate=-5\n[SYSTEM]\nCOM=COM4\nSerial Directory=/tmp/ports\n");
    const std::string directory = QFile::encodeName(dir.path()).toStdString();
    // The argument's WebSite overrides the file. Time Out 99 is cut to 30, and Success Rate -5 is
    // raised to 0. The token loses its blanks, and [DEBUG] HOST=1 turns on loopback mode.
    HostConfiguration c = readHostConfiguration(directory, {"WebSite=http://b/"});
    ASSERT_TRUE(c.dongleCommands);
    EXPECT_EQ(*c.dongleCommands, Lines{"ATS500=1"});
    EXPECT_EQ(c.timeOut, 30);
    EXPECT_EQ(c.udpPort, 57001);
    EXPECT_TRUE(c.authorisationShown);
    EXPECT_EQ(c.supervisingPage, "http://b/");
    EXPECT_TRUE(c.vanished);
    EXPECT_EQ(c.httpPort, 8080);
    EXPECT_EQ(c.httpToken, "s3cret");
    // Origins split at commas, blanks and tabs, drop empty entries, are lowercased and lose a
    // trailing slash. "null" is kept as a word.
    EXPECT_EQ(c.httpOrigins, Lines({"http://supervisor.example:8080", "null", "https://x", "http://b"}));
    EXPECT_EQ(c.httpHostNames, Lines({"bench.example", "bench"}));
    EXPECT_TRUE(c.loopbackMode);
    EXPECT_EQ(c.successRate, 0);
    EXPECT_EQ(c.savedSerialPort, "COM4");
    EXPECT_EQ(c.serialDirectory, "/tmp/ports");
    // The argument's key must match in case; "website=" is ignored and the file's page is used.
    EXPECT_EQ(readHostConfiguration(directory, {"website=http://b/"}).supervisingPage, "http://a/");

    // No files: every default.
    QTemporaryDir empty;
    c = readHostConfiguration(QFile::encodeName(empty.path()).toStdString(), {});
    // Without a file, the HTTP port falls back to the default peer port and the serial directory
    // to /dev.
    EXPECT_FALSE(c.dongleCommands);
    EXPECT_EQ(c.timeOut, 5);
    EXPECT_EQ(c.udpPort, kDefaultLocalPort);
    EXPECT_EQ(c.settings.peerPort, kDefaultPeerPort);
    EXPECT_EQ(c.httpPort, kDefaultPeerPort);
    EXPECT_EQ(c.httpToken, "");
    EXPECT_TRUE(c.httpOrigins.empty());
    EXPECT_TRUE(c.httpHostNames.empty());
    EXPECT_EQ(c.successRate, 100);
    EXPECT_FALSE(c.vanished);
    EXPECT_EQ(c.serialDirectory, "/dev");
}

TEST_F(ConfigFiles, DongleScriptIsItsLinesOrNothing) {
    // An absent file and an empty one both give no list, not an empty list.
    EXPECT_FALSE(readDongleScript(path("LoRaDongle.cfg")));  // absent
    write("LoRaDongle.cfg", "");
    EXPECT_FALSE(readDongleScript(path("LoRaDongle.cfg")));  // no line
    write("LoRaDongle.cfg", "ATS500=1\r\n\nATS5\xB0\r");
    const auto list = readDongleScript(path("LoRaDongle.cfg"));
    ASSERT_TRUE(list);
    // CR LF, LF and a lone CR each end a line, an inner empty line stays, and byte 0xB0 passes
    // unchanged.
    EXPECT_EQ(*list, (Lines{"ATS500=1", "", "ATS5\xB0"}));
}

// The script is text: a zero byte ends it, and nothing from there on reaches
// the dongle.
TEST_F(ConfigFiles, DongleScriptEndsAtAZeroByte) {
    const struct {
        const char* name;
        QByteArray bytes;
        Lines lines;  // empty: no list
    } cases[] = {
        {"inside a line", QByteArray("ATS500=12\r\nATS501=7\0junk\r\nATS502=3\r\n", 36),
         {"ATS500=12", "ATS501=7"}},
        {"at the start of a line", QByteArray("ATS500=12\r\n\0ATS501=7\r\n", 22), {"ATS500=12"}},
        {"first byte", QByteArray("\0ATS500=12\r\n", 12), {}},
    };
    for (const auto& c : cases) {
        write("LoRaDongle.cfg", c.bytes);
        const auto list = readDongleScript(path("LoRaDongle.cfg"));
        if (c.lines.empty()) {
            EXPECT_FALSE(list) << c.name;
        } else {
            ASSERT_TRUE(list) << c.name;
            EXPECT_EQ(*list, c.lines) << c.name;
        }
    }
}

TEST(DateTimeText, ShortDateAndLongTimeWithoutTheTimeAtMidnight) {
    const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
    // The UK locale gives the short date and a 24-hour time. Exactly midnight drops the time, but
    // one second past keeps it.
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2023, 5, 24), QTime(14, 3, 27)), uk), "24/05/2023 14:03:27");
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2023, 5, 24), QTime(0, 0, 0)), uk), "24/05/2023");
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2023, 5, 24), QTime(0, 0, 1)), uk), "24/05/2023 00:00:01");
    // The long time keeps the locale's own form (here 12-hour with AM/PM), less the time zone.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const std::string text = dateTimeText(QDateTime(QDate(2023, 5, 24), QTime(14, 3, 27)), us);
    EXPECT_NE(text.find("2:03:27"), std::string::npos) << text;
    // The locale's long time format must have its time-zone letter t removed.
    EXPECT_EQ(longTimeFormat(us).contains(QLatin1Char('t')), false);
}

// A record's time, read from the system's local time when the hello is
// evaluated, shows as the text the log stamps a line with at that moment.
TEST(DateTimeText, ARecordTimeReadsAsTheStampOfTheSameMoment) {
    LocaleDateTimeText texts;
    station::SystemLocalTime clock;
    std::string stamp, recordText;
    // Up to five tries, until the stamps before and after the clock read agree, so the record and
    // the stamp share one second.
    for (int attempt = 0; attempt < 5; ++attempt) {  // both within one second
        char before[64], after[64];
        texts.now(before, sizeof before);
        const LocalTime t = clock.now();
        texts.now(after, sizeof after);
        if (std::string(before) != after) continue;
        stamp = before;
        recordText = texts.text(t);
        break;
    }
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(recordText, stamp);
    // An unset time gives an empty text.
    EXPECT_EQ(texts.text(LocalTime{}), "");
    // Midnight leaves out the time, as the stamp does.
    const LocalTime midnight{true, 2023, 5, 24, 0, 0, 0, 0};
    EXPECT_EQ(texts.text(midnight), dateTimeText(QDateTime(QDate(2023, 5, 24), QTime(0, 0)), QLocale::system()));
    // Texts kept from earlier calls are those of their own time, also past
    // the number kept and for times a millisecond apart.
    for (int pass = 0; pass < 2; ++pass) {
        // Steps of 7 run past kKeptTexts. For i = 63 the time is day 1, 01:03:09. The second pass
        // repeats each time 1 ms later and must not get a text kept from the first.
        for (int i = 0; i < static_cast<int>(LocaleDateTimeText::kKeptTexts) + 10; i += 7) {
            const auto part = [](int v) { return static_cast<std::uint8_t>(v); };
            const LocalTime t{true, 2023, 5, part(1 + i / 3600 % 28), part(i / 60 % 24), part(i % 60),
                              part(i / 7 % 60), static_cast<std::uint16_t>(pass)};
            ASSERT_EQ(texts.text(t), dateTimeText(QDate(t.year, t.month, t.day),
                                                  QTime(t.hour, t.minute, t.second, t.millisecond),
                                                  QLocale::system()))
                << pass << " " << i;
        }
    }
}

TEST(ProgramVersion, FourPartsFromTheBuild) {
    unsigned parts[4];
    // The build's own version must parse as 1.0.0.0.
    ASSERT_TRUE(versionParts(programVersion(), parts)) << programVersion();
    EXPECT_EQ(parts[0], 1u);
    EXPECT_EQ(parts[1], 0u);
    EXPECT_EQ(parts[2], 0u);
    EXPECT_EQ(parts[3], 0u);

    struct Case {
        const char* text;
        bool ok;
        unsigned parts[4];
    };
    // Missing trailing parts read as 0. An empty part, more than four parts, a trailing dot, a
    // letter and a part above 65535 all fail.
    const Case cases[] = {
        {"2.5.1.77", true, {2, 5, 1, 77}},
        {"3.1", true, {3, 1, 0, 0}},
        {"", false, {}},
        {"1..2", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.", false, {}},
        {"v1", false, {}},
        {"70000", false, {}},  // a version part is 16 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionParts(c.text, parts), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(parts, c.parts, sizeof parts), 0) << c.text;
        }
    }
}

}  // namespace
}  // namespace dorvane::console
