/*
 * Builds goals, each a sentence plus a lambda that judges the figures, groups them into sets for
 * an attack kind, and runs them over a trial's report. Builders for tries take a pointer to a
 * PhaseFigures member, so the same check serves sign-ins, pings and bootstraps alike. The lambdas
 * hold their limits by value and read the report only when checkGoals calls them, so its figures
 * must be filled in by then. The phase names that checkGoals writes are the ones the report's
 * table picks its goals by.
 */
#include "trial_goals.h"

#include <cstdio>
#include <iterator>

namespace rudodivo {
namespace {

std::string number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "3 of 20 failed: status 429 ×3"; "0 of 20 failed".
std::string failedText(const TimeSpread& spread)
{
    // The count takes in the failed tries too. The causes come from a std::map, so they are listed
    // in the order of their names, whatever order they happened in.
    std::string text = std::to_string(spread.failed) + " of " + std::to_string(spread.count) + " failed";
    std::string separator = ": ";
    for (const auto& [failure, count] : spread.failures) {
        text += separator + failure + " ×" + std::to_string(count);
        separator = ", ";
    }
    return text;
}

std::string secondsText(double milliseconds)
{
    char text[32];
    // %g drops trailing zeros, so 2000 gives "2 s" and 1500 gives "1.5 s".
    std::snprintf(text, sizeof text, "%g s", milliseconds / 1000);
    return text;
}

}  // namespace

namespace goals {
namespace {

constexpr const char* knownConsoleSignIn = "known console's sign-in";
constexpr const char* newSocketSignIn = "sign-in from the known console's host on a new socket";

}  // namespace

TrialGoal every(const std::string& what, TimeSpread PhaseFigures::*figure, std::optional<double> withinMs)
{
    std::string text = "every " + what;
    if (withinMs)
        text += " within " + secondsText(*withinMs);
    // Captures the member pointer and the limit by value: the goal outlives this call and is
    // checked against a different PhaseFigures for each span.
    return {text, true, [figure, withinMs](const TrialReport&, const PhaseFigures& phase) {
                const TimeSpread& spread = phase.*figure;
                GoalCheck check;
                if (spread.count == 0) {
                    check = {false, "none tried"};
                } else if (spread.failed > 0) {
                    // Must come before the time check: max covers only the tries that succeeded,
                    // so a span with failures could otherwise pass on its fast ones.
                    check = {false, failedText(spread)};
                } else {
                    // The limit itself still passes. The verdict uses the exact time and the text
                    // a rounded one: against 2000 ms, a longest of 2000.4 misses though it prints
                    // as 2000.
                    check = {!withinMs || spread.max <= *withinMs,
                             "all " + std::to_string(spread.count) + ", longest " + number(spread.max, 0) + " ms"};
                }
                // Added whatever the verdict, so that "none tried" also shows when tries were made
                // but left out of the count.
                if (spread.fromHostsUsedBefore > 0)
                    check.measured += "; " + spread.leftOutText();
                return check;
            }};
}

TrialGoal refusedAtMost(const std::string& what, TimeSpread PhaseFigures::*figure, double share)
{
    // The share is a fraction, not a percentage: 0.01 reads "at most 1 %".
    return {what + " refused: at most " + number(share * 100, 0) + " %", true,
            [figure, share](const TrialReport&, const PhaseFigures& phase) {
                const TimeSpread& spread = phase.*figure;
                // Also keeps the division below from dividing by zero.
                if (spread.count == 0)
                    return GoalCheck{false, "none tried"};
                // With 2 failures in 500 tries this is 0.004, shown as "0.4 %" and met under a
                // share of 0.01.
                const double refused = static_cast<double>(spread.failed) / static_cast<double>(spread.count);
                return GoalCheck{refused <= share, number(refused * 100, 1) + " % (" + failedText(spread) + ")"};
            }};
}

TrialGoal listenerHearsTalker()
{
    return {"the listener hears the talker", true, [](const TrialReport&, const PhaseFigures& phase) {
                const Listening& heard = phase.listening;
                // One tone frame is enough to meet the goal; the longest gap is reported but not
                // judged.
                return GoalCheck{heard.toneFrames > 0, std::to_string(heard.toneFrames) + " tone frames, longest gap " +
                                                           number(heard.longestGapMs, 0) + " ms"};
            }};
}

TrialGoal memorySettlesWithin(double mib)
{
    // The false makes checkGoals run this once for the trial, since the memory figures belong to
    // the report and not to a span.
    return {"memory back within " + number(mib, 0) + " MiB of its start once the attack left", false,
            [mib](const TrialReport& report, const PhaseFigures&) {
                if (!report.residentSettledMiB)
                    return GoalCheck{false, "not watched after the attack"};
                // Memory that shrank gives a negative growth and passes. From 100 MiB to 130 MiB
                // is 30, within a limit of 64.
                const double grown = *report.residentSettledMiB - report.residentStartMiB;
                return GoalCheck{grown <= mib, number(report.residentStartMiB, 1) + " → " +
                                                   number(report.residentSettledMiB.value(), 1) + " MiB " +
                                                   number(report.settleSeconds, 0) + " s after"};
            }};
}

std::vector<TrialGoal> consolesServed(std::vector<TrialGoal> more)
{
    // Without a time limit these ask only that there were tries and none failed, however long the
    // answers took.
    std::vector<TrialGoal> served{every(knownConsoleSignIn, &PhaseFigures::signInKnownConsole, std::nullopt),
                                  every(newSocketSignIn, &PhaseFigures::signInKnownHostNewSocket, std::nullopt),
                                  every("known console's ping", &PhaseFigures::ping, std::nullopt),
                                  listenerHearsTalker()};
    served.insert(served.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return served;
}

std::vector<TrialGoal> consolesNetworkSignsInWithin(double withinMs, NewSocketSignIns newSockets)
{
    std::vector<TrialGoal> signIns{every(knownConsoleSignIn, &PhaseFigures::signInKnownConsole, withinMs)};
    if (newSockets == NewSocketSignIns::held)
        signIns.push_back(every(newSocketSignIn, &PhaseFigures::signInKnownHostNewSocket, withinMs));
    // Has to stay the last goal added: everyoneSignsInWithin inserts its own goal just before the
    // last one.
    signIns.push_back(
        every("new console's sign-in from the consoles' network", &PhaseFigures::signInConsolesNetwork, withinMs));
    return signIns;
}

std::vector<TrialGoal> everyoneSignsInWithin(double withinMs, NewSocketSignIns newSockets)
{
    std::vector<TrialGoal> signIns = consolesNetworkSignsInWithin(withinMs, newSockets);
    // Puts the goal for new networks ahead of the one for the consoles' network, giving the order
    // of the table's columns. The list holds at least two goals here, so end() - 1 is valid.
    signIns.insert(signIns.end() - 1,
                   every("new console's sign-in from a network of its own", &PhaseFigures::signInNewHost, withinMs));
    return signIns;
}

std::vector<TrialGoal> controlPlaneHolds(double refusedShare, double bootstrapMs, double memoryMiB)
{
    return {refusedAtMost("a known console's pings", &PhaseFigures::ping, refusedShare),
            every("known console's bootstrap", &PhaseFigures::bootstrap, bootstrapMs), memorySettlesWithin(memoryMiB)};
}

}  // namespace goals

std::vector<GoalResult> checkGoals(const std::vector<TrialGoal>& goals, const TrialReport& report)
{
    std::vector<GoalResult> results;
    for (const auto& goal : goals) {
        if (!goal.eachPhase) {
            // The check's signature needs a span; the attacked one stands in for goals that look
            // at the report alone.
            const GoalCheck check = goal.check(report, report.attacked);
            results.push_back({goal.text, "trial", check.met, check.measured});
            continue;
        }
        const GoalCheck attacked = goal.check(report, report.attacked);
        results.push_back({goal.text, "attack", attacked.met, attacked.measured});
        // Without a restart a goal for each span gives one result; with one it gives two, so four
        // such goals and a memory goal make nine results.
        if (report.afterRestart) {
            const GoalCheck after = goal.check(report, *report.afterRestart);
            results.push_back({goal.text, "after restart", after.met, after.measured});
        }
    }
    return results;
}

}  // namespace rudodivo
