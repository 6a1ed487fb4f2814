#pragma once

// The socket wire's names of the senders it has heard from, keyed by their
// binary socket address (PeerKey), so that a received datagram is named
// without making its sender's text.
//
// One flat array of slots, probed linearly from the key's hash: a hit reads
// one slot (one cache line) and the name's text, and the slots of a batch's
// senders can be fetched ahead (prefetch()) while the batch is walked. The
// array keeps at least twice the entries' number of slots; it grows by
// doubling, into storage made beforehand without the owner's lock
// (prepareRoom()), and never shrinks. Erasing shifts the slots after the
// erased one back, so no tombstones build up.
//
// Not thread-safe: the socket wire calls it with its lock held. Only insert()
// moves the storage (the wire's reader is the only thread that inserts).

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rudodivo {

// A sender's socket address as a value: its family, its port (network byte
// order) and its address bytes (IPv4 in the low word of `a`).
struct PeerKey {
    uint8_t family = 0;
    uint16_t port = 0;
    uint64_t a = 0;
    uint64_t b = 0;
    friend bool operator==(const PeerKey&, const PeerKey&) = default;

    static PeerKey of(const sockaddr_storage& address);
};

class PeerNameTable {
public:
    // One cache line: the key, when the name was last confirmed, the name.
    struct alignas(64) Entry {
        PeerKey key;  // family 0 (AF_UNSPEC): an empty slot
        // The owner's own mark (the socket wire keeps the known peers'
        // generation at which the name was last found in their table).
        uint64_t confirmedAt = 0;
        std::string name;
    };

    // Storage for the table to grow into, made without the owner's lock.
    class Room {
    public:
        Room() = default;
        explicit Room(std::size_t slotCount) : slots(slotCount) {}

    private:
        friend class PeerNameTable;
        std::vector<Entry> slots;
    };

    // Slots of a new table: room for half as many senders without growing.
    static constexpr std::size_t initialSlots = 4096;

    explicit PeerNameTable(std::size_t slots = initialSlots);

    // Brings the line where `key`'s search starts toward the cache.
    void prefetch(const PeerKey& key) const;

    // The entry of `key`, or null (always for a key of family 0).
    Entry* find(const PeerKey& key);

    // The slots the next insert() of a new key grows the table to (the
    // room to make for it), or 0 when it will not grow.
    std::size_t grownSlotCount() const;

    // Adds `key` (not of family 0) with `name`, or renames it when it is
    // there. Grows into `room` when the table is full enough (allocating
    // only when the room is too small); the strings and storage it lets go
    // of are left in `name` and `room`, to be freed by the caller.
    void insert(const PeerKey& key, std::string& name, uint64_t confirmedAt, Room& room);

    // True when `key` was there.
    bool erase(const PeerKey& key);
    void clear();

    std::size_t size() const { return size_; }
    std::size_t slotCount() const { return slots_.size(); }

private:
    std::size_t home(const PeerKey& key) const;
    bool fullEnoughToGrow() const { return (size_ + 1) * 2 > slots_.size(); }
    void moveInto(std::vector<Entry>& grown);

    std::vector<Entry> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace rudodivo
