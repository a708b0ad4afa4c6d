// The product catalogue: any file content, read from disk as the program
// reads LoRaHostEmbeddedProducts.json, then looked up by a name from the
// input. Input: lookup name length, lookup name, file bytes.
#include <cstdint>
#include <string>

#include "firmware/productCatalogue.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvane::firmware;
    dorvane::fuzz::ByteReader in(data, size);
    const std::string lookup(in.take(in.byte() % 32));
    const std::string path = dorvane::fuzz::scratchDirectory() + "/" + kCatalogueFileName;
    if (!dorvane::fuzz::writeFile(path, in.rest())) return 0;
    ProductCatalogue catalogue;
    std::string message;
    catalogue.readCatalogueFile(path, message);
    if (catalogue.entries().size() > kMaxCatalogueEntries) __builtin_trap();
    for (const TEmbeddedProductObject& e : catalogue.entries()) {
        if (e.embeddedProductName.size() > kMaxCatalogueText || e.displayedProductName.size() > kMaxCatalogueText)
            __builtin_trap();
    }
    (void)catalogue.findProduct(lookup);
    return 0;
}
