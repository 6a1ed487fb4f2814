#pragma once

// When to give the heap's free memory back to the system after the control
// plane's connections let go of what they held: once at least `threshold`
// bytes were let go since the last time, as soon as none more were for
// `settle` (a burst of closes is over), or `longest` after the first of them
// while they keep coming (a flood that lasts). Once more `trailing` after
// each such time, whatever was let go meanwhile: the tables that remember a
// burst's hosts forget them only after it, and the last connections' own
// memory may be freed after the trim that followed their closes.
//
// A plain value for one thread (the control queue); times are the queue's
// clock (monotonic nanoseconds).

#include <chrono>
#include <cstddef>
#include <optional>

namespace rudodivo {

class HeapReturnSchedule final {
public:
    using Time = std::chrono::nanoseconds;

    // Two hundred and fifty requests of 16 KiB, or a few thousand idle
    // connections: less stays unnoticed next to the process's 20 MiB.
    static constexpr std::size_t threshold = 4 << 20;
    // Closes of one burst come within milliseconds of each other.
    static constexpr std::chrono::seconds settle{1};
    // A lasting flood is given back now and then; what it takes again costs
    // it page faults, not the engine.
    static constexpr std::chrono::seconds longest{10};
    // Past the 15 s after a host's last request that its entries in the
    // admission tables live.
    static constexpr std::chrono::seconds trailing{20};

    // `bytes` were let go at `now`.
    void released(std::size_t bytes, Time now);
    // Whether to give memory back at `now`; when it answers true, counting
    // starts again from nothing.
    bool due(Time now);
    // The first time due() may answer true; none while less than the
    // threshold is counted and no trailing time is pending.
    std::optional<Time> nextCheck() const;

private:
    std::optional<Time> burstCheck() const;

    std::size_t released_ = 0;
    Time first_{};
    Time last_{};
    std::optional<Time> trailingAt_;
};

}  // namespace rudodivo
