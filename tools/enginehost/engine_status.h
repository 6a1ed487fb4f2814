#pragma once

// The members of the host's status line (EngineRun::status()), printed when
// it receives SIGUSR1: every counter of a server's drops, refusals and
// traffic under its own name. The counters only grow, so a reader that takes
// two lines learns what happened between them.

#include <nlohmann/json.hpp>

#include "control/control_connection_limits.h"
#include "control/control_plane_stats.h"
#include "engine/media_dispatch_stats.h"
#include "server/known_hosts_keeper.h"

namespace rudodivo {

nlohmann::json mediaStatsJSON(const MediaDispatchStats& stats);
// What the known hosts' file gave the engine and took from it.
nlohmann::json knownHostsJSON(const KnownHostsKeeper::Figures& figures);
// What the control plane refused or cut off, with its connections: open
// now, accepted, and closed at once at a cap or for want of a descriptor.
nlohmann::json controlStatsJSON(const ControlPlaneStats& stats, const ControlConnectionStats& connections);

}  // namespace rudodivo
