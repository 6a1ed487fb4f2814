#pragma once

// The tick's own duration in whole-millisecond buckets: bucket i (0 to 19)
// counts ticks that took i ms, bucket 20 those of 20 ms or more (over
// budget). Recording costs one increment. The diagnostic report reads the
// percentiles and resets the window.
//
// Thread: the tick thread records; the report runs under the same lock as
// the tick's counters (the engine's mix lock).

#include <array>
#include <cstdint>

namespace rudodivo {

class TickDurationHistogram final {
public:
    static constexpr int overBudgetBucket = 20;

    void note(uint64_t nanoseconds)
    {
        maxNanos_ = nanoseconds > maxNanos_ ? nanoseconds : maxNanos_;
        const uint64_t ms = nanoseconds / 1'000'000;
        ++buckets_[ms < overBudgetBucket ? ms : overBudgetBucket];
    }

    // The first bucket at which the running count reaches fraction × total
    // (truncated); the last bucket when none does.
    int percentileMS(double fraction) const
    {
        const auto target = static_cast<int64_t>(fraction * static_cast<double>(total()));
        int64_t sum = 0;
        for (int i = 0; i <= overBudgetBucket; ++i) {
            sum += buckets_[static_cast<size_t>(i)];
            if (sum >= target)
                return i;
        }
        return overBudgetBucket;
    }

    int64_t total() const
    {
        int64_t sum = 0;
        for (const int64_t count : buckets_)
            sum += count;
        return sum;
    }
    int64_t overBudget() const { return buckets_[overBudgetBucket]; }
    int64_t bucket(int index) const { return buckets_[static_cast<size_t>(index)]; }
    uint64_t maxNanos() const { return maxNanos_; }

    void reset()
    {
        buckets_.fill(0);
        maxNanos_ = 0;
    }

private:
    std::array<int64_t, overBudgetBucket + 1> buckets_{};
    uint64_t maxNanos_ = 0;
};

}  // namespace rudodivo
