/*
 * Builds, rebinds, updates and stops the control server. An accepted connection goes from the
 * listener to the request reader, and its parsed request to respond(). Those callbacks hold the
 * server weakly, so none keeps it alive, and a connection that comes after its end is cancelled.
 * The configuration, server name, media port, epoch and open streams are shared with the routes
 * and the presence code under lock_, while connections are cancelled outside it. The reader must
 * exist before the listener is bound.
 */
#include "control/control_plane_server.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "config/text_rules.h"
#include "control/tcp_control_listener.h"
#include "net/bind_error.h"

namespace rudodivo {

std::shared_ptr<ControlPlaneServer> ControlPlaneServer::create(AdminConfig config, std::string serverName,
                                                               uint16_t mediaPort, uint16_t port, Options options)
{
    // Copied out because `options` is moved into the constructor below, while both values are
    // needed after it.
    const auto heartbeat = options.heartbeat;
    const auto localAddress = options.localAddress;
    std::shared_ptr<ControlPlaneServer> server(
        new ControlPlaneServer(std::move(config), std::move(serverName), mediaPort, std::move(options)));
    std::weak_ptr<ControlPlaneServer> weak = server;
    // Set up here and not in the constructor, since weak references to the server exist only once
    // a shared_ptr owns it.
    server->reader_ = ControlRequestReader::create(
        server->queue_,
        [weak](HttpRequest request, const std::shared_ptr<ControlConnection>& connection) {
            if (const auto self = weak.lock()) {
                self->respond(request, connection);
            } else {
                connection->cancel();
            }
        },
        ControlRequestReader::requestDeadline,
        [heapReturn = server->heapReturn_](std::size_t receivedBytes) { heapReturn->connectionEnded(receivedBytes); });
    // Comes after the reader, which the first accepted connection already needs. If binding
    // throws, the half-built server is destroyed and the error reaches the caller of create().
    server->bindListener(port, localAddress);
    if (heartbeat) {
        server->startHeartbeat(*heartbeat);
    }
    return server;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// queue_ must be declared before heapReturn_, clock_ before knownHosts_, and knownHosts_ before
// connectionLimits_, as each is built from the earlier one.
ControlPlaneServer::ControlPlaneServer(AdminConfig config, std::string serverName, uint16_t mediaPort, Options options)
    : queue_(std::make_shared<SerialQueue>(queueLabel, ThreadQoS::default_)),
      clock_(std::move(options.clock)),
      engineIdentity_(options.engineIdentity ? std::move(*options.engineIdentity) : EngineIdentity()),
      cloudTicketKeys_(std::move(options.cloudTicketKeys)),
      passwordCheck_(std::move(options.passwordCheck)),
      heapReturn_(HeapReturn::create(queue_)),
      knownHosts_(std::make_shared<KnownControlHosts>(clock_)),
      connectionLimits_(ControlConnectionLimits::create(
          options.connectionCaps.value_or(ControlConnectionCaps::forThisProcess()),
          [known = knownHosts_](const HostKey& host) { return known->contains(host.text()); })),
      config_(std::move(config)),
      serverName_(std::move(serverName)),
      mediaPort_(mediaPort)
{
    // No stream is open yet, so the snapshot goes nowhere.
    (void)presence_.updateRoster(rosterOf(config_));
}

ControlPlaneServer::~ControlPlaneServer()
{
    stop();
    // The queue's thread ends with the server, although connections may
    // still hold the queue: a thread left running would outlive the owner
    // and, at process exit, the crypto library's per-thread state. Called
    // on the queue itself, this returns at once and the thread ends after
    // the running job.
    (void)queue_->stop(SerialQueue::destructorStopTimeout);
}

void ControlPlaneServer::setOnListenerLost(std::function<void(const std::string& reason)> handler)
{
    std::lock_guard guard(lock_);
    onListenerLost_ = std::move(handler);
}

// Serves both the first bind and rebindListener(). The address is remembered before the attempt,
// so a later rebind uses it even if this one fails; port_ and listener_ change only on success.
void ControlPlaneServer::bindListener(uint16_t port, const std::optional<std::string>& localAddress)
{
    lock_.withLock([&] { bindLocalAddress_ = localAddress; });
    std::weak_ptr<ControlPlaneServer> weak = weak_from_this();
    auto onConnection = [weak](std::shared_ptr<ControlConnection> connection) {
        if (const auto self = weak.lock()) {
            self->reader_->serve(connection);
        } else {
            connection->cancel();
        }
    };
    auto onLost = [weak](const std::string& reason) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // Copied under the lock and called without it, so the handler may itself call functions
        // that take lock_.
        const auto handler = self->lock_.withLock([&] { return self->onListenerLost_; });
        if (handler) {
            handler(reason);
        }
    };
    // Throws BindError; the previous listener, if any, stays as it was.
    auto listener = TcpControlListener::create(port, localAddress, queue_, std::move(onConnection), std::move(onLost),
                                               nullptr, connectionLimits_);
    // The port really bound, not the one asked for: if 0 was passed and the system chose 50123, a
    // rebind asks for 50123 again.
    port_ = listener->boundPort();
    listener_ = std::move(listener);
}

// The old listener has to let go of the port before the same port can be bound, hence the wait. If
// it does not finish within cancelWait, this throws with no listener left; a further call then
// skips the cancelling and goes straight to binding.
void ControlPlaneServer::rebindListener()
{
    if (listener_) {
        const bool cancelled = listener_->cancel(cancelWait);
        listener_.reset();
        if (!cancelled) {
            throw BindError::tcpBindFailed(port_, ETIMEDOUT);
        }
    }
    const auto localAddress = lock_.withLock([&] { return bindLocalAddress_; });
    bindListener(port_, localAddress);
}

void ControlPlaneServer::startHeartbeat(std::chrono::milliseconds period)
{
    std::weak_ptr<ControlPlaneServer> weak = weak_from_this();
    heartbeatTimer_ = std::make_unique<RepeatingTimer>(*queue_, period, [weak] {
        if (const auto self = weak.lock()) {
            self->onHeartbeat();
        }
    });
    heartbeatTimer_->start();
}

void ControlPlaneServer::onHeartbeat()
{
    // While no stream is open a heartbeat only looks: the hub's sequence
    // does not move.
    const bool anyStream = lock_.withLock([&] { return !presenceStreams_.empty(); });
    if (!anyStream) {
        return;
    }
    lock_.withLock([&] { broadcastLocked(presence_.tick()); });
}

// Replaces the configuration, name and port in one hold of the lock, so a request copies either
// all the old values or all the new ones. Returns the new epoch.
uint64_t ControlPlaneServer::update(AdminConfig config, std::string serverName, uint16_t mediaPort)
{
    std::vector<std::shared_ptr<ControlConnection>> leaving;
    uint64_t epoch = 0;
    {
        std::lock_guard guard(lock_);
        config_ = std::move(config);
        serverName_ = std::move(serverName);
        mediaPort_ = mediaPort;
        // Raised before the broadcast, which reads configEpoch_ for its audience: going from 4 to
        // 5, the streams are shown 5 and the caller gets 5.
        epoch = ++configEpoch_;
        // Every stream gets the new roster with the new epoch, also those
        // about to close.
        broadcastLocked(presence_.updateRoster(rosterOf(config_)));
        for (const auto& [id, stream] : presenceStreams_.all()) {
            // A removed account counts like a disabled one. Names match by canonical equivalence,
            // so an accented letter written as one character or as letter plus accent is the same
            // user.
            const bool stillEnabled = std::any_of(
                config_.users.begin(), config_.users.end(), [user = stream.username](const UserAccount& account) {
                    return account.enabled && text::canonicallyEqual(account.username, user);
                });
            if (!stillEnabled) {
                leaving.push_back(stream.connection);
            }
        }
    }
    // Cancelled without the lock: their termination handlers take it.
    for (const auto& connection : leaving) {
        connection->cancel();
    }
    return epoch;
}

// Asked on the control queue, where admissions are taken and given back.
std::size_t ControlPlaneServer::credentialChecksUnderWay() const
{
    return queue_->sync([this] { return checkAdmission_.underWay(); });
}

uint64_t ControlPlaneServer::configEpoch() const
{
    return lock_.withLock([&] { return configEpoch_; });
}

// May run more than once, as the destructor calls it again: the timer and listener are reset and
// the streams taken out, so a second call finds none of them. The listener goes before the
// connections, so that no new ones are accepted while the rest are closed.
void ControlPlaneServer::stop()
{
    if (heartbeatTimer_) {
        heartbeatTimer_->cancel();
        heartbeatTimer_.reset();
    }
    if (listener_) {
        (void)listener_->cancel(std::chrono::nanoseconds::zero());
        listener_.reset();
    }
    // The host counts are cleared in the same hold, because releases that would lower them one by
    // one no longer find their streams.
    const auto streams = lock_.withLock([&] {
        auto taken = presenceStreams_.takeAll();
        presenceStreams_.clearHostCounts();
        return taken;
    });
    // Their termination handlers find nothing left to release.
    for (const auto& stream : streams) {
        stream.connection->cancel();
    }
    // Requests still being read or answered close now: no deadline runs on
    // a queue that has stopped.
    if (reader_) {
        reader_->cancelAll();
    }
}

// Keeps the configuration's order and leaves disabled accounts out; with none enabled the roster
// is empty.
std::vector<PresenceHub::RosterMember> ControlPlaneServer::rosterOf(const AdminConfig& config)
{
    std::vector<PresenceHub::RosterMember> roster;
    for (const UserAccount& account : config.users) {
        if (account.enabled) {
            roster.emplace_back(account.username, account.effectiveDisplayName());
        }
    }
    return roster;
}

}  // namespace rudodivo
