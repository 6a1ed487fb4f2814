/*
 * Keeps the key exchanges that wait for a login, one slot per address, each with a current entry
 * and sometimes the one before it. The slots own the entries, while slotsByHost_ holds the same
 * addresses grouped by host; both must change together or the limits count wrongly. A newcomer is
 * checked with room() and then put in with store(), which may push out an unused slot. A login's
 * keys are made current with adopt(), and take() hands them over and ends the slot.
 */
#include "engine/pending_handshakes.h"

#include <utility>

#include "engine/abuse_key.h"

namespace rudodivo {
namespace {

bool expired(const PendingHandshakes::Entry& entry, double now)
{
    // An age of exactly ttlSeconds counts as expired, and so does a NaN time, because the
    // comparison is negated.
    return !(now - entry.created < PendingHandshakes::ttlSeconds);
}

// Whether a prune removes the entry.
bool outlived(const PendingHandshakes::Entry& entry, double now)
{
    return !entry.awaitingCheck && expired(entry, now);
}

// Whether the entry may give way to a newcomer: no console has shown it
// holds its keys.
bool unused(const PendingHandshakes::Entry& entry)
{
    return !entry.opened && !entry.awaitingCheck;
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

PendingHandshakes::Placement PendingHandshakes::placement(std::string_view address, size_t hostCapacity)
{
    const size_t own = slotsByHost_.of(address);
    const bool hostAtCapacity = own >= hostCapacity;
    if (!hostAtCapacity && slots_.size() < capacity)
        return {Room::available, std::nullopt};
    // Giving way loses the whole slot, so both of its entries must be unused.
    const AddressesByHost::Choice unusedSlot = [this](const std::string& held) {
        const Slot* entries = slot(held);
        return entries != nullptr && unused(entries->current) && (!entries->previous || unused(*entries->previous));
    };
    // With own at 1, only a host holding 3 or more gives way, leaving 2 and 2. Taking from a host
    // with 2 would just reverse the imbalance, and the two could displace each other endlessly.
    if (!hostAtCapacity) {
        // Of the hosts holding more than the newcomer's would once it is in,
        // the busiest first.
        if (std::optional<std::string> other = slotsByHost_.oldestOfTheBusiestWhere(own + 1, unusedSlot))
            return {Room::available, std::move(other)};
    }
    // Trading within the host leaves its count unchanged, so this works even at its capacity.
    if (std::optional<std::string> ownOldest = slotsByHost_.oldestWhere(abuseKey(address), unusedSlot))
        return {Room::available, std::move(ownOldest)};
    return {hostAtCapacity ? Room::hostFull : Room::tableFull, std::nullopt};
}

PendingHandshakes::Room PendingHandshakes::room(std::string_view address, size_t hostCapacity, double now)
{
    // A known address needs no new slot. Should the prune drop its slot, that place is free again.
    if (contains(address)) {
        pruneIfDue(now);
        return Room::available;
    }
    const Room before = placement(address, hostCapacity).room;
    if (before == Room::available) {
        pruneIfDue(now);
        return Room::available;
    }
    // Without a prune nothing has changed, so the first refusal stands.
    return pruneIfDue(now) ? placement(address, hostCapacity).room : before;
}

// Does not act on a refusal from placement(), so room() must have returned Room::available first.
// Returns true only when another address lost its slot.
bool PendingHandshakes::store(std::string_view address, Entry entry, size_t hostCapacity)
{
    // Read before the entry is moved from.
    const uint64_t stamp = entry.serial;
    Slot* held = slot(address);
    if (held != nullptr) {
        // With A before, B current and C arriving, B normally becomes the previous entry and A
        // goes. If A awaits its check, A stays and B goes instead.
        if (held->previous && held->previous->awaitingCheck) {
            held->current = std::move(entry);
        } else {
            held->previous = std::move(held->current);
            held->current = std::move(entry);
        }
        slotsByHost_.stored(address, stamp);
        return false;
    }
    const std::optional<std::string> givesWay = placement(address, hostCapacity).givesWay;
    if (givesWay)
        remove(slots_.find(*givesWay));
    slots_.emplace(std::string(address), Slot{std::move(entry), std::nullopt});
    slotsByHost_.stored(address, stamp);
    return givesWay.has_value();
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
        // The key lives in the map node, so it is used before the erase.
        slotsByHost_.removed(item->first);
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
    // The swap exchanges contents, so `found` now points at the other entry; the adopted one is in
    // `current`.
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

// Only the current entry's keys are returned and a previous entry is discarded, so adopt() must
// come first when the login used the older keys.
std::optional<SessionCrypto> PendingHandshakes::take(std::string_view address)
{
    const auto found = slots_.find(address);
    if (found == slots_.end())
        return std::nullopt;
    std::optional<SessionCrypto> crypto(std::move(found->second.current.crypto));
    remove(found);
    return crypto;
}

void PendingHandshakes::remove(TextKeyMap<Slot>::iterator held)
{
    if (held == slots_.end())
        return;
    slotsByHost_.removed(held->first);
    slots_.erase(held);
}

std::set<std::string> PendingHandshakes::addresses() const
{
    std::set<std::string> out;
    for (const auto& [address, held] : slots_)
        out.insert(address);
    return out;
}

}  // namespace rudodivo
