// The real program (the Dorvane executable) as a child process for the HTTP
// tests and benchmarks: a copy in a temporary directory with its catalogue
// and configuration, run under the offscreen platform with a single-instance
// name of its own, and the simulated fleet and virtual dongle beside it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/http/httpTestSupport.h"
#include "tests/support/childProcess.h"

namespace dorvane::test {

inline std::uint16_t freePort(int type = SOCK_STREAM) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// PROD, 16-byte transfer buffer.
inline const char* kProgramCatalogue =
    "[\n  {\n    \"embedded product name\": \"PROD\",\n    \"transfer buffer size\": 16,\n"
    "    \"displayed product name\": \"Product One\"\n  }\n]\n";

// A plain TI-TXT image of `blocks` 16-byte blocks.
inline std::string tiTxtImage(int blocks, int seed = 0) {
    std::string text = "@F000\n";
    char hex[4];
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 16; ++i) {
            std::snprintf(hex, sizeof hex, "%02X ", (b * 7 + i + seed) & 0xFF);
            text += hex;
        }
        text += "\n";
    }
    return text + "q\n";
}

// A product keys list of `devices` devices of PROD 1.0.0.0 from the address
// A000000000000001 on, in CR LF lines.
inline std::string keysList(int devices) {
    std::string text =
        "DevEUI;ABP_DevAddr;ABP_NwkSKey;ABP_AppSKey;CodeFamille;Version;OTA_AppKey;OTA_AppEUI;Unconfirmed;"
        "CodeFamillePF;Synchro;Adr\r\n";
    for (int i = 0; i < devices; ++i) {
        char address[17];
        std::snprintf(address, sizeof address, "A0000000%08X", i + 1);
        char key[33];
        for (int k = 0; k < 3; ++k) {
            std::string keyText;
            std::snprintf(key, sizeof key, "%08X%08X%08X%08X", i * 97 + k, 0x5EED0000 + k, i + 1, k * 13 + 7);
            keyText = key;
            if (k == 0) text += std::string(address) + ";" + std::string(address).substr(8) + ";" + keyText + ";";
            else if (k == 1) text += keyText + ";PROD;1.0.0.0;";
            else text += keyText + ";0000000000000000;0;0;0;0\r\n";
        }
    }
    return text;
}

// One copy of the program in a directory of its own.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& config) {
        std::filesystem::copy_file(DORVANE_PROGRAM, file("Dorvane"));
        ::chmod(file("Dorvane").c_str(), 0700);
        writeFile(file("LoRaHostEmbeddedProducts.json"), kProgramCatalogue);
        writeFile(file("LoRaHost.cfg"), config);
        // The supervising page beside the program, as a build and the
        // package's launcher put it there.
        std::filesystem::create_directory_symlink(DORVANE_SOURCE_DIR "/web", file("web"));
        // The stand-in for the desktop's opener: the page "opens".
        std::filesystem::create_directories(file("bin"));
        writeFile(file("bin/xdg-open"), "#!/bin/sh\nexit 0\n");
        ::chmod(file("bin/xdg-open").c_str(), 0700);
    }
    ~ProgramCopy() { process.stop(); }

    std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
    const std::string& directory() const { return dir_.path(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    // environment: more variables of the program's environment.
    bool start(const std::vector<std::string>& arguments = {}, const std::vector<std::string>& environment = {}) {
        static int count = 0;
        const std::string instance =
            "Dorvane-httptest-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        const char* path = std::getenv("PATH");
        std::vector<std::string> variables = {"DORVANE_INSTANCE=" + instance, "QT_QPA_PLATFORM=offscreen",
                                              "PATH=" + file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
        variables.insert(variables.end(), environment.begin(), environment.end());
        return process.start(file("Dorvane"), arguments, variables, file("program.out"), file("program.err"));
    }
    // The start-up has run to its end (the lock file is its last file).
    bool waitStarted(double limitMs = 30000) {
        return eventually([&] { return exists("Dorvane.lck") || !process.running(); }, limitMs) &&
               exists("Dorvane.lck");
    }
    std::string errors() const { return readFile(file("program.err")); }

    ChildProcess process;

private:
    TempDir dir_;
};

}  // namespace dorvane::test
