/*
 * Builds the status JSON by hand as one string. statusDocument reads the host's state, the loaded
 * image and the transfer results, counts outcomes in one pass, then appends state, image,
 * broadcast, device counts, estimate, results and a device list in a fixed order. During the
 * countdown, results are hidden: counters read zero, and the list comes from the host's admitted
 * entries with placeholder fields. The helpers escape text, format addresses and times, and map
 * step numbers to names.
 */
#include "station/statusDocument.h"

#include <cstdio>
#include <cstring>

#include "station/resultsCsv.h"

namespace dorvane::station {

namespace {

const char* stateText(const AppHost& host) {
    switch (host.state()) {
    case AppHost::kConnecting: return "countdown";
    // A transfer reads "download" until its step reaches PMR send, then "programming".
    case AppHost::kTransferring: return host.step() >= sstp::kStepPmrSend ? "programming" : "download";
    default: return "idle";
    }
}

const char* stepName(std::uint8_t step) {
    static const char* const names[] = {"",          "HER send",  "HER wait",  "HES send",    "HES wait",
                                        "GWR sweep", "GWR resend", "HFL/HPD send", "HFL/HPD wait", "PMR send",
                                        "PMR wait",  "PWR send",  "PWR wait",  "PIN send",    "PIN wait"};
    // A step beyond the table gives an empty name instead of indexing past the array.
    return step < sizeof names / sizeof names[0] ? names[step] : "";
}

void appendAddress(std::string& out, const std::uint8_t* address) {
    char hex[3];
    out += '"';
    for (std::size_t b = 0; b < kAddressSize; ++b) {
        std::snprintf(hex, sizeof hex, "%02X", unsigned{address[b]});
        out += hex;
    }
    out += '"';
}

void appendTime(std::string& out, const LocalTime& time) {
    // An unset time becomes JSON null, not an empty string.
    if (!time.set) {
        out += "null";
        return;
    }
    out += '"';
    out += localTimeText(time);
    out += '"';
}

void appendUnsigned(std::string& out, unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lu", value);
    out += text;
}

}  // namespace

const char* deviceStepText(const DeviceResult& r) {
    // A device with an outcome is "done" whatever its phase. One whose phase has no text is
    // "waiting".
    if (r.outcome != TransferOutcome::None) return "done";
    const char* text = stepText(r.phase);
    return *text != '\0' ? text : "waiting";
}

std::string jsonString(const char* text, std::size_t length) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned{c});
            out += escape;
        } else if (c >= 0x80) {
            // Latin-1 to UTF-8.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string statusDocument(const AppHost& host, const IFirmwareImage* image, const TransferEstimate& estimate) {
    const TransferResults& results = host.results();
    const bool transferring = host.state() == AppHost::kTransferring;
    const bool loaded = image != nullptr && image->isValid();
    std::string out;
    // The reservation covers the larger of the results and the admitted list, at about 160 bytes
    // per device entry plus 512 for the rest.
    out.reserve(512 + 160u * (results.count() > host.deviceCount() ? results.count() : host.deviceCount()));

    out += "{\"version\":";
    appendUnsigned(out, kStatusVersion);
    out += ",\"state\":\"";
    out += stateText(host);
    out += "\",\"countdownSeconds\":";
    // Rounds up to whole seconds: 1500 ms gives 2, 1 ms gives 1 and 0 gives 0.
    if (host.state() == AppHost::kConnecting) appendUnsigned(out, (host.timeToStart() + 999) / 1000);
    else out += "null";
    out += ",\"step\":";
    if (transferring) out += jsonString(stepName(host.step()), std::strlen(stepName(host.step())));
    else out += "null";

    out += ",\"image\":";
    if (loaded) {
        const VersionRecord& v = image->version();
        out += "{\"product\":";
        out += jsonString(image->productName(), std::strlen(image->productName()));
        char version[48];
        std::snprintf(version, sizeof version, "\"%u.%u.%u.%u\"", unsigned{v.major}, unsigned{v.minor},
                      unsigned{v.corrective}, static_cast<unsigned>(v.build));
        out += ",\"version\":";
        out += version;
        out += ",\"configuration\":";
        if (image->isConfigurationPackage()) appendUnsigned(out, v.configuration);
        else out += "null";
        out += ",\"blocks\":";
        appendUnsigned(out, sweepFrameCount(image));
        out += ",\"kind\":\"";
        out += image->isConfigurationPackage() ? "configuration" : "firmware";
        out += "\"}";
    } else {
        out += "null";
    }

    // The broadcast: frames of the sweep, and every frame sent again.
    std::uint32_t sentAgain = 0;
    std::uint32_t inProgress = 0, done = 0, dropped = 0, givenUp = 0, notReached = 0;
    // The totals are always computed but written only when showResults holds.
    for (std::uint16_t i = 0; i < results.count(); ++i) {
        const DeviceResult& r = results.result(i);
        sentAgain += r.framesSentAgain;
        switch (r.outcome) {
        case TransferOutcome::None: ++inProgress; break;
        case TransferOutcome::Launched:
        case TransferOutcome::Configured: ++done; break;
        case TransferOutcome::Dropped: ++dropped; break;
        case TransferOutcome::GivenUp: ++givenUp; break;
        case TransferOutcome::NotReached: ++notReached; break;
        }
    }
    const bool configuration = loaded && image->isConfigurationPackage();
    const bool showResults = host.state() != AppHost::kConnecting;
    out += ",\"broadcast\":{\"framesSent\":";
    // A configuration package counts blocks written, and firmware counts broadcast frames. Both
    // read 0 during the countdown or before any transfer.
    appendUnsigned(out, showResults && results.transfers() > 0
                            ? (configuration ? host.blocksWritten() : host.framesSent())
                            : 0);
    out += ",\"frames\":";
    appendUnsigned(out, sweepFrameCount(image));
    out += ",\"framesSentAgain\":";
    appendUnsigned(out, showResults ? sentAgain : 0);
    out += '}';

    out += ",\"devices\":{\"admitted\":";
    appendUnsigned(out, showResults ? results.count() : host.deviceCount());
    out += ",\"inProgress\":";
    appendUnsigned(out, showResults ? inProgress : 0);
    out += ",\"done\":";
    appendUnsigned(out, showResults ? done : 0);
    out += ",\"dropped\":";
    appendUnsigned(out, showResults ? dropped : 0);
    out += ",\"givenUp\":";
    appendUnsigned(out, showResults ? givenUp : 0);
    out += ",\"notReached\":";
    appendUnsigned(out, showResults ? notReached : 0);
    out += '}';

    out += ",\"estimateSeconds\":";
    if (estimate.known) appendUnsigned(out, (estimate.remainingMs + 999) / 1000);
    else out += "null";

    out += ",\"results\":{\"transfer\":";
    appendUnsigned(out, results.transfers());
    out += ",\"start\":";
    // Before the first transfer an empty LocalTime is passed, so start and end read null.
    appendTime(out, results.transfers() > 0 ? results.startTime() : LocalTime{});
    out += ",\"end\":";
    appendTime(out, results.transfers() > 0 ? results.endTime() : LocalTime{});
    out += ",\"complete\":";
    // Complete requires at least one transfer that is no longer running.
    out += results.transfers() > 0 && !results.running() ? "true" : "false";
    out += '}';

    out += ",\"deviceList\":[";
    if (showResults) {
        for (std::uint16_t i = 0; i < results.count(); ++i) {
            const DeviceResult& r = results.result(i);
            if (i != 0) out += ',';
            out += "{\"address\":";
            appendAddress(out, r.address);
            out += ",\"step\":\"";
            out += deviceStepText(r);
            out += "\",\"framesMissing\":";
            appendUnsigned(out, r.framesMissing);
            out += ",\"framesSentAgain\":";
            appendUnsigned(out, r.framesSentAgain);
            out += ",\"outcome\":";
            if (r.outcome == TransferOutcome::None) {
                out += "null";
            } else {
                out += '"';
                out += outcomeText(r.outcome);
                out += '"';
            }
            out += ",\"droppedAt\":";
            // droppedAt and reason are filled only for a dropped device; jsonString escapes the
            // free-text reason.
            if (r.outcome == TransferOutcome::Dropped) {
                out += '"';
                out += stepText(r.step);
                out += "\",\"reason\":";
                out += jsonString(r.reason, std::strlen(r.reason));
            } else {
                out += "null,\"reason\":null";
            }
            out += '}';
        }
    } else {
        // During the countdown each admitted device shows as waiting, with zero counts and null
        // outcome, since no result exists yet.
        for (std::uint16_t i = 0; i < host.deviceCount(); ++i) {
            if (i != 0) out += ',';
            out += "{\"address\":";
            appendAddress(out, host.entry(i).address);
            out += ",\"step\":\"waiting\",\"framesMissing\":0,\"framesSentAgain\":0,\"outcome\":null,"
                   "\"droppedAt\":null,\"reason\":null}";
        }
    }
    out += "]}";
    return out;
}

}  // namespace dorvane::station
