#pragma once

// One trial: a fresh host, the legitimate consoles (a talker and a listener
// on the party line, sign-ins from their own host and from new hosts, the
// control plane's pings and bootstraps) running through a quiet warm-up and
// then through the attack, and the report of what they saw while it ran.
//
// Runs on the calling thread; the consoles, probes and the attack each on a
// thread of their own.

#include <optional>
#include <string>

#include "abuse_config.h"
#include "attack.h"
#include "host_process.h"
#include "trial_report.h"

namespace rudodivo {

struct TrialSettings {
    HostLaunch host;
    AbuseAccounts accounts;
    double warmupSeconds = 3;
    double attackSeconds = 20;
    AttackScale scale;
};

// Throws std::runtime_error when the host does not start or the
// legitimate consoles cannot sign in before the attack.
TrialReport runTrial(const AttackKind& kind, const TrialSettings& settings);

}  // namespace rudodivo
