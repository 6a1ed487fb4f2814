#pragma once

// The dispatcher's accepted audio and parity, turned into work for the
// sender's inbound lane. Work is made only when the registry holds the
// action's session and that session belongs to the action's user; anything
// else (a session that ended meanwhile) gives none.

#include <optional>

#include "engine/media_dispatch_action.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"

namespace rudodivo {

std::optional<InboundMediaWork> inboundMediaWork(const InboundSessionRegistry& registry,
                                                 DispatchAction::EnqueueAudio action);
std::optional<InboundMediaWork> inboundMediaWork(const InboundSessionRegistry& registry,
                                                 DispatchAction::FecUplinkParity action);

}  // namespace rudodivo
