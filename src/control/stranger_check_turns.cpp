#include "control/stranger_check_turns.h"

namespace rudodivo {

bool StrangerCheckTurns::mayTake(std::string_view network, std::size_t freePlaces, TimePoint now)
{
    // Only the head of the line matters: the networks that may take the free
    // places. Those that stopped asking leave it on the way.
    std::size_t ahead = 0;
    for (auto at = line_.begin(); at != line_.end() && ahead < freePlaces;) {
        if (!isRecent(at->lastAsked, now)) {
            at = leave(at);
            continue;
        }
        if (at->network == network) {
            return true;
        }
        ++ahead;
        ++at;
    }
    // Fewer in line than places: the walk reached the end without finding
    // `network`, and a place is left over for it.
    return ahead < freePlaces;
}

void StrangerCheckTurns::took(std::string_view network)
{
    if (const auto found = places_.find(network); found != places_.end()) {
        leave(found->second);
    }
}

void StrangerCheckTurns::refused(std::string_view network, TimePoint now)
{
    if (const auto found = places_.find(network); found != places_.end()) {
        found->second->lastAsked = now;
        return;
    }
    if (line_.size() >= lineCapacity) {
        // A full line is swept at most once a second: a flood from fresh
        // networks would otherwise walk all of it for every request.
        if (now - lastSweep_ < sweepInterval && now >= lastSweep_) {
            return;
        }
        lastSweep_ = now;
        dropStale(now);
        if (line_.size() >= lineCapacity) {
            return;
        }
    }
    line_.push_back(Waiting{std::string(network), now});
    places_.emplace(line_.back().network, std::prev(line_.end()));
}

void StrangerCheckTurns::dropStale(TimePoint now)
{
    for (auto at = line_.begin(); at != line_.end();) {
        if (isRecent(at->lastAsked, now)) {
            ++at;
            continue;
        }
        at = leave(at);
    }
}

StrangerCheckTurns::Line::iterator StrangerCheckTurns::leave(Line::iterator at)
{
    // The place's key views the waiting network's name: it goes first.
    places_.erase(places_.find(std::string_view(at->network)));
    return line_.erase(at);
}

}  // namespace rudodivo
