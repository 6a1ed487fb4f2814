// The engine's bench telemetry as the BENCH line reads it: routing changes,
// control and keepalive datagrams, and the holds of the datagram intake,
// on an engine clock that stands still (so every hold and rate reads 0).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine_test_support.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace engine_bench_telemetry_test_cases {

using namespace std::chrono_literals;

UDPMediaServerOptions benchOptions()
{
    auto options = EngineUnderTest::withRouting();
    options.clock = std::make_shared<ManualClock>(5'000'000'000);
    options.housekeepingPeriod = 1h;
    options.deployment.benchTelemetry = true;
    return options;
}

// The piece of the drops text from `from` up to (not including) `to`.
std::string piece(const std::string& drops, const std::string& from, const std::string& to)
{
    const auto begin = drops.find(from);
    if (begin == std::string::npos)
        return "";
    const auto end = drops.find(to, begin + from.size());
    return drops.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The egress total of `kind` once it has stayed the same for 200 ms (at
// most 5 s of waiting).
int64_t settledEgress(UDPMediaServer& server, const std::string& kind)
{
    int64_t total = server.benchEgressTotal(kind);
    for (int step = 0; step < 25; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t now = server.benchEgressTotal(kind);
        if (now == total)
            break;
        total = now;
    }
    return total;
}

TEST(EngineBenchTelemetry, RoutingChangesControlAndKeepaliveDatagramsAndIntakeHoldsAreCounted)
{
    EngineUnderTest engine(benchOptions());
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = engine.signedIn("bert", bertPassword);
    // The sign-ins' answers, and what a sign-in sends the others after its
    // answer: counted once nothing more goes out for a moment, as on a slow
    // machine the last of it can still be on its way.
    const int64_t signInControl = settledEgress(*engine.server, "control");
    EXPECT_GT(signInControl, 0);
    EXPECT_EQ(engine.server->benchEgressTotal("keepalive"), 0);

    // A housekeeping pass: a keepalive to each session; then pushed locks.
    engine.server->runHousekeepingPass(1);
    engine.server->pushLocks("anna", true, false);
    EXPECT_EQ(engine.server->benchEgressTotal("keepalive"), 3);
    // An unlatch notice to each console.
    engine.server->unlatchAll();
    EXPECT_EQ(engine.server->benchEgressTotal("control"), signInControl + 2);
    for (auto* console : {anna.get(), bert.get()})
        EXPECT_TRUE(console->nextNotice(2000ms));

    engine.server->applyRouting(oneChannelRouting(), std::nullopt);
    engine.server->applyRouting(oneChannelRouting(), 7);
    const std::string drops = engine.server->benchMixStats().drops;
    EXPECT_EQ(piece(drops, " · routingApply ", " · hist"), " · routingApply 2x avg 0ms max 0ms wait avg 0ms max 0ms")
        << drops;
    // Holds of equal totals keep their labels' order: the intake's come first.
    EXPECT_NE(drops.find("HELD[inbound 0ms/max 0ms perform 0ms/max 0ms"), std::string::npos) << drops;
}

// A clock that stands still but while it steps: then each read moves it on
// by a millisecond. Any thread may read it.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(uint64_t startNanoseconds) : now_(startNanoseconds) {}

    uint64_t nowNanoseconds() const override
    {
        if (!stepping_.load(std::memory_order_acquire))
            return now_.load(std::memory_order_acquire);
        return now_.fetch_add(1'000'000, std::memory_order_acq_rel) + 1'000'000;
    }
    void setStepping(bool on) { stepping_.store(on, std::memory_order_release); }

private:
    mutable std::atomic<uint64_t> now_;
    std::atomic<bool> stepping_{false};
};

TEST(EngineBenchTelemetry, HousekeepingsKeepalivePassesAddTheirTimeToTheBenchLine)
{
    auto options = benchOptions();
    const auto clock = std::make_shared<SteppingClock>(5'000'000'000);
    options.clock = clock;
    EngineUnderTest engine(options);
    auto anna = engine.signedIn("anna", annaPassword);
    EXPECT_EQ(piece(engine.server->benchMixStats().drops, " · keepalive ", " · routingApply"), " · keepalive 0ms");

    // The pass reads the clock when it begins and once its keepalives are
    // sent, so it takes a millisecond at least.
    clock->setStepping(true);
    engine.server->runHousekeepingPass(1);
    clock->setStepping(false);
    const std::string keepalive = piece(engine.server->benchMixStats().drops, " · keepalive ", " · routingApply");
    EXPECT_TRUE(keepalive.starts_with(" · keepalive ") && keepalive.ends_with("ms")) << keepalive;
    EXPECT_NE(keepalive, " · keepalive 0ms");
}

}  // namespace engine_bench_telemetry_test_cases
}  // namespace rudodivo::testing
