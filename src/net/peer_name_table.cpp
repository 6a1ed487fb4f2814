#include "net/peer_name_table.h"

#include <netinet/in.h>

#include <bit>
#include <cstring>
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

PeerNameTable::PeerNameTable(std::size_t slots) : slots_(std::bit_ceil(std::max<std::size_t>(slots, 2)))
{
    mask_ = slots_.size() - 1;
}

std::size_t PeerNameTable::home(const PeerKey& key) const
{
    return static_cast<std::size_t>(mixedPeerBits(key)) & mask_;
}

void PeerNameTable::prefetch(const PeerKey& key) const
{
    prefetchForWrite(&slots_[home(key)]);
}

PeerNameTable::Entry* PeerNameTable::find(const PeerKey& key)
{
    if (key.family == 0) {
        return nullptr;
    }
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
        Entry& slot = slots_[i];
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

void PeerNameTable::moveInto(std::vector<Entry>& grown)
{
    slots_.swap(grown);
    mask_ = slots_.size() - 1;
    for (Entry& old : grown) {
        if (isEmpty(old)) {
            continue;
        }
        std::size_t i = home(old.key);
        while (!isEmpty(slots_[i])) {
            i = (i + 1) & mask_;
        }
        Entry& slot = slots_[i];
        slot.key = old.key;
        slot.confirmedAt = old.confirmedAt;
        slot.name.swap(old.name);
    }
}

void PeerNameTable::insert(const PeerKey& key, std::string& name, uint64_t confirmedAt, Room& room)
{
    if (key.family == 0) {
        return;
    }
    if (Entry* known = find(key)) {
        known->name.swap(name);
        known->confirmedAt = confirmedAt;
        return;
    }
    if (fullEnoughToGrow()) {
        if (room.slots.size() <= slots_.size()) {
            room.slots = std::vector<Entry>(grownSlotCount());
        }
        moveInto(room.slots);
    }
    std::size_t i = home(key);
    while (!isEmpty(slots_[i])) {
        i = (i + 1) & mask_;
    }
    Entry& slot = slots_[i];
    slot.key = key;
    slot.confirmedAt = confirmedAt;
    // The slot's old buffer (an erased name's) leaves with the caller's string.
    slot.name.swap(name);
    ++size_;
}

bool PeerNameTable::erase(const PeerKey& key)
{
    Entry* found = find(key);
    if (found == nullptr) {
        return false;
    }
    const auto at = static_cast<std::size_t>(found - slots_.data());
    const std::size_t hole = closeProbeRun(
        at, mask_, [&](std::size_t i) { return isEmpty(slots_[i]); },
        [&](std::size_t i) { return home(slots_[i].key); },
        [&](std::size_t from, std::size_t to) {
            slots_[to].key = slots_[from].key;
            slots_[to].confirmedAt = slots_[from].confirmedAt;
            slots_[to].name.swap(slots_[from].name);
        });
    Entry& emptied = slots_[hole];
    emptied.key = PeerKey{};
    emptied.confirmedAt = 0;
    emptied.name.clear();
    --size_;
    return true;
}

void PeerNameTable::clear()
{
    for (Entry& slot : slots_) {
        slot.key = PeerKey{};
        slot.confirmedAt = 0;
        slot.name.clear();
    }
    size_ = 0;
}

}  // namespace rudodivo
