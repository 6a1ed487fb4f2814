// The known console's control probe pings on while one of its bootstraps
// waits for an answer: a bootstrap held up by the server used to hold back
// every ping behind it, and a short trial could count no ping at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "abuse/control_probe.h"
#include "support/ping_only_control_plane.h"

namespace rudodivo::testing {
namespace {

TEST(AbuseControlProbe, PingsGoOnWhileABootstrapWaitsForItsAnswer)
{
    PingOnlyControlPlane server;
    const AttackTarget target{"127.0.0.1", server.port(), server.engineKey(), {"anna"}, "alpha-1"};
    ControlProbe probe(target, "anna");
    probe.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Waits for the bootstrap under way: its 5 s without an answer.
    probe.stop();

    ASSERT_FALSE(probe.bootstraps().empty());
    const TimedControlRequest& waited = probe.bootstraps().front();
    EXPECT_FALSE(waited.answered);
    EXPECT_EQ(waited.failure, "timed out");
    const auto waitEnded = waited.began + std::chrono::duration_cast<TimedControlRequest::Clock::duration>(
                                              std::chrono::duration<double>(waited.seconds));
    const auto answeredMeanwhile = std::count_if(probe.pings().begin(), probe.pings().end(), [&](const auto& ping) {
        return ping.answered && ping.began > waited.began && ping.began < waitEnded;
    });
    // A ping every 100 ms for the 1.5 s the probe ran.
    EXPECT_GE(answeredMeanwhile, 5);
}

}  // namespace
}  // namespace rudodivo::testing
