#include "control/control_key_ring.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

ControlKeyRing::Key ControlKeyRing::mint(TimePoint now)
{
    auto key = std::make_shared<const X25519PrivateKey>(X25519PrivateKey::generate());
    std::lock_guard guard(lock_);
    entries_.push_front(Entry{key, now});
    pruneLocked(now);
    return key;
}

void ControlKeyRing::pruneLocked(TimePoint now)
{
    std::erase_if(entries_, [now](const Entry& entry) { return now - entry.minted >= timeToLive; });
    if (entries_.size() > keyCapacity) {
        entries_.resize(keyCapacity);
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
