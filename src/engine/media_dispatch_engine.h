#pragma once

// The per-datagram protocol state machine of the media port: pending key
// exchanges, the keys, addresses and liveness of every session, the limits
// and drop counters, the configuration epoch, the engine's signing identity
// and the session registry.
//
// It performs no input or output and reads no clock. Every operation that
// depends on time takes it as an argument (seconds of the owner's monotonic
// engine clock), and every operation that must make something happen outside
// returns actions (media_dispatch_action.h) for the owner to carry out.
//
// A login that needs a password derivation (≈ 90 ms) is decided in two
// steps when the owner gives a password check runner: the intake queues the
// check (LoginCheckQueue decides its turn, or refuses it), wakes the runner
// and answers nothing; the owner takes the next check (takeLoginCheck()),
// derives away from its lock and calls finishLogin() with the answer, under
// the lock again, which returns the login's actions. Without a runner the
// check runs inside the intake and the login is decided at once.
//
// Owned by the media server and guarded by its network lock: the record has
// no lock of its own, and every call (intake of a datagram, housekeeping, a
// runtime operation, the executor) is made with that lock held. Addresses are
// the wire's peer address texts (net/peer_address.h).
//
// Session keys are move-only values: whoever seals with a session's keys uses
// them in place (sessionCrypto()) or through seal(), so an advanced send
// sequence is never lost and never handed out twice.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.h"
#include "accounts/session_registry.h"
#include "accounts/user_record.h"
#include "base/id_pointer_index.h"
#include "control_messages/engine_identity.h"
#include "crypto/session_crypto.h"
#include "engine/active_session_list.h"
#include "engine/dispatch_rate_limits.h"
#include "engine/key_exchange_admission.h"
#include "engine/known_hosts.h"
#include "engine/login_check_queue.h"
#include "engine/media_dispatch_action.h"
#include "engine/media_dispatch_stats.h"
#include "engine/pending_handshakes.h"
#include "engine/pending_login.h"
#include "engine/signed_in_hosts.h"
#include "packet/media_dispatcher.h"
#include "packet/packet_flags.h"
#include "packet/packet_header.h"
#include "packet/packet_type.h"
#include "packet/tlv_field.h"

namespace rudodivo {

class MediaDispatchEngine {
public:
    using Action = MediaDispatchAction;
    using Actions = std::vector<MediaDispatchAction>;
    using Stats = MediaDispatchStats;
    using Bytes = std::vector<uint8_t>;

    static constexpr double handshakeTTLSeconds = PendingHandshakes::ttlSeconds;
    static constexpr size_t maxPendingHandshakes = PendingHandshakes::capacity;
    // Silence after which housekeeping reaps a session.
    static constexpr double sessionTimeoutSeconds = 15.0;
    static constexpr double loginWindowSeconds = DispatchRateLimits::loginWindowSeconds;
    static constexpr size_t loginAttemptsPerWindow = DispatchRateLimits::loginAttemptsPerWindow;
    static constexpr int64_t mediaPacketsPerSecond = DispatchRateLimits::mediaPacketsPerSecond;
    static constexpr int64_t authFailuresPerAddressPerSecond = DispatchRateLimits::authFailuresPerAddressPerSecond;

    // A bare datagram "KORVEL-PROBE-<token>" (token of 1 to 64 bytes) is
    // answered "KORVEL-ECHO-<token>", so an outside tester can confirm that
    // datagrams reach the media port. The echo is smaller than the probe.
    static constexpr std::string_view portCheckProbePrefix = "KORVEL-PROBE-";
    static constexpr std::string_view portCheckEchoPrefix = "KORVEL-ECHO-";
    static constexpr size_t maxPortCheckTokenBytes = 64;

    static constexpr std::string_view badCredentialsMessage = "invalid username or password";
    static constexpr std::string_view foregroundActiveMessage = "foreground session active";
    static constexpr std::string_view sessionDisplacedMessage = "You signed in on another device.";
    static constexpr std::string_view kickedMessage = "Signed out by the administrator.";

    // Told that a login's password check was queued, and in which lane: the
    // owner takes one check serving both lanes (takeLoginCheck() with
    // Serving::knownFirst) for each call, to run away from its lock, and
    // later calls finishLogin() with the answer. For a known console's it may
    // also take one with Serving::knownOnly on a worker strangers never
    // occupy; a take that finds nothing does nothing. Called under the lock,
    // so it only schedules the work.
    using PasswordCheckRunner = std::function<void(LoginCheckQueue::Lane)>;

    explicit MediaDispatchEngine(SessionRegistry registry);

    // None (the default): password checks run inside the intake.
    void setPasswordCheckRunner(PasswordCheckRunner runner) { passwordCheckRunner_ = std::move(runner); }

    const std::optional<EngineIdentity>& identity() const { return identity_; }
    void setIdentity(std::optional<EngineIdentity> identity) { identity_ = std::move(identity); }

    // --- One received datagram --------------------------------------------

    // Decides, in a fixed order of checks, what the datagram is (port-check
    // probe, key exchange, login, keepalive, audio, parity, user state) and
    // what follows; every drop is counted in stats() and answered with nothing.
    Actions handle(std::span<const uint8_t> datagram, std::string_view from, double arrivalSeconds);
    // The same, appending the actions to `out` (kept as it was otherwise), so
    // the intake of a batch fills one vector instead of making one per datagram.
    void handle(std::span<const uint8_t> datagram, std::string_view from, double arrivalSeconds, Actions& out);

    // The key exchange: a fresh ephemeral key, a pending handshake for the
    // address (the one before it kept beside it, or, for a new address, in
    // the place of one whose keys opened nothing when there is no room:
    // PendingHandshakes) and the reply, signed when an identity is set; a
    // copy of the exchange the address waits on gets the same reply again.
    // When a limit refuses it (PendingHandshakes' room, then the lane of an
    // endpoint a console signed in from, then KeyExchangeAdmission by the
    // host's standing): nothing, decided before any key arithmetic.
    // `payload` is the bytes after the header.
    Actions handleKeyExchange(std::span<const uint8_t> payload, std::string_view from, double now);
    void pruneHandshakes(double now) { handshakes_.prune(now); }

    // Opens a sealed datagram with a pending handshake of `from` (session 0:
    // its last key exchange or the one before) or the session's keys;
    // writes the advanced replay window back. Counts
    // cryptoDrops and gives nothing when there are no keys or it does not open.
    std::optional<Bytes> openPacket(std::span<const uint8_t> datagram, const PacketHeader& header,
                                    std::string_view from);

    // Seals one packet with the session's keys (non-zero sessionID, or no
    // address) or the pending handshake of `address` (session 0). Without
    // `sequence` the next one of the type's stream is taken, and stays taken
    // even when sealing fails. Nothing when there are no keys or sealing fails.
    std::optional<Bytes> seal(PacketType type, uint64_t sessionID, std::span<const uint8_t> payload,
                              std::optional<std::string_view> address, std::optional<uint64_t> sequence,
                              uint32_t timestampMicros, uint8_t streamID, PacketFlags extraFlags);

    // An independent copy of the session's keys (changes to it stay there).
    std::optional<SessionCrypto> cryptoSnapshot(uint64_t sessionID) const;
    // The session's keys themselves, for sealing in place under the network
    // lock; nullptr for a session that is not live.
    SessionCrypto* sessionCrypto(uint64_t sessionID);

    uint64_t currentConfigEpoch() const { return currentConfigEpoch_; }
    // Sets the epoch, whatever it was (lower values too).
    void updateConfigEpoch(uint64_t epoch) { currentConfigEpoch_ = epoch; }
    bool acceptsConfigEpoch(uint64_t epoch) const { return epoch == currentConfigEpoch_; }

    // --- Limits -------------------------------------------------------------

    bool loginRateExceeded(std::string_view address, double now);
    void recordLoginFailure(std::string_view address, double now) { limits_.recordLoginFailure(address, now); }
    bool mediaRateExceeded(uint64_t sessionID, double now) { return limits_.mediaRateExceeded(sessionID, now); }
    void recordAuthFailure(std::string_view address, double now) { limits_.recordAuthFailure(address, now); }
    bool addressIsFloodingAuthFailures(std::string_view address, double now) const
    {
        return limits_.addressIsFloodingAuthFailures(address, now);
    }
    const DispatchRateLimits& limits() const { return limits_; }

    // --- Known hosts -----------------------------------------------------------

    // The hosts consoles have signed in from (KnownHosts), which the owner
    // keeps across its restarts.
    const KnownHosts& knownHosts() const { return knownHosts_; }
    // Notes every live session's host again at `now`, so a console that
    // stays signed in stays known.
    void noteLiveSessionHosts(double now);
    // The notes of an earlier run, in seconds of this run's clock.
    void restoreKnownHosts(KnownHosts::Notes notes, double now) { knownHosts_.restore(std::move(notes), now); }

    // Stages of bringing a received datagram's opening state toward the
    // cache ahead of handle(), for a loop over a batch whose sessions' state
    // is scattered and cold: each stage reads only what the one before
    // brought in, so a loop runs them a datagram apart (context for the
    // next datagram, keys and media window for the one after, session for
    // the one after that). A datagram that names no live session costs one
    // index probe.
    enum class OpenAhead {
        session,
        keys,
        context
    };
    void prefetchOpen(std::span<const uint8_t> datagram, OpenAhead stage) const;
    Stats stats() const { return stats_; }

    // --- Steps of handle() ----------------------------------------------------

    // The live session `sessionID`, its liveness refreshed and its address
    // moved to `from` (a roam) when it differs; nothing (and one
    // unknownSessionDrops) when it is not live.
    std::optional<Session> authenticatedSession(uint64_t sessionID, std::string_view from, double arrivalSeconds);
    // The commands of an opened user-state packet as actions.
    Actions handleUserState(std::span<const uint8_t> payload, const PacketHeader& header, std::string_view from,
                            double arrivalSeconds);
    // An opened login: a new session or a refusal, the sealed reply and the
    // end of a displaced session. With a password check runner, a login that
    // needs a derivation is queued for it instead and nothing is answered
    // yet; a further login from the same address meanwhile, or one the
    // queue refuses, is dropped and counted.
    Actions handleLogin(std::span<const uint8_t> payload, const PacketHeader& header, std::string_view from,
                        double arrivalSeconds);
    // A login handed to the runner, with the check's answer at `now`:
    // decided with the keys of the key exchange it was opened with (kept for
    // it while it waited, and given the time it waited back) against the
    // accounts and sessions as they are now; dropped (and counted in
    // staleLoginDrops) should the address keep those keys no longer.
    Actions finishLogin(const PendingLogin& login, bool verified, double now);
    // The login whose check runs next (known consoles first, then, unless
    // serving the known lane only, strangers' networks in turn); nothing when
    // none waits that `serving` may take.
    std::optional<PendingLogin> takeLoginCheck(LoginCheckQueue::Serving serving);
    const LoginCheckQueue& loginChecks() const { return loginChecks_; }
    // Logins queued or being checked, not finished yet.
    size_t pendingLoginCount() const { return loginChecks_.held(); }

    // --- Session operations ---------------------------------------------------

    // Ends the session without telling its console.
    Actions logout(uint64_t sessionID);
    // Ends the user's session after sealing "Signed out by the administrator."
    // to it.
    Actions kick(const std::string& username);
    // Replaces the accounts and kicks every session whose user is now missing
    // or disabled.
    Actions updateUsers(const std::vector<UserRecord>& users);
    // Ends every session silent for more than timeoutSeconds.
    Actions reapStaleSessions(double now, double timeoutSeconds);

    bool authorizesAdminCommand(const AdminCommandOrigin& origin) const;
    bool authorizesSessionCommand(const SessionCommandOrigin& origin) const;
    // May the origin have a push sent to `offlineTarget` (or to anyone, when
    // absent)? Only to another enabled user with no live session at all.
    bool authorizesCloudPush(const SessionCommandOrigin& origin, const std::optional<std::string>& offlineTarget) const;

    // --- Views ---------------------------------------------------------------

    struct SessionSilence {
        Session session;
        double silentSeconds = 0;
    };

    std::optional<Session> alertStandbySession(const std::string& username) const;
    std::optional<std::string> address(uint64_t sessionID) const;
    // The session's peer address itself, valid until the dispatcher next
    // changes; nullptr for a session that is not live.
    const std::string* sessionAddress(uint64_t sessionID) const;
    // The session's peer address and keys from one look-up, both null for a
    // session that is not live. Both stay valid, and the answer stays right,
    // while activeSessionsVersion() does: every live session made or removed
    // moves it.
    struct SessionLink {
        const std::string* address = nullptr;
        SessionCrypto* crypto = nullptr;
    };
    SessionLink sessionLink(uint64_t sessionID);
    std::set<std::string> authenticatedAddresses() const;
    bool hasPendingHandshake(std::string_view address) const { return handshakes_.contains(address); }
    std::set<std::string> handshakeAddresses() const { return handshakes_.addresses(); }
    size_t pendingHandshakeCount() const { return handshakes_.size(); }
    std::vector<SessionSilence> sessionSilences(double now) const;
    // Live sessions that are not in alert standby.
    std::vector<Session> activeSessions() const;
    // The same into `out`, reusing its storage (the tick's copy).
    void activeSessionsInto(std::vector<Session>& out) const;
    // Moves whenever the active sessions may have changed: a login, the end
    // of a session, a move into alert standby. A copy taken at one version
    // stays exact while the version does.
    uint64_t activeSessionsVersion() const { return activeSessionsVersion_; }
    // Moves whenever activeSessionsVersion() does or a live session's
    // address changes in place (a console that roams keeps its session):
    // while it stands still, every address sessionLink() handed out keeps
    // its text.
    uint64_t sessionAddressesVersion() const { return activeSessionsVersion_ + addressChanges_; }
    std::optional<Session> activeSession(uint64_t sessionID) const;
    // Every live session, alert-standby ones included.
    std::vector<Session> transportSessions() const;
    // Their identifiers in ascending order, into `out` (reusing its
    // storage); a copy stays exact while activeSessionsVersion() holds.
    void transportSessionIDsInto(std::vector<uint64_t>& out) const;
    bool isInAlertStandby(uint64_t sessionID) const;
    const SessionRegistry& registry() const { return registry_; }

    // --- Payloads -------------------------------------------------------------

    // The token of a port-check probe, as UTF-8 text; nothing when the
    // datagram is not one.
    static std::optional<std::string> portCheckToken(std::span<const uint8_t> datagram);
    // [status, message unless empty, role unless empty]
    static Bytes loginResultPayload(MediaDispatcher::LoginStatus status, std::string_view message,
                                    std::string_view role);
    // [status, message (present even when empty)]
    static Bytes errorPayload(MediaDispatcher::ErrorCode code, std::string_view message);
    static Bytes sessionDisplacedPayload();
    static Bytes kickedPayload();
    // The first field with the tag read as a big-endian number when it has
    // exactly 2 (8) bytes; nothing otherwise.
    static std::optional<uint16_t> u16(const std::vector<TLVField>& fields, uint16_t tag);
    static std::optional<uint64_t> u64(const std::vector<TLVField>& fields, uint16_t tag);

private:
    // Everything the dispatcher knows of one live session; created at login
    // and removed as a whole when the session ends.
    struct LiveSession {
        Session session;
        SessionCrypto crypto;
        std::string address;
        double lastSeen = 0;
        bool alertStandby = false;
        // session.username, for the media actions of every received frame.
        DispatchAction::SharedUserName user;
        // The session's media window in limits_, once its first media came:
        // it stays there while the session is live (see mediaWindow()).
        DispatchRateLimits::Window* mediaWindow = nullptr;
    };

    // Whether the limits let a key exchange from `from` be answered (the
    // lane of an endpoint a console signed in from, then its host's
    // standing); counts the refusal when not.
    bool admitKeyExchange(std::string_view from, double now);
    // A console has signed in from the address's host: it has a live
    // session, or had one within KnownHosts' memory.
    bool hostHasSignedIn(std::string_view address, double now) const;
    // KeyExchangeAdmission's verdict for the address's host, whose standing
    // is signed in, or that of a stranger of a network some console signed
    // in from, or of any other.
    KeyExchangeAdmission::Verdict askKeyExchangeAdmission(std::string_view address, bool signedIn, double now);
    // The pending key exchanges a host may hold, as it has signed in or not.
    static size_t pendingHandshakeShare(bool signedIn);
    // The login comes from a console that belongs: its host signed in, or
    // its user did from the address's network, recently.
    bool loginIsKnown(const std::string& username, std::string_view address, double now) const;
    // Queues the login's check, or drops it as the queue says; the key
    // exchange it was opened with is kept while it waits.
    void queueLoginCheck(PendingLogin login, double now);
    // The key exchange a login was opened with no longer waits for the
    // login's check, which ended or was dropped at `now`.
    void releaseHandshake(const PendingLogin& login, double now);
    // authenticatedSession() without copying the session out.
    LiveSession* authenticate(uint64_t sessionID, std::string_view from, double arrivalSeconds);
    // The same for the session `live` found by an earlier look-up in this
    // call (nullptr: none was live).
    LiveSession* authenticate(LiveSession* live, std::string_view from, double arrivalSeconds);
    // openPacket() with the keys already found (nullptr: there are none).
    std::optional<Bytes> openWith(SessionCrypto* crypto, std::span<const uint8_t> datagram, const PacketHeader& header);
    // openPacket() of a session-0 packet: with the address's last key
    // exchange, else the one before it, which then becomes the current one.
    std::optional<Bytes> openPending(std::span<const uint8_t> datagram, const PacketHeader& header,
                                     std::string_view from);
    // Opens without counting a failure.
    static std::optional<Bytes> tryOpenWith(SessionCrypto& crypto, std::span<const uint8_t> datagram,
                                            const PacketHeader& header);
    // The live session, or nullptr.
    LiveSession* liveSession(uint64_t sessionID);
    // `named` is the live session of the header's identifier, found once for
    // the open and the liveness update (nullptr for none or identifier 0).
    void dispatchOpened(PacketType type, const PacketHeader& header, Bytes payload, LiveSession* named,
                        std::string_view from, double arrivalSeconds, Actions& out);
    void handleMedia(PacketType type, const PacketHeader& header, Bytes payload, LiveSession* named,
                     std::string_view from, double arrivalSeconds, Actions& out);
    void countOpenFailure(const PacketHeader& header, std::string_view from, double now);
    // mediaRateExceeded() through the window `named` keeps (found once per
    // session rather than per packet); by identifier without a session.
    bool mediaRateExceeded(LiveSession* named, uint64_t sessionID, double now);

    // Seals a control notice (stream 0, timestamp 0) with the keys given.
    static std::optional<Bytes> sealControl(PacketType type, uint64_t sessionID, std::span<const uint8_t> payload,
                                            SessionCrypto& crypto);
    // The actions of a decided login.
    Actions decideLogin(const LoginResult& result, const std::string& username, bool alertStandby,
                        std::string_view from, double arrivalSeconds);
    Actions refuseLogin(LoginRejection reason, const std::string& username, std::string_view from,
                        double arrivalSeconds);
    Actions grantLogin(const LoginResult::Granted& grant, bool alertStandby, std::string_view from,
                       double arrivalSeconds);
    // Removes the session and its media window, releases its host, and
    // reports alertStandbyEnded or sessionEnded. The registry is left alone.
    Action forgetSession(std::map<uint64_t, LiveSession>::iterator entry);
    const LiveSession* sessionOfUser(const std::string& username) const;

    PendingHandshakes handshakes_;
    KeyExchangeAdmission keyExchangeAdmission_;
    KnownHosts knownHosts_;
    // Users by the networks they signed in from ("user\nnetwork").
    SignedInHosts signedInUserNetworks_;
    PasswordCheckRunner passwordCheckRunner_;
    // The logins queued or being checked.
    LoginCheckQueue loginChecks_;
    uint64_t lastLoginTicket_ = 0;
    std::map<uint64_t, LiveSession> sessions_;
    // The entries of sessions_ by identifier, for the look-up every session
    // datagram makes: one probe of a small flat array instead of a walk down
    // a tree of large nodes, each a cache miss with a thousand sessions. Map
    // nodes never move, so the pointers stay valid until forgetSession()
    // erases their entry.
    IdPointerIndex<LiveSession> sessionIndex_;
    // The entries of sessions_ not in alert standby, for the tick's copy;
    // changed wherever activeSessionsVersion_ moves.
    ActiveSessionList activeSessions_;
    uint64_t activeSessionsVersion_ = 0;
    uint64_t addressChanges_ = 0;  // only grows, like activeSessionsVersion_
    std::optional<EngineIdentity> identity_;
    SessionRegistry registry_;
    uint64_t currentConfigEpoch_ = 0;
    Stats stats_;
    DispatchRateLimits limits_;
};

}  // namespace rudodivo
