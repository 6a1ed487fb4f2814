#pragma once

// What the host process holds, sampled four times a second from /proc: its
// resident memory and its open descriptors, each sample with its time. The
// process is asked for at each sample, so the sampler follows a host that
// was restarted.
//
// Threads: start() and stop() on the trial's thread; sampling on a thread of
// its own; samples() once stopped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "background_loop.h"

namespace rudodivo {

struct ProcessHoldings {
    // Resident set (VmRSS) in kibibytes.
    int64_t residentKiB = 0;
    int64_t descriptors = 0;
};

// The process's holdings now; none when /proc has no such process.
std::optional<ProcessHoldings> processHoldings(pid_t pid);

class ProcessSampler {
public:
    using Clock = std::chrono::steady_clock;

    struct Sample {
        Clock::time_point at;
        ProcessHoldings holdings;
    };

    // The process to sample now; called on the sampler's thread.
    using Process = std::function<pid_t()>;

    explicit ProcessSampler(Process process) : process_(std::move(process)) {}

    void start();
    void stop() { loop_.stop(); }

    const std::vector<Sample>& samples() const { return samples_; }

private:
    const Process process_;
    std::vector<Sample> samples_;
    BackgroundLoop loop_;
};

}  // namespace rudodivo
