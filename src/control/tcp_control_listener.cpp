/*
 * Binds one TCP socket, accepts what arrives on it and passes the connections it admits to the
 * owner through the queue. create() makes the socket and registers a Core with the reactor; from
 * then on onReady() accepts until nothing is pending, admit() asks the limits about each
 * connection, and handOver() posts it. When descriptors run out, a spare one is spent to close
 * pending connections, or a timed retry is posted. Core's lock guards the descriptors, tokens and
 * flags; cancel() takes it to close everything, and late events or tasks then find `cancelled`
 * set.
 */
#include "control/tcp_control_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "control/tcp_control_connection.h"
#include "net/bind_error.h"
#include "net/host_key.h"
#include "net/local_address_watch.h"
#include "net/posix_error_text.h"
#include "platform/lock.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

constexpr const char* logCategory = "audio";

// A socket address to bind and the family of its socket.
struct BindTarget {
    sockaddr_storage address{};
    socklen_t length = 0;
    // Read for IPv6 sockets alone: true turns IPV6_V6ONLY off, so that one socket takes IPv4
    // connections as well.
    bool dualStack = false;
};

// Every address of both families.
BindTarget anyAddress(uint16_t port)
{
    BindTarget target;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    any.sin6_addr = in6addr_any;
    // Copied as bytes because writing through a cast pointer would break the aliasing rules;
    // sockaddr_storage has room for either family.
    std::memcpy(&target.address, &any, sizeof any);
    target.length = sizeof any;
    target.dualStack = true;
    return target;
}

// Every IPv4 address, where the system has no IPv6.
BindTarget anyIPv4Address(uint16_t port)
{
    BindTarget target;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    std::memcpy(&target.address, &any, sizeof any);
    target.length = sizeof any;
    return target;
}

// A numeric IPv4 address, or an IPv6 address with an optional "%interface".
std::optional<BindTarget> localTarget(const std::string& text, uint16_t port)
{
    BindTarget target;
    sockaddr_in in4{};
    // inet_pton takes numeric text only, so no name lookup can block here. `dualStack` stays false
    // in both branches: a given address binds that address alone.
    if (::inet_pton(AF_INET, text.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        std::memcpy(&target.address, &in4, sizeof in4);
        target.length = sizeof in4;
        return target;
    }
    std::string host = text;
    uint32_t scope = 0;
    // inet_pton does not accept the "%" part, so it is cut off first: a host ending in "%eth0"
    // leaves the plain address in `host` and the index of eth0 in `scope`.
    if (const auto percent = host.find('%'); percent != std::string::npos) {
        scope = ::if_nametoindex(host.substr(percent + 1).c_str());
        // Index 0 stands for no interface, so an unknown name has to fail here; carried on, it
        // would look like an address given without a scope.
        if (scope == 0) {
            return std::nullopt;
        }
        host.resize(percent);
    }
    sockaddr_in6 in6{};
    if (::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) {
        return std::nullopt;
    }
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_scope_id = scope;
    std::memcpy(&target.address, &in6, sizeof in6);
    target.length = sizeof in6;
    return target;
}

// The address a watch looks for: IPv6 as it is, IPv4 in its mapped form.
in6_addr watchedAddress(const BindTarget& target)
{
    in6_addr address{};
    if (target.address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &target.address, sizeof in6);
        return in6.sin6_addr;
    }
    sockaddr_in in4{};
    std::memcpy(&in4, &target.address, sizeof in4);
    // The mapped form is ten zero bytes, two of 0xFF, then the four IPv4 bytes at 12 to 15.
    // sin_addr is already in network order, so it is copied without a swap.
    address.s6_addr[10] = 0xFF;
    address.s6_addr[11] = 0xFF;
    std::memcpy(address.s6_addr + 12, &in4.sin_addr, 4);
    return address;
}

// A bound, listening, non-blocking socket, or the errno value of the failure.
int openListeningSocket(const BindTarget& target, int& error)
{
    const int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int on = 1;
    const int off = 0;
    // IPV6_V6ONLY is set either way because its default is a system setting. It must be set before
    // bind(), which fixes the families the socket serves.
    const bool configured =
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        (target.address.ss_family != AF_INET6 ||
         ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, target.dualStack ? &off : &on, sizeof on) == 0);
    if (!configured || ::bind(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0 ||
        ::listen(fd, TcpControlListener::backlog) != 0) {
        // Read before close(), which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the kernel for the port, since a bind to port 0 leaves the choice to it. A bound socket has
// a port above 0, so 0 can stand for failure, and create() treats it so.
uint16_t boundPortOf(int fd)
{
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    if (bound.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &bound, sizeof in6);
        return ntohs(in6.sin6_port);
    }
    sockaddr_in in4{};
    std::memcpy(&in4, &bound, sizeof in4);
    return ntohs(in4.sin_port);
}

// Accept errors that concern one pending connection (the peer reset it, the
// network dropped it) rather than the listener.
bool concernsOneConnection(int error)
{
    // EAGAIN must stay out of this list: acceptPending() tries again at once after these errors,
    // and would spin on an empty queue.
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
    case EINTR:
        return true;
    default:
        return false;
    }
}

// Out of descriptors or memory.
bool meansExhausted(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The descriptor kept in reserve for closing pending connections; -1 when
// none could be opened.
int openSpareDescriptor()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// What freeing the spare to take one pending connection gave.
enum class SpareOutcome {
    // Also given when the pending connection failed by itself during the accept, since it has left
    // the queue either way.
    closedOne,  // one pending connection accepted and closed
    drained,    // nothing was pending
    unusable,   // no spare, or the accept failed all the same
};

}  // namespace

// Has to be owned by a shared_ptr, because the posted tasks get their weak pointers from
// weak_from_this(). The listener holds it; the reactor and the tasks hold it strongly just while
// they run, so it can briefly outlive the listener.
struct TcpControlListener::Core final : ReactorWatcher, std::enable_shared_from_this<Core> {
    Core(int fd, std::shared_ptr<Executor> queue, ConnectionHandler onConnection, LossHandler onLost,
         std::shared_ptr<TcpReactor> reactor, std::shared_ptr<ControlConnectionLimits> limits)
        : queue(std::move(queue)),
          onConnection(std::move(onConnection)),
          onLost(std::move(onLost)),
          reactor(std::move(reactor)),
          limits(std::move(limits)),
          listenFd(fd),
          spareFd(openSpareDescriptor())
    {
    }
    ~Core() override
    {
        std::lock_guard guard(lock);
        closeLocked();
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void onReady(int fd, uint32_t events) override;
    // This function and those below it are called with the lock held and do not take it
    // themselves; only the tasks they post do.
    void acceptPending();
    void admit(int fd, const sockaddr_storage& peer);
    // Out of descriptors: closes one pending connection with the spare's
    // help (true), or finds none pending, or asks for a retry when there is
    // no spare (false).
    bool shedOnePending(int error);
    SpareOutcome closeOnePendingWithSpare();
    void scheduleRetry();
    void handOver(std::shared_ptr<TcpControlConnection> connection);
    void reportLoss(std::string reason);
    void closeLocked();

    const std::shared_ptr<Executor> queue;
    const ConnectionHandler onConnection;
    const LossHandler onLost;
    const std::shared_ptr<TcpReactor> reactor;
    const std::shared_ptr<ControlConnectionLimits> limits;

    Lock lock;
    int listenFd;                                     // (lock) -1 once cancelled
    int spareFd;                                      // (lock) -1 when none is held
    uint64_t listenToken = 0;                         // (lock)
    std::unique_ptr<LocalAddressWatch> addressWatch;  // (lock)
    uint64_t watchToken = 0;                          // (lock)
    bool cancelled = false;                           // (lock)
    // Limits the warning to one for each spell of exhaustion; the next connection accepted in
    // acceptPending() clears it.
    bool reportedExhaustion = false;                  // (lock)
    bool retryScheduled = false;                      // (lock)
};

void TcpControlListener::Core::onReady(int fd, uint32_t)
{
    // Held through the whole accept loop, so cancel() waits for a running loop and cannot close
    // listenFd under it.
    std::lock_guard guard(lock);
    if (cancelled) {
        return;
    }
    if (fd == listenFd) {
        acceptPending();
    } else if (addressWatch && fd == addressWatch->descriptor() && addressWatch->addressRemoved()) {
        reportLoss("TCP listener lost its interface: " + posixErrorText(EADDRNOTAVAIL));
    }
}

void TcpControlListener::Core::acceptPending()
{
    // The reactor reports edges, so the loop has to go on until EAGAIN. With three connections
    // pending, one wake-up accepts three and the fourth call ends the loop; stopping earlier could
    // leave the rest waiting until another one arrives.
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            reportedExhaustion = false;
            admit(fd, peer);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        }
        if (concernsOneConnection(error)) {
            // Others may be queued behind the failed one, and no further event is certain to
            // announce them.
            continue;
        }
        if (meansExhausted(error)) {
            // One pending connection at a time, so that one arriving once
            // descriptors are free again is served, not closed.
            if (shedOnePending(error)) {
                continue;
            }
            // Either nothing is pending, so the next arrival wakes the listener, or a retry is
            // posted.
            return;
        }
        // The socket stays open and watched; closing it is left to cancel().
        reportLoss("TCP listener failed: " + posixErrorText(error));
        return;
    }
}

void TcpControlListener::Core::admit(int fd, const sockaddr_storage& peer)
{
    // The slot is this connection's place under the caps. It moves into adopt() with the
    // descriptor, so that the place stays taken beyond this call. When adopt() returns null,
    // nothing is handed over.
    ControlConnectionLimits::Slot slot = limits->admit(hostKey(peer));
    if (!slot) {
        ::close(fd);  // counted by the limits
        return;
    }
    if (auto connection = TcpControlConnection::adopt(fd, peer, reactor, std::move(slot))) {
        handOver(std::move(connection));
    }
}

bool TcpControlListener::Core::shedOnePending(int error)
{
    if (!reportedExhaustion) {
        reportedExhaustion = true;
        logLine(LogLevel::warning, logCategory,
                "NET control connections refused: cannot accept (" + posixErrorText(error) + ")");
    }
    // Edge-triggered: no new arrival wakes the listener while its queue is
    // full, so what is pending now must go now.
    switch (closeOnePendingWithSpare()) {
    case SpareOutcome::closedOne:
        return true;
    case SpareOutcome::drained:
        return false;
    case SpareOutcome::unusable:
        scheduleRetry();
        return false;
    }
    return false;
}

SpareOutcome TcpControlListener::Core::closeOnePendingWithSpare()
{
    // An earlier call may have failed to take the spare back, so opening one is tried again before
    // giving up.
    if (spareFd < 0 && (spareFd = openSpareDescriptor()) < 0) {
        return SpareOutcome::unusable;
    }
    ::close(spareFd);
    // Succeeds only if no other thread takes the descriptor just freed. If one does, this fails
    // for want of descriptors and the outcome is `unusable`, which leads to the retry.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Kept now because the calls below may change errno. It has meaning only when fd is negative.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        limits->countDescriptorDrop();
    }
    // Taken back before returning, so that the next round of acceptPending() has a spare to spend.
    spareFd = openSpareDescriptor();
    if (fd >= 0) {
        return SpareOutcome::closedOne;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return SpareOutcome::drained;
    }
    // An error of the connection itself took it off the queue, so the caller may go on with the
    // next one; it is not counted as a descriptor drop.
    return concernsOneConnection(error) ? SpareOutcome::closedOne : SpareOutcome::unusable;
}

void TcpControlListener::Core::scheduleRetry()
{
    // One retry at a time: further failures within the 100 ms would otherwise each start a chain
    // of their own.
    if (retryScheduled) {
        return;
    }
    retryScheduled = true;
    std::weak_ptr<Core> weak = weak_from_this();
    queue->asyncAfter(acceptRetryDelay, [weak] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        std::lock_guard guard(self->lock);
        // Cleared before accepting, so that acceptPending() can post the next retry if descriptors
        // are still short.
        self->retryScheduled = false;
        if (!self->cancelled && self->listenFd >= 0) {
            self->acceptPending();
        }
    });
}

void TcpControlListener::Core::handOver(std::shared_ptr<TcpControlConnection> connection)
{
    // Weak, so that a queued task does not keep a released listener's core alive. The connection
    // itself is held strongly and survives until the task runs.
    std::weak_ptr<Core> weak = weak_from_this();
    queue->async([weak, connection = std::move(connection)]() mutable {
        const auto self = weak.lock();
        bool current = false;
        if (self) {
            // The lock covers just the check and is released before the handler runs, so the
            // handler may call cancel() on the listener without blocking on itself.
            std::lock_guard guard(self->lock);
            current = !self->cancelled;
        }
        if (!current) {
            // The listener was cancelled or released between the accept and this task, so the
            // owner no longer expects the connection.
            connection->cancel();
            return;
        }
        if (self->onConnection) {
            self->onConnection(std::move(connection));
        }
    });
}

void TcpControlListener::Core::reportLoss(std::string reason)
{
    if (!onLost) {
        return;
    }
    // The task carries its own copy of the handler and does not look at `cancelled`: a loss
    // already posted is still reported after cancel().
    queue->async([handler = onLost, reason = std::move(reason)] { handler(reason); });
}

// May run more than once, as cancel() and the destructor both call it: each descriptor is marked
// as gone once closed.
void TcpControlListener::Core::closeLocked()
{
    if (listenFd >= 0) {
        // Before close(), because the number may be reused at once by another thread, and the
        // removal would then hit a descriptor that is not ours.
        reactor->unwatch(listenFd, listenToken);
        ::close(listenFd);
        listenFd = -1;
    }
    if (addressWatch) {
        // The watch is still needed here for its descriptor, so it is reset only afterwards.
        reactor->unwatch(addressWatch->descriptor(), watchToken);
        addressWatch.reset();
    }
    if (spareFd >= 0) {
        ::close(spareFd);
        spareFd = -1;
    }
}

std::unique_ptr<TcpControlListener>
TcpControlListener::create(uint16_t port, const std::optional<std::string>& localAddress,
                           std::shared_ptr<Executor> queue, ConnectionHandler onConnection, LossHandler onLost,
                           std::shared_ptr<TcpReactor> reactor, std::shared_ptr<ControlConnectionLimits> limits)
{
    // Text that localTarget() cannot read leaves this empty and is reported as EINVAL, before a
    // socket is opened.
    std::optional<BindTarget> target = localAddress ? localTarget(*localAddress, port) : anyAddress(port);
    if (!target) {
        throw BindError::tcpBindFailed(port, EINVAL);
    }
    int error = 0;
    int fd = openListeningSocket(*target, error);
    // Only when every address was asked for. With a given address, falling back would listen on
    // addresses the caller did not name.
    if (fd < 0 && !localAddress && error == EAFNOSUPPORT) {
        target = anyIPv4Address(port);
        fd = openListeningSocket(*target, error);
    }
    if (fd < 0) {
        throw BindError::tcpBindFailed(port, error);
    }
    if (!reactor) {
        try {
            reactor = TcpReactor::start();
        } catch (const std::system_error& failure) {
            ::close(fd);
            throw BindError::tcpBindFailed(port, failure.code().value());
        }
    }
    if (!limits) {
        limits = ControlConnectionLimits::create(ControlConnectionCaps::forThisProcess());
    }
    const uint16_t boundPort = boundPortOf(fd);
    // From here on the core owns fd and closes it. The reactor is copied, not moved, as it is used
    // again below.
    auto core = std::make_shared<Core>(fd, std::move(queue), std::move(onConnection), std::move(onLost), reactor,
                                       std::move(limits));
    // The reactor may report an event as soon as a descriptor is added. Holding the lock makes
    // onReady() wait until the watch and both tokens are stored.
    std::lock_guard guard(core->lock);
    if (localAddress) {
        core->addressWatch = LocalAddressWatch::open(watchedAddress(*target));
        if (core->addressWatch) {
            core->watchToken = reactor->watch(core->addressWatch->descriptor(), EPOLLIN, core);
        }
    }
    // Connections that came in since listen() are not missed: epoll reports a descriptor that is
    // already ready when it is added.
    core->listenToken = reactor->watch(fd, EPOLLIN, core);
    if (core->listenToken == 0 || boundPort == 0) {
        error = errno != 0 ? errno : EINVAL;
        // Set before the lock is let go, so an onReady() waiting for it returns without touching
        // the closed descriptors. The guard unlocks before `core` is released, which lets the
        // core's destructor lock again.
        core->cancelled = true;
        core->closeLocked();
        throw BindError::tcpBindFailed(port, error);
    }
    return std::unique_ptr<TcpControlListener>(new TcpControlListener(std::move(core), boundPort));
}

TcpControlListener::~TcpControlListener()
{
    // Does nothing further when the owner has cancelled already.
    cancel(std::chrono::nanoseconds(0));
}

bool TcpControlListener::cancel(std::chrono::nanoseconds)
{
    // Once this is held no accept loop is running, and none starts afterwards, as onReady() and
    // the retry both check `cancelled`.
    std::lock_guard guard(core_->lock);
    core_->cancelled = true;
    core_->closeLocked();
    return true;
}

}  // namespace rudodivo
