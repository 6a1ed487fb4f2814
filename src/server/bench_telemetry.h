#pragma once

// The engine's load-test counters that several paths record into: tick work
// by duration bucket, datagrams sent per kind, how long each engine lock is
// held per label, and how long housekeeping's keepalive passes take; and the
// texts that summarise them for the 5 s BENCH line.
//
// Threads. recordWork() is called by the tick under the engine's mix lock,
// which also guards workHistogram() and workMax(). countEgress(), noteHold()
// and the summaries may be called from any thread; they hold the object's
// own short lock for a few statements and take no other lock under it.
// noteKeepalivePass() and keepaliveMicros() take no lock (one atomic total).
// With telemetry off (setInstrumented(false)), countEgress(), noteHold() and
// noteKeepalivePass() cost one Boolean test. Times are monotonic nanoseconds
// from the injected clock; totals are kept in microseconds and shown in
// milliseconds.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/lock.h"

namespace rudodivo {

class BenchTelemetry final {
public:
    // Upper bounds of the work buckets in milliseconds; the last bucket
    // holds 100 ms and more.
    static constexpr std::array<uint64_t, 7> workBucketsMS{5, 10, 15, 20, 30, 50, 100};
    using WorkHistogram = std::array<int64_t, workBucketsMS.size() + 1>;

    explicit BenchTelemetry(const Clock& clock, bool instrumented = false) : clock_(clock), instrumented_(instrumented)
    {
    }

    bool instrumented() const { return instrumented_.load(std::memory_order_relaxed); }
    void setInstrumented(bool on) { instrumented_.store(on, std::memory_order_relaxed); }

    // Always records, whatever the switch says.
    void recordWork(uint64_t micros);
    const WorkHistogram& workHistogram() const { return workHistogram_; }
    uint64_t workMax() const { return workMax_; }
    // The bucket of a tick's work in microseconds.
    static size_t workBucket(uint64_t micros);

    // Datagrams of one kind ("audio", "parity", "feed", "feedParity",
    // "keepalive"); only with telemetry on and a count of 1 or more.
    void countEgress(std::string_view kind, int64_t count);
    // A hold of an engine lock from `sinceNanos` until now; only with
    // telemetry on.
    void noteHold(std::string_view label, uint64_t sinceNanos);
    // A housekeeping pass's keepalives, sealed and sent, from `sinceNanos`
    // until now; only with telemetry on. Called by housekeeping.
    void noteKeepalivePass(uint64_t sinceNanos);
    // The keepalive passes' time so far, in microseconds.
    uint64_t keepaliveMicros() const { return keepaliveMicros_.load(std::memory_order_relaxed); }

    // "kind rate/s (share%)" per kind, largest total first; rates from the
    // totals at the previous summary (0/s the first time).
    std::string egressSummary();
    // "label totalms/max maxms" for the four labels with the largest totals.
    std::string holdSummary() const;
    int64_t egressTotal(std::string_view kind) const;

private:
    // From `sinceNanos` until now, 0 when `sinceNanos` is later.
    uint64_t microsSince(uint64_t sinceNanos) const;

    const Clock& clock_;
    std::atomic<bool> instrumented_;
    WorkHistogram workHistogram_{};
    uint64_t workMax_ = 0;

    // Taken by the tick thread too: its waiters lend the holder their priority.
    mutable Lock holdLock_{Lock::Waiters::lendPriority};
    std::map<std::string, int64_t, std::less<>> egress_;
    std::map<std::string, int64_t, std::less<>> egressLastReport_;
    uint64_t egressLastAt_ = 0;
    std::map<std::string, uint64_t, std::less<>> holdMicros_;
    std::map<std::string, uint64_t, std::less<>> holdMax_;
    std::atomic<uint64_t> keepaliveMicros_{0};
};

}  // namespace rudodivo
