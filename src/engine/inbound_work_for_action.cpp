/*
 * Passes each accepted dispatch action's fields to the matching registry lookup, audioWork() or
 * parityWork(); the action arrives by value so that its bytes can be moved onward.
 */
#include "engine/inbound_work_for_action.h"

#include <utility>

namespace rudodivo {

std::optional<InboundMediaWork> inboundMediaWork(const InboundSessionRegistry& registry,
                                                 DispatchAction::EnqueueAudio action)
{
    return registry.audioWork(action.sessionID, action.user, std::move(action.opus), action.position,
                              action.arrivalSeconds, action.keyed);
}

// Parity work needs neither a position nor a keyed flag.
std::optional<InboundMediaWork> inboundMediaWork(const InboundSessionRegistry& registry,
                                                 DispatchAction::FecUplinkParity action)
{
    return registry.parityWork(action.sessionID, action.user, std::move(action.payload), action.arrivalSeconds);
}

}  // namespace rudodivo
