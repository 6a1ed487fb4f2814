#pragma once

// The feed set the Audio Feeds page copies from one account and lays onto
// another: the allowed feeds and the personal default feed, nothing else.
// Kept by the page only, never on the desktop clipboard. Pure values; main
// thread in practice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "config/admin_config.h"

namespace rudodivo::ui {

struct FeedClipboard {
    std::set<std::int64_t> allowedFeeds;  // feed indexes (0-based positions in the feed list)
    std::optional<std::int64_t> defaultFeed;

    // The set as `source` holds it.
    static FeedClipboard of(const UserAccount& source);

    // Writes the set onto `user`: the allowed feeds that name one of the
    // `feedCount` feeds, and the default only when it is among them (none
    // otherwise). Every other field of `user` keeps its value.
    void apply(UserAccount& user, std::size_t feedCount) const;

    bool operator==(const FeedClipboard&) const = default;
};

}  // namespace rudodivo::ui
