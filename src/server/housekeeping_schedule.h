#pragma once

// What each housekeeping pass does, and which sessions are due a keepalive:
// the policy of the media server's housekeeping, as pure functions of the
// pass number and of tick counts, so tests need no thread and no clock.
//
// Units: passes are numbered from 1; ticks are the 20 ms engine ticks.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace rudodivo {

struct HousekeepingSchedule {
    // One pass every 0.2 s: a console that hears nothing still gets a
    // datagram five times a second, well inside any NAT binding's life.
    static constexpr uint64_t passPeriodMillis = 200;
    // The liveness sweep every 5th pass (1 s) and the reaping every 25th
    // (5 s): both look at seconds of silence, so finer passes gain nothing.
    static constexpr uint64_t sweepEveryPasses = 5;
    static constexpr uint64_t reapEveryPasses = 25;
    // A session whose last downlink audio is more than 9 ticks (180 ms)
    // behind the newest published tick gets a keepalive: from 10 ticks
    // (200 ms, one pass) on, the console would otherwise hear nothing.
    static constexpr uint64_t keepaliveAfterTicks = 9;
    // Anonymous wire flows older than this are dropped at each reaping.
    static constexpr double anonymousFlowAgeSeconds = 5.0;
    // The known hosts are saved, when they changed, every 75th pass (15 s):
    // a console that signed in is known across a restart 15 s later, and a
    // run of sign-ins costs one write per 15 s.
    static constexpr uint64_t saveKnownHostsEveryPasses = 75;
    // The hosts of live sessions are noted again every 1,500th pass (5
    // min), well inside the hour after which a note is worth saving again.
    static constexpr uint64_t noteLiveHostsEveryPasses = 1500;

    struct Tasks {
        bool keepalives = true;
        bool sweep = false;
        bool reap = false;
        bool noteLiveHosts = false;
        bool saveKnownHosts = false;
        friend bool operator==(const Tasks&, const Tasks&) = default;
    };

    // Pass 1 sends keepalives only; pass 5 also sweeps; pass 25 sweeps and
    // reaps; pass 75 also saves the known hosts; pass 1,500 notes the live
    // sessions' hosts before it saves.
    static Tasks tasksOf(uint64_t pass);

    // The sessions of `sessionIDs` due a keepalive, into `due` in ascending
    // order, each once: those without an entry in `lastDownlinkTick` and
    // those whose entry is more than keepaliveAfterTicks behind
    // `lastPublishedTick` (unsigned difference). Entries of sessions not in
    // `sessionIDs` are removed from the map. The identifiers may come in any
    // order; given in ascending order (as the dispatcher lists them), they
    // are used as they are, with no copy and no allocation beyond `due`'s.
    static void keepalivesDue(std::span<const uint64_t> sessionIDs,
                              std::unordered_map<uint64_t, uint64_t>& lastDownlinkTick, uint64_t lastPublishedTick,
                              std::vector<uint64_t>& due);
};

}  // namespace rudodivo
