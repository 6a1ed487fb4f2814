#pragma once

// Stand-ins for the session media path (the mix loop, a session's playout
// stream and its inbound lane work) until the real ones take their place:
// the routing operations go straight to the routing matrix, a session's
// stream plays silence and its inbound work is dropped. They keep the
// shapes the engine calls, so swapping them is a change of type names.
//
// Not thread-safe: the media server calls the mix loop under its mix lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "mix/routing_matrix.h"
#include "mix/routing_snapshot.h"
#include "mix/sender_stream.h"

namespace rudodivo::interim {

class SilentStream final : public SenderStream {
public:
    int read(std::span<float> into) override
    {
        std::fill(into.begin(), into.end(), 0.0f);
        return 0;
    }
    bool drainedKeyed() const override { return false; }
};

class MixLoop {
public:
    MixLoop() : matrix_(RoutingSnapshot{}, false) {}
    MixLoop(const RoutingSnapshot& routing, bool hostedSourcesExclusive)
        : snapshot_(routing), matrix_(routing, hostedSourcesExclusive)
    {
    }

    void apply(const RoutingSnapshot& routing)
    {
        snapshot_ = routing;
        matrix_.apply(routing);
    }
    void attach(const std::string& user, std::shared_ptr<SenderStream> stream)
    {
        streams_[user] = std::move(stream);
        matrix_.userJoined(user);
    }
    void detach(const std::string& user)
    {
        streams_.erase(user);
        matrix_.userLeft(user);
    }
    void setTalkSlots(const std::string& user, uint16_t mask) { matrix_.setTalkSlots(user, mask); }
    void setListenSlots(const std::string& user, uint16_t mask) { matrix_.setListenSlots(user, mask); }
    void setSlotTrims(const std::string& user, const std::vector<int8_t>& halfDB)
    {
        matrix_.setSlotTrims(user, halfDB);
    }
    void setGroup(const std::string& user, int index)
    {
        if (index >= 0 && index < static_cast<int>(snapshot_.groupOrder.size()))
            matrix_.setActiveGroup(user, snapshot_.groupOrder[static_cast<size_t>(index)]);
    }
    void setEchoBack(const std::string& user, bool enabled) { matrix_.setEchoBack(user, enabled); }
    void setPrivateTalk(const std::string& user, const std::optional<std::string>& target)
    {
        matrix_.setPrivateTalk(user, target);
    }
    std::optional<std::string> privateTalkTarget(const std::string& user) const
    {
        return matrix_.privateTalkTarget(user);
    }
    void setPrivateDuck(const std::string& user, int depthDB) { matrix_.setPrivateDuck(user, depthDB); }
    void unlatchAll() { matrix_.unlatchAll(); }
    bool isTalking(const std::string& user) const { return matrix_.isTalking(user); }
    std::map<Uuid, std::set<std::string>> activeChannelTalkers() const { return matrix_.activeChannelTalkers(); }
    void setTestTone(const Uuid& channel, bool on) { matrix_.setTestTone(channel, on); }
    std::optional<Uuid> activeGroup(const std::string& user) const { return matrix_.activeGroup(user); }

private:
    RoutingSnapshot snapshot_;
    RoutingMatrix matrix_;
    std::map<std::string, std::shared_ptr<SenderStream>> streams_;
};

// The inbound half of a session; its lane work stops once `active` is false.
struct InboundMediaSession {
    InboundMediaSession(std::string user_, uint64_t sessionID_) : user(std::move(user_)), sessionID(sessionID_) {}
    const std::string user;
    const uint64_t sessionID;
    std::atomic<bool> active{true};
};

// Received audio or parity for a session's lane.
struct InboundMediaWork {
    struct Audio {
        std::vector<uint8_t> opus;
        int64_t position = 0;
        double arrivalSeconds = 0;
        bool keyed = false;
    };
    struct Parity {
        std::vector<uint8_t> payload;
        double arrivalSeconds = 0;
    };
    std::shared_ptr<InboundMediaSession> session;
    std::variant<Audio, Parity> item;

    void perform() {}
};

}  // namespace rudodivo::interim
