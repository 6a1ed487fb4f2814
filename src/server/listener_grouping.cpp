/*
 * Groups listeners through an open-addressing hash table that maps a signature to an index in
 * groups_. group() prepares the table, then looks up each listener that has a mix and either joins
 * the group found or adds one. Table and groups are reused from call to call, so the returned span
 * holds only until the next group().
 */
#include "server/listener_grouping.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rudodivo {

bool ListenerGrouping::sameMix(const float* a, const float* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    for (size_t i = 0; i < frameSamples; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

ListenerGrouping::Result ListenerGrouping::group(std::span<const Listener> listeners, bool checkSignatures)
{
    prepareTable(listeners.size());
    groupCount_ = 0;
    Result result;
    for (size_t i = 0; i < listeners.size(); ++i) {
        const Listener& listener = listeners[i];
        if (listener.mix == nullptr)
            continue;
        Slot* slot = find(listener.signature);
        if (slot == nullptr) {
            addGroup(listener.signature, i, listener.mix);
            continue;
        }
        Group& existing = groups_[slot->group];
        if (checkSignatures && !sameMix(existing.mix, listener.mix)) {
            if (result.signatureMismatches++ == 0) {
                result.firstMismatch = i;
                result.firstMismatchRepresentative = existing.representative;
            }
        }
        existing.members.push_back(i);
    }
    result.groups = {groups_.data(), groupCount_};
    return result;
}

void ListenerGrouping::prepareTable(size_t listenerCount)
{
    // At most one group per listener; a load under one half keeps probes short.
    const size_t wanted = std::bit_ceil(std::max<size_t>(16, listenerCount * 2));
    // The table only grows: 9 listeners want 18 slots and get 32.
    if (table_.size() < wanted) {
        table_.assign(wanted, Slot{});
        stamp_ = 0;
    }
    // A new stamp empties the table without clearing it. When the stamp wraps to 0 the slots are
    // cleared, or stamps left from old calls could match again.
    if (++stamp_ == 0) {
        std::fill(table_.begin(), table_.end(), Slot{});
        stamp_ = 1;
    }
}

ListenerGrouping::Slot* ListenerGrouping::find(uint64_t key)
{
    const size_t mask = table_.size() - 1;
    // Linear probing: no slot is freed within a call, so the first one with another stamp proves
    // the key absent. The half-empty table guarantees such a slot, which ends the loop.
    for (size_t i = static_cast<size_t>(key * 0x9e3779b97f4a7c15ULL >> 32) & mask;; i = (i + 1) & mask) {
        Slot& slot = table_[i];
        if (slot.stamp != stamp_)
            return nullptr;
        if (slot.key == key)
            return &slot;
    }
}

ListenerGrouping::Group& ListenerGrouping::addGroup(uint64_t key, size_t listener, const float* mix)
{
    const size_t mask = table_.size() - 1;
    size_t i = static_cast<size_t>(key * 0x9e3779b97f4a7c15ULL >> 32) & mask;
    while (table_[i].stamp == stamp_)
        i = (i + 1) & mask;
    table_[i] = Slot{key, static_cast<uint32_t>(groupCount_), stamp_};
    // Groups past groupCount_ stay allocated, and clear() keeps the capacity of their members for
    // reuse.
    if (groupCount_ == groups_.size())
        groups_.emplace_back();
    Group& group = groups_[groupCount_++];
    group.mix = mix;
    group.representative = listener;
    group.members.clear();
    group.members.push_back(listener);
    return group;
}

}  // namespace rudodivo
