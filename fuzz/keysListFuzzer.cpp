// The product keys list: any file content under a name that is (or, when
// the first byte says so, may not be) "ListeProduits_" and a number, then a
// key lookup for every record read. Input: name choice, name bytes, content.
#include <cstdint>
#include <string>

#include "firmware/productKeysList.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvane::firmware;
    dorvane::fuzz::ByteReader in(data, size);
    std::string name = "ListeProduits_1";
    if (in.byte() & 1) {
        name.clear();
        for (char c : in.take(in.byte() % 40))
            if (c != '/' && c != '\0') name += c;
        if (name.empty() || name == "." || name == "..") name = "x";
    }
    const std::string path = dorvane::fuzz::scratchDirectory() + "/" + name;
    if (!dorvane::fuzz::writeFile(path, in.rest())) return 0;
    ProductKeysList keys;
    std::string message;
    keys.read(path, message);
    std::uint8_t out[16];
    for (const DeviceKeyRecord& r : keys.records()) {
        if (!keys.hasRecord(r.devEui)) __builtin_trap();
        keys.keyOf(r.devEui, dorvane::KeyColumn::AppKey, out);
    }
    std::remove(path.c_str());
    return 0;
}
