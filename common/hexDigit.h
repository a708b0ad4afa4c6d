// The value of one hexadecimal digit, either letter case; -1 for any other
// character. A table lookup, as cheap as the test it replaces in the image
// parser's inner loop.
#pragma once

#include <array>
#include <cstdint>

namespace dorvane {

namespace detail {
constexpr std::array<std::int8_t, 256> makeHexDigitTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return t;
}
inline constexpr std::array<std::int8_t, 256> kHexDigitTable = makeHexDigitTable();
}  // namespace detail

constexpr int hexDigitValue(char c) { return detail::kHexDigitTable[static_cast<unsigned char>(c)]; }

}  // namespace dorvane
