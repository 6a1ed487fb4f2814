#include "server/media_liveness_sweep.h"

namespace rudodivo {

std::vector<MediaLivenessSweep::Change> MediaLivenessSweep::sweep(std::span<const UserSilence> silences)
{
    // A user with two sessions (one of them in alert standby) is alive when
    // either is, and reported once.
    std::map<std::string, bool> newAlive;
    std::vector<std::string> order;
    for (const UserSilence& silence : silences) {
        const bool alive = silence.silentSeconds <= silenceThresholdSeconds;
        const auto [entry, inserted] = newAlive.try_emplace(silence.user, alive);
        if (inserted)
            order.push_back(silence.user);
        else
            entry->second = entry->second || alive;
    }
    std::vector<Change> changes;
    for (const std::string& user : order) {
        const bool alive = newAlive.at(user);
        const auto last = lastAlive_.find(user);
        const bool changed = last != lastAlive_.end() ? last->second != alive : !alive;
        if (changed)
            changes.push_back(Change{user, alive});
    }
    lastAlive_ = std::move(newAlive);
    return changes;
}

}  // namespace rudodivo
