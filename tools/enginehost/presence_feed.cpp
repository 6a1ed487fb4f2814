/*
 * Translates engine events into the control plane's presence calls and, on each poll, hands it the
 * engine's current groups by user. No state is kept between calls.
 */
#include "presence_feed.h"

namespace rudodivo {

void feedPresence(ControlPlaneServer& control, const MediaServerEvent& event)
{
    using namespace ServerEvent;
    // An event holds one alternative, so at most one branch runs. Other event types are ignored
    // here; EngineRun's handler has already printed them.
    if (const auto* started = std::get_if<SessionStarted>(&event))
        control.presenceSessionStarted(started->user);
    else if (const auto* ended = std::get_if<SessionEnded>(&event))
        control.presenceSessionEnded(ended->user);
    else if (const auto* talk = std::get_if<TalkChanged>(&event))
        control.presenceTalkChanged(talk->user, talk->talking);
    else if (const auto* alive = std::get_if<MediaAliveChanged>(&event))
        control.presenceMediaChanged(alive->user, alive->alive);
    else if (const auto* activity = std::get_if<ActiveChannelsChanged>(&event))
        control.presenceActivityChanged(activity->talkers);
}

void pollPresenceGroups(ControlPlaneServer& control, const UDPMediaServer& engine)
{
    control.presenceGroupsChanged(engine.activeGroupsByUser());
}

}  // namespace rudodivo
