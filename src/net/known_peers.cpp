/*
 * Stores each peer in a list ordered by age and finds it through a hash index whose keys view the
 * names inside that list. The list must therefore gain an entry before the index does and lose it
 * after. remember() is prepare() followed by adopt(), which callers may also run separately.
 */
#include "net/known_peers.h"

#include <cstring>

#include "net/peer_address.h"

namespace rudodivo {

bool KnownPeers::remember(const std::string& name, const sockaddr_storage& address, double now)
{
    if (index_.contains(name)) {
        return false;
    }
    Newcomer newcomer = prepare(name, address);
    return adopt(newcomer, now);
}

KnownPeers::Newcomer KnownPeers::prepare(const std::string& name, const sockaddr_storage& address)
{
    Newcomer newcomer;
    newcomer.entry.push_back(Peer{name, address, 0});
    Slot slot{newcomer.entry.begin(), {}};
    const sockaddr_storage dualStack = PeerAddress::dualStackDestination(address);
    // Only the leading bytes that make up a sockaddr_in6 are kept.
    std::memcpy(&slot.destination, &dualStack, sizeof slot.destination);
    // A node handle can only be taken out of a map.
    Index scratch;
    scratch.emplace(std::string_view(newcomer.entry.front().name), slot);
    newcomer.node = scratch.extract(scratch.begin());
    return newcomer;
}

bool KnownPeers::adopt(Newcomer& newcomer, double now)
{
    if (newcomer.entry.empty() || index_.contains(newcomer.entry.front().name)) {
        return false;
    }
    newcomer.entry.front().firstHeard = now;
    // Splicing leaves the entry where it is in memory, so the node's key and
    // iterator stay valid.
    byAge_.splice(byAge_.end(), newcomer.entry);
    index_.insert(std::move(newcomer.node));
    return true;
}

const sockaddr_storage* KnownPeers::find(const std::string& name) const
{
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : &found->second.entry->address;
}

const sockaddr_in6* KnownPeers::destination(std::string_view name) const
{
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : &found->second.destination;
}

std::size_t KnownPeers::countAnonymous(const PeerSet& established) const
{
    std::size_t known = 0;
    for (const auto& name : established) {
        known += index_.contains(name) ? 1 : 0;
    }
    // The cost follows the size of `established`, not of the table: with 12 peers known and 3 of
    // them established, 9 are anonymous.
    return index_.size() - known;
}

void KnownPeers::clear()
{
    // The index goes first, as its keys point into the names that byAge_ owns.
    index_.clear();
    byAge_.clear();
    ++generation_;
}

KnownPeers::Reap KnownPeers::planReap(double cutoff, std::size_t cap, const PeerSet& established) const
{
    const std::size_t anonymous = countAnonymous(established);
    // The comparison keeps the unsigned subtraction from wrapping: 12 anonymous peers under a cap
    // of 10 give 2, and 8 give 0.
    return Reap{cutoff, anonymous > cap ? anonymous - cap : 0};
}

}  // namespace rudodivo
