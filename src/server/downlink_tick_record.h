#pragma once

// The last tick on which each of the tick's sessions was given an encode
// job, kept in the tick's own session order: the tick stamps its sessions
// straight through instead of looking every one up in a map each tick. The
// housekeeping, which asks by session identifier a few times a second,
// reads the stamps after they are folded into its map (foldInto); when the
// tick's sessions change, the stamps so far are folded in before the record
// follows the new list, so none is lost.
//
// Thread: the tick stamps and restarts, the housekeeping folds; both under
// the engine's downlink lock. Ticks are numbered from 1; 0 stands for none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "accounts/session.h"

namespace rudodivo {

class DownlinkTickRecord final {
public:
    using TickBySession = std::unordered_map<uint64_t, uint64_t>;

    // The version of the session list the record follows (none: no list).
    std::optional<uint64_t> version() const { return version_; }

    // Folds the stamps into `into`, then follows `sessions` (of `version`),
    // none of them stamped.
    void restart(uint64_t version, std::span<const Session> sessions, TickBySession& into)
    {
        foldInto(into);
        version_ = version;
        ids_.clear();
        for (const Session& session : sessions)
            ids_.push_back(session.sessionID);
        ticks_.assign(ids_.size(), 0);
    }

    // Session `index` of the list was given a job on `tick`.
    void stamp(size_t index, uint64_t tick) { ticks_[index] = tick; }

    // Writes every stamped session's tick into `into` (again, when it was
    // folded before: the same tick or a newer one).
    void foldInto(TickBySession& into) const
    {
        for (size_t i = 0; i < ids_.size(); ++i) {
            if (ticks_[i] != 0)
                into[ids_[i]] = ticks_[i];
        }
    }

    // Follows no list and holds no stamp.
    void clear()
    {
        version_.reset();
        ids_.clear();
        ticks_.clear();
    }

private:
    std::optional<uint64_t> version_;
    std::vector<uint64_t> ids_;
    std::vector<uint64_t> ticks_;  // by index of ids_, 0: not stamped
};

}  // namespace rudodivo
