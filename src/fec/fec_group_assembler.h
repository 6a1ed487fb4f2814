#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fec/fec_parity_payload.h"
#include "fec/korvel_reed_solomon.h"
#include "packet/packet_type.h"

namespace rudodivo {

// Receiving side of group FEC for one stream: a window of the most recent
// payloads by sequence, the parity received for the stream's groups, and
// Reed-Solomon repair of missing members as soon as a group has k blocks.
// Rebuilt payloads go into the window like received ones. One thread at a
// time.
//
// The window is a ring of windowDepth slots indexed by sequence, so a packet
// costs no node allocation and a lookup no tree walk; a slot's payload keeps
// its storage for the next sequence that lands there.
class FECGroupAssembler final {
public:
    struct Entry {
        std::vector<uint8_t> payload;
        bool keyed = false;
        bool streamStart = false;
        bool operator==(const Entry&) const = default;
    };

    struct Recovered {
        uint64_t sequence = 0;
        std::vector<uint8_t> payload;
        bool keyed = false;
        bool operator==(const Recovered&) const = default;
    };

    // The window spans at most this many consecutive sequences.
    static constexpr uint64_t windowDepth = 64;
    // At most this many groups keep parity after an ingest; when there are
    // more, groups older than the newest base minus parityKeepSpan go first.
    static constexpr size_t maxParityGroups = 96;
    static constexpr uint64_t parityKeepSpan = 64;

    // How a noted packet finds the groups it may complete and the parity
    // that fell behind the window. skipWhileComplete looks for no group
    // while every group holding parity is complete (a stream without loss)
    // and checks the oldest group before searching for those to drop;
    // searchEveryPacket does both searches for every packet. Both repair and
    // drop the same groups; searchEveryPacket is the plain form the other is
    // checked and measured against.
    enum class NotePath {
        skipWhileComplete,
        searchEveryPacket
    };

    explicit FECGroupAssembler(PacketType protecting);

    // Records one received packet of the stream and repairs any group it
    // completes. A repeated packet never clears a stored stream-start flag.
    void noteReceived(uint64_t sequence, std::span<const uint8_t> payload, bool keyed, bool streamStart);

    // Adds one parity payload (copied into storage the assembler keeps for
    // its groups); returns the members it allowed to rebuild, in ascending
    // sequence order. Malformed, foreign, inconsistent or late parity is
    // ignored.
    std::vector<Recovered> ingest(const FECParityPayload& payload);

    std::optional<std::span<const uint8_t>> payloadInWindow(uint64_t sequence) const;
    // Valid until the assembler is next changed.
    const Entry* entryInWindow(uint64_t sequence) const;
    std::optional<uint64_t> nextAvailable(uint64_t from) const;
    std::optional<uint64_t> newestAvailable() const;

    PacketType protectedType() const { return protectedType_; }
    size_t windowSize() const;
    size_t parityGroupCount() const { return groups_.size(); }
    bool hasParity(uint64_t base) const { return findGroup(base) != nullptr; }
    bool isGroupComplete(uint64_t base) const;
    void setNotePath(NotePath path) { notePath_ = path; }

private:
    // The parity received for one group, by parity index, and whether the
    // group is complete (every member present or rebuilt): a complete
    // group takes no more parity. A payload slot keeps its storage when the
    // group is let go, for the next group that takes the same store entry.
    struct ParityGroup {
        bool complete = false;
        uint8_t present = 0;  // bit i: payloads[i] holds parity index i
        int k = 0;            // of every payload held (they agree)
        std::array<FECParityPayload, FECParityPayload::maxM> payloads;

        bool empty() const { return present == 0; }
        size_t count() const;
        // The held payload with the lowest parity index.
        const FECParityPayload& first() const;
    };
    static_assert(FECParityPayload::maxM <= 8, "present has one bit per parity index");
    // A live group: its base and where it is kept in groupStore_.
    struct GroupRef {
        uint64_t base = 0;
        uint32_t store = 0;
    };
    struct Slot {
        uint64_t sequence = 0;
        bool filled = false;
        Entry entry;
    };

    std::vector<Recovered> attemptReconstruction(ParityGroup& group, uint64_t base);
    void markComplete(ParityGroup& group);
    const ParityGroup* findGroup(uint64_t base) const;
    ParityGroup* findGroup(uint64_t base);
    // The group for `base`, made (empty) when there is none.
    ParityGroup& groupFor(uint64_t base);
    // Lets go of the oldest `count` groups; their store entries are reused.
    void dropOldestGroups(size_t count);
    // Index in groups_ of the first group whose base is not below `base`.
    size_t firstGroupFrom(uint64_t base) const;
    bool acceptable(const FECParityPayload& payload) const;
    void capParityGroups();
    void trimToNewest();
    const KorvelReedSolomon* codeFor(int k, int m);
    // Stores one payload in the window, moving its newest end; a sequence
    // already behind the window is not stored.
    void store(uint64_t sequence, std::span<const uint8_t> payload, bool keyed, bool streamStart);
    // Oldest sequence the window holds while its newest is `newest`.
    static uint64_t oldestKept(uint64_t newest) { return newest >= windowDepth ? newest - windowDepth + 1 : 0; }
    bool inWindow(uint64_t sequence) const;

    std::array<Slot, windowDepth> window_;
    std::optional<uint64_t> newest_;
    // The live groups by ascending base: a packet's look-up is a short
    // binary search and scan over contiguous entries, and a group joining or
    // leaving moves a few 16-byte entries rather than allocating or freeing
    // a tree node. The groups themselves stay put in groupStore_; the
    // entries no live group uses are listed in freeStores_.
    std::vector<GroupRef> groups_;
    std::vector<ParityGroup> groupStore_;
    std::vector<uint32_t> freeStores_;
    // Live groups not yet complete: while there are none, a noted packet
    // has no group to repair and needs no look-up.
    size_t openGroups_ = 0;
    NotePath notePath_ = NotePath::skipWhileComplete;
    PacketType protectedType_;
    std::optional<KorvelReedSolomon> code_;
};

}  // namespace rudodivo
