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
    // Presence streams closed because their console fell more than the
    // outbox's bound behind (it stopped reading).
    uint64_t presenceStallDrops = 0;
    // Bootstraps and presence requests refused with 429 before their
    // password was derived: the host already had its share of checks under
    // way, or all the checks the worker takes on were.
    uint64_t credentialCheckHostDrops = 0;
    uint64_t credentialCheckBudgetDrops = 0;
    // Bootstraps, probes and presence requests refused with 429 because
    // their host had used up its attempts of the last 10 s.
    uint64_t attemptWindowDrops = 0;
};

class ControlPlaneCounters final {
public:
    void countPingRateDrop() { pingRateDrops_.fetch_add(1, std::memory_order_relaxed); }
    void countPresenceStallDrop() { presenceStallDrops_.fetch_add(1, std::memory_order_relaxed); }
    void countCredentialCheckHostDrop() { credentialCheckHostDrops_.fetch_add(1, std::memory_order_relaxed); }
    void countCredentialCheckBudgetDrop() { credentialCheckBudgetDrops_.fetch_add(1, std::memory_order_relaxed); }
    void countAttemptWindowDrop() { attemptWindowDrops_.fetch_add(1, std::memory_order_relaxed); }

    ControlPlaneStats read() const
    {
        return ControlPlaneStats{pingRateDrops_.load(std::memory_order_relaxed),
                                 presenceStallDrops_.load(std::memory_order_relaxed),
                                 credentialCheckHostDrops_.load(std::memory_order_relaxed),
                                 credentialCheckBudgetDrops_.load(std::memory_order_relaxed),
                                 attemptWindowDrops_.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<uint64_t> pingRateDrops_{0};
    std::atomic<uint64_t> presenceStallDrops_{0};
    std::atomic<uint64_t> credentialCheckHostDrops_{0};
    std::atomic<uint64_t> credentialCheckBudgetDrops_{0};
    std::atomic<uint64_t> attemptWindowDrops_{0};
};

}  // namespace rudodivo
