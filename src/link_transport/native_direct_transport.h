#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "link/bridge_route.h"
#include "link/korvel_fec_member_id.h"
#include "link/korvel_fec_profile.h"
#include "link/korvel_packet.h"
#include "link/korvel_receive_fec.h"
#include "link/korvel_transmit_fec.h"
#include "link/native_audio_packet.h"
#include "link/native_control_message.h"
#include "link/native_latency_probe_message.h"
#include "link/native_level_message.h"
#include "link/native_nack_message.h"
#include "link/native_secure_frame.h"
#include "link_transport/direct_candidate.h"
#include "link_transport/endpoint_table.h"
#include "link_transport/handshake_retry_schedule.h"
#include "link_transport/local_interfaces.h"
#include "link_transport/posix_udp_endpoint.h"
#include "link_transport/realtime_worker_thread.h"
#include "link_transport/recent_key_table.h"
#include "link_transport/recv_buffer_pool.h"
#include "link_transport/status_throttle.h"
#include "link_transport/transport_helpers.h"
#include "link_transport/transport_metrics.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/lock_guard.h"
#include "platform/repeating_timer.h"
#include "platform/serial_queue.h"

namespace rudodivo::link {

// The client direct link's UDP transport: one dual-stack socket, the
// real-time thread that drains it, a serial queue ("Korvel.NativeDirectTransport")
// for its bookkeeping and sends, a 1 s metrics timer and a 0.5 s
// handshake-retry timer, and the state of every peer endpoint (named by its
// endpoint key, host:port).
//
// Threads: start(), stop() and sendDataPOSIX() run on the caller's thread;
// candidates, marks and the timers run on the queue; the receive thread runs
// the receive callbacks. start() and stop() wait for the queue and must not
// be called from a callback. Callbacks are set before start() and not
// changed while the transport runs. Times come from the injected clock.
class NativeDirectTransport {
public:
    using EndpointKey = std::string;
    using TargetSet = std::optional<std::set<EndpointKey>>;

    struct StartOptions {
        std::optional<std::string> advertisedHost;
        std::vector<std::string> advertisedHosts;
        std::optional<uint16_t> listenPort;             // none or 0: the system chooses
        std::optional<std::string> bindHost;            // none: the IPv6 wildcard
        std::string interfaceName = "Any";              // only quoted in the open status line
        std::optional<std::string> boundInterfaceName;  // egress scoped to it
    };

    static constexpr const char* queueLabel = "Korvel.NativeDirectTransport";
    static constexpr const char* receiveThreadName = "Korvel.NativeDirectTransport.Recv.RT";
    // 4 MiB: about a second of the densest PCM a link carries, so a stalled
    // receive thread loses nothing for a while.
    static constexpr int socketBufferBytes = 4 * 1024 * 1024;
    static constexpr size_t receivePoolSlots = 64;
    static constexpr size_t receiveSlotBytes = 65535;  // the largest UDP datagram
    static constexpr uint64_t receiveBackstopNs = 1'000'000;
    static constexpr uint32_t receiveFrameCount = 48;  // 1 ms at 48 kHz
    static constexpr size_t endpointKeyCacheSize = 8;

    // clock: the monotonic time of schedules, throttles, probes and headers.
    // timerExecutor: where the metrics and retry timers tick; none means the
    // transport's queue (a test passes a ManualExecutor and drives them).
    // encryptionAvailable: whether frames can be sealed and opened (hardware
    // AES); a test passes false to see keys refused.
    explicit NativeDirectTransport(const Clock& clock = SystemClock::shared(), Executor* timerExecutor = nullptr,
                                   bool encryptionAvailable = hardwareAESAvailable());
    ~NativeDirectTransport();

    NativeDirectTransport(const NativeDirectTransport&) = delete;
    NativeDirectTransport& operator=(const NativeDirectTransport&) = delete;

    // Callbacks, on the threads the comments name.
    std::function<void(const DirectCandidate&)> onLocalCandidate;  // thread opening the socket
    std::function<void(const NativeAudioPacket&)> onPacket;        // receive thread
    std::function<void(const NativeAudioPacket&, const std::optional<EndpointKey>&)> onPacketWithEndpoint;
    std::function<void(uint32_t streamID, const EndpointKey&)> onAudioEndpointChangedForStream;
    std::function<void(const NativeControlMessage&)> onControlMessage;
    std::function<void(const NativeControlMessage&, const std::optional<EndpointKey>&)> onControlMessageWithEndpoint;
    std::function<void(const NativeLevelMessage&)> onLevelMessage;
    std::function<void(const NativeNACKMessage&, const std::optional<EndpointKey>&)> onNACKMessage;
    std::function<void(uint32_t sourceIndex, double sentTimestamp)> onLatencyProbeResponse;
    std::function<void(std::span<const uint8_t>)> onSTUNResponse;
    std::function<void(BridgeRoute)> onRouteChanged;                                   // thread of the change
    std::function<void(const std::string&)> onStatus;                                  // thread of the report
    std::function<void(const NativeTransportMetrics&)> onMetrics;                      // queue, every 1 s
    std::function<void(const std::string& host, uint16_t port)> onConnectionEndpoint;  // receive thread
    std::function<void(const EndpointKey&)> onDecryptFailure;                          // receive thread
    std::function<void(const EndpointKey&)> onHandshakeRetryNeeded;                    // queue

    // Stops, opens the socket, starts both timers and reports the route
    // `checking`. Throws TransportSocketError ("Socket failed: errno <n>",
    // "Socket cannot bind to specified port <port>, '<host>' (errno <n>)");
    // then nothing stays open.
    void start(const StartOptions& options);
    // stop(true): forgets every endpoint, key and schedule, closes the
    // socket (joining the receive thread) and reports `disconnected`.
    void stop() { stop(true); }
    void stop(bool notify);

    void connect(const std::string& host, uint16_t port);
    void addConnectionCandidate(const DirectCandidate& candidate);
    void removeConnectionCandidate(const std::string& host, uint16_t port);

    // Keys and handshakes; every change runs on the queue in call order.
    // Without hardware AES a send key is refused (nothing stored, and a
    // status line every time); accept keys alone are stored.
    void installEncryptionKey(const std::string& host, uint16_t port, const std::optional<LinkKey>& key);
    void installEncryptionKeys(const std::string& host, uint16_t port, const std::optional<LinkKey>& sendKey,
                               const std::vector<LinkKey>& acceptKeys);
    // 0 or none removes the endpoint's destination stream ID.
    void installDestinationStreamID(const std::string& host, uint16_t port, std::optional<uint32_t> streamID);
    // The whole set of destination IDs accepted on received audio, level and
    // parity packets (0 is never accepted).
    void updateAcceptedDestinationStreamIDs(std::set<uint32_t> streamIDs);
    void markHandshakeConfirmed(const std::string& host, uint16_t port);
    void markEndpointForRehandshake(const EndpointKey& endpointKey);
    void resetAllHandshakeRetries();

    // Sends, on the queue (sendPreparedAudio: on the caller's thread, one
    // thread at a time). No target set: the default targets above.
    void send(const NativeAudioPacket& packet, const TargetSet& to = std::nullopt);
    void sendPreparedAudio(std::span<const uint8_t> packet, const TargetSet& to = std::nullopt);
    void send(const NativeControlMessage& control, const TargetSet& to = std::nullopt);
    void send(const NativeLevelMessage& levels, const TargetSet& to = std::nullopt);
    void sendNACK(const NativeNACKMessage& nack, const TargetSet& to = std::nullopt);
    void sendLatencyProbe(uint32_t streamID, double sentTimestamp, const TargetSet& to = std::nullopt);
    // Not a link packet (STUN and the like): never sealed; host names are
    // looked up.
    void sendRawUDP(std::vector<uint8_t> datagram, const std::string& host, uint16_t port);

    // Classifies one received datagram as the receive thread does those it
    // reads (tests and the fuzz target call it directly on a transport that
    // receives nothing); a delivered audio packet then gets a copy of the
    // bytes, where one the receive thread read keeps its receive buffer.
    void handleIncoming(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey);

    // Whether a plain datagram from a keyed endpoint may pass: a control
    // link packet whose payload starts with the control marker 2.
    static bool isControlPlaintextAllowed(std::span<const uint8_t> datagram);
    // The token of "KORVEL-PROBE-" followed by at least 8 hex digits.
    static std::optional<std::string> parsePortCheckProbe(std::span<const uint8_t> datagram);

    // Sends one datagram as it is to one endpoint and counts it; false when
    // the transport is not started, the key does not resolve, or the send
    // fails (a throttled status line per endpoint and errno, 2 s). Any thread.
    bool sendDataPOSIX(std::span<const uint8_t> datagram, const EndpointKey& endpointKey);

    // Send targets: the given set, or every endpoint the client added or
    // whose handshake was confirmed; ascending.
    std::vector<EndpointKey> targetEndpointKeys(const TargetSet& targets);
    BridgeRoute aggregatedRoute();
    std::optional<EndpointState> endpointState(const EndpointKey& key);
    size_t knownEndpointCount();
    // The local hosts offered as candidates (advertised, bound, or the best
    // local IPv4 address).
    std::vector<std::string> localCandidateHosts();
    // The port the socket is bound to; none while closed.
    std::optional<uint16_t> boundPort();

    // What the transport forgot or held back since it was made because
    // peers sent more than its tables keep. Any thread.
    struct PeerTableDrops {
        uint64_t forgottenEndpoints = 0;     // unsolicited endpoints beyond the 64 kept
        uint64_t forgottenAudioStreams = 0;  // streams whose last endpoint was no longer kept
        uint64_t forgottenStatusKeys = 0;    // throttle and once-only status keys
        uint64_t heldBackStatusLines = 0;    // lines held back while every kept key was busy
        friend bool operator==(const PeerTableDrops&, const PeerTableDrops&) = default;
    };
    PeerTableDrops peerTableDrops();

    // The timers' ticks, on the queue; a test may call them directly while
    // no other queue work runs (after waitForQueue()).
    void metricsTick();
    void tickHandshakeRetry();

    // The throttled report: at most one line per key per interval (seconds).
    void reportStatusThrottled(const std::string& message, const std::string& key, double interval);

    // Waits until every queued operation so far has run. Not from the queue.
    void waitForQueue();

private:
    struct EndpointKeyCacheEntry {
        sockaddr_storage addr{};
        socklen_t addrLen = 0;
        std::string host;
        uint16_t port = 0;
        // Always set: the receive callbacks take an optional key, and get
        // this one without a copy.
        std::optional<EndpointKey> key;
    };
    // An endpoint's accept keys in the order they are tried, each with the
    // opener that keeps its cipher context. Made on the queue when the keys
    // are installed and shared, so that the receive thread keeps the set it
    // is trying while an install replaces it; only the receive thread opens.
    struct AcceptKeys {
        std::vector<LinkKey> keys;
        std::vector<NativeFrameOpener> openers;
    };
    // Where the bytes being dispatched live, so that a delivered audio
    // packet can keep them without a copy: in a receive buffer (its lease,
    // given up to the first packet that keeps the bytes) or in a rebuilt
    // wire (moved into the packet); with neither, the packet gets a copy.
    struct HeldBytes {
        RecvBufferPool::Lease* lease = nullptr;
        std::vector<uint8_t>* wire = nullptr;
    };

    static std::vector<std::string> candidateHostsOf(const StartOptions& options);
    double nowSeconds() const;
    void runOnQueue(bool hop, const std::function<void()>& tick);
    void report(const std::string& message);
    void updateRoute();
    void reportRoute(BridgeRoute route);

    // What opening the socket has to tell the client, in this order, and
    // how it failed (nothing then stays open). Built with socketMutex_ held
    // and told once it is released, so that a callback may call back into
    // the transport.
    struct SocketOpening {
        std::optional<std::string> scopeLine;
        std::vector<DirectCandidate> candidates;
        std::string openLine;  // empty: the socket was open already, or failed
        std::optional<TransportSocketError> failure;
    };

    // Socket (native_direct_transport_socket.cpp).
    SocketOpening openPOSIXUDPSocket(uint16_t listenPort) REQUIRES(socketMutex_);
    // Raises the opening's lines and candidates, then throws its failure.
    void tellSocketOpening(const SocketOpening& opening);
    bool ensurePOSIXAudioSocket();
    void closePOSIXAudioSocket();
    std::string scopeEgress(int fd, const std::string& interfaceName);
    std::optional<PosixUDPEndpoint> posixEndpoint(const EndpointKey& key);
    bool sendOnSocket(const PosixUDPEndpoint& endpoint, std::span<const uint8_t> datagram, int& error);
    void reportScopedNoRoute(const EndpointKey& key, const std::string& interfaceName);

    ssize_t sendEncryptedPreparedAudioPOSIX(std::span<const uint8_t> combined, const PosixUDPEndpoint& endpoint);
    void recordAudioTxBytes(size_t bytes, const EndpointKey& key);
    bool scopedEgressBlocked(const EndpointKey& key, const PosixUDPEndpoint& endpoint);

    // Send path (native_direct_transport_send.cpp).
    void sendGeneric(std::span<const uint8_t> bytes, const TargetSet& to, bool countAsAudio);
    void sendPreparedAudioPOSIX(std::span<const uint8_t> data, const TargetSet& to);
    void sendPreparedTo(std::span<const uint8_t> data, const EndpointKey& key);
    void accumulateAudioForFEC(std::span<const uint8_t> data, const TargetSet& to, KorvelFECProfile negotiated,
                               int channelCount);
    uint32_t destinationIndex(const TargetSet& to, uint32_t fallback);
    KorvelHeaderFields headerFields(KorvelPacketType type, uint32_t sourceIndex, uint32_t destination) const;
    std::optional<LinkKey> sendKeyFor(const EndpointKey& key);

    // Receive (native_direct_transport_receive.cpp, _dispatch.cpp).
    // 0, or the error number with which the receive thread failed to start.
    int startPOSIXReceiveSource(int fd) REQUIRES(socketMutex_);
    void drainPOSIXUDPSocket();
    // The sender's cache entry, valid until the next call; null when its
    // address does not convert.
    const EndpointKeyCacheEntry* resolveEndpoint(const sockaddr_storage& storage, socklen_t length);
    void noteSender(const EndpointKeyCacheEntry& sender, size_t byteCount);
    // Drops the endpoint's resolved address and route probe.
    void forgetCachedRoutes(const EndpointKey& key);
    void classify(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey, HeldBytes held);
    std::shared_ptr<AcceptKeys> acceptKeysFor(const EndpointKey& key);
    void handleEncryptedFrame(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey);
    void dispatchInner(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey,
                       size_t wireByteCount, HeldBytes held);
    void dispatchAudio(std::span<const uint8_t> data, const KorvelPacketView& view,
                       const std::optional<EndpointKey>& endpointKey, size_t wireByteCount, HeldBytes held);
    SharedBytes keepBytes(std::span<const uint8_t> data, HeldBytes held);
    void dispatchControl(std::span<const uint8_t> data, const KorvelPacketView& view,
                         const std::optional<EndpointKey>& endpointKey);
    void dispatchParity(std::span<const uint8_t> data, const KorvelPacketView& view,
                        const std::optional<EndpointKey>& endpointKey);
    bool destinationAccepted(const KorvelPacketView& view);
    bool acceptsProductPolicy(const KorvelPacketView& view);
    void handleLatencyProbe(const NativeLatencyProbeMessage& message, const KorvelPacketView& view,
                            const std::optional<EndpointKey>& endpointKey);
    void reinjectRecoveredFECWires(std::vector<KorvelReceiveFEC::Recovered> wires,
                                   const std::optional<EndpointKey>& endpointKey);

    const Clock& clock_;

    // Guards the state below: held briefly, never across a callback, a
    // socket call or another lock.
    Lock receiveStateLock_;
    EndpointTable endpoints_ GUARDED_BY(receiveStateLock_);
    TransportByteCounters counters_ GUARDED_BY(receiveStateLock_);
    BridgeRoute lastReportedRoute_ GUARDED_BY(receiveStateLock_) = BridgeRoute::disconnected;
    std::map<EndpointKey, LinkKey> endpointEncryptionKeys_ GUARDED_BY(receiveStateLock_);
    std::map<EndpointKey, std::shared_ptr<AcceptKeys>> endpointAcceptKeys_ GUARDED_BY(receiveStateLock_);
    std::map<EndpointKey, int> decryptFailureCounts_ GUARDED_BY(receiveStateLock_);
    std::map<EndpointKey, uint32_t> endpointDestinationStreamIDs_ GUARDED_BY(receiveStateLock_);
    std::set<uint32_t> acceptedDestinationStreamIDs_ GUARDED_BY(receiveStateLock_);
    // A console hears a few dozen streams; a peer naming more is forgotten
    // by the stream heard from longest ago.
    static constexpr size_t maxFollowedAudioStreams = 1024;
    RecentKeyTable<uint32_t, EndpointKey> currentAudioEndpointByStream_ GUARDED_BY(receiveStateLock_){
        maxFollowedAudioStreams};
    std::optional<KorvelFECProfile> negotiatedFECProfile_ GUARDED_BY(receiveStateLock_);
    int fecTxChannelCount_ GUARDED_BY(receiveStateLock_) = 0;

    const NativeSecureFrame secureFrame_;
    // The profile offered in every control message sent.
    const KorvelFECProfile localFECProfile_ = KorvelFECProfile::standard();
    KorvelReceiveFEC receiveFEC_{512, 64};  // receive thread; reset by start()

    // The transmit FEC groups, fed by the prepared-audio sender and emptied
    // by stop().
    struct FECTxContext {
        TargetSet endpointKeys;
        uint32_t destinationIndex = 0;
        uint32_t sampleRate = 0;
        KorvelPacketStatus status;
    };
    Lock fecTxLock_;
    std::map<uint32_t, std::vector<KorvelTransmitFEC::SourceWire>> fecTxBuffer_ GUARDED_BY(fecTxLock_);
    std::map<uint32_t, uint32_t> fecTxGroupID_ GUARDED_BY(fecTxLock_);
    std::map<uint32_t, FECTxContext> fecTxContext_ GUARDED_BY(fecTxLock_);

    // Last scoped-route probe per endpoint, valid for 1 s.
    struct RouteProbe {
        RouteReadiness readiness = RouteReadiness::unknown;
        double at = 0;
    };
    Lock routeProbeLock_;
    std::map<EndpointKey, RouteProbe> routeProbeCache_ GUARDED_BY(routeProbeLock_);
    std::string boundInterfaceName_ GUARDED_BY(routeProbeLock_);  // set by start()

    // Configuration from start(), and the socket's life: open and close are
    // serialised by socketMutex_; sends hold fdLock_ shared while they use
    // the descriptor, close holds it exclusively.
    Lock socketMutex_;
    StartOptions options_ GUARDED_BY(socketMutex_);
    bool started_ GUARDED_BY(socketMutex_) = false;
    // Unchecked by the analysis: it guards no member, only the use of the
    // descriptor that socketFD_ (atomic, read without it) names.
    std::shared_mutex fdLock_;
    std::atomic<int> socketFD_{-1};
    std::unique_ptr<RealtimeWorkerThread> receiveWorker_ GUARDED_BY(socketMutex_);
    // Set while the receive worker is being stopped: its drain ends between
    // two datagrams instead of when the socket is empty.
    std::atomic<bool> receiveStopRequested_{false};

    RecvBufferPool receivePool_{receivePoolSlots, receiveSlotBytes};
    std::vector<EndpointKeyCacheEntry> endpointKeyCache_;  // receive thread; cleared with the worker stopped

    Lock addressCacheLock_;
    std::map<EndpointKey, PosixUDPEndpoint> posixAudioEndpoints_ GUARDED_BY(addressCacheLock_);

    StatusThrottle statusThrottle_;
    HandshakeRetrySchedule retrySchedule_;  // queue only

    // Declared last: destroyed first, so no tick or job outlives the state.
    SerialQueue queue_;
    RepeatingTimer metricsTimer_;
    RepeatingTimer handshakeRetryTimer_;
};

}  // namespace rudodivo::link
