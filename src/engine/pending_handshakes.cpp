#include "engine/pending_handshakes.h"

#include <utility>

namespace rudodivo {
namespace {

bool expired(const PendingHandshakes::Entry& entry, double now)
{
    return !(now - entry.created < PendingHandshakes::ttlSeconds);
}

// Whether a prune removes the entry.
bool outlived(const PendingHandshakes::Entry& entry, double now)
{
    return !entry.awaitingCheck && expired(entry, now);
}

}  // namespace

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
    if (slotsPerHost_.of(address) >= hostCapacity)
        return Room::hostFull;
    return slots_.size() >= capacity ? Room::tableFull : Room::available;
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

void PendingHandshakes::store(std::string_view address, Entry entry)
{
    Slot* held = slot(address);
    if (held == nullptr) {
        slots_.emplace(std::string(address), Slot{std::move(entry), std::nullopt});
        slotsPerHost_.add(address);
        return;
    }
    if (held->previous && held->previous->awaitingCheck) {
        held->current = std::move(entry);
        return;
    }
    held->previous = std::move(held->current);
    held->current = std::move(entry);
}

void PendingHandshakes::prune(double now)
{
    for (auto item = slots_.begin(); item != slots_.end();) {
        Slot& held = item->second;
        if (held.previous && outlived(*held.previous, now))
            held.previous.reset();
        if (!outlived(held.current, now)) {
            ++item;
            continue;
        }
        if (held.previous) {
            // The one before outlives it when a login adopted the older keys.
            held.current = std::move(*held.previous);
            held.previous.reset();
            ++item;
            continue;
        }
        slotsPerHost_.remove(item->first);
        item = slots_.erase(item);
    }
}

PendingHandshakes::Slot* PendingHandshakes::slot(std::string_view address)
{
    const auto found = slots_.find(address);
    return found == slots_.end() ? nullptr : &found->second;
}

PendingHandshakes::Entry* PendingHandshakes::find(std::string_view address)
{
    Slot* held = slot(address);
    return held == nullptr ? nullptr : &held->current;
}

PendingHandshakes::Entry* PendingHandshakes::previous(std::string_view address)
{
    Slot* held = slot(address);
    return held == nullptr || !held->previous ? nullptr : &*held->previous;
}

const PendingHandshakes::Entry* PendingHandshakes::repeatFor(std::string_view address, const ConsoleKey& consoleKey,
                                                             double now)
{
    const Entry* current = find(address);
    if (current == nullptr || current->consoleKey != consoleKey || current->opened || expired(*current, now))
        return nullptr;
    return current;
}

PendingHandshakes::Entry* PendingHandshakes::adopt(std::string_view address, uint64_t serial)
{
    Entry* found = withSerial(address, serial);
    Slot* held = slot(address);
    if (found == nullptr || found == &held->current)
        return found;
    std::swap(held->current, *held->previous);
    return &held->current;
}

PendingHandshakes::Entry* PendingHandshakes::withSerial(std::string_view address, uint64_t serial)
{
    Slot* held = slot(address);
    if (held == nullptr)
        return nullptr;
    if (held->current.serial == serial)
        return &held->current;
    return held->previous && held->previous->serial == serial ? &*held->previous : nullptr;
}

std::optional<SessionCrypto> PendingHandshakes::take(std::string_view address)
{
    const auto found = slots_.find(address);
    if (found == slots_.end())
        return std::nullopt;
    std::optional<SessionCrypto> crypto(std::move(found->second.current.crypto));
    slotsPerHost_.remove(address);
    slots_.erase(found);
    return crypto;
}

std::set<std::string> PendingHandshakes::addresses() const
{
    std::set<std::string> out;
    for (const auto& [address, held] : slots_)
        out.insert(address);
    return out;
}

}  // namespace rudodivo
