/*
 * Keeps new private keys in one deque, newest first, and hands out shared references to the young
 * ones. A mint inserts, then prunes by age and by count under one hold of the lock; candidates
 * filters by age again, since expired entries stay until the next mint.
 */
#include "control/control_key_ring.h"

#include <algorithm>
#include <map>
#include <utility>

namespace rudodivo {

ControlKeyRing::Key ControlKeyRing::mint(TimePoint now, std::string_view host, Standing standing)
{
    // Made before the lock is taken, so a throw leaves the ring unchanged.
    auto key = std::make_shared<const X25519PrivateKey>(X25519PrivateKey::generate());
    std::lock_guard guard(lock_);
    entries_.push_front(Entry{key, now, std::string(host), standing});
    pruneLocked(now, standing);
    return key;
}

void ControlKeyRing::pruneLocked(TimePoint now, Standing standing)
{
    std::erase_if(entries_, [now](const Entry& entry) { return now - entry.minted >= timeToLive; });
    // Only the standing just minted for can have grown: a 65th stranger key costs one stranger
    // key.
    while (heldLocked(standing) > capacityOf(standing)) {
        dropFromBusiestHostLocked(standing);
    }
}

std::size_t ControlKeyRing::heldLocked(Standing standing) const
{
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [&](const Entry& entry) { return entry.standing == standing; }));
}

void ControlKeyRing::dropFromBusiestHostLocked(Standing standing)
{
    // The views point into the entries' own strings, so nothing may be erased while the map is
    // still read.
    std::map<std::string_view, std::size_t> held;
    std::size_t most = 0;
    for (const Entry& entry : entries_) {
        if (entry.standing == standing) {
            most = std::max(most, ++held[entry.host]);
        }
    }
    // From the oldest end: the first key of a busiest host is its oldest,
    // never the key just minted, which stands at the other end.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->standing == standing && held[entry->host] == most) {
            // A reverse iterator's base() lies one past its element, hence the step.
            entries_.erase(std::next(entry).base());
            return;
        }
    }
}

std::vector<ControlKeyRing::Key> ControlKeyRing::candidates(TimePoint now) const
{
    std::vector<Key> young;
    std::lock_guard guard(lock_);
    young.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        if (now - entry.minted < timeToLive) {
            young.push_back(entry.key);
        }
    }
    return young;
}

std::size_t ControlKeyRing::size() const
{
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace rudodivo
