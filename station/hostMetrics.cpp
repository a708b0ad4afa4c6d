/*
 * Builds the text a Prometheus server scrapes for the host, and keeps the outcome totals behind
 * it. OutcomeTotals::add folds one transfer's device results into counts, sorting dropped devices
 * by their step through dropIndex. HostCounters::idle stores a finished transfer's totals once,
 * keyed by the transfer count, and totals lays the not-yet-stored results on top of a copy.
 * metricsText writes each family's HELP and TYPE lines before its samples, passing every free-text
 * label through metricsLabelValue.
 */
#include "station/hostMetrics.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace dorvane::station {

namespace {

// Finds the step's position in kDropSteps by comparing the text stepText gives for it; a step
// matching none returns kDropSteps.size(), the last slot of dropped, shown as "other".
std::size_t dropIndex(std::uint8_t step) {
    const char* text = stepText(step);
    for (std::size_t i = 0; i < kDropSteps.size(); ++i)
        if (std::strcmp(text, kDropSteps[i]) == 0) return i;
    return kDropSteps.size();
}

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more and must lie inside the text: a lone "\xC3"
        // at the end gives i = 0, more = 1, n = 1, so 1 >= 1 rejects it.
        if (i + more >= n) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Two-byte forms need no check here because the lead range 0xC2..0xDF already excludes
        // overlong ones; F4 90 80 80 decodes to 0x110000 and is refused as out of range.
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

void appendNumber(std::string& out, std::uint64_t value) {
    char text[24];
    // Twenty-four characters hold the largest 64-bit value, twenty digits, with its terminator.
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    out += text;
}

void appendSeconds(std::string& out, std::uint32_t ms) {
    char text[24];
    // Milliseconds as seconds with three decimals: 1500 gives "1.500", 42 gives "0.042".
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000u, ms % 1000u);
    out += text;
}

// Heads a metric family; the format wants these two lines before the family's first sample.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string& out, const char* name, std::uint64_t value) {
    out += name;
    out += ' ';
    appendNumber(out, value);
    out += '\n';
}

void counter(std::string& out, const char* name, const char* help, std::uint64_t value) {
    family(out, name, "counter", help);
    sample(out, name, value);
}

void gauge(std::string& out, const char* name, const char* help, std::uint64_t value) {
    family(out, name, "gauge", help);
    sample(out, name, value);
}

}  // namespace

void OutcomeTotals::add(const TransferResults& results) {
    // Frames sent again are summed over every result, whatever its outcome; only the outcome
    // counts skip devices still at None.
    for (std::uint16_t i = 0; i < results.count(); ++i) {
        const DeviceResult& r = results.result(i);
        framesSentAgain += r.framesSentAgain;
        switch (r.outcome) {
        case TransferOutcome::Launched: ++launched; break;
        case TransferOutcome::Configured: ++configured; break;
        case TransferOutcome::GivenUp: ++givenUp; break;
        case TransferOutcome::NotReached: ++notReached; break;
        case TransferOutcome::Dropped: ++dropped[dropIndex(r.step)]; break;
        case TransferOutcome::None: break;
        }
    }
}

OutcomeTotals& OutcomeTotals::operator+=(const OutcomeTotals& other) {
    launched += other.launched;
    configured += other.configured;
    givenUp += other.givenUp;
    notReached += other.notReached;
    for (std::size_t i = 0; i < dropped.size(); ++i) dropped[i] += other.dropped[i];
    framesSentAgain += other.framesSentAgain;
    return *this;
}

void HostCounters::idle(const TransferResults& results, std::uint32_t tick) {
    // Idle is reached again and again, so a transfer count equal to the one already stored means
    // nothing new to add.
    if (results.running() || results.transfers() == transfersAdded_) return;
    transfersAdded_ = results.transfers();
    added_.add(results);
    // Unsigned subtraction keeps the duration right across a tick wraparound: a start at
    // 0xFFFFFF00 and a tick of 0x100 give 512 ms.
    lastTransferMs_ = tick - startTick_;
}

OutcomeTotals HostCounters::totals(const TransferResults& results) const {
    OutcomeTotals totals = added_;
    // The results of a transfer not yet stored, running or finished before idle came, are added to
    // the copy only, so a scrape between the end and idle still sees them.
    if (results.transfers() != transfersAdded_) totals.add(results);
    return totals;
}

std::string metricsLabelValue(const std::string& text) {
    std::string utf8;
    // Text that is not valid UTF-8 is read byte by byte as Latin-1: byte 0xE9 becomes 0xC3 0xA9,
    // while bytes below 0x80 pass unchanged.
    if (isUtf8(text)) {
        utf8 = text;
    } else {
        for (const char c : text) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                utf8 += c;
            } else {
                utf8 += static_cast<char>(0xC0 | (b >> 6));
                utf8 += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
    }
    std::string out;
    out.reserve(utf8.size());
    // Escaping follows the conversion and covers only the three characters the label syntax
    // reserves.
    for (const char c : utf8) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string metricsText(const MetricsView& v) {
    std::string out;
    out.reserve(4096);

    family(out, "dorvane_host_info", "gauge", "The host's instance name and the program's version; always 1.");
    // The value is fixed at 1; the name and version travel as labels.
    out += "dorvane_host_info{dorvane_instance=\"" + metricsLabelValue(v.instanceName) + "\",version=\"" +
           metricsLabelValue(v.programVersion) + "\"} 1\n";

    family(out, "dorvane_host_state", "gauge",
           "The App Host's state: 1 for the state it is in, 0 for the others.");
    static constexpr const char* kStates[] = {"disconnected", "connecting", "transferring"};
    // One sample per state, 1 where it equals hostState; a hostState above 2 leaves all three at
    // 0.
    for (std::uint8_t s = 0; s < 3; ++s) {
        out += "dorvane_host_state{state=\"";
        out += kStates[s];
        out += v.hostState == s ? "\"} 1\n" : "\"} 0\n";
    }

    family(out, "dorvane_countdown_seconds", "gauge",
           "Time left before the transfer starts, while the host counts down; 0 otherwise.");
    out += "dorvane_countdown_seconds ";
    // The countdown shows only in state 1, whatever countdownMs holds otherwise.
    appendSeconds(out, v.hostState == 1 ? v.countdownMs : 0);
    out += '\n';

    gauge(out, "dorvane_devices_admitted",
          "Devices admitted for the next transfer, or in the running one; 0 while idle.", v.devicesAdmitted);
    counter(out, "dorvane_frames_sent_total", "SSTP frames the host handed to its link.", v.framesSent);
    counter(out, "dorvane_frames_sent_again_total",
            "Frames sent again for devices' lost-frame reports (configuration blocks sent again included).",
            v.outcomes.framesSentAgain);
    counter(out, "dorvane_transfers_total", "Transfers started.", v.transfers);
    counter(out, "dorvane_devices_launched_total", "Devices told to run their new firmware.", v.outcomes.launched);
    counter(out, "dorvane_devices_configured_total", "Devices whose configuration was written.",
            v.outcomes.configured);

    family(out, "dorvane_devices_dropped_total", "counter", "Devices dropped from a transfer, by the step it was at.");
    // The eight named steps always appear, even at 0; the extra last slot appears only once a
    // device was dropped at some other step.
    for (std::size_t i = 0; i < v.outcomes.dropped.size(); ++i) {
        const bool other = i == kDropSteps.size();
        if (other && v.outcomes.dropped[i] == 0) continue;
        out += "dorvane_devices_dropped_total{step=\"";
        out += other ? "other" : kDropSteps[i];
        out += "\"} ";
        appendNumber(out, v.outcomes.dropped[i]);
        out += '\n';
    }
    counter(out, "dorvane_devices_given_up_total", "Devices whose part had begun when the operator gave up.",
            v.outcomes.givenUp);
    counter(out, "dorvane_devices_not_reached_total", "Devices admitted into a transfer that never reached them.",
            v.outcomes.notReached);

    family(out, "dorvane_last_transfer_duration_seconds", "gauge",
           "Duration of the last finished transfer; 0 before any.");
    out += "dorvane_last_transfer_duration_seconds ";
    appendSeconds(out, v.lastTransferMs);
    out += '\n';

    gauge(out, "dorvane_image_loaded", "1 when a firmware or configuration package is loaded.", v.imageLoaded ? 1 : 0);
    family(out, "dorvane_image_info", "gauge", "The package loaded, as labels; present only while one is loaded.");
    if (v.imageLoaded) {
        char numbers[64];
        // Closes the version label opened below and adds the configuration, block count and
        // checksum as eight uppercase hex digits.
        std::snprintf(numbers, sizeof numbers, "\",configuration=\"%u\",blocks=\"%u\",checksum=\"%08X\"} 1\n",
                      unsigned{v.imageConfiguration}, static_cast<unsigned>(v.imageBlocks),
                      static_cast<unsigned>(v.imageChecksum));
        out += "dorvane_image_info{kind=\"";
        // A configuration field of 0xFFFF marks a firmware image; any other value marks a
        // configuration package.
        out += v.imageConfiguration != 0xFFFF ? "configuration" : "firmware";
        out += "\",product=\"" + metricsLabelValue(v.imageProduct) + "\",version=\"" +
               metricsLabelValue(v.imageVersion) + numbers;
    }
    return out;
}

}  // namespace dorvane::station
