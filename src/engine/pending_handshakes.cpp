#include "engine/pending_handshakes.h"

#include <utility>

namespace rudodivo {

bool PendingHandshakes::pruneIfDue(double now)
{
    if (now - lastPrune_ <= pruneIntervalSeconds)
        return false;
    lastPrune_ = now;
    prune(now);
    return true;
}

PendingHandshakes::Room PendingHandshakes::roomForNewAddress(std::string_view address, size_t hostCapacity) const
{
    if (entriesPerHost_.of(address) >= hostCapacity)
        return Room::hostFull;
    return entries_.size() >= capacity ? Room::tableFull : Room::available;
}

PendingHandshakes::Room PendingHandshakes::room(std::string_view address, size_t hostCapacity, double now)
{
    if (contains(address)) {
        pruneIfDue(now);
        return Room::available;
    }
    const Room before = roomForNewAddress(address, hostCapacity);
    if (before == Room::available) {
        pruneIfDue(now);
        return Room::available;
    }
    return pruneIfDue(now) ? roomForNewAddress(address, hostCapacity) : before;
}

void PendingHandshakes::store(std::string_view address, SessionCrypto crypto, double now)
{
    Entry entry{std::move(crypto), now, ++lastSerial_};
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        entries_.emplace(std::string(address), std::move(entry));
        entriesPerHost_.add(address);
        return;
    }
    found->second = std::move(entry);
}

void PendingHandshakes::prune(double now)
{
    std::erase_if(entries_, [&](const auto& entry) {
        const bool expired = !(now - entry.second.created < ttlSeconds);
        if (expired)
            entriesPerHost_.remove(entry.first);
        return expired;
    });
}

PendingHandshakes::Entry* PendingHandshakes::find(std::string_view address)
{
    const auto found = entries_.find(address);
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<SessionCrypto> PendingHandshakes::take(std::string_view address)
{
    const auto found = entries_.find(address);
    if (found == entries_.end())
        return std::nullopt;
    std::optional<SessionCrypto> crypto(std::move(found->second.crypto));
    entriesPerHost_.remove(address);
    entries_.erase(found);
    return crypto;
}

std::set<std::string> PendingHandshakes::addresses() const
{
    std::set<std::string> out;
    for (const auto& [address, entry] : entries_)
        out.insert(address);
    return out;
}

}  // namespace rudodivo
