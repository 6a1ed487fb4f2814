#pragma once

// Stand-ins for what a cloud command driver runs on: a manual executor whose
// virtual time is also the wall clock, an authority the test steers, and a
// transport that records attempts and answers as told.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_command_authority.h"
#include "cloud/config_application_state.h"
#include "config/admin_config.h"
#include "control/cloud_relay_transport.h"
#include "control_messages/engine_identity.h"
#include "platform/manual_executor.h"

#include <gtest/gtest.h>

namespace rudodivo::testing {

// 2025-12-06 05:46:40 UTC: virtual time zero of the driver's executor.
inline constexpr int64_t driverEpochMs = 1765000000000;

// The executor and the wall clock on one virtual time line.
struct DriverTime {
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();

    WallClock wallClock() const
    {
        return [executor = executor] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(driverEpochMs)) +
                   std::chrono::nanoseconds(executor->nowNanoseconds());
        };
    }
    int64_t nowMs() const { return driverEpochMs + static_cast<int64_t>(executor->nowNanoseconds() / 1000000); }
    // Moves on in 100 ms steps, running what falls due.
    void advance(std::chrono::milliseconds by)
    {
        for (auto done = std::chrono::milliseconds(0); done < by; done += std::chrono::milliseconds(100))
            executor->advance(std::min(std::chrono::milliseconds(100), by - done));
    }
};

// A configuration a driver can be made from.
inline AdminConfig cloudDriverConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.productionID = "prod-1";
    config.cloudCommandBoxID = "box-7";
    config.fleetDelivery = FleetConfigDelivery{7, "delivery-7"};
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    return config;
}

inline AdminConfig appliedRevisionConfig(std::optional<int64_t> revision)
{
    AdminConfig config = AdminConfig::factoryDefault();
    if (revision)
        config.fleetDelivery = FleetConfigDelivery{*revision, "delivery-" + std::to_string(*revision)};
    return config;
}

// Sessions the test declares live; any thread may ask.
class FakeCloudAuthority final : public CloudCommandAuthority {
    template <class F>
    auto locked(F f) const
    {
        std::lock_guard guard(mutex_);
        return f();
    }

public:
    void allowAdmin(const AdminCommandOrigin& origin)
    {
        locked([&] { admins_.insert(key(origin)); });
    }
    void revokeAdmin(const AdminCommandOrigin& origin)
    {
        locked([&] { admins_.erase(key(origin)); });
    }
    void allowSession(const SessionCommandOrigin& origin)
    {
        locked([&] { sessions_.insert(key(origin)); });
    }
    void logIn(const std::string& user)
    {
        locked([&] { online_.insert(user); });
    }
    int submissions() const
    {
        return locked([&] { return submissions_; });
    }

    bool authorizesAdminCommand(const AdminCommandOrigin& origin) override
    {
        return locked([&] { return admins_.count(key(origin)) > 0; });
    }
    bool submitCloudAdminCommand(const AdminCommandOrigin& origin, const std::function<void()>& submit) override
    {
        return submitIf(authorizesAdminCommand(origin), submit);
    }
    bool authorizesCloudPush(const SessionCommandOrigin& origin,
                             const std::optional<std::string>& offlineTarget) override
    {
        return locked(
            [&] { return sessions_.count(key(origin)) > 0 && (!offlineTarget || online_.count(*offlineTarget) == 0); });
    }
    bool submitCloudPushCommand(const SessionCommandOrigin& origin, const std::optional<std::string>& offlineTarget,
                                const std::function<void()>& submit) override
    {
        return submitIf(authorizesCloudPush(origin, offlineTarget), submit);
    }

private:
    template <class Origin>
    static std::string key(const Origin& origin)
    {
        return origin.username + "#" + std::to_string(origin.sessionID);
    }
    bool submitIf(bool allowed, const std::function<void()>& submit)
    {
        if (!allowed)
            return false;
        submit();
        locked([&] { ++submissions_; });
        return true;
    }

    mutable std::mutex mutex_;
    std::set<std::string> admins_;
    std::set<std::string> sessions_;
    std::set<std::string> online_;
    int submissions_ = 0;
};

// What the driver handed to the transport, and when.
template <class Reply>
struct RecordedAttempt {
    CloudRelayRequest request;
    int64_t atMs = 0;
    CloudRelayChannel::Authorize authorize;
    std::function<void(Reply)> completion;
    bool written = false;

    // Runs the authorisation as the relay transport would, then answers.
    void answer(Reply reply)
    {
        const bool allowed = authorize([this] { written = true; });
        completion(allowed ? reply : refusedReply());
    }
    static Reply refusedReply();
};

template <>
inline CloudAdminReply RecordedAttempt<CloudAdminReply>::refusedReply()
{
    return CloudAdminReply::refused();
}
template <>
inline CloudPushReply RecordedAttempt<CloudPushReply>::refusedReply()
{
    return CloudPushReply::refused;
}

// Shared between the test and the transport the driver owns, so the test
// still sees the attempts after the driver is gone.
template <class Reply>
struct TransportScript {
    const DriverTime* time = nullptr;
    std::vector<RecordedAttempt<Reply>> attempts;
    // Answers every attempt at once with this reply (a relay that is down
    // answers retry); none: attempts wait for the test.
    std::optional<Reply> answerAtOnce;
};

template <class Base, class Reply>
class ScriptedTransport final : public Base {
public:
    explicit ScriptedTransport(std::shared_ptr<TransportScript<Reply>> script) : script_(std::move(script)) {}

    void send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
              std::function<void(Reply)> completion) override
    {
        script_->attempts.push_back(
            {std::move(request), script_->time->nowMs(), std::move(authorize), std::move(completion), false});
        if (script_->answerAtOnce)
            script_->attempts.back().answer(*script_->answerAtOnce);
    }

private:
    std::shared_ptr<TransportScript<Reply>> script_;
};

// The log lines of a driver; read on the test's thread after the executor ran.
struct DriverLog {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::function<void(const std::string&)> sink() const
    {
        return [lines = lines](const std::string& line) { lines->push_back(line); };
    }
};

// A driver of kind `Commands` on the stand-ins above, with fleet revision 7
// applied. A derived fixture allows its origins before calling SetUp().
template <class Commands, class TransportBase, class Reply>
class CloudDriverFixture : public ::testing::Test {
protected:
    DriverTime time;
    DriverLog log;
    std::shared_ptr<FakeCloudAuthority> authority = std::make_shared<FakeCloudAuthority>();
    std::shared_ptr<ConfigApplicationState> application =
        std::make_shared<ConfigApplicationState>(appliedRevisionConfig(7), 0);
    std::shared_ptr<TransportScript<Reply>> script = std::make_shared<TransportScript<Reply>>();
    std::shared_ptr<Commands> driver;

    void SetUp() override
    {
        script->time = &time;
        driver = Commands::create(cloudDriverConfig(), environment());
        ASSERT_TRUE(driver);
        time.executor->runUntilIdle();
    }

    typename Commands::Environment environment()
    {
        typename Commands::Environment environment;
        environment.queue = time.executor;
        environment.wallClock = time.wallClock();
        environment.authority = authority;
        environment.application = application;
        environment.makeTransport = [script = script](const EngineIdentity&) {
            return std::make_unique<ScriptedTransport<TransportBase, Reply>>(script);
        };
        environment.log = log.sink();
        return environment;
    }

    const std::vector<std::string>& lines() const { return *log.lines; }
};

}  // namespace rudodivo::testing
