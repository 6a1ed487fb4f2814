#pragma once

// The media port's side of a readiness probe. A probe proves, end to end
// over the media port, that this engine takes media: it makes a key exchange
// marked as a probe's (field 0x1F = 1), signs in as "__korvel_probe__" with a
// probe ticket as its secret, and sends Opus frames, each of which comes
// back decoded, encoded again and sealed, under its own sequence number with
// timestamp 0 (at most 64 echoes; the probe lives at most 10 s, less when
// its ticket expires sooner). One probe is signed in at a time; at most 16
// more may wait between key exchange and sign-in (2 s each).
//
// The engine offers every received datagram here before its dispatcher;
// `handle` takes what belongs to a probe and passes everything else on.
// Without a probe authorization (set by `configure`) the session is inert
// and passes every datagram on. It never reports anything: what it refuses
// it consumes silently.
//
// Ownership and threads: the media server owns one for its life and calls
// `configure` and `handle` under its network lock only; the session takes no
// lock, starts no thread and does no input or output: it returns the one
// datagram to send, and the owner sends it after releasing the lock.
//
// Times: `now` is wall-clock time (tickets carry absolute dates); every
// table ages at the next probe datagram, no timer runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/cloud_ticket_key_settings.h"
#include "config/admin_config.h"
#include "config/probe_authorization.h"
#include "control/probe_echo_codec.h"
#include "control/probe_handshake_rates.h"
#include "control/probe_spent_nonces.h"
#include "control_messages/engine_identity.h"
#include "crypto/session_crypto.h"
#include "packet/packet_header.h"

namespace rudodivo {

class ProbeMediaSession final {
public:
    using Bytes = std::vector<uint8_t>;
    using TimePoint = std::chrono::system_clock::time_point;
    // A session identifier for a signed-in probe, 1 to 2^64 - 1.
    using SessionIDSource = std::function<uint64_t()>;

    // A probe has this long after its key exchange to sign in.
    static constexpr std::chrono::seconds pendingLife{2};
    // A signed-in probe lives this long at most (its ticket may end it sooner).
    static constexpr std::chrono::seconds activeLife{10};
    // Probes between key exchange and sign-in; the 17th evicts the one whose
    // time runs out first.
    static constexpr std::size_t pendingCapacity = 16;

    // What `handle` did with a datagram it took: the datagram to send back to
    // the sender, or none.
    struct Consumed {
        std::optional<Bytes> reply;
    };

    // Random session identifiers from the system's random source.
    static uint64_t randomSessionID();

    explicit ProbeMediaSession(SessionIDSource sessionIDs = randomSessionID);

    // Takes the probe authorization of `config` when it is usable (none
    // otherwise, and without a configuration). A different authorization
    // than the one in force first drops every probe, window and spent nonce;
    // an equal one changes nothing.
    void configure(const std::optional<AdminConfig>& config, const CloudTicketKeySettings& cloudTicketKeys = {});

    // Nothing: the datagram is not the probe's, hand it to the dispatcher.
    // Otherwise it was consumed, with at most one datagram to send to
    // `address` (a peer address text, port included). `identity` is the
    // engine's signing identity in use (none: no probe can start).
    std::optional<Consumed> handle(std::span<const uint8_t> datagram, const std::string& address,
                                   const EngineIdentity* identity, TimePoint now);

    // --- State, for tests and diagnostics -------------------------------------
    const std::optional<ProbeAuthorization>& authorization() const { return authorization_; }
    bool hasActiveProbe() const { return active_.has_value(); }
    std::optional<std::string> activeAddress() const;
    std::size_t pendingCount() const { return pending_.size(); }
    bool isPending(std::string_view address) const { return pending_.contains(address); }
    std::size_t spentNonceCount() const { return spent_.size(); }

private:
    struct Peer {
        std::string address;
        SessionCrypto crypto;
        TimePoint deadline;
        uint64_t sessionID = 0;  // 0 while pending
        int64_t frames = 0;      // echoes sent
        std::optional<ProbeEchoCodec> codec;
    };

    void reset();
    void forgetExpired(TimePoint now);
    bool belongsToProbe(std::span<const uint8_t> datagram, std::string_view address) const;
    bool identityIsTheProbeSigner(const EngineIdentity& identity) const;

    std::optional<Consumed> handleKeyExchange(std::span<const uint8_t> datagram, const PacketHeader& header,
                                              const std::string& address, const EngineIdentity* identity,
                                              TimePoint now);
    std::optional<Peer> acceptKeyExchange(std::span<const uint8_t> payload, const PacketHeader& header,
                                          const std::string& address, const EngineIdentity* identity, TimePoint now,
                                          Bytes& reply);
    void makeRoomForPending(const std::string& address);
    std::optional<Consumed> handleSealed(std::span<const uint8_t> datagram, const PacketHeader& header,
                                         const std::string& address, const EngineIdentity* identity, TimePoint now);
    Consumed handleActive(const PacketHeader& header, std::span<const uint8_t> payload);
    Consumed handleSignIn(const PacketHeader& header, std::span<const uint8_t> payload, const std::string& address,
                          TimePoint now);

    const SessionIDSource sessionIDs_;
    std::optional<ProbeAuthorization> authorization_;
    std::optional<Peer> active_;
    std::map<std::string, Peer, std::less<>> pending_;
    ProbeHandshakeRates handshakeRates_;
    ProbeSpentNonces spent_;
};

}  // namespace rudodivo
