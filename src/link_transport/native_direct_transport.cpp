/*
 * Runs the life of the direct UDP link: start and stop, the two periodic ticks, the set of peer
 * endpoints and the route reported to the client. Candidate changes are posted to the serial
 * queue, where they update the endpoint table, the retry schedule and the address caches in call
 * order, while queries such as endpointState() only take a lock. The retry tick takes due keys
 * from the schedule and raises a callback for each. start() begins with stop(false), so a new run
 * does not inherit the endpoints of the last.
 */
#include "link_transport/native_direct_transport.h"

#include <chrono>

#include "link/endpoint_key_format.h"

namespace rudodivo::link {

namespace {

constexpr std::chrono::seconds metricsInterval{1};
// A retry is raised at the first tick on or after its due time, so it can come about half a second
// late.
constexpr std::chrono::milliseconds handshakeRetryInterval{500};
constexpr std::chrono::seconds transportQueueStopTimeout{5};
constexpr double transportNanosPerSecond = 1e9;

}  // namespace

// hop is true only when the timers tick on an outside executor. The class declares queue_ before
// the timers, so it is already built when their initialisers refer to it.
NativeDirectTransport::NativeDirectTransport(const Clock& clock, Executor* timerExecutor, bool encryptionAvailable)
    : clock_(clock),
      secureFrame_(encryptionAvailable),
      queue_(queueLabel, ThreadQoS::userInteractive),
      metricsTimer_(timerExecutor != nullptr ? *timerExecutor : queue_, metricsInterval,
                    [this, hop = timerExecutor != nullptr] { runOnQueue(hop, [this] { metricsTick(); }); }),
      handshakeRetryTimer_(
          timerExecutor != nullptr ? *timerExecutor : queue_, handshakeRetryInterval,
          [this, hop = timerExecutor != nullptr] { runOnQueue(hop, [this] { tickHandshakeRetry(); }); })
{
    endpointKeyCache_.reserve(endpointKeyCacheSize);
}

void NativeDirectTransport::runOnQueue(bool hop, const std::function<void()>& tick)
{
    // Ticks from a timer executor of their own still run on the queue,
    // which alone owns the retry schedule.
    if (hop) {
        queue_.async(tick);
    } else {
        tick();
    }
}

NativeDirectTransport::~NativeDirectTransport()
{
    // The queue must still be running here, because stop() does its clearing in a job on it and
    // waits for that job.
    stop(false);
    queue_.stop(transportQueueStopTimeout);
}

double NativeDirectTransport::nowSeconds() const
{
    return static_cast<double>(clock_.nowNanoseconds()) / transportNanosPerSecond;
}

void NativeDirectTransport::report(const std::string& message)
{
    if (onStatus) {
        onStatus(message);
    }
}

void NativeDirectTransport::reportStatusThrottled(const std::string& message, const std::string& key, double interval)
{
    if (statusThrottle_.admit(key, nowSeconds(), interval)) {
        report(message);
    }
}

void NativeDirectTransport::start(const StartOptions& options)
{
    StartOptions stored = options;
    stored.advertisedHosts = uniqueHosts(options.advertisedHosts);
    // Without notify, a restart does not show the client a `disconnected` between two runs.
    stop(false);
    // The receive thread is stopped now: a restarted peer's old wires must
    // never join a rebuild.
    receiveFEC_.reset();
    {
        LockGuard guard(routeProbeLock_);
        boundInterfaceName_ = stored.boundInterfaceName.value_or("");
    }
    SocketOpening opening;
    {
        LockGuard guard(socketMutex_);
        options_ = stored;
        opening = openPOSIXUDPSocket(options_.listenPort.value_or(0));
        started_ = !opening.failure;
    }
    // Told with the socket mutex released: a callback may ask the transport
    // for its candidates.
    tellSocketOpening(opening);
    {
        LockGuard guard(receiveStateLock_);
        counters_.clearTotals();
    }
    // Reached only when the socket opened: tellSocketOpening() throws a failure, and both timers
    // then stay cancelled as stop(false) left them.
    metricsTimer_.start();
    handshakeRetryTimer_.start();
    reportRoute(BridgeRoute::checking);
}

void NativeDirectTransport::stop(bool notify)
{
    metricsTimer_.cancel();
    handshakeRetryTimer_.cancel();
    // As a queue job, the clearing comes after the candidates posted earlier, so none of those
    // survives it. Called from the queue itself, it would wait for a job that cannot begin.
    queue_.sync([this] {
        retrySchedule_.clear();
        {
            LockGuard guard(socketMutex_);
            // Cleared before the close, because sendDataPOSIX() refuses datagrams once the
            // transport is not started.
            started_ = false;
        }
        closePOSIXAudioSocket();
        {
            LockGuard guard(addressCacheLock_);
            posixAudioEndpoints_.clear();
        }
        {
            // The receive thread was joined when the socket closed, so no late datagram can put a
            // sender back into these tables. The byte totals are left for start() to clear.
            LockGuard guard(receiveStateLock_);
            endpoints_.clear();
            endpointEncryptionKeys_.clear();
            endpointAcceptKeys_.clear();
            decryptFailureCounts_.clear();
            counters_.rxBytesByEndpoint.clear();
            currentAudioEndpointByStream_.clear();
            endpointDestinationStreamIDs_.clear();
            acceptedDestinationStreamIDs_.clear();
        }
        statusThrottle_.clear();
        {
            LockGuard guard(fecTxLock_);
            fecTxBuffer_.clear();
            fecTxContext_.clear();
        }
        {
            LockGuard guard(routeProbeLock_);
            routeProbeCache_.clear();
        }
    });
    if (notify) {
        reportRoute(BridgeRoute::disconnected);
    }
}

void NativeDirectTransport::waitForQueue()
{
    // On a serial queue an empty job runs only after the jobs posted before it.
    queue_.sync([] {});
}

// Reports even when the route is unchanged, unlike updateRoute(). Storing it first lets the next
// updateRoute() compare against what the client was last told.
void NativeDirectTransport::reportRoute(BridgeRoute route)
{
    {
        LockGuard guard(receiveStateLock_);
        lastReportedRoute_ = route;
    }
    if (onRouteChanged) {
        onRouteChanged(route);
    }
}

void NativeDirectTransport::updateRoute()
{
    const bool socketOpen = socketFD_.load(std::memory_order_acquire) >= 0;
    BridgeRoute route;
    {
        LockGuard guard(receiveStateLock_);
        route = endpoints_.aggregatedRoute(socketOpen);
        // Compared and stored under one lock, so two threads that see the same change report it
        // once. The callback waits until the lock is released, as it may query the transport.
        if (route == lastReportedRoute_) {
            return;
        }
        lastReportedRoute_ = route;
    }
    if (onRouteChanged) {
        onRouteChanged(route);
    }
}

BridgeRoute NativeDirectTransport::aggregatedRoute()
{
    const bool socketOpen = socketFD_.load(std::memory_order_acquire) >= 0;
    LockGuard guard(receiveStateLock_);
    return endpoints_.aggregatedRoute(socketOpen);
}

std::optional<EndpointState> NativeDirectTransport::endpointState(const EndpointKey& key)
{
    LockGuard guard(receiveStateLock_);
    return endpoints_.state(key);
}

NativeDirectTransport::PeerTableDrops NativeDirectTransport::peerTableDrops()
{
    // The endpoint and stream counts are read together, the throttle's counts after the lock is
    // released, so the four are not one snapshot.
    PeerTableDrops drops;
    {
        LockGuard guard(receiveStateLock_);
        drops.forgottenEndpoints = endpoints_.forgottenCount();
        drops.forgottenAudioStreams = currentAudioEndpointByStream_.forgottenCount();
    }
    drops.forgottenStatusKeys = statusThrottle_.forgottenKeyCount();
    drops.heldBackStatusLines = statusThrottle_.heldBackCount();
    return drops;
}

size_t NativeDirectTransport::knownEndpointCount()
{
    LockGuard guard(receiveStateLock_);
    return endpoints_.size();
}

std::vector<NativeDirectTransport::EndpointKey> NativeDirectTransport::targetEndpointKeys(const TargetSet& targets)
{
    // An empty set still counts as given and yields no targets; only a missing set selects the
    // defaults.
    if (targets) {
        return {targets->begin(), targets->end()};
    }
    LockGuard guard(receiveStateLock_);
    return endpoints_.defaultTargets();
}

void NativeDirectTransport::connect(const std::string& host, uint16_t port)
{
    addConnectionCandidate(DirectCandidate{DirectCandidate::udpType, host, port});
}

void NativeDirectTransport::addConnectionCandidate(const DirectCandidate& candidate)
{
    if (candidate.type != DirectCandidate::udpType) {
        return;
    }
    const EndpointKey key = EndpointKeyFormat::format(candidate.host, candidate.port);
    queue_.async([this, key, candidate] {
        bool scheduleStarts = false;
        {
            LockGuard guard(receiveStateLock_);
            scheduleStarts = endpoints_.addByClient(key);
        }
        // When addByClient() returns false, a schedule already running keeps its count and next
        // time. The schedule needs no lock, since only the queue touches it.
        if (scheduleStarts) {
            retrySchedule_.begin(key, nowSeconds());
        }
        (void)posixEndpoint(key);
        // A key that did not resolve above stays a candidate all the same.
        updateRoute();
        report("Native UDP route candidate: " + candidate.host + ":" + std::to_string(candidate.port));
    });
}

void NativeDirectTransport::removeConnectionCandidate(const std::string& host, uint16_t port)
{
    // Must be formatted just as in addConnectionCandidate(), or the entries stored there would not
    // be found.
    const EndpointKey key = EndpointKeyFormat::format(host, port);
    queue_.async([this, key] {
        {
            // The endpoint goes together with its keys, stream ID and failure count, so the
            // receive thread does not find one without the others.
            LockGuard guard(receiveStateLock_);
            endpoints_.remove(key);
            endpointEncryptionKeys_.erase(key);
            endpointAcceptKeys_.erase(key);
            endpointDestinationStreamIDs_.erase(key);
            decryptFailureCounts_.erase(key);
        }
        retrySchedule_.remove(key);
        forgetCachedRoutes(key);
        updateRoute();
    });
}

std::vector<std::string> NativeDirectTransport::localCandidateHosts()
{
    LockGuard guard(socketMutex_);
    return candidateHostsOf(options_);
}

std::vector<std::string> NativeDirectTransport::candidateHostsOf(const StartOptions& options)
{
    if (!options.advertisedHosts.empty()) {
        return uniqueHosts(options.advertisedHosts);
    }
    if (options.advertisedHost) {
        return uniqueHosts({*options.advertisedHost});
    }
    if (options.bindHost) {
        return uniqueHosts({*options.bindHost});
    }
    return uniqueHosts({LocalInterfaces::bestLocalIPv4Address()});
}

void NativeDirectTransport::metricsTick()
{
    NativeTransportMetrics metrics;
    {
        // Read and zeroed under one lock, so bytes counted by other threads are neither lost nor
        // reported twice. The totals are not divided by time: they are rates per second only
        // because metricsInterval is 1 s, and another interval would need a division here.
        LockGuard guard(receiveStateLock_);
        metrics.endpoints = counters_.endpointMetrics();
        metrics.txMbps = megabitsOfBytes(counters_.txBytes);
        metrics.rxMbps = megabitsOfBytes(counters_.rxBytes);
        metrics.audioTxMbps = megabitsOfBytes(counters_.audioTxBytes);
        metrics.audioRxMbps = megabitsOfBytes(counters_.audioRxBytes);
        counters_ = TransportByteCounters{};
    }
    if (onMetrics) {
        onMetrics(metrics);
    }
}

void NativeDirectTransport::tickHandshakeRetry()
{
    // Without a callback nothing is taken, so counts and delays do not advance for retries nobody
    // would hear of.
    if (!onHandshakeRetryNeeded || retrySchedule_.empty()) {
        return;
    }
    const double now = nowSeconds();
    // The lock is taken per key and only for entries whose time has come. An endpoint no longer in
    // `checking` is passed over but keeps its entry.
    const auto due = retrySchedule_.takeDue(now, [this](const std::string& key) {
        LockGuard guard(receiveStateLock_);
        return endpoints_.state(key) == EndpointState::checking;
    });
    // The next times are already stored and no lock is held, so the callback may call connect() or
    // the other posting methods.
    for (const auto& key : due) {
        onHandshakeRetryNeeded(key);
    }
}

}  // namespace rudodivo::link
