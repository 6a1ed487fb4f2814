// Cost of loading a configuration file of the largest size read (16 MiB)
// whose `cloudTicketPublicKeys` list fills it: distinct ASCII texts, and
// distinct accented texts (which need normalising before they compare).
// Each counter is the time of one whole load (parse, decode, clamp) in ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/admin_config.h"

namespace {

using namespace rudodivo;

// A factory configuration with entries "<stem><n>" appended until the encoded
// document is as large as a file may be.
std::string keyFloodDocument(const std::string& stem)
{
    AdminConfig config = AdminConfig::factoryDefault();
    const size_t baseSize = config.encode().size();
    std::vector<std::string> keys;
    // Each entry costs its text plus quotes, comma, line break and a
    // four-space indent.
    size_t size = baseSize + 64;
    while (true) {
        std::string key = stem + std::to_string(keys.size());
        const size_t entrySize = key.size() + 8;
        if (size + entrySize > AdminConfig::maxSerializedBytes)
            break;
        size += entrySize;
        keys.push_back(std::move(key));
    }
    config.cloudTicketPublicKeys = std::move(keys);
    return config.encode();
}

void BM_LoadTicketKeyFlood(benchmark::State& state)
{
    const std::string ascii = keyFloodDocument("k");
    const std::string accented = keyFloodDocument("\u00E9");
    if (ascii.size() > AdminConfig::maxSerializedBytes || accented.size() > AdminConfig::maxSerializedBytes) {
        state.SkipWithError("document over the size limit");
        return;
    }
    std::chrono::nanoseconds asciiTime{};
    std::chrono::nanoseconds accentedTime{};
    int64_t rounds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(AdminConfig::decodeMigrating(ascii));
        asciiTime += std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(AdminConfig::decodeMigrating(accented));
        accentedTime += std::chrono::steady_clock::now() - start;
        ++rounds;
    }
    const auto millis = [rounds](std::chrono::nanoseconds spent) {
        return std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(rounds);
    };
    state.counters["asciiMs"] = millis(asciiTime);
    state.counters["accentedMs"] = millis(accentedTime);
    state.counters["asciiBytes"] = static_cast<double>(ascii.size());
    state.counters["accentedBytes"] = static_cast<double>(accented.size());
}
BENCHMARK(BM_LoadTicketKeyFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
