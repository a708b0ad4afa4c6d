// The last transfer's per-device results as CSV text, and the name of the
// file they are kept in. Fields separated by ";", lines ending CR LF.
#pragma once

#include <string>

#include "protocol/transferResults.h"

namespace dorvane::station {

inline constexpr const char* kResultsHeader =
    "Address;Product;Version before;Configuration before;Outcome;Step;Reason;Frames sent again;Start;End";

// The header line and one line per device. A ";" or a control character in
// a product name becomes "_", so that every line keeps its ten fields.
std::string resultsCsv(const TransferResults& results);

// "YYYY-MM-DD hh:mm:ss.zzz", or "" when the time is not set.
std::string localTimeText(const LocalTime& time);

// "Results-YYYYMMDD-hhmmss.csv".
std::string resultsFileName(const LocalTime& time);

}  // namespace dorvane::station
