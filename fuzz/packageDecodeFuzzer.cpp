// Package decoding: any text as the lines of a package, checked against a
// file name taken from the input. Input: name length, name, package bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/packageCodec.h"
#include "common/textLines.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvane::firmware;
    dorvane::fuzz::ByteReader in(data, size);
    const std::string name(in.take(in.byte() % 64));
    std::vector<std::string> lines = dorvane::splitLines(in.rest()).lines;
    PackageDescrambler descrambler;
    std::string header;
    const DecodeResult result = decodePackage(descrambler, lines, name, &header);
    if (result == DecodeResult::Ok) {
        // What comes out is TI-TXT text only.
        for (const std::string& line : lines)
            for (unsigned char c : line)
                if (!isPackageTextCharacter(c)) __builtin_trap();
    }
    (void)decodeResultMessage(result);
    return 0;
}
