// What a refused key exchange costs the intake under the floods the media
// port's limits are made for, per key exchange: the whole dispatcher's
// handle() of a key-exchange datagram (header, the address's host and
// network, the limits' look-ups, their sweeps and, when a table is full, its
// forgetting), the flood's clock advancing with each one. A console has
// signed in from 10.0.0.1, so 10.0.0.0/24 is a network consoles use.
//
// - BM_FiftyHostsOfTheConsolesNetwork: 2,000 a second from 50 hosts of
//   10.0.0.0/24.
// - BM_TenThousandNetworks: 5,000 a second from 10,000 /24s, more than the
//   table of networks holds.
// - BM_ForgedFromTheConsolesAddress: 4,000 a second from 1,000 ports of
//   10.0.0.1 itself, none the console's.
// Counters: answered (of all the key exchanges handled), which pay the key
// arithmetic on top.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "engine/media_dispatch_engine.h"
#include "support/quick_password_hash.h"

namespace rudodivo {
namespace {

MediaDispatchEngine engineWithAConsole()
{
    MediaDispatchEngine engine(
        SessionRegistry(std::vector<UserRecord>{UserRecord("anna", testing::quickStoredForm("alpha-1"),
                                                           UserRole::operator_, "Anna", true)},
                        "default", std::vector<std::string>{}));
    ConsolePeer console;
    const auto exchange = engine.handle(console.keyExchangeDatagram(), "10.0.0.1:40000", 0.0);
    const auto& reply = std::get<DispatchAction::Send>(exchange.at(0));
    console.acceptKeyExchange(reply.datagram);
    engine.handle(console.loginDatagram("anna", "alpha-1"), "10.0.0.1:40000", 0.0);
    return engine;
}

template <class AddressOf>
void floodOf(benchmark::State& state, int perSecond, int sources, AddressOf addressOf)
{
    MediaDispatchEngine engine = engineWithAConsole();
    const std::vector<uint8_t> exchange = ConsolePeer().keyExchangeDatagram();
    std::vector<std::string> addresses;
    for (int i = 0; i < sources; ++i)
        addresses.push_back(addressOf(i));
    const int64_t answeredBefore = engine.stats().keyExchangesAnswered;
    MediaDispatchEngine::Actions actions;
    int64_t n = 0;
    for (auto _ : state) {
        actions.clear();
        engine.handle(exchange, addresses[static_cast<size_t>(n % sources)], 1.0 + static_cast<double>(n) / perSecond,
                      actions);
        benchmark::DoNotOptimize(actions.data());
        ++n;
    }
    state.counters["answered"] = static_cast<double>(engine.stats().keyExchangesAnswered - answeredBefore);
}

void BM_FiftyHostsOfTheConsolesNetwork(benchmark::State& state)
{
    floodOf(state, 2000, 50, [](int i) { return "10.0.0." + std::to_string(100 + i) + ":20000"; });
}
BENCHMARK(BM_FiftyHostsOfTheConsolesNetwork);

void BM_TenThousandNetworks(benchmark::State& state)
{
    floodOf(state, 5000, 10'000,
            [](int i) { return "11." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1:4000"; });
}
BENCHMARK(BM_TenThousandNetworks);

void BM_ForgedFromTheConsolesAddress(benchmark::State& state)
{
    floodOf(state, 4000, 1000, [](int i) { return "10.0.0.1:" + std::to_string(20000 + i); });
}
BENCHMARK(BM_ForgedFromTheConsolesAddress);

}  // namespace
}  // namespace rudodivo
