#pragma once

// The state machine of the cloud push relay. Two engine events become cloud
// push commands: a console registering its push token, and an alert for an
// operator with no session (the cloud wakes that operator's devices). They
// are kept in arrival order and sent one at a time until the relay answers
// or the command's lifetime ends.
//
//   - at most 512 commands held (pending plus the active one);
//   - an alert lives 10 s from its issue time, a registration 30 s;
//   - issue times rise strictly, by 1 ms at least, even when the clock
//     stands still or steps back;
//   - a registration replaces the newest pending intent when that is a
//     registration of the same session;
//   - a retry goes out no sooner than 1 s after the `retry` reply.
//
// A plain value: no clock, no I/O, no locks. Its owner (the push command
// driver) calls it on one serial queue and passes the current time (wall-
// clock milliseconds since 1970) to every operation.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "accounts/session.h"
#include "base/push_platform.h"
#include "cloud/cloud_command_finished.h"
#include "control/cloud_relay_reply.h"
#include "server/media_server_event.h"

namespace rudodivo {

// A released push command, as the relay transport sends it.
struct CloudPushRequest {
    std::string id;
    std::string body;  // the JSON command, 1 to 4096 bytes
    SessionCommandOrigin origin;
    std::optional<std::string> offlineTarget;  // an alert's target
    int64_t issuedAt = 0;
    int64_t lifetime = 0;
};

class CloudPushCommandQueue {
public:
    static constexpr std::size_t maxCommands = 512;
    // An alert is for now: after 10 s the sender has given up waiting.
    static constexpr int64_t alertLifetimeMs = 10000;
    static constexpr int64_t registrationLifetimeMs = 30000;
    // The engine's own bound on a push token.
    static constexpr std::size_t maxTokenBytes = 2048;

    struct Registration {
        MediaDispatcher::PushPlatform platform = MediaDispatcher::PushPlatform::apnsIOSProduction;
        std::string token;
    };
    struct Alert {
        std::string target;
    };
    using Value = std::variant<Registration, Alert>;
    struct Intent {
        std::string id;
        SessionCommandOrigin origin;
        Value value;
        int64_t issuedAt = 0;
        int64_t lifetime = 0;
    };
    struct Attempt {
        CloudPushRequest request;
        bool inFlight = false;
        int64_t retryAt = 0;
    };
    using Reply = CloudPushReply;
    using Action = std::variant<CloudPushRequest, CloudCommandFinished>;
    using Authorized = std::function<bool(const SessionCommandOrigin&, const std::optional<std::string>&)>;

    CloudPushCommandQueue(std::string productionID, std::string boxID);

    // Whether the event is of a kind this queue takes (a push token
    // registration or an offline alert), valid or not.
    static bool takes(const MediaServerEvent& event);

    // True when the event became a command (appended, or merged into the
    // newest pending registration of the same session).
    bool enqueue(const MediaServerEvent& event, int64_t now);
    // At most one step: a request to send, a command that left the queue, or
    // nothing to do now. `authorized` may be called up to twice.
    std::optional<Action> next(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized);
    // The transport's reply for the request `id`; replies for anything but
    // the active attempt in flight are ignored.
    void receive(const std::string& id, Reply reply, int64_t now);

    std::size_t count() const { return pending_.size() + (active_ ? 1 : 0); }
    const std::deque<Intent>& pending() const { return pending_; }
    const std::optional<Attempt>& active() const { return active_; }
    int64_t lastIssuedAt() const { return lastIssuedAt_; }

private:
    std::optional<Intent> intentFor(const MediaServerEvent& event, int64_t issuedAt) const;
    bool mergesWithNewest(const Intent& intent) const;
    std::optional<Action> releaseHead(int64_t now, std::optional<int64_t> appliedRevision,
                                      const Authorized& authorized);
    std::optional<Action> advanceActive(int64_t now, const Authorized& authorized);
    std::optional<std::string> encode(const Intent& intent, int64_t expectedRevision) const;

    std::string productionID_;
    std::string boxID_;
    std::deque<Intent> pending_;
    std::optional<Attempt> active_;
    int64_t lastIssuedAt_ = 0;
};

}  // namespace rudodivo
