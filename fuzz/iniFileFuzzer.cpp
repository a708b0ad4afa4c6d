// The INI reader of LoRaHost.cfg: any file bytes, every key the program
// reads looked up, a key written back, and the written file read again.
// Input: section/key/value choice bytes, then the file bytes.
#include <cstdint>
#include <string>

#include "station/iniFile.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dorvane::station::IniFile;
    dorvane::fuzz::ByteReader in(data, size);
    const std::string section(in.take(in.byte() % 12));
    const std::string key(in.take(in.byte() % 12));
    const std::string value(in.take(in.byte() % 16));
    const std::string original(in.rest());

    std::int32_t number = 0;
    dorvane::station::parseConfigInteger(original.substr(0, 16), number);

    IniFile ini(original);
    if (ini.bytes() != original) __builtin_trap();  // read and written back untouched
    static const char* const kKeys[][2] = {
        {"DEVICE", "ADDRESS"},     {"DEVICE", "Transfert Mode"}, {"DEVICE", "Jammer Mode"},
        {"HOST", "Port"},          {"HOST", "Peer Port"},        {"SYSTEM", "COM"},
        {"SYSTEM", "Serial Directory"}, {"HTTP", "Port"},
    };
    std::string found;
    for (const auto& k : kKeys) {
        ini.find(k[0], k[1], found);
        (void)ini.readInteger(k[0], k[1], -1);
        (void)ini.readBool(k[0], k[1], false);
        (void)ini.readString(k[0], k[1], "x");
    }
    ini.find(section, key, found);
    ini.writeString(section, key, value);
    ini.writeInteger("SYSTEM", "Success Rate", number);
    IniFile again(ini.bytes());
    if (again.bytes() != ini.bytes()) __builtin_trap();
    return 0;
}
