#pragma once

// A console on its own loopback socket, speaking to an engine over real UDP
// with datagrams the console kit seals: key exchange, login, user state and
// the opening of replies. For one test thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console_kit/console_peer.h"
#include "support/udp_test_peer.h"

namespace rudodivo::testing {

// A console on its own loopback socket.
class LoopbackConsole {
public:
    explicit LoopbackConsole(uint16_t serverPort) : serverPort_(serverPort) {}

    ConsolePeer& peer() { return peer_; }
    UdpPeer& socket() { return socket_; }
    std::string address() const { return socket_.wireName(); }

    void send(const Bytes& datagram) { ASSERT_TRUE(socket_.sendTo(serverPort_, datagram)); }

    // A loaded machine may make the wire drop a batch that waited too long
    // for the engine's queue, so the handshake steps are sent again after a
    // second without an answer, as a console does.
    static constexpr int attempts = 8;

    void exchangeKeys()
    {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            send(peer_.keyExchangeDatagram());
            if (auto reply = socket_.receive(std::chrono::milliseconds(1000))) {
                peer_.acceptKeyExchange(*reply);
                return;
            }
        }
        FAIL() << "no key-exchange reply";
    }

    // A key exchange sent again answers with fresh engine keys, which
    // replace those of the earlier answer on the engine's side; when the
    // answer to the earlier one came late, the later answer may arrive only
    // after the login went out, sealed with keys the engine no longer holds.
    // Takes the keys of `datagram` when it is such an answer; false when it
    // is something else.
    bool adoptLateKeyExchange(std::span<const uint8_t> datagram)
    {
        try {
            if (PacketHeader::parse(datagram).packetType() != PacketType::keyExchange)
                return false;
            peer_.acceptKeyExchange(datagram);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A login costs the engine a password derivation, which takes well over
    // a second on a loaded machine under a sanitizer; a login sent again
    // while the first is checked is dropped, and one sent after is checked
    // once more. So the wait doubles after each attempt, up to this much
    // (27 s in all over the eight attempts).
    static constexpr std::chrono::milliseconds longestLoginWait{4000};

    // Signs in and returns the login result; a late key-exchange answer
    // (see adoptLateKeyExchange) sends the login again with its keys.
    std::optional<ConsolePeer::LoginResultReply> login(const std::string& user, const std::string& password)
    {
        exchangeKeys();
        std::chrono::milliseconds wait{1000};
        for (int attempt = 0; attempt < attempts; ++attempt, wait = std::min(wait * 2, longestLoginWait)) {
            send(peer_.loginDatagram(user, password));
            const auto deadline = std::chrono::steady_clock::now() + wait;
            while (std::chrono::steady_clock::now() < deadline) {
                auto datagram = socket_.receive(std::chrono::milliseconds(200));
                if (!datagram)
                    continue;
                if (adoptLateKeyExchange(*datagram)) {
                    send(peer_.loginDatagram(user, password));
                    continue;
                }
                if (auto result = peer_.acceptLoginResult(*datagram))
                    return result;
            }
        }
        return std::nullopt;
    }

    // A loaded machine may shed any datagram that waited too long for the
    // engine's queue, and a console sends again what went unanswered. These
    // send again only once the engine has come past the earlier copy, so
    // the engine takes each step exactly once: a port-check probe follows
    // the datagram on the same socket, and as the engine takes one sender's
    // datagrams in the order they were sent (or sheds them), the probe's
    // echo means the datagram before it was handled or shed. An answer to
    // the datagram always comes before that echo.

    // Whether the engine came past everything this console sent, within
    // `patience`. The probe goes again after each second without its echo
    // (it may be shed too).
    bool awaitHandled(std::chrono::milliseconds patience = defaultPatience)
    {
        return awaitAnswerOrEcho<bool>([](std::span<const uint8_t>) { return std::optional<bool>(); }, patience)
            .reached;
    }

    // As long as login()'s eight waits together.
    static constexpr std::chrono::milliseconds signInPatience{27'000};

    // Signs in and returns the login result, each step (key exchange,
    // login) handled by the engine exactly once; nothing when `patience`
    // passes first. For tests that count what a login brings about.
    std::optional<ConsolePeer::LoginResultReply> signIn(const std::string& user, const std::string& password,
                                                        std::chrono::milliseconds patience = signInPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        const auto keys =
            untilAnswered<bool>([&] { return peer_.keyExchangeDatagram(); },
                                [&](std::span<const uint8_t> datagram) {
                                    return adoptLateKeyExchange(datagram) ? std::optional<bool>(true) : std::nullopt;
                                },
                                deadline);
        if (!keys)
            return std::nullopt;
        return untilAnswered<ConsolePeer::LoginResultReply>(
            [&] { return peer_.loginDatagram(user, password); },
            [&](std::span<const uint8_t> datagram) { return peer_.acceptLoginResult(datagram); }, deadline,
            loginAnswerWait);
    }

    // The engine answers a login once its password check has run on a queue
    // of its own, so the answer may come after the echo of the probe behind
    // it; a login is sent again only when this passes after the echo without
    // an answer (a copy sent while the first is checked is dropped, but one
    // sent just after a refusal would be refused once more).
    static constexpr std::chrono::milliseconds loginAnswerWait{5000};

    // The next datagram that opens with this console's keys.
    std::optional<ConsolePeer::Reply> nextReply(std::chrono::milliseconds patience = std::chrono::milliseconds(5000))
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto datagram = receiveNext(std::chrono::milliseconds(200));
            if (!datagram)
                continue;
            if (auto reply = peer_.open(*datagram))
                return reply;
        }
        return std::nullopt;
    }

    // The next reply other than a keepalive. The engine's housekeeping sends
    // keepalives on its own timer to a console that hears no downlink audio,
    // so on a slow machine one may come before any notice a test waits for.
    std::optional<ConsolePeer::Reply> nextNotice(std::chrono::milliseconds patience = std::chrono::milliseconds(5000))
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
            auto reply = nextReply(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
            if (!reply || reply->type() != PacketType::keepalive)
                return reply;
        }
        return std::nullopt;
    }

    void sendUserState(const MediaDispatcher::UserStateParts& parts) { send(peer_.userStateDatagram(parts)); }

private:
    using Clock = std::chrono::steady_clock;

    template <class Answer>
    struct Awaited {
        std::optional<Answer> answer;  // what `take` made of a reply
        bool reached = false;          // the engine came past the datagram, answered or not
    };

    // A datagram set aside by an earlier wait, else the socket's next one.
    std::optional<Bytes> receiveNext(std::chrono::milliseconds patience)
    {
        if (!setAside_.empty()) {
            Bytes datagram = std::move(setAside_.front());
            setAside_.pop_front();
            return datagram;
        }
        return socket_.receive(patience);
    }

    // Sends what `make` gives until `take` answers one of its replies,
    // sending again only when the engine came past the copy before and
    // `answerAfterEcho` passed after that without an answer; nothing at
    // `deadline`.
    template <class Answer, class Make, class Take>
    std::optional<Answer> untilAnswered(Make make, Take take, Clock::time_point deadline,
                                        std::chrono::milliseconds answerAfterEcho = std::chrono::milliseconds(0))
    {
        while (Clock::now() < deadline) {
            send(make());
            const auto awaited = awaitAnswerOrEcho<Answer>(
                take, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (awaited.answer)
                return awaited.answer;
            if (!awaited.reached)
                return std::nullopt;
            if (auto late = awaitAnswer<Answer>(take, std::min(deadline, Clock::now() + answerAfterEcho)))
                return late;
        }
        return std::nullopt;
    }

    // The first datagram `take` answers before `until`; the others are set
    // aside for later reads.
    template <class Answer, class Take>
    std::optional<Answer> awaitAnswer(Take take, Clock::time_point until)
    {
        while (Clock::now() < until) {
            auto datagram = socket_.receive(std::chrono::milliseconds(100));
            if (!datagram)
                continue;
            const std::string_view text(reinterpret_cast<const char*>(datagram->data()), datagram->size());
            if (text.starts_with("KORVEL-ECHO-"))
                continue;  // another copy of a probe already echoed
            if (auto answer = take(std::span<const uint8_t>(*datagram)))
                return answer;
            setAside_.push_back(std::move(*datagram));
        }
        return std::nullopt;
    }

    // Probes behind what was sent and waits for the echo; datagrams before
    // it are offered to `take`, and those it does not answer are set aside
    // for later reads. Even with an answer the wait goes on to the echo, so
    // no echo is left on the socket for a later read.
    template <class Answer, class Take>
    Awaited<Answer> awaitAnswerOrEcho(Take take, std::chrono::milliseconds patience)
    {
        // A second without an echo sends the probe again.
        constexpr std::chrono::milliseconds probeInterval{1000};
        const std::string echo = "KORVEL-ECHO-loopback-" + std::to_string(++probes_) + "-";
        const auto deadline = Clock::now() + patience;
        Awaited<Answer> awaited;
        for (int copy = 0; Clock::now() < deadline; ++copy) {
            const std::string probe = "KORVEL-PROBE-loopback-" + std::to_string(probes_) + "-" + std::to_string(copy);
            send(Bytes(probe.begin(), probe.end()));
            const auto resend = std::min(deadline, Clock::now() + probeInterval);
            while (Clock::now() < resend) {
                auto datagram = socket_.receive(std::chrono::milliseconds(200));
                if (!datagram)
                    continue;
                const std::string_view text(reinterpret_cast<const char*>(datagram->data()), datagram->size());
                if (text.starts_with(echo)) {
                    awaited.reached = true;
                    return awaited;
                }
                if (text.starts_with("KORVEL-ECHO-"))
                    continue;  // of an earlier wait
                if (!awaited.answer) {
                    if (auto answer = take(std::span<const uint8_t>(*datagram))) {
                        awaited.answer = std::move(answer);
                        continue;
                    }
                }
                setAside_.push_back(std::move(*datagram));
            }
        }
        return awaited;
    }

    uint16_t serverPort_;
    UdpPeer socket_;
    ConsolePeer peer_;
    std::deque<Bytes> setAside_;
    uint64_t probes_ = 0;
};

}  // namespace rudodivo::testing
