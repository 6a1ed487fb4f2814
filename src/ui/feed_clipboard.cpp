/*
 * Copies feed choices between accounts, dropping indexes outside the feed list.
 */
#include "ui/feed_clipboard.h"

namespace rudodivo::ui {

FeedClipboard FeedClipboard::of(const UserAccount& source)
{
    return {source.allowedFeeds, source.defaultFeed};
}

void FeedClipboard::apply(UserAccount& user, std::size_t feedCount) const
{
    std::set<std::int64_t> kept;
    for (const std::int64_t feed : allowedFeeds) {
        if (feed >= 0 && static_cast<std::size_t>(feed) < feedCount)
            kept.insert(feed);
    }
    // With feedCount 3, allowed {0, 2, 5} becomes {0, 2} and a default of 5 becomes none.
    user.defaultFeed = defaultFeed && kept.contains(*defaultFeed) ? defaultFeed : std::nullopt;
    user.allowedFeeds = std::move(kept);
}

}  // namespace rudodivo::ui
