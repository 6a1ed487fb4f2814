// A login's password check runs on a queue of its own, away from the network
// lock: while one is held back, signed-in consoles' audio is still taken in
// and the tick still runs; once it is answered the console gets its reply.
// Checks run at the normal class, and a stranger's held back keeps no known
// console waiting. A check still running when the engine stops finishes
// without effect.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/password_hash.h"
#include "console_kit/console_voice.h"
#include "engine_test_support.h"
#include "platform/named_thread.h"
#include "support/eventually.h"
#include "support/thread_nice.h"

namespace rudodivo::testing {
namespace {

using namespace ServerEvent;

// Holds back every check against one stored form until released; every
// other check runs as in service. Checks made after release pass straight.
class GatedVerifier {
public:
    // Past the waits of a test: only an engine that waits on the check
    // itself is let go this way.
    static constexpr std::chrono::seconds longestHold{30};

    explicit GatedVerifier(std::string gatedForm) : state_(std::make_shared<State>())
    {
        state_->gatedForm = std::move(gatedForm);
    }

    SessionRegistry::PasswordVerifier verifier() const
    {
        return [state = state_](std::string_view password, std::string_view stored) {
            {
                std::lock_guard guard(state->mutex);
                state->checkNices.push_back(callingThreadNice());
            }
            if (stored == state->gatedForm) {
                std::unique_lock guard(state->mutex);
                ++state->entered;
                state->changed.notify_all();
                state->changed.wait_for(guard, longestHold, [&] { return state->released; });
            }
            return PasswordHash::verify(password, stored);
        };
    }

    // Whether a gated check has begun within `patience`.
    bool awaitEntered(std::chrono::seconds patience = defaultPatience)
    {
        std::unique_lock guard(state_->mutex);
        return state_->changed.wait_for(guard, patience, [&] { return state_->entered > 0; });
    }

    void release()
    {
        std::lock_guard guard(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

    // The nice value of the thread each check ran on, in the order they began.
    std::vector<int> checkNices() const
    {
        std::lock_guard guard(state_->mutex);
        return state_->checkNices;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string gatedForm;
        int entered = 0;
        bool released = false;
        std::vector<int> checkNices;
    };
    std::shared_ptr<State> state_;
};

// Releases the gate when the test ends, before the engine is stopped.
struct ReleaseAtEnd {
    GatedVerifier& gate;
    ~ReleaseAtEnd() { gate.release(); }
};

SessionRegistry gatedRegistry(const GatedVerifier& gate)
{
    return SessionRegistry(engineUsers(), "default", std::vector<std::string>{}, systemWallClockNow, gate.verifier());
}

// The next login result on the console's socket within `patience`.
std::optional<ConsolePeer::LoginResultReply> awaitLoginResult(LoopbackConsole& console,
                                                              std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto datagram = console.receiveNext(std::chrono::milliseconds(100));
        if (!datagram)
            continue;
        if (auto result = console.peer().acceptLoginResult(*datagram))
            return result;
    }
    return std::nullopt;
}

// The first login result among the datagrams already waiting on the
// console's socket.
std::optional<ConsolePeer::LoginResultReply> waitingLoginResult(LoopbackConsole& console)
{
    std::optional<ConsolePeer::LoginResultReply> result;
    drainWaiting(console, [&](std::span<const uint8_t> datagram) {
        if (!result)
            result = console.peer().acceptLoginResult(datagram);
    });
    return result;
}

// Sends `frames` frames of tone from the console.
void talk(LoopbackConsole& console, ConsoleVoice& voice, int frames)
{
    const auto pcm = ConsoleVoice::tone(440, 0.1f, frames);
    for (int i = 0; i < frames; ++i) {
        const auto frame = voice.encode(std::span(pcm).subspan(static_cast<size_t>(i) * 960, 960), true);
        console.send(console.peer().audioDatagram(frame.number, frame.opus, frame.keyed));
    }
}

// What a thread of the normal class (that of the wire's threads and the
// inbound lanes) gets in this process: nice 0, unless the process may not go
// below a higher value it was started at.
int niceOfANormalClassThread()
{
    int nice = 100;
    NamedThread probe(
        "rudodivo.test.class", [&] { nice = callingThreadNice(); }, ThreadQoS::userInitiated);
    probe.join();
    return nice;
}

// An engine whose checks of bert's password are held back until released.
class EngineLoginCheck : public ::testing::Test {
protected:
    // A console of bert's whose login with `password` is being checked.
    std::unique_ptr<LoopbackConsole> bertBeingChecked(const std::string& password)
    {
        auto bert = engine.console();
        EXPECT_TRUE(bert->exchangeKeys()) << "bert's key exchange went unanswered";
        bert->send(bert->peer().loginDatagram("bert", password));
        EXPECT_TRUE(gate.awaitEntered()) << "bert's password check never began";
        return bert;
    }

    GatedVerifier gate{quickStoredForm(bertPassword)};
    EngineUnderTest engine{gatedRegistry(gate), EngineUnderTest::withRouting()};
    ReleaseAtEnd releaseAtEnd{gate};
};

TEST_F(EngineLoginCheck, AHeldBackCheckStallsNeitherTheIntakeNorTheTick)
{
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = bertBeingChecked(bertPassword);
    ASSERT_FALSE(HasFailure());

    // Read without the network lock, which the old intake held through the
    // check: each wait below ends on its own and fails clearly.
    const uint64_t ticksBefore = engine.server->tickCount();
    // Ten ticks are 200 ms of engine time.
    EXPECT_TRUE(eventually([&] { return engine.server->tickCount() >= ticksBefore + 10; }))
        << "the tick ran " << engine.server->tickCount() - ticksBefore << " times while a password check was held back";
    constexpr int frames = 8;
    ConsoleVoice voice;
    talk(*anna, voice, frames);
    EXPECT_TRUE(eventually([&] {
        const auto uplinks = engine.server->uplinkSnapshots();
        const auto found = uplinks.find("anna");
        return found != uplinks.end() && found->second.arrivedFrames >= frames;
    })) << "anna's uplink did not get her frames while a password check was held back";
    // Nothing is answered before the check is.
    EXPECT_FALSE(waitingLoginResult(*bert));
    EXPECT_FALSE(engine.server->hasMediaPath("bert"));

    gate.release();
    const auto result = awaitLoginResult(*bert, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(result) << "no reply once the check was answered";
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::ok);
    EXPECT_EQ(result->role, "ADMIN");
    const auto started = engine.events.waitFor<SessionStarted>([](const auto& e) { return e.user == "bert"; });
    ASSERT_TRUE(started);
    EXPECT_EQ(started->sessionID, bert->peer().sessionID());
    EXPECT_TRUE(engine.server->hasMediaPath("bert"));
}

TEST_F(EngineLoginCheck, ALoginSentAgainWhileCheckedIsDroppedAndAnsweredOnce)
{
    auto bert = bertBeingChecked("not-his-password");
    ASSERT_FALSE(HasFailure());
    bert->send(bert->peer().loginDatagram("bert", "not-his-password"));
    ASSERT_TRUE(bert->awaitHandled()) << "the copy sent again was not taken in";
    EXPECT_EQ(engine.server->dispatcherStats().loginRepeatDrops, 1);

    gate.release();
    const auto result = awaitLoginResult(*bert, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::badCredentials);
    EXPECT_EQ(result->message, "invalid username or password");
    // The checks run in the order the logins came, so the answer to the next
    // login comes after any other answer to the first.
    bert->send(bert->peer().loginDatagram("bert", bertPassword));
    const auto next = awaitLoginResult(*bert, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, MediaDispatcher::LoginStatus::ok);
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());
    EXPECT_EQ(engine.events.names(), (std::vector<std::string>{"loginRejected", "sessionStarted"}));
}

TEST_F(EngineLoginCheck, AStrangerFloodDropsNoLoginOfAConsoleThatSignedInBefore)
{
    // anna has signed in from this machine's address.
    auto anna = engine.signedIn("anna", annaPassword);
    // Forty strangers of one network guess bert's password: the first check
    // is held back, and more wait behind it than the strangers may.
    std::vector<std::unique_ptr<LoopbackConsole>> strangers;
    for (in_addr_t host = 1; host <= 40; ++host) {
        // 127.0.1.<host>
        auto stranger = std::make_unique<LoopbackConsole>(engine.server->port(), (127u << 24) | (1u << 8) | host);
        ASSERT_TRUE(stranger->exchangeKeys()) << "stranger " << host << "'s key exchange went unanswered";
        stranger->send(stranger->peer().loginDatagram("bert", "guess-" + std::to_string(host)));
        ASSERT_TRUE(stranger->awaitHandled()) << "stranger " << host << "'s login was not taken in";
        strangers.push_back(std::move(stranger));
    }
    ASSERT_TRUE(gate.awaitEntered());
    const int64_t droppedStrangers = engine.server->dispatcherStats().loginBacklogDrops;
    EXPECT_GT(droppedStrangers, 0) << "the strangers never filled the queue";

    // anna's second console, from the same address, is not refused with them.
    auto second = engine.console();
    ASSERT_TRUE(second->exchangeKeys());
    second->send(second->peer().loginDatagram("anna", annaPassword));
    ASSERT_TRUE(second->awaitHandled());
    EXPECT_EQ(engine.server->dispatcherStats().loginBacklogDrops, droppedStrangers);
    gate.release();
    const auto result = awaitLoginResult(*second, std::chrono::milliseconds(10'000));
    const auto stats = engine.server->dispatcherStats();
    ASSERT_TRUE(result) << "no reply to the login of a console that signed in before (dropped: stale "
                        << stats.staleLoginDrops << ", host busy " << stats.loginHostBusyDrops << ", displaced "
                        << stats.loginDisplacedDrops << ", repeats " << stats.loginRepeatDrops << ", crypto "
                        << stats.cryptoDrops << ")";
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::ok);
}

TEST_F(EngineLoginCheck, ChecksRunAtTheNormalClass)
{
    auto bert = bertBeingChecked(bertPassword);
    ASSERT_FALSE(HasFailure());
    gate.release();
    const auto result = awaitLoginResult(*bert, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::ok);
    // A check below the normal class waited for whatever CPU every other
    // program on the machine left over.
    EXPECT_EQ(gate.checkNices(), std::vector<int>{niceOfANormalClassThread()});
}

TEST_F(EngineLoginCheck, AStrangersCheckHeldBackKeepsNoKnownConsoleWaiting)
{
    // anna has signed in from this machine's address.
    auto anna = engine.signedIn("anna", annaPassword);
    // A stranger of another host guesses bert's password; its check is held.
    LoopbackConsole stranger(engine.server->port(), (127u << 24) | (1u << 8) | 1u);
    ASSERT_TRUE(stranger.exchangeKeys()) << "the stranger's key exchange went unanswered";
    stranger.send(stranger.peer().loginDatagram("bert", "guess"));
    ASSERT_TRUE(gate.awaitEntered()) << "the stranger's check never began";

    // anna's second console, from her host, signs in meanwhile.
    auto second = engine.console();
    const auto result = second->signIn("anna", annaPassword);
    ASSERT_TRUE(result) << "a known console's check waited behind the stranger's";
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::ok);
    EXPECT_FALSE(waitingLoginResult(stranger));
    // Every check, the held one and the two of anna's, at the normal class.
    EXPECT_EQ(gate.checkNices(), std::vector<int>(3, niceOfANormalClassThread()));

    gate.release();
    const auto refusal = awaitLoginResult(stranger, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, MediaDispatcher::LoginStatus::badCredentials);
}

TEST_F(EngineLoginCheck, ACheckRunningWhenTheEngineStopsEndsWithoutEffect)
{
    auto bert = bertBeingChecked(bertPassword);
    ASSERT_FALSE(HasFailure());

    // stop() returns with the check still held back.
    engine.server->stop();
    gate.release();
    // Releasing the engine waits for the login queue: the check has ended.
    engine.server.reset();
    EXPECT_FALSE(waitingLoginResult(*bert));
    EXPECT_TRUE(engine.events.names().empty());
}

}  // namespace
}  // namespace rudodivo::testing
