/*
 * Decides which new connections get a place and, when room runs out, which idle one is closed for
 * them. admit() checks the host's own cap, then the room left, then looks for a connection to
 * displace in the stranger network holding the most. The Slot it returns stands for the place and
 * gives it back through release(). The per-host counts, the lists of places and the networks
 * ordered by size describe the same connections, so they change together under lock_.
 */
#include "control/control_connection_limits.h"

#include <algorithm>

namespace rudodivo {

ControlConnectionCaps ControlConnectionCaps::forDescriptorLimit(rlim_t limit)
{
    ControlConnectionCaps caps;
    // A limit of 1024 gives 512 before the clamp. The reserve is then a share of the clamped
    // total, not of the raw half.
    const rlim_t half = limit == RLIM_INFINITY ? mostTotal : limit / 2;
    caps.total = static_cast<std::size_t>(std::clamp<rlim_t>(half, leastTotal, mostTotal));
    caps.knownReserve = caps.total / knownReserveDivisor;
    return caps;
}

ControlConnectionCaps ControlConnectionCaps::forThisProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // An unreadable limit counts as 0, which the clamp raises to leastTotal.
        return forDescriptorLimit(0);
    }
    return forDescriptorLimit(limit.rlim_cur);
}

// Emptying the source leaves one owner, so the place is released once.
ControlConnectionLimits::Slot::Slot(Slot&& other) noexcept
    : limits_(std::exchange(other.limits_, nullptr)), place_(other.place_)
{
}

ControlConnectionLimits::Slot& ControlConnectionLimits::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        // Gives back the place already held; overwriting it would leave that place counted as
        // open.
        reset();
        limits_ = std::exchange(other.limits_, nullptr);
        place_ = other.place_;
    }
    return *this;
}

void ControlConnectionLimits::Slot::reset()
{
    // Cleared before the release, so a second reset() does nothing; the local pointer keeps the
    // limits alive through the call.
    if (const auto limits = std::exchange(limits_, nullptr)) {
        limits->release(place_);
    }
}

void ControlConnectionLimits::Slot::setDisplace(std::function<void()> close)
{
    if (limits_) {
        limits_->update(place_, [&](Place& place) { place.displace = std::move(close); });
    }
}

void ControlConnectionLimits::Slot::setAnswering(bool answering)
{
    if (limits_) {
        limits_->update(place_, [&](Place& place) { place.answering = answering; });
    }
}

std::shared_ptr<ControlConnectionLimits> ControlConnectionLimits::create(ControlConnectionCaps caps,
                                                                         KnownHostTest isKnown)
{
    // Must be owned by a shared_ptr, because placeLocked() calls shared_from_this().
    return std::shared_ptr<ControlConnectionLimits>(new ControlConnectionLimits(caps, std::move(isKnown)));
}

ControlConnectionLimits::ControlConnectionLimits(ControlConnectionCaps caps, KnownHostTest isKnown)
    : caps_(caps), isKnown_(std::move(isKnown))
{
}

ControlConnectionLimits::Slot ControlConnectionLimits::admit(const HostKey& host)
{
    // Asked before lock_ is taken, so the test runs outside it. Without a test every host is a
    // stranger.
    const bool known = isKnown_ && isKnown_(host);
    const HostKey network = networkOf(host);
    // Each round but the last may displace one connection. Room is checked afresh each time, since
    // another thread can take the freed place first.
    for (int attempt = 0; attempt <= displaceAttempts; ++attempt) {
        std::function<void()> giveWay;
        {
            std::lock_guard guard(lock_);
            // Comes before any displacing, so a host at its cap, known or not, costs nobody else a
            // connection.
            if (const auto found = openByHost_.find(host);
                found != openByHost_.end() && found->second >= caps_.perHost) {
                ++stats_.hostCapDrops;
                return Slot();
            }
            if (hasRoomFor(known)) {
                return placeLocked(host, network, known);
            }
            const auto yielding = attempt < displaceAttempts ? giveWayLocked(network, known) : std::nullopt;
            if (!yielding) {
                ++stats_.totalCapDrops;
                return Slot();
            }
            (*yielding)->displacing = true;
            ++stats_.idleDisplaced;
            // Copied, because once the lock is dropped another thread may release the place and
            // destroy its function.
            giveWay = (*yielding)->displace;
        }
        // Closed without the lock: the connection takes its own lock and
        // gives its place back on the way.
        giveWay();
    }
    return Slot();
}

bool ControlConnectionLimits::hasRoomFor(bool known) const
{
    if (stats_.open >= caps_.total) {
        return false;
    }
    // Call with lock_ held. With a total of 100 and a reserve of 25, a stranger gets in while
    // fewer than 75 strangers are open; known hosts may fill all 100.
    const std::size_t strangersOpen = stats_.open - knownPlaces_.size();
    return known || strangersOpen + std::min(caps_.knownReserve, caps_.total) < caps_.total;
}

ControlConnectionLimits::Slot ControlConnectionLimits::placeLocked(const HostKey& host, const HostKey& network,
                                                                   bool known)
{
    ++openByHost_[host];
    ++stats_.open;
    ++stats_.accepted;
    Places& places = known ? knownPlaces_ : strangersByNetwork_[network];
    Place place;
    place.host = host;
    place.network = network;
    place.known = known;
    places.push_back(std::move(place));
    if (!known) {
        setNetworkSizeLocked(network, places.size() - 1, places.size());
    }
    // The Slot keeps this iterator until release, so Places must be a container whose iterators
    // survive other insertions and removals.
    return Slot(shared_from_this(), std::prev(places.end()));
}

std::optional<ControlConnectionLimits::Places::iterator> ControlConnectionLimits::giveWayLocked(const HostKey& network,
                                                                                                bool known)
{
    if (networksByOpen_.empty()) {
        return std::nullopt;
    }
    const auto& [mostOpen, largest] = *networksByOpen_.rbegin();
    if (!known) {
        // Only a network holding at least two fewer takes from the largest:
        // the move makes the two more even, while a crowd's own newcomers,
        // or two crowds of one size, are refused at once instead of closing
        // one another's connections as fast as they can reopen them.
        const auto own = strangersByNetwork_.find(network);
        const std::size_t ownOpen = own == strangersByNetwork_.end() ? 0 : own->second.size();
        // If the largest network has 5, one with 3 may take a place, making it 4 and 4; one with 4
        // may not.
        if (ownOpen + 1 >= mostOpen) {
            return std::nullopt;
        }
    }
    Places& places = strangersByNetwork_.at(largest);
    // New places are appended, so this finds the oldest eligible one. The displacing mark stops
    // two newcomers from counting on the same closure.
    const auto idle = std::find_if(places.begin(), places.end(), [](const Place& place) {
        return place.displace && !place.answering && !place.displacing;
    });
    if (idle == places.end()) {
        return std::nullopt;
    }
    return idle;
}

// The count is part of the set's entry, so a change means removing the old pair and inserting the
// new; a wrong `before` would leave a stale entry behind.
void ControlConnectionLimits::setNetworkSizeLocked(const HostKey& network, std::size_t before, std::size_t after)
{
    if (before > 0) {
        networksByOpen_.erase({before, network});
    }
    if (after > 0) {
        networksByOpen_.insert({after, network});
    }
}

void ControlConnectionLimits::release(Places::iterator place)
{
    std::lock_guard guard(lock_);
    if (const auto found = openByHost_.find(place->host); found != openByHost_.end() && --found->second == 0) {
        openByHost_.erase(found);
    }
    --stats_.open;
    // Uses the answer stored at admission; asking isKnown_ again could differ by now and pick the
    // wrong list.
    if (place->known) {
        knownPlaces_.erase(place);
        return;
    }
    // A copy, since the erase below destroys the place this comes from.
    const HostKey network = place->network;
    const auto places = strangersByNetwork_.find(network);
    places->second.erase(place);
    setNetworkSizeLocked(network, places->second.size() + 1, places->second.size());
    if (places->second.empty()) {
        strangersByNetwork_.erase(places);
    }
}

void ControlConnectionLimits::update(Places::iterator place, const std::function<void(Place&)>& change)
{
    // Needed because admit() on another thread may be reading these same fields to choose a place.
    std::lock_guard guard(lock_);
    change(*place);
}

void ControlConnectionLimits::countDescriptorDrop()
{
    std::lock_guard guard(lock_);
    ++stats_.descriptorDrops;
}

ControlConnectionStats ControlConnectionLimits::stats() const
{
    std::lock_guard guard(lock_);
    return stats_;
}

std::size_t ControlConnectionLimits::openFrom(const HostKey& host) const
{
    std::lock_guard guard(lock_);
    // Uses find(), so asking about an absent host adds no entry.
    const auto found = openByHost_.find(host);
    return found == openByHost_.end() ? 0 : found->second;
}

}  // namespace rudodivo
