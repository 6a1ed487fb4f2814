/*
 * Exchanges datagrams with peers through a UDP listener that hands over flows, one kept per peer
 * address. bindListener() starts the listener and waits for its verdict; new flows then reach
 * adopt(), which enters them in connections_, and a flow kept there cycles through armReceive()
 * and onReceive() until it ends or loses its entry. Both send() calls look flows up in the same
 * table. lifecycleMutex_ serialises create(), rebind() and stop() and is taken before lock_, which
 * guards the flow tables and stopped_. Flows leave the tables under lock_ and are cancelled once
 * it is released.
 */
#include "net/listener_wire.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <stdexcept>
#include <utility>

#include "net/bind_error.h"
#include "net/net_log_category.h"
#include "net/posix_error_text.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

// A one-shot signal between a listener handler on the queue and a thread
// waiting for it.
struct Signal {
    std::mutex mutex;
    std::condition_variable condition;
    // Never cleared again, so a wait() that begins after raise() returns at once instead of
    // missing the notification.
    bool raised = false;

    void raise()
    {
        {
            std::lock_guard guard(mutex);
            raised = true;
        }
        condition.notify_all();
    }

    // True when raised within `timeout`.
    bool wait(std::chrono::nanoseconds timeout)
    {
        std::unique_lock guard(mutex);
        // The predicate keeps a spurious wake-up from passing for the signal.
        return condition.wait_for(guard, timeout, [this] { return raised; });
    }
};

}  // namespace

// The outcome of one bind, filled in by the listener's state handler.
struct ListenerWire::BindBox {
    // The requested port stands unless the listener reports a nonzero one of its own.
    explicit BindBox(uint16_t requested) : port(requested) {}
    std::mutex mutex;
    uint16_t port;               // (mutex)
    std::optional<int> failure;  // (mutex)
    Signal done;
};

// MARK: - Construction

ListenerWire::ListenerWire(std::optional<std::string> localAddress, std::optional<std::string> advertiseName,
                           std::shared_ptr<Executor> queue, Options options)
    : queue_(std::move(queue)),
      clock_(options.clock ? options.clock : std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {})),
      options_(std::move(options)),
      localAddress_(std::move(localAddress)),
      advertiseName_(localAddress_ ? std::nullopt : std::move(advertiseName))
{
}

std::shared_ptr<ListenerWire> ListenerWire::create(uint16_t port, std::optional<std::string> localAddress,
                                                   std::optional<std::string> advertiseName,
                                                   std::shared_ptr<Executor> queue, Options options)
{
    // Read now, because `options` is moved into the constructor below.
    const bool ballast = options.ballast;
    std::shared_ptr<ListenerWire> wire(
        new ListenerWire(std::move(localAddress), std::move(advertiseName), std::move(queue), std::move(options)));
    // Declared after `wire` so that it is released first: if bindListener() throws, the wire's
    // destructor runs stop(), which locks this same mutex.
    std::lock_guard lifecycle(wire->lifecycleMutex_);
    wire->bindListener(port);
    if (ballast) {
        wire->ballast_ = std::make_unique<BallastThreads>();
    }
    return wire;
}

ListenerWire::~ListenerWire()
{
    bool stopped = false;
    {
        // Scoped to this block because stop() takes lock_ itself.
        std::lock_guard guard(lock_);
        stopped = stopped_;
    }
    if (!stopped) {
        stop();
    }
}

double ListenerWire::nowSeconds() const
{
    return clock_->nowSeconds();
}

// MARK: - Bind

void ListenerWire::bindListener(uint16_t port)
{
    UdpFlowListener::Parameters parameters;
    parameters.port = port;
    parameters.localAddress = localAddress_;
    std::shared_ptr<UdpFlowListener> listener;
    try {
        listener = std::make_shared<UdpFlowListener>(std::move(parameters), queue_);
    } catch (const std::invalid_argument&) {
        // Parameters the listener refuses surface as the same kind of error as a failed bind, so
        // callers handle one type. listener_ has not been set at this point.
        throw BindError::udpBindFailed(port, EINVAL);
    }
    listener_ = listener;

    // Shared with the handler, which may still run after the wait below has timed out and this
    // call has returned. The handler holds the listener weakly, since a strong reference stored
    // inside the listener would keep it alive for good.
    auto box = std::make_shared<BindBox>(port);
    std::weak_ptr<UdpFlowListener> weakListener = listener;
    listener->setStateHandler([box, weakListener](UdpFlowListener::State state, int error) {
        switch (state) {
        case UdpFlowListener::State::ready: {
            const auto bound = weakListener.lock();
            {
                std::lock_guard guard(box->mutex);
                if (bound && bound->port() != 0) {
                    // When port 0 was requested, this is the port actually obtained, for example
                    // 49152. It ends up in port_, so a later rebind() asks for 49152 again rather
                    // than for any free port.
                    box->port = bound->port();
                }
            }
            box->done.raise();
            break;
        }
        case UdpFlowListener::State::failed:
        // For a bind, waiting counts as failure too: the caller gets the error at once instead of
        // sitting out the timeout.
        case UdpFlowListener::State::waiting: {
            {
                std::lock_guard guard(box->mutex);
                box->failure = error;
            }
            box->done.raise();
            break;
        }
        default:
            break;
        }
    });
    std::weak_ptr<ListenerWire> weak = weak_from_this();
    listener->setNewFlowHandler([weak](std::shared_ptr<UdpFlow> flow) {
        if (auto self = weak.lock()) {
            self->adopt(flow);
        } else {
            // The wire is gone, so nobody would ever read from this flow or cancel it.
            flow->forceCancel();
        }
    });
    listener->start();

    const bool reported = box->done.wait(options_.bindTimeout);
    std::optional<int> failure;
    uint16_t boundPort = port;
    {
        std::lock_guard guard(box->mutex);
        // An error that arrived between the timeout and this lock is kept, as it says more than
        // ETIMEDOUT. A ready state arriving that late does not rescue the bind.
        if (!reported && !box->failure) {
            box->failure = ETIMEDOUT;
        }
        failure = box->failure;
        boundPort = box->port;
    }
    if (failure) {
        // listener_ still refers to this listener after the throw. stop() releases it, and
        // rebind() checks whether it has closed before waiting for it.
        listener->cancel();
        throw BindError::udpBindFailed(port, *failure);
    }
    port_.store(boundPort, std::memory_order_release);
    // Replaces the bind's state handler: from here on, waiting and failed mean that a working
    // listener was lost, and go to the onLost callback.
    installLossWatch(*listener);

    if (advertiseName_) {
        // Advertises the port obtained, not the one requested, which may be 0. A refusal is only
        // logged; the wire works without the advertisement.
        auto started = DnsSdAdvertisement::start(*advertiseName_, DnsSdAdvertisement::serviceType, boundPort, queue_,
                                                 std::nullopt);
        if (auto* advertisement = std::get_if<std::unique_ptr<DnsSdAdvertisement>>(&started)) {
            advertisement_ = std::move(*advertisement);
        } else {
            const auto& refusal = std::get<DnsSdAdvertisement::Refusal>(started);
            logLine(LogLevel::notice, netLogCategory,
                    "Rudodivo listener service not advertised: " + refusal.description());
        }
    }
}

void ListenerWire::installLossWatch(UdpFlowListener& listener)
{
    std::weak_ptr<ListenerWire> weak = weak_from_this();
    listener.setStateHandler([weak](UdpFlowListener::State state, int error) {
        if (state != UdpFlowListener::State::waiting && state != UdpFlowListener::State::failed) {
            return;
        }
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Looked up when the loss happens, so a handler set after the bind is found as well.
        const auto handler = self->callbacks_.onLost();
        if (!handler) {
            return;
        }
        (*handler)(
            (state == UdpFlowListener::State::waiting ? "UDP listener lost its interface: " : "UDP listener failed: ") +
            posixErrorText(error));
    });
}

// MARK: - Callbacks

void ListenerWire::setOnDatagram(DatagramHandler handler)
{
    callbacks_.setOnDatagram(std::move(handler));
}

void ListenerWire::setOnDatagramBatch(DatagramBatchHandler handler)
{
    callbacks_.setOnDatagramBatch(std::move(handler));
}

void ListenerWire::setOnLost(LostHandler handler)
{
    callbacks_.setOnLost(std::move(handler));
}

void ListenerWire::setEstablishedPeers(EstablishedPeersHandler handler)
{
    callbacks_.setEstablishedPeers(std::move(handler));
}

// MARK: - Flows

std::vector<std::shared_ptr<UdpFlow>> ListenerWire::takeOverBudgetLocked(const PeerSet& established)
{
    std::vector<std::pair<double, std::string>> anonymous;
    for (const auto& [address, flow] : connections_) {
        if (!established.contains(address)) {
            const auto adopted = flowAdoptedAt_.find(address);
            // A flow without a recorded time counts as adopted at 0, which puts it among the first
            // to go.
            anonymous.emplace_back(adopted == flowAdoptedAt_.end() ? 0.0 : adopted->second, address);
        }
    }
    // A negative maximum becomes 0; cast directly to size_t it would turn into a huge budget and
    // nothing would be evicted.
    const std::size_t budget = static_cast<std::size_t>(std::max(options_.maxAnonymousFlows, 0));
    std::vector<std::shared_ptr<UdpFlow>> evicted;
    if (anonymous.size() <= budget) {
        return evicted;
    }
    // Oldest first; equal times keep the older text first so the choice
    // does not depend on the table's order.
    std::sort(anonymous.begin(), anonymous.end());
    // With a budget of 2 and anonymous flows adopted at 3, 3 and 5, the excess is 1, and of the
    // two adopted at 3 the one with the smaller address text is evicted.
    const std::size_t excess = anonymous.size() - budget;
    for (std::size_t i = 0; i < excess; ++i) {
        const auto found = connections_.find(anonymous[i].second);
        evicted.push_back(std::move(found->second));
        connections_.erase(found);
        flowAdoptedAt_.erase(anonymous[i].second);
    }
    return evicted;
}

// Enters a new flow in the tables, replacing any earlier flow of the same address, and starts it
// unless it was itself turned away. The established peers are fetched before lock_ is taken, so
// the owner's callback does not run under it.
void ListenerWire::adopt(const std::shared_ptr<UdpFlow>& flow)
{
    // A flow of a listener that has been cancelled since (rebind, stop) is
    // already ended: nothing to adopt.
    if (flow->isEnded()) {
        return;
    }
    const std::string& address = flow->address();
    const EstablishedPeersHandler established = callbacks_.establishedPeers();
    const PeerSet peers = established ? established() : PeerSet{};

    std::shared_ptr<UdpFlow> previous;
    std::vector<std::shared_ptr<UdpFlow>> evicted;
    {
        std::lock_guard guard(lock_);
        // Checked under the lock that stop() sets it under, so no flow can enter the table after
        // stop() has emptied it.
        if (stopped_) {
            evicted.push_back(flow);
        } else {
            if (const auto found = connections_.find(address); found != connections_.end()) {
                previous = std::move(found->second);
            }
            connections_[address] = flow;
            flowAdoptedAt_[address] = nowSeconds();
            // The new flow is already in the table and can be chosen itself, as happens to an
            // anonymous one when the budget is 0.
            evicted = takeOverBudgetLocked(peers);
        }
    }
    for (const auto& pushedOut : evicted) {
        pushedOut->forceCancel();
    }
    // The same flow adopted again must not be cancelled as its own predecessor.
    if (previous && previous != flow) {
        previous->forceCancel();
    }
    // True on a stopped wire or when the budget pushed the new flow out; it has been cancelled
    // above and must not be started.
    if (std::find(evicted.begin(), evicted.end(), flow) != evicted.end()) {
        return;
    }
    flow->start();
    armReceive(flow);
}

void ListenerWire::armReceive(const std::shared_ptr<UdpFlow>& flow)
{
    // Asks for one delivery only; onReceive() calls this again for the next. Both references are
    // weak, so a pending receive keeps neither the wire nor the flow alive.
    std::weak_ptr<ListenerWire> weak = weak_from_this();
    std::weak_ptr<UdpFlow> weakFlow = flow;
    flow->receive([weak, weakFlow](std::optional<Bytes> content, bool isComplete, std::optional<int> error) {
        if (auto self = weak.lock()) {
            self->onReceive(weakFlow, std::move(content), isComplete, error);
        }
    });
}

void ListenerWire::onReceive(const std::weak_ptr<UdpFlow>& weakFlow, std::optional<Bytes> content, bool isComplete,
                             std::optional<int> error)
{
    // The strong reference also keeps `address`, which refers into the flow, valid to the end of
    // the call.
    const std::shared_ptr<UdpFlow> flow = weakFlow.lock();
    if (!flow) {
        return;
    }
    const std::string& address = flow->address();
    // Content is handed over before the error is looked at, so a datagram that arrives together
    // with one is still delivered.
    if (content) {
        if (const auto handler = callbacks_.onDatagram()) {
            (*handler)(std::move(*content), address);
        }
    }
    // Completion together with content marks just the end of that datagram; completion without
    // content ends the flow.
    if (error || (!content && isComplete)) {
        {
            std::lock_guard guard(lock_);
            // The entry is removed only if it is still this flow's; a newer flow may hold the
            // address by now.
            if (const auto found = connections_.find(address); found != connections_.end() && found->second == flow) {
                connections_.erase(found);
                flowAdoptedAt_.erase(address);
            }
        }
        flow->forceCancel();
        return;
    }
    // Checked after the handler has run, since the flow may have been replaced, evicted or reaped
    // in the meantime. Without an entry it must not be armed again.
    bool current = false;
    {
        std::lock_guard guard(lock_);
        const auto found = connections_.find(address);
        current = found != connections_.end() && found->second == flow;
    }
    if (!current) {
        // A newer flow took the address; it stays.
        flow->forceCancel();
        return;
    }
    armReceive(flow);
}

// MARK: - Send

void ListenerWire::send(Bytes datagram, const std::string& address)
{
    std::shared_ptr<UdpFlow> flow;
    {
        std::lock_guard guard(lock_);
        const auto found = connections_.find(address);
        if (found == connections_.end()) {
            // A datagram for an address without a flow is dropped silently; the batch form counts
            // it as lost.
            return;
        }
        flow = found->second;
    }
    // Sent outside lock_; the copied pointer keeps the flow alive even if it is taken out of the
    // table meanwhile.
    flow->send(datagram);
}

SendResult ListenerWire::send(std::vector<OutboundDatagram> batch)
{
    SendResult result;
    // The pointers refer into `batch`, which this call owns and does not resize, so they stay
    // valid until the sends below.
    std::vector<std::pair<std::shared_ptr<UdpFlow>, Bytes*>> collected;
    collected.reserve(batch.size());
    {
        std::lock_guard guard(lock_);
        for (auto& entry : batch) {
            const auto found = connections_.find(entry.address);
            if (found == connections_.end()) {
                ++result.lost;
                continue;
            }
            collected.emplace_back(found->second, &entry.datagram);
        }
    }
    for (const auto& [flow, datagram] : collected) {
        flow->send(*datagram);
    }
    // Counts datagrams handed to a flow, not ones known to have arrived: of three with one address
    // unknown, lost rises by 1 and sent is 2.
    result.sent = static_cast<int>(collected.size());
    return result;
}

// MARK: - Counts and reaping

int ListenerWire::flowCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(connections_.size());
}

int ListenerWire::anonymousFlowCount(const PeerSet& established) const
{
    std::lock_guard guard(lock_);
    int count = 0;
    for (const auto& [address, flow] : connections_) {
        if (!established.contains(address)) {
            ++count;
        }
    }
    return count;
}

void ListenerWire::reapAnonymousFlows(double olderThanSeconds, const PeerSet& established)
{
    const double cutoff = nowSeconds() - olderThanSeconds;
    std::vector<std::shared_ptr<UdpFlow>> reaped;
    {
        std::lock_guard guard(lock_);
        for (auto it = flowAdoptedAt_.begin(); it != flowAdoptedAt_.end();) {
            // The comparison is strict: at time 100 with an age of 30 the cutoff is 70, so a flow
            // adopted at 70 stays and one adopted at 69 goes.
            if (it->second < cutoff && !established.contains(it->first)) {
                if (const auto found = connections_.find(it->first); found != connections_.end()) {
                    reaped.push_back(std::move(found->second));
                    connections_.erase(found);
                }
                it = flowAdoptedAt_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& flow : reaped) {
        flow->cancel();
    }
}

// MARK: - Rebind and stop

std::vector<std::shared_ptr<UdpFlow>> ListenerWire::takeAllFlows()
{
    // Moves the flows out under lock_ so that callers can cancel them without holding it.
    std::vector<std::shared_ptr<UdpFlow>> flows;
    std::lock_guard guard(lock_);
    flows.reserve(connections_.size());
    for (auto& [address, flow] : connections_) {
        flows.push_back(std::move(flow));
    }
    connections_.clear();
    flowAdoptedAt_.clear();
    return flows;
}

void ListenerWire::releaseListener(std::shared_ptr<UdpFlowListener> listener)
{
    // The wait for the reader is bounded by joinDeadline; when it runs out, a warning is logged
    // and the shutdown or rebind goes on.
    if (listener && !listener->joinReader(joinDeadline)) {
        logLine(LogLevel::warning, netLogCategory, "Rudodivo listener reader did not end within 2 s");
    }
}

// Closes the current listener and binds a new one to the same port, holding lifecycleMutex_
// throughout, so stop() and the queries that take this mutex wait until it is done. Throws a
// BindError when the wire is stopped, the old listener does not close in time or the new bind
// fails.
void ListenerWire::rebind()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    const uint16_t port = port_.load(std::memory_order_acquire);
    {
        std::lock_guard guard(lock_);
        if (stopped_) {
            throw BindError::udpBindFailed(port, EBADF);
        }
    }
    for (const auto& flow : takeAllFlows()) {
        flow->forceCancel();
    }
    // The listener's own service goes with it.
    advertisement_.reset();
    if (listener_) {
        auto cancelled = std::make_shared<Signal>();
        // Installed before cancel(), or the cancelled state could pass before anyone listens for
        // it.
        listener_->setStateHandler([cancelled](UdpFlowListener::State state, int) {
            if (state == UdpFlowListener::State::cancelled) {
                cancelled->raise();
            }
        });
        const auto began = std::chrono::steady_clock::now();
        // A listener already closed (its bind failed) has nothing to wait for.
        bool closed = listener_->isClosed();
        if (!closed) {
            listener_->cancel();
            closed = cancelled->wait(options_.rebindTimeout);
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        {
            std::lock_guard guard(lock_);
            lastRebindWaitTimedOut_ = !closed;
            lastRebindWaitSeconds_ = waited;
        }
        if (!closed) {
            // The old listener may still hold the port, so no new bind is tried. listener_ is
            // kept, and another rebind() can take up from there.
            throw BindError::udpBindFailed(port, ETIMEDOUT);
        }
        releaseListener(std::move(listener_));
        listener_.reset();
    }
    bindListener(port);
}

void ListenerWire::stop()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard guard(lock_);
        // Set before the flows are taken, so a flow that arrives during the shutdown is cancelled
        // by adopt() instead of entering the table.
        stopped_ = true;
    }
    advertisement_.reset();
    if (listener_) {
        listener_->cancel();
    }
    for (const auto& flow : takeAllFlows()) {
        flow->forceCancel();
    }
    releaseListener(std::move(listener_));
    listener_.reset();
    if (ballast_) {
        ballast_->stop(joinDeadline);
        ballast_.reset();
    }
}

// MARK: - Diagnostics

double ListenerWire::lastRebindWaitSeconds() const
{
    std::lock_guard guard(lock_);
    return lastRebindWaitSeconds_;
}

bool ListenerWire::lastRebindWaitTimedOut() const
{
    std::lock_guard guard(lock_);
    return lastRebindWaitTimedOut_;
}

bool ListenerWire::isAdvertising() const
{
    std::lock_guard lifecycle(lifecycleMutex_);
    return advertisement_ != nullptr;
}

bool ListenerWire::hasBallast() const
{
    std::lock_guard lifecycle(lifecycleMutex_);
    return ballast_ != nullptr;
}

ListenerWire::Counters ListenerWire::counters() const
{
    std::shared_ptr<UdpFlowListener> listener;
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        // Copied so that the listener outlives a concurrent stop() or rebind() while its counters
        // are read without the mutex. Counts of listeners replaced earlier are not added in.
        listener = listener_;
    }
    Counters counters;
    if (listener) {
        const auto inner = listener->counters();
        counters.flowsOpened = inner.flowsOpened;
        counters.flowsFailed = inner.flowsFailed;
        counters.inboundDropped = inner.inboundDropped;
    }
    return counters;
}

}  // namespace rudodivo
