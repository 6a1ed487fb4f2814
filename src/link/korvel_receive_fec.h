#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "link/korvel_fec_member_id.h"
#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_fec_profile.h"

namespace rudodivo::link {

// The receive side of the link's group FEC: keeps the last audio wires
// received (a ring of maxBufferedWires) and the parity groups announced for
// them (at most maxGroups, the least recently touched evicted first), and
// rebuilds the missing wires of a group once k pieces are in hand and a
// 5 ms reorder grace has passed, so that a late source wire can still come
// first. There is no timer: armed groups are finished by the next ingest
// call. Memory is bounded: parity of another k than the negotiated
// profile's, of a parity count the sender's rule never gives under its m, or
// with a block larger than a datagram, is dropped before the store holds
// anything of it.
//
// Only the transport's receive thread uses an instance; no lock. Times are
// the monotonic clock in seconds, passed in.
class KorvelReceiveFEC {
public:
    static constexpr double reorderGraceSeconds = 0.005;
    // No parity block of a real group is larger than the largest datagram.
    static constexpr size_t maxBlockBytes = 1452;

    struct Recovered {
        uint32_t streamID = 0;
        KorvelFECMemberID id;
        std::vector<uint8_t> bytes;  // the rebuilt wire: link header and audio payload
        friend bool operator==(const Recovered&, const Recovered&) = default;
    };

    // The transport uses 512 wires and 64 groups.
    KorvelReceiveFEC(size_t maxBufferedWires, size_t maxGroups);

    // The profile both ends agreed on; none drops all parity.
    void setNegotiatedProfile(std::optional<KorvelFECProfile> profile) noexcept { profile_ = profile; }
    // Forgets every wire and group; the transport calls it when it starts,
    // so that wires of an earlier run never join a rebuild.
    void reset();

    // Stores a copy of the wire: in steady streaming into the room of the
    // wire it replaces, so storing allocates nothing once the ring is full.
    std::vector<Recovered> ingestSource(uint32_t streamID, KorvelFECMemberID id, std::span<const uint8_t> bytes,
                                        double now);
    std::vector<Recovered> ingestParity(const KorvelFECParityPacket& packet, double now);

    size_t storedWireCount() const noexcept { return wires_.size(); }
    size_t groupCount() const noexcept { return groups_.size(); }
    bool holdsWire(uint32_t streamID, KorvelFECMemberID id) const;
    bool holdsGroup(uint32_t streamID, uint32_t groupID) const;
    // Bytes held in stored wires and parity blocks.
    size_t storedBytes() const noexcept;

private:
    struct WireKey {
        uint32_t streamID = 0;
        KorvelFECMemberID member;
        friend bool operator==(const WireKey&, const WireKey&) = default;
    };
    struct WireKeyHash {
        size_t operator()(const WireKey& key) const noexcept;
    };
    struct GroupKey {
        uint32_t streamID = 0;
        uint32_t groupID = 0;
        friend auto operator<=>(const GroupKey&, const GroupKey&) = default;
    };
    struct Group {
        std::vector<KorvelFECMemberID> manifest;
        int k = 0;
        int m = 0;
        size_t blockBytes = 0;
        std::map<int, std::vector<uint8_t>> parity;  // by parity index
        bool reconstructed = false;
        uint64_t lastTouch = 0;
        std::optional<double> armedAtSeconds;
    };

    bool acceptsParity(const KorvelFECParityPacket& packet) const noexcept;
    void storeWire(const WireKey& key, std::span<const uint8_t> bytes);
    const std::vector<uint8_t>* storedWire(const WireKey& key) const;
    Group& groupFor(const KorvelFECParityPacket& packet);
    // By value: the caller's key may live in the node this erases.
    void forgetGroup(GroupKey key);
    std::vector<Recovered> flushArmedGroups(double now);
    std::vector<Recovered> attemptReconstruct(const GroupKey& key, double now);
    std::vector<Recovered> rebuild(const GroupKey& key, Group& group);
    void evictGroupsIfNeeded();

    // A slot of the insertion ring: the key it holds and its wire's bytes,
    // whose room the next wire in this slot reuses.
    struct RingSlot {
        std::optional<WireKey> key;
        std::vector<uint8_t> bytes;
    };

    std::optional<KorvelFECProfile> profile_;
    std::unordered_map<WireKey, size_t, WireKeyHash> wires_;  // ring slot of each stored wire
    std::vector<RingSlot> wireRing_;
    size_t wireRingPos_ = 0;
    std::map<GroupKey, Group> groups_;
    std::unordered_map<WireKey, std::set<uint32_t>, WireKeyHash> memberToGroups_;
    std::set<GroupKey> armedGroups_;
    uint64_t counter_ = 0;
    size_t maxGroups_;
};

}  // namespace rudodivo::link
