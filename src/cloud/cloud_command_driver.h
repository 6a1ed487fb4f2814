#pragma once

// The machinery both cloud command drivers share (admin and push differ
// only in their Traits): engine events in through consume(), a command
// queue advanced on a serial queue every 100 ms and after every event and
// reply, released commands out through a relay transport that writes each
// frame under the authority's check, replies back into the queue, one log
// line per outcome.
//
// Ownership and threads:
//   - consume() may be called on any thread; it takes the ingress lock only
//     to count, and hands the event to the driver's queue.
//   - The command queue, tick() and reply handling run only on the driver's
//     queue (an Executor: its own serial queue, or a test's ManualExecutor).
//   - The transport runs its attempt on its own queue; the authority's
//     submit (and the frame's write) runs there, the reply hops back.
//   - The timer, the queued work items and the transport's completion hold
//     the driver weakly: once its owner releases it, the timer is cancelled,
//     pending commands are dropped without a line, and a late reply or event
//     finds it gone and does nothing.
//   - The log callback is called on the driver's queue; its lines are fixed
//     texts and never carry a command's value (a password, a token).
//
// Times are wall-clock milliseconds since 1970, read from the injected clock
// at each use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "accounts/wall_clock.h"
#include "cloud/cloud_command_authority.h"
#include "cloud/cloud_command_rules.h"
#include "cloud/cloud_driver_settings.h"
#include "cloud/config_application_state.h"
#include "config/admin_config.h"
#include "control/cloud_relay_transport.h"
#include "platform/executor.h"
#include "platform/lock.h"
#include "platform/repeating_timer.h"
#include "platform/serial_queue.h"
#include "server/media_server_event.h"

namespace rudodivo {

using CloudDriverLog = std::function<void(const std::string& line)>;

// What a driver runs on. Empty members take the production choice.
template <class Transport>
struct CloudDriverEnvironment {
    // Serial; all of the driver's state work runs here. None: a serial
    // queue of the driver's own, labelled after the driver.
    std::shared_ptr<Executor> queue;
    WallClock wallClock = systemWallClockNow;
    // None: nothing is ever authorised.
    std::shared_ptr<CloudCommandAuthority> authority;
    std::shared_ptr<ConfigApplicationState> application;
    // None: a relay transport to the local relay service's socket.
    std::function<std::unique_ptr<Transport>(const EngineIdentity& identity)> makeTransport;
    CloudDriverLog log;
};

template <class Traits>
class CloudCommandDriver final : public std::enable_shared_from_this<CloudCommandDriver<Traits>> {
public:
    using Queue = typename Traits::Queue;
    using Request = typename Traits::Request;
    using Reply = typename Traits::Reply;
    using Transport = typename Traits::Transport;
    using Environment = CloudDriverEnvironment<Transport>;

    // Drives ticks every 100 ms: retries wait 1 s, so a retry goes out at
    // most one tick late.
    static constexpr std::chrono::milliseconds tickInterval{100};

    // A running driver, or none when the configuration lacks what it needs
    // (CloudDriverSettings). The first tick runs at once.
    static std::shared_ptr<CloudCommandDriver> create(const AdminConfig& config, Environment environment)
    {
        std::optional<CloudDriverSettings> settings = CloudDriverSettings::from(config);
        if (!settings)
            return nullptr;
        auto driver = std::shared_ptr<CloudCommandDriver>(new CloudCommandDriver(std::move(*settings), environment));
        driver->start();
        return driver;
    }

    // The production driver: its own queue, the system clock, the media
    // server (held weakly) as the authority, the relay socket.
    static std::shared_ptr<CloudCommandDriver> create(const AdminConfig& config, std::weak_ptr<UDPMediaServer> server,
                                                      std::shared_ptr<ConfigApplicationState> application,
                                                      CloudDriverLog log)
    {
        Environment environment;
        environment.authority = std::make_shared<MediaServerCloudAuthority>(std::move(server));
        environment.application = std::move(application);
        environment.log = std::move(log);
        return create(config, std::move(environment));
    }

    CloudCommandDriver(const CloudCommandDriver&) = delete;
    CloudCommandDriver& operator=(const CloudCommandDriver&) = delete;

    ~CloudCommandDriver()
    {
        if (timer_)
            timer_->cancel();
    }

    // Offers one engine event; returns at once. Events the queue does not
    // take are ignored before they are counted, so sessions and talk never
    // crowd out commands; beyond Traits::ingressLimit events waiting for the
    // queue, further ones are dropped without a line.
    void consume(const MediaServerEvent& event)
    {
        if (!Queue::takes(event))
            return;
        const int64_t at = CloudCommandRules::milliseconds(wallClock_());
        {
            std::lock_guard guard(ingressLock_);
            if (ingressCount_ >= Traits::ingressLimit)
                return;
            ++ingressCount_;
        }
        queue_->async([weak = this->weak_from_this(), event, at] {
            if (const auto self = weak.lock())
                self->take(event, at);
        });
    }

private:
    CloudCommandDriver(CloudDriverSettings settings, Environment& environment)
        : queue_(environment.queue ? std::move(environment.queue)
                                   : std::make_shared<SerialQueue>(Traits::queueLabel, ThreadQoS::default_)),
          wallClock_(std::move(environment.wallClock)),
          authority_(environment.authority
                         ? std::move(environment.authority)
                         : std::make_shared<MediaServerCloudAuthority>(std::weak_ptr<UDPMediaServer>())),
          application_(std::move(environment.application)),
          transport_(environment.makeTransport ? environment.makeTransport(settings.identity)
                                               : Traits::relayTransport(settings.identity)),
          log_(std::move(environment.log)),
          state_(std::move(settings.productionID), std::move(settings.boxID))
    {
    }

    void start()
    {
        timer_ = std::make_unique<RepeatingTimer>(*queue_, tickInterval, [weak = this->weak_from_this()] {
            if (const auto self = weak.lock())
                self->tick();
        });
        timer_->start();
        queue_->async([weak = this->weak_from_this()] {
            if (const auto self = weak.lock())
                self->tick();
        });
    }

    void take(const MediaServerEvent& event, int64_t at)
    {
        if (!state_.enqueue(event, at))
            log(Traits::refusedOrFullLine);
        tick();
        std::lock_guard guard(ingressLock_);
        --ingressCount_;
    }

    void tick()
    {
        const auto wall = wallClock_();
        std::optional<typename Queue::Action> action =
            state_.next(CloudCommandRules::milliseconds(wall), appliedRevision(wall), Traits::authorizer(*authority_));
        if (!action)
            return;
        if (const auto* finished = std::get_if<CloudCommandFinished>(&*action)) {
            log(std::string(Traits::finishedPrefix) + finished->message);
            return;
        }
        send(std::get<Request>(std::move(*action)));
    }

    std::optional<int64_t> appliedRevision(std::chrono::system_clock::time_point wall) const
    {
        if (!application_)
            return std::nullopt;
        const double seconds = std::chrono::duration<double>(wall.time_since_epoch()).count();
        const std::optional<FleetConfigDelivery> applied = application_->report(seconds).applied;
        return applied ? std::optional<int64_t>(applied->revision) : std::nullopt;
    }

    void send(Request request)
    {
        CloudRelayRequest relayed{request.id, request.body, Traits::expectedRevision(request)};
        std::string id = request.id;
        transport_->send(
            std::move(relayed),
            [authority = authority_, request = std::move(request)](const CloudRelayChannel::Submit& submit) {
                return Traits::submit(*authority, request, submit);
            },
            [weak = this->weak_from_this(), queue = std::weak_ptr<Executor>(queue_), id = std::move(id)](Reply reply) {
                const std::shared_ptr<Executor> executor = queue.lock();
                if (!executor || weak.expired())
                    return;
                executor->async([weak, id, reply] {
                    if (const auto self = weak.lock())
                        self->receive(id, reply);
                });
            });
    }

    void receive(const std::string& id, const Reply& reply)
    {
        state_.receive(id, reply, CloudCommandRules::milliseconds(wallClock_()));
        if (Traits::isRefused(reply))
            log(Traits::replyRefusedLine);
        tick();
    }

    void log(const std::string& line) const
    {
        if (log_)
            log_(line);
    }

    // Declared first, destroyed last: the timer below runs on it.
    const std::shared_ptr<Executor> queue_;
    const WallClock wallClock_;
    const std::shared_ptr<CloudCommandAuthority> authority_;
    const std::shared_ptr<ConfigApplicationState> application_;
    const std::unique_ptr<Transport> transport_;
    const CloudDriverLog log_;
    Queue state_;  // on queue_ only
    Lock ingressLock_;
    std::size_t ingressCount_ = 0;  // events handed to queue_, not yet taken
    std::unique_ptr<RepeatingTimer> timer_;
};

}  // namespace rudodivo
