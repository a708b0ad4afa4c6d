/*
 * Reads the simulator's text inputs: an image text of "@address" lines and hexadecimal byte lines
 * ended by a "q" line, turned into one block per address line, and a semicolon-separated keys list
 * under a header row, turned into key records. Both parsers first cut the text into lines with
 * splitLines, so CR, LF and CRLF endings all work and error line numbers count from 1.
 * readWholeFile supplies the text as raw bytes. Each parser clears its output first and stops at
 * the first bad line, leaving in the output what it had parsed so far.
 */
#include "tools/devsim/textFiles.h"
#include "common/hexDigit.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace dorvane::devsim {

namespace {

// CRLF ends one line, but CR CR or LF LF leave an empty line between them; a last line without an
// ending is kept only when not empty, so "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string lineError(std::size_t number, const char* what) {
    return "line " + std::to_string(number) + ": " + what;
}

// Exactly 2 × size hexadecimal digits after removing the characters in drop.
bool hexField(const std::string& field, std::uint8_t* out, std::size_t size, const char* drop) {
    // Blanks are dropped as well: "01 02:03" with drop ":" leaves 010203, which for size 3 gives
    // the bytes 01 02 03; any other digit count or a non-hexadecimal character fails.
    std::string digits;
    for (const char c : field) {
        if (std::string(drop).find(c) != std::string::npos) continue;
        if (isBlank(c)) continue;
        digits += c;
    }
    if (digits.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int hi = hexDigitValue(digits[2 * i]);
        const int lo = hexDigitValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

// Leading blanks are skipped and blank lines ignored. A line beginning with q or Q ends the input
// at once. Every "@" line opens a new block, even for an address already seen or with no data
// after it, so blocks may be empty or overlap.
bool parseTiTxt(const std::string& text, std::vector<ImageBlock>& blocks, std::string& error) {
    blocks.clear();
    const std::vector<std::string> lines = splitLines(text);
    bool haveAddress = false;
    bool ended = false;
    std::uint32_t address = 0;
    for (std::size_t n = 0; n < lines.size() && !ended; ++n) {
        const std::string& line = lines[n];
        std::size_t i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) continue;
        if (line[i] == 'q' || line[i] == 'Q') {
            ended = true;
            break;
        }
        if (line[i] == '@') {
            std::uint64_t value = 0;
            std::size_t digits = 0;
            // Up to 8 digits, read until the first blank, so the value fits 32 bits; a ninth digit
            // is an error.
            for (++i; i < line.size() && !isBlank(line[i]); ++i, ++digits) {
                const int d = hexDigitValue(line[i]);
                if (d < 0 || digits >= 8) {
                    error = lineError(n + 1, "bad address");
                    return false;
                }
                value = value << 4 | static_cast<unsigned>(d);
            }
            if (digits == 0) {
                error = lineError(n + 1, "bad address");
                return false;
            }
            address = static_cast<std::uint32_t>(value);
            haveAddress = true;
            blocks.push_back(ImageBlock{address, {}});
            continue;
        }
        if (!haveAddress) {
            error = lineError(n + 1, "data before the first address line");
            return false;
        }
        // A byte is two adjacent digits; blanks may separate pairs but not split one, so "AB CD"
        // gives two bytes while "A BC" or an odd last digit fails.
        while (i < line.size()) {
            if (isBlank(line[i])) {
                ++i;
                continue;
            }
            const int hi = hexDigitValue(line[i]);
            const int lo = i + 1 < line.size() ? hexDigitValue(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
                error = lineError(n + 1, "not a hexadecimal byte pair");
                return false;
            }
            blocks.back().data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
            i += 2;
        }
    }
    if (!ended) {
        error = "no \"q\" line at the end";
        return false;
    }
    return true;
}

// Split at each ";" keeping empty fields, so "a;;b" has three. Fields 0, 2, 3 and 6 become the
// 8-byte address (colons allowed) and three 16-byte keys; fields 1, 4, 5 and any after 6 are not
// checked.
bool parseKeysList(const std::string& text, std::vector<KeyRecord>& records, std::string& error) {
    records.clear();
    const std::vector<std::string> lines = splitLines(text);
    if (lines.empty() || lines[0].rfind("DevEUI;", 0) != 0) {
        error = "line 1: not a product keys list header";
        return false;
    }
    for (std::size_t n = 1; n < lines.size(); ++n) {
        if (lines[n].empty()) continue;
        std::vector<std::string> fields;
        std::string field;
        for (const char c : lines[n]) {
            if (c == ';') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        fields.push_back(field);
        KeyRecord r;
        if (fields.size() < 7 || !hexField(fields[0], r.address, 8, ":") || !hexField(fields[2], r.nwkSKey, 16, "") ||
            !hexField(fields[3], r.appSKey, 16, "") || !hexField(fields[6], r.appKey, 16, "")) {
            error = lineError(n + 1, "not a device line (DevEUI, ABP_NwkSKey, ABP_AppSKey, OTA_AppKey)");
            return false;
        }
        records.push_back(r);
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
    // Binary mode passes CR bytes through unchanged for splitLines to handle.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

}  // namespace dorvane::devsim
