#pragma once

// A console on its own loopback socket, speaking to an engine over real UDP
// with datagrams the console kit seals: key exchange, login, user state and
// the opening of replies. For one test thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console_kit/console_link.h"
#include "console_kit/console_peer.h"
#include "console_kit/probe_guarded_sign_in.h"
#include "support/udp_test_peer.h"

namespace rudodivo::testing {

// A console on its own loopback socket.
class LoopbackConsole {
public:
    // `host`: the loopback address (host order) the console sends from;
    // `localPort`: its port (0: any free one).
    explicit LoopbackConsole(uint16_t serverPort, in_addr_t host = INADDR_LOOPBACK, uint16_t localPort = 0)
        : serverPort_(serverPort), socket_(UdpPeer::Family::ipv4, localPort, host)
    {
    }

    ConsolePeer& peer() { return peer_; }
    UdpPeer& socket() { return socket_; }
    std::string address() const { return socket_.wireName(); }

    void send(const Bytes& datagram) { ASSERT_TRUE(socket_.sendTo(serverPort_, datagram)); }

    // A password derivation takes well over a second on a loaded machine
    // under a sanitizer, and any step may be shed and sent again: this
    // leaves room for several of each.
    static constexpr std::chrono::milliseconds signInPatience{27'000};

    // The key exchange alone, taken by the engine exactly once
    // (ProbeGuardedSignIn), for tests that send the login themselves; false
    // when `patience` passes first.
    bool exchangeKeys(std::chrono::milliseconds patience = signInPatience)
    {
        return signIn_.exchangeKeys(std::chrono::steady_clock::now() + patience).has_value();
    }

    // Whether the engine came past everything this console sent, within
    // `patience` (ProbeGuardedSignIn::awaitHandled).
    bool awaitHandled(std::chrono::milliseconds patience = defaultPatience) { return signIn_.awaitHandled(patience); }

    // Signs in and returns the login result, each step (key exchange,
    // login) handled by the engine exactly once (ProbeGuardedSignIn);
    // nothing when `patience` passes first.
    std::optional<ConsolePeer::LoginResultReply> signIn(const std::string& user, const std::string& password,
                                                        std::chrono::milliseconds patience = signInPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        if (!signIn_.exchangeKeys(deadline))
            return std::nullopt;
        return signIn_.login(user, password, deadline);
    }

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

    // The next datagram: one a sign-in step received and did not take
    // first (a reply may come before the echo the step waited for), else
    // the socket's next one within `patience`.
    std::optional<Bytes> receiveNext(std::chrono::milliseconds patience)
    {
        if (auto datagram = takeSetAside())
            return datagram;
        return socket_.receive(patience);
    }

    // A datagram a sign-in step received and did not take, if one waits.
    std::optional<Bytes> takeSetAside()
    {
        if (setAside_.empty())
            return std::nullopt;
        Bytes datagram = std::move(setAside_.front());
        setAside_.pop_front();
        return datagram;
    }

private:
    // The console's socket as its sign-in sees it; what a sign-in step
    // receives and does not take waits in `setAside` for nextReply.
    class SocketLink final : public ConsoleLink {
    public:
        SocketLink(const UdpPeer& socket, uint16_t serverPort, std::deque<Bytes>& setAside)
            : socket_(socket), serverPort_(serverPort), setAside_(setAside)
        {
        }
        bool send(std::span<const uint8_t> datagram) override
        {
            return socket_.sendTo(serverPort_, Bytes(datagram.begin(), datagram.end()));
        }
        std::optional<Bytes> receive(std::chrono::milliseconds patience) override { return socket_.receive(patience); }
        void setAside(Bytes datagram) override { setAside_.push_back(std::move(datagram)); }
        Clock::time_point now() const override { return Clock::now(); }

    private:
        const UdpPeer& socket_;
        uint16_t serverPort_;
        std::deque<Bytes>& setAside_;
    };

    uint16_t serverPort_;
    UdpPeer socket_;
    ConsolePeer peer_;
    std::deque<Bytes> setAside_;
    SocketLink link_{socket_, serverPort_, setAside_};
    ProbeGuardedSignIn signIn_{peer_, link_, "loopback"};
};

}  // namespace rudodivo::testing
