#pragma once

// The figures of one trial (one attack against a fresh host) and their two
// forms: a JSON object, and a row of the Markdown table the tool prints.
// Times are milliseconds unless a name says otherwise.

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

    // `failures` names what ended each try that never succeeded; those are
    // not in the percentiles.
    static TimeSpread of(std::vector<double> milliseconds, const std::vector<std::string>& failures);
};

struct TrialReport {
    std::string kind;
    AttackScale scale;
    double attackSeconds = 0;
    AttackFigures attack;
    // Sign-ins begun while the attack ran: from the legitimate consoles'
    // host (signed in before) and from hosts the server had never seen.
    TimeSpread signInKnownHost;
    TimeSpread signInNewHost;
    TimeSpread ping;
    TimeSpread bootstrap;
    Listening listening;
    // The same figures before the attack began, for comparison.
    TimeSpread baselineSignIn;
    TimeSpread baselinePing;
    Listening baselineListening;
    // The host's resident memory (MiB) and descriptors.
    double residentStartMiB = 0;
    double residentMaxMiB = 0;
    int64_t descriptorsMax = 0;
    // Counters of the host's status line that moved during the attack, as
    // "server.counter" (e.g. "media.cryptoDrops"); the table shows those of
    // drops and refusals (names with "Drops" or "Skips").
    nlohmann::json hostCounters = nlohmann::json::object();

    nlohmann::json json() const;
    std::string markdownRow() const;
    static std::string markdownHeader();
};

// The counters that grew from `before` to `after` (two status lines), by
// "member.counter".
nlohmann::json counterGrowth(const nlohmann::json& before, const nlohmann::json& after);

}  // namespace rudodivo
