// The abuse tool's goals checked against a trial's figures: worked
// examples of met and missed goals, and each goal checked over both spans of
// a trial that restarted its host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abuse/attack_kinds.h"
#include "abuse/trial_goals.h"

namespace rudodivo::testing {
namespace {

TimeSpread spread(std::vector<double> milliseconds, std::vector<std::string> failures = {})
{
    return TimeSpread::of(std::move(milliseconds), failures);
}

PhaseFigures withSignIns(TimeSpread signIns)
{
    PhaseFigures phase;
    phase.signInKnownConsole = std::move(signIns);
    return phase;
}

struct GoalCase {
    const char* name;
    TimeSpread figure;
    bool met;
    const char* measured;
};

class AbuseSignInGoal : public ::testing::TestWithParam<GoalCase> {};

TEST_P(AbuseSignInGoal, IsMetOnlyWhenEveryTrySucceededInTime)
{
    const TrialGoal goal = goals::every("known console's sign-in", &PhaseFigures::signInKnownConsole, 2000);
    EXPECT_EQ(goal.text, "every known console's sign-in within 2 s");
    const GoalCheck check = goal.check(TrialReport{}, withSignIns(GetParam().figure));
    EXPECT_EQ(check.met, GetParam().met);
    EXPECT_EQ(check.measured, GetParam().measured);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, AbuseSignInGoal,
    ::testing::Values(GoalCase{"AllInTime", spread({120, 1999.6, 310}), true, "all 3, longest 2000 ms"},
                      GoalCase{"OneTooLate", spread({120, 2100}), false, "all 2, longest 2100 ms"},
                      GoalCase{"OneUnanswered", spread({120}, {"no key-exchange reply", "no key-exchange reply"}),
                               false, "2 of 3 failed: no key-exchange reply ×2"},
                      GoalCase{"NoneTried", spread({}), false, "none tried"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbuseTrialGoals, APingShareIsHeldToItsLimit)
{
    const TrialGoal goal = goals::refusedAtMost("a known console's pings", &PhaseFigures::ping, 0.01);
    EXPECT_EQ(goal.text, "a known console's pings refused: at most 1 %");
    PhaseFigures phase;
    phase.ping = spread(std::vector<double>(198, 1.0), {"status 503", "reset"});
    EXPECT_EQ(goal.check(TrialReport{}, phase).met, true);
    EXPECT_EQ(goal.check(TrialReport{}, phase).measured, "1.0 % (2 of 200 failed: reset ×1, status 503 ×1)");
    phase.ping = spread(std::vector<double>(197, 1.0), {"status 503", "status 503", "status 503"});
    EXPECT_EQ(goal.check(TrialReport{}, phase).met, false);
    EXPECT_EQ(goal.check(TrialReport{}, phase).measured, "1.5 % (3 of 200 failed: status 503 ×3)");
}

TEST(AbuseTrialGoals, MemoryIsHeldAgainstWhereItStartedOnceTheAttackLeft)
{
    const TrialGoal goal = goals::memorySettlesWithin(10);
    TrialReport report;
    report.residentStartMiB = 22;
    report.settleSeconds = 30;
    EXPECT_EQ(goal.check(report, report.attacked).measured, "not watched after the attack");
    report.residentSettledMiB = 31.9;
    EXPECT_EQ(goal.check(report, report.attacked).met, true);
    report.residentSettledMiB = 169;
    EXPECT_EQ(goal.check(report, report.attacked).met, false);
    EXPECT_EQ(goal.check(report, report.attacked).measured, "22.0 → 169.0 MiB 30 s after");
}

TEST(AbuseTrialGoals, ARestartedHostIsCheckedOverEachSpanAndTheTrialOnce)
{
    TrialReport report;
    report.attacked = withSignIns(spread({100}));
    report.afterRestart = withSignIns(spread({}, {"no key-exchange reply"}));
    report.residentSettledMiB = 1;
    const auto results = checkGoals({goals::every("known console's sign-in", &PhaseFigures::signInKnownConsole, 2000),
                                     goals::memorySettlesWithin(10)},
                                    report);
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[0].phase, "attack");
    EXPECT_TRUE(results[0].met);
    EXPECT_EQ(results[1].phase, "after restart");
    EXPECT_FALSE(results[1].met);
    EXPECT_EQ(results[1].measured, "1 of 1 failed: no key-exchange reply ×1");
    EXPECT_EQ(results[2].phase, "trial");
    report.goals = results;
    EXPECT_FALSE(report.goalsMet());
    EXPECT_EQ(report.json()["goalsMet"], false);
    EXPECT_EQ(report.json()["goals"][1]["goal"], "every known console's sign-in within 2 s");
}

// What a kind reports without a goal is said in the report, a line each:
// after the goals in the table's row, and in the JSON.
TEST(AbuseTrialGoals, TheFiguresWithoutAGoalAreSaidAfterTheGoals)
{
    TrialReport report;
    report.kind = "kx-networks";
    report.attacked = withSignIns(spread({100}));
    report.goals =
        checkGoals({goals::every("known console's sign-in", &PhaseFigures::signInKnownConsole, 2000)}, report);
    report.withoutGoal = {"no goal for the new consoles: they look like the flood's"};
    const std::string row = report.markdownRows();
    EXPECT_NE(row.find("| ✓ every known console's sign-in within 2 s (all 1, longest 100 ms); no goal for the new "
                       "consoles: they look like the flood's |"),
              std::string::npos)
        << row;
    EXPECT_EQ(report.json()["withoutGoal"],
              nlohmann::json::array({"no goal for the new consoles: they look like the flood's"}));
}

struct KindSignInGoals {
    const char* kind;
    std::vector<std::string> goals;
    // The report's lines for the figures it gives without a goal.
    std::vector<std::string> withoutGoal;
};

class AbuseKindSignInGoals : public ::testing::TestWithParam<KindSignInGoals> {};

// A console that cannot be told from the flood is reported without a goal:
// a new console from a network nobody signed in from among ten thousand
// such networks, and a console of the known console's host on a new socket
// among key exchanges forged with that host's address from ports never
// seen. Every other kind holds them to the goal.
TEST_P(AbuseKindSignInGoals, WantTheConsolesThatCanBeToldApartSignedInWithin2s)
{
    const AttackKind* kind = findAttackKind(GetParam().kind);
    ASSERT_NE(kind, nullptr);
    std::vector<std::string> texts;
    for (const auto& goal : kind->goals)
        texts.push_back(goal.text);
    EXPECT_EQ(texts, GetParam().goals);
    EXPECT_EQ(kind->withoutGoal, GetParam().withoutGoal);
}

const std::vector<std::string> everyoneWithin2s{
    "every known console's sign-in within 2 s",
    "every sign-in from the known console's host on a new socket within 2 s",
    "every new console's sign-in from a network of its own within 2 s",
    "every new console's sign-in from the consoles' network within 2 s"};
const std::vector<std::string> everyoneButNewSocketsWithin2s{
    "every known console's sign-in within 2 s", "every new console's sign-in from a network of its own within 2 s",
    "every new console's sign-in from the consoles' network within 2 s"};
const std::vector<std::string> newSocketsWithoutGoal{
    "no goal for the sign-ins from the known console's host on a new socket: nothing on the wire tells such a "
    "console from the forger"};

INSTANTIATE_TEST_SUITE_P(
    Kinds, AbuseKindSignInGoals,
    ::testing::Values(
        KindSignInGoals{"kx-consoles-network", everyoneWithin2s, {}},
        KindSignInGoals{"kx-forged", everyoneButNewSocketsWithin2s, newSocketsWithoutGoal},
        KindSignInGoals{"kx-forged-fill", everyoneButNewSocketsWithin2s, newSocketsWithoutGoal},
        KindSignInGoals{"kx-networks",
                        {"every known console's sign-in within 2 s",
                         "every sign-in from the known console's host on a new socket within 2 s",
                         "every new console's sign-in from the consoles' network within 2 s"},
                        {"no goal for the new consoles' sign-ins from networks of their own: such a console is one "
                         "more never-seen network among the flood's"}},
        KindSignInGoals{"none",
                        {"every known console's sign-in", "every sign-in from the known console's host on a new socket",
                         "every known console's ping", "the listener hears the talker",
                         "every known console's bootstrap", "every new console's sign-in from a network of its own",
                         "every new console's sign-in from the consoles' network", "every new console's bootstrap"},
                        {}}),
    [](const auto& info) {
        std::string name = info.param.kind;
        std::erase(name, '-');
        return name;
    });

}  // namespace
}  // namespace rudodivo::testing
