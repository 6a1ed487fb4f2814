// What the downlink spends per listener finding its session's state,
// address and keys: 1,000 sessions signed in to a real dispatcher, each
// tick taking one frame for every one of them through a hint kept from tick
// to tick (as the downlink sender does), next to the same frames taken with
// a fresh search of the session state and of the dispatcher per listener.
// Before each turn a 32 MiB sweep evicts the caches, as a tick's Opus
// encodes do on the encode thread, so the sessions' state is cold when
// touched. The two run by turns in one loop: counters keptNs and searchedNs
// per listener.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "engine/media_dispatch_engine.h"
#include "server/engine_downlink_sessions.h"
#include "support/quick_password_hash.h"

namespace {

constexpr size_t linkBenchSessions = 1000;
constexpr size_t linkBenchSweepBytes = 32u << 20;
const std::string linkBenchPassword = "bench-1";

std::vector<rudodivo::UserRecord> linkBenchUsers()
{
    std::vector<rudodivo::UserRecord> users;
    const std::string secret = rudodivo::testing::quickStoredForm(linkBenchPassword);
    for (size_t i = 0; i < linkBenchSessions; ++i) {
        const std::string name = "listener" + std::to_string(i);
        users.emplace_back(name, secret, rudodivo::UserRole::operator_, name, true);
    }
    return users;
}

std::vector<uint8_t> linkBenchReply(const rudodivo::MediaDispatchEngine::Actions& actions, const std::string& address)
{
    for (const auto& action : actions) {
        const auto* send = std::get_if<rudodivo::DispatchAction::Send>(&action);
        if (send != nullptr && send->to == address)
            return send->datagram;
    }
    return {};
}

// Signs listener i in from its own address; its session ID, 0 on failure.
uint64_t linkBenchSignIn(rudodivo::MediaDispatchEngine& dispatcher, size_t i)
{
    const std::string address = "::ffff:10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".40000";
    rudodivo::ConsolePeer console;
    console.acceptKeyExchange(linkBenchReply(dispatcher.handle(console.keyExchangeDatagram(), address, 1.0), address));
    const auto reply = console.acceptLoginResult(linkBenchReply(
        dispatcher.handle(console.loginDatagram("listener" + std::to_string(i), linkBenchPassword), address, 1.0),
        address));
    return reply && reply->status == rudodivo::MediaDispatcher::LoginStatus::ok ? console.sessionID() : 0;
}

void BM_EngineDownlinkTakeFramePerListener(benchmark::State& state)
{
    rudodivo::MediaDispatchEngine dispatcher{
        rudodivo::SessionRegistry(linkBenchUsers(), "default", std::vector<std::string>{})};
    std::unordered_map<uint64_t, rudodivo::DownlinkSessionState> states;
    std::unordered_map<uint64_t, int64_t> totals;
    rudodivo::EngineDownlinkSessions sessions{dispatcher, states, totals};
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < linkBenchSessions; ++i) {
        const uint64_t id = linkBenchSignIn(dispatcher, i);
        if (id == 0) {
            state.SkipWithError("a listener could not sign in");
            return;
        }
        sessions.start(id, rudodivo::FECGroupEncoder::make(rudodivo::PacketType::audioFrame, 8, 3));
        ids.push_back(id);
    }
    std::vector<rudodivo::DownlinkStateHint> hints(ids.size());
    std::vector<uint8_t> sweep(linkBenchSweepBytes, 1);

    std::chrono::nanoseconds keptTime{};
    std::chrono::nanoseconds searchedTime{};
    uint64_t tick = 0;
    for (auto _ : state) {
        ++tick;
        const bool keptFirst = tick % 2 == 0;  // neither always runs on a warm cache
        for (int turn = 0; turn < 2; ++turn) {
            const bool kept = (turn == 0) == keptFirst;
            for (size_t i = 0; i < sweep.size(); i += 64)
                sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
            benchmark::DoNotOptimize(sweep.data());
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < ids.size(); ++i) {
                const rudodivo::DownlinkMember member =
                    kept ? sessions.takeFrame(ids[i], hints[i]) : sessions.takeFrame(ids[i]);
                benchmark::DoNotOptimize(member.crypto);
            }
            (kept ? keptTime : searchedTime) += std::chrono::steady_clock::now() - start;
        }
    }
    const double listenerTicks = static_cast<double>(tick) * static_cast<double>(ids.size());
    state.counters["keptNs"] = static_cast<double>(keptTime.count()) / listenerTicks;
    state.counters["searchedNs"] = static_cast<double>(searchedTime.count()) / listenerTicks;
}

}  // namespace

BENCHMARK(BM_EngineDownlinkTakeFramePerListener)->Iterations(200)->Unit(benchmark::kMillisecond);
