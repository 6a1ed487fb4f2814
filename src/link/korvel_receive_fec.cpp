/*
 * Keeps recent wires and parity blocks and works out lost wires from them. Both ingest calls first
 * finish armed groups whose grace has passed, then store their own piece and try the groups it
 * belongs to. attemptReconstruct decides each group's state: complete, still short of pieces,
 * armed and waiting, or ready for rebuild. wires_ maps a key to its slot in wireRing_, so the two
 * must change together, as must groups_, memberToGroups_ and armedGroups_.
 */
#include "link/korvel_receive_fec.h"

#include <algorithm>

#include "fec/korvel_reed_solomon.h"
#include "link/korvel_fec_framing.h"

namespace rudodivo::link {
namespace {

template <typename T>
void append(std::vector<T>& to, std::vector<T>&& from)
{
    std::move(from.begin(), from.end(), std::back_inserter(to));
}

}  // namespace

size_t KorvelReceiveFEC::WireKeyHash::operator()(const WireKey& key) const noexcept
{
    return std::hash<KorvelFECMemberID>{}(key.member) * 31 + key.streamID;
}

// Both limits are at least 1, so the ring position has a slot to point at and a new group has
// room. The index never outgrows the ring, so the reserve spares it later rehashing.
KorvelReceiveFEC::KorvelReceiveFEC(size_t maxBufferedWires, size_t maxGroups)
    : wireRing_(std::max<size_t>(maxBufferedWires, 1)), maxGroups_(std::max<size_t>(maxGroups, 1))
{
    wires_.reserve(wireRing_.size());
}

void KorvelReceiveFEC::reset()
{
    wires_.clear();
    // The slots stay and their vectors keep their capacity for reuse. The keys must be cleared
    // along with wires_, because storeWire expects the key of an occupied slot to be in the index.
    // The negotiated profile is kept.
    for (auto& slot : wireRing_) {
        slot.key.reset();
        slot.bytes.clear();
    }
    wireRingPos_ = 0;
    groups_.clear();
    memberToGroups_.clear();
    armedGroups_.clear();
    counter_ = 0;
}

std::vector<KorvelReceiveFEC::Recovered> KorvelReceiveFEC::ingestSource(uint32_t streamID, KorvelFECMemberID id,
                                                                        std::span<const uint8_t> bytes, double now)
{
    // Runs before this wire is stored, so a group past its grace is rebuilt from what was held
    // until now.
    auto result = flushArmedGroups(now);
    const WireKey key{streamID, id};
    storeWire(key, bytes);
    const auto listed = memberToGroups_.find(key);
    if (listed == memberToGroups_.end())
        return result;
    const std::set<uint32_t> groupIDs = listed->second;  // a rebuild may not change it, but stay safe
    for (const uint32_t groupID : groupIDs)
        append(result, attemptReconstruct({streamID, groupID}, now));
    return result;
}

// A key already stored keeps its slot (a repeated wire replaces its bytes);
// a new key takes the next slot of the ring, and the index entry of the key
// it pushes out.
void KorvelReceiveFEC::storeWire(const WireKey& key, std::span<const uint8_t> bytes)
{
    auto stored = wires_.find(key);
    if (stored == wires_.end()) {
        const size_t index = wireRingPos_;
        RingSlot& slot = wireRing_[index];
        if (slot.key) {
            // Rekeys the evicted entry's map node instead of freeing it and allocating another.
            // With 512 slots, the 513th distinct wire takes slot 0 and pushes out the first.
            auto entry = wires_.extract(*slot.key);
            entry.key() = key;
            entry.mapped() = index;
            stored = wires_.insert(std::move(entry)).position;
        } else {
            stored = wires_.emplace(key, index).first;
        }
        slot.key = key;
        // Moves on for new keys only, so a repeated wire does not become younger in the eviction
        // order.
        wireRingPos_ = (wireRingPos_ + 1) % wireRing_.size();
    }
    wireRing_[stored->second].bytes.assign(bytes.begin(), bytes.end());
}

// The pointer refers to the slot's own vector, whose contents change when the slot is reused or
// reset.
const std::vector<uint8_t>* KorvelReceiveFEC::storedWire(const WireKey& key) const
{
    const auto stored = wires_.find(key);
    return stored == wires_.end() ? nullptr : &wireRing_[stored->second].bytes;
}

// Later steps rely on these checks: a manifest of exactly k entries lets rebuild use manifest
// positions as data block indices, and parity indices below m keep the parity positions within k +
// m. Without a negotiated profile the first test fails and nothing is dereferenced.
bool KorvelReceiveFEC::acceptsParity(const KorvelFECParityPacket& packet) const noexcept
{
    // The sender cuts m for wide streams and for streams without an announced
    // channel count, so each parity count its rule gives is taken.
    return profile_ && packet.k == profile_->k() && KorvelFECProfile::isParityOfSomeStream(packet.m, profile_->m()) &&
           packet.parityIndex < packet.m && packet.manifest.size() == packet.k && packet.blockBytes <= maxBlockBytes &&
           packet.parityBlock.size() == packet.blockBytes;
}

std::vector<KorvelReceiveFEC::Recovered> KorvelReceiveFEC::ingestParity(const KorvelFECParityPacket& packet, double now)
{
    auto result = flushArmedGroups(now);
    // A logical clock for eviction: only the order of its values matters. Source wires do not
    // advance it or refresh a group.
    ++counter_;
    if (!acceptsParity(packet))
        return result;
    Group& group = groupFor(packet);
    // A repeated parity index replaces its block, so parity.size() counts distinct pieces.
    group.parity[packet.parityIndex] = packet.parityBlock;
    group.lastTouch = counter_;
    append(result, attemptReconstruct({packet.streamID, packet.groupID}, now));
    return result;
}

// The packet's group: created on its first parity packet, and replaced when a
// packet announces another manifest, block size or parity count under the
// same ID (a restarted peer counts its groups from 0 again).
KorvelReceiveFEC::Group& KorvelReceiveFEC::groupFor(const KorvelFECParityPacket& packet)
{
    const GroupKey key{packet.streamID, packet.groupID};
    const auto existing = groups_.find(key);
    if (existing != groups_.end()) {
        if (existing->second.manifest == packet.manifest && existing->second.blockBytes == packet.blockBytes &&
            existing->second.m == packet.m)
            return existing->second;
        // The old group is removed whole, since its members' entries in memberToGroups_ and its
        // armed state would otherwise outlive it.
        forgetGroup(key);
    }
    Group group;
    group.manifest = packet.manifest;
    group.k = packet.k;
    group.m = packet.m;
    group.blockBytes = packet.blockBytes;
    group.lastTouch = counter_;
    for (const auto& member : packet.manifest)
        memberToGroups_[{packet.streamID, member}].insert(packet.groupID);
    groups_.emplace(key, std::move(group));
    // The new group carries the highest lastTouch, as the counter rose for this packet, and at
    // least one group may stay. Eviction therefore takes another one, and the lookup below finds
    // the key.
    evictGroupsIfNeeded();
    return groups_.at(key);
}

void KorvelReceiveFEC::forgetGroup(GroupKey key)
{
    const auto group = groups_.find(key);
    if (group == groups_.end())
        return;
    for (const auto& member : group->second.manifest) {
        const auto listed = memberToGroups_.find({key.streamID, member});
        // A manifest that names a member twice finds its entry already gone the second time.
        if (listed == memberToGroups_.end())
            continue;
        listed->second.erase(key.groupID);
        if (listed->second.empty())
            memberToGroups_.erase(listed);
    }
    groups_.erase(group);
    armedGroups_.erase(key);
}

void KorvelReceiveFEC::evictGroupsIfNeeded()
{
    while (groups_.size() > maxGroups_) {
        const auto oldest = std::min_element(groups_.begin(), groups_.end(), [](const auto& a, const auto& b) {
            return a.second.lastTouch < b.second.lastTouch;
        });
        forgetGroup(oldest->first);
    }
}

std::vector<KorvelReceiveFEC::Recovered> KorvelReceiveFEC::flushArmedGroups(double now)
{
    std::vector<Recovered> result;
    // Iterates over a copy because attemptReconstruct erases from armedGroups_.
    const std::set<GroupKey> snapshot = armedGroups_;
    for (const auto& key : snapshot)
        append(result, attemptReconstruct(key, now));
    return result;
}

std::vector<KorvelReceiveFEC::Recovered> KorvelReceiveFEC::attemptReconstruct(const GroupKey& key, double now)
{
    const auto found = groups_.find(key);
    // A finished group stays in groups_ until evicted or replaced, so further parity for it yields
    // nothing instead of starting it anew.
    if (found == groups_.end() || found->second.reconstructed) {
        armedGroups_.erase(key);
        return {};
    }
    Group& group = found->second;
    const auto present = std::count_if(group.manifest.begin(), group.manifest.end(), [&](const auto& member) {
        return wires_.contains({key.streamID, member});
    });
    // All source wires arrived by themselves, so nothing needs rebuilding and the group is closed.
    if (present == group.k) {
        group.reconstructed = true;
        group.armedAtSeconds.reset();
        armedGroups_.erase(key);
        return {};
    }
    // With k 8, six wires and two parity blocks suffice; six and one do not. An armed group that
    // falls short because wires left the ring keeps its arming time. The make test also lets
    // rebuild dereference its code object unchecked.
    if (present + static_cast<long>(group.parity.size()) < group.k || !KorvelReedSolomon::make(group.k, group.m))
        return {};
    // The first attempt with enough pieces only starts the grace, and later pieces do not restart
    // it. Armed at 10.000, a group waits on a call at 10.003 and is rebuilt on one at 10.006.
    if (!group.armedAtSeconds) {
        group.armedAtSeconds = now;
        armedGroups_.insert(key);
        return {};
    }
    if (now - *group.armedAtSeconds < reorderGraceSeconds)
        return {};
    return rebuild(key, group);
}

// Rebuilds the group's missing wires from the framed present wires and the
// parity blocks; a group that cannot be rebuilt yet stays armed.
std::vector<KorvelReceiveFEC::Recovered> KorvelReceiveFEC::rebuild(const GroupKey& key, Group& group)
{
    const auto code = KorvelReedSolomon::make(group.k, group.m);
    std::vector<KorvelReedSolomon::Received> received;
    std::vector<bool> wasPresent(group.manifest.size(), false);
    for (size_t i = 0; i < group.manifest.size(); ++i) {
        const auto* wire = storedWire({key.streamID, group.manifest[i]});
        if (wire == nullptr)
            continue;
        // A stored wire that cannot be framed to the block size counts as missing, which is why
        // the number of pieces is checked again below.
        if (auto block = KorvelFECFraming::frame(*wire, group.blockBytes)) {
            received.push_back({static_cast<int>(i), std::move(*block)});
            wasPresent[i] = true;
        }
    }
    for (const auto& [index, block] : group.parity)
        received.push_back({group.k + index, block});
    if (received.size() < static_cast<size_t>(group.k))
        return {};
    const auto blocks = code->reconstruct(received, group.blockBytes);
    if (!blocks)
        return {};
    std::vector<Recovered> result;
    for (size_t i = 0; i < group.manifest.size(); ++i) {
        if (wasPresent[i])
            continue;
        // A block that does not unframe is left out, yet the group still counts as finished.
        // Rebuilt wires are handed to the caller and not put in the ring, so holdsWire does not
        // report them.
        if (auto wire = KorvelFECFraming::unframe((*blocks)[i]))
            result.push_back({key.streamID, group.manifest[i], std::move(*wire)});
    }
    group.reconstructed = true;
    group.armedAtSeconds.reset();
    armedGroups_.erase(key);
    return result;
}

bool KorvelReceiveFEC::holdsWire(uint32_t streamID, KorvelFECMemberID id) const
{
    return wires_.contains({streamID, id});
}

bool KorvelReceiveFEC::holdsGroup(uint32_t streamID, uint32_t groupID) const
{
    return groups_.contains({streamID, groupID});
}

// Counts bytes in use, not the capacity that reused vectors retain.
size_t KorvelReceiveFEC::storedBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& slot : wireRing_)
        bytes += slot.key ? slot.bytes.size() : 0;
    for (const auto& [key, group] : groups_) {
        for (const auto& [index, block] : group.parity)
            bytes += block.size();
    }
    return bytes;
}

}  // namespace rudodivo::link
