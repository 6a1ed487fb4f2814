#pragma once

// One console's side of the media protocol, for tests, fuzz targets,
// benchmarks and the developer consoles: it builds the datagrams a console
// sends (key exchange, login, user state, audio, parity, keepalive), sealed
// with the keys the key exchange derived, and opens what the server sends
// back. It does no input or output: datagrams go in and out as bytes.
//
// A plain value for one thread at a time. Sequences: control packets (login,
// user state, keepalive, parity) take the next sequence of control stream 0;
// audio frames carry the sequence the caller gives (the frame's number).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"
#include "packet/media_dispatcher.h"
#include "packet/packet_flags.h"
#include "packet/packet_header.h"
#include "packet/packet_type.h"
#include "packet/secure_wire.h"
#include "packet/tlv_field.h"

namespace rudodivo {

class ConsolePeer {
public:
    using Bytes = std::vector<uint8_t>;

    // What the server's key-exchange reply carried.
    struct KeyExchangeReply {
        std::array<uint8_t, SecureWire::publicKeyBytes> serverKey{};
        std::optional<Bytes> identitySignature;
        std::optional<std::array<uint8_t, SecureWire::signatureBytes>> standbyAdmissionSignature;
    };

    // An opened reply of the server.
    struct Reply {
        PacketHeader header;
        Bytes payload;
        std::optional<PacketType> type() const { return header.packetType(); }
    };
    struct LoginResultReply {
        MediaDispatcher::LoginStatus status = MediaDispatcher::LoginStatus::badCredentials;
        std::string message;  // empty when the field is absent
        std::string role;     // empty when the field is absent
        bool operator==(const LoginResultReply&) const = default;
    };
    struct ErrorReply {
        MediaDispatcher::ErrorCode code = MediaDispatcher::ErrorCode::sessionDisplaced;
        std::string message;
        bool operator==(const ErrorReply&) const = default;
    };

    // Options of a hand-sealed packet; defaults are those of a console.
    struct SealOptions {
        std::optional<uint64_t> sequence{};   // default: next of the type's stream 0
        std::optional<uint64_t> sessionID{};  // default: the signed-in session (0 before)
        uint32_t timestampMicros = 0;
        PacketFlags extraFlags{};
    };

    // A console with a fresh X25519 key, or with the key given (for
    // repeatable fuzz inputs and benchmarks).
    ConsolePeer();
    explicit ConsolePeer(X25519PrivateKey key);

    const X25519PrivateKey::PublicKey& publicKey() const { return publicKey_; }
    bool hasKeys() const { return crypto_.has_value(); }
    SessionCrypto& crypto();
    uint64_t sessionID() const { return sessionID_; }
    void setSessionID(uint64_t sessionID) { sessionID_ = sessionID; }

    // --- Key exchange ----------------------------------------------------------
    Bytes keyExchangeDatagram() const;
    // Reads the server's reply without taking its keys, so that its
    // signature can be checked first; throws, as acceptKeyExchange does, for
    // a datagram that is not a key-exchange reply.
    static KeyExchangeReply readKeyExchange(std::span<const uint8_t> datagram);
    // Reads the server's reply and derives the session keys, replacing any
    // earlier ones unless the reply carries the same server key (a copy of
    // the answer it took): then the keys, their sequences and the session
    // stay. Throws WireError or CryptoError for a datagram that is not a
    // key-exchange reply.
    KeyExchangeReply acceptKeyExchange(std::span<const uint8_t> datagram);
    // The checks a console makes with the engine's public key (Base64): the
    // identity signature over both keys, and the standby-admission one.
    bool identitySignatureVerifies(const KeyExchangeReply& reply, std::string_view enginePublicKeyBase64) const;
    bool standbyAdmissionVerifies(const KeyExchangeReply& reply, std::string_view enginePublicKeyBase64) const;

    // --- Datagrams to the server (need the keys) -------------------------------
    // [username, secret, alertStandby when given]
    static Bytes loginPayload(std::string_view username, std::string_view secret,
                              std::optional<bool> alertStandby = std::nullopt);
    Bytes loginDatagram(std::string_view username, std::string_view secret,
                        std::optional<bool> alertStandby = std::nullopt);
    Bytes userStateDatagram(const MediaDispatcher::UserStateParts& parts);
    // A user-state packet of fields as given (repeated tags, odd lengths).
    Bytes userStateFieldsDatagram(const std::vector<TLVField>& fields);
    // An Opus frame with its frame number; timestamp = number x 20,000 µs
    // (mod 2^32), the keyed flag when the talk key is down.
    Bytes audioDatagram(uint64_t frameNumber, std::span<const uint8_t> opus, bool keyed);
    Bytes parityDatagram(std::span<const uint8_t> parityPayload);
    Bytes keepaliveDatagram();
    // Any packet, sealed as the options say.
    Bytes sealed(PacketType type, std::span<const uint8_t> payload, const SealOptions& options);
    Bytes sealed(PacketType type, std::span<const uint8_t> payload);

    // --- Replies of the server ------------------------------------------------
    // Opens a sealed reply with the keys; nothing when it does not parse or open.
    std::optional<Reply> open(std::span<const uint8_t> datagram);
    static std::optional<LoginResultReply> readLoginResult(std::span<const uint8_t> payload);
    static std::optional<ErrorReply> readError(std::span<const uint8_t> payload);
    // Opens a login result; a granted one makes its session this console's.
    std::optional<LoginResultReply> acceptLoginResult(std::span<const uint8_t> datagram);

private:
    X25519PrivateKey key_;
    X25519PrivateKey::PublicKey publicKey_;
    std::optional<SessionCrypto> crypto_;
    // The server key crypto_ was derived with.
    std::optional<std::array<uint8_t, SecureWire::publicKeyBytes>> serverKey_;
    uint64_t sessionID_ = 0;
};

}  // namespace rudodivo
