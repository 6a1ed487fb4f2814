/*
 * Maps the flags of one settings change to the work the connection has to redo. The transmit-side
 * test feeds both the route update and the control messages, so a full rebuild and a new round of
 * control messages go together.
 */
#include "link_client/korvel_connection_runtime_change_policy.h"

namespace rudodivo::link::KorvelConnectionRuntimeChangePolicy {
namespace {

// Changes that alter what the connection sends or who it is: the whole
// routing is rebuilt and the peer told again.
bool changesTransmitSide(const KorvelConnectionRuntimeChange& c) noexcept
{
    return c.enabledChanged || c.transmitEnabledChanged || c.transmitModeChanged || c.transmitLatencyChanged ||
           c.transmitBitrateChanged || c.activeIdentityChanged;
}

KorvelConnectionRouteUpdateKind routeUpdate(const KorvelConnectionRuntimeChange& c) noexcept
{
    // Widest update first: when transmit mode and receive buffer change together, the full rebuild
    // wins and the narrower one is not reported.
    if (changesTransmitSide(c))
        return KorvelConnectionRouteUpdateKind::full;
    if (c.receiveEnabledChanged || c.receiveSyncChanged)
        return KorvelConnectionRouteUpdateKind::receiveRoutesOnly;
    if (c.receiveBufferChanged)
        return KorvelConnectionRouteUpdateKind::receiveBuffersOnly;
    return KorvelConnectionRouteUpdateKind::none;
}

}  // namespace

KorvelConnectionRuntimeChangeOutcome classify(const KorvelConnectionRuntimeChange& c) noexcept
{
    KorvelConnectionRuntimeChangeOutcome outcome;
    outcome.routeUpdate = routeUpdate(c);
    outcome.sendControlMessages = changesTransmitSide(c);
    outcome.syncRuntimeFilters =
        c.enabledChanged || c.receiveEnabledChanged || c.transmitEnabledChanged || c.activeIdentityChanged;
    // Nothing is activated on a connection that ends up off, nor when the only change is transmit
    // being switched off.
    outcome.activateEndpoint = c.nextEnabled && (c.enabledChanged || c.activeIdentityChanged ||
                                                 (c.transmitEnabledChanged && c.nextTransmitEnabled));
    outcome.shouldAudit = outcome.routeUpdate != KorvelConnectionRouteUpdateKind::none || outcome.sendControlMessages ||
                          outcome.syncRuntimeFilters;
    return outcome;
}

}  // namespace rudodivo::link::KorvelConnectionRuntimeChangePolicy
