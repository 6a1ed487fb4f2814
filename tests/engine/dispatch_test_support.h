/*
 * Builds a dispatcher over a fixed set of accounts and brings consoles to the state a test starts
 * from. A console first exchanges keys, then logs in with a datagram built after that reply, so
 * signing in runs through the key exchange helper and both steps use the same address and time.
 * The dispatcher answers each datagram with a list of actions, which other helpers turn into
 * names, texts or the bytes of one send. The counters can be subtracted and printed, so a test can
 * check what a single step changed.
 */
#pragma once

// A dispatcher with three accounts and consoles that talk to it only with
// really sealed datagrams built by the console kit.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "engine/media_dispatch_engine.h"
#include "support/quick_password_hash.h"

namespace rudodivo::testing {

// Kept as plain text because the accounts store only a form derived from it, while a test has to
// log in with the text itself.
inline const std::string annaPassword = "alpha-1";
inline const std::string bertPassword = "bravo-2";

// anna (operator), bert (admin), cleo (disabled operator).
inline std::vector<UserRecord> dispatchUsers()
{
    return {
        UserRecord("anna", quickStoredForm(annaPassword), UserRole::operator_, "Anna", true),
        UserRecord("bert", quickStoredForm(bertPassword), UserRole::admin, "Bert", true),
        UserRecord("cleo", quickStoredForm("charlie-3"), UserRole::operator_, "Cleo", false),
    };
}

inline MediaDispatchEngine makeDispatcher()
{
    // Each call builds a new registry from new records, so sessions and counters never carry over
    // from one dispatcher to another.
    return MediaDispatchEngine(SessionRegistry(dispatchUsers(), "default", std::vector<std::string>{}));
}

// The case name of each action ("send", "sessionStarted", ...).
inline std::vector<std::string> caseNames(const MediaDispatchEngine::Actions& actions)
{
    std::vector<std::string> names;
    for (const auto& action : actions) {
        const std::string text = describe(action);
        // Cuts the text before its first parenthesis. Without one, find gives npos and substr
        // keeps the whole text.
        names.push_back(text.substr(0, text.find('(')));
    }
    return names;
}

// The text forms of the actions (datagrams shown by length only).
inline std::vector<std::string> described(const MediaDispatchEngine::Actions& actions)
{
    std::vector<std::string> out;
    for (const auto& action : actions)
        out.push_back(describe(action));
    return out;
}

// The datagram of the action at `index`, which must be a send to `to`.
inline std::vector<uint8_t> sentDatagram(const MediaDispatchEngine::Actions& actions, size_t index,
                                         const std::string& to)
{
    // ASSERT macros need a function that returns void, so a missing action is recorded as a
    // failure and an empty datagram goes back. The test carries on after it, and callers must
    // expect that.
    if (index >= actions.size()) {
        ADD_FAILURE() << "no action " << index;
        return {};
    }
    // Gives null when the action is of another kind, which is then reported with its text.
    const auto* send = std::get_if<DispatchAction::Send>(&actions[index]);
    if (send == nullptr) {
        ADD_FAILURE() << "action " << index << " is " << describe(actions[index]);
        return {};
    }
    // A wrong receiver fails the test, but the datagram is still returned, so later checks can
    // run.
    EXPECT_EQ(send->to, to);
    return send->datagram;
}

// Stats after minus before, field by field.
inline MediaDispatchStats statsDelta(const MediaDispatchStats& after, const MediaDispatchStats& before)
{
    // The values are matched by position, so their order must follow the fields of the struct. Two
    // swapped lines would still compile and credit one counter's change to another. A counter at 5
    // before and 7 after comes out as 2.
    return {
        after.parseDrops - before.parseDrops,
        after.unknownTypeSkips - before.unknownTypeSkips,
        after.unknownSessionDrops - before.unknownSessionDrops,
        after.roams - before.roams,
        after.rateLimitDrops - before.rateLimitDrops,
        after.cryptoDrops - before.cryptoDrops,
        after.cryptoDropsPreSession - before.cryptoDropsPreSession,
        after.cryptoDropsAudio - before.cryptoDropsAudio,
        after.cryptoDropsOther - before.cryptoDropsOther,
        after.configEpochDrops - before.configEpochDrops,
        after.audioFramesIn - before.audioFramesIn,
        after.audioFramesKeyed - before.audioFramesKeyed,
        after.rateDropsLogin - before.rateDropsLogin,
        after.rateDropsQuarantine - before.rateDropsQuarantine,
        after.rateDropsMedia - before.rateDropsMedia,
        after.loginRepeatDrops - before.loginRepeatDrops,
        after.loginBacklogDrops - before.loginBacklogDrops,
        after.staleLoginDrops - before.staleLoginDrops,
        after.keyExchangesAnswered - before.keyExchangesAnswered,
        after.keyExchangeHostRateDrops - before.keyExchangeHostRateDrops,
        after.keyExchangeNetworkShareDrops - before.keyExchangeNetworkShareDrops,
        after.keyExchangeBudgetDrops - before.keyExchangeBudgetDrops,
        after.keyExchangePendingDrops - before.keyExchangePendingDrops,
        after.handshakeTableFullDrops - before.handshakeTableFullDrops,
        after.loginHostBusyDrops - before.loginHostBusyDrops,
        after.loginDisplacedDrops - before.loginDisplacedDrops,
        after.keyExchangesDisplaced - before.keyExchangesDisplaced,
        after.keyExchangesOwnLane - before.keyExchangesOwnLane,
    };
}

// A console that has done its key exchange with `engine` from `address`.
inline ConsolePeer exchangedConsole(MediaDispatchEngine& engine, const std::string& address, double now)
{
    ConsolePeer console;
    const auto actions = engine.handle(console.keyExchangeDatagram(), address, now);
    // The reply must be the first action. The console has to take it in before it builds a login.
    // A refused key exchange gives no actions, so sentDatagram fails the test here.
    console.acceptKeyExchange(sentDatagram(actions, 0, address));
    return console;
}

// A console signed in as `user` from `address`; fails the test otherwise.
inline ConsolePeer signedInConsole(MediaDispatchEngine& engine, const std::string& address, const std::string& user,
                                   const std::string& password, double now)
{
    // The login below must come from the address the keys were exchanged from, so both steps are
    // given the same one.
    ConsolePeer console = exchangedConsole(engine, address, now);
    const auto actions = engine.handle(console.loginDatagram(user, password), address, now);
    std::optional<ConsolePeer::LoginResultReply> reply;
    // A login can lead to several actions, so the result is searched for rather than expected at
    // index 0. The loop ends at the first datagram the console accepts as a login result.
    for (size_t i = 0; i < actions.size() && !reply; ++i) {
        const auto* send = std::get_if<DispatchAction::Send>(&actions[i]);
        // Sends to other addresses are passed over, since this console should only be handed what
        // was sent to it.
        if (send != nullptr && send->to == address)
            reply = console.acceptLoginResult(send->datagram);
    }
    // The check for a reply comes first, so a missing one is never dereferenced. EXPECT doesn't
    // stop the test: the console is returned even when the login failed, and the message names the
    // user.
    EXPECT_TRUE(reply && reply->status == MediaDispatcher::LoginStatus::ok) << user << " did not sign in";
    return console;
}

}  // namespace rudodivo::testing

namespace rudodivo {
// Found by argument lookup, so failed comparisons print every counter.
inline std::ostream& operator<<(std::ostream& out, const MediaDispatchStats& s)
{
    // The counters come in the same order as in statsDelta. A new counter has to be added in both
    // places, or a failed comparison could show two texts that look alike.
    return out << "{parse " << s.parseDrops << ", unknownType " << s.unknownTypeSkips << ", unknownSession "
               << s.unknownSessionDrops << ", roams " << s.roams << ", rateLimit " << s.rateLimitDrops << ", crypto "
               << s.cryptoDrops << ", cryptoPre " << s.cryptoDropsPreSession << ", cryptoAudio " << s.cryptoDropsAudio
               << ", cryptoOther " << s.cryptoDropsOther << ", epoch " << s.configEpochDrops << ", audioIn "
               << s.audioFramesIn << ", keyed " << s.audioFramesKeyed << ", rateLogin " << s.rateDropsLogin
               << ", rateQuarantine " << s.rateDropsQuarantine << ", rateMedia " << s.rateDropsMedia << ", loginRepeat "
               << s.loginRepeatDrops << ", loginBacklog " << s.loginBacklogDrops << ", staleLogin " << s.staleLoginDrops
               << ", keyExchangesAnswered " << s.keyExchangesAnswered << ", keyExchangeHostRate "
               << s.keyExchangeHostRateDrops << ", keyExchangeNetworkShare " << s.keyExchangeNetworkShareDrops
               << ", keyExchangeBudget " << s.keyExchangeBudgetDrops << ", keyExchangePending "
               << s.keyExchangePendingDrops << ", handshakeTableFull " << s.handshakeTableFullDrops
               << ", loginHostBusy " << s.loginHostBusyDrops << ", loginDisplaced " << s.loginDisplacedDrops
               << ", keyExchangesDisplaced " << s.keyExchangesDisplaced << ", keyExchangesOwnLane "
               << s.keyExchangesOwnLane << "}";
}
}  // namespace rudodivo
