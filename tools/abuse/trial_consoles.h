#pragma once

// The legitimate consoles of a trial, all on the loopback addresses that
// source_addresses.h gives them: the party line's talker and listener on the
// known console's host, over sockets they keep across a restart of the
// host; sign-ins from that host every second by the known consoles, each
// over the socket it keeps, and half a second after each of theirs by
// consoles that open a new socket for each sign-in; every second from a host in a network no console
// had signed in from (a /24 of its own for each try, across a restart of
// the host too) and another in the consoles' own network (each a plain
// console that sends its key exchange and its login again once a second
// without an answer, legit_sign_in.h); the known console's pings and
// bootstraps; and new consoles' bootstraps from hosts never seen. Then what
// they saw over a span of the trial.
//
// Threads: every call on the trial's thread; each console and probe runs on
// a thread of its own between start() and stop().

#include <memory>
#include <string>
#include <vector>

#include "abuse_config.h"
#include "attack.h"
#include "control_probe.h"
#include "legit_voice.h"
#include "new_console_bootstrap_probe.h"
#include "sign_in_probe.h"
#include "trial_report.h"
#include "trial_span.h"

namespace rudodivo {

class TrialConsoles {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::runtime_error when the talker's or the listener's socket
    // cannot be opened.
    TrialConsoles(const AttackTarget& target, const AbuseAccounts& accounts);
    ~TrialConsoles();
    TrialConsoles(const TrialConsoles&) = delete;
    TrialConsoles& operator=(const TrialConsoles&) = delete;

    // Signs the talker and the listener in, then starts every console;
    // throws std::runtime_error when either of the two cannot sign in.
    void start();
    // The host is about to restart: the sign-ins under way are given up
    // (sign_in_probe.h), then the talker and the listener stop; the control
    // requests go on, as consoles' do while their server is away.
    void pauseSignIns();
    void pauseVoice();
    // Signs the talker and the listener in again, over the sockets they
    // had, and goes on with the sign-ins; why the two could not sign in, or
    // "" when they did.
    std::string resumeAfterRestart();
    void stop();

    // Once stopped: what the consoles saw over `span`.
    PhaseFigures figures(const TrialSpan& span) const;

private:
    struct Voice {
        std::unique_ptr<LegitVoice> consoles;
        // When the two were signed in and the talker began.
        Clock::time_point talking;
    };

    // Signs a new talker and listener in; throws std::runtime_error when
    // either cannot.
    void signInVoice();
    Listening listening(const TrialSpan& span) const;

    const AttackTarget target_;
    const AbuseAccounts accounts_;
    // The talker's and listener's, kept for every pair signed in; they
    // outlive the voices.
    const VoiceSockets voiceSockets_;
    std::vector<Voice> voices_;
    SignInProbe knownConsoles_;
    SignInProbe knownHostNewSockets_;
    SignInProbe newHost_;
    SignInProbe consolesNetwork_;
    ControlProbe control_;
    NewConsoleBootstrapProbe newConsoles_;
};

}  // namespace rudodivo
