#pragma once

// What the control plane refused or cut off, counted since it started. The
// counters only grow; the engine host prints them in its status line.
//
// Threads: raised on the control queue, read from any thread.

#include <atomic>
#include <cstdint>

namespace rudodivo {

// One reading of the counters.
struct ControlPlaneStats {
    // Pings refused with 429: the host had used up its ping rate.
    uint64_t pingRateDrops = 0;
};

class ControlPlaneCounters final {
public:
    void countPingRateDrop() { pingRateDrops_.fetch_add(1, std::memory_order_relaxed); }

    ControlPlaneStats read() const { return ControlPlaneStats{pingRateDrops_.load(std::memory_order_relaxed)}; }

private:
    std::atomic<uint64_t> pingRateDrops_{0};
};

}  // namespace rudodivo
