#pragma once

// The control plane's presence inputs fed from the engine, as the server
// model feeds them: session starts and ends, talk changes, media liveness
// and channel activity from the engine's events, and the users' groups from
// the engine on every 1 s poll.
//
// Threads: feedPresence() runs on the run's event queue (the control plane
// posts each input to its own queue); pollPresenceGroups() on the host's
// poll thread.

#include "control/control_plane_server.h"
#include "server/udp_media_server.h"

namespace rudodivo {

void feedPresence(ControlPlaneServer& control, const MediaServerEvent& event);
void pollPresenceGroups(ControlPlaneServer& control, const UDPMediaServer& engine);

}  // namespace rudodivo
