// The two configuration files beside the executable: LoRaHost.cfg (the host
// configuration, an INI file) and LoRaDongle.cfg (the dongle command script,
// read as lines). Both are read once at start-up into a HostConfiguration
// value; five keys of LoRaHost.cfg are written back at close. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/hostSettings.h"
#include "station/iniFile.h"

namespace dorvane::station {

inline constexpr const char* kHostConfigFileName = "LoRaHost.cfg";
inline constexpr const char* kDongleScriptFileName = "LoRaDongle.cfg";
inline constexpr const char* kLockFileName = "Dorvane.lck";

inline constexpr const char* kConfigCorruptedMessage =
    "Configuration file is corrupted !!\r\nThe application will be shut down !!";

// Defaults of the keys that are not host settings.
constexpr std::int32_t kDefaultTimeOut = 5;
// SYSTEM/Serial Directory: the directory in which "COMn" names the dongle's
// device node (a udev rule or a symbolic link puts it there).
inline constexpr const char* kSerialDirectoryKey = "Serial Directory";
inline constexpr const char* kDefaultSerialDirectory = "/dev";
constexpr std::int32_t kDefaultSuccessRate = 100;
inline constexpr const char* kDefaultHostAddressText = "0x01020304050607";

// The connecting time-out's range; technician mode lowers the minimum to 0.
constexpr int kTimeOutMinimum = 1;
constexpr int kTechnicianTimeOutMinimum = 0;
constexpr int kTimeOutMaximum = 30;
// The success rate's range, in percent.
constexpr int kSuccessRateMinimum = 0;
constexpr int kSuccessRateMaximum = 100;

// "path/name" for a file in the directory.
std::string pathIn(const std::string& directory, const char* fileName);

// Applies DEVICE/ADDRESS: the first two characters are dropped (normally
// "0x"), the rest is read as pairs of hexadecimal digits into the address
// from its first byte on. Reading stops after 8 bytes, at the end of the text,
// or at the first pair that is not two hexadecimal digits; bytes not reached
// keep their value.
void applyHostAddressText(const std::string& text, std::uint8_t address[8]);

// LoRaHost.cfg as read: an absent file reads as empty; a file that exists
// but cannot be read also reads as empty.
struct HostConfigFile {
    IniFile ini;
    bool exists = false;
    bool readable = false;
};
HostConfigFile readHostConfig(const std::string& path);

// The dongle command list: the lines of the script up to its first zero
// byte, or nothing when the file cannot be read or holds no line.
std::optional<std::vector<std::string>> readDongleScript(const std::string& path);

// Everything the two files say, read once at start-up: the dongle command
// list first, then every key of LoRaHost.cfg. Values are brought into the
// ranges the host uses (the time-out 0..30, or 1..30 without technician
// mode; the success rate 0..100).
struct HostConfiguration {
    std::optional<std::vector<std::string>> dongleCommands;
    HostSettings settings;                       // peer port, DEVICE keys, strict update, technician mode
    std::int32_t timeOut = kDefaultTimeOut;      // HOST/Time Out, minutes
    std::uint16_t udpPort = kDefaultLocalPort;   // HOST/Port: where the loopback link listens
    bool authorisationShown = false;             // HOST/Authorization
    std::uint16_t httpPort = kDefaultPeerPort;   // HTTP/Port
    std::string supervisingPage;                 // HTTP/WebSite, or the WebSite= argument
    // HTTP/Server Without Page: the control server starts at start-up even
    // with no supervising page, or one that did not open (a supervising
    // program on a machine without a browser).
    bool serverWithoutPage = false;
    // HTTP/Address: the numeric address the control server listens on
    // (127.0.0.1 keeps it to this machine); empty: every local address.
    std::string httpAddress;
    // HTTP/Token: when not empty, every request to the control server must
    // carry it ("Authorization: Bearer <token>").
    std::string httpToken;
    // HTTP/Origins: web origins allowed to send requests besides the
    // supervising page's, separated by blanks or commas, lower case.
    std::vector<std::string> httpOrigins;
    // HTTP/Host Names: names by which clients may reach the control server
    // besides this machine's addresses and name, lower case.
    std::vector<std::string> httpHostNames;
    bool vanished = false;                       // HTTP/Vanished
    bool loopbackMode = false;                   // DEBUG/HOST
    std::int32_t successRate = kDefaultSuccessRate;  // DEBUG/Success Rate
    std::string serialDirectory = kDefaultSerialDirectory;  // SYSTEM/Serial Directory
    std::string savedSerialPort;                 // SYSTEM/COM: the dongle's port of the last run
    std::string logDirectory;                    // LOG/Directory: the event log file's and the results' folder; "": the program's
    // LOG/Keep Days: the log and results files of the last N days are kept,
    // older ones removed; 0 (or below, or absent): every file is kept.
    std::int32_t logKeepDays = 0;
};

// Reads LoRaDongle.cfg and LoRaHost.cfg from the directory. The first
// command-line argument, when it begins with "WebSite=", names the
// supervising page instead of HTTP/WebSite.
HostConfiguration readHostConfiguration(const std::string& directory, const std::vector<std::string>& arguments);

// The five keys written back at close, in the order they are written.
struct SavedKeys {
    std::uint16_t peerPort = kDefaultPeerPort;
    std::int32_t udpPort = kDefaultLocalPort;
    std::int32_t timeOut = kDefaultTimeOut;
    std::string comPort;  // single-byte text
    std::int32_t successRate = kDefaultSuccessRate;
};

// Writes the five keys into the file as it is at the time of the call (so
// that every other line stays byte for byte, whatever changed it during the
// run) and saves it, through a temporary file beside it and a rename when the
// directory allows, directly otherwise. A file that exists but cannot be read
// is left alone. False with a reason when the file is not written.
bool saveHostConfig(const std::string& path, const SavedKeys& keys, std::string& reason);

}  // namespace dorvane::station
