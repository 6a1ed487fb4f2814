// The sign-in figures of an abuse trial's probes: a probe of new consoles
// that has come round its hosts again signs in from hosts the server knows,
// and those tries are left out of its figures and counted apart, where they
// used to count as new consoles' sign-ins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abuse/sign_in_spread.h"
#include "abuse/trial_goals.h"

namespace rudodivo::testing {
namespace {

using Clock = TrialSpan::Clock;

Clock::time_point secondOfTrial(double seconds)
{
    return Clock::time_point() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A try a second from second 1 on, from the given sources; each signs in
// after 150 ms, unless its source is "127.0.0.99", whose tries find no
// answer for 10 s.
std::vector<SignInProbe::Try> triesFrom(const std::vector<std::string>& sources)
{
    std::vector<SignInProbe::Try> tries;
    double second = 1;
    for (const auto& source : sources) {
        const bool answered = source != "127.0.0.99";
        tries.push_back(
            {secondOfTrial(second), {answered, answered ? 0.15 : 10, answered ? "" : "no key-exchange reply"}, source});
        second += 1;
    }
    return tries;
}

struct SpreadCase {
    const char* name;
    std::vector<std::string> sources;
    // The span counts the tries that began from this second on.
    double spanFrom;
    SignInHosts hosts;
    size_t count;
    size_t failed;
    size_t fromHostsUsedBefore;
};

class AbuseSignInSpread : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(AbuseSignInSpread, CountsANewConsolesHostOnlyTheFirstTime)
{
    const TrialSpan span{{secondOfTrial(GetParam().spanFrom), secondOfTrial(100)}, std::nullopt};
    const TimeSpread spread = signInSpread(triesFrom(GetParam().sources), span, GetParam().hosts);
    EXPECT_EQ(spread.count, GetParam().count);
    EXPECT_EQ(spread.failed, GetParam().failed);
    EXPECT_EQ(spread.fromHostsUsedBefore, GetParam().fromHostsUsedBefore);
}

const std::vector<std::string> cameRound{"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.10", "127.0.0.11"};

INSTANTIATE_TEST_SUITE_P(
    Tries, AbuseSignInSpread,
    ::testing::Values(
        SpreadCase{"EveryHostNew", {"127.0.0.10", "127.0.0.11", "127.0.0.12"}, 0, SignInHosts::fresh, 3, 0, 0},
        SpreadCase{"CameRound", cameRound, 0, SignInHosts::fresh, 3, 0, 2},
        // The hosts were used before the span began.
        SpreadCase{"CameRoundBeforeTheSpan", cameRound, 3.5, SignInHosts::fresh, 0, 0, 2},
        // A try that failed used its host all the same.
        SpreadCase{"AfterAFailure", {"127.0.0.99", "127.0.0.99"}, 0, SignInHosts::fresh, 1, 1, 1},
        // A try that had no address used none.
        SpreadCase{"WithoutAnAddress", {"", ""}, 0, SignInHosts::fresh, 2, 0, 0},
        // The known console's host is the same every time.
        SpreadCase{"KnownHost", cameRound, 0, SignInHosts::any, 5, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbuseSignInSpreadReport, TheTriesLeftOutAreShownWithTheGoalAndInTheReport)
{
    const TrialGoal goal =
        goals::every("new console's sign-in from the consoles' network", &PhaseFigures::signInConsolesNetwork, 2000);
    TrialReport report;
    report.attacked.signInConsolesNetwork =
        signInSpread(triesFrom(cameRound), {{secondOfTrial(0), secondOfTrial(100)}, std::nullopt}, SignInHosts::fresh);
    const GoalCheck check = goal.check(report, report.attacked);
    EXPECT_TRUE(check.met);
    EXPECT_EQ(check.measured, "all 3, longest 150 ms; 2 from hosts used before, left out");

    report.attacked.signInConsolesNetwork = signInSpread(
        triesFrom(cameRound), {{secondOfTrial(3.5), secondOfTrial(100)}, std::nullopt}, SignInHosts::fresh);
    EXPECT_FALSE(goal.check(report, report.attacked).met);
    EXPECT_EQ(goal.check(report, report.attacked).measured, "none tried; 2 from hosts used before, left out");
    EXPECT_EQ(report.json()["signInConsolesNetwork"]["fromHostsUsedBefore"], 2);
    EXPECT_NE(report.markdownRows().find("| – (2 from hosts used before, left out) |"), std::string::npos)
        << report.markdownRows();
}

}  // namespace
}  // namespace rudodivo::testing
