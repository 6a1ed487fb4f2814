#pragma once

// The media server's feed state as the hosted-feed tick sees it: the
// subscriptions, grants and feed source (guarded by the engine's mix lock),
// and the dispatcher's sessions, addresses and keys with the feed positions
// and feed FEC encoders (guarded by its network lock). Each call is made
// with the lock HostedFeedSessions names held.
//
// Holds references only; the engine owns the state and outlives this view.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/media_dispatch_engine.h"
#include "fec/fec_group_encoder.h"
#include "mix/feed_frame_source.h"
#include "server/hosted_feed_tick.h"

namespace rudodivo {

class EngineHostedFeedSessions final : public HostedFeedSessions {
public:
    EngineHostedFeedSessions(MediaDispatchEngine& dispatcher, std::unordered_map<uint64_t, int>& subscriptions,
                             std::map<std::string, std::set<int>>& feedsAllowed,
                             std::shared_ptr<FeedFrameSource>& feedSource,
                             std::unordered_map<uint64_t, uint64_t>& positions,
                             std::unordered_map<uint64_t, FECGroupEncoder>& feedFEC)
        : dispatcher_(dispatcher),
          subscriptions_(subscriptions),
          feedsAllowed_(feedsAllowed),
          feedSource_(feedSource),
          positions_(positions),
          feedFEC_(feedFEC)
    {
    }

    std::shared_ptr<FeedFrameSource> feedSource() override { return feedSource_; }
    void subscriptionsInto(std::vector<FeedSubscription>& out) override
    {
        out.clear();
        for (const auto& [sessionID, feed] : subscriptions_)
            out.push_back({sessionID, feed});
    }
    bool stillWants(uint64_t sessionID, const std::string& user, int feed) override
    {
        const auto subscribed = subscriptions_.find(sessionID);
        if (subscribed == subscriptions_.end() || subscribed->second != feed)
            return false;
        const auto allowed = feedsAllowed_.find(user);
        return allowed != feedsAllowed_.end() && allowed->second.contains(feed);
    }

    // The dispatcher lists no session in alert standby as active.
    bool deliverable(uint64_t sessionID) override { return dispatcher_.activeSession(sessionID).has_value(); }
    const std::string* address(uint64_t sessionID) override { return dispatcher_.sessionAddress(sessionID); }
    SessionCrypto* crypto(uint64_t sessionID) override { return dispatcher_.sessionCrypto(sessionID); }
    FECGroupEncoder* feedFEC(uint64_t sessionID) override
    {
        const auto found = feedFEC_.find(sessionID);
        return found == feedFEC_.end() ? nullptr : &found->second;
    }
    uint64_t takeFeedPosition(uint64_t sessionID) override { return positions_[sessionID]++; }

private:
    MediaDispatchEngine& dispatcher_;
    std::unordered_map<uint64_t, int>& subscriptions_;
    std::map<std::string, std::set<int>>& feedsAllowed_;
    std::shared_ptr<FeedFrameSource>& feedSource_;
    std::unordered_map<uint64_t, uint64_t>& positions_;
    std::unordered_map<uint64_t, FECGroupEncoder>& feedFEC_;
};

}  // namespace rudodivo
