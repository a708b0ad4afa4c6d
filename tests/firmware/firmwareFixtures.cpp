// Level: none; the fixtures of the firmware tests.
#include "tests/firmware/firmwareFixtures.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "firmware/packageFile.h"

namespace dorvane::firmware::test {

// The process id and a counter shared by every instance make each directory name distinct, so
// tests in one process and in parallel processes never share files.
ScratchDirectory::ScratchDirectory() {
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("dorvane-firmware-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Removing first clears anything left by an earlier run that happened to get the same process
    // id and count.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, error);
}

std::string ScratchDirectory::write(const std::string& name, const std::string& bytes) const {
    const std::string full = (path_ / name).string();
    // Binary mode keeps "\r\n" exactly as given on every platform, and a file of the same name is
    // overwritten.
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string ScratchDirectory::writePackage(const std::string& name, const std::string& text,
                                           const std::string& headerText) const {
    std::string package, error;
    // A packing failure is recorded as a test failure with packText's message, but whatever
    // package holds is still written.
    EXPECT_TRUE(packText(text, name, headerText, package, error)) << error;
    return write(name, package);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The byte value keeps counting across sections instead of restarting. For example, {{0xF000, 20}}
// gives "@F000", a line of 00 to 0F, a line of 10 to 13, then "q". A section of count 0 gives only
// its address line.
std::string tiTxt(const std::vector<std::pair<std::uint32_t, unsigned>>& sections, std::uint8_t first,
                  const char* lineBreak) {
    std::string text;
    unsigned value = first;
    char buffer[16];
    for (const auto& [address, count] : sections) {
        std::snprintf(buffer, sizeof buffer, "@%04X", static_cast<unsigned>(address));
        text += buffer;
        text += lineBreak;
        for (unsigned i = 0; i < count; ++i) {
            // The mask wraps the running value, so the byte after FF is 00.
            std::snprintf(buffer, sizeof buffer, "%02X", value++ & 0xFFu);
            text += buffer;
            text += (i % 16 == 15 || i + 1 == count) ? lineBreak : " ";
        }
    }
    text += "q";
    text += lineBreak;
    return text;
}

// The loader is built from the other members, which the struct declares before it so they exist
// first.
LoaderRig::LoaderRig() : loader(context, image, catalogue, keys) {
    catalogue.add({"PROD", 16, "Product One"});
    catalogue.add({"WIDE", 71, "Wide Product"});
    catalogue.add({"CONF", 73, "Configured Product"});
    catalogue.add({"BIG", 300, "Big Product"});
    catalogue.add({"ZERO", 256, "Zero Product"});
    catalogue.add({"NARROW", 74, "Narrow Product"});
    catalogue.add({"TINY", 1, "Tiny Product"});
}

bool LoaderRig::load(bool plain, const std::string& firmwarePath, std::string& message, bool withKeys,
                     const std::string& keysPath) {
    // The rig takes the firmware path before the keys flag, and the loader takes plain, withKeys,
    // firmwarePath, keysPath, message.
    return loader.load(plain, withKeys, firmwarePath, keysPath, message);
}

}  // namespace dorvane::firmware::test
