#pragma once

// The default media wire: one dual-stack IPv6 UDP socket, a reader thread that
// receives datagrams in batches and hands them to the engine (through its
// serial queue, or on the reader itself), and writer lanes (two unless the
// options say one), each with a thread of its own, that send.
//
// A datagram can only be sent to a peer the wire has heard from: the send
// path looks each destination text up in the table of known peers, which the
// reader fills, unless the datagram carries a route (route()) that is still
// current. Datagrams for one peer always leave through the same lane, in the
// order they were queued; a run of them with equal lengths leaves as one UDP
// GSO send where the kernel allows (SendEntryGrouping).
//
// Ownership: the wire lives in a shared_ptr. Its reader and writer threads
// hold it strongly while they run, so a thread that outlives stop()'s
// deadline never touches a destroyed wire; the socket itself is closed only
// once no thread uses it any more, so its descriptor number cannot be reused
// under a thread that still holds it.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/inbound_batch_pool.h"
#include "net/known_peers.h"
#include "net/media_wire.h"
#include "net/metered_lock.h"
#include "net/peer_name_table.h"
#include "net/send_entry_grouping.h"
#include "net/wire_callbacks.h"
#include "platform/clock.h"
#include "platform/executor.h"
#include "platform/lock.h"
#include "platform/named_thread.h"

namespace rudodivo {

// How urgently received batches are handed to the engine (KORVEL_WIRE_QOS):
// the delivery executor's thread runs each delivery at this class (its nice
// value, see ScopedThreadQoS) and returns to its own afterwards.
enum class WireDeliveryQoS {
    default_,       // nice 2: between user-initiated and utility
    userInitiated,  // nice 0: as urgent as the wire's own threads
    utility         // nice 5: less urgent than the engine's queue (the default)
};

// "nice0" (or "userInitiated"), "nice2" (or "default") and "nice5" (or
// "utility") name their class by its nice value; anything else, and no value
// (nullptr), is nice5.
WireDeliveryQoS wireDeliveryQoSFromValue(const char* value);
// The thread class a delivery runs at.
ThreadQoS threadQoS(WireDeliveryQoS qos);

// A received batch that waited longer than this for the delivery queue is
// dropped: its voice would play late, and a queue that far behind must shed.
inline constexpr uint64_t defaultStaleDeliveryNanos = 100'000'000;

// Writer lanes of a socket wire unless its options say otherwise.
inline constexpr std::size_t defaultWriterLanes = 2;

// How a socket wire is made beyond its port and address (see SocketWire::create).
struct SocketWireOptions {
    // Writer lanes, each a thread that sends on the one socket: 1 or
    // SocketWire::writerLaneCount (other values are taken as the nearer).
    // Each lane holds at most SocketWire::lanePendingLimit datagrams.
    std::size_t writerLanes = defaultWriterLanes;
    // Stamps delivery batches and first-heard times (the system clock when empty).
    std::shared_ptr<const Clock> clock;
    // Drop received batches instead of delivering them (KORVEL_WIRE_DISCARD).
    bool discardsInbound = false;
    // The class deliveries run at (KORVEL_WIRE_QOS).
    WireDeliveryQoS deliveryQoS = WireDeliveryQoS::utility;
    // Hand each batch to the handler on the reader thread itself (at the
    // delivery class, returning to the reader's own before it waits for the
    // next datagram) instead of posting
    // it to the delivery executor: a thread wake-up less per batch, for a
    // handler that takes its own locks and needs no particular thread. The
    // batches still reach it one at a time, in the order received.
    bool deliversOnReader = false;
    // Measures every hold of the wire's lock (see SocketWire::lockHolds()).
    bool meterLockHolds = false;
    // How long a received batch may wait for the delivery queue; tests on a
    // slow (sanitized, loaded) machine allow more, so no datagram they send
    // once is shed.
    uint64_t staleDeliveryNanos = defaultStaleDeliveryNanos;
    // Send each run of consecutive datagrams to one peer with equal lengths
    // (the last may be shorter) as one UDP GSO send (SendEntryGrouping),
    // until the kernel refuses it on the socket; the peer receives the same
    // datagrams in the same order either way.
    bool segmentsRuns = true;
};

class SocketWire final : public MediaWire, public std::enable_shared_from_this<SocketWire> {
public:
    // The most writer lanes a wire has (SocketWireOptions::writerLanes).
    static constexpr std::size_t writerLaneCount = defaultWriterLanes;
    // Datagrams that may wait to be sent, over all lanes.
    static constexpr std::size_t backlogBound = 30'000;
    static constexpr std::size_t lanePendingLimit = (backlogBound + writerLaneCount - 1) / writerLaneCount;
    // Sent datagrams a lane keeps for sendReturning's callers, at most: a
    // tick of a full house (a thousand consoles' audio and parity) with
    // room to spare, without holding more than a few megabytes.
    static constexpr std::size_t returnedBound = 4096;
    // Datagrams of one sendReturning call whose lanes are hashed only once:
    // more than a tick of a full house sends through one call.
    static constexpr std::size_t laneMemoRoom = 4096;
    // Datagrams handed from the reader to the delivery queue in one hop.
    static constexpr std::size_t receiveBatchLimit = 32;
    // Longer datagrams are cut to this size.
    static constexpr std::size_t receiveBufferBytes = 4096;
    // A batch that waited longer than this for the delivery queue is dropped
    // (unless the options say otherwise).
    static constexpr uint64_t staleDeliveryNanos = defaultStaleDeliveryNanos;
    // How long rebind() and stop() wait for the wire's threads.
    static constexpr std::chrono::seconds joinDeadline{2};
    // Socket buffers asked for in each direction; the system may grant less.
    static constexpr int socketBufferBytes = 4 * 1024 * 1024;
    // How long a blocked receive waits before the reader looks at the wire again.
    static constexpr std::chrono::milliseconds receivePollInterval{200};
    // DSCP 46 (expedited forwarding) in the traffic class / type-of-service byte.
    static constexpr int expeditedForwardingTos = 0xB8;
    // Most peers one hold of the wire's lock forgets while reaping, so that
    // the reader and the writers wait well under a millisecond for a reap
    // of thousands of peers (forgetting one costs a few hundred ns, several
    // times that on a busy machine).
    static constexpr std::size_t reapSlicePeers = 128;
    // Peers the table of known peers holds without growing. It grows by
    // rebuilding its index under the wire's lock, which for tens of
    // thousands of peers takes milliseconds; with this room a flood of that
    // many distinct sources between two reaps (5 s apart) never makes the
    // reader do it. Costs 8 bytes per peer. (The senders' names are kept
    // flat, sized to the peers: PeerNameTable grows into storage made
    // without the lock and moves its entries over a slice at a time.)
    static constexpr std::size_t peerTableRoom = 32'768;
    // The pause between two slices of a reap. The lock is not fair: taken
    // again at once, it would keep the threads waiting for it waiting.
    static constexpr std::chrono::microseconds reapSlicePause{50};

    using Options = SocketWireOptions;

    // What the system granted for the socket buffers (Linux caps them at
    // net.core.rmem_max / wmem_max unless raised).
    struct BufferSizes {
        int requestedBytes = 0;
        int receiveBytes = 0;
        int sendBytes = 0;
    };

    struct LaneCounters {
        std::size_t deepestPending = 0;
        std::size_t droppedByBackpressure = 0;
    };

    // Opens the socket on `port` (0: the system chooses) and starts the reader
    // and the writers. `localAddress` is a numeric host ("10.0.0.5",
    // "fe80::1%eth0") or none for every interface. Received batches are
    // delivered on `delivery` (on the reader when options.deliversOnReader).
    // Throws BindError (udpBindFailed).
    static std::shared_ptr<SocketWire> create(uint16_t port, std::optional<std::string> localAddress,
                                              int maxAnonymousFlows, std::shared_ptr<Executor> delivery,
                                              Options options = {});

    // Closes nothing and stops nothing: the owner calls stop() first.
    ~SocketWire() override;

    SocketWire(const SocketWire&) = delete;
    SocketWire& operator=(const SocketWire&) = delete;

    // MediaWire
    uint16_t port() const override { return port_.load(std::memory_order_acquire); }
    void setOnDatagram(DatagramHandler handler) override;
    void setOnDatagramBatch(DatagramBatchHandler handler) override;
    void setOnLost(LostHandler handler) override;
    void setEstablishedPeers(EstablishedPeersHandler handler) override;
    void send(Bytes datagram, const std::string& address) override;
    // `lost` counts the datagrams a full or stopped lane refused.
    SendResult send(std::vector<OutboundDatagram> batch) override;
    // The same, moving the datagrams straight into the lanes; a lane's
    // writer keeps every datagram it has sent (up to returnedBound) and the
    // next call of any sender takes them back into its batch.
    SendResult sendReturning(std::vector<OutboundDatagram>& batch) override;
    // Resolved under the wire's lock; stale once a peer is forgotten or the
    // socket replaced (then the datagram's text is looked up instead).
    PeerRoute route(const std::string& address) const override;
    uint64_t routeGeneration() const override;
    void rebind() override;
    void stop() override;
    int flowCount() const override;
    int anonymousFlowCount(const PeerSet& established) const override;
    void reapAnonymousFlows(double olderThanSeconds, const PeerSet& established) override;

    // "queue peak <n> dropped <n> staleIn <n> joinTimeouts <n>".
    std::string backlogSummary() const;
    // "errno105×12 errno113×3" (ascending error numbers), "" without failures.
    std::string writeFailureSummary() const;
    // The text of writeFailureSummary() for a map of error numbers to counts.
    static std::string formatWriteFailures(const std::map<int, std::size_t>& failures);

    // The lane that carries every datagram for `address`: FNV-1a (64-bit) of
    // its UTF-8 bytes from a fixed start value, modulo the lane count.
    static std::size_t writerLaneIndex(std::string_view address, std::size_t laneCount = writerLaneCount);
    // The writer lanes of this wire.
    std::size_t laneCount() const { return lanes_.size(); }

    BufferSizes bufferSizes() const;
    LaneCounters laneCounters(std::size_t lane) const;
    // Sent datagrams the lanes hold for sendReturning's callers now.
    std::size_t returnedDatagramCount() const;
    // Whether every writer has sent all it was given and waits for more:
    // what it sent is then among the returned datagrams (while there is
    // room), not still on its way back. The count above alone cannot tell,
    // as datagrams of earlier batches may make it up.
    bool writersIdle() const;
    std::size_t staleInboundCount() const;
    std::size_t joinTimeoutCount() const;
    std::map<int, std::size_t> writeFailures() const;
    // The callback that tells established peers, as the engine set it (the
    // socket wire never calls it itself).
    EstablishedPeersHandler establishedPeers() const;
    // The holds of the wire's lock so far, by any thread; all zero unless
    // the wire was made with meterLockHolds.
    MeteredLock::Holds lockHolds() const;

private:
    struct SocketHandle;
    struct WriterLane;

    SocketWire(std::optional<std::string> localAddress, int maxAnonymousFlows, std::shared_ptr<Executor> delivery,
               Options options);

    double nowSeconds() const;

    void open(uint16_t port) REQUIRES(lifecycleMutex_);
    void startWriterLane(WriterLane& lane) REQUIRES(lifecycleMutex_);
    bool stopWriterLanes(std::chrono::steady_clock::time_point deadline) REQUIRES(lifecycleMutex_);
    void countJoinTimeout();

    void readLoop(const std::shared_ptr<SocketHandle>& socket);
    // Names the first `count` datagrams of `batch` after their senders, in
    // one hold of the lock, and takes the time they are stamped with; false
    // when `socket` is no longer the wire's. Senders the wire does not know
    // yet are flagged in `unknown` and left for nameAndRemember().
    bool nameKnownSenders(const std::shared_ptr<SocketHandle>& socket, std::span<const PeerKey> senders,
                          std::vector<InboundDatagram>& batch, std::span<bool> unknown, uint64_t& stamp);
    std::optional<std::string> nameAndRemember(const sockaddr_storage& address, const PeerKey& key);
    // Whether a cached name is still in the table of known peers.
    bool stillKnown(PeerNameTable::Entry& cached) const REQUIRES(lock_);
    // Drops `batch` when it waited too long since `stamp`, else hands it over.
    void deliver(uint64_t stamp, std::vector<InboundDatagram>& batch);
    // Calls the batch handler, or the single-datagram handler per datagram.
    void handOver(std::vector<InboundDatagram>& batch);
    void reportLost(const std::shared_ptr<SocketHandle>& socket, int error);

    SendResult enqueue(std::vector<OutboundDatagram> batch);
    void writeLoop(WriterLane& lane);
    // The lane of a datagram: its route's, else its text's.
    std::size_t laneOf(const OutboundDatagram& datagram) const;
    // Takes every destination of `batch` from its route where the route is
    // of the current generation, else from the table of known peers, in one
    // hold of the lock; none while the socket is closed.
    std::shared_ptr<SocketHandle> resolveDestinations(WriterLane& lane, const std::vector<OutboundDatagram>& batch);
    // False when a stop was requested partway through.
    bool writeBatch(WriterLane& lane, std::vector<OutboundDatagram>& batch, SocketHandle& socket);
    // Sends the lane's chunk; remembers on `socket` a refusal to segment.
    void flushChunk(WriterLane& lane, SocketHandle& socket);

    const std::optional<std::string> localAddress_;
    const int maxAnonymousFlows_;
    const std::shared_ptr<Executor> delivery_;
    const std::shared_ptr<const Clock> clock_;
    const bool discardsInbound_;
    const uint64_t staleAfterNanos_;
    const ThreadQoS deliveryQoS_;
    const bool deliversOnReader_;
    const bool segmentsRuns_;
    std::atomic<uint16_t> port_{0};

    mutable MeteredLock lock_;
    KnownPeers peers_ GUARDED_BY(lock_);
    PeerNameTable nameCache_ GUARDED_BY(lock_);
    std::shared_ptr<SocketHandle> socket_ GUARDED_BY(lock_);  // none while closed
    bool running_ GUARDED_BY(lock_) = false;
    std::size_t staleInbound_ GUARDED_BY(lock_) = 0;
    std::size_t joinTimeouts_ GUARDED_BY(lock_) = 0;
    std::map<int, std::size_t> writeFailures_ GUARDED_BY(lock_);
    BufferSizes bufferSizes_ GUARDED_BY(lock_);

    WireCallbacks callbacks_;
    InboundBatchPool inboundBatches_{receiveBatchLimit};

    // One reap at a time: each settles what it forgets when it begins.
    Lock reapMutex_;

    // Serialises rebind() and stop(); guards the thread objects.
    Lock lifecycleMutex_;
    bool stopped_ GUARDED_BY(lifecycleMutex_) = false;
    NamedThread reader_ GUARDED_BY(lifecycleMutex_);
    // 1 to writerLaneCount lanes, made with the wire.
    std::vector<std::shared_ptr<WriterLane>> lanes_;
};

}  // namespace rudodivo
