#include "net/peer_name_table.h"

#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

#include "base/cache_prefetch.h"
#include "base/linear_probing.h"

namespace rudodivo {
namespace {

// Odd constants with well-spread bits (the golden ratio's and two of
// SplitMix64's): senders of one host differ only in the port, and their
// slots must still scatter.
constexpr uint64_t addressMultiplierA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t addressMultiplierB = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t portMultiplier = 0x94D049BB133111EBull;

uint64_t mixedPeerBits(const PeerKey& key)
{
    uint64_t h = key.a * addressMultiplierA;
    h ^= std::rotl(key.b * addressMultiplierB, 31);
    h ^= ((static_cast<uint64_t>(key.family) << 16) | key.port) * portMultiplier;
    h ^= h >> 31;
    h *= addressMultiplierB;
    h ^= h >> 29;
    return h;
}

bool isEmpty(const PeerNameTable::Entry& slot)
{
    return slot.key.family == 0;
}

// The mark a moved or erased entry leaves in the array a growth left: a
// family no socket address has (they stop below 64), so that no search
// takes it for an entry, nor for the end of a run.
constexpr uint8_t vacatedFamily = 0xFF;
constexpr PeerKey vacatedKey{vacatedFamily, 0, 0, 0};

using Slots = std::vector<PeerNameTable::Entry>;

std::size_t emptySlotFrom(const Slots& slots, std::size_t home, std::size_t mask)
{
    std::size_t i = home;
    while (!isEmpty(slots[i])) {
        i = (i + 1) & mask;
    }
    return i;
}

}  // namespace

PeerKey PeerKey::of(const sockaddr_storage& address)
{
    PeerKey key;
    key.family = static_cast<uint8_t>(address.ss_family);
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        key.port = in6.sin6_port;
        std::memcpy(&key.a, &in6.sin6_addr.s6_addr[0], 8);
        std::memcpy(&key.b, &in6.sin6_addr.s6_addr[8], 8);
    } else {
        // The port and the four bytes after it sit at the same place in every
        // internet family (for AF_INET, the address).
        sockaddr_in in4{};
        std::memcpy(&in4, &address, sizeof in4);
        key.port = in4.sin_port;
        uint32_t word = 0;
        std::memcpy(&word, &in4.sin_addr, 4);
        key.a = word;
    }
    return key;
}

PeerNameTable::PeerNameTable(std::size_t slots, std::size_t slotsMovedPerStep)
    : slots_(std::bit_ceil(std::max<std::size_t>(slots, 2))),
      mask_(slots_.size() - 1),
      slotsMovedPerStep_(std::max<std::size_t>(slotsMovedPerStep, 2))
{
}

void PeerNameTable::prefetch(const PeerKey& key) const
{
    prefetchForWrite(&slots_[mixedPeerBits(key) & mask_]);
}

PeerNameTable::Entry* PeerNameTable::find(const PeerKey& key)
{
    if (key.family == 0) {
        return nullptr;
    }
    const uint64_t bits = mixedPeerBits(key);
    for (std::size_t i = bits & mask_;; i = (i + 1) & mask_) {
        Entry& slot = slots_[i];
        if (isEmpty(slot)) {
            break;
        }
        if (slot.key == key) {
            return &slot;
        }
    }
    if (!growing()) [[likely]] {
        return nullptr;
    }
    return findInOldArray(key, bits);
}

void PeerNameTable::findBatch(std::span<const PeerKey> keys, std::span<Entry*> hits)
{
    for (const PeerKey& key : keys) {
        prefetch(key);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        hits[i] = find(keys[i]);
        if (hits[i] != nullptr) {
            prefetchForRead(hits[i]->name.data());
        }
    }
}

PeerNameTable::Entry* PeerNameTable::findInOldArray(const PeerKey& key, uint64_t bits)
{
    // A key of the vacated marks' family would take a mark for its entry.
    if (key.family == vacatedFamily) {
        return nullptr;
    }
    for (std::size_t i = bits & leavingMask_;; i = (i + 1) & leavingMask_) {
        Entry& slot = leaving_[i];
        if (isEmpty(slot)) {
            return nullptr;
        }
        if (slot.key == key) {
            return &slot;
        }
    }
}

std::size_t PeerNameTable::grownSlotCount() const
{
    return fullEnoughToGrow() ? slots_.size() * 2 : 0;
}

void PeerNameTable::startGrowth(Room& room)
{
    if (growing()) {
        // Not met with at least 2 slots moved per insert (see
        // defaultSlotsMovedPerStep); should it be, the move ends here.
        moveSlice(leaving_.size(), room);
    }
    if (room.slots.size() <= slots_.size()) {
        room.slots = std::vector<Entry>(slots_.size() * 2);
    }
    leaving_.swap(slots_);
    slots_.swap(room.slots);
    leavingMask_ = mask_;
    mask_ = slots_.size() - 1;
    nextToMove_ = 0;
}

void PeerNameTable::moveSlice(std::size_t slotCount, Room& room)
{
    const std::size_t end = std::min(leaving_.size(), nextToMove_ + slotCount);
    for (; nextToMove_ < end; ++nextToMove_) {
        Entry& old = leaving_[nextToMove_];
        if (isEmpty(old) || old.key.family == vacatedFamily) {
            continue;
        }
        Entry& slot = slots_[emptySlotFrom(slots_, mixedPeerBits(old.key) & mask_, mask_)];
        slot.key = old.key;
        slot.confirmedAt = old.confirmedAt;
        slot.name.swap(old.name);
        old.key = vacatedKey;
    }
    if (nextToMove_ == leaving_.size()) {
        room.released = std::exchange(leaving_, {});
        leavingMask_ = 0;
        nextToMove_ = 0;
    }
}

void PeerNameTable::advanceGrowth(Room& room)
{
    if (growing()) {
        moveSlice(slotsMovedPerStep_, room);
    }
}

void PeerNameTable::insert(const PeerKey& key, std::string& name, uint64_t confirmedAt, Room& room)
{
    if (key.family == 0 || key.family == vacatedFamily) {
        return;
    }
    if (Entry* known = find(key)) {
        known->name.swap(name);
        known->confirmedAt = confirmedAt;
    } else {
        if (fullEnoughToGrow()) {
            startGrowth(room);
        }
        Entry& slot = slots_[emptySlotFrom(slots_, mixedPeerBits(key) & mask_, mask_)];
        slot.key = key;
        slot.confirmedAt = confirmedAt;
        // The slot's old buffer (an erased name's) leaves with the caller's string.
        slot.name.swap(name);
        ++size_;
    }
    advanceGrowth(room);
}

bool PeerNameTable::erase(const PeerKey& key)
{
    Entry* found = find(key);
    if (found == nullptr) {
        return false;
    }
    if (placeOf(*found).inOldArray) {
        // Its run in the old array stays whole: the mark is passed over as
        // an entry would be.
        found->key = vacatedKey;
        found->confirmedAt = 0;
        found->name.clear();
    } else {
        eraseFromCurrent(*found);
    }
    --size_;
    return true;
}

void PeerNameTable::eraseFromCurrent(Entry& found)
{
    const auto at = static_cast<std::size_t>(&found - slots_.data());
    const std::size_t hole = closeProbeRun(
        at, mask_, [&](std::size_t i) { return isEmpty(slots_[i]); },
        [&](std::size_t i) { return static_cast<std::size_t>(mixedPeerBits(slots_[i].key)) & mask_; },
        [&](std::size_t from, std::size_t to) {
            slots_[to].key = slots_[from].key;
            slots_[to].confirmedAt = slots_[from].confirmedAt;
            slots_[to].name.swap(slots_[from].name);
        });
    Entry& emptied = slots_[hole];
    emptied.key = PeerKey{};
    emptied.confirmedAt = 0;
    emptied.name.clear();
}

void PeerNameTable::clear()
{
    for (Entry& slot : slots_) {
        slot.key = PeerKey{};
        slot.confirmedAt = 0;
        slot.name.clear();
    }
    leaving_ = {};
    leavingMask_ = 0;
    nextToMove_ = 0;
    size_ = 0;
}

PeerNameTable::Place PeerNameTable::placeOf(const Entry& entry) const
{
    const std::less<const Entry*> before;
    const bool inOldArray =
        growing() && !before(&entry, leaving_.data()) && before(&entry, leaving_.data() + leaving_.size());
    const Entry* base = inOldArray ? leaving_.data() : slots_.data();
    return Place{inOldArray, static_cast<std::size_t>(&entry - base)};
}

}  // namespace rudodivo
