#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace rudodivo {

// A source of monotonic nanoseconds. Code that measures or schedules time
// takes a Clock so tests can drive it with a ManualClock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowNanoseconds() const = 0;

    // The same reading in seconds, for rates and logs.
    double nowSeconds() const { return static_cast<double>(nowNanoseconds()) / 1e9; }
};

// The host's monotonic clock (CLOCK_MONOTONIC).
class SystemClock final : public Clock {
public:
    uint64_t nowNanoseconds() const override;

    // One process-wide instance, never destroyed.
    static SystemClock& shared();
};

// A clock that only moves when told to. Thread-safe: any thread may read it
// while another sets or advances it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startNanoseconds = 0) : now_(startNanoseconds) {}

    uint64_t nowNanoseconds() const override { return now_.load(std::memory_order_acquire); }

    void set(uint64_t nanoseconds) { now_.store(nanoseconds, std::memory_order_release); }
    void set(std::chrono::nanoseconds sinceZero) { set(static_cast<uint64_t>(sinceZero.count())); }

    void advance(uint64_t nanoseconds) { now_.fetch_add(nanoseconds, std::memory_order_acq_rel); }
    void advance(std::chrono::nanoseconds by) { advance(static_cast<uint64_t>(by.count())); }

private:
    std::atomic<uint64_t> now_;
};

}  // namespace rudodivo
