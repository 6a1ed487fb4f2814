#pragma once

// The figures of one trial (one attack against a fresh host) and their two
// forms: a JSON object, and rows of the Markdown table the tool prints (a
// second row for the span after a restart of the host). Times are
// milliseconds unless a name says otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "attack.h"
#include "legit_voice.h"

namespace rudodivo {

// Percentiles of a set of times (ms); all 0 for an empty set.
struct TimeSpread {
    size_t count = 0;
    size_t failed = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    // What ended the failed tries ("status 429", "timed out", ...), each
    // with how many it ended.
    std::map<std::string, size_t> failures;
    // Tries left out of all the above: new consoles' sign-ins from hosts an
    // earlier try had used (sign_in_spread.h).
    size_t fromHostsUsedBefore = 0;

    // `failures` names what ended each try that never succeeded; those are
    // not in the percentiles.
    static TimeSpread of(std::vector<double> milliseconds, const std::vector<std::string>& failures);
    // "12 from hosts used before, left out"; "" when none was.
    std::string leftOutText() const;
};

// What the legitimate consoles saw over one span of the attack.
struct PhaseFigures {
    // Sign-ins from the legitimate consoles' host (signed in before): of
    // the known consoles, each over the socket it keeps, and of consoles of
    // that host that open a new socket for each sign-in. Then those from
    // hosts in networks no console had signed in from (a /24 of their own
    // each), and from hosts the server had never seen in the consoles' own
    // network.
    TimeSpread signInKnownConsole;
    TimeSpread signInKnownHostNewSocket;
    TimeSpread signInNewHost;
    TimeSpread signInConsolesNetwork;
    // The known console's pings and bootstraps.
    TimeSpread ping;
    TimeSpread bootstrap;
    // New consoles' bootstraps, each from its first try to its answer.
    TimeSpread newConsoleBootstrap;
    Listening listening;
};

// A goal of the attack kind checked against the trial.
struct GoalResult {
    std::string goal;
    // "attack", "after restart", or "trial" for a goal of the whole trial.
    std::string phase;
    bool met = false;
    std::string measured;
};

struct TrialReport {
    std::string kind;
    AttackScale scale;
    double attackSeconds = 0;
    AttackFigures attack;
    // While the attack ran (up to the restart, when the host was restarted).
    PhaseFigures attacked;
    // From the host's return after its restart to the attack's end.
    std::optional<PhaseFigures> afterRestart;
    // Why the talker and the listener could not sign in again after the
    // restart; empty when they did.
    std::string voiceAfterRestart;
    // Figures before the attack began, for comparison.
    TimeSpread baselineSignIn;
    TimeSpread baselinePing;
    Listening baselineListening;
    // The host's resident memory (MiB) just before the attack began, its
    // most while it ran, when it left, and `settleSeconds` after that; and
    // the host's most descriptors while it ran.
    double residentStartMiB = 0;
    double residentMaxMiB = 0;
    double residentEndMiB = 0;
    std::optional<double> residentSettledMiB;
    double settleSeconds = 0;
    int64_t descriptorsMax = 0;
    // Counters of the host's status line that moved during the attack (over
    // both runs of a restarted host), as "server.counter" (e.g.
    // "media.cryptoDrops"); the table shows those of drops and refusals
    // (names with "Drops" or "Skips").
    nlohmann::json hostCounters = nlohmann::json::object();
    std::vector<GoalResult> goals;
    // The kind's figures reported without a goal, a line each saying why.
    std::vector<std::string> withoutGoal;

    bool goalsMet() const;
    nlohmann::json json() const;
    // One row, and a second for the span after a restart.
    std::string markdownRows() const;
    static std::string markdownHeader();

private:
    // "; <line>" for each line of withoutGoal.
    std::string withoutGoalText() const;
};

// The counters that grew from `before` to `after` (two status lines), by
// "member.counter".
nlohmann::json counterGrowth(const nlohmann::json& before, const nlohmann::json& after);
// The sum of two counter growths.
nlohmann::json addCounters(nlohmann::json sum, const nlohmann::json& more);

}  // namespace rudodivo
