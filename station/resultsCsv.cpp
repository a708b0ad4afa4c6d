/*
 * Formats times and transfer results as text. localTimeText and resultsFileName print LocalTime
 * fields zero-padded. resultsCsv writes the header, then one CR LF line per device, with the start
 * and end columns formatted by localTimeText.
 */
#include "station/resultsCsv.h"

#include <cstdio>

namespace dorvane::station {

std::string localTimeText(const LocalTime& t) {
    if (!t.set) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                  unsigned{t.millisecond});
    return text;
}

std::string resultsFileName(const LocalTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "Results-%04u%02u%02u-%02u%02u%02u.csv", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return text;
}

std::string resultsCsv(const TransferResults& results) {
    std::string out = kResultsHeader;
    out += "\r\n";
    for (std::uint16_t i = 0; i < results.count(); ++i) {
        const DeviceResult& r = results.result(i);
        char field[64];
        // The address is written as two upper-case hex digits per byte, without separators.
        for (std::size_t b = 0; b < sizeof r.address; ++b) {
            std::snprintf(field, sizeof field, "%02X", unsigned{r.address[b]});
            out += field;
        }
        out += ';';
        for (std::uint8_t k = 0; k < r.productLength; ++k) {
            const unsigned char c = static_cast<unsigned char>(r.product[k]);
            // Bytes at 0x80 and above pass through unchanged; only the separator, C0 controls and
            // DEL are replaced.
            out += (c == ';' || c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
        }
        std::snprintf(field, sizeof field, ";%u.%u.%u.%u;%u;", unsigned{r.major}, unsigned{r.minor},
                      unsigned{r.corrective}, static_cast<unsigned>(r.build), unsigned{r.configuration});
        out += field;
        out += outcomeText(r.outcome);
        out += ';';
        // Only dropped devices fill Step and Reason. Otherwise this semicolon closes an empty Step
        // and the one that follows opens an empty Reason, so every line keeps ten fields.
        if (r.outcome == TransferOutcome::Dropped) {
            out += stepText(r.step);
            out += ';';
            out += r.reason;
        } else {
            out += ';';
        }
        std::snprintf(field, sizeof field, ";%u;", static_cast<unsigned>(r.framesSentAgain));
        out += field;
        out += localTimeText(r.start);
        out += ';';
        out += localTimeText(r.end);
        out += "\r\n";
    }
    return out;
}

}  // namespace dorvane::station
