// Measures what showing the device records costs now that they are kept
// typed and formatted where shown: the nine cells of one record with the
// locale's time text, and the whole device list (GET /DeviceList.txt's
// cells, built on the user-interface thread) for 64, 512 and 576 records,
// against copying nine ready-made texts per record as the list did when the
// records held their cells.
//   <build>/bench/console/device_list_probe [rounds]
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/services.h"
#include "station/deviceCells.h"
#include "station/deviceRecords.h"

using namespace dorvane;

namespace {

station::DeviceRecords makeRecords(int count) {
    station::DeviceRecords records;
    for (int i = 0; i < count; ++i) {
        AdmissionRecord r;
        const std::uint8_t address[kAddressSize] = {0x70, 0xB3, 0xD5, 0x7E, 0, static_cast<std::uint8_t>(i >> 16),
                                                    static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        std::memcpy(r.address, address, kAddressSize);
        std::memcpy(r.productName, "PROD", 5);
        r.productNameLength = 4;
        r.major = 1;
        r.minor = 2;
        r.corrective = 3;
        r.build = 4000 + static_cast<std::uint32_t>(i);
        r.configuration = 0xFFFF;
        r.decision = i % 3 == 0 ? Decision::Yes : Decision::No;
        r.evaluated = LocalTime{true, 2026, 12, 13, 9, static_cast<std::uint8_t>(i / 60 % 60),
                                static_cast<std::uint8_t>(i % 60), 0};
        records.put(r);
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    console::LocaleDateTimeText times;
    std::printf("%-8s %16s %16s %16s\n", "records", "formatted us", "copied us", "us per record");
    for (int count : {64, 512, 576}) {
        const station::DeviceRecords records = makeRecords(count);
        // The cells as the records held them before: copied per request.
        std::vector<station::DeviceCells> held;
        for (const auto& r : records.all()) held.push_back(station::deviceCells(r, times));

        std::size_t sink = 0;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < rounds; ++k) {
            std::vector<station::DeviceCells> list;
            list.reserve(records.all().size());
            for (const auto& r : records.all()) list.push_back(station::deviceCells(r, times));
            sink += list.back()[0].size();
        }
        const double formatted = static_cast<double>(t.nsecsElapsed()) / 1e3 / rounds;
        t.restart();
        for (int k = 0; k < rounds; ++k) {
            std::vector<station::DeviceCells> list = held;
            sink += list.back()[0].size();
        }
        const double copied = static_cast<double>(t.nsecsElapsed()) / 1e3 / rounds;
        std::printf("%-8d %16.1f %16.1f %16.2f\n", count, formatted, copied, formatted / count);
        if (sink == 0) std::printf("(nothing)\n");
    }
    return 0;
}
