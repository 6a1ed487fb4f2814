#pragma once

// The goals an attack kind sets its trials (trial_goal.h), and their check
// against a trial's report: each goal over each span of the attack (before
// and after a restart of the host), or once over the whole trial.
//
// Plain functions of their arguments; any thread.

#include <optional>
#include <string>
#include <vector>

#include "trial_goal.h"
#include "trial_report.h"

namespace rudodivo {

namespace goals {

// "every <what> within <seconds> s" (without a time: "every <what>"): each
// try of `figure` over the span succeeded, within the time when one is
// given. A span without a try does not meet it.
TrialGoal every(const std::string& what, TimeSpread PhaseFigures::*figure, std::optional<double> withinMs);
// "<what> refused: at most <share> %": the share of failed tries of
// `figure` over the span. A span without a try does not meet it.
TrialGoal refusedAtMost(const std::string& what, TimeSpread PhaseFigures::*figure, double share);
// "the listener hears the talker": tone frames arrived over the span.
TrialGoal listenerHearsTalker();
// "memory back within <MiB> MiB of its start <settle> s after": the host's
// resident memory once the trial watched it settle after the attack, held
// against the memory it had when the attack began. Checked once.
TrialGoal memorySettlesWithin(double mib);

// What the legitimate consoles have always had to see: every sign-in from
// the known console's host (the known consoles' over the sockets they keep,
// and those on a new socket each time) and every ping answered, and the
// talker heard; then `more`.
std::vector<TrialGoal> consolesServed(std::vector<TrialGoal> more = {});

// Whether the sign-ins from the known console's host on a new socket each
// time are held to a goal: not under key exchanges forged with that host's
// address, since such a console comes from an endpoint the server has never
// seen, like every forged one, and nothing on the wire tells it from them.
enum class NewSocketSignIns {
    held,
    reportedOnly,
};
// The line of the report that says why they have no goal.
inline constexpr const char* newSocketSignInsWithoutGoal =
    "no goal for the sign-ins from the known console's host on a new socket: nothing on the wire tells such a "
    "console from the forger";

// Every console of the consoles' network signs in within `withinMs`: from
// the known console's host (the known consoles, and those on a new socket
// each time unless `newSockets` says otherwise), and new ones (each sending
// again once a second without an answer) from other hosts of that network.
std::vector<TrialGoal> consolesNetworkSignsInWithin(double withinMs,
                                                    NewSocketSignIns newSockets = NewSocketSignIns::held);
// Those, and new consoles from networks no console had signed in from.
std::vector<TrialGoal> everyoneSignsInWithin(double withinMs, NewSocketSignIns newSockets = NewSocketSignIns::held);
// A known console's control plane under a flood of connections: at most
// `refusedShare` of its pings refused, every bootstrap answered within
// `bootstrapMs`, and the host's memory back within `memoryMiB` of its start
// once the connections left.
std::vector<TrialGoal> controlPlaneHolds(double refusedShare, double bootstrapMs, double memoryMiB);

}  // namespace goals

// Every goal checked over the report's spans, in the goals' order.
std::vector<GoalResult> checkGoals(const std::vector<TrialGoal>& goals, const TrialReport& report);

}  // namespace rudodivo
