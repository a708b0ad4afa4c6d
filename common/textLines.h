// Text files read whole as single-byte lines. A line ends at CR, LF or CR LF;
// a line break at the very end of the file adds no empty line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane {

struct TextFile {
    std::vector<std::string> lines;
    // The first line break met ("\r\n", "\n" or "\r"); empty when there is none.
    std::string lineBreak;
    // True when the last line was followed by a line break.
    bool endsWithBreak = false;
};

// The line that starts at `at` and the break that ends it (empty for a last
// line without one); `at` moves past the break. False once `at` has reached
// the end of the bytes.
inline bool nextLine(std::string_view bytes, std::size_t& at, std::string_view& line, std::string_view& lineBreak) {
    const std::size_t n = bytes.size();
    if (at >= n) return false;
    std::size_t end = at;
    while (end < n && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    line = bytes.substr(at, end - at);
    std::size_t breakLength = 0;
    if (end < n) breakLength = (bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n') ? 2 : 1;
    lineBreak = bytes.substr(end, breakLength);
    at = end + breakLength;
    return true;
}

// Splits bytes into lines.
TextFile splitLines(std::string_view bytes);

// Reads the whole file. False when it cannot be opened or read.
bool readTextFile(const std::string& path, TextFile& file);
bool readFileBytes(const std::string& path, std::string& bytes);

// Joins lines with the given break, adding one after the last line when
// finalBreak is set.
std::string joinLines(const std::vector<std::string>& lines, std::string_view lineBreak, bool finalBreak);

// The file name of a path: what follows the last '/' or '\'.
std::string_view fileNameOf(std::string_view path);
// A file name without its extension (the last dot and what follows it).
std::string_view withoutExtension(std::string_view fileName);

}  // namespace dorvane
