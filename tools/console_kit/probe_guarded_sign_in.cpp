/*
 * Carries a console's key exchange and login over a link that may lose datagrams, with probe
 * echoes deciding when a step may be repeated. exchangeKeys and login each hand untilAnswered a
 * maker of datagrams and a take callback; it sends, waits in awaitAnswerOrEcho, then gives a late
 * answer more time in awaitAnswer before it sends again. Both waits pass what they receive through
 * offer, except the awaited echo itself. login needs the keys that exchangeKeys leaves in the
 * peer.
 */
#include "console_kit/probe_guarded_sign_in.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "packet/packet_header.h"
#include "packet/packet_type.h"

namespace rudodivo {
namespace {

// The port check's wire words: the engine answers "KORVEL-PROBE-<token>"
// with "KORVEL-ECHO-<token>".
constexpr std::string_view probeWord = "KORVEL-PROBE-";
constexpr std::string_view echoWord = "KORVEL-ECHO-";

// The longest single wait on the socket, so that a wait ends close to its
// deadline.
constexpr std::chrono::milliseconds longestReceive{200};

bool startsWith(std::span<const uint8_t> datagram, std::string_view prefix)
{
    return std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()).starts_with(prefix);
}

// The type a datagram's header names, read without opening it (opening
// moves the replay window, so a datagram opened here could not be opened
// again by the read it is set aside for).
std::optional<PacketType> headerType(std::span<const uint8_t> datagram)
{
    // A header that does not parse gives no type, which compares unequal to every packet type, so
    // both callbacks leave such a datagram alone.
    try {
        return PacketHeader::parse(datagram).packetType();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ProbeGuardedSignIn::ProbeGuardedSignIn(ConsolePeer& peer, ConsoleLink& link, std::string name)
    : peer_(peer), link_(link), name_(std::move(name))
{
}

std::optional<ConsolePeer::KeyExchangeReply> ProbeGuardedSignIn::exchangeKeys(Clock::time_point deadline)
{
    std::optional<ConsolePeer::KeyExchangeReply> reply;
    const Take take = [&](std::span<const uint8_t> datagram) {
        if (headerType(datagram) != PacketType::keyExchange)
            return false;
        // A reply that the peer throws on counts as not taken: it is set aside and the wait goes
        // on.
        try {
            reply = peer_.acceptKeyExchange(datagram);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    if (!untilAnswered([&] { return peer_.keyExchangeDatagram(); }, take, deadline, keyExchangeResendPause))
        return std::nullopt;
    return reply;
}

std::optional<ConsolePeer::LoginResultReply> ProbeGuardedSignIn::login(std::string_view user, std::string_view password,
                                                                       Clock::time_point deadline)
{
    std::optional<ConsolePeer::LoginResultReply> result;
    const Take take = [&](std::span<const uint8_t> datagram) {
        // The wait runs on to the echo after an answer, so a second login result can still be
        // offered; it is left to be set aside and the first one stands.
        if (result || headerType(datagram) != PacketType::loginResult)
            return false;
        result = peer_.acceptLoginResult(datagram);
        return result.has_value();
    };
    if (!untilAnswered([&] { return peer_.loginDatagram(user, password); }, take, deadline, loginAnswerWait))
        return std::nullopt;
    return result;
}

bool ProbeGuardedSignIn::awaitHandled(std::chrono::milliseconds patience)
{
    // The callback takes nothing, so whatever arrives before the echo is set aside and only the
    // echo makes this true.
    return awaitAnswerOrEcho([](std::span<const uint8_t>) { return false; }, link_.now() + patience).reached;
}

bool ProbeGuardedSignIn::isOwnEcho(std::span<const uint8_t> datagram) const
{
    return startsWith(datagram, echoPrefix());
}

std::string ProbeGuardedSignIn::echoPrefix() const
{
    return std::string(echoWord) + name_ + "-";
}

bool ProbeGuardedSignIn::untilAnswered(const std::function<ConsoleLink::Bytes()>& make, const Take& take,
                                       Clock::time_point deadline, std::chrono::milliseconds answerAfterEcho)
{
    while (link_.now() < deadline) {
        link_.send(make());
        const Awaited awaited = awaitAnswerOrEcho(take, deadline);
        if (awaited.answered)
            return true;
        // Without an echo it is unknown whether the engine came past the copy, so no other is
        // sent. This happens only once the deadline has come.
        if (!awaited.reached)
            return false;
        // The extra time counts from the echo: with a login's 5000 ms, an echo after 1.2 s leaves
        // the answer until 6.2 s, or until the deadline if that is earlier.
        if (awaitAnswer(take, std::min(deadline, link_.now() + answerAfterEcho)))
            return true;
    }
    return false;
}

ProbeGuardedSignIn::Awaited ProbeGuardedSignIn::awaitAnswerOrEcho(const Take& take, Clock::time_point deadline)
{
    // The number is new for each wait and the dash after it ends it, so wait 1 does not match an
    // echo of wait 12. With the name "a" the first wait sends KORVEL-PROBE-a-1-0, then
    // KORVEL-PROBE-a-1-1; the copy number is not part of the awaited prefix, so the echo of either
    // ends the wait.
    const std::string token = name_ + "-" + std::to_string(++probes_) + "-";
    const std::string echo = std::string(echoWord) + token;
    Awaited awaited;
    for (int copy = 0; link_.now() < deadline; ++copy) {
        const std::string probe = std::string(probeWord) + token + std::to_string(copy);
        link_.send(std::span(reinterpret_cast<const uint8_t*>(probe.data()), probe.size()));
        const auto resend = std::min(deadline, link_.now() + probeInterval);
        for (auto now = link_.now(); now < resend; now = link_.now()) {
            // Rounded up, so a remainder of 0.4 ms asks for a wait of 1 ms and not of 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(resend - now);
            auto datagram = link_.receive(std::min(left, longestReceive));
            if (!datagram)
                continue;
            // Tested before offer, which drops every echo of this sign-in and would swallow the
            // awaited one.
            if (startsWith(*datagram, echo)) {
                awaited.reached = true;
                return awaited;
            }
            if (offer(take, std::move(*datagram)))
                awaited.answered = true;
        }
    }
    return awaited;
}

// Sends no probes and ends at the first answer; late echoes of probe copies are dropped in offer.
bool ProbeGuardedSignIn::awaitAnswer(const Take& take, Clock::time_point until)
{
    for (auto now = link_.now(); now < until; now = link_.now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        auto datagram = link_.receive(std::min(left, longestReceive));
        if (datagram && offer(take, std::move(*datagram)))
            return true;
    }
    return false;
}

bool ProbeGuardedSignIn::offer(const Take& take, ConsoleLink::Bytes datagram)
{
    if (isOwnEcho(datagram))
        return false;  // of a probe copy sent again, or of an earlier wait
    if (take(datagram))
        return true;
    link_.setAside(std::move(datagram));
    return false;
}

}  // namespace rudodivo
