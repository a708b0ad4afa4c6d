// GWR pacing of the real program over UDP: the main window with the real
// links in loopback mode, the device fleet simulator as a child process. The
// benchmark times every GWR frame as the host hands it to its link during the
// broadcast, and again on the wire: the host sends to a relay of this
// benchmark (a thread of its own), which reads the kernel's arrival stamp of
// every datagram and passes it on to the simulator. It compares the intervals with
// the nominal 96 + random(12) ms (96..107 ms, mean 101.5 ms), and measures
// the processor time the host uses during the transfer.
//
//   integration_bench [--blocks N] [--devices N]   (defaults 100 and 5)
#include <QApplication>


#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/integration/gwrPacing.h"

using namespace dorvane;
using namespace dorvane::integration;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = std::max(2, argument(argc, argv, "--blocks", 100));
    const int devices = std::max(1, argument(argc, argv, "--devices", 5));

    ProgramDirectory dir;
    QString package;
    std::uint16_t hostPort = 0;
    Devsim fleet;
    if (!prepareFleet("integration_bench", dir, blocks, devices, package, hostPort, fleet)) return 1;
    WireRelay relay;
    if (!relay.start(fleet.port)) {
        std::fprintf(stderr, "integration_bench: the relay did not start\n");
        return 1;
    }
    dir.writeConfig(QStringLiteral("[DEBUG]\nHOST=1\n[HOST]\nPort=%1\nPeer Port=%2\n[DEVICE]\nTransfert Mode=0\n")
                        .arg(hostPort).arg(relay.port).toLatin1());

    int result = 0;
    {
        Host host(dir);
        TimedLinks* timed = startTimed(host, true);
        if (!host.open(package)) {
            std::fprintf(stderr, "integration_bench: the package did not load: %s\n", host.lastBox().c_str());
            return 1;
        }
        const AppHost& a = host.station->appHost();
        if (!runUntil([&] { return a.deviceCount() == devices; }, 30000)) {
            std::fprintf(stderr, "integration_bench: only %u devices admitted\n", unsigned(a.deviceCount()));
            return 1;
        }
        const double cpu0 = cpuMs(), wall0 = monotonicMs();
        QTest::mousePress(host.parts().cxStart, Qt::LeftButton);
        const bool ended = runUntil([&] { return a.state() == AppHost::kTransferring; }, 2000) &&
                           runUntil([&] { return !a.isActive(); }, 600000);
        const double cpu = cpuMs() - cpu0, wall = monotonicMs() - wall0;
        int status = -2;
        const int good = fleet.finish(QStringLiteral("launched"), status);

        relay.stop();
        const Intervals sent = intervalsOf(timed->sweep), wire = intervalsOf(relay.times());

        std::printf("GWR pacing over UDP, %d blocks to %d devices (real window, real links, dorvane-devsim)\n",
                    blocks, devices);
        std::printf("%-34s %12s %12s %12s\n", "", "handed over", "on the wire", "nominal");
        std::printf("%-34s %12zu %12zu %12d\n", "GWR frames in the broadcast", timed->sweep.size(), relay.count(),
                    blocks);
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "mean interval", sent.mean, wire.mean, "101.50 ms");
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "minimum interval", sent.lo, wire.lo, "96 ms");
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "99th percentile interval", sent.p99, wire.p99, "");
        std::printf("%-34s %9.2f ms %9.2f ms %12s\n", "maximum interval", sent.hi, wire.hi, "107 ms");
        std::printf("%-34s %12d %12d %12s\n", "intervals under 96 ms", sent.below96, wire.below96, "0");
        std::printf("%-34s %12d %12d %12s\n", "intervals outside 96..108 ms", sent.outside, wire.outside, "0");
        // Each frame's hand-over against the end of the wait the frame before started.
        double lateSum = 0, lateMax = -1e9, lateMin = 1e9;
        int lateCount = 0;
        std::vector<double> lates;
        for (const auto& w : timed->waitEnds) {
            const auto next = std::upper_bound(timed->sweep.begin(), timed->sweep.end(), w.sentAt);
            if (next == timed->sweep.end()) continue;
            const double late = *next - w.endsAt;
            lates.push_back(late);
            lateSum += late;
            lateMax = std::max(lateMax, late);
            lateMin = std::min(lateMin, late);
            ++lateCount;
        }
        if (lateCount > 0) {
            std::printf("%-34s %9.3f ms %12s %12s\n", "hand-over after its wait, mean", lateSum / lateCount, "", "0");
            std::printf("%-34s %9.3f ms %12s %12s\n", "hand-over after its wait, min", lateMin, "", ">= 0");
            std::sort(lates.begin(), lates.end());
            std::printf("%-34s %9.3f ms\n", "hand-over after its wait, median", lates[lates.size() / 2]);
            std::printf("%-34s %9.3f ms\n", "hand-over after its wait, 90th pct", lates[lates.size() * 9 / 10]);
            std::printf("%-34s %9.3f ms %12s %12s\n", "hand-over after its wait, max", lateMax, "", "");
        }
        std::printf("%-34s %10.2f s %12s\n", "transfer (Hot Start to idle)", wall / 1000.0, "");
        std::printf("%-34s %10.1f %% %12s\n", "host CPU during the transfer", 100.0 * cpu / wall, "");
        std::printf("%-34s %9.3f ms %12s\n", "host CPU per GWR frame (transfer)",
                    timed->sweep.empty() ? 0.0 : cpu / static_cast<double>(timed->sweep.size()), "");
        std::printf("%-34s %12d %12d\n", "devices with the exact image", good, devices);
        if (!ended || status != 0 || good != devices) {
            std::fprintf(stderr, "integration_bench: the transfer did not complete (ended %d, simulator status %d)\n",
                         int(ended), status);
            result = 1;
        }
        host.window->close();
        host.window.reset();
    }
    return result;
}
