#pragma once

// One goal of an attack kind: what the legitimate consoles must have seen
// for the host to have stood the attack ("every known console's sign-in
// within 2 s"), and the check of a trial's figures against it. The goals
// themselves are made in trial_goals.h.

#include <functional>
#include <string>

namespace rudodivo {

struct TrialReport;
struct PhaseFigures;

struct GoalCheck {
    bool met = false;
    // What was measured, for the report: "0.4 % (2 of 500)", "longest
    // 412 ms", "none tried", ...
    std::string measured;
};

struct TrialGoal {
    std::string text;
    // Checked over each span of the attack (before and after a restart of
    // the host), or once over the whole trial.
    bool eachPhase = true;
    std::function<GoalCheck(const TrialReport&, const PhaseFigures&)> check;
};

}  // namespace rudodivo
