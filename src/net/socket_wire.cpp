#include "net/socket_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "net/bind_error.h"
#include "net/net_log_category.h"
#include "net/peer_address.h"
#include "net/socket_option.h"
#include "platform/lock_guard.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

constexpr uint64_t fnvPrime = 1'099'511'628'211ull;
constexpr uint64_t laneHashStart = 0x14650FB0739D0383ull;

constexpr const char* readerLabel = "rudodivo.wire.read";
constexpr std::string_view writerLabelPrefix = "rudodivo.wire.write.";

// The name of an errno value ("EBADF"), or its number when it has none.
std::string errorName(int error)
{
    if (const char* name = strerrorname_np(error); name != nullptr) {
        return name;
    }
    return std::to_string(error);
}

}  // namespace

// The socket, closed when the last holder lets go: the wire while it is open,
// the reader for its whole loop, a writer for one batch.
struct SocketWire::SocketHandle {
    explicit SocketHandle(int descriptor) : fd(descriptor) {}
    ~SocketHandle() { ::close(fd); }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    // Wakes a reader blocked in a receive (and a writer blocked in a send);
    // afterwards the socket only returns empty results and errors.
    void shutDown() { ::shutdown(fd, SHUT_RDWR); }

    const int fd;
    // Set once the kernel refused to segment a run on this socket: from
    // then on its datagrams go one per send.
    std::atomic<bool> refusesSegmentation{false};
};

struct SocketWire::WriterLane {
    explicit WriterLane(std::size_t laneIndex) : index(laneIndex) {}

    const std::size_t index;
    // Guards the members marked (mutex). A plain std::mutex, not one the
    // analysis checks: sendReturning holds every lane's at once, a set of
    // locks the analysis cannot follow.
    std::mutex mutex;
    std::condition_variable condition;
    // Read between two chunks without the lane lock, so a stop takes effect
    // partway through a batch.
    std::atomic<bool> stopRequested{true};
    std::vector<OutboundDatagram> pending;  // (mutex)
    // Datagrams sent, kept for sendReturning's callers once one has called.
    std::vector<OutboundDatagram> returned;  // (mutex)
    bool keepsReturned = false;              // (mutex)
    bool shouldStop = true;                  // (mutex)
    bool isAsleep = false;                   // (mutex)
    std::size_t deepestPending = 0;          // (mutex)
    std::size_t droppedByBackpressure = 0;   // (mutex)
    NamedThread thread;                      // (wire's lifecycleMutex_)

    // Scratch of the writer thread for sendmmsg, and the failures of the
    // chunk being sent (counted into the wire's after each chunk).
    SendEntryGrouping entries;
    SendEntryGrouping::Failures chunkFailures;
    // The destination of each datagram of the batch being sent, by index;
    // AF_UNSPEC for a peer the wire does not know. Grows to the largest
    // batch and keeps its room.
    std::vector<sockaddr_in6> destinations;
};

// MARK: - Delivery class

WireDeliveryQoS wireDeliveryQoSFromValue(const char* value)
{
    struct Name {
        std::string_view text;
        WireDeliveryQoS qos;
    };
    // Each class by the nice value it runs at, and by the name earlier
    // deployments set.
    static constexpr Name names[] = {
        {"nice0", WireDeliveryQoS::userInitiated}, {"userInitiated", WireDeliveryQoS::userInitiated},
        {"nice2", WireDeliveryQoS::default_},      {"default", WireDeliveryQoS::default_},
        {"nice5", WireDeliveryQoS::utility},       {"utility", WireDeliveryQoS::utility},
    };
    const std::string_view text = value == nullptr ? std::string_view() : std::string_view(value);
    for (const Name& name : names) {
        if (text == name.text) {
            return name.qos;
        }
    }
    return WireDeliveryQoS::utility;
}

ThreadQoS threadQoS(WireDeliveryQoS qos)
{
    switch (qos) {
    case WireDeliveryQoS::default_:
        return ThreadQoS::default_;
    case WireDeliveryQoS::userInitiated:
        return ThreadQoS::userInitiated;
    case WireDeliveryQoS::utility:
        break;
    }
    return ThreadQoS::utility;
}

// MARK: - Construction

SocketWire::SocketWire(std::optional<std::string> localAddress, int maxAnonymousFlows,
                       std::shared_ptr<Executor> delivery, Options options)
    : localAddress_(std::move(localAddress)),
      maxAnonymousFlows_(maxAnonymousFlows),
      delivery_(std::move(delivery)),
      clock_(options.clock ? std::move(options.clock)
                           : std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {})),
      discardsInbound_(options.discardsInbound),
      staleAfterNanos_(options.staleDeliveryNanos),
      deliveryQoS_(threadQoS(options.deliveryQoS)),
      deliversOnReader_(options.deliversOnReader),
      segmentsRuns_(options.segmentsRuns),
      lock_(options.meterLockHolds),
      peers_(peerTableRoom)
{
    const std::size_t laneCount = std::clamp<std::size_t>(options.writerLanes, 1, writerLaneCount);
    for (std::size_t i = 0; i < laneCount; ++i) {
        lanes_.push_back(std::make_shared<WriterLane>(i));
    }
}

std::shared_ptr<SocketWire> SocketWire::create(uint16_t port, std::optional<std::string> localAddress,
                                               int maxAnonymousFlows, std::shared_ptr<Executor> delivery,
                                               Options options)
{
    std::shared_ptr<SocketWire> wire(
        new SocketWire(std::move(localAddress), maxAnonymousFlows, std::move(delivery), std::move(options)));
    LockGuard lifecycle(wire->lifecycleMutex_);
    wire->open(port);
    return wire;
}

SocketWire::~SocketWire() = default;

double SocketWire::nowSeconds() const
{
    return clock_->nowSeconds();
}

void SocketWire::open(uint16_t port)
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw BindError::udpBindFailed(port, EADDRNOTAVAIL);
    }
    auto socket = std::make_shared<SocketHandle>(fd);

    // IPv4 peers reach the socket as IPv4-mapped addresses. No SO_REUSEADDR:
    // on Linux it would let a second socket bind a port that is in use (UDP
    // has no TIME_WAIT to wait out), hiding a port conflict.
    setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    setIntOption(fd, IPPROTO_IPV6, IPV6_TCLASS, expeditedForwardingTos);
    setIntOption(fd, IPPROTO_IP, IP_TOS, expeditedForwardingTos);
    setIntOption(fd, SOL_SOCKET, SO_RCVBUF, socketBufferBytes);
    setIntOption(fd, SOL_SOCKET, SO_SNDBUF, socketBufferBytes);
    timeval receiveTimeout{};
    receiveTimeout.tv_sec = 0;
    receiveTimeout.tv_usec =
        static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(receivePollInterval).count());
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
    if (segmentsRuns_ && !SendEntryGrouping::kernelSegments(fd)) {
        socket->refusesSegmentation.store(true, std::memory_order_relaxed);
        logLine(LogLevel::notice, netLogCategory,
                "NET the kernel has no UDP segmentation for the media socket: sending one datagram per send");
    }

    // Linux reports twice the size it set aside (the rest is bookkeeping).
    BufferSizes granted;
    granted.requestedBytes = socketBufferBytes;
    granted.receiveBytes = readIntOption(fd, SOL_SOCKET, SO_RCVBUF) / 2;
    granted.sendBytes = readIntOption(fd, SOL_SOCKET, SO_SNDBUF) / 2;
    if (granted.receiveBytes < socketBufferBytes || granted.sendBytes < socketBufferBytes) {
        logLine(LogLevel::notice, netLogCategory,
                "NET socket buffers capped by the system: receive " + std::to_string(granted.receiveBytes) +
                    " bytes, send " + std::to_string(granted.sendBytes) + " bytes of " +
                    std::to_string(socketBufferBytes) + " asked (raise net.core.rmem_max / net.core.wmem_max)");
    }

    sockaddr_in6 bindAddress{};
    bindAddress.sin6_family = AF_INET6;
    bindAddress.sin6_port = htons(port);
    bindAddress.sin6_addr = in6addr_any;
    if (localAddress_) {
        const std::string withPort = *localAddress_ + (localAddress_->find(':') != std::string::npos ? ".0" : ":0");
        const std::optional<sockaddr_storage> local = PeerAddress::storage(withPort);
        if (!local) {
            throw BindError::udpBindFailed(port, EINVAL);
        }
        const sockaddr_storage mapped = PeerAddress::dualStackDestination(*local);
        sockaddr_in6 localIn6{};
        std::memcpy(&localIn6, &mapped, sizeof localIn6);
        bindAddress.sin6_addr = localIn6.sin6_addr;
        bindAddress.sin6_scope_id = localIn6.sin6_scope_id;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        const int error = errno != 0 ? errno : EADDRINUSE;
        throw BindError::udpBindFailed(port, error);
    }

    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0 && bound.ss_family == AF_INET6) {
        sockaddr_in6 boundIn6{};
        std::memcpy(&boundIn6, &bound, sizeof boundIn6);
        port_.store(ntohs(boundIn6.sin6_port), std::memory_order_release);
    } else {
        port_.store(port, std::memory_order_release);
    }

    {
        LockGuard guard(lock_);
        socket_ = socket;
        running_ = true;
        bufferSizes_ = granted;
    }

    std::weak_ptr<SocketWire> weak = weak_from_this();
    reader_ = NamedThread(
        readerLabel,
        [weak, socket] {
            if (auto self = weak.lock()) {
                self->readLoop(socket);
            }
        },
        ThreadQoS::userInitiated);

    for (auto& lane : lanes_) {
        startWriterLane(*lane);
    }
}

// MARK: - Callbacks

void SocketWire::setOnDatagram(DatagramHandler handler)
{
    callbacks_.setOnDatagram(std::move(handler));
}

void SocketWire::setOnDatagramBatch(DatagramBatchHandler handler)
{
    callbacks_.setOnDatagramBatch(std::move(handler));
}

void SocketWire::setOnLost(LostHandler handler)
{
    callbacks_.setOnLost(std::move(handler));
}

void SocketWire::setEstablishedPeers(EstablishedPeersHandler handler)
{
    callbacks_.setEstablishedPeers(std::move(handler));
}

SocketWire::EstablishedPeersHandler SocketWire::establishedPeers() const
{
    return callbacks_.establishedPeers();
}

// MARK: - Receive path

std::optional<std::string> SocketWire::nameAndRemember(const sockaddr_storage& address, const PeerKey& key)
{
    std::size_t grownSlots = 0;
    {
        LockGuard guard(lock_);
        if (PeerNameTable::Entry* hit = nameCache_.find(key); hit != nullptr && stillKnown(*hit)) {
            return hit->name;
        }
        grownSlots = nameCache_.grownSlotCount();
    }
    // A new peer. Its name, its table entries and, when the table of names
    // is to grow, its new storage are made without the lock (allocating may
    // mean faulting in fresh pages), so that the hold below only links them
    // in. Declared before the guard, what is not taken in (or is let go of)
    // is freed after the lock is released.
    std::string name = PeerAddress::text(address);
    if (name.empty()) {
        return std::nullopt;
    }
    KnownPeers::Newcomer newcomer = KnownPeers::prepare(name, address);
    std::string cached = name;
    PeerNameTable::Room room(grownSlots);
    LockGuard guard(lock_);
    // Known from here on, whether adopted now or under this name before.
    nameCache_.insert(key, cached, peers_.generation(), room);
    peers_.adopt(newcomer, nowSeconds());
    return name;
}

bool SocketWire::nameKnownSenders(const std::shared_ptr<SocketHandle>& socket, std::span<const PeerKey> senders,
                                  std::vector<InboundDatagram>& batch, std::span<bool> unknown, uint64_t& stamp)
{
    // The old array of a growth of the table of names, once its last entries
    // have moved, is freed here, after the lock is released.
    PeerNameTable::Room released;
    LockGuard guard(lock_);
    if (!running_ || socket_ != socket) {
        return false;
    }
    stamp = clock_->nowNanoseconds();
    // A growth's move goes on with every batch too, so that it ends soon
    // after the new senders stop coming.
    nameCache_.advanceGrowth(released);
    // Every sender's slot, then every name's text, is asked for before the
    // first is read: their misses overlap instead of following one another.
    std::array<PeerNameTable::Entry*, receiveBatchLimit> hits;
    nameCache_.findBatch(senders, std::span(hits.data(), senders.size()));
    for (std::size_t i = 0; i < senders.size(); ++i) {
        PeerNameTable::Entry* hit = hits[i];
        unknown[i] = hit == nullptr || !stillKnown(*hit);
        if (!unknown[i]) {
            // Into the entry's own buffer: no allocation once it has held a name.
            batch[i].address.assign(hit->name);
        }
    }
    return true;
}

bool SocketWire::stillKnown(PeerNameTable::Entry& cached) const
{
    if (cached.confirmedAt == peers_.generation()) {
        return true;
    }
    if (!peers_.contains(cached.name)) {
        return false;
    }
    cached.confirmedAt = peers_.generation();
    return true;
}

void SocketWire::readLoop(const std::shared_ptr<SocketHandle>& socket)
{
    const int fd = socket->fd;
    // One receive buffer per batch slot, reused for every datagram.
    std::vector<uint8_t> buffers(receiveBatchLimit * receiveBufferBytes, 0);
    std::array<sockaddr_storage, receiveBatchLimit> senders{};
    std::array<iovec, receiveBatchLimit> vectors{};
    std::array<mmsghdr, receiveBatchLimit> messages{};
    for (std::size_t i = 0; i < receiveBatchLimit; ++i) {
        vectors[i].iov_base = buffers.data() + i * receiveBufferBytes;
        vectors[i].iov_len = receiveBufferBytes;
    }
    // The senders of the batch's datagrams, in its order (their slots in
    // `senders` and their keys), and which of them the wire has not named yet.
    std::array<std::size_t, receiveBatchLimit> batchSlots{};
    std::array<PeerKey, receiveBatchLimit> batchKeys{};
    std::array<bool, receiveBatchLimit> unknown{};

    const auto stillMine = [&] {
        LockGuard guard(lock_);
        return running_ && socket_ == socket;
    };

    InboundEntryStash stash(receiveBatchLimit);
    std::vector<InboundDatagram> batch = inboundBatches_.take();
    // Handing batches over on the reader, the thread keeps the delivery
    // class from one batch to the next while datagrams are already waiting,
    // and returns to its own class only before it waits for the next: two
    // nice-value changes per wait rather than per batch.
    std::optional<ScopedThreadQoS> deliveryClass;
    for (;;) {
        for (std::size_t i = 0; i < receiveBatchLimit; ++i) {
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = nullptr;
            messages[i].msg_hdr.msg_controllen = 0;
            messages[i].msg_hdr.msg_flags = 0;
            messages[i].msg_len = 0;
        }
        // Waits (at most the receive time-out) for the first datagram, then
        // takes what is already waiting, up to a full batch; at the delivery
        // class it only takes what is waiting.
        const int flags = deliveryClass ? MSG_DONTWAIT : MSG_WAITFORONE;
        const int received = ::recvmmsg(fd, messages.data(), receiveBatchLimit, flags, nullptr);
        if (received < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (deliveryClass && (error == EAGAIN || error == EWOULDBLOCK)) {
                deliveryClass.reset();
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (stillMine()) {
                    continue;
                }
                return;
            }
            reportLost(socket, error);
            return;
        }
        std::size_t filled = 0;
        for (int i = 0; i < received; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            const msghdr& header = messages[slot].msg_hdr;
            // A shut-down socket answers with empty results that carry no sender.
            if (header.msg_namelen == 0) {
                continue;
            }
            const auto* bytes = static_cast<const uint8_t*>(header.msg_iov->iov_base);
            const std::size_t length = std::min<std::size_t>(messages[slot].msg_len, receiveBufferBytes);
            stash.entry(batch, filled).datagram.assign(bytes, bytes + length);
            batchSlots[filled] = slot;
            batchKeys[filled] = PeerKey::of(senders[slot]);
            ++filled;
        }
        uint64_t stamp = 0;
        if (!nameKnownSenders(socket, std::span(batchKeys.data(), filled), batch, unknown, stamp)) {
            return;
        }
        // New senders are named (and remembered) one by one; a sender
        // without a name is dropped, the rest keep their order.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < filled; ++i) {
            if (unknown[i]) {
                std::optional<std::string> name = nameAndRemember(senders[batchSlots[i]], batchKeys[i]);
                if (!name) {
                    continue;
                }
                batch[i].address = std::move(*name);
            }
            if (kept != i) {
                std::swap(batch[kept], batch[i]);
            }
            ++kept;
        }
        stash.trim(batch, kept);
        if (batch.empty() || discardsInbound_) {
            continue;
        }
        if (deliversOnReader_) {
            // Received just now: nothing to shed for its age. The batch's
            // storage stays the reader's and is refilled next time round.
            if (!deliveryClass) {
                deliveryClass.emplace(deliveryQoS_);
            }
            handOver(batch);
            continue;
        }
        std::weak_ptr<SocketWire> weak = weak_from_this();
        delivery_->async([weak, stamp, qos = deliveryQoS_, taken = std::move(batch)]() mutable {
            // The batch is handed over at the deployment's class whatever the
            // delivery thread's own.
            const ScopedThreadQoS scheduled(qos);
            if (auto self = weak.lock()) {
                self->deliver(stamp, taken);
                self->inboundBatches_.give(std::move(taken));
            }
        });
        batch = inboundBatches_.take();
    }
}

void SocketWire::reportLost(const std::shared_ptr<SocketHandle>& socket, int error)
{
    bool current = false;
    {
        LockGuard guard(lock_);
        current = running_ && socket_ == socket;
    }
    if (!current) {
        return;
    }
    if (const auto handler = callbacks_.onLost()) {
        (*handler)("UDP socket read failed: " + errorName(error));
    }
}

void SocketWire::deliver(uint64_t stamp, std::vector<InboundDatagram>& batch)
{
    const uint64_t age = clock_->nowNanoseconds() - stamp;
    if (age > staleAfterNanos_) {
        LockGuard guard(lock_);
        staleInbound_ += batch.size();
        return;
    }
    handOver(batch);
}

void SocketWire::handOver(std::vector<InboundDatagram>& batch)
{
    const auto [batchHandler, singleHandler] = callbacks_.datagramHandlers();
    if (batchHandler) {
        (*batchHandler)(batch);
    } else if (singleHandler) {
        for (auto& entry : batch) {
            (*singleHandler)(std::move(entry.datagram), entry.address);
        }
    }
}

// MARK: - Send path

std::size_t SocketWire::writerLaneIndex(std::string_view address, std::size_t laneCount)
{
    uint64_t h = laneHashStart;
    for (const char c : address) {
        h = (h ^ static_cast<uint8_t>(c)) * fnvPrime;
    }
    return static_cast<std::size_t>(h % static_cast<uint64_t>(laneCount));
}

std::size_t SocketWire::laneOf(const OutboundDatagram& datagram) const
{
    // A route's lane is its text's (a lane out of range is no route of this wire's).
    if (!datagram.route.empty() && datagram.route.lane < lanes_.size()) {
        return datagram.route.lane;
    }
    return writerLaneIndex(datagram.address, lanes_.size());
}

PeerRoute SocketWire::route(const std::string& address) const
{
    const std::size_t lane = writerLaneIndex(address, lanes_.size());
    LockGuard guard(lock_);
    const sockaddr_in6* known = peers_.destination(address);
    if (known == nullptr) {
        return {};
    }
    return PeerRoute{*known, peers_.generation(), static_cast<uint8_t>(lane)};
}

uint64_t SocketWire::routeGeneration() const
{
    LockGuard guard(lock_);
    return peers_.generation();
}

void SocketWire::send(Bytes datagram, const std::string& address)
{
    std::vector<OutboundDatagram> batch;
    batch.push_back(OutboundDatagram{address, std::move(datagram)});
    enqueue(std::move(batch));
}

SendResult SocketWire::send(std::vector<OutboundDatagram> batch)
{
    return enqueue(std::move(batch));
}

SendResult SocketWire::sendReturning(std::vector<OutboundDatagram>& batch)
{
    SendResult result;
    if (batch.empty()) {
        return result;
    }
    // The lane of each datagram, hashed once for both passes below (those
    // past the memo's room are hashed again).
    static_assert(writerLaneCount <= 256, "a lane index is kept in one byte");
    std::array<uint8_t, laneMemoRoom> laneMemo;
    const auto memoLaneOf = [&](std::size_t index) {
        return index < laneMemoRoom ? std::size_t{laneMemo[index]} : laneOf(batch[index]);
    };
    std::array<std::size_t, writerLaneCount> counts{};
    for (std::size_t d = 0; d < batch.size(); ++d) {
        const std::size_t lane = laneOf(batch[d]);
        if (d < laneMemoRoom) {
            laneMemo[d] = static_cast<uint8_t>(lane);
        }
        ++counts[lane];
    }
    // Every lane is held (in index order; a writer only ever holds its
    // own) while the batch is sorted out in one pass: no buckets are made,
    // each lane takes its datagrams whole or not at all, in their order, and
    // what a lane refuses stays in the batch.
    std::array<std::unique_lock<std::mutex>, writerLaneCount> guards;
    std::array<bool, writerLaneCount> accepted{};
    std::size_t returnable = 0;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        WriterLane& lane = *lanes_[i];
        guards[i] = std::unique_lock(lane.mutex);
        lane.keepsReturned = true;
        if (counts[i] == 0) {
            continue;
        }
        if (lane.shouldStop || lane.pending.size() + counts[i] > lanePendingLimit) {
            lane.droppedByBackpressure += counts[i];
            result.lost += static_cast<int>(counts[i]);
            continue;
        }
        accepted[i] = true;
        result.sent += static_cast<int>(counts[i]);
        returnable += counts[i];
    }
    std::size_t kept = 0;
    for (std::size_t d = 0; d < batch.size(); ++d) {
        OutboundDatagram& datagram = batch[d];
        const std::size_t i = memoLaneOf(d);
        if (accepted[i]) {
            lanes_[i]->pending.push_back(std::move(datagram));
        } else {
            if (&batch[kept] != &datagram) {
                batch[kept] = std::move(datagram);
            }
            ++kept;
        }
    }
    batch.resize(kept);
    // As many sent datagrams back as the lanes took: the batch never grows.
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        WriterLane& lane = *lanes_[i];
        while (returnable > 0 && !lane.returned.empty()) {
            batch.push_back(std::move(lane.returned.back()));
            lane.returned.pop_back();
            --returnable;
        }
    }
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        WriterLane& lane = *lanes_[i];
        const bool wake = accepted[i] && lane.isAsleep;
        if (accepted[i]) {
            lane.deepestPending = std::max(lane.deepestPending, lane.pending.size());
        }
        if (wake) {
            lane.isAsleep = false;
        }
        guards[i].unlock();
        if (wake) {
            lane.condition.notify_one();
        }
    }
    return result;
}

SendResult SocketWire::enqueue(std::vector<OutboundDatagram> batch)
{
    SendResult result;
    if (batch.empty()) {
        return result;
    }
    std::array<std::vector<OutboundDatagram>, writerLaneCount> buckets;
    if (batch.size() == 1) {
        buckets[laneOf(batch.front())] = std::move(batch);
    } else {
        for (auto& datagram : batch) {
            buckets[laneOf(datagram)].push_back(std::move(datagram));
        }
    }
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        auto& bucket = buckets[i];
        if (bucket.empty()) {
            continue;
        }
        WriterLane& lane = *lanes_[i];
        const int size = static_cast<int>(bucket.size());
        std::unique_lock guard(lane.mutex);
        // A lane takes a call's bucket whole or not at all.
        if (lane.shouldStop || lane.pending.size() + bucket.size() > lanePendingLimit) {
            lane.droppedByBackpressure += bucket.size();
            result.lost += size;
            continue;
        }
        if (lane.pending.empty()) {
            lane.pending.swap(bucket);
        } else {
            lane.pending.insert(lane.pending.end(), std::make_move_iterator(bucket.begin()),
                                std::make_move_iterator(bucket.end()));
        }
        lane.deepestPending = std::max(lane.deepestPending, lane.pending.size());
        result.sent += size;
        if (lane.isAsleep) {
            lane.isAsleep = false;
            guard.unlock();
            lane.condition.notify_one();
        }
    }
    return result;
}

void SocketWire::startWriterLane(WriterLane& lane)
{
    {
        std::lock_guard guard(lane.mutex);
        lane.pending.clear();
        lane.shouldStop = false;
        lane.isAsleep = false;
        lane.stopRequested.store(false, std::memory_order_release);
    }
    std::weak_ptr<SocketWire> weak = weak_from_this();
    std::shared_ptr<WriterLane> strongLane = lanes_[lane.index];
    lane.thread = NamedThread(
        std::string(writerLabelPrefix) + std::to_string(lane.index),
        [weak, strongLane] {
            if (auto self = weak.lock()) {
                self->writeLoop(*strongLane);
            }
        },
        ThreadQoS::userInitiated);
}

void SocketWire::writeLoop(WriterLane& lane)
{
    std::vector<OutboundDatagram> taken;
    for (;;) {
        bool stopNoted = false;
        {
            std::unique_lock guard(lane.mutex);
            // The last batch is done with: its datagrams go to the returned
            // ones while there is room and a sender takes them back.
            if (lane.keepsReturned) {
                for (auto& datagram : taken) {
                    if (lane.returned.size() >= returnedBound) {
                        break;
                    }
                    // Refilled for any peer: the route stays behind.
                    datagram.route = {};
                    lane.returned.push_back(std::move(datagram));
                }
            }
            taken.clear();
            while (lane.pending.empty() && !lane.shouldStop) {
                lane.isAsleep = true;
                lane.condition.wait(guard);
            }
            lane.isAsleep = false;
            taken.swap(lane.pending);
            stopNoted = lane.shouldStop;
        }
        if (stopNoted && taken.empty()) {
            return;
        }
        if (lane.stopRequested.load(std::memory_order_acquire)) {
            return;
        }
        const std::shared_ptr<SocketHandle> socket = resolveDestinations(lane, taken);
        if (!socket) {
            continue;
        }
        const bool completed = writeBatch(lane, taken, *socket);
        if (!completed || stopNoted) {
            return;
        }
    }
}

std::shared_ptr<SocketWire::SocketHandle> SocketWire::resolveDestinations(WriterLane& lane,
                                                                          const std::vector<OutboundDatagram>& batch)
{
    lane.destinations.resize(batch.size());
    LockGuard guard(lock_);
    if (!socket_) {
        return nullptr;
    }
    const uint64_t generation = peers_.generation();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].route.generation == generation) {
            lane.destinations[i] = batch[i].route.destination;
            continue;
        }
        const sockaddr_in6* known = peers_.destination(batch[i].address);
        if (known != nullptr) {
            lane.destinations[i] = *known;
        } else {
            lane.destinations[i].sin6_family = AF_UNSPEC;
        }
    }
    return socket_;
}

bool SocketWire::writeBatch(WriterLane& lane, std::vector<OutboundDatagram>& batch, SocketHandle& socket)
{
    SendEntryGrouping& entries = lane.entries;
    entries.setCoalescing(segmentsRuns_ && !socket.refusesSegmentation.load(std::memory_order_relaxed));
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const sockaddr_in6& destination = lane.destinations[i];
        if (destination.sin6_family == AF_UNSPEC) {
            continue;  // never heard from, or forgotten
        }
        const Bytes& datagram = batch[i].datagram;
        if (entries.add(destination, datagram)) {
            continue;
        }
        if (lane.stopRequested.load(std::memory_order_acquire)) {
            entries.clear();
            return false;
        }
        flushChunk(lane, socket);
        entries.add(destination, datagram);
    }
    if (!entries.empty()) {
        if (lane.stopRequested.load(std::memory_order_acquire)) {
            entries.clear();
            return false;
        }
        flushChunk(lane, socket);
    }
    return true;
}

void SocketWire::flushChunk(WriterLane& lane, SocketHandle& socket)
{
    if (lane.entries.send(socket.fd, lane.stopRequested, lane.chunkFailures)) {
        lane.entries.setCoalescing(false);
        if (!socket.refusesSegmentation.exchange(true, std::memory_order_relaxed)) {
            logLine(LogLevel::notice, netLogCategory,
                    "NET the kernel refuses UDP segmentation on the media socket: sending one datagram per send");
        }
    }
    if (lane.chunkFailures.empty()) {
        return;
    }
    {
        LockGuard guard(lock_);
        for (const auto& [error, count] : lane.chunkFailures) {
            writeFailures_[error] += count;
        }
    }
    lane.chunkFailures.clear();
}

// MARK: - Flows

int SocketWire::flowCount() const
{
    LockGuard guard(lock_);
    return static_cast<int>(peers_.size());
}

int SocketWire::anonymousFlowCount(const PeerSet& established) const
{
    LockGuard guard(lock_);
    return static_cast<int>(peers_.countAnonymous(established));
}

void SocketWire::reapAnonymousFlows(double olderThanSeconds, const PeerSet& established)
{
    LockGuard reaping(reapMutex_);
    const std::size_t cap = static_cast<std::size_t>(std::max(maxAnonymousFlows_, 0));
    std::optional<KnownPeers::Reap> reap;
    for (;;) {
        {
            LockGuard guard(lock_);
            if (!reap) {
                reap = peers_.planReap(nowSeconds() - olderThanSeconds, cap, established);
            }
            // The names go with their peers, in this hold of the lock.
            const bool complete =
                peers_.reapSlice(*reap, established, reapSlicePeers, [this](const KnownPeers::Peer& peer) {
                    lock_.assertHeld();
                    nameCache_.erase(PeerKey::of(peer.address));
                });
            if (complete) {
                return;
            }
        }
        std::this_thread::sleep_for(reapSlicePause);
    }
}

// MARK: - Rebind and stop

void SocketWire::countJoinTimeout()
{
    LockGuard guard(lock_);
    ++joinTimeouts_;
}

bool SocketWire::stopWriterLanes(std::chrono::steady_clock::time_point deadline)
{
    for (auto& lane : lanes_) {
        lane->stopRequested.store(true, std::memory_order_release);
        {
            std::lock_guard guard(lane->mutex);
            lane->shouldStop = true;
            lane->pending.clear();
        }
        lane->condition.notify_all();
    }
    bool allEnded = true;
    for (auto& lane : lanes_) {
        if (!lane->thread.joinable()) {
            continue;
        }
        const auto remaining =
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        if (!lane->thread.joinFor(remaining)) {
            countJoinTimeout();
            allEnded = false;
        }
    }
    return allEnded;
}

void SocketWire::rebind()
{
    LockGuard lifecycle(lifecycleMutex_);
    uint16_t port = port_.load(std::memory_order_acquire);
    if (stopped_) {
        throw BindError::udpBindFailed(port, EBADF);
    }
    std::shared_ptr<SocketHandle> socket;
    {
        LockGuard guard(lock_);
        socket = std::move(socket_);
        socket_.reset();
        running_ = false;
        // Routes resolved for the old socket are not used with the new one.
        peers_.advanceGeneration();
    }
    const auto deadline = std::chrono::steady_clock::now() + joinDeadline;
    for (auto& lane : lanes_) {
        lane->stopRequested.store(true, std::memory_order_release);
    }
    if (socket) {
        socket->shutDown();
    }
    const bool allEnded = stopWriterLanes(deadline);
    if (reader_.joinable()) {
        const auto remaining =
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        if (!reader_.joinFor(remaining)) {
            countJoinTimeout();
            throw BindError::udpBindFailed(port, ETIMEDOUT);
        }
    }
    reader_ = NamedThread();
    if (!allEnded) {
        throw BindError::udpBindFailed(port, ETIMEDOUT);
    }
    // Every thread that used the old socket has ended: letting go of it here
    // closes it, so the port is free for the new one.
    socket.reset();
    open(port);
}

void SocketWire::stop()
{
    LockGuard lifecycle(lifecycleMutex_);
    stopped_ = true;
    std::shared_ptr<SocketHandle> socket;
    {
        LockGuard guard(lock_);
        running_ = false;
        socket = std::move(socket_);
        socket_.reset();
        peers_.clear();
        nameCache_.clear();
    }
    for (auto& lane : lanes_) {
        lane->stopRequested.store(true, std::memory_order_release);
    }
    if (socket) {
        socket->shutDown();
    }
    // A thread still holding the socket keeps it open until it ends.
    socket.reset();
    const auto deadline = std::chrono::steady_clock::now() + joinDeadline;
    stopWriterLanes(deadline);
    if (reader_.joinable()) {
        const auto remaining =
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        if (!reader_.joinFor(remaining)) {
            countJoinTimeout();
            return;
        }
    }
    reader_ = NamedThread();
}

// MARK: - Diagnostics

std::string SocketWire::backlogSummary() const
{
    std::size_t stale = 0;
    std::size_t timeouts = 0;
    {
        LockGuard guard(lock_);
        stale = staleInbound_;
        timeouts = joinTimeouts_;
    }
    std::size_t peak = 0;
    std::size_t dropped = 0;
    for (const auto& lane : lanes_) {
        std::lock_guard guard(lane->mutex);
        peak += lane->deepestPending;
        dropped += lane->droppedByBackpressure;
    }
    return "queue peak " + std::to_string(peak) + " dropped " + std::to_string(dropped) + " staleIn " +
           std::to_string(stale) + " joinTimeouts " + std::to_string(timeouts);
}

std::string SocketWire::writeFailureSummary() const
{
    return formatWriteFailures(writeFailures());
}

std::string SocketWire::formatWriteFailures(const std::map<int, std::size_t>& failures)
{
    std::string text;
    for (const auto& [error, count] : failures) {
        if (!text.empty()) {
            text += ' ';
        }
        text += "errno" + std::to_string(error) + "\xC3\x97" + std::to_string(count);
    }
    return text;
}

MeteredLock::Holds SocketWire::lockHolds() const
{
    return lock_.holds();
}

SocketWire::BufferSizes SocketWire::bufferSizes() const
{
    LockGuard guard(lock_);
    return bufferSizes_;
}

std::size_t SocketWire::returnedDatagramCount() const
{
    std::size_t count = 0;
    for (const auto& lane : lanes_) {
        std::lock_guard guard(lane->mutex);
        count += lane->returned.size();
    }
    return count;
}

bool SocketWire::writersIdle() const
{
    for (const auto& lane : lanes_) {
        std::lock_guard guard(lane->mutex);
        if (!lane->isAsleep || !lane->pending.empty()) {
            return false;
        }
    }
    return true;
}

SocketWire::LaneCounters SocketWire::laneCounters(std::size_t lane) const
{
    WriterLane& writer = *lanes_.at(lane);
    std::lock_guard guard(writer.mutex);
    return LaneCounters{writer.deepestPending, writer.droppedByBackpressure};
}

std::size_t SocketWire::staleInboundCount() const
{
    LockGuard guard(lock_);
    return staleInbound_;
}

std::size_t SocketWire::joinTimeoutCount() const
{
    LockGuard guard(lock_);
    return joinTimeouts_;
}

std::map<int, std::size_t> SocketWire::writeFailures() const
{
    LockGuard guard(lock_);
    return writeFailures_;
}

}  // namespace rudodivo
