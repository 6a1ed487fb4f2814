#pragma once

// One trial: a fresh host, the legitimate consoles (trial_consoles.h)
// running through a quiet warm-up and then through the attack, the host
// restarted halfway through it when the trial asks (the attack's second
// half runs once the talker and the listener are back), the host watched
// for a while after the attack left, and the report of what the consoles
// saw while it ran, with the attack kind's goals checked against it.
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
    // Seconds the host is watched after the attack left.
    double settleSeconds = 0;
    // Restart the host halfway through the attack.
    bool restartHost = false;
    AttackScale scale;
};

// Throws std::runtime_error when the host does not start or the
// legitimate consoles cannot sign in before the attack.
TrialReport runTrial(const AttackKind& kind, const TrialSettings& settings);

}  // namespace rudodivo
