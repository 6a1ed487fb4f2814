/*
 * Runs a UDP listener as three cooperating parts: a reader thread, the per-peer flows it fills,
 * and an executor queue on which user callbacks run. start() binds the socket and launches
 * readLoop, which polls, reads batches through receiveRounds and passes each datagram to route,
 * and from there to deliver on the sender's flow. Listener, reader and queue tasks share one Core,
 * while flows refer to it weakly. cancel() empties the flow table and wakes the reader, and the
 * socket closes when its last holder releases it. User handlers and completions are posted to the
 * queue and called with no lock held.
 */
#include "net/udp_flow_listener.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "net/local_address_watch.h"
#include "net/peer_address.h"
#include "net/socket_option.h"

namespace rudodivo {

namespace {

// The sender of a datagram as the demultiplexer keys it.
struct EndpointKey {
    // IPv4 peers fit here too, because the dual-stack socket reports them as IPv4-mapped IPv6
    // addresses.
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;
    uint32_t scope = 0;
    friend bool operator==(const EndpointKey&, const EndpointKey&) = default;
};

struct EndpointKeyHash {
    // Reads the address as two 64-bit words and mixes them in turn. For an IPv4-mapped peer the
    // first word is 0, so h starts at 0 and becomes b plus the constant; peers then differ through
    // b, which holds the IPv4 bytes.
    std::size_t operator()(const EndpointKey& key) const noexcept
    {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, key.address.data(), 8);
        std::memcpy(&b, key.address.data() + 8, 8);
        uint64_t h = a * 0x9E3779B97F4A7C15ull;
        h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        // The shift leaves the low 16 bits to the port, so scope and port never overlap: scope 2
        // with a stored port value of 5004 gives 136076.
        h ^= (static_cast<uint64_t>(key.scope) << 16 | key.port) + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

// The port stays in network byte order, which is enough because keys are only compared with each
// other. The flow label is left out, so a peer that changes it still maps to the same flow.
EndpointKey keyOf(const sockaddr_in6& endpoint)
{
    EndpointKey key;
    std::memcpy(key.address.data(), endpoint.sin6_addr.s6_addr, 16);
    key.port = endpoint.sin6_port;
    key.scope = endpoint.sin6_scope_id;
    return key;
}

// Receive errors that come from the network (an ICMP report on an earlier
// send, a full buffer) rather than from the socket itself.
bool isTransientReceiveError(int error)
{
    switch (error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ECONNRESET:
    case ENOBUFS:
    case ENOMEM:
    case EMSGSIZE:
    case EPROTO:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

// Bind errors that mean the address or network is not there (yet), which
// the listener reports as waiting rather than failed.
bool meansNoNetwork(int error)
{
    return error == EADDRNOTAVAIL || error == ENETDOWN || error == ENETUNREACH || error == ENODEV;
}

}  // namespace

// The socket, closed when its last holder lets go: the listener while it
// runs, the reader for its whole loop, a sender for one datagram. Closing
// reports the listener cancelled, so "cancelled" means the port is free.
struct FlowListenerSocket {
    // Takes ownership of the descriptor; nothing else may close it from here on.
    FlowListenerSocket(int descriptor, std::function<void()> closed) : fd(descriptor), onClosed(std::move(closed)) {}
    ~FlowListenerSocket()
    {
        ::close(fd);
        // Runs after the close, on whichever thread dropped the last reference, so the callback
        // must not assume it is on the reader or the queue.
        if (onClosed) {
            onClosed();
        }
    }
    // A copy would close the same descriptor twice; holders share one object through shared_ptr
    // instead.
    FlowListenerSocket(const FlowListenerSocket&) = delete;
    FlowListenerSocket& operator=(const FlowListenerSocket&) = delete;

    const int fd;
    std::function<void()> onClosed;
};

// State that outlives the listener object while the reader still runs. The table owns its flows
// strongly and the flows point back weakly, so the two don't keep each other alive.
struct UdpFlow::Core : std::enable_shared_from_this<UdpFlow::Core> {
    Core(UdpFlowListener::Parameters parameters, sockaddr_in6 bindAddress, std::shared_ptr<Executor> queue)
        : parameters(std::move(parameters)),
          bindAddress(bindAddress),
          queue(std::move(queue)),
          wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~Core()
    {
        // eventfd may have failed and left -1, which poll ignores and which must not be closed.
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }

    // The queued task holds the core weakly, so a pending report doesn't prolong its life; if the
    // core is gone by then, the report is dropped.
    void postState(UdpFlowListener::State state, int error)
    {
        std::weak_ptr<Core> weak = weak_from_this();
        queue->async([weak, state, error] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            UdpFlowListener::StateHandler handler;
            {
                std::lock_guard guard(self->lock);
                // Copied under the lock and called after it is released, so a handler may call
                // setStateHandler or cancel without deadlocking.
                handler = self->stateHandler;
            }
            if (handler) {
                handler(state, error);
            }
        });
    }

    std::shared_ptr<FlowListenerSocket> currentSocket()
    {
        // Returns a counted reference, so the descriptor stays open while the caller uses it, even
        // if cancel() runs meanwhile.
        std::lock_guard guard(lock);
        return socket;
    }

    // `addressWatch` may be null (bound to every address, or no routing
    // socket).
    void readLoop(const std::shared_ptr<FlowListenerSocket>& handle, LocalAddressWatch* addressWatch);
    // False when the listener failed and the loop must end.
    bool receiveRounds(int fd, std::vector<uint8_t>& buffers,
                       std::array<sockaddr_in6, UdpFlowListener::receiveBatchLimit>& senders,
                       std::array<iovec, UdpFlowListener::receiveBatchLimit>& vectors,
                       std::array<mmsghdr, UdpFlowListener::receiveBatchLimit>& messages);
    void route(const sockaddr_in6& sender, Bytes datagram);
    void drainErrorQueue(int fd);
    void failFlow(const sockaddr_in6& endpoint, int error);
    void forget(const UdpFlow& flow);

    const UdpFlowListener::Parameters parameters;
    const sockaddr_in6 bindAddress;
    const std::shared_ptr<Executor> queue;
    // Written by cancel() and never read back, so once signalled it stays readable and the reader
    // can't miss the cancel, even when it is busy outside poll.
    const int wakeFd;
    std::atomic<uint16_t> port{0};
    // Cancelled and its socket (if any) closed.
    std::atomic<bool> closed{false};

    // Never held together with a flow's lock_: each method releases one before taking the other,
    // so the two need no lock order. Keep it that way when adding calls.
    Lock lock;
    UdpFlowListener::StateHandler stateHandler;      // (lock)
    UdpFlowListener::NewFlowHandler newFlowHandler;  // (lock)
    std::shared_ptr<FlowListenerSocket> socket;      // (lock) none before start and after cancel
    std::unordered_map<EndpointKey, std::shared_ptr<UdpFlow>, EndpointKeyHash> flows;  // (lock)
    bool started = false;                                                              // (lock)
    bool cancelled = false;                                                            // (lock)
    UdpFlowListener::Counters counters;                                                // (lock)
};

// MARK: - Flow

UdpFlow::UdpFlow(std::weak_ptr<Core> listener, const sockaddr_in6& remote, std::string address)
    : listener_(std::move(listener)), remote_(remote), address_(std::move(address))
{
    // Keeps its own reference to the queue, so completions can still be posted after the core is
    // gone.
    if (auto core = listener_.lock()) {
        queue_ = core->queue;
    }
}

UdpFlow::~UdpFlow() = default;

void UdpFlow::start()
{
    std::lock_guard guard(lock_);
    started_ = true;
}

bool UdpFlow::isEnded() const
{
    std::lock_guard guard(lock_);
    return endedWith_.has_value();
}

void UdpFlow::postCompletion(FlowReceiveCompletion completion, std::optional<Bytes> content, std::optional<int> error)
{
    if (!queue_) {
        return;
    }
    // isComplete is false even when the flow has ended; the end shows only in the error.
    queue_->async([completion = std::move(completion), content = std::move(content), error]() mutable {
        completion(std::move(content), false, error);
    });
}

// Serves buffered data first, then the error that ended the flow, and arms only when there is
// neither. After a failure with two datagrams waiting, two calls return them and every later call
// returns the error.
void UdpFlow::receive(FlowReceiveCompletion completion)
{
    std::optional<Bytes> content;
    std::optional<int> error;
    {
        std::lock_guard guard(lock_);
        if (!inbox_.empty()) {
            content = std::move(inbox_.front());
            inbox_.pop_front();
        } else if (endedWith_) {
            error = endedWith_;
        } else {
            // There is one slot, so a caller has to wait for its completion before calling again;
            // a second call would replace the stored completion, which then never runs.
            armed_ = std::move(completion);
            return;
        }
    }
    postCompletion(std::move(completion), std::move(content), error);
}

// Keeps the rule that a completion is armed only while the inbox is empty: receive() arms only on
// an empty inbox, and this queues only when nothing is armed. Order of arrival is preserved that
// way.
bool UdpFlow::deliver(Bytes datagram)
{
    FlowReceiveCompletion completion;
    {
        std::lock_guard guard(lock_);
        if (endedWith_) {
            // Discarded, but reported as true, because false makes route() count a full inbox.
            return true;
        }
        if (!armed_) {
            // With 256 datagrams waiting the next one is refused, so the oldest are kept.
            if (inbox_.size() >= inboxLimit) {
                return false;
            }
            inbox_.push_back(std::move(datagram));
            return true;
        }
        completion = std::move(armed_);
        // A moved-from std::function has an unspecified value, so it is cleared explicitly;
        // otherwise the next deliver() could take the slot as armed.
        armed_ = nullptr;
    }
    postCompletion(std::move(completion), std::move(datagram), std::nullopt);
    return true;
}

void UdpFlow::send(const Bytes& datagram)
{
    {
        std::lock_guard guard(lock_);
        if (endedWith_) {
            return;
        }
    }
    auto core = listener_.lock();
    if (!core) {
        return;
    }
    // Holding the reference across sendto prevents a concurrent cancel() from closing the
    // descriptor and its number being reused for something else.
    const std::shared_ptr<FlowListenerSocket> socket = core->currentSocket();
    if (!socket) {
        return;
    }
    // A full send buffer drops the datagram rather than stall the caller.
    (void)::sendto(socket->fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_);
}

// The first call wins and fixes the error; later ones do nothing. leaveTable is false when the
// caller has already taken the flow out of the table, as failFlow() and the listener's cancel()
// do.
void UdpFlow::end(int error, bool leaveTable)
{
    FlowReceiveCompletion completion;
    {
        std::lock_guard guard(lock_);
        if (endedWith_) {
            return;
        }
        endedWith_ = error;
        // What arrived before a network failure may still be read; a cancel
        // drops it.
        if (error == ECANCELED) {
            inbox_.clear();
        }
        if (inbox_.empty()) {
            completion = std::move(armed_);
            armed_ = nullptr;
        }
    }
    // Done after lock_ is released, since forget() takes the core's lock.
    if (leaveTable) {
        if (auto core = listener_.lock()) {
            core->forget(*this);
        }
    }
    if (completion) {
        postCompletion(std::move(completion), std::nullopt, error);
    }
}

void UdpFlow::fail(int error)
{
    end(error, false);
}
void UdpFlow::cancel()
{
    end(ECANCELED, true);
}
void UdpFlow::forceCancel()
{
    end(ECANCELED, true);
}

// MARK: - Listener core

void UdpFlow::Core::forget(const UdpFlow& flow)
{
    std::lock_guard guard(lock);
    const auto found = flows.find(keyOf(flow.remote_));
    // The endpoint may already belong to a newer flow: this one can be removed by failFlow() while
    // its cancel() is still on the way here, and the next datagram then opens a replacement.
    // Comparing pointers keeps that replacement in the table.
    if (found != flows.end() && found->second.get() == &flow) {
        flows.erase(found);
    }
}

// Looks up the sender, creates a flow if there is none, delivers, and only then announces a new
// flow. The first datagram is therefore already in the inbox when the handler gets the flow.
void UdpFlow::Core::route(const sockaddr_in6& sender, Bytes datagram)
{
    const EndpointKey key = keyOf(sender);
    std::shared_ptr<UdpFlow> flow;
    bool isNew = false;
    {
        std::lock_guard guard(lock);
        if (cancelled) {
            return;
        }
        if (const auto found = flows.find(key); found != flows.end()) {
            flow = found->second;
        }
    }
    if (!flow) {
        // The text conversion and the construction run outside the lock, so other threads aren't
        // held up by them.
        sockaddr_storage storage{};
        std::memcpy(&storage, &sender, sizeof sender);
        std::string name = PeerAddress::text(storage);
        if (name.empty()) {
            return;
        }
        auto made = std::shared_ptr<UdpFlow>(new UdpFlow(weak_from_this(), sender, std::move(name)));
        std::lock_guard guard(lock);
        // Checked again because cancel() may have emptied the table since the lookup; a flow
        // inserted now would never be ended.
        if (cancelled) {
            return;
        }
        // emplace leaves an existing entry in place, so flow is whichever one the table holds, and
        // only a real insertion is announced.
        auto [slot, inserted] = flows.emplace(key, made);
        flow = slot->second;
        isNew = inserted;
    }
    if (!flow->deliver(std::move(datagram))) {
        std::lock_guard guard(lock);
        ++counters.inboundDropped;
    }
    if (!isNew) {
        return;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    // The task owns the flow, so it survives leaving the table before the handler runs. If the
    // core is gone, handler stays empty and the flow is cancelled below.
    queue->async([weak, flow] {
        UdpFlowListener::NewFlowHandler handler;
        if (auto self = weak.lock()) {
            std::lock_guard guard(self->lock);
            handler = self->newFlowHandler;
        }
        if (handler) {
            handler(flow);
        } else {
            flow->forceCancel();  // nobody takes flows: refuse it
        }
    });
    // Counted once the flow is on its way to the handler.
    std::lock_guard guard(lock);
    ++counters.flowsOpened;
}

void UdpFlow::Core::failFlow(const sockaddr_in6& endpoint, int error)
{
    std::shared_ptr<UdpFlow> flow;
    {
        std::lock_guard guard(lock);
        const auto found = flows.find(keyOf(endpoint));
        if (found == flows.end()) {
            return;
        }
        // The flow is taken out first and failed after the lock is released, so the peer's next
        // datagram finds no entry and opens a new flow.
        flow = std::move(found->second);
        flows.erase(found);
        ++counters.flowsFailed;
    }
    flow->fail(error);
}

// Reads until the queue is empty. Reports left behind would keep POLLERR raised, and poll would
// return at once each time.
void UdpFlow::Core::drainErrorQueue(int fd)
{
    for (;;) {
        sockaddr_storage offender{};
        std::array<char, 512> control{};
        // Receives the start of the datagram that caused the error. Its content is not used; the
        // peer is identified by msg_name, which on the error queue holds that datagram's
        // destination.
        std::array<uint8_t, 64> payload{};
        iovec vector{payload.data(), payload.size()};
        msghdr message{};
        message.msg_name = &offender;
        message.msg_namelen = sizeof offender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            const bool isV6 = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR;
            const bool isV4 = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR;
            if (!isV6 && !isV4) {
                continue;
            }
            sock_extended_err report{};
            // Copied out because CMSG_DATA is not guaranteed to be aligned for the struct.
            std::memcpy(&report, CMSG_DATA(header), sizeof report);
            const bool fromNetwork = report.ee_origin == SO_EE_ORIGIN_ICMP || report.ee_origin == SO_EE_ORIGIN_ICMP6;
            // Only a closed port ends a flow; an unreachable host may come back.
            if (!fromNetwork || report.ee_errno != ECONNREFUSED || offender.ss_family != AF_INET6) {
                continue;
            }
            sockaddr_in6 endpoint{};
            std::memcpy(&endpoint, &offender, sizeof endpoint);
            failFlow(endpoint, ECONNREFUSED);
        }
    }
}

bool UdpFlow::Core::receiveRounds(int fd, std::vector<uint8_t>& buffers,
                                  std::array<sockaddr_in6, UdpFlowListener::receiveBatchLimit>& senders,
                                  std::array<iovec, UdpFlowListener::receiveBatchLimit>& vectors,
                                  std::array<mmsghdr, UdpFlowListener::receiveBatchLimit>& messages)
{
    constexpr std::size_t batchSize = UdpFlowListener::receiveBatchLimit;
    // Caps one wake-up at 8 rounds of 32, or 256 datagrams, so steady traffic can't keep the
    // reader from noticing a cancel. Interrupted calls and transient errors use up a round too.
    for (int round = 0; round < UdpFlowListener::receiveRoundsPerWake; ++round) {
        for (std::size_t i = 0; i < batchSize; ++i) {
            // Each message has its own slice of the shared buffer; slot 3 starts at byte 12288.
            vectors[i].iov_base = buffers.data() + i * UdpFlowListener::receiveBufferBytes;
            vectors[i].iov_len = UdpFlowListener::receiveBufferBytes;
            // Headers are rebuilt every round because the kernel overwrites fields such as
            // msg_namelen, which must again hold the full address size.
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in6);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_len = 0;
        }
        const int received = ::recvmmsg(fd, messages.data(), batchSize, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return true;
            }
            if (error == EINTR) {
                continue;
            }
            if (isTransientReceiveError(error)) {
                drainErrorQueue(fd);
                continue;
            }
            // Network down is reported as waiting and the loop goes on; any other error that
            // reaches this point ends the reader.
            postState(error == ENETDOWN ? UdpFlowListener::State::waiting : UdpFlowListener::State::failed, error);
            return error == ENETDOWN;
        }
        for (int i = 0; i < received; ++i) {
            const auto index = static_cast<std::size_t>(i);
            // A short name means the kernel did not fill in a full address, and the slot could
            // still hold the sender of an earlier round.
            if (messages[index].msg_hdr.msg_namelen < sizeof(sockaddr_in6) || senders[index].sin6_family != AF_INET6) {
                continue;
            }
            const auto* bytes = static_cast<const uint8_t*>(vectors[index].iov_base);
            const std::size_t length =
                std::min<std::size_t>(messages[index].msg_len, UdpFlowListener::receiveBufferBytes);
            route(senders[index], Bytes(bytes, bytes + length));
        }
        // A batch that isn't full means the socket was drained, which saves a further call that
        // would only return EAGAIN.
        if (static_cast<std::size_t>(received) < batchSize) {
            return true;
        }
    }
    return true;
}

void UdpFlow::Core::readLoop(const std::shared_ptr<FlowListenerSocket>& handle, LocalAddressWatch* addressWatch)
{
    constexpr std::size_t batchSize = UdpFlowListener::receiveBatchLimit;
    // 32 buffers of 4096 bytes, 131072 in all, allocated once and reused for every batch.
    std::vector<uint8_t> buffers(batchSize * UdpFlowListener::receiveBufferBytes, 0);
    std::array<sockaddr_in6, batchSize> senders{};
    std::array<iovec, batchSize> vectors{};
    std::array<mmsghdr, batchSize> messages{};
    const int fd = handle->fd;
    for (;;) {
        const int watchFd = addressWatch != nullptr ? addressWatch->descriptor() : -1;
        std::array<pollfd, 3> watched{{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {watchFd, POLLIN, 0}}};
        const nfds_t count = addressWatch != nullptr ? 3 : 2;
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            postState(UdpFlowListener::State::failed, errno);
            return;
        }
        // Checked before the socket, so a cancel wins over datagrams that are still waiting.
        if (watched[1].revents != 0) {
            return;  // cancelled
        }
        if (addressWatch != nullptr && watched[2].revents != 0 && addressWatch->addressRemoved()) {
            // The bound address left its interface: nothing more can arrive
            // until it comes back.
            postState(UdpFlowListener::State::waiting, EADDRNOTAVAIL);
        }
        const short events = watched[0].revents;
        // The descriptor is not open; polling it again would return immediately without end.
        if ((events & POLLNVAL) != 0) {
            postState(UdpFlowListener::State::failed, EBADF);
            return;
        }
        // Handled before reading, so a flow whose port closed is gone first and datagrams read
        // next from that peer open a new one.
        if ((events & POLLERR) != 0) {
            drainErrorQueue(fd);
        }
        if ((events & POLLIN) != 0 && !receiveRounds(fd, buffers, senders, vectors, messages)) {
            return;
        }
    }
}

// MARK: - Listener

UdpFlowListener::UdpFlowListener(Parameters parameters, std::shared_ptr<Executor> queue)
{
    sockaddr_in6 bindAddress{};
    bindAddress.sin6_family = AF_INET6;
    bindAddress.sin6_port = htons(parameters.port);
    bindAddress.sin6_addr = in6addr_any;
    if (parameters.localAddress) {
        const std::string& host = *parameters.localAddress;
        const std::string withPort = host + (host.find(':') != std::string::npos ? ".0" : ":0");
        const std::optional<sockaddr_storage> local = PeerAddress::storage(withPort);
        if (!local) {
            throw std::invalid_argument("not a numeric address: " + host);
        }
        const sockaddr_storage mapped = PeerAddress::dualStackDestination(*local);
        sockaddr_in6 localIn6{};
        std::memcpy(&localIn6, &mapped, sizeof localIn6);
        bindAddress.sin6_addr = localIn6.sin6_addr;
        bindAddress.sin6_scope_id = localIn6.sin6_scope_id;
    }
    core_ = std::make_shared<UdpFlow::Core>(std::move(parameters), bindAddress, std::move(queue));
}

UdpFlowListener::~UdpFlowListener()
{
    cancel();
    // The reader holds the core; it ends on its own after the cancel.
    reader_.detach();
}

void UdpFlowListener::setStateHandler(StateHandler handler)
{
    std::lock_guard guard(core_->lock);
    core_->stateHandler = std::move(handler);
}

// Install it before start(): a flow whose announcement runs while no handler is set is cancelled.
void UdpFlowListener::setNewFlowHandler(NewFlowHandler handler)
{
    std::lock_guard guard(core_->lock);
    core_->newFlowHandler = std::move(handler);
}

uint16_t UdpFlowListener::port() const
{
    return core_->port.load(std::memory_order_acquire);
}

UdpFlowListener::Counters UdpFlowListener::counters() const
{
    std::lock_guard guard(core_->lock);
    return core_->counters;
}

void UdpFlowListener::start()
{
    auto& core = *core_;
    {
        std::lock_guard guard(core.lock);
        if (core.cancelled || core.started) {
            return;
        }
        // Never reset, so a listener whose bind failed can't be started again; a retry needs a new
        // object.
        core.started = true;
    }
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        core.postState(State::failed, errno);
        return;
    }
    // Lets IPv4 peers reach the IPv6 socket. For the same reason the traffic class and error
    // reporting are set at both the IPv6 and the IPv4 level.
    setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    setIntOption(fd, IPPROTO_IPV6, IPV6_TCLASS, interactiveVoiceTos);
    setIntOption(fd, IPPROTO_IP, IP_TOS, interactiveVoiceTos);
    setIntOption(fd, SOL_SOCKET, SO_RCVBUF, socketBufferBytes);
    setIntOption(fd, SOL_SOCKET, SO_SNDBUF, socketBufferBytes);
    // Port-unreachable reports name the peer whose port closed.
    setIntOption(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
    setIntOption(fd, IPPROTO_IP, IP_RECVERR, 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&core.bindAddress), sizeof core.bindAddress) != 0) {
        // Saved before close(), which may change errno.
        const int error = errno != 0 ? errno : EADDRINUSE;
        ::close(fd);
        core.postState(meansNoNetwork(error) ? State::waiting : State::failed, error);
        return;
    }
    sockaddr_in6 bound{};
    socklen_t boundLength = sizeof bound;
    // With a requested port of 0 this is the only way to learn which one the system chose.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        core.port.store(ntohs(bound.sin6_port), std::memory_order_release);
    }

    std::weak_ptr<UdpFlow::Core> weak = core_;
    // Holds the core weakly, because the core owns the socket and a strong reference would form a
    // cycle that keeps both alive.
    auto handle = std::make_shared<FlowListenerSocket>(fd, [weak] {
        if (auto self = weak.lock()) {
            self->closed.store(true, std::memory_order_release);
            self->postState(State::cancelled, 0);
        }
    });
    {
        std::lock_guard guard(core.lock);
        // cancel() may have run during the setup above, when there was no socket to take; storing
        // the handle now would leave it open after the cancel.
        if (core.cancelled) {
            return;  // closing the handle reports cancelled
        }
        core.socket = handle;
    }
    // Bound to one local address: watch for that address leaving.
    std::shared_ptr<LocalAddressWatch> addressWatch;
    if (core.parameters.localAddress) {
        addressWatch = LocalAddressWatch::open(core.bindAddress.sin6_addr);
    }
    std::shared_ptr<UdpFlow::Core> strong = core_;
    std::lock_guard threadGuard(threadMutex_);
    // The thread owns the core and the socket handle, so both stay valid after the listener is
    // destroyed. It drops the handle as soon as the loop ends, since the socket can't close before
    // that.
    reader_ = NamedThread(
        core.parameters.threadLabel,
        [strong, handle, addressWatch]() mutable {
            strong->readLoop(handle, addressWatch.get());
            addressWatch.reset();
            handle.reset();
        },
        ThreadQoS::userInitiated);
    // The reader is already running here, so a new flow can be queued ahead of this report.
    core.postState(State::ready, 0);
}

void UdpFlowListener::cancel()
{
    auto& core = *core_;
    std::shared_ptr<FlowListenerSocket> socket;
    std::unordered_map<EndpointKey, std::shared_ptr<UdpFlow>, EndpointKeyHash> flows;
    {
        std::lock_guard guard(core.lock);
        if (core.cancelled) {
            return;
        }
        core.cancelled = true;
        socket = std::move(core.socket);
        core.socket.reset();
        // Taken out under the lock and ended after it is released.
        flows.swap(core.flows);
    }
    if (core.wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(core.wakeFd, &one, sizeof one);
    }
    for (auto& [key, flow] : flows) {
        flow->end(ECANCELED, false);
    }
    // Never started or never bound: there is no socket whose closing would report the state, so it
    // is done here.
    if (!socket) {
        core.closed.store(true, std::memory_order_release);
        core.postState(State::cancelled, 0);
    }
    // Otherwise the socket reports cancelled once its last holder lets go.
}

bool UdpFlowListener::isClosed() const
{
    return core_->closed.load(std::memory_order_acquire);
}

bool UdpFlowListener::joinReader(std::chrono::nanoseconds timeout)
{
    std::lock_guard guard(threadMutex_);
    // No thread was started, as before start() or after a failed bind, so there is nothing to wait
    // for.
    if (!reader_.joinable()) {
        return true;
    }
    return reader_.joinFor(timeout);
}

}  // namespace rudodivo
