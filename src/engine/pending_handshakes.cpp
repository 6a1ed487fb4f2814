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

bool PendingHandshakes::admit(std::string_view address, double now)
{
    const bool full = !entries_.empty() && !contains(address) && entries_.size() >= capacity;
    if (!full) {
        pruneIfDue(now);
        return true;
    }
    return pruneIfDue(now) && entries_.size() < capacity;
}

void PendingHandshakes::store(std::string_view address, SessionCrypto crypto, double now)
{
    Entry entry{std::move(crypto), now, ++lastSerial_};
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        entries_.emplace(std::string(address), std::move(entry));
        return;
    }
    found->second = std::move(entry);
}

void PendingHandshakes::prune(double now)
{
    std::erase_if(entries_, [now](const auto& entry) { return !(now - entry.second.created < ttlSeconds); });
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
