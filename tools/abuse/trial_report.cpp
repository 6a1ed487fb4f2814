/*
 * Turns lists of times and failures into TimeSpread figures, compares the host's counters between
 * two status lines, and writes a finished TrialReport as JSON or as Markdown table rows. Both
 * forms read the same fields and change none, so goals and figures must be filled in before either
 * is asked for. The table's header, phaseCells and markdownRows each spell out the same columns by
 * hand, so a column added to one has to be added to all three, at the same place.
 */
#include "trial_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace rudodivo {
namespace {

// Nearest-rank percentile: it returns a time that was measured, never one in between. `sorted`
// must be in ascending order. For 5 times and a share of 0.5, ceil(2.5) is 3, so the third time is
// taken; for 20 times and 0.99, ceil(19.8) is 20, the longest.
double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    // The lower bound of 1 keeps a share of 0 from wrapping the unsigned index below zero, and the
    // upper one keeps rounding from reaching past the end.
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

std::string fixed(double value, int decimals = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

nlohmann::json spreadJSON(const TimeSpread& spread)
{
    // `failures` becomes an object from cause to count, {} when nothing failed. The times cover
    // the succeeded tries only, while count covers both.
    return {{"count", spread.count},
            {"failed", spread.failed},
            {"failures", spread.failures},
            {"p50", spread.p50},
            {"p99", spread.p99},
            {"max", spread.max},
            {"fromHostsUsedBefore", spread.fromHostsUsedBefore}};
}

nlohmann::json listeningJSON(const Listening& heard)
{
    return {
        {"longestGapMs", heard.longestGapMs}, {"toneFrames", heard.toneFrames}, {"missingFrames", heard.missingFrames}};
}

// "p50 / p99 ms", with the failures when there were any, and the tries left
// out when there were any.
std::string spreadCell(const TimeSpread& spread, bool withMax)
{
    // `withMax` decides whether the second number is the longest time or p99, and has to agree
    // with the column's heading. When every try failed, the times read "0 / 0 ms" and the failures
    // after them give the reason.
    std::string cell =
        spread.count == 0 ? "–" : fixed(spread.p50) + " / " + fixed(withMax ? spread.max : spread.p99) + " ms";
    if (spread.failed > 0) {
        cell += " (" + std::to_string(spread.failed) + " of " + std::to_string(spread.count) + " failed:";
        for (const auto& [failure, count] : spread.failures)
            cell += " " + failure + " ×" + std::to_string(count);
        cell += ")";
    }
    if (spread.fromHostsUsedBefore > 0)
        cell += " (" + spread.leftOutText() + ")";
    return cell;
}

// The counters of drops and refusals; the traffic counters (frames taken,
// key exchanges answered) stay in the JSON form.
std::string refusalsCell(const nlohmann::json& refusals)
{
    std::string cell;
    for (const auto& [name, value] : refusals.items()) {
        // The match is case-sensitive and looks anywhere in the name, so "media.cryptoDrops" is
        // shown; a counter with neither word appears only in the JSON form.
        if (name.find("Drops") == std::string::npos && name.find("Skips") == std::string::npos)
            continue;
        cell += (cell.empty() ? "" : ", ") + name + " " + value.dump();
    }
    return cell.empty() ? "–" : cell;
}

nlohmann::json phaseJSON(const PhaseFigures& phase)
{
    // These keys are merged into the top level of the report's JSON for the attack and nested for
    // the span after a restart, so they must not clash with the report's own keys.
    return {{"signInKnownConsole", spreadJSON(phase.signInKnownConsole)},
            {"signInKnownHostNewSocket", spreadJSON(phase.signInKnownHostNewSocket)},
            {"signInNewHost", spreadJSON(phase.signInNewHost)},
            {"signInConsolesNetwork", spreadJSON(phase.signInConsolesNetwork)},
            {"ping", spreadJSON(phase.ping)},
            {"bootstrap", spreadJSON(phase.bootstrap)},
            {"newConsoleBootstrap", spreadJSON(phase.newConsoleBootstrap)},
            {"listening", listeningJSON(phase.listening)}};
}

// The cells of the consoles' figures over one span.
std::string phaseCells(const PhaseFigures& phase)
{
    // Gives eight cells without the outer bars, which markdownRows adds. Pings and bootstraps of
    // the known console show p99, the other spreads their longest time, as the header says.
    return spreadCell(phase.signInKnownConsole, true) + " | " + spreadCell(phase.signInKnownHostNewSocket, true) +
           " | " + spreadCell(phase.signInNewHost, true) + " | " + spreadCell(phase.signInConsolesNetwork, true) +
           " | " + spreadCell(phase.ping, false) + " | " + spreadCell(phase.bootstrap, false) + " | " +
           spreadCell(phase.newConsoleBootstrap, true) + " | " + fixed(phase.listening.longestGapMs) + " ms (" +
           std::to_string(phase.listening.missingFrames) + ")";
}

// "✓ goal (measured); ✗ goal (measured)" for the goals of `phases`.
std::string goalsCell(const std::vector<GoalResult>& goals, std::initializer_list<std::string_view> phases)
{
    std::string cell;
    for (const auto& goal : goals) {
        // Results whose phase is not asked for are skipped, so a phase name that no row asks for
        // would never reach the table.
        if (std::find(phases.begin(), phases.end(), goal.phase) == phases.end())
            continue;
        cell +=
            (cell.empty() ? "" : "; ") + std::string(goal.met ? "✓ " : "✗ ") + goal.goal + " (" + goal.measured + ")";
    }
    return cell.empty() ? "–" : cell;
}

}  // namespace

TimeSpread TimeSpread::of(std::vector<double> milliseconds, const std::vector<std::string>& failures)
{
    // Both percentile() and back() below rely on the ascending order. The vector was passed by
    // value, so the caller's own is not reordered.
    std::sort(milliseconds.begin(), milliseconds.end());
    TimeSpread spread;
    // Times of 10, 20 and 30 ms with two failures give a count of 5 and 2 failed, but a p50 of 20,
    // taken from the three times alone.
    spread.count = milliseconds.size() + failures.size();
    spread.failed = failures.size();
    // A try that ended without a stated cause is counted under "unknown", so that the causes still
    // add up to `failed`.
    for (const auto& failure : failures)
        ++spread.failures[failure.empty() ? "unknown" : failure];
    spread.p50 = percentile(milliseconds, 0.5);
    spread.p99 = percentile(milliseconds, 0.99);
    spread.max = milliseconds.empty() ? 0 : milliseconds.back();
    return spread;
}

std::string TimeSpread::leftOutText() const
{
    if (fromHostsUsedBefore == 0)
        return {};
    return std::to_string(fromHostsUsedBefore) + " from hosts used before, left out";
}

nlohmann::json counterGrowth(const nlohmann::json& before, const nlohmann::json& after)
{
    nlohmann::json grown = nlohmann::json::object();
    for (const auto& [member, counters] : after.items()) {
        // Only counters one level down, inside an object, are compared; plain values at the top of
        // the status line are passed over.
        if (!counters.is_object())
            continue;
        for (const auto& [name, value] : counters.items()) {
            if (!value.is_number_integer())
                continue;
            // Asks contains() first because operator[] on a const object must not be given an
            // absent key. A member or counter missing from `before` counts from 0, and the default
            // is an int64_t so that value() returns that type and not an int.
            const int64_t earlier = before.contains(member) ? before[member].value(name, static_cast<int64_t>(0)) : 0;
            const int64_t growth = value.get<int64_t>() - earlier;
            // Counters that did not move are dropped, while one that fell is kept with a negative
            // growth. From 3 to 10, cryptoDrops in media becomes "media.cryptoDrops": 7.
            if (growth != 0)
                grown[member + "." + name] = growth;
        }
    }
    return grown;
}

nlohmann::json addCounters(nlohmann::json sum, const nlohmann::json& more)
{
    // A name that only `more` has starts from 0, and one that only `sum` has stays as it was.
    // `sum` must be an object once there is something to add, since value() throws on other types.
    // Growths that cancel out leave an entry of 0.
    for (const auto& [name, value] : more.items())
        sum[name] = sum.value(name, static_cast<int64_t>(0)) + value.get<int64_t>();
    return sum;
}

bool TrialReport::goalsMet() const
{
    // A report without goals counts as having met them, as all_of is true for an empty range.
    return std::all_of(goals.begin(), goals.end(), [](const GoalResult& goal) { return goal.met; });
}

nlohmann::json TrialReport::json() const
{
    // Made an array explicitly so that a report without goals gives [] and not null.
    nlohmann::json goalList = nlohmann::json::array();
    for (const auto& goal : goals)
        goalList.push_back(
            {{"goal", goal.goal}, {"phase", goal.phase}, {"met", goal.met}, {"measured", goal.measured}});
    // A settled memory that was not measured is written as null, which tells it from a measured 0.
    nlohmann::json report{{"attack", kind},
                          {"ratePerSecond", scale.ratePerSecond},
                          {"sources", scale.sources},
                          {"attackSeconds", attackSeconds},
                          {"sent", attack.sent},
                          {"sentBytes", attack.sentBytes},
                          {"answered", attack.answered},
                          {"answeredBytes", attack.answeredBytes},
                          {"attackFigures", attack.extra},
                          {"baseline",
                           {{"signIn", spreadJSON(baselineSignIn)},
                            {"ping", spreadJSON(baselinePing)},
                            {"listening", listeningJSON(baselineListening)}}},
                          {"residentStartMiB", residentStartMiB},
                          {"residentMaxMiB", residentMaxMiB},
                          {"residentEndMiB", residentEndMiB},
                          {"residentSettledMiB", residentSettledMiB ? nlohmann::json(*residentSettledMiB) : nullptr},
                          {"settleSeconds", settleSeconds},
                          {"descriptorsMax", descriptorsMax},
                          {"hostCounters", hostCounters},
                          {"goals", goalList},
                          {"withoutGoal", withoutGoal},
                          {"goalsMet", goalsMet()}};
    // The attack's figures go in at the top level, beside the report's own keys; those after a
    // restart sit under "afterRestart", which is absent when there was none.
    report.update(phaseJSON(attacked));
    if (afterRestart)
        report["afterRestart"] = phaseJSON(*afterRestart);
    if (!voiceAfterRestart.empty())
        report["voiceAfterRestart"] = voiceAfterRestart;
    return report;
}

std::string TrialReport::withoutGoalText() const
{
    std::string text;
    // Each line brings its own leading "; " because the text is put straight after the goals cell,
    // which is never empty.
    for (const auto& line : withoutGoal)
        text += "; " + line;
    return text;
}

std::string TrialReport::markdownHeader()
{
    // Fifteen columns: three about the attack, the eight of phaseCells, then memory, descriptors,
    // refusals and goals. There is no newline at the end.
    return "| attack | sent / s | answered (bytes out / in) | sign-in, known console p50 / max | sign-in, known host "
           "on a new socket p50 / max | sign-in, new host p50 / max | sign-in, new host in the consoles' /24 p50 / "
           "max | ping p50 / p99 | bootstrap p50 / p99 | new console's bootstrap p50 / max | longest audio gap "
           "(frames missing) | RSS start → max → end → settled | descriptors max | refused and dropped | goals |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|";
}

std::string TrialReport::markdownRows() const
{
    // The rate actually reached, not the one the scale asked for; 0 when the attack has no length,
    // to avoid dividing by zero.
    const double sentPerSecond = attackSeconds > 0 ? static_cast<double>(attack.sent) / attackSeconds : 0;
    const std::string answered =
        attack.sentBytes == 0
            ? "–"
            : std::to_string(attack.answered) + " (" +
                  fixed(static_cast<double>(attack.answeredBytes) / static_cast<double>(attack.sentBytes), 2) + " x)";
    // The dash marks memory that was not watched after the attack.
    const std::string resident = fixed(residentStartMiB, 1) + " → " + fixed(residentMaxMiB, 1) + " → " +
                                 fixed(residentEndMiB, 1) + " → " +
                                 (residentSettledMiB ? fixed(*residentSettledMiB, 1) : std::string("–")) + " MiB";
    // Goals of the whole trial are shown in this row, with those of the attack's first span, so
    // they appear once even when a second row follows.
    std::string rows = "| " + kind + " | " + fixed(sentPerSecond) + " | " + answered + " | " + phaseCells(attacked) +
                       " | " + resident + " | " + std::to_string(descriptorsMax) + " | " + refusalsCell(hostCounters) +
                       " | " + goalsCell(goals, {"attack", "trial"}) + withoutGoalText() + " |";
    if (afterRestart) {
        // The blank cells keep the columns aligned: two for the rate and the answers, three for
        // memory, descriptors and refusals, which are kept for the trial as a whole and stand in
        // the first row.
        rows += "\n| " + kind + ", after restart | | | " + phaseCells(*afterRestart) + " | | | | " +
                goalsCell(goals, {"after restart"}) + " |";
    }
    return rows;
}

}  // namespace rudodivo
