/*
 * Plays one console's side of the protocol as a state machine. start() sends the key exchange, and
 * take() moves the phase on with each reply, to login and then running, or to failed for good.
 * onFrame() supplies what time brings: repeated handshake steps, a talker's audio with parity, a
 * listener's keepalive. Both share phase_ and the time stamps without a lock, so one thread at a
 * time must drive a console.
 */
#include "load_console.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace rudodivo {

LoadConsole::LoadConsole(std::string user, std::string password, const SocketAddress& server, bool talker,
                         std::optional<std::string> engineKey)
    : user_(std::move(user)), password_(std::move(password)), server_(server), engineKey_(std::move(engineKey))
{
    // Non-blocking, so that one console without traffic cannot hold up the others its thread
    // drives.
    fd_ = socket(server_.family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (talker)
        voice_.emplace();
}

LoadConsole::~LoadConsole()
{
    if (fd_ >= 0)
        close(fd_);
}

void LoadConsole::send(const ConsolePeer::Bytes& datagram)
{
    // A full send buffer loses the datagram as the network would.
    (void)sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT, server_.address(), server_.length);
}

void LoadConsole::fail(std::string reason)
{
    phase_ = Phase::failed;
    failure_ = std::move(reason);
}

void LoadConsole::start(Clock::time_point now)
{
    phase_ = Phase::keyExchange;
    sendHandshakeStep(now);
}

// Sends the datagram of the current phase, first time or again. With ten attempts the eleventh
// call fails the console, about ten seconds after the step's first send.
void LoadConsole::sendHandshakeStep(Clock::time_point now)
{
    if (attempts_++ >= handshakeAttempts) {
        fail(phase_ == Phase::keyExchange ? "no key-exchange reply" : "no login reply");
        return;
    }
    lastHandshake_ = now;
    send(phase_ == Phase::keyExchange ? peer_.keyExchangeDatagram() : peer_.loginDatagram(user_, password_));
}

void LoadConsole::onReadable(Clock::time_point now)
{
    // Datagrams taken per call; the engine's are far smaller than a slot.
    constexpr size_t batch = 8;
    constexpr size_t slotBytes = 4096;
    uint8_t buffers[batch][slotBytes];
    iovec slots[batch];
    mmsghdr messages[batch];
    for (size_t i = 0; i < batch; ++i) {
        slots[i] = iovec{buffers[i], slotBytes};
        // With no name or control buffer set, the same headers serve every round of the loop
        // below.
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &slots[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    while (true) {
        const int n = recvmmsg(fd_, messages, batch, MSG_DONTWAIT, nullptr);
        // An empty queue comes back as -1 here, as does a socket error; either ends the reading
        // until the next step.
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i)
            take(std::span<const uint8_t>(buffers[i], messages[i].msg_len), now);
        // A short batch emptied the queue.
        if (static_cast<size_t>(n) < batch)
            return;
    }
}

void LoadConsole::take(std::span<const uint8_t> datagram, Clock::time_point now)
{
    if (phase_ == Phase::keyExchange) {
        try {
            const auto reply = peer_.acceptKeyExchange(datagram);
            // A key that does not match is final, unlike an unreadable datagram, which leaves the
            // phase alone so that onFrame() asks again.
            if (engineKey_ && !peer_.identitySignatureVerifies(reply, *engineKey_)) {
                fail("engine signature does not verify");
                return;
            }
        } catch (const std::exception&) {
            return;  // not the reply; a later one may be
        }
        phase_ = Phase::login;
        // Login gets its full number of attempts, however many the key exchange used up.
        attempts_ = 0;
        sendHandshakeStep(now);
        return;
    }
    if (phase_ == Phase::login) {
        const auto result = peer_.acceptLoginResult(datagram);
        if (!result)
            return;
        if (result->status != MediaDispatcher::LoginStatus::ok) {
            fail("login refused: " + result->message);
            return;
        }
        phase_ = Phase::running;
        // Starts the one-second period here; a talker's key state goes out at once, ahead of its
        // first audio frame.
        lastKeepalive_ = now;
        if (voice_)
            send(peer_.userStateDatagram({.talkMask = 1, .configEpoch = 0}));
        return;
    }
    if (phase_ != Phase::running)
        return;
    const auto reply = peer_.open(datagram);
    if (!reply)
        return;
    if (reply->type() == PacketType::audioFrame) {
        ++downlinkAudio_;
        return;
    }
    ++downlinkOther_;
    // An error datagram ends the session: onFrame() sends nothing more, and later datagrams are
    // read but dropped.
    if (reply->type() == PacketType::error) {
        const auto error = ConsolePeer::readError(reply->payload);
        fail("signed out: " + (error ? error->message : std::string("unreadable error")));
    }
}

void LoadConsole::onFrame(Clock::time_point now, std::span<const uint8_t> opus)
{
    if ((phase_ == Phase::keyExchange || phase_ == Phase::login) && now - lastHandshake_ >= handshakeWait) {
        sendHandshakeStep(now);
        return;
    }
    // Consoles not yet started and failed ones are stepped too, and stop here.
    if (phase_ != Phase::running)
        return;
    if (voice_) {
        // The talk key's state again now and then, as a datagram may be lost.
        if (now - lastKeepalive_ >= keepalivePeriod) {
            lastKeepalive_ = now;
            send(peer_.userStateDatagram({.talkMask = 1, .configEpoch = 0}));
        }
        const auto frame = voice_->frameOf(opus, true);
        send(peer_.audioDatagram(frame.number, frame.opus, frame.keyed));
        for (const auto& parity : frame.parity)
            send(peer_.parityDatagram(parity));
        ++framesSent_;
    } else if (now - lastKeepalive_ >= keepalivePeriod) {
        lastKeepalive_ = now;
        send(peer_.keepaliveDatagram());
    }
}

}  // namespace rudodivo
