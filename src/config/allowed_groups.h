#pragma once

// The groups of console slots a user may use: every group, or a list of
// group ids (in order, duplicates kept; possibly empty: no group at all).

#include <algorithm>
#include <utility>
#include <vector>

#include "base/uuid.h"

namespace rudodivo {

class AllowedGroups {
public:
    // Default: every group.
    AllowedGroups() = default;

    static AllowedGroups all() { return AllowedGroups(); }
    static AllowedGroups list(std::vector<Uuid> ids)
    {
        AllowedGroups groups;
        groups.all_ = false;
        groups.ids_ = std::move(ids);
        return groups;
    }

    bool isAll() const { return all_; }
    // The listed ids; empty for `all`.
    const std::vector<Uuid>& ids() const { return ids_; }

    // True for `all`; for a list, when some element equals `groupID`.
    bool contains(const Uuid& groupID) const
    {
        return all_ || std::find(ids_.begin(), ids_.end(), groupID) != ids_.end();
    }

    // A list keeps only the ids for which `keep` holds, in order; `all` stays `all`.
    template <class Predicate>
    void keepIDs(Predicate keep)
    {
        std::erase_if(ids_, [&keep](const Uuid& id) { return !keep(id); });
    }

    // `all` equals `all`; lists are equal when they hold the same ids in the
    // same order; a list never equals `all`.
    friend bool operator==(const AllowedGroups&, const AllowedGroups&) = default;

private:
    bool all_ = true;
    std::vector<Uuid> ids_;
};

}  // namespace rudodivo
