#pragma once

// What the engine's limits refused — key exchanges and logins on the media
// port, connections, pings, password checks and stalled presence streams on
// the control plane — as one journal line per health period naming each
// count that grew since the line before. A flood shows in the journal as it
// happens, without the engine host's status line.
//
// Threads: the main thread (the model's poll).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/control_connection_limits.h"
#include "control/control_plane_stats.h"
#include "engine/media_dispatch_stats.h"

namespace rudodivo {

// One refusal counter: what it counts, in the journal's words, and its total
// since its owner started.
struct RefusalTotal {
    std::string what;
    std::uint64_t total = 0;
};

// The refusal counters of a running engine; the control plane's when there
// is one.
std::vector<RefusalTotal> refusalTotals(const MediaDispatchStats& media, const ControlPlaneStats* control,
                                        const ControlConnectionStats* connections);

class RefusalReport final {
public:
    // "refused since the last report: <what> <n> · …" for every count that
    // grew since the previous reading, in the order given; none when none
    // grew. A total below the one read before (its owner restarted) counts
    // from zero.
    std::optional<std::string> lineFor(const std::vector<RefusalTotal>& totals);

private:
    std::map<std::string, std::uint64_t> previous_;
};

}  // namespace rudodivo
