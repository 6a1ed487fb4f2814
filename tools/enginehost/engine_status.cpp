/*
 * Copies counters out of statistics structs into flat JSON objects, which EngineRun::status()
 * nests under "media", "knownHosts" and "control". Nothing is computed or remembered here, so the
 * figures are as old as the structs passed in. The keys are literals apart from the C++ fields:
 * renaming a field leaves the output unchanged, and a new counter appears only once it gets an
 * entry here.
 */
#include "engine_status.h"

namespace rudodivo {

// Counters at zero are written too, so a reader can subtract two lines key by key: parseDrops at 3
// and then at 8 means five drops in between.
nlohmann::json mediaStatsJSON(const MediaDispatchStats& stats)
{
    // Each entry is a pair that starts with a string, which is what makes nlohmann build an object
    // from the braces; one entry of another shape would turn the result into an array.
    return {
        {"parseDrops", stats.parseDrops},
        {"unknownTypeSkips", stats.unknownTypeSkips},
        {"unknownSessionDrops", stats.unknownSessionDrops},
        {"roams", stats.roams},
        {"rateLimitDrops", stats.rateLimitDrops},
        {"cryptoDrops", stats.cryptoDrops},
        {"cryptoDropsPreSession", stats.cryptoDropsPreSession},
        {"cryptoDropsAudio", stats.cryptoDropsAudio},
        {"cryptoDropsOther", stats.cryptoDropsOther},
        {"configEpochDrops", stats.configEpochDrops},
        {"audioFramesIn", stats.audioFramesIn},
        {"audioFramesKeyed", stats.audioFramesKeyed},
        {"rateDropsLogin", stats.rateDropsLogin},
        {"rateDropsQuarantine", stats.rateDropsQuarantine},
        {"rateDropsMedia", stats.rateDropsMedia},
        {"loginRepeatDrops", stats.loginRepeatDrops},
        {"loginBacklogDrops", stats.loginBacklogDrops},
        {"staleLoginDrops", stats.staleLoginDrops},
        {"keyExchangesAnswered", stats.keyExchangesAnswered},
        {"keyExchangeHostRateDrops", stats.keyExchangeHostRateDrops},
        {"keyExchangeNetworkShareDrops", stats.keyExchangeNetworkShareDrops},
        {"keyExchangeBudgetDrops", stats.keyExchangeBudgetDrops},
        {"keyExchangePendingDrops", stats.keyExchangePendingDrops},
        {"handshakeTableFullDrops", stats.handshakeTableFullDrops},
        {"loginHostBusyDrops", stats.loginHostBusyDrops},
        {"loginDisplacedDrops", stats.loginDisplacedDrops},
        {"keyExchangesDisplaced", stats.keyExchangesDisplaced},
        {"keyExchangesOwnLane", stats.keyExchangesOwnLane},
    };
}

nlohmann::json knownHostsJSON(const KnownHostsKeeper::Figures& figures)
{
    return {
        {"restored", figures.restored},
        {"rejectedFiles", figures.rejectedFiles},
        {"saves", figures.saves},
        {"saveFailures", figures.saveFailures},
    };
}

// Two structs share one flat object here, so the connection figures carry a prefix:
// connections.hostCapDrops becomes "connectionHostCapDrops". A new key must differ from those of
// both structs, since an object holds only one value per key.
nlohmann::json controlStatsJSON(const ControlPlaneStats& stats, const ControlConnectionStats& connections)
{
    return {
        {"pingRateDrops", stats.pingRateDrops},
        {"presenceStallDrops", stats.presenceStallDrops},
        {"connectionsOpen", connections.open},
        {"connectionsAccepted", connections.accepted},
        {"connectionHostCapDrops", connections.hostCapDrops},
        {"connectionTotalCapDrops", connections.totalCapDrops},
        {"connectionDescriptorDrops", connections.descriptorDrops},
        {"connectionIdleDisplaced", connections.idleDisplaced},
        {"credentialCheckHostDrops", stats.credentialCheckHostDrops},
        {"credentialCheckBudgetDrops", stats.credentialCheckBudgetDrops},
        {"attemptWindowDrops", stats.attemptWindowDrops},
    };
}

}  // namespace rudodivo
