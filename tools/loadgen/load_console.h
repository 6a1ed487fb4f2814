#pragma once

// One console of the load generator: its own UDP socket, key exchange,
// login, then either talking (the talk key down on slot 1, said again every
// second, and a frame of a tone every 20 ms with its group FEC parity) or
// listening with a keepalive every second; it opens (decrypts and
// authenticates) every downlink datagram and counts those that open, as a
// console's receive path does, without decoding the audio it only counts.
//
// One generator thread drives each console: onReadable() and then onFrame()
// every 20 ms. No blocking call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "console_kit/console_peer.h"
#include "console_kit/console_voice.h"
#include "console_kit/socket_address.h"

namespace rudodivo {

class LoadConsole {
public:
    using Clock = std::chrono::steady_clock;

    enum class Phase {
        idle,
        keyExchange,
        login,
        running,
        failed
    };

    // A handshake step is sent again after this long without its reply,
    // at most `handshakeAttempts` times.
    static constexpr std::chrono::seconds handshakeWait{1};
    static constexpr int handshakeAttempts = 10;
    // Listeners keep their session alive well inside its 15 s timeout.
    static constexpr std::chrono::seconds keepalivePeriod{1};

    // Throws std::runtime_error when no socket can be opened.
    LoadConsole(std::string user, std::string password, const SocketAddress& server, bool talker,
                std::optional<std::string> engineKey);
    ~LoadConsole();
    LoadConsole(const LoadConsole&) = delete;
    LoadConsole& operator=(const LoadConsole&) = delete;

    int fd() const { return fd_; }
    const std::string& user() const { return user_; }
    bool talker() const { return voice_.has_value(); }
    Phase phase() const { return phase_; }
    // Why the console failed ("" while it has not).
    const std::string& failure() const { return failure_; }
    uint64_t downlinkAudio() const { return downlinkAudio_; }
    uint64_t downlinkOther() const { return downlinkOther_; }
    uint64_t framesSent() const { return framesSent_; }
    // The count of received frames: beginCount() once between steps,
    // endCount() with the 20 ms periods the count spanned (from the step
    // before it began to the last step, as a step reads what arrived since
    // the one before). Only a console signed in at the start is counted.
    void beginCount()
    {
        counted_ = phase_ == Phase::running;
        countBase_ = downlinkAudio_;
    }
    void endCount(uint64_t periods) { countedPeriods_ = periods; }
    bool counted() const { return counted_; }
    uint64_t countedAudio() const { return downlinkAudio_ - countBase_; }
    uint64_t countedPeriods() const { return countedPeriods_; }

    // Sends the key exchange.
    void start(Clock::time_point now);
    // Reads every datagram waiting on the socket (none may be).
    void onReadable(Clock::time_point now);
    // The 20 ms step: a talker's next frame with `opus` as its payload (the
    // tone encoded once per step for every talker of the thread, with
    // ConsoleVoice's settings), a listener's keepalive when due, a handshake
    // step sent again.
    void onFrame(Clock::time_point now, std::span<const uint8_t> opus);

private:
    void take(std::span<const uint8_t> datagram, Clock::time_point now);
    void sendHandshakeStep(Clock::time_point now);
    void fail(std::string reason);
    void send(const ConsolePeer::Bytes& datagram);

    const std::string user_;
    const std::string password_;
    const SocketAddress server_;
    const std::optional<std::string> engineKey_;
    int fd_ = -1;
    ConsolePeer peer_;
    std::optional<ConsoleVoice> voice_;
    Phase phase_ = Phase::idle;
    std::string failure_;
    int attempts_ = 0;
    Clock::time_point lastHandshake_{};
    Clock::time_point lastKeepalive_{};
    uint64_t downlinkAudio_ = 0;
    uint64_t downlinkOther_ = 0;
    uint64_t framesSent_ = 0;
    uint64_t countBase_ = 0;
    uint64_t countedPeriods_ = 0;
    bool counted_ = false;
};

}  // namespace rudodivo
