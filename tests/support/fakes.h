// Fakes of the stack's ports, shared by the protocol and transfer tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "protocol/hello.h"
#include "protocol/ports.h"
#include "protocol/transferResults.h"

namespace dorvane::test {

// A clock the test moves by hand; optionally it also moves by a step at
// every read, so code that waits for the tick count to change never hangs.
class FakeClock final : public IClock {
public:
    // The clock starts at 1000 ms unless another start is given.
    explicit FakeClock(std::uint32_t start = 1000) : now_(start) {}
    // The value is returned before the step is added. For example, after set(100) with a step of
    // 5, successive reads give 100, 105 and 110. With the default step of 0, the clock only moves
    // on advance() or set().
    std::uint32_t tickCount() override {
        const std::uint32_t t = now_;
        now_ += stepPerRead_;
        return t;
    }
    // The microseconds into the current tick (0 unless set).
    std::uint32_t preciseTickCount(std::uint32_t& microsIntoTick) override {
        // Reports the set microseconds unchanged and reads the tick through tickCount, so this
        // call also adds the per-read step.
        microsIntoTick = micros_;
        return tickCount();
    }
    void advance(std::uint32_t ms) { now_ += ms; }
    void set(std::uint32_t t) { now_ = t; }
    void setMicros(std::uint32_t micros) { micros_ = micros; }
    // Unlike tickCount, now() reads the clock without adding the step.
    std::uint32_t now() const { return now_; }
    void setStepPerRead(std::uint32_t step) { stepPerRead_ = step; }

private:
    std::uint32_t now_;
    std::uint32_t stepPerRead_ = 0;
    std::uint32_t micros_ = 0;
};

// Local calendar time that follows a fake clock: 2024-03-05 10:00:00.000 at
// the clock's value when made, moving with it (within the day).
class FakeLocalTime final : public ILocalTime {
public:
    // The origin is the clock's value at construction, and all later times are measured from it.
    explicit FakeLocalTime(FakeClock& clock) : clock_(clock), origin_(clock.now()) {}
    LocalTime now() override {
        // Adds 10 hours to the time elapsed since the origin. For example, 3,723,456 ms elapsed
        // gives 39,723,456 ms, shown as 11:02:03.456. The date never changes, and past midnight
        // the hour wraps back to 0 because of the modulo 24.
        const std::uint32_t ms = clock_.now() - origin_ + 10u * 3600u * 1000u;
        LocalTime t;
        t.set = true;
        t.year = 2024;
        t.month = 3;
        t.day = 5;
        t.hour = static_cast<std::uint8_t>(ms / 3600000u % 24u);
        t.minute = static_cast<std::uint8_t>(ms / 60000u % 60u);
        t.second = static_cast<std::uint8_t>(ms / 1000u % 60u);
        t.millisecond = static_cast<std::uint16_t>(ms % 1000u);
        return t;
    }

private:
    FakeClock& clock_;
    std::uint32_t origin_;
};

// random(n): scripted values first (each taken modulo n), then a fixed value.
class FakeRandom final : public IRandom {
public:
    // Every call is counted. For n == 0 the call returns 0 without taking a scripted value.
    // Otherwise the next scripted value, or `fixed` once the script is empty, is reduced modulo n:
    // a script of {7} with random(5) gives 2.
    std::uint32_t random(std::uint32_t n) override {
        ++calls;
        if (n == 0) return 0;
        std::uint32_t v = fixed;
        if (!script.empty()) {
            v = script.front();
            script.pop_front();
        }
        return v % n;
    }
    std::deque<std::uint32_t> script;
    std::uint32_t fixed = 0;
    int calls = 0;
};

struct LoggedLine {
    std::string text;     // the whole line, time stamp included
    std::string message;  // what follows "STAMP : "
    LogColour colour;
};

class CaptureLog final : public ILogSink, public IDateTimeText {
public:
    // A fixed time stamp: now() writes it, and appendLine strips it again so that tests can
    // compare messages without the time.
    static constexpr const char* kStamp = "11/12/2026 14:03:27";
    void appendLine(const char* text, LogColour colour) override {
        LoggedLine l;
        l.text = text;
        const std::string prefix = std::string(kStamp) + " : ";
        // rfind at position 0 is a starts-with test. A line that does not begin with "stamp : "
        // keeps its whole text as the message.
        l.message = l.text.rfind(prefix, 0) == 0 ? l.text.substr(prefix.size()) : l.text;
        l.colour = colour;
        lines.push_back(l);
    }
    // snprintf truncates the stamp to fit `size` and always terminates the output when size is
    // above zero.
    void now(char* out, std::size_t size) override { std::snprintf(out, size, "%s", kStamp); }

    std::vector<std::string> messages() const {
        std::vector<std::string> m;
        for (const auto& l : lines) m.push_back(l.message);
        return m;
    }
    bool contains(const std::string& message) const {
        for (const auto& l : lines)
            if (l.message == message) return true;
        return false;
    }
    // Counts exact matches on the message only, so the same message logged twice counts 2.
    int count(const std::string& message) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.message == message) ++n;
        return n;
    }
    void clear() { lines.clear(); }
    std::vector<LoggedLine> lines;
};

class CaptureLink final : public ILinkSender {
public:
    // Every frame is recorded, even when `result` is set to false to make the send report failure.
    bool send(const std::uint8_t* bytes, std::uint8_t count) override {
        frames.emplace_back(bytes, bytes + count);
        return result;
    }
    std::vector<std::vector<std::uint8_t>> frames;
    bool result = true;
};

class FakeConsole final : public IConsoleNotify {
public:
    void notify(std::uint8_t event) override { events.push_back(event); }
    std::vector<int> events;
};

class FakeProgress final : public IProgressBar {
public:
    void setRange(std::uint32_t mn, std::uint32_t mx) override {
        minimum = mn;
        maximum = mx;
    }
    void setPosition(std::uint32_t p) override { position = p; }
    // Moves the position to the current maximum and sets a flag that no other method clears.
    void setToMaximum() override { position = maximum; atMaximum = true; }
    std::uint32_t minimum = 0, maximum = 100, position = 0;
    bool atMaximum = false;
};

struct FakeBlock {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

class FakeImage final : public IFirmwareImage {
public:
    bool isValid() const override { return valid; }
    std::uint32_t blockCount() const override { return static_cast<std::uint32_t>(blocks.size()); }
    // Indices past the end return false and leave the outputs untouched. `data` points into the
    // stored vector, so it stays valid only while `blocks` is unchanged.
    bool block(std::uint32_t i, std::uint8_t& length, std::uint32_t& address,
               const std::uint8_t*& data) const override {
        if (i >= blocks.size()) return false;
        length = static_cast<std::uint8_t>(blocks[i].data.size());
        address = blocks[i].address;
        data = blocks[i].data.data();
        return true;
    }
    std::uint32_t checksum() const override { return sum; }
    const VersionRecord& version() const override { return record; }
    const char* productName() const override { return product.c_str(); }

    bool valid = true;
    std::vector<FakeBlock> blocks;
    std::uint32_t sum = 0;
    VersionRecord record;
    std::string product = "PROD";
};

struct FakeKeyRecord {
    std::uint8_t address[8];
    std::uint8_t nwk[16], app[16], appKey[16];
};

class FakeKeys final : public IKeyStore {
public:
    bool hasRecord(const std::uint8_t* address) const override { return find(address) != nullptr; }
    // An address with no record gets 16 zero bytes. Otherwise the column selects nwk or app, and
    // any other column selects appKey.
    void keyOf(const std::uint8_t* address, KeyColumn column, std::uint8_t out[16]) const override {
        const FakeKeyRecord* r = find(address);
        if (r == nullptr) {
            std::memset(out, 0, 16);
            return;
        }
        const std::uint8_t* k = column == KeyColumn::NwkSKey ? r->nwk : column == KeyColumn::AppSKey ? r->app : r->appKey;
        std::memcpy(out, k, 16);
    }
    const FakeKeyRecord* find(const std::uint8_t* address) const {
        for (const auto& r : records)
            if (std::memcmp(r.address, address, 8) == 0) return &r;
        return nullptr;
    }
    std::vector<FakeKeyRecord> records;
};

// Admission records kept as the station keeps them: one per address, the
// newest at the end.
class FakeGrid final : public IAdmissionRecords {
public:
    // When failPut is set, nothing is stored or recorded. Otherwise an earlier row with the same
    // address is removed before the new one is appended, so each address has one row, the newest
    // at the end. `decisions` still lists every accepted put, replacements included.
    bool put(const AdmissionRecord& record) override {
        if (failPut) return false;
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            if (std::memcmp(it->address, record.address, kAddressSize) == 0) {
                rows.erase(it);
                break;
            }
        }
        rows.push_back(record);
        decisions.push_back(record.decision);
        return true;
    }
    std::vector<AdmissionRecord> rows;
    std::vector<Decision> decisions;  // of every record put, in order
    bool failPut = false;
};

class FakeControls final : public IOperatorControls {
public:
    bool isAuthorised() override { return authorised; }
    std::uint8_t connectingTimeoutMinutes() override { return minutes; }
    bool authorised = true;
    // Five minutes unless a test sets another value.
    std::uint8_t minutes = 5;
};

}  // namespace dorvane::test
