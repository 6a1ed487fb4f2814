#pragma once

// The state machine of the cloud admin command relay. Engine events about
// another user's settings or password become pending intents; one at a time
// is released as a signed-to-be request, followed through retries, a commit
// by the cloud (the command becomes revision r of the fleet configuration)
// and the wait until the server has applied revision r or later.
//
//   - at most 64 commands held (pending plus the active one);
//   - a command lives 30 s from its issue time (the moment its event was
//     taken), covering queueing, sending, retries and the wait;
//   - a retry goes out no sooner than 1 s after the `retry` reply;
//   - after a `conflict`, nothing is released until the applied revision
//     passes the conflicting one or 30 s from that command's issue time.
//
// A plain value: no clock, no I/O, no locks. Its owner (the admin command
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
#include "cloud/cloud_command_finished.h"
#include "control/cloud_relay_reply.h"
#include "server/media_server_event.h"

namespace rudodivo {

// An admin command's value: a number (mic trim, lock or disabled flag) or a
// password. Carries a secret: never log or print it.
using CloudAdminValue = std::variant<int64_t, std::string>;

// A released command, as the relay transport sends it.
struct CloudAdminRequest {
    std::string id;
    std::string body;  // the JSON command, 1 to 4096 bytes
    AdminCommandOrigin origin;
    int64_t expectedRevision = 0;  // the applied revision it was written against
    int64_t issuedAt = 0;
};

class CloudAdminCommandQueue {
public:
    static constexpr std::size_t maxCommands = 64;
    // Issue time to expiry, whatever the command is doing meanwhile.
    static constexpr int64_t lifetimeMs = 30000;
    // How long a conflict holds back further commands (from the issue time
    // of the command that met it) unless a newer revision is applied.
    static constexpr int64_t conflictHoldMs = 30000;
    // The cloud's limit for a password, counted in UTF-16 code units.
    static constexpr std::size_t maxPasswordUnits = 64;

    struct Intent {
        std::string id;
        std::string target;
        std::string command;
        AdminCommandOrigin origin;
        CloudAdminValue value;
        int64_t issuedAt = 0;
    };
    struct Attempt {
        CloudAdminRequest request;
        bool inFlight = false;
        int64_t retryAt = 0;
        std::optional<int64_t> committed;
    };
    struct ConflictBarrier {
        int64_t revision = 0;
        int64_t until = 0;
    };
    using Reply = CloudAdminReply;
    using Action = std::variant<CloudAdminRequest, CloudCommandFinished>;
    using Authorized = std::function<bool(const AdminCommandOrigin&)>;

    CloudAdminCommandQueue(std::string productionID, std::string boxID);

    // Whether the event is of a kind this queue takes (the four user-setting
    // commands and a password change), valid or not.
    static bool takes(const MediaServerEvent& event);

    // True when the event became a pending intent or replaced the newest one
    // (same origin, target and command; never a password change).
    bool enqueue(const MediaServerEvent& event, int64_t now);
    // At most one step: a request to send, a command that left the queue, or
    // nothing to do now. `appliedRevision`: the fleet revision the server
    // runs, none without one. `authorized` may be called up to twice.
    std::optional<Action> next(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized);
    // The transport's reply for the request `id`; replies for anything but
    // the active attempt in flight are ignored.
    void receive(const std::string& id, const Reply& reply, int64_t now);

    std::size_t count() const { return pending_.size() + (active_ ? 1 : 0); }
    const std::deque<Intent>& pending() const { return pending_; }
    const std::optional<Attempt>& active() const { return active_; }
    const std::optional<ConflictBarrier>& conflictBarrier() const { return conflictBarrier_; }

private:
    std::optional<Action> releaseHead(int64_t now, std::optional<int64_t> appliedRevision,
                                      const Authorized& authorized);
    std::optional<Action> advanceActive(int64_t now, std::optional<int64_t> appliedRevision,
                                        const Authorized& authorized);
    // Whether the barrier still holds back the next release (clears it when not).
    bool conflictHolds(int64_t now, int64_t appliedRevision);
    std::optional<std::string> encode(const Intent& intent, int64_t expectedRevision) const;

    std::string productionID_;
    std::string boxID_;
    std::deque<Intent> pending_;
    std::optional<Attempt> active_;
    std::optional<ConflictBarrier> conflictBarrier_;
};

}  // namespace rudodivo
