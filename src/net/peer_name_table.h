#pragma once

// The socket wire's names of the senders it has heard from, keyed by their
// binary socket address (PeerKey), so that a received datagram is named
// without making its sender's text.
//
// One flat array of slots, probed linearly from the key's hash: a hit reads
// one slot (one cache line) and the name's text, and the slots of a batch's
// senders can be fetched ahead (prefetch()) while the batch is walked. The
// array keeps at least twice the entries' number of slots; it grows by
// doubling, into storage made beforehand without the owner's lock (a Room
// of grownSlotCount() slots), and never shrinks. Erasing shifts the slots
// after the erased one back, so no tombstones build up.
//
// Growing does not move every entry at once (tens of thousands of them would
// hold the owner's lock for a millisecond): the array left behind stays
// beside the new one while its entries move over a slice at a time, one
// slice with every insert() and every advanceGrowth(). Until the last has
// moved, a search that misses in the new array goes on in the old one, where
// a moved or erased entry leaves a vacated mark (never an empty slot, which
// would cut the runs of the entries after it short). The emptied old array
// is handed to the caller, to be freed without the lock.
//
// Not thread-safe: the socket wire calls it with its lock held. Only insert()
// and advanceGrowth() move entries (the wire's reader is the only thread that
// calls them).

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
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

    // Storage for the table to grow into, made without the owner's lock,
    // and the storage the table let go of, to be freed without it (a fresh
    // Room for every call: storage let go of before is freed on the spot).
    class Room {
    public:
        Room() = default;
        explicit Room(std::size_t slotCount) : slots(slotCount) {}

        // The slots of the storage the table let go of into it.
        std::size_t releasedSlotCount() const { return released.size(); }

    private:
        friend class PeerNameTable;
        std::vector<Entry> slots;
        std::vector<Entry> released;
    };

    // Slots of a new table: room for half as many senders without growing.
    static constexpr std::size_t initialSlots = 4096;
    // Old slots one step of a growth's move looks at. A doubled table of S
    // slots comes to its next growth after S/2 more inserts, each taking a
    // step, so 2 would do to end every move in time; 64 ends the wire's
    // moves soon (32,768 old slots in 512 steps) while a step, about 32
    // entries read in order and written to scattered lines, stays within a
    // few microseconds.
    static constexpr std::size_t defaultSlotsMovedPerStep = 64;

    // `slotsMovedPerStep` is at least 2 (see above).
    explicit PeerNameTable(std::size_t slots = initialSlots, std::size_t slotsMovedPerStep = defaultSlotsMovedPerStep);

    // Brings the line where `key`'s search starts toward the cache (in the
    // current array: a growth's move is over soon after it starts).
    void prefetch(const PeerKey& key) const;

    // The entry of `key`, or null (always for a key of family 0). Valid
    // until the next insert(), advanceGrowth() or erase().
    Entry* find(const PeerKey& key);
    // find() of every key of a batch, into `hits` (as many), in two passes:
    // every key's slot is fetched ahead, then each hit's name text (a
    // socket address's text is longer than a string keeps inline, so it
    // lies elsewhere on the heap) is fetched ahead as its entry is found.
    // A caller that reads the names after this call finds them on their
    // way in, their misses overlapping instead of one per datagram.
    void findBatch(std::span<const PeerKey> keys, std::span<Entry*> hits);

    // The slots the next insert() of a new key grows the table to (the
    // room to make for it), or 0 when it will not grow.
    std::size_t grownSlotCount() const;

    // Adds `key` (not of family 0) with `name`, or renames it when it is
    // there, and takes a step of a growth's move. Grows into `room` when the
    // table is full enough (allocating only when the room is too small); the
    // strings and storage it lets go of are left in `name` and `room`, to be
    // freed by the caller.
    void insert(const PeerKey& key, std::string& name, uint64_t confirmedAt, Room& room);

    // Takes a step of a growth's move, if one is under way. The old array,
    // once emptied, is left in `room`, to be freed by the caller.
    void advanceGrowth(Room& room);

    // True when `key` was there.
    bool erase(const PeerKey& key);
    // Forgets every entry and ends a move under way (freeing the old array).
    void clear();

    std::size_t size() const { return size_; }
    std::size_t slotCount() const { return slots_.size(); }
    // True while a growth's entries are still moving into the new array.
    bool growing() const { return !leaving_.empty(); }

    // Where an entry found sits: still in the array a growth left (not yet
    // moved) or in the current one, and its slot there.
    struct Place {
        bool inOldArray = false;
        std::size_t slot = 0;
        friend bool operator==(const Place&, const Place&) = default;
    };
    Place placeOf(const Entry& entry) const;

private:
    bool fullEnoughToGrow() const { return (size_ + 1) * 2 > slots_.size(); }
    Entry* findInOldArray(const PeerKey& key, uint64_t bits);
    void startGrowth(Room& room);
    void moveSlice(std::size_t slotCount, Room& room);
    void eraseFromCurrent(Entry& found);

    std::vector<Entry> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;  // the entries in both arrays
    // While a growth's move is under way: the array it left, and the next of
    // its slots to move (the ones before it hold only vacated marks).
    std::vector<Entry> leaving_;
    std::size_t leavingMask_ = 0;
    std::size_t nextToMove_ = 0;
    std::size_t slotsMovedPerStep_;
};

}  // namespace rudodivo
