#pragma once

// The threads that derive passwords for the control plane's credential
// checks, off the control queue so that no ping waits behind a derivation:
// two for hosts a console has signed in from before, two for strangers, all
// at the control queue's class. A nice value is absolute, so checks at a
// lower class wait for whatever CPU the machine's ordinary work leaves over:
// with four busy loops on the host's two cores a new console's first
// bootstrap waited up to 1.4 s. Known hosts come first inside the server
// instead: a stranger's check does not begin while a known host's check is
// under way or waiting, though for no longer than a yield (half a second), so that
// known hosts signing in one after another never hold strangers off for
// long; a stranger's check that has begun runs to its end.
//
// Threads: run() from any thread (the control queue); checks run on the
// lanes' threads, each lane taking its checks in the order given.
// Ownership: destruction runs the checks still queued and joins the threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/background_pool.h"
#include "platform/named_thread.h"

namespace rudodivo {

class CredentialCheckLanes final {
public:
    static constexpr const char* knownLaneLabel = "rudodivo.known.checks";
    static constexpr const char* strangerLaneLabel = "rudodivo.stranger.checks";
    // Two derivations at once per lane: consoles that come back together
    // after a network blip are checked two at a time, and new consoles'
    // sign-ins keep moving during a password spread while a core or more
    // is left to the media engine.
    static constexpr std::size_t threadsPerLane = 2;
    // The class of the control queue, which answers the same consoles.
    static constexpr ThreadQoS lanesQoS = ThreadQoS::default_;
    // About five derivations: a burst of known consoles goes first, and a
    // stranger still begins within half a second.
    static constexpr std::chrono::milliseconds defaultStrangerYield{500};

    explicit CredentialCheckLanes(std::chrono::milliseconds strangerYield = defaultStrangerYield)
        : strangerYield_(strangerYield)
    {
    }
    CredentialCheckLanes(const CredentialCheckLanes&) = delete;
    CredentialCheckLanes& operator=(const CredentialCheckLanes&) = delete;

    // Runs `check` on the lane of known hosts (`known`) or of strangers.
    void run(bool known, std::function<void()> check);

private:
    // On a strangers' thread: waits until no known host's check is under
    // way or waiting, at most the yield.
    void yieldToKnownHosts();

    const std::chrono::milliseconds strangerYield_;
    std::mutex mutex_;
    std::condition_variable knownChecksDone_;
    std::size_t knownChecksPending_ = 0;  // (mutex_) under way or waiting

    // Last: they finish their checks and join their threads before the
    // count their checks use is gone.
    BackgroundPool knownLane_{knownLaneLabel, threadsPerLane, lanesQoS};
    BackgroundPool strangerLane_{strangerLaneLabel, threadsPerLane, lanesQoS};
};

}  // namespace rudodivo
