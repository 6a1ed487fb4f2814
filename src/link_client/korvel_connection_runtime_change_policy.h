#pragma once

#include "link_client/connection_state.h"

namespace rudodivo::link {

// What a connection must redo after its settings changed.
struct KorvelConnectionRuntimeChangeOutcome {
    KorvelConnectionRouteUpdateKind routeUpdate = KorvelConnectionRouteUpdateKind::none;
    bool sendControlMessages = false;  // send the connection's control messages again
    bool syncRuntimeFilters = false;   // synchronise its runtime filters
    bool activateEndpoint = false;     // (re)activate its endpoint
    bool shouldAudit = false;          // record the change

    friend bool operator==(const KorvelConnectionRuntimeChangeOutcome&,
                           const KorvelConnectionRuntimeChangeOutcome&) = default;
};

// One settings change: nine flags saying what changed and the three new
// switches. Built with designated initialisers so no flag is mistaken for
// its neighbour.
struct KorvelConnectionRuntimeChange {
    bool enabledChanged = false;
    bool receiveEnabledChanged = false;
    bool receiveSyncChanged = false;
    bool receiveBufferChanged = false;
    bool transmitEnabledChanged = false;
    bool transmitModeChanged = false;
    bool transmitLatencyChanged = false;
    bool transmitBitrateChanged = false;
    bool activeIdentityChanged = false;
    bool nextEnabled = false;
    bool nextReceiveEnabled = false;  // takes no part in the outcome
    bool nextTransmitEnabled = false;
};

namespace KorvelConnectionRuntimeChangePolicy {

// Pure; any thread.
KorvelConnectionRuntimeChangeOutcome classify(const KorvelConnectionRuntimeChange& change) noexcept;

}  // namespace KorvelConnectionRuntimeChangePolicy

}  // namespace rudodivo::link
