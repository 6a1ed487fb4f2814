// Test tones and kicking: operator actions the admin window sends to the
// running engine. The model remembers which channels have their tone on, so
// a restarted engine gets them back (start() re-applies them) and a deleted
// channel loses its tone.

#include "model/server_model.h"

namespace rudodivo {

void ServerModel::toggleTestTone(const Uuid& channelID)
{
    if (refusedWhileLocked()) {
        return;
    }
    const bool wasOn = state_.toneChannels->count(channelID) != 0;
    state_.toneChannels.modify([&](std::set<Uuid>& channels) {
        if (wasOn) {
            channels.erase(channelID);
        } else {
            channels.insert(channelID);
        }
    });
    setTestTone(channelID, !wasOn);
}

void ServerModel::clearTestTone(const Uuid& channelID)
{
    if (state_.toneChannels->count(channelID) == 0) {
        return;
    }
    state_.toneChannels.modify([&](std::set<Uuid>& channels) { channels.erase(channelID); });
    setTestTone(channelID, false);
}

void ServerModel::setTestTone(const Uuid& channelID, bool on)
{
    if (on && refusedWhileLocked()) {
        return;
    }
    if (const std::shared_ptr<UDPMediaServer> engine = state_.engine.get()) {
        engine->setTestTone(channelID, on);
    }
    std::string name = "channel";
    for (const ChannelConfig& channel : state_.config->channels) {
        if (channel.id == channelID) {
            if (!channel.label.empty()) {
                name = channel.label;
            }
            break;
        }
    }
    appendLog(LogCategory::engine, "TEST TONE", LogTone::neutral, (on ? "Test tone ON · " : "Test tone off · ") + name);
}

void ServerModel::kick(const std::string& username)
{
    if (refusedWhileLocked()) {
        return;
    }
    if (const std::shared_ptr<UDPMediaServer> engine = state_.engine.get()) {
        engine->kick(username);
    }
}

}  // namespace rudodivo
