#pragma once

// A media server on a loopback port with four accounts, an event recorder,
// and consoles that speak to it over real UDP with datagrams the console
// kit seals.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "mix/routing_snapshot.h"
#include "server/udp_media_server.h"
#include "support/loopback_console.h"
#include "support/quick_password_hash.h"
#include "support/udp_test_peer.h"

namespace rudodivo::testing {

inline const std::string annaPassword = "alpha-1";
inline const std::string bertPassword = "bravo-2";
inline const std::string dinaPassword = "delta-4";

// anna and dina operators, bert admin, cleo disabled.
inline std::vector<UserRecord> engineUsers()
{
    return {
        UserRecord("anna", quickStoredForm(annaPassword), UserRole::operator_, "Anna", true),
        UserRecord("bert", quickStoredForm(bertPassword), UserRole::admin, "Bert", true),
        UserRecord("cleo", quickStoredForm("charlie-3"), UserRole::operator_, "Cleo", false),
        UserRecord("dina", quickStoredForm(dinaPassword), UserRole::operator_, "Dina", true),
    };
}

inline SessionRegistry engineRegistry()
{
    return SessionRegistry(engineUsers(), "default", std::vector<std::string>{});
}

inline const Uuid routedChannel = *Uuid::fromString("6F1C2A10-0000-4000-8000-000000000001");
inline const Uuid routedGroup = *Uuid::fromString("6F1C2A10-0000-4000-8000-0000000000A1");

// One channel on slot 1 of one group; each of `users` may talk and listen
// there and starts in that group.
inline RoutingSnapshot oneChannelRouting(const std::vector<std::string>& users = {"anna", "bert", "dina"})
{
    RoutingSnapshot routing;
    routing.channelModes[routedChannel] = ChannelMode::normal;
    std::vector<std::optional<Uuid>> slots(10);
    slots[0] = routedChannel;
    routing.groupSlots[routedGroup] = slots;
    routing.groupOrder = {routedGroup};
    for (const std::string& user : users) {
        routing.talkAllowed[user] = {routedChannel};
        routing.listenAllowed[user] = {routedChannel};
        routing.groupsAllowed[user] = {routedGroup};
        routing.startupGroup[user] = routedGroup;
    }
    return routing;
}

// Every event the engine raised, in order, from any thread.
class EventLog {
public:
    UDPMediaServer::EventHandler handler()
    {
        return [this](const MediaServerEvent& event) {
            std::lock_guard guard(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }

    std::vector<MediaServerEvent> events() const
    {
        std::lock_guard guard(mutex_);
        return events_;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& event : events())
            out.push_back(eventName(event));
        return out;
    }

    // The first event of type T that meets `match`, waiting for it.
    template <class T, class Match>
    std::optional<T> waitFor(Match match, std::chrono::seconds patience = defaultPatience)
    {
        std::unique_lock guard(mutex_);
        std::optional<T> found;
        changed_.wait_for(guard, patience, [&] {
            for (const auto& event : events_) {
                if (const auto* e = std::get_if<T>(&event); e && match(*e)) {
                    found = *e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    template <class T>
    std::optional<T> waitFor(std::chrono::seconds patience = defaultPatience)
    {
        return waitFor<T>([](const T&) { return true; }, patience);
    }

    void clear()
    {
        std::lock_guard guard(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MediaServerEvent> events_;
};

// Hands every datagram already waiting for the console (set aside by its
// sign-in's steps, then on its socket) to `handle`, in arrival order,
// without waiting for more.
template <class Handle>
void drainWaiting(LoopbackConsole& console, Handle handle)
{
    while (const auto setAside = console.takeSetAside())
        handle(std::span<const uint8_t>(*setAside));
    std::vector<uint8_t> buffer(2048);
    for (;;) {
        const ssize_t n = ::recv(console.socket().fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0)
            return;
        handle(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
}

// An engine on a free loopback port with its events recorded.
struct EngineUnderTest {
    explicit EngineUnderTest(UDPMediaServerOptions options = withRouting())
        : EngineUnderTest(engineRegistry(), std::move(options))
    {
    }
    EngineUnderTest(SessionRegistry registry, UDPMediaServerOptions options)
    {
        options.localAddress = options.localAddress.value_or("127.0.0.1");
        // Most steps send their datagram once; a sanitized build on a loaded
        // machine can keep the engine's queue busy past the wire's 100 ms,
        // which would shed it.
        // Likewise a lane may start received media work later than the
        // 80 ms after which it would drop it.
        options.laneStaleNanos = options.laneStaleNanos.value_or(30'000'000'000);
        server = UDPMediaServer::create(std::move(registry), 0, std::move(options));
        server->setOnEvent(events.handler());
    }
    ~EngineUnderTest()
    {
        if (server)
            server->stop();
    }

    static UDPMediaServerOptions withRouting()
    {
        UDPMediaServerOptions options;
        options.routing = oneChannelRouting();
        return options;
    }

    std::unique_ptr<LoopbackConsole> console() { return std::make_unique<LoopbackConsole>(server->port()); }

    // A console signed in as `user`, each step handled by the engine once
    // (LoopbackConsole::signIn); fails the test otherwise. A step sent again
    // after a fixed wait could reach the engine after the first copy was
    // answered: a second login would displace the session the console
    // keeps, and its answers would wait on the socket ahead of the notices
    // a test reads.
    std::unique_ptr<LoopbackConsole> signedIn(const std::string& user, const std::string& password)
    {
        auto client = console();
        auto result = client->signIn(user, password);
        EXPECT_TRUE(result && result->status == MediaDispatcher::LoginStatus::ok) << user << " did not sign in";
        return client;
    }

    EventLog events;
    std::shared_ptr<UDPMediaServer> server;
};

}  // namespace rudodivo::testing
