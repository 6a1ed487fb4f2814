#pragma once

// The media server engine as one object, one per engine run: it binds the
// UDP media port through a datagram wire, runs the per-datagram dispatcher
// and performs its actions, keeps every session's media path, advertises the
// service over DNS-SD, holds the power guard and runs the engine's threads
// (encode, tick, housekeeping), lanes and timers. stop() takes all of it
// down in a fixed order.
//
// Ownership: made by create() and held in a shared_ptr by its owner (the
// server model or the engine host). Every thread body, timer handler and
// wire callback holds the engine weakly and does nothing once it is gone;
// an engine released without stop() stops itself.
//
// Threads: every public operation may be called from any thread. Events are
// raised synchronously on the thread that caused them, always after the
// engine's locks are released, so a handler may call back into the engine.
//
// Locks: the engine's five are ranked in the one order a thread may take
// them in (EngineLockOrder below, checked in builds with assertions):
// netLock_ (dispatcher) before mixLock_ (mix loop, streams, talk and
// activity state, feed source, bridge sink) before downlinkLock_ (the
// downlink's tick record) before alertLock_ before benchHoldLock_; the
// inbound session registry's own lock comes after mixLock_. No lock of the
// engine is held while an event is raised or a datagram sent.
//
// Times: the engine clock is seconds since the engine was made, from the
// monotonic clock given in the options.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/session.h"
#include "accounts/session_registry.h"
#include "accounts/user_record.h"
#include "accounts/wall_clock.h"
#include "audio/tick_thread.h"
#include "base/uuid.h"
#include "config/admin_config.h"
#include "control/probe_media_session.h"
#include "control_messages/engine_identity.h"
#include "deployment/deployment_settings.h"
#include "engine/media_dispatch_engine.h"
#include "fec/fec_group_encoder.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"
#include "inbound/playout_stream_pool.h"
#include "mix/bridge_frame_sink.h"
#include "mix/feed_frame_source.h"
#include "mix/routing_snapshot.h"
#include "mix/server_mix_loop.h"
#include "net/dns_sd_advertisement.h"
#include "net/media_wire.h"
#include "net/session_lane_executor.h"
#include "net/wire_kind.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/lock_guard.h"
#include "platform/named_thread.h"
#include "platform/power_guard.h"
#include "platform/repeating_timer.h"
#include "platform/serial_queue.h"
#include "server/alert_rate_limiter.h"
#include "server/bench_mix_stats.h"
#include "server/bench_telemetry.h"
#include "server/diagnostic_report_window.h"
#include "server/downlink_sender.h"
#include "server/downlink_tick_record.h"
#include "server/encode_worker.h"
#include "server/engine_downlink_sessions.h"
#include "server/engine_hosted_feed_sessions.h"
#include "server/engine_tick_state.h"
#include "server/housekeeping_loop.h"
#include "server/known_hosts_keeper.h"
#include "server/media_liveness_sweep.h"
#include "server/media_server_event.h"
#include "server/routing_apply_counters.h"

namespace rudodivo {

// How an engine is made beyond its registry and port.
struct UDPMediaServerOptions {
    // The DNS-SD instance name; none: no advertisement.
    std::optional<std::string> advertiseName;
    // The routing from the configuration; none: every operator may talk and
    // listen on one channel.
    std::optional<RoutingSnapshot> routing;
    bool hostedSourcesExclusive = false;
    // The IPv4 address of the one interface to bind and advertise on; none:
    // every interface.
    std::optional<std::string> localAddress;
    // Concurrent sessions to size the inbound lanes for; none is taken as the
    // server model's 500.
    std::optional<int> mediaLaneCapacityHint;
    WireKind wire = WireKind::socket;
    // The deployment's settings (wire delivery, voice FEC, bench, tick).
    DeploymentSettings deployment;
    // The engine clock (the system's monotonic clock when empty).
    std::shared_ptr<const Clock> clock;
    // Processors to plan lanes and encode workers for; 0: those the engine
    // may run on (usableProcessors()).
    int activeProcessors = 0;
    // How long received media work may wait for its lane before it is
    // dropped as stale; none: laneStaleAfterNanos. For tests on slow
    // machines.
    std::optional<uint64_t> laneStaleNanos;
    // Wall-clock time for the readiness probe's ticket dates.
    WallClock wallClock = systemWallClockNow;
    // Where the downlink's per-tick batch goes; none: the media wire. For
    // tests that watch or slow the encode thread.
    std::shared_ptr<DownlinkBatchWire> downlinkWire;
    // The pause between housekeeping passes; none: 200 ms. Tests that drive
    // runHousekeepingPass() themselves give a long one.
    std::optional<std::chrono::nanoseconds> housekeepingPeriod;
    // Where the hosts consoles signed in from are kept across restarts
    // (KnownHostsFile; the server's data folder); none: in memory only.
    std::optional<std::filesystem::path> knownHostsFile;
};

class UDPMediaServer final : public std::enable_shared_from_this<UDPMediaServer> {
public:
    using Event = MediaServerEvent;
    using EventHandler = std::function<void(const Event&)>;
    using ListenerLostHandler = std::function<void(const std::string& reason)>;
    using Options = UDPMediaServerOptions;
    using InboundLanes = InboundLaneExecutor;

    static constexpr const char* netQueueLabel = "rudodivo.server.net";
    static constexpr const char* maintenanceQueueLabel = "rudodivo.inbound.maintenance";
    // Writes the 5 s diagnostic report to the log, away from the tick thread.
    static constexpr const char* diagnosticLogQueueLabel = "rudodivo.server.diagnostics";
    // Run the password derivations of logins (≈ 90 ms of a core each) away
    // from the network lock, so that a login never holds up the intake, the
    // tick or the downlink: one worker serves known consoles first and then
    // strangers, the other known consoles only, so a stranger's derivation
    // never stands between a known console and both. Both at the normal
    // class, the class of the wire's threads and the inbound lanes: a
    // console's sign-in waits for no CPU that other programs on the machine
    // leave over (at nice 10 every nice-0 program outranked it tenfold, and
    // four busy loops on two cores stretched a sign-in to 2-5 s). The engine
    // itself orders known consoles before strangers (LoginCheckQueue).
    static constexpr const char* loginVerifyQueueLabel = "rudodivo.server.login-verify";
    static constexpr const char* knownLoginVerifyQueueLabel = "rudodivo.server.login-verify.known";
    static constexpr const char* encodeThreadLabel = EncodeWorker::threadLabel;
    static constexpr const char* housekeepingThreadLabel = "rudodivo.server.housekeeping";
    // Makes the sessions' playout streams ahead of the sign-ins.
    static constexpr const char* playoutPoolThreadLabel = "rudodivo.inbound.playout-pool";
    static constexpr const char* powerReason = "rudodivo sessions";

    // Silence after which housekeeping ends a session.
    static constexpr double sessionTimeoutSeconds = MediaDispatchEngine::sessionTimeoutSeconds;
    // Silence after which housekeeping reports a user's media as not alive.
    static constexpr double mediaSilenceThresholdSeconds = MediaLivenessSweep::silenceThresholdSeconds;
    // One listener flow per console and some room for anonymous peers.
    static constexpr int maxAnonymousFlows = 512;
    // Lanes hold at most this much media work in total, and drop work older
    // than 80 ms at its turn: by then the playout has concealed the frame.
    static constexpr int laneTotalPendingLimit = 4096;
    static constexpr uint64_t laneStaleAfterNanos = 80'000'000;
    static constexpr int defaultLaneCapacityHint = 500;
    // Playout streams kept ready for sign-ins (about 7 MB): the keeper
    // makes one in about a millisecond on a busy machine, so 32 sign-ins
    // arriving at once (a third of a second at the load generator's 100 a
    // second) each find one while it catches up.
    static constexpr std::size_t playoutStreamsReady = 32;
    // A session's playout aims at two frames of depth (in samples).
    static constexpr int playoutTargetDepthSamples = 1920;
    // Feed downlinks are protected by 5 data + 3 parity packets.
    static constexpr int feedFECK = 5;
    static constexpr int feedFECM = 3;
    static constexpr uint64_t tickPeriodNanos = 20'000'000;
    static constexpr double tickComputationShare = 0.5;
    // stop() gives up on a thread that does not finish within one such wait.
    static constexpr std::chrono::seconds threadStopWait{2};
    static constexpr std::chrono::milliseconds housekeepingPeriod{200};
    static constexpr std::chrono::seconds socketCountPeriod{1};
    static constexpr std::chrono::milliseconds activityPeriod{100};
    static constexpr std::chrono::milliseconds uplinkFlushPeriod{10};
    static constexpr std::chrono::seconds benchTelemetryPeriod{5};

    // Reasons of sessionEnded events.
    static constexpr const char* disconnectedByAdministrator = "disconnected by administrator";
    static constexpr const char* waitingForAlert = "signed out; waiting for ALERT";
    // "timeout (15s no keepalive)".
    static std::string timeoutReason();

    // Binds `port` (0: the system chooses) and starts every thread and timer.
    // Throws BindError when the wire cannot be opened; nothing is left
    // running then.
    static std::shared_ptr<UDPMediaServer> create(SessionRegistry registry, uint16_t port, Options options = {});

    // Stops the engine when the owner has not.
    ~UDPMediaServer();
    UDPMediaServer(const UDPMediaServer&) = delete;
    UDPMediaServer& operator=(const UDPMediaServer&) = delete;

    // Advertisement, timers, housekeeping, tick, encode thread, wire, lanes,
    // power guard, in that order, then the known hosts (the live sessions'
    // among them) are saved. No session is ended, nothing is sent and no
    // event is raised, from the moment it is called. Safe to call more than
    // once. A housekeeping pass or an encode batch that does not end within
    // threadStopWait (a wire stuck in a send) is left to finish on its own
    // thread, holding the engine until it does, and the threads left are
    // logged by name.
    void stop();
    // Reopens the port after a network change; `port()` follows. A failure
    // (BindError) is thrown unchanged.
    void rebindListener();

    // --- Outward surface ------------------------------------------------------

    void setOnEvent(EventHandler handler);
    void setOnListenerLost(ListenerLostHandler handler);
    std::optional<EngineIdentity> engineIdentity() const;
    void setEngineIdentity(std::optional<EngineIdentity> identity);
    uint16_t port() const { return port_.load(std::memory_order_acquire); }
    // The DNS-SD refusal's text; "" when advertising worked or was not asked.
    std::string discoveryFailure() const;
    bool isAdvertising() const;
    double lastRebindWaitSeconds() const;
    bool lastRebindWaitTimedOut() const;
    WireKind wireKind() const { return wireKind_; }
    // The voice FEC profile a new session's downlink gets.
    VoiceFECProfile voiceFECProfile() const { return voiceFEC_; }

    // --- Runtime operations ---------------------------------------------------

    // Hands the configuration's probe authorization to the readiness-probe
    // session (none: probing off, the default). The application never calls
    // it; the engine host does on request. Returns whether probing is on.
    bool configureProbe(const std::optional<AdminConfig>& config);

    // Replaces the accounts; sessions of users now missing or disabled end
    // with "disconnected by administrator".
    void updateUsers(const std::vector<UserRecord>& users);
    // A new routing; with an epoch, consoles' routing changes must carry it.
    void applyRouting(const RoutingSnapshot& routing, std::optional<uint64_t> configEpoch);
    std::shared_ptr<FeedFrameSource> feedSource() const;
    void setFeedSource(std::shared_ptr<FeedFrameSource> source);
    std::shared_ptr<BridgeFrameSink> bridgeSink() const;
    void setBridgeSink(std::shared_ptr<BridgeFrameSink> sink);
    void setTestTone(const Uuid& channel, bool on);
    // Seals the user's locks to their console.
    void pushLocks(const std::string& username, bool channelsLocked, bool settingsLocked);
    // Ends the user's session with "Signed out by the administrator.".
    void kick(const std::string& username);
    void unlatchAll();
    void unlatchUser(const std::string& username);
    // As above for an admin console's command; false (nothing changed) when
    // the sender may not.
    bool unlatchAll(const AdminCommandOrigin& origin);
    bool unlatchUser(const std::string& target, const AdminCommandOrigin& origin);
    std::vector<Session> activeSessions() const;
    std::map<std::string, Uuid> activeGroupsByUser() const;
    std::map<Uuid, std::set<std::string>> activeChannelTalkers() const;
    bool authorizesAdminCommand(const AdminCommandOrigin& origin) const;
    bool authorizesSessionCommand(const SessionCommandOrigin& origin) const;
    // `offlineTarget`: an alert's target; none for a push token registration.
    bool authorizesCloudPush(const SessionCommandOrigin& origin, const std::optional<std::string>& offlineTarget) const;
    // Runs `body` under the network lock when the origin is authorised; the
    // body must not call back into the engine. Returns the check's result.
    bool submitCloudAdminCommand(const AdminCommandOrigin& origin, const std::function<void()>& body);
    bool submitCloudPushCommand(const SessionCommandOrigin& origin, const std::optional<std::string>& offlineTarget,
                                const std::function<void()>& body);

    // --- Engine-internal, open to housekeeping and tests ------------------------

    // Carries out one dispatcher action. Called with no engine lock held.
    void perform(const MediaDispatchAction& action);
    // One housekeeping pass, numbered from 1 (HousekeepingSchedule says what
    // it does). Called on the housekeeping thread, or by a test whose engine
    // was given a long housekeeping period, with no engine lock held.
    void runHousekeepingPass(uint64_t pass);
    // Takes one session's media path down. Called with no engine lock held.
    void detachMediaSession(const std::string& user, uint64_t sessionID);
    // The intake of one received batch: the socket wire calls it on its
    // reader thread, the listener wire on the network queue; one batch at a
    // time either way.
    void process(const std::vector<InboundDatagram>& batch);
    // The intake's timing of one batch, added to the bench figures at once.
    struct IntakeFigures {
        uint64_t waitMicros = 0;  // waiting for the network lock
        uint64_t workMicros = 0;  // probe and dispatcher under it
        uint64_t packets = 0;     // datagrams the dispatcher took
    };
    void addIntakeFigures(const IntakeFigures& figures);
    // Addresses of sessions and of key exchanges in progress.
    PeerSet establishedPeerSet() const;

    // --- Figures ------------------------------------------------------------

    MediaDispatchEngine::Stats dispatcherStats() const;
    // What the known hosts' file gave and took (KnownHostsKeeper).
    KnownHostsKeeper::Figures knownHostsFigures() const { return knownHostsKeeper_.figures(); }
    InboundLanes::Totals laneTotals() const { return inboundExecutor_->totals(); }
    std::size_t laneCount() const { return inboundExecutor_->laneCount(); }
    // The open sockets as the 1 s timer last counted them (-1: unreadable).
    int lastSocketCount() const;
    uint64_t benchInboundPackets() const;
    // Datagrams of one kind counted for the BENCH line so far (telemetry on).
    int64_t benchEgressTotal(std::string_view kind) const { return bench_.egressTotal(kind); }
    bool benchInstrumented() const { return benchInstrumented_; }
    // Whether the user has a session's media path (a playout stream).
    bool hasMediaPath(const std::string& user) const;
    std::size_t inboundSessionCount() const;
    // Arrival, duplicate and decode-failure counts of every uplink, by user.
    std::map<std::string, InboundMediaSession::Snapshot> uplinkSnapshots() const
    {
        return inboundSessions_.snapshotsByUser();
    }
    // Seconds of the engine clock now.
    double engineSeconds() const;
    // Seconds of the engine clock at `nanos` of its monotonic clock.
    double engineSecondsAt(uint64_t nanos) const;
    // Ticks run so far (the first tick is number 1).
    uint64_t tickCount() const { return tickCount_.load(std::memory_order_relaxed); }
    // Tick batches replaced before the encode thread took them.
    int64_t droppedStaleTicks() const;
    // Tick batches the encode thread encoded, sealed and sent.
    int64_t encodedBatches() const;
    // Frames taken and capture stalls of a program feed (0-based index).
    HostedFeedTick::FeedTotals feedTotals(int feed) const;
    DownlinkCounters downlinkCounters() const;
    // The last tick's mix figures and the BENCH line's text.
    BenchMixStats benchMixStats() const;

private:
    struct ConstructionKey {};

public:
    // Use create(): the engine must live in a shared_ptr.
    UDPMediaServer(ConstructionKey, SessionRegistry registry, uint16_t port, Options options);

private:
    // A sealed notice to one console: the datagram and the address.
    struct Notice {
        Bytes datagram;
        std::string address;
    };
    // Talk and channel-activity changes found under the locks, raised after.
    struct Transitions {
        std::optional<std::map<Uuid, std::set<std::string>>> activeChannels;
        std::vector<std::pair<std::string, bool>> talk;
    };

    void bindWire(uint16_t port);
    void advertise(uint16_t port);
    // Gives the dispatcher the login queue as its password check runner.
    void installPasswordCheckRunner();
    // On a login queue: takes the check the dispatcher serves next to the
    // queue (`serving`) under the network lock, derives without it, then
    // finishes the login under the lock again and performs its actions;
    // nothing once stop() has begun.
    static void checkNextPassword(const std::weak_ptr<UDPMediaServer>& weak,
                                  const SessionRegistry::PasswordVerifier& verifier, LoginCheckQueue::Serving serving);
    void finishLogin(const PendingLogin& login, bool verified);
    void installWireCallbacks();
    void startThreadsAndTimers();
    // Logs the threads stop() gave up on (none: nothing).
    static void reportThreadsLeft(const std::vector<std::string>& labels);

    void sendKeepalives();
    void sweepMediaLiveness();
    void reapStaleSessions();
    // The known hosts: given to the dispatcher from their file when the
    // engine is made; the live sessions' hosts noted again; written to the
    // file when they changed (copied under netLock_, written without it).
    void restoreKnownHosts();
    void noteLiveSessionHosts();
    void saveKnownHosts();
    // Seconds since 1970 now, from the wall clock.
    double wallSeconds() const;
    void runTick();
    // Steps of runTick(), on the tick thread; the *Locked ones under mixLock_.
    void readFeedInputsLocked() REQUIRES(mixLock_);
    void groupListenersLocked() REQUIRES(mixLock_);
    int sessionSlotLocked(size_t index) REQUIRES(mixLock_);
    void takeMixLocked(const RoutingMatrix::ListenerMix& mix, std::vector<float>& pcm) REQUIRES(mixLock_);
    void writeBridgeOutputsLocked() REQUIRES(mixLock_);
    void countTickLocked(uint64_t mixStartNanos, uint64_t lockWaitMicros) REQUIRES(mixLock_);
    void noteDownlinkTick(uint64_t tick);
    void sendPrivateTalkNotices();
    // Gathers the report's figures and hands them to the diagnostic log
    // queue, where DiagnosticReportWindow makes the per-user lines.
    void writeDiagnosticReport();
    // The report's lines on the bridge, the feeds and the capture (mixLock_ held).
    std::vector<std::string> feedLinesLocked() REQUIRES(mixLock_);
    // Every user the mix loop reads, with the window's running totals.
    std::map<std::string, UplinkReport::User> gatherUplinkUsers() const;
    // The window's longest waits; starts the next window.
    TickStallFigures takeStallFigures();
    // Whether this tick starts a comparison of the talker map (mixLock_ held),
    // and posting that comparison to the network queue (no lock held).
    bool takeActivityPublicationLocked() REQUIRES(mixLock_);
    void postActivityPublication();
    void publishActivity();
    void flushExpiredUplinks();

    void raise(const Event& event);
    void raise(const Transitions& transitions);
    std::shared_ptr<MediaWire> currentWire() const;
    // Datagrams the engine seals or answers outside the downlink, counted
    // in the bench egress by kind: "control" (replies, notices), or
    // "keepalive" (keepalives, pushed locks).
    static constexpr std::string_view controlEgress = "control";
    static constexpr std::string_view keepaliveEgress = "keepalive";
    void send(Notice notice, std::string_view egressKind = controlEgress);
    void sendBatch(std::vector<Notice> notices, std::string_view egressKind = controlEgress);

    // Under netLock_.
    std::optional<Notice> sealNoticeLocked(uint64_t sessionID, const Bytes& payload) REQUIRES(netLock_);
    std::optional<Notice> noticeToUserLocked(const std::string& user, const Bytes& payload) REQUIRES(netLock_);
    std::optional<Notice> privateFromNoticeLocked(const std::string& recipient, const std::string& sender)
        REQUIRES(netLock_);
    // Under mixLock_.
    std::optional<bool> talkTransition(const std::string& user) REQUIRES(mixLock_);
    std::optional<std::map<Uuid, std::set<std::string>>> activeChannelsTransition() REQUIRES(mixLock_);
    // The user's talk transition, then the channel-activity one.
    void collectTransitions(const std::string& user, Transitions& transitions) REQUIRES(mixLock_);
    // Re-asks every user's talk state and notes the changes.
    void retalkAllLocked(Transitions& transitions) REQUIRES(mixLock_);

    // Lane work for an audio or parity action, its user and payload moved out
    // of the action; none for any other action.
    std::optional<InboundMediaWork> inboundMediaWork(MediaDispatchAction& action) const;

    // One case of perform() each (defined beside perform()).
    template <class Action>
    void performCase(const Action& action);
    void startMediaSession(const std::string& user, uint64_t sessionID);
    // A fresh feed downlink FEC encoder (feedFECK data + feedFECM parity
    // packets); none when that code cannot be made.
    static std::optional<FECGroupEncoder> makeFeedFEC();
    // The session's feed FEC groups start again, for a new subscription or
    // none (netLock_ held).
    void restartFeedFECLocked(uint64_t sessionID) REQUIRES(netLock_);
    // Whether the session's teardown takes the user's media path down
    // (netLock_ and mixLock_ held).
    bool ownsUsersMediaPath(const std::string& user, uint64_t sessionID) const REQUIRES(netLock_, mixLock_);
    // Whether a start is not newer than the user's current media path, or
    // comes after its session's end (netLock_ and mixLock_ held).
    bool startIsStale(const std::string& user, uint64_t sessionID) const REQUIRES(netLock_, mixLock_);
    // Runs `change` under both locks when `configEpoch` is the current one;
    // drops it silently otherwise.
    template <class Change>
    void withCurrentEpoch(uint64_t configEpoch, Change&& change);
    bool checkAdmin(const AdminCommandOrigin& origin) const;
    // Ends the user's session; a console's kick (`origin`) only while the
    // console may give admin commands: false, and nothing done, otherwise.
    bool performKick(const std::string& target, const AdminCommandOrigin* origin = nullptr);
    // Without an origin the owner asks; with one, only an admin may.
    bool unlatchAllFor(const AdminCommandOrigin* origin);
    bool unlatchUserFor(const std::string& username, const AdminCommandOrigin* origin);
    void unlatchAllLocked(Transitions& transitions, std::vector<Notice>& notices) REQUIRES(netLock_, mixLock_);
    void unlatchUserLocked(const std::string& username, Transitions& transitions, std::optional<Notice>& notice)
        REQUIRES(netLock_, mixLock_);

    const std::shared_ptr<const Clock> clock_;
    const WallClock wallClock_;
    const uint64_t startedAtNanos_;
    const WireKind wireKind_;
    const VoiceFECProfile voiceFEC_;
    const DeploymentSettings deployment_;
    const std::optional<std::string> advertiseName_;
    const std::optional<std::string> localAddress_;
    const bool benchInstrumented_;
    const bool configRouted_;
    const std::chrono::nanoseconds housekeepingPeriod_;

    // Members without GUARDED_BY take no engine lock, each for the reason
    // its comment gives; the constant ones above need none.

    // Made with the engine and never replaced; a queue is safe to post to
    // from any thread.
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<SerialQueue> inboundMaintenanceQueue_;
    // Each report's lines, made and logged in one job per report.
    std::shared_ptr<SerialQueue> diagnosticLogQueue_;
    // Used on diagnosticLogQueue_ only.
    std::shared_ptr<DiagnosticReportWindow> diagnosticWindow_ = std::make_shared<DiagnosticReportWindow>();
    // Password checks of logins, one for each login the dispatcher queued,
    // in the order its queue serves them; the second queue takes known
    // consoles' only, one for each of theirs.
    std::shared_ptr<SerialQueue> loginVerifyQueue_;
    std::shared_ptr<SerialQueue> knownLoginVerifyQueue_;

    mutable Lock callbackLock_;
    std::shared_ptr<const EventHandler> onEvent_ GUARDED_BY(callbackLock_);
    std::shared_ptr<const ListenerLostHandler> onListenerLost_ GUARDED_BY(callbackLock_);

    std::atomic<uint16_t> port_{0};
    mutable Lock wireLock_;
    std::shared_ptr<MediaWire> wire_ GUARDED_BY(wireLock_);  // set once bound
    std::unique_ptr<DnsSdAdvertisement> advertisement_ GUARDED_BY(wireLock_);
    std::string discoveryFailure_ GUARDED_BY(wireLock_);

    // The order of the engine's locks: a thread holding one takes only
    // those of a higher order.
    struct EngineLockOrder {
        static constexpr LockRank net{1, "netLock"};
        static constexpr LockRank mix{2, "mixLock"};
        static constexpr LockRank downlink{3, "downlinkLock"};
        static constexpr LockRank alert{4, "alertLock"};
        static constexpr LockRank benchHold{5, "benchHoldLock"};
    };

    // The tick thread, real-time where the system lets it, takes the next
    // three locks: their waiters lend the holder their priority.
    mutable Lock netLock_{Lock::Waiters::lendPriority, EngineLockOrder::net};
    MediaDispatchEngine dispatcher_ GUARDED_BY(netLock_);
    // Offered every datagram before the dispatcher.
    ProbeMediaSession probeSession_ GUARDED_BY(netLock_);
    std::unordered_map<uint64_t, DownlinkSessionState> downlinkStates_ GUARDED_BY(netLock_);
    MediaLivenessSweep liveness_ GUARDED_BY(netLock_);
    std::unordered_map<uint64_t, FECGroupEncoder> feedDownlinkFEC_ GUARDED_BY(netLock_);
    std::unordered_map<uint64_t, uint64_t> feedPositions_ GUARDED_BY(netLock_);
    // Sent audio frames of sessions without a downlink state (see
    // EngineDownlinkSessions); the others count in their state.
    std::unordered_map<uint64_t, int64_t> diagSentAudioFramesBySession_ GUARDED_BY(netLock_);

    mutable Lock mixLock_ ACQUIRED_AFTER(netLock_){Lock::Waiters::lendPriority, EngineLockOrder::mix};
    // mixLock_ guards the loop (ChangeGuard::ownersLock): every change is
    // applied at once under it, so the transitions read right after a change
    // see it; the tick runs under mixLock_ too.
    std::unique_ptr<ServerMixLoop> mixLoop_ GUARDED_BY(mixLock_);
    // A user's media path: its playout stream and the session it is of.
    struct MediaPath {
        std::shared_ptr<EnginePlayoutStream> stream;
        uint64_t sessionID = 0;
    };
    std::map<std::string, MediaPath> mediaPaths_ GUARDED_BY(mixLock_);
    // Each user's newest session whose end was carried out.
    std::map<std::string, uint64_t> endedSessionIDs_ GUARDED_BY(mixLock_);
    std::map<std::string, std::set<int>> feedsAllowed_ GUARDED_BY(mixLock_);
    std::unordered_map<uint64_t, int> feedSubscriptions_ GUARDED_BY(mixLock_);
    std::map<std::string, bool> lastTalkState_ GUARDED_BY(mixLock_);
    std::map<Uuid, std::set<std::string>> lastActiveMap_ GUARDED_BY(mixLock_);
    std::optional<uint64_t> lastActiveRevision_ GUARDED_BY(mixLock_);  // of lastActiveMap_
    std::map<std::string, uint16_t> diagLastTalkMask_ GUARDED_BY(mixLock_);
    std::map<std::string, uint16_t> diagLastListenMask_ GUARDED_BY(mixLock_);
    EngineTickCounters tickCounters_ GUARDED_BY(mixLock_);
    RoutingApplyCounters routingApplyCounters_ GUARDED_BY(mixLock_);
    bool activityPublicationPending_ GUARDED_BY(mixLock_) = false;
    std::shared_ptr<FeedFrameSource> feedSource_ GUARDED_BY(mixLock_);
    std::shared_ptr<BridgeFrameSink> bridgeSink_ GUARDED_BY(mixLock_);
    int lastSocketCount_ GUARDED_BY(mixLock_) = 0;

    // Its own lock is the inbound registry lock, taken last.
    InboundSessionRegistry inboundSessions_;
    // Taken from without a lock by whoever starts a session.
    PlayoutStreamPool playoutStreams_{playoutStreamsReady};

    mutable Lock downlinkLock_ ACQUIRED_AFTER(mixLock_){Lock::Waiters::lendPriority, EngineLockOrder::downlink};
    // The last tick on which each session was given an encode job: stamped
    // by the tick in its session order, read by the housekeeping by session
    // once folded into the map; and the newest tick whose jobs were
    // published (written by the tick).
    DownlinkTickRecord downlinkTicks_ GUARDED_BY(downlinkLock_);
    std::unordered_map<uint64_t, uint64_t> lastDownlinkTick_ GUARDED_BY(downlinkLock_);
    uint64_t lastPublishedTick_ GUARDED_BY(downlinkLock_) = 0;
    // The housekeeping's copy of the live sessions' identifiers, remade only
    // when the dispatcher's sessions change, and its list of those due a
    // keepalive: a pass under the net lock walks no map of sessions.
    std::vector<uint64_t> keepaliveSessionIDs_ GUARDED_BY(netLock_);
    std::optional<uint64_t> keepaliveSessionIDsVersion_ GUARDED_BY(netLock_);
    std::vector<uint64_t> keepalivesDue_ GUARDED_BY(netLock_);

    mutable Lock alertLock_ ACQUIRED_AFTER(downlinkLock_){Lock::Waiters::queue, EngineLockOrder::alert};
    AlertRateLimiter alertLimiter_ GUARDED_BY(alertLock_);

    mutable Lock benchHoldLock_ ACQUIRED_AFTER(alertLock_){Lock::Waiters::queue, EngineLockOrder::benchHold};
    uint64_t benchInboundWaitMicros_ GUARDED_BY(benchHoldLock_) = 0;
    uint64_t benchInboundWorkMicros_ GUARDED_BY(benchHoldLock_) = 0;
    uint64_t benchInboundPackets_ GUARDED_BY(benchHoldLock_) = 0;

    // The pointers from here to the timers are set by the constructor or by
    // create() before any other thread sees the engine, and not replaced
    // after (stop() lets the bench timer go, under lifecycleMutex_, once it
    // is cancelled); what they point to is safe to call from any thread.
    std::unique_ptr<InboundLanes> inboundExecutor_;
    // Taken by create() and let go by stop(), under lifecycleMutex_.
    PowerGuard power_;

    // The downlink: the sender runs on the encode thread, which takes the
    // tick's batches from the worker's one hand-off slot.
    mutable BenchTelemetry bench_;  // its own lock; the summaries advance its report state
    // Reads the dispatcher and the downlink states; its callers hold netLock_.
    EngineDownlinkSessions downlinkSessions_;
    std::shared_ptr<DownlinkBatchWire> downlinkWire_;
    std::unique_ptr<DownlinkSender> downlinkSender_;
    std::unique_ptr<EncodeWorker> encodeWorker_;

    // Hosted program feeds, sent by the tick thread through the downlink's wire.
    // Reads the feed members above; each call holds the lock it names.
    EngineHostedFeedSessions hostedFeedSessions_;
    std::unique_ptr<HostedFeedTick> hostedFeeds_;

    std::unique_ptr<TickThread> tick_;
    std::atomic<uint64_t> tickCount_{0};
    EngineTickScratch tickScratch_;  // the tick thread's alone

    // Their own locks.

    HousekeepingLoop housekeeping_;
    KnownHostsKeeper knownHostsKeeper_;

    std::unique_ptr<RepeatingTimer> mediaWatchdogTimer_;
    std::unique_ptr<RepeatingTimer> activityTimer_;
    std::unique_ptr<RepeatingTimer> drainTimer_;
    std::unique_ptr<RepeatingTimer> benchTelemetryTimer_;

    // Cleared when stop() begins: later events are dropped.
    std::atomic<bool> eventsOpen_{true};
    // Serialises stop(); taken before any other lock of the engine.
    Lock lifecycleMutex_;
    bool stopped_ GUARDED_BY(lifecycleMutex_) = false;
};

}  // namespace rudodivo
