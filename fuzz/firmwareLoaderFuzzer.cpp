// The firmware loader on any file content under any file name: as a package
// or as plain TI-TXT, with or without a product keys list (whose content
// also comes from the input), against a catalogue whose transfer buffer
// sizes come from the input.
// Input: flags, two buffer sizes, name length, name, keys length, keys
// bytes, firmware file bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "firmware/firmwareLoader.h"
#include "fuzz/fuzzSupport.h"

namespace {

using namespace dorvane;
using namespace dorvane::firmware;

class Context final : public ILoaderContext {
public:
    bool isHostActive() override { return false; }
    const HostSettings& settings() override { return settings_; }
    std::string flashSizeText() override { return flash; }
    HostSettings settings_;
    std::string flash = "256k";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dorvane::fuzz::ByteReader in(data, size);
    const std::uint8_t flags = in.byte();
    ProductCatalogue catalogue;
    catalogue.add(TEmbeddedProductObject{"PROD", in.byte(), "Product"});
    catalogue.add(TEmbeddedProductObject{"BIG", static_cast<std::uint16_t>(in.u16()), "Big product"});

    std::string name;
    for (char c : in.take(in.byte() % 64))
        if (c != '/' && c != '\0') name += c;
    if (name.empty() || name == "." || name == "..") name = "V1.2.3.4_PROD.qfwp";
    const std::string keysBytes(in.take(in.u16() % 2048));

    const std::string& dir = dorvane::fuzz::scratchDirectory();
    const std::string firmwarePath = dir + "/" + name;
    const std::string keysPath = dir + "/ListeProduits_7";
    if (!dorvane::fuzz::writeFile(firmwarePath, in.rest())) return 0;
    if (!dorvane::fuzz::writeFile(keysPath, keysBytes)) return 0;

    Context context;
    context.settings_.strictConfigurationUpdate = (flags & 4) != 0;
    if (flags & 8) context.flash = "64k";
    FirmwareImage image;
    ProductKeysList keys;
    FirmwareLoader loader(context, image, catalogue, keys);
    std::string message;
    const bool loaded = loader.load((flags & 1) != 0, (flags & 2) != 0, firmwarePath, keysPath, message);
    if (message.empty()) __builtin_trap();
    if (loaded) {
        if (!image.isValid()) __builtin_trap();
        for (std::uint32_t i = 0; i < image.blockCount(); ++i) {
            std::uint8_t length = 0;
            std::uint32_t address = 0;
            const std::uint8_t* bytes = nullptr;
            if (!image.block(i, length, address, bytes) || length > kMaxConfigurationBlock) __builtin_trap();
            // Only the "q" line makes an empty block, and it ends the text.
            if (length == 0 && i + 1 != image.blockCount()) __builtin_trap();
        }
    }
    std::remove(firmwarePath.c_str());
    return 0;
}
