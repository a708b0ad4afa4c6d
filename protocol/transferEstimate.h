// How long the transfer that is pending or running has left, from the
// protocol's own waits and the loss seen so far.
//
// The loss is taken from the exchanges of the devices that have answered at
// least once (a device that never answers says nothing about the medium):
// a request and its answer both get through with probability q = (1 - p)^2,
// p being the loss each way. Each phase then costs what its waits predict:
// a request is answered after one host cycle or so, and each try lost costs
// the whole wait; the sweep costs its pacing per frame left; after the sweep
// each device with work left costs its missing frames (p of the frames, less
// those already sent again for others), each sent again until it gets
// through, each followed by an HFL exchange, then its HPD exchange.
// Plain arithmetic over the App Host's read-only views; no allocation.
#pragma once

#include <cstdint>

#include "protocol/appHost.h"

namespace dorvane {

struct TransferEstimate {
    bool known = false;            // false while idle
    std::uint32_t remainingMs = 0;
    double lossEachWay = 0;        // the loss the estimate assumes
};

TransferEstimate estimateTransfer(const AppHost& host);

// The frames of a sweep over the image: its blocks up to the first empty one
// (which reads as the image's end); 0 without a valid image.
std::uint32_t sweepFrameCount(const IFirmwareImage* image);

}  // namespace dorvane
