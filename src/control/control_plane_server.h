#pragma once

// The control plane: a small HTTP/1.1 server on TCP, on the media port's
// number, that consoles talk to before and beside the media session.
//   GET  /v1/ping       the server's name and a freshly minted control key
//                       signed by the engine identity (a rate per host)
//   POST /v1/bootstrap  sealed credentials in, the sealed BootstrapPayload out
//   POST /v1/probe      a sealed probe ticket in, its sealed claims out
//   GET  /v1/presence   sealed credentials in the "x-auth" header; the
//                       connection becomes a stream of sealed server-sent
//                       events of the presence roster, cut to its viewer
// Everything else is answered 404. Every refusal is a bare status with an
// empty body; one request per connection, closed after the answer. Request
// bodies, credentials and payloads are never logged.
//
// Threads: create(), update(), stop() and the presence inputs run on the
// owner's thread; create() and rebindListener() block while the listener
// reports and must not run on the control queue. Every listener, connection,
// request and heartbeat callback runs on the serial queue
// "rudodivo.server.control".
// Ownership: the owner holds the one shared reference; callbacks hold the
// server weakly and do nothing once it is gone. One object serves one
// engine run: after stop() it is dropped, never started again.
// Times: wall-clock instants from the injected clock (key lifetimes, attempt
// windows, ticket expiry).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "accounts/cloud_ticket_key_settings.h"
#include "accounts/wall_clock.h"
#include "config/admin_config.h"
#include "control/control_connection.h"
#include "control/control_connection_limits.h"
#include "control/control_key_ring.h"
#include "control/control_listener.h"
#include "control/control_plane.h"
#include "control/control_plane_stats.h"
#include "control/control_request_reader.h"
#include "control/credential_check_admission.h"
#include "control/credential_check_lanes.h"
#include "control/heap_return.h"
#include "control/host_attempt_window.h"
#include "control/known_control_hosts.h"
#include "control/ping_rate_limit.h"
#include "control/presence_stream_view.h"
#include "control/presence_streams.h"
#include "control/sealed_body.h"
#include "control/spent_client_keys.h"
#include "control_messages/control_request_body.h"
#include "control_messages/engine_identity.h"
#include "control_messages/presence_hub.h"
#include "platform/lock.h"
#include "platform/repeating_timer.h"
#include "platform/serial_queue.h"

namespace rudodivo {

// What a control plane server may be given beside its configuration.
struct ControlPlaneServerOptions {
    // Period of the presence heartbeat; none: no heartbeat. The server
    // model uses 10 s.
    std::optional<std::chrono::milliseconds> heartbeat;
    // A numeric local address to listen on; none: every address.
    std::optional<std::string> localAddress;
    // The engine's signing identity; none: a fresh random one that lives
    // as long as this server.
    std::optional<EngineIdentity> engineIdentity;
    // Ticket keys used when the configuration names none.
    CloudTicketKeySettings cloudTicketKeys;
    WallClock clock = systemWallClockNow;
    // Caps of open connections; none: those for the process's descriptor
    // limit at creation.
    std::optional<ControlConnectionCaps> connectionCaps;
    // How a presented password is checked against its stored form; runs on
    // a credential check lane.
    ControlPlane::PasswordCheck passwordCheck = &PasswordHash::verify;
};

class ControlPlaneServer final : public std::enable_shared_from_this<ControlPlaneServer> {
public:
    static constexpr const char* queueLabel = "rudodivo.server.control";
    // How long rebindListener() waits for the old listener to let go.
    static constexpr std::chrono::seconds cancelWait{10};
    using Options = ControlPlaneServerOptions;

    // Binds `port` (0: any free port) and starts serving `config` under
    // `serverName`, telling consoles `mediaPort` for media. Throws BindError
    // (tcpBindFailed) when the port cannot be bound; then no server exists.
    static std::shared_ptr<ControlPlaneServer> create(AdminConfig config, std::string serverName, uint16_t mediaPort,
                                                      uint16_t port, Options options = {});

    // Stops when the owner has not, and waits (at most the serial queue's
    // destructor time-out) for the control queue's thread to end.
    ~ControlPlaneServer();
    ControlPlaneServer(const ControlPlaneServer&) = delete;
    ControlPlaneServer& operator=(const ControlPlaneServer&) = delete;

    // The bound TCP port; the same number after a rebind.
    uint16_t port() const { return port_; }

    // The engine identity that signs the control keys.
    const EngineIdentity& engineIdentity() const { return engineIdentity_; }

    // Called on the control queue with a reason text when the bound listener
    // fails or loses its interface; the owner hops to its own thread and
    // may call rebindListener(). Set right after create().
    void setOnListenerLost(std::function<void(const std::string& reason)> handler);

    // Serves a new configuration, name and media port and returns the new
    // configuration epoch: 1 after the first call, one more per call (also
    // for an unchanged configuration), never reset. The roster is rebuilt
    // from the enabled accounts; presence streams of users who are no
    // longer enabled accounts are closed.
    uint64_t update(AdminConfig config, std::string serverName, uint16_t mediaPort);

    // The configuration epoch: 0 after construction.
    uint64_t configEpoch() const;

    // Ends the heartbeat, frees the port at once and closes every presence
    // stream and every connection still sending or awaiting its request's
    // answer. Once.
    void stop();

    // --- Presence inputs ------------------------------------------------------
    // What the owner learns from the engine and its poll. Each takes the
    // lock, changes the roster or the talker and group maps, and hands the
    // resulting events to the open streams. While no stream is open no
    // snapshot is built (its sequence number is not spent), as no heartbeat
    // is: a roster of thousands cost each change of the talkers a copy.

    // A session of the user started or ended; talk or media reachability
    // changed. A delta to every stream when the roster changed.
    void presenceSessionStarted(const std::string& username);
    void presenceSessionEnded(const std::string& username);
    void presenceTalkChanged(const std::string& username, bool talking);
    void presenceMediaChanged(const std::string& username, bool connected);
    // The engine's talker map: stored, then a snapshot to every stream.
    void presenceActivityChanged(PresenceChannelTalkers talkers);
    // The group of every online user: a snapshot to every stream only when
    // the map differs from the one stored.
    void presenceGroupsChanged(std::map<std::string, Uuid> groups);
    // Stores the talker map without sending anything.
    void updateActiveChannels(PresenceChannelTalkers talkers);

    // The open presence streams (the per-host counts may lag a closing one).
    std::size_t presenceStreamCount() const;

    // What was refused or cut off so far. Any thread.
    ControlPlaneStats stats() const { return counters_.read(); }

    // Open connections and those turned away at accepting, since creation.
    ControlConnectionStats connectionStats() const { return connectionLimits_->stats(); }

    // Credential checks admitted and not yet answered. Not on the queue.
    std::size_t credentialChecksUnderWay() const;

    // Cancels the listener (waiting up to 10 s) and binds a new one on the
    // same port and local address. Throws BindError: tcpBindFailed with
    // ETIMEDOUT when the old listener did not let go in time (the server is
    // then left without a listener), or the new listener's error.
    void rebindListener();

private:
    ControlPlaneServer(AdminConfig config, std::string serverName, uint16_t mediaPort, Options options);

    void bindListener(uint16_t port, const std::optional<std::string>& localAddress);
    void startHeartbeat(std::chrono::milliseconds period);
    void onHeartbeat();
    // The roster of `config`: its enabled accounts with their display names.
    static std::vector<PresenceHub::RosterMember> rosterOf(const AdminConfig& config);

    // --- Routes (on the queue) --------------------------------------------
    void respond(const HttpRequest& request, const std::shared_ptr<ControlConnection>& connection);
    void respondToPing(const std::shared_ptr<ControlConnection>& connection);
    void respondToBootstrap(const HttpRequest& request, const std::shared_ptr<ControlConnection>& connection);
    void respondToProbe(const HttpRequest& request, const std::shared_ptr<ControlConnection>& connection);
    void respondToPresence(const HttpRequest& request, const std::shared_ptr<ControlConnection>& connection);
    // Whether the shared attempt window of bootstrap and probe lets the
    // connection's host try; answers 429 itself when not.
    bool withinAttemptWindow(const std::shared_ptr<ControlConnection>& connection);
    // The opened body of a POST; answers 400 itself and gives nothing when it
    // does not open.
    std::optional<OpenedBody> openSealedPost(const HttpRequest& request,
                                             const std::shared_ptr<ControlConnection>& connection,
                                             std::string_view path);
    // Turns an admitted presence request, whose credentials held against
    // `checked`, into an event stream: refuses it (401) when what decides
    // the credentials has changed since, then checks the limits (503),
    // sends the head and this stream's opening snapshot.
    void openPresenceStream(const std::shared_ptr<ControlConnection>& connection, ControlSeal::ServerSession session,
                            const PresenceCredentials& credentials, const AdminConfig& checked);
    // What a credential check gives: whether the credentials held, and what
    // to do on the queue with the result.
    struct CheckedAnswer {
        bool granted = false;
        std::function<void(ControlPlaneServer&)> answer;
    };
    // A connection's host and network as the credential checks count them,
    // and whether a console has signed in from the host before.
    CredentialCheckAdmission::Origin checkOriginOf(const ControlConnection& connection) const;
    // Whether a credential check of the connection's host would be admitted
    // now; answers 429 (counted) when not. Asked first, before the attempt
    // window and the opening, so that a refused request uses none of its
    // host's attempts, costs no key agreement (up to one per control key in
    // the ring) and spends no client key; the admission after the opening,
    // in the same job on the queue, answers the same.
    bool credentialCheckHasRoom(const std::shared_ptr<ControlConnection>& connection);
    // Answers a check that admission refused: 429, counted by its reason.
    void refuseCredentialCheck(CredentialCheckAdmission::Verdict verdict,
                               const std::shared_ptr<ControlConnection>& connection);
    // Admits a credential check of the connection's host (or answers 429,
    // counted) and runs `check` on the lane of known hosts or of strangers;
    // the answer it gives then runs on the queue. When the server is gone by
    // then, the connection is closed.
    void runCredentialCheck(const std::shared_ptr<ControlConnection>& connection, std::function<CheckedAnswer()> check);
    // The presence stream's credential check against `config` at `now`.
    static bool presenceCredentialsHold(const AdminConfig& config, const PresenceCredentials& credentials,
                                        const std::vector<std::string>& deploymentTicketKeys,
                                        std::chrono::system_clock::time_point now,
                                        const ControlPlane::PasswordCheck& check);
    static void answerBootstrap(const BootstrapResult& result, ControlSeal::ServerSession& session,
                                const std::shared_ptr<ControlConnection>& connection);
    // Reads (and ignores) what a stream's client sends, so that its closing
    // cancels the stream at once.
    static void watchForClose(const std::shared_ptr<ControlConnection>& connection);
    // Forgets a stream whose connection ended; its host's count is lowered
    // by a later step on the queue.
    void releasePresence(const std::weak_ptr<ControlConnection>& connection);

    // --- Presence events (lock held) -----------------------------------------
    // `message` cut to the stream's viewer and put in its outbox; a stream
    // that falls past the outbox's bound is closed and counted.
    void queueEventLocked(const PresenceMessage& message, PresenceStreams::Stream& stream);
    // Seals and hands to the connection what the stream's outbox lets go.
    // A message that cannot be sealed is skipped (its sequence is spent all
    // the same).
    void writeEventsLocked(PresenceStreams::Stream& stream);
    // A write of `bytes` on the stream of `connection` has finished.
    void onEventWritten(const std::weak_ptr<ControlConnection>& connection, std::size_t bytes,
                        std::optional<int> error);
    // `message` to every open stream.
    void broadcastLocked(const PresenceMessage& message);
    void broadcastLocked(const std::optional<PresenceMessage>& message);
    // A snapshot of the roster to every open stream; none while none is open.
    void broadcastSnapshotLocked();
    // Seals `plaintext` with the session that opened the request and sends
    // its Base64 text (200), or 500 when it cannot be sealed.
    static void sendSealed(std::span<const uint8_t> plaintext, ControlSeal::ServerSession& session,
                           std::string_view path, const std::shared_ptr<ControlConnection>& connection);
    static void refuse(int status, const std::shared_ptr<ControlConnection>& connection);

    const std::shared_ptr<SerialQueue> queue_;
    const WallClock clock_;
    const EngineIdentity engineIdentity_;
    const CloudTicketKeySettings cloudTicketKeys_;
    const std::optional<std::chrono::milliseconds> heartbeatPeriod_;
    const ControlPlane::PasswordCheck passwordCheck_;
    ControlKeyRing keyRing_;
    SpentClientKeys spentClientKeys_;
    const SealedBodyOpener opener_{keyRing_, spentClientKeys_, clock_};
    std::shared_ptr<ControlRequestReader> reader_;
    // Gives back the memory of connections that ended, after a burst.
    const std::shared_ptr<HeapReturn> heapReturn_;
    // Hosts a console has signed in from; the credential checks and the
    // connection limits put them ahead of strangers.
    const std::shared_ptr<KnownControlHosts> knownHosts_;
    // Shared with every listener of this server, so a rebind keeps counting.
    const std::shared_ptr<ControlConnectionLimits> connectionLimits_;

    // Written only by the owner's calls.
    uint16_t port_ = 0;
    std::unique_ptr<ControlListener> listener_;
    std::unique_ptr<RepeatingTimer> heartbeatTimer_;

    ControlPlaneCounters counters_;

    // Only on the queue. Hosts are counted by hostKeyText(), networks by
    // networkKeyText().
    CredentialCheckAdmission checkAdmission_;
    PingRateLimit pingRate_;
    HostAttemptWindow bootstrapAttempts_;  // POST /v1/bootstrap and POST /v1/probe share it
    HostAttemptWindow presenceAttempts_;

    mutable Lock lock_;
    std::function<void(const std::string&)> onListenerLost_;  // (lock_)
    std::optional<std::string> bindLocalAddress_;             // (lock_)
    AdminConfig config_;                                      // (lock_)
    std::string serverName_;                                  // (lock_)
    uint16_t mediaPort_ = 0;                                  // (lock_)
    uint64_t configEpoch_ = 0;                                // (lock_)
    PresenceHub presence_;                                    // (lock_)
    PresenceStreams presenceStreams_;                         // (lock_)
    PresenceChannelTalkers activeChannelTalkers_;             // (lock_)
    std::map<std::string, Uuid> groupOfUser_;                 // (lock_)

    // Derive passwords off the control queue, so that a ping is never
    // answered behind one: known hosts' checks and strangers' on lanes of
    // their own, known hosts first. Last: the lanes finish their checks and
    // join their threads before anything the checks reach is gone.
    CredentialCheckLanes checkLanes_;
};

}  // namespace rudodivo
