#pragma once

// Diagnostic ballast: two idle threads that stand in for the threads of a
// heavier transport when measuring the engine (asked for with KORVEL_BALLAST).
// One blocks receiving on an unbound IPv6 datagram socket, the other wakes
// every 20 ms from a condition wait. They end with the wire that started
// them, so restarting the engine does not pile them up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/named_thread.h"

namespace rudodivo {

class BallastThreads final {
public:
    static constexpr std::chrono::milliseconds waitRound{20};
    static constexpr std::size_t receiveBufferBytes = 2048;

    // Starts both threads.
    BallastThreads();
    // Ends both threads (stop()).
    ~BallastThreads();
    BallastThreads(const BallastThreads&) = delete;
    BallastThreads& operator=(const BallastThreads&) = delete;

    // Ends both threads; true when both ended within `deadline`.
    bool stop(std::chrono::nanoseconds deadline = std::chrono::seconds(2));

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    NamedThread receiver_;
    NamedThread waiter_;
};

}  // namespace rudodivo
