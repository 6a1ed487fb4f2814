#include "server/udp_media_server.h"

#include <thread>

#include "net/listener_wire.h"
#include "net/socket_wire.h"
#include "server/descriptor_limit.h"
#include "server/engine_log.h"
#include "server/inbound_lane_count.h"
#include "server/usable_processors.h"

namespace rudodivo {
namespace {

std::shared_ptr<const Clock> systemClock()
{
    return std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {});
}

}  // namespace

std::string UDPMediaServer::timeoutReason()
{
    return "timeout (" + std::to_string(static_cast<int>(sessionTimeoutSeconds)) + "s no keepalive)";
}

std::shared_ptr<UDPMediaServer> UDPMediaServer::create(SessionRegistry registry, uint16_t port, Options options)
{
    auto server = std::make_shared<UDPMediaServer>(ConstructionKey{}, std::move(registry), port, std::move(options));
    server->installPasswordCheckRunner();
    server->installWireCallbacks();
    server->startThreadsAndTimers();
    return server;
}

UDPMediaServer::UDPMediaServer(ConstructionKey, SessionRegistry registry, uint16_t port, Options options)
    : clock_(options.clock ? options.clock : systemClock()),
      wallClock_(options.wallClock ? options.wallClock : WallClock(systemWallClockNow)),
      startedAtNanos_(clock_->nowNanoseconds()),
      wireKind_(options.wire),
      voiceFEC_(options.deployment.voiceFEC),
      deployment_(options.deployment),
      advertiseName_(options.advertiseName),
      localAddress_(options.localAddress),
      benchInstrumented_(options.deployment.benchTelemetry),
      configRouted_(options.routing.has_value()),
      housekeepingPeriod_(options.housekeepingPeriod.value_or(housekeepingPeriod)),
      // The network queue runs the engine's timers, its advertisement and the
      // listener wire's received batches (the socket wire hands its batches
      // over on its own reader). Its thread waits at the user-initiated class
      // so that on a busy machine a wake-up is not put behind other work; the
      // wire runs a batch itself at its delivery class.
      queue_(std::make_shared<SerialQueue>(netQueueLabel, ThreadQoS::userInitiated)),
      inboundMaintenanceQueue_(std::make_shared<SerialQueue>(maintenanceQueueLabel, ThreadQoS::userInitiated)),
      diagnosticLogQueue_(std::make_shared<SerialQueue>(diagnosticLogQueueLabel, ThreadQoS::utility)),
      loginVerifyQueue_(std::make_shared<SerialQueue>(loginVerifyQueueLabel, ThreadQoS::userInitiated)),
      knownLoginVerifyQueue_(std::make_shared<SerialQueue>(knownLoginVerifyQueueLabel, ThreadQoS::userInitiated)),
      dispatcher_(std::move(registry)),
      mixLoop_(options.routing ? std::make_unique<ServerMixLoop>(*options.routing, options.hostedSourcesExclusive,
                                                                 ServerMixLoop::ChangeGuard::ownersLock)
                               : std::make_unique<ServerMixLoop>(ServerMixLoop::ChangeGuard::ownersLock)),
      bench_(*clock_, benchInstrumented_),
      downlinkSessions_(dispatcher_, downlinkStates_, diagSentAudioFramesBySession_),
      downlinkWire_(std::move(options.downlinkWire)),
      hostedFeedSessions_(dispatcher_, feedSubscriptions_, feedsAllowed_, feedSource_, feedPositions_,
                          feedDownlinkFEC_),
      knownHostsKeeper_(std::move(options.knownHostsFile))
{
    const int processors = options.activeProcessors > 0 ? options.activeProcessors : usableProcessors();
    const int lanes = inboundLaneCount(options.mediaLaneCapacityHint.value_or(defaultLaneCapacityHint), processors);
    inboundExecutor_ = std::make_unique<InboundLanes>(lanes, laneTotalPendingLimit,
                                                      options.laneStaleNanos.value_or(laneStaleAfterNanos),
                                                      InboundLanes::performing(), clock_);
    if (options.routing)
        feedsAllowed_ = options.routing->feedsAllowed;
    raiseAndLogDescriptorLimit();
    restoreKnownHosts();
    bindWire(port);
    advertise(port_.load());
    if (!downlinkWire_)
        downlinkWire_ = std::make_shared<MediaWireBatch>(*currentWire());
    downlinkSender_ =
        std::make_unique<DownlinkSender>(downlinkSessions_, netLock_, *downlinkWire_, bench_, *clock_, processors);
    hostedFeeds_ = std::make_unique<HostedFeedTick>(hostedFeedSessions_, netLock_, mixLock_, *downlinkWire_, bench_);
}

UDPMediaServer::~UDPMediaServer()
{
    stop();
}

void UDPMediaServer::bindWire(uint16_t port)
{
    std::shared_ptr<MediaWire> wire;
    if (wireKind_ == WireKind::socket) {
        SocketWireOptions wireOptions;
        wireOptions.discardsInbound = deployment_.wireDiscardsInbound;
        wireOptions.deliveryQoS = deployment_.wireDeliveryQoS;
        // The intake runs on the wire's reader: it keeps the batches' order
        // there and takes the network lock for each datagram, so a hop
        // through the network queue (one wake-up of its thread per batch)
        // would only add CPU and latency to every datagram.
        wireOptions.deliversOnReader = true;
        // One writer: two writers sending on the one socket share its send
        // accounting and the peers' receive queues across cores, and cost
        // about 1.6 times the CPU per datagram of one on two cores; one
        // writer sends a full house's tick (about 1,400 datagrams) in a
        // few milliseconds.
        wireOptions.writerLanes = 1;
        wire = SocketWire::create(port, localAddress_, maxAnonymousFlows, queue_, wireOptions);
    } else {
        ListenerWireOptions wireOptions;
        wireOptions.maxAnonymousFlows = maxAnonymousFlows;
        wireOptions.ballast = deployment_.ballast;
        // Without a bound address the listener advertises the service itself.
        const auto listenerName = localAddress_ ? std::nullopt : advertiseName_;
        wire = ListenerWire::create(port, localAddress_, listenerName, queue_, wireOptions);
    }
    LockGuard guard(wireLock_);
    wire_ = std::move(wire);
    port_.store(wire_->port(), std::memory_order_release);
}

void UDPMediaServer::advertise(uint16_t port)
{
    if (!advertiseName_ || (wireKind_ == WireKind::listener && !localAddress_))
        return;
    auto result =
        DnsSdAdvertisement::start(*advertiseName_, DnsSdAdvertisement::serviceType, port, queue_, localAddress_);
    if (auto* refusal = std::get_if<DnsSdAdvertisement::Refusal>(&result)) {
        const std::string text = refusal->description();
        logLine(LogLevel::error, "journal", "Rudodivo DNS-SD startup refused: " + text);
        engineLog(LogLevel::error, "NET " + text);
        LockGuard guard(wireLock_);
        discoveryFailure_ = text;
        return;
    }
    LockGuard guard(wireLock_);
    advertisement_ = std::move(std::get<std::unique_ptr<DnsSdAdvertisement>>(result));
}

void UDPMediaServer::installWireCallbacks()
{
    const std::weak_ptr<UDPMediaServer> weak = weak_from_this();
    const auto wire = currentWire();
    wire->setOnDatagram([weak](Bytes datagram, const std::string& address) {
        if (auto self = weak.lock()) {
            std::vector<InboundDatagram> batch;
            batch.push_back(InboundDatagram{std::move(datagram), address});
            self->process(batch);
        }
    });
    wire->setOnDatagramBatch([weak](std::vector<InboundDatagram>& batch) {
        if (auto self = weak.lock())
            self->process(batch);
    });
    wire->setOnLost([weak](const std::string& reason) {
        auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<const ListenerLostHandler> handler;
        {
            LockGuard guard(self->callbackLock_);
            handler = self->onListenerLost_;
        }
        if (handler && *handler)
            (*handler)(reason);
    });
    wire->setEstablishedPeers([weak]() -> PeerSet {
        if (auto self = weak.lock())
            return self->establishedPeerSet();
        return {};
    });
}

void UDPMediaServer::startThreadsAndTimers()
{
    const std::weak_ptr<UDPMediaServer> weak = weak_from_this();
    power_.acquire(powerReason);

    // The encode thread sleeps until the tick hands it a batch or stop()
    // wakes it; the downlink's encode, seal and send run on it, holding the
    // engine for the length of a batch.
    encodeWorker_ = std::make_unique<EncodeWorker>(*downlinkSender_, *clock_,
                                                   [weak] { return std::shared_ptr<const void>(weak.lock()); });

    tick_ = std::make_unique<TickThread>(
        tickPeriodNanos, tickComputationShare,
        [weak] {
            if (auto self = weak.lock())
                self->runTick();
        },
        deployment_.tickRealtime);
    tick_->start();

    playoutStreams_.start(playoutPoolThreadLabel);

    housekeeping_.start(housekeepingThreadLabel, ThreadQoS::utility, housekeepingPeriod_, [weak](uint64_t pass) {
        if (auto self = weak.lock())
            self->runHousekeepingPass(pass);
    });

    const auto onEngine = [weak](void (UDPMediaServer::*work)()) {
        return [weak, work] {
            if (auto self = weak.lock())
                ((*self).*work)();
        };
    };
    mediaWatchdogTimer_ = std::make_unique<RepeatingTimer>(*queue_, socketCountPeriod, [weak] {
        if (auto self = weak.lock()) {
            const int count = openSocketCount();
            LockGuard guard(self->mixLock_);
            self->lastSocketCount_ = count;
        }
    });
    activityTimer_ =
        std::make_unique<RepeatingTimer>(*queue_, activityPeriod, onEngine(&UDPMediaServer::publishActivity));
    drainTimer_ = std::make_unique<RepeatingTimer>(*inboundMaintenanceQueue_, uplinkFlushPeriod,
                                                   onEngine(&UDPMediaServer::flushExpiredUplinks));
    mediaWatchdogTimer_->start();
    activityTimer_->start();
    drainTimer_->start();
    if (benchInstrumented_) {
        benchTelemetryTimer_ = std::make_unique<RepeatingTimer>(*queue_, benchTelemetryPeriod, [weak] {
            if (auto self = weak.lock()) {
                const auto sessions = static_cast<int64_t>(self->activeSessions().size());
                engineLog(LogLevel::notice, benchLine(sessions, self->benchMixStats().drops));
            }
        });
        benchTelemetryTimer_->start();
    }
}

void UDPMediaServer::stop()
{
    LockGuard lifecycle(lifecycleMutex_);
    if (stopped_)
        return;
    stopped_ = true;
    // From here on no event reaches the owner, who may go away once stop()
    // returns.
    eventsOpen_.store(false, std::memory_order_release);
    {
        std::unique_ptr<DnsSdAdvertisement> advertisement;
        {
            LockGuard guard(wireLock_);
            advertisement = std::move(advertisement_);
        }
    }
    if (drainTimer_)
        drainTimer_->cancel();
    if (benchTelemetryTimer_) {
        benchTelemetryTimer_->cancel();
        benchTelemetryTimer_.reset();
    }
    std::vector<std::string> threadsLeft;
    if (!housekeeping_.stop(threadStopWait))
        threadsLeft.push_back(housekeepingThreadLabel);
    {
        LockGuard guard(downlinkLock_);
        downlinkTicks_.clear();
        lastDownlinkTick_.clear();
    }
    if (mediaWatchdogTimer_)
        mediaWatchdogTimer_->cancel();
    if (activityTimer_)
        activityTimer_->cancel();
    if (tick_)
        tick_->stop();
    if (encodeWorker_ && !encodeWorker_->stop(threadStopWait))
        threadsLeft.push_back(encodeThreadLabel);
    if (auto wire = currentWire())
        wire->stop();
    // No new password check is taken, and those queued or running end
    // without an answer (see checkNextPassword); stop() does not wait for a
    // derivation in flight.
    loginVerifyQueue_->stop(std::chrono::nanoseconds::zero());
    knownLoginVerifyQueue_->stop(std::chrono::nanoseconds::zero());
    // A batch or timer handler already running finishes before stop()
    // returns (inline when stop() runs on that queue itself).
    queue_->sync([] {});
    inboundMaintenanceQueue_->sync([] {});
    // The last report's lines are in the log before stop() returns.
    diagnosticLogQueue_->sync([] {});
    if (inboundExecutor_)
        inboundExecutor_->shutdown();
    playoutStreams_.stop();
    power_.release();
    // Nothing signs in any more: the consoles signed in now are known to the
    // next run.
    noteLiveSessionHosts();
    saveKnownHosts();
    reportThreadsLeft(threadsLeft);
}

void UDPMediaServer::reportThreadsLeft(const std::vector<std::string>& labels)
{
    if (labels.empty())
        return;
    std::string names;
    for (const auto& label : labels)
        names += (names.empty() ? "" : ", ") + label;
    engineLog(LogLevel::error, "ENGINE stop gave up waiting for " + names + " after " +
                                   std::to_string(threadStopWait.count()) + " s; left running");
}

void UDPMediaServer::rebindListener()
{
    const auto wire = currentWire();
    if (!wire)
        return;
    wire->rebind();
    port_.store(wire->port(), std::memory_order_release);
}

std::shared_ptr<MediaWire> UDPMediaServer::currentWire() const
{
    LockGuard guard(wireLock_);
    return wire_;
}

std::string UDPMediaServer::discoveryFailure() const
{
    LockGuard guard(wireLock_);
    return discoveryFailure_;
}

bool UDPMediaServer::isAdvertising() const
{
    LockGuard guard(wireLock_);
    if (advertisement_)
        return true;
    const auto* listener = dynamic_cast<const ListenerWire*>(wire_.get());
    return listener != nullptr && listener->isAdvertising();
}

double UDPMediaServer::lastRebindWaitSeconds() const
{
    const auto* listener = dynamic_cast<const ListenerWire*>(currentWire().get());
    return listener ? listener->lastRebindWaitSeconds() : 0.0;
}

bool UDPMediaServer::lastRebindWaitTimedOut() const
{
    const auto* listener = dynamic_cast<const ListenerWire*>(currentWire().get());
    return listener ? listener->lastRebindWaitTimedOut() : false;
}

double UDPMediaServer::engineSeconds() const
{
    return engineSecondsAt(clock_->nowNanoseconds());
}

double UDPMediaServer::engineSecondsAt(uint64_t nanos) const
{
    return static_cast<double>(nanos - startedAtNanos_) / 1e9;
}

void UDPMediaServer::flushExpiredUplinks()
{
    rudodivo::flushExpiredUplinks(inboundSessions_, *inboundExecutor_, engineSeconds());
}

}  // namespace rudodivo
