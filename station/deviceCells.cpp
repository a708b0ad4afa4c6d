/*
 * Turns an admission record into the grid's display texts, one switch case per column. The time
 * cell is formatted through the ILocalTimeText object that is passed in, and its result is then
 * bounded here.
 */
#include "station/deviceCells.h"

#include <cstring>
#include <ctime>

namespace dorvane::station {

namespace {
// The time cell held what fitted a 64-byte buffer.
constexpr std::size_t kMaxTimeText = 63;
}  // namespace

std::string CLocalTimeText::text(const LocalTime& time) {
    if (!time.set) return "";
    std::tm t{};
    t.tm_year = time.year - 1900;
    t.tm_mon = time.month - 1;
    t.tm_mday = time.day;
    t.tm_hour = time.hour;
    t.tm_min = time.minute;
    t.tm_sec = time.second;
    t.tm_isdst = -1;
    // At exactly 0:00:00 only the date is printed, while 0:00:01 gives both the date and the time.
    const char* format = (time.hour == 0 && time.minute == 0 && time.second == 0) ? "%x" : "%x %X";
    char out[kMaxTimeText + 1];
    // strftime returns 0 when the text does not fit in 64 bytes, or when it is empty, and the cell
    // is then empty.
    if (std::strftime(out, sizeof out, format, &t) == 0) return "";
    return out;
}

const char* decisionText(Decision decision) {
    switch (decision) {
    case Decision::Yes: return "Yes";
    case Decision::Off: return "Off";
    case Decision::No:
    default: return "No";
    }
}

std::string deviceCell(const AdmissionRecord& record, int column, ILocalTimeText& times) {
    switch (column) {
    case kColTime: {
        if (!record.evaluated.set) return "";
        std::string t = times.text(record.evaluated);
        // Whatever the ILocalTimeText implementation returns is cut at an embedded zero byte and
        // then to 63 characters.
        const std::size_t end = t.find('\0');
        if (end != std::string::npos) t.resize(end);
        if (t.size() > kMaxTimeText) t.resize(kMaxTimeText);
        return t;
    }
    case kColUpdate: return decisionText(record.decision);
    case kColType: {
        // The length is capped at kMaxProductName, so strnlen reads at most that many bytes, and
        // the name ends at its first zero byte.
        const std::size_t length = record.productNameLength <= AdmissionRecord::kMaxProductName
                                       ? record.productNameLength
                                       : AdmissionRecord::kMaxProductName;
        return std::string(record.productName, ::strnlen(record.productName, length));
    }
    case kColAddress: {
        static const char kHex[] = "0123456789ABCDEF";
        std::string a;
        a.reserve(2 + 2 * kAddressSize);
        a += "0x";
        for (std::uint8_t b : record.address) {
            // The high nibble comes first, so byte 0x3A gives '3' then 'A'.
            a += kHex[b >> 4];
            a += kHex[b & 0x0F];
        }
        return a;
    }
    // Decimal, as "%u" and "%d" print them.
    case kColMajor: return std::to_string(unsigned{record.major});
    case kColMinor: return std::to_string(unsigned{record.minor});
    case kColCorrective: return std::to_string(unsigned{record.corrective});
    case kColBuild: return record.hasBuild ? std::to_string(static_cast<unsigned>(record.build)) : std::string();
    // The 16-bit value is reinterpreted as signed, so 0xFFFF prints as -1.
    case kColConfiguration: return std::to_string(static_cast<int>(static_cast<std::int16_t>(record.configuration)));
    default: return "";
    }
}

DeviceCells deviceCells(const AdmissionRecord& record, ILocalTimeText& times) {
    DeviceCells cells;
    for (int c = 0; c < kDeviceCellCount; ++c) cells[static_cast<std::size_t>(c)] = deviceCell(record, c, times);
    return cells;
}

}  // namespace dorvane::station
