/*
 * Splits a byte buffer into lines, reads whole files into bytes or lines, and joins lines back
 * with a chosen break. splitLines walks the buffer with nextLine and keeps the first break style
 * it meets. The path helpers only slice the given view.
 */
#include "common/textLines.h"

#include <cstdio>

namespace dorvane {

TextFile splitLines(std::string_view bytes) {
    TextFile file;
    std::size_t at = 0;
    std::string_view line;
    std::string_view lineBreak;
    while (nextLine(bytes, at, line, lineBreak)) {
        file.lines.emplace_back(line);
        // Only the first break is kept, so "a\r\nb\nc" records "\r\n". Empty input gives no lines,
        // no break and endsWithBreak false.
        if (file.lineBreak.empty()) file.lineBreak.assign(lineBreak);
        file.endsWithBreak = !lineBreak.empty();
    }
    return file;
}

bool readFileBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
        bytes.append(buffer, got);
        // A short read ends the loop, and ferror tells end of file from a read error.
        if (got < sizeof buffer) {
            ok = std::ferror(f) == 0;
            break;
        }
    }
    std::fclose(f);
    return ok;
}

bool readTextFile(const std::string& path, TextFile& file) {
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        file = TextFile{};
        return false;
    }
    file = splitLines(bytes);
    return true;
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view lineBreak, bool finalBreak) {
    std::size_t total = 0;
    // This counts a break after every line, at most one more than is used.
    for (const auto& line : lines) total += line.size() + lineBreak.size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // For {"a","b"} with "\n" and finalBreak false, this gives "a\nb".
        if (i + 1 < lines.size() || finalBreak) out += lineBreak;
    }
    return out;
}

std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view withoutExtension(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty name.
    return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

}  // namespace dorvane
