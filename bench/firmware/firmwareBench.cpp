// Decoding and loading firmware packages of 64 KB to 512 KB memory images
// (a 512 KB image is about 1.6 MB of package text), and the cost of a
// signature: a 512 KB image loaded unsigned by a host without trusted keys
// against the same image signed and loaded by a host that trusts its key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "firmware/firmwareLoader.h"
#include "firmware/firmwareSignature.h"
#include "firmware/packageFile.h"
#include "common/textLines.h"

using namespace dorvane;
using namespace dorvane::firmware;

namespace {

std::string imageText(std::size_t bytes) {
    std::string text = "@0000\r\n";
    char pair[4];
    for (std::size_t i = 0; i < bytes; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>((i * 7 + i / 251) & 0xFF));
        text += pair;
        text += (i % 16 == 15) ? "\r\n" : " ";
    }
    text += "q\r\n";
    return text;
}

struct BenchContext final : ILoaderContext {
    bool isHostActive() override { return false; }
    const HostSettings& settings() override { return hostSettings; }
    std::string flashSizeText() override { return "512k"; }
    HostSettings hostSettings;
};

const char* const kName = "V1.2.3.4_BENCH.qfwp";

std::string makePackage(std::size_t imageBytes) {
    std::string package, error;
    if (!packText(imageText(imageBytes), kName, "5EED1234", package, error)) std::abort();
    return package;
}

// The whole load: file read, decoding with every check, block cutting, checksum.
void LoadPackage(benchmark::State& state) {
    const std::size_t imageBytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const std::string package = makePackage(imageBytes);
    const auto dir = std::filesystem::temp_directory_path() / ("dorvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / kName).string();
    std::ofstream(path, std::ios::binary).write(package.data(), static_cast<std::streamsize>(package.size()));

    BenchContext context;
    FirmwareImage image;
    ProductCatalogue catalogue;
    catalogue.add({"BENCH", 64, "Bench"});
    ProductKeysList keys;
    FirmwareLoader loader(context, image, catalogue, keys);
    std::string message;
    for (auto _ : state) {
        if (!loader.load(false, false, path, "", message)) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(image.checksum());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(package.size()));
    state.SetComplexityN(static_cast<std::int64_t>(package.size()));
    state.counters["package_bytes"] = static_cast<double>(package.size());
    state.counters["blocks"] = image.blockCount();
    std::filesystem::remove_all(dir);
}
BENCHMARK(LoadPackage)->RangeMultiplier(2)->Range(64, 512)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The descrambler walk and its checks alone, on lines already in memory.
void DecodePackage(benchmark::State& state) {
    const std::size_t imageBytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const std::string package = makePackage(imageBytes);
    const TextFile file = splitLines(package);
    PackageDescrambler descrambler;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> lines = file.lines;
        state.ResumeTiming();
        if (decodePackage(descrambler, lines, "V1.2.3.4_BENCH") != DecodeResult::Ok) state.SkipWithError("refused");
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(package.size()));
    state.SetComplexityN(static_cast<std::int64_t>(package.size()));
}
BENCHMARK(DecodePackage)->RangeMultiplier(2)->Range(64, 512)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// A 512 KB image written as a plain file or a package, unsigned or signed.
struct ImageFiles {
    explicit ImageFiles(bool package) {
        std::uint8_t seed[kSeedBytes] = {7};
        if (!keyPairFromSeed(seed, publicKey, secretKey)) std::abort();
        const std::string text = imageText(512 * 1024);
        TextFile file = splitLines(text);
        std::string error;
        if (!signLines(file.lines, secretKey, error)) std::abort();
        const std::string signedText = joinLines(file.lines, "\r\n", true);
        dir = std::filesystem::temp_directory_path() / ("dorvane-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "unsigned");
        std::filesystem::create_directories(dir / "signed");
        const char* name = package ? "V1.2.3.4_BENCH.qfwp" : "V1.2.3.4_BENCH.txt";
        unsignedPath = (dir / "unsigned" / name).string();
        signedPath = (dir / "signed" / name).string();
        write(unsignedPath, text, package, name);
        write(signedPath, signedText, package, name);
    }
    ~ImageFiles() { std::filesystem::remove_all(dir); }
    static void write(const std::string& path, const std::string& text, bool package, const char* name) {
        std::string bytes = text, error;
        if (package && !packText(text, name, "5EED1234", bytes, error)) std::abort();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    PublicKey publicKey;
    SecretKey secretKey;
    std::filesystem::path dir;
    std::string unsignedPath, signedPath;
};

// A host: without trusted keys, or trusting the image's key.
struct BenchHost {
    explicit BenchHost(const PublicKey* trustedKey) : loader(context, image, catalogue, keys) {
        catalogue.add({"BENCH", 64, "Bench"});
        std::string reason;
        if (trustedKey != nullptr && !trusted.add("bench", *trustedKey, reason)) std::abort();
        loader.setTrustedKeys(&trusted);
    }
    double loadMs(bool plain, const std::string& path, SignatureState expected) {
        std::string message;
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = loader.load(plain, false, path, "", message);
        const auto end = std::chrono::steady_clock::now();
        if (!loaded || loader.signatureCheck().state != expected) std::abort();
        return std::chrono::duration<double, std::milli>(end - start).count();
    }
    BenchContext context;
    FirmwareImage image;
    ProductCatalogue catalogue;
    ProductKeysList keys;
    TrustedKeys trusted;
    FirmwareLoader loader;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// What a signature costs a load: the 512 KB image as a plain file (range 0)
// or a package (1), loaded unsigned by a host without trusted keys and
// signed by a host that trusts its key, the two loads taking turns in every
// iteration so that a change in the machine's load weighs on both alike.
// Counters: the median wall-clock time of each, and how much longer the
// signed load takes in percent. The signed text is hashed on a second
// thread while the loader splits it into lines and cuts it into blocks, so
// the wall-clock cost is small when a second core is free;
// cpu_extra_percent is what the hash costs in processor time (all threads),
// which is what the load pays when no core is free (on a machine busy with
// other work, run it at a raised priority, e.g. chrt -f 10, to see the first).
void SignatureOverhead(benchmark::State& state) {
    const bool package = state.range(0) != 0;
    const ImageFiles files(package);
    BenchHost plainHost(nullptr), checkingHost(&files.publicKey);
    std::vector<double> unsignedMs, signedMs, unsignedCpu, signedCpu;
    auto cpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    for (auto _ : state) {
        double c = cpuMs();
        unsignedMs.push_back(plainHost.loadMs(!package, files.unsignedPath, SignatureState::Unsigned));
        unsignedCpu.push_back(cpuMs() - c);
        c = cpuMs();
        signedMs.push_back(checkingHost.loadMs(!package, files.signedPath, SignatureState::Verified));
        signedCpu.push_back(cpuMs() - c);
    }
    const double u = median(unsignedMs), s = median(signedMs);
    state.counters["unsigned_ms"] = u;
    state.counters["signed_ms"] = s;
    state.counters["extra_percent"] = 100.0 * (s - u) / u;
    state.counters["cpu_extra_percent"] = 100.0 * (median(signedCpu) - median(unsignedCpu)) / median(unsignedCpu);
}
BENCHMARK(SignatureOverhead)->ArgName("package")->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

// The signature's own work on the 512 KB image's lines, without a thread:
// the canonical digest and the Ed25519 check.
void CheckSignatureAlone(benchmark::State& state) {
    std::uint8_t seed[kSeedBytes] = {7};
    PublicKey publicKey;
    SecretKey secretKey;
    if (!keyPairFromSeed(seed, publicKey, secretKey)) std::abort();
    TextFile file = splitLines(imageText(512 * 1024));
    std::string error, reason;
    if (!signLines(file.lines, secretKey, error)) std::abort();
    TrustedKeys trusted;
    if (!trusted.add("bench", publicKey, reason)) std::abort();
    for (auto _ : state) {
        const SignatureCheck check = checkSignature(file.lines, trusted);
        if (check.state != SignatureState::Verified) state.SkipWithError("not verified");
    }
}
BENCHMARK(CheckSignatureAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
