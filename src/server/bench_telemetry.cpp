#include "server/bench_telemetry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace rudodivo {

namespace {

// Holds whose summary shows only the heaviest few.
constexpr size_t heldLabelsShown = 4;

template <class Value>
std::vector<std::pair<std::string, Value>> largestFirst(const std::map<std::string, Value, std::less<>>& totals)
{
    std::vector<std::pair<std::string, Value>> entries(totals.begin(), totals.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return entries;
}

template <class Map, class Value>
void addTo(Map& map, std::string_view key, Value amount)
{
    auto it = map.find(key);
    if (it == map.end())
        it = map.emplace(std::string(key), Value{}).first;
    it->second += amount;
}

}  // namespace

size_t BenchTelemetry::workBucket(uint64_t micros)
{
    const uint64_t ms = micros / 1000;
    return static_cast<size_t>(
        std::count_if(workBucketsMS.begin(), workBucketsMS.end(), [&](uint64_t bound) { return ms >= bound; }));
}

void BenchTelemetry::recordWork(uint64_t micros)
{
    workMax_ = std::max(workMax_, micros);
    ++workHistogram_[workBucket(micros)];
}

void BenchTelemetry::countEgress(std::string_view kind, int64_t count)
{
    if (!instrumented() || count < 1)
        return;
    std::lock_guard guard(holdLock_);
    addTo(egress_, kind, count);
}

uint64_t BenchTelemetry::microsSince(uint64_t sinceNanos) const
{
    const uint64_t now = clock_.nowNanoseconds();
    return now >= sinceNanos ? (now - sinceNanos) / 1000 : 0;
}

void BenchTelemetry::noteKeepalivePass(uint64_t sinceNanos)
{
    if (!instrumented())
        return;
    keepaliveMicros_.fetch_add(microsSince(sinceNanos), std::memory_order_relaxed);
}

void BenchTelemetry::noteHold(std::string_view label, uint64_t sinceNanos)
{
    if (!instrumented())
        return;
    const uint64_t micros = microsSince(sinceNanos);
    std::lock_guard guard(holdLock_);
    addTo(holdMicros_, label, micros);
    auto it = holdMax_.find(label);
    if (it == holdMax_.end())
        it = holdMax_.emplace(std::string(label), 0).first;
    it->second = std::max(it->second, micros);
}

std::string BenchTelemetry::egressSummary()
{
    const uint64_t now = clock_.nowNanoseconds();
    std::lock_guard guard(holdLock_);
    const double seconds = egressLastAt_ != 0 ? static_cast<double>(now - egressLastAt_) / 1e9 : 0.0;
    int64_t grand = 0;
    for (const auto& [kind, total] : egress_)
        grand += total;
    grand = std::max<int64_t>(grand, 1);
    std::string text;
    for (const auto& [kind, total] : largestFirst(egress_)) {
        const auto last = egressLastReport_.find(kind);
        const int64_t delta = total - (last == egressLastReport_.end() ? 0 : last->second);
        const int64_t rate = seconds > 0 ? static_cast<int64_t>(static_cast<double>(delta) / seconds) : 0;
        if (!text.empty())
            text += ' ';
        text += kind + " " + std::to_string(rate) + "/s (" + std::to_string(total * 100 / grand) + "%)";
    }
    egressLastReport_ = egress_;
    egressLastAt_ = now;
    return text;
}

std::string BenchTelemetry::holdSummary() const
{
    std::lock_guard guard(holdLock_);
    std::string text;
    const auto entries = largestFirst(holdMicros_);
    for (size_t i = 0; i < entries.size() && i < heldLabelsShown; ++i) {
        const auto& [label, total] = entries[i];
        const auto max = holdMax_.find(label);
        if (!text.empty())
            text += ' ';
        text += label + " " + std::to_string(total / 1000) + "ms/max " +
                std::to_string(max == holdMax_.end() ? 0 : max->second / 1000) + "ms";
    }
    return text;
}

int64_t BenchTelemetry::egressTotal(std::string_view kind) const
{
    std::lock_guard guard(holdLock_);
    const auto it = egress_.find(kind);
    return it == egress_.end() ? 0 : it->second;
}

}  // namespace rudodivo
