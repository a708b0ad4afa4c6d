// Helpers shared by the fuzz targets: reading the fuzzer's bytes as a
// stream of choices, and a scratch directory for targets that read files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::fuzz {

// Takes bytes from the front of the input; past the end every read is 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return at_ < size_ ? size_ - at_ : 0; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    // Up to n bytes (fewer at the end of the input).
    std::string_view take(std::size_t n) {
        if (n > left()) n = left();
        std::string_view v(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return v;
    }
    std::string_view rest() { return take(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One private directory for the whole fuzzing process (removed at exit).
inline const std::string& scratchDirectory() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/dorvane-fuzz-XXXXXX";
        const char* d = ::mkdtemp(pattern);
        if (d == nullptr) std::abort();
        std::string path = d;
        static std::string toRemove;
        toRemove = path;
        std::atexit([] { std::string cmd = "rm -rf '" + toRemove + "'"; (void)std::system(cmd.c_str()); });
        return path;
    }();
    return dir;
}

inline bool writeFile(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace dorvane::fuzz
