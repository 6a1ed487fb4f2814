#pragma once

// A console's sign-in (key exchange, login) with each step taken by the
// engine exactly once. A loaded machine may shed any datagram that waited
// too long for the engine's queue, and a console sends again what went
// unanswered; a copy sent on a timer alone may cross the engine's late
// answer and be taken as a second step (fresh keys that the console never
// adopts, or a second login). So a step is sent again only once the engine
// has come past the earlier copy: a port-check probe follows the datagram
// on the same socket, and as the engine takes one sender's datagrams in
// the order they were sent (or sheds them), the probe's echo means the
// datagram before it was handled or shed. Its direct answers (a key
// exchange's) come before that echo; a login's comes from the engine's
// password check, possibly after it.
//
// Whatever else arrives meanwhile (a notice the engine sends a new session
// before its login answer lands, a keepalive) goes to the link's setAside,
// so the console's later reads still see it.
//
// One thread, the console's; the peer and the link outlive this.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console_kit/console_link.h"
#include "console_kit/console_peer.h"

namespace rudodivo {

class ProbeGuardedSignIn {
public:
    using Clock = ConsoleLink::Clock;

    // A probe goes again after this long without its echo: the probe may
    // be shed too.
    static constexpr std::chrono::milliseconds probeInterval{1000};
    // The engine answers a login once its password check has run on a
    // queue of its own, so the answer may come after the echo of the probe
    // behind it; a login is sent again only when this passes after the
    // echo without an answer (a copy sent while the first is checked is
    // dropped, but one sent just after a refusal would be refused once
    // more).
    static constexpr std::chrono::milliseconds loginAnswerWait{5000};
    // A key exchange the engine came past without answering was shed or
    // refused by a rate; the copy sent again waits this long after the
    // echo, so a console its host's rate refuses does not send at the
    // speed of its echoes (a host's rate allows one each 50 ms).
    static constexpr std::chrono::milliseconds keyExchangeResendPause{50};

    // `name` tells this console's probes from others' (letters, digits and
    // '-', a few characters: the engine echoes at most 64 bytes of token).
    ProbeGuardedSignIn(ConsolePeer& peer, ConsoleLink& link, std::string name);

    // The key exchange; its keys are the peer's from then on. The engine
    // answers a copy of the exchange with the same reply, which leaves the
    // peer's keys as they are. Nothing at `deadline`.
    std::optional<ConsolePeer::KeyExchangeReply> exchangeKeys(Clock::time_point deadline);
    // The login with the keys of exchangeKeys; a granted one makes its
    // session the peer's. Nothing at `deadline`.
    std::optional<ConsolePeer::LoginResultReply> login(std::string_view user, std::string_view password,
                                                       Clock::time_point deadline);
    // Whether the engine came past everything sent on the link before,
    // within `patience`.
    bool awaitHandled(std::chrono::milliseconds patience);

    // Whether `datagram` is the echo of one of this sign-in's probes: a
    // copy of a probe sent again may be echoed after the wait it served.
    bool isOwnEcho(std::span<const uint8_t> datagram) const;

private:
    // Offered every datagram of a wait before its echo; true when it took
    // the datagram as the step's answer.
    using Take = std::function<bool(std::span<const uint8_t>)>;

    // Sends what `make` gives until `take` takes an answer, sending again
    // only when the engine came past the copy before and `answerAfterEcho`
    // passed after that without an answer; false at `deadline`.
    bool untilAnswered(const std::function<ConsoleLink::Bytes()>& make, const Take& take, Clock::time_point deadline,
                       std::chrono::milliseconds answerAfterEcho);
    struct Awaited {
        bool answered = false;  // `take` took a datagram
        bool reached = false;   // the engine came past what was sent, answered or not
    };
    // Probes behind what was sent and waits for the echo until `deadline`;
    // even with an answer the wait goes on to the echo, so no echo of this
    // wait is left for a later read (unless a copy of the probe was sent
    // again).
    Awaited awaitAnswerOrEcho(const Take& take, Clock::time_point deadline);
    // Whether `take` takes a datagram before `until`.
    bool awaitAnswer(const Take& take, Clock::time_point until);
    // Offers `datagram` to `take`, else sets it aside; this sign-in's echoes
    // are neither.
    bool offer(const Take& take, ConsoleLink::Bytes datagram);
    std::string echoPrefix() const;

    ConsolePeer& peer_;
    ConsoleLink& link_;
    std::string name_;
    uint64_t probes_ = 0;
};

}  // namespace rudodivo
