// Level: unit — the results as CSV text and the event log file, each against
// a settable calendar and a temporary directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "protocol/sstp.h"
#include "station/logFile.h"
#include "station/resultsCsv.h"

namespace dorvane::station {
namespace {

// An ILocalTime whose now() returns whatever the test last gave to at(). Until at() is called,
// `value` is a default-made LocalTime.
class SetTime final : public ILocalTime {
public:
    LocalTime now() override { return value; }
    void at(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour, std::uint8_t minute,
            std::uint8_t second, std::uint16_t ms) {
        // The leading true marks the time as set. The remaining fields follow the aggregate order,
        // ending with milliseconds.
        value = LocalTime{true, year, month, day, hour, minute, second, ms};
    }
    LocalTime value;
};

// Reads in binary mode so that CR LF pairs and high bytes such as 0xB0 are compared exactly as
// written.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own directory, named from the process id and the test name, so tests and
// concurrent runs do not share files.
struct TempDirectory {
    TempDirectory() {
        path = std::filesystem::temp_directory_path() /
               ("dorvane-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name, so each
        // test starts from an empty directory.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDirectory() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// With no device admitted, the text is only the header line, using ';' separators and CR LF.
TEST(ResultsCsv, HeaderAloneBeforeAnyTransfer) {
    TransferResults results;
    EXPECT_EQ(resultsCsv(results),
              "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End\r\n");
}

// Three devices: launched with two frames sent again, dropped at HES, never
// reached; a product name with a ";" and a line break keeps its line whole.
TEST(ResultsCsv, ExactBytesOfASmallTransfer) {
    // Traces three devices. Device 0 is reached at 09:07:05.042, sent again twice and launched at
    // 10:00:00.999. Device 1 is reached and dropped at 09:07:06.000. Device 2 is never reached, so
    // its Start and End stay empty.
    SetTime time;
    TransferResults results;
    results.setClock(&time);
    const std::uint8_t a[8] = {0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x10, 0x0A};
    const std::uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
    const std::uint8_t c[8] = {0xAB, 0xCD, 0xEF, 1, 2, 3, 4, 5};
    // The build 0x0A0B0C is printed in decimal as the fourth version part, 658188. The
    // configuration 0xFFFF is printed as 65535. The address bytes appear as upper-case hex.
    results.admitted(0, AdmissionRecord::of({a, 1, 2, 3, 0x0A0B0C, 0xFFFF, "PROD", 4}));
    // In the product field, each of ';', CR and LF becomes '_', so "X;Y\r\n" is written as "X_Y__"
    // and the row stays on one line.
    results.admitted(1, AdmissionRecord::of({b, 10, 0, 255, 7, 12, "X;Y\r\n", 5}));
    results.admitted(2, AdmissionRecord::of({c, 0, 0, 0, 0, 65535, "", 0}));
    // A device's Start is the calendar time when it is reached. The 42 ms are printed padded as
    // ".042".
    time.at(2024, 3, 5, 9, 7, 5, 42);
    results.begin(3);
    results.reached(0, sstp::kMsgHER);
    // Because the clock moved before device 1 is reached, and its drop happens at the same time,
    // Start and End are both 09:07:06.000.
    time.at(2024, 3, 5, 9, 7, 6, 0);
    results.reached(1, sstp::kMsgHER);
    results.reached(1, sstp::kMsgHES);
    results.dropped(1, sstp::kMsgHES, "memory fault");
    // Each sentAgain call counts once, so two calls give 2 in the "Frames sent again" column.
    results.sentAgain(0);
    results.sentAgain(0);
    // This time becomes device 0's End, and it is also the time the file name below is built from.
    time.at(2024, 3, 5, 10, 0, 0, 999);
    results.concluded(0, TransferOutcome::Launched);
    results.finish(false);
    EXPECT_EQ(resultsCsv(results),
              "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End\r\n"
              "70B3D57ED000100A;PROD;1.2.3.658188;65535;launched;;;2;2024-03-05 09:07:05.042;"
              "2024-03-05 10:00:00.999\r\n"
              "00000000000000FF;X_Y__;10.0.255.7;12;dropped;HES;memory fault;0;2024-03-05 09:07:06.000;"
              "2024-03-05 09:07:06.000\r\n"
              "ABCDEF0102030405;;0.0.0.0;65535;not reached;;;0;;\r\n");
    // The name carries the date and the time to the second. The 999 ms are dropped, not rounded
    // up.
    EXPECT_EQ(resultsFileName(time.value), "Results-20240305-100000.csv");
}

// While a device is reached but not concluded, the Outcome and End fields stay empty and only
// Start is filled.
TEST(ResultsCsv, WhileRunningTheOutcomeIsEmpty) {
    SetTime time;
    time.at(2024, 1, 2, 3, 4, 5, 6);
    TransferResults results;
    results.setClock(&time);
    const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    results.admitted(0, AdmissionRecord::of({a, 1, 0, 0, 0, 65535, "P", 1}));
    results.begin(1);
    results.reached(0, sstp::kMsgHER);
    // Skips past the first CR LF, so only the data row is compared and not the header.
    EXPECT_EQ(resultsCsv(results).substr(resultsCsv(results).find("\r\n") + 2),
              "0102030405060708;P;1.0.0.0;65535;;;;0;2024-01-02 03:04:05.006;\r\n");
}

// The file is named Dorvane-YYYYMMDD.log after the calendar day. Each append adds CR LF, and the
// line's bytes, 0xB0 included, are written without conversion.
TEST(LogFile, LinesReachTheFileInOrderWithCrLf) {
    TempDirectory dir;
    SetTime time;
    time.at(2024, 3, 5, 23, 59, 59, 0);
    LogFile file(dir.path.string(), time);
    file.append("05/03/2024 23:59:59 : first");
    file.append("05/03/2024 23:59:59 : second \xB0");
    // Written at once: readable before the file is closed.
    EXPECT_EQ(readAll(dir.path / "Dorvane-20240305.log"),
              "05/03/2024 23:59:59 : first\r\n05/03/2024 23:59:59 : second \xB0\r\n");
    // A successful write leaves failed() false.
    EXPECT_FALSE(file.failed());
}

// The day is checked at every append. "a", written at 23:59:59.999, goes to the 5 March file. "b"
// and "c", written after midnight, go to a new 6 March file.
TEST(LogFile, TheDayChangeStartsANewFileAndAnOldOneIsAppendedTo) {
    TempDirectory dir;
    // An existing file for the day is appended to, not truncated, so "earlier" stays in front of
    // "a".
    std::ofstream(dir.path / "Dorvane-20240305.log", std::ios::binary) << "earlier\r\n";
    SetTime time;
    time.at(2024, 3, 5, 23, 59, 59, 999);
    LogFile file(dir.path.string(), time);
    file.append("a");
    time.at(2024, 3, 6, 0, 0, 0, 0);
    file.append("b");
    file.append("c");
    EXPECT_EQ(readAll(dir.path / "Dorvane-20240305.log"), "earlier\r\na\r\n");
    EXPECT_EQ(readAll(dir.path / "Dorvane-20240306.log"), "b\r\nc\r\n");
    // path() names the file currently being written, which is the newer day's file after the
    // change.
    EXPECT_EQ(file.path(), (dir.path / "Dorvane-20240306.log").string());
}

// Five appends to a directory that cannot be created or written produce a single error line that
// names the full file path, and failed() becomes true.
TEST(LogFile, AnUnwritableDirectoryCostsOneLineOnStandardError) {
    SetTime time;
    time.at(2024, 3, 5, 12, 0, 0, 0);
    LogFile file("/nonexistent-dorvane-directory/logs", time);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) file.append("a line");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(file.failed());
    // Counting newlines checks that exactly one line was printed, not one line per append.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("/nonexistent-dorvane-directory/logs/Dorvane-20240305.log"), std::string::npos) << errors;
}

}  // namespace
}  // namespace dorvane::station
