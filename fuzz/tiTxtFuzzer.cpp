// TI-TXT cutting: any text cut into image blocks with any transfer buffer
// size, then the image checksum over a flash size text from the input.
// Input: block size, flash size text length, flash size text, TI-TXT bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmwareImage.h"
#include "common/textLines.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvane::firmware;
    dorvane::fuzz::ByteReader in(data, size);
    const std::uint8_t blockSize = in.byte();
    const std::string flash(in.take(in.byte() % 8));
    const std::vector<std::string> lines = dorvane::splitLines(in.rest()).lines;
    FirmwareImage image;
    buildImageBlocks(lines, blockSize, image);
    image.setValid(true);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < image.blockCount(); ++i) {
        std::uint8_t length = 0;
        std::uint32_t address = 0;
        const std::uint8_t* bytes = nullptr;
        if (!image.block(i, length, address, bytes)) __builtin_trap();
        // No block is longer than the transfer buffer allows.
        if (length > blockSize) __builtin_trap();
        for (std::uint8_t k = 0; k < length; ++k) total += bytes[k];
    }
    (void)total;
    (void)image.computeChecksum(flash);
    return 0;
}
