#pragma once

// One console on a UDP socket of its own, talking to an engine: the steps
// a script of rudodivo-console is made of. Every reply the console opens is
// reported as one JSON line through `print`.
//
// One thread. Time is the host's monotonic clock (the tool paces audio in
// real time); the times it prints (send times of tone frames, arrival
// times of recorded packets) are CLOCK_MONOTONIC nanoseconds, which every
// process of the machine shares, so a test can set one console's times
// against another's.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_kit/console_link.h"
#include "console_kit/console_peer.h"
#include "console_kit/console_voice.h"
#include "console_kit/downlink_recorder.h"
#include "console_kit/probe_guarded_sign_in.h"
#include "console_kit/socket_address.h"

namespace rudodivo {

class ConsoleSession {
public:
    using Print = std::function<void(const nlohmann::json&)>;

    // A console that sends nothing else sends its own keepalive this often,
    // as a connected console does: well inside the server's 3 s liveness
    // threshold and its 15 s session timeout.
    static constexpr std::chrono::milliseconds keepalivePeriod{1000};

    // `host` is a numeric IPv4 or IPv6 address.
    ConsoleSession(const std::string& host, uint16_t port, Print print);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // "KORVEL-PROBE-<token>"; true when the echo came back.
    bool probe(const std::string& token);
    // Key exchange; with the engine's public key (Base64) the identity
    // signature must verify. Sent again only once the engine has come past
    // the copy before (ProbeGuardedSignIn).
    bool exchangeKeys(const std::optional<std::string>& enginePublicKey);
    // True when the login was granted; sent again as the key exchange is.
    // Replies that come before the login's answer are reported by the
    // steps after it.
    bool login(const std::string& user, const std::string& password);
    void sendUserState(const MediaDispatcher::UserStateParts& parts);
    // `seconds` of a sine at `hz` (peak 0.25), 20 ms frames with their FEC
    // parity, paced in real time, with or without the talk key; reports
    // the send times of its first and last frame. Replies arriving
    // meanwhile are reported (or recorded, see recordBegin).
    void sendTone(double seconds, double hz, bool keyed);
    // Opens and reports every reply that arrives within `seconds`, keeping
    // the session alive meanwhile.
    void listen(double seconds);
    // The same, ending early (within 100 ms) once a file exists at `path`:
    // another process says when to stop.
    void listenUntil(double seconds, const std::string& path);
    // Records the downlink voice arriving within `seconds` into a 48 kHz
    // WAV file at `path` and reports its figures; other replies are
    // reported as they come, and the session is kept alive. False when the
    // file cannot be written.
    bool record(double seconds, const std::string& path);
    // The same across steps: from recordBegin on, every downlink voice
    // frame that any step receives goes into the recording, until
    // recordEnd writes it to `path` and reports it with every packet's
    // arrival time and level. False when the file cannot be written or no
    // recording was begun.
    void recordBegin();
    bool recordEnd(const std::string& path);
    void keepalive();
    // Stays idle for `seconds` (its own keepalive once a second) and reports
    // the gaps between the server's keepalives, in ms, and their median.
    void measureKeepalives(double seconds);

private:
    // The socket as the sign-in sees it: what a sign-in step receives and
    // does not take is set aside with its arrival time for the next steps.
    class SignInLink final : public ConsoleLink {
    public:
        explicit SignInLink(ConsoleSession& session) : session_(session) {}
        bool send(std::span<const uint8_t> datagram) override;
        std::optional<Bytes> receive(std::chrono::milliseconds patience) override;
        void setAside(Bytes datagram) override;
        Clock::time_point now() const override { return Clock::now(); }

    private:
        ConsoleSession& session_;
    };
    struct SetAside {
        std::vector<uint8_t> datagram;
        int64_t arrivalNanos = 0;
    };

    bool sendDatagram(std::span<const uint8_t> datagram);
    // One datagram within `patience`, those the sign-in set aside first; its
    // arrival time (when the kernel queued it on the socket) goes to
    // lastArrivalNanos_. Late echoes of the sign-in's probes are skipped.
    std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds patience);
    // The socket's next datagram within `patience`, stamped as receive's.
    std::optional<std::vector<uint8_t>> receiveFromSocket(std::chrono::milliseconds patience);
    void report(const ConsolePeer::Reply& reply);
    // Records a voice frame while a recording runs, reports anything else.
    void take(const ConsolePeer::Reply& reply);
    // Opens every reply arriving within `seconds` and hands it to `take`;
    // with `stop`, ends early once it is true (asked at least every 100 ms).
    void receiveFor(double seconds, const std::function<void(const ConsolePeer::Reply&)>& take,
                    const std::function<bool()>& stop = nullptr);

    int fd_ = -1;
    SocketAddress server_;
    Print print_;
    ConsolePeer peer_;
    ConsoleVoice voice_;
    std::optional<DownlinkRecorder> recording_;
    int64_t lastArrivalNanos_ = 0;
    std::deque<SetAside> setAside_;
    SignInLink link_{*this};
    ProbeGuardedSignIn signIn_{peer_, link_, "console"};
};

}  // namespace rudodivo
