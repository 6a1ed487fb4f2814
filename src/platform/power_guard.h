#pragma once

// Keeps the machine from idling into sleep, and its processors out of deep
// idle states, while the engine runs.
//
// Linux form: a systemd-logind "idle:sleep" inhibitor taken over the system
// bus (the inhibitor lasts while its file descriptor stays open) and a PM QoS
// CPU wake-latency request (/dev/cpu_dma_latency, held while its file stays
// open). Both are best effort: without a system bus or logind the guard says
// so once in the log and stays active with what it got.

#include <string>
#include <string_view>

namespace rudodivo {

class PowerGuard final {
public:
    // Who takes the inhibitor, as logind lists it.
    static constexpr std::string_view inhibitorWho = "Korvel Rudodivo Server";
    // The inhibitor's reason is this prefix followed by the acquire reason.
    static constexpr std::string_view inhibitorReasonPrefix = "Korvel Rudodivo: ";
    static constexpr std::string_view inhibitorWhat = "idle:sleep";
    static constexpr std::string_view inhibitorMode = "block";
    // A logind that does not answer within this long is taken as absent.
    static constexpr unsigned inhibitCallTimeoutMicroseconds = 2'000'000;
    // The wake-up latency the processors are held to while active: enough
    // to keep them out of the deep idle states that cost milliseconds.
    static constexpr int latencyCriticalWakeMicroseconds = 100;

    PowerGuard() = default;
    // Releases what an active guard holds.
    ~PowerGuard();

    PowerGuard(const PowerGuard&) = delete;
    PowerGuard& operator=(const PowerGuard&) = delete;

    // Takes the inhibitor and the latency request; does nothing when
    // already active. Never fails: what cannot be had is done without.
    void acquire(std::string_view reason);

    // Closes what acquire() took; does nothing when inactive.
    void release();

    bool isActive() const { return isActive_; }
    // Whether the logind sleep inhibitor is held.
    bool holdsSystemSleepAssertion() const { return inhibitorFD_ >= 0; }
    // Whether the CPU wake-latency request is held.
    bool holdsLatencyRequest() const { return latencyFD_ >= 0; }

private:
    int takeInhibitor(const std::string& why);

    int inhibitorFD_ = -1;
    int latencyFD_ = -1;
    bool isActive_ = false;
    bool reportedNoInhibitor_ = false;
};

}  // namespace rudodivo
