// The host's state as a JSON document (GET /Status.json): what the App Host
// is doing, the image loaded, the broadcast's progress, the devices of the
// transfer with their step and outcome, the time left, and which transfer
// the results describe. Built from typed values on the user-interface
// thread; its schema is documented in the README and carries a version.
#pragma once

#include <string>

#include "protocol/appHost.h"
#include "protocol/transferEstimate.h"

namespace dorvane::station {

inline constexpr int kStatusVersion = 1;

// The device's step as the document names it: "waiting" (not reached yet),
// "HER" … "PIN" (the furthest message it has come to), "done" (it has an
// outcome).
const char* deviceStepText(const DeviceResult& result);

// `image` may be null (nothing loaded).
std::string statusDocument(const AppHost& host, const IFirmwareImage* image, const TransferEstimate& estimate);

// A JSON string literal of single-byte text: bytes above 0x7F are taken as
// Latin-1, control characters escaped.
std::string jsonString(const char* text, std::size_t length);

}  // namespace dorvane::station
