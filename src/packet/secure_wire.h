#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/crypto_error.h"
#include "crypto/crypto_stream_class.h"
#include "crypto/session_crypto.h"
#include "crypto/session_sealer.h"
#include "packet/packet_flags.h"
#include "packet/packet_header.h"
#include "packet/packet_type.h"

// Turns headers, field lists and session keys into datagrams: the clear
// key-exchange packet and the sealed packets that follow it.
//
// Sealed datagram: the 32-byte header (flags with `encrypted`, suite
// aes256GCM, payload length n + 16), n bytes of ciphertext, the 16-byte tag.
// The header bytes are the associated data; the nonce comes from the sender's
// direction, the packet type's stream class, the stream id and the sequence.
namespace rudodivo::SecureWire {

namespace HandshakeTag {
inline constexpr uint16_t publicKey = 0x15;                  // X25519 public key, 32 bytes
inline constexpr uint16_t cryptoVersion = 0x16;              // one byte, SessionCrypto::currentCryptoVersion
inline constexpr uint16_t identitySignature = 0x17;          // Ed25519 signature, 64 bytes
inline constexpr uint16_t standbyAdmissionSignature = 0x20;  // Ed25519 signature, 64 bytes
}  // namespace HandshakeTag

inline constexpr size_t publicKeyBytes = 32;
inline constexpr size_t signatureBytes = 64;
// The header's payload length (plaintext + tag) must fit in 16 bits.
inline constexpr size_t maxSealedPayloadBytes = 0xFFFF - SessionCrypto::tagBytes;

constexpr size_t sealedDatagramBytes(size_t payloadBytes) noexcept
{
    return PacketHeader::byteCount + payloadBytes + SessionCrypto::tagBytes;
}

// audioFrame → audio, feedFrame → feed, every other type → control.
constexpr CryptoStreamClass streamClass(PacketType type) noexcept
{
    switch (type) {
    case PacketType::audioFrame:
        return CryptoStreamClass::audio;
    case PacketType::feedFrame:
        return CryptoStreamClass::feed;
    default:
        return CryptoStreamClass::control;
    }
}
// As above for a raw type byte; a byte that names no type gives control.
constexpr CryptoStreamClass streamClass(uint8_t packetTypeRaw) noexcept
{
    const std::optional<PacketType> type = packetTypeFromRaw(packetTypeRaw);
    return type ? streamClass(*type) : CryptoStreamClass::control;
}

// Header (type keyExchange, flags 0, suite none, session 0, sequence 0,
// timestamp 0) and the fields cryptoVersion, publicKey, then each signature
// that is given.
std::vector<uint8_t>
keyExchangeDatagram(std::span<const uint8_t> publicKey,
                    std::optional<std::span<const uint8_t>> identitySignature = std::nullopt,
                    std::optional<std::span<const uint8_t>> standbyAdmissionSignature = std::nullopt);

struct KeyExchangeFields {
    std::array<uint8_t, publicKeyBytes> key;
    std::optional<std::vector<uint8_t>> identitySignature;  // length not checked here
};

// Parses the payload after the header. Throws CryptoError badPeerKey (not a
// field list, no public key, key not 32 bytes) before unknownSuite (no
// version field, an empty one, or a first byte other than 1).
KeyExchangeFields parseKeyExchangeFields(std::span<const uint8_t> payload);
std::array<uint8_t, publicKeyBytes> parseKeyExchange(std::span<const uint8_t> payload);
// The one standby-admission signature, or nothing. Throws WireError truncated
// for a payload that is not a field list, CryptoError badPeerKey for two or
// more signatures or one that is not 64 bytes.
std::optional<std::array<uint8_t, signatureBytes>> parseStandbyAdmissionSignature(std::span<const uint8_t> payload);

// Seals with a sequence taken earlier from crypto.nextSendSequence (with
// streamClass(type) and the same stream id); advances nothing. Writes
// sealedDatagramBytes(payload.size()) bytes into `out`; no allocation.
// Fails with sealFailed, also for a payload over maxSealedPayloadBytes.
CryptoResult trySealInto(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                         std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                         const SessionCrypto& crypto, std::span<uint8_t> out) noexcept;
// As above, through a sealer made from that session.
CryptoResult trySealInto(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                         std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                         SessionSealer& sealer, std::span<uint8_t> out) noexcept;
size_t sealInto(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags, const SessionCrypto& crypto,
                std::span<uint8_t> out);
std::vector<uint8_t> seal(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                          std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                          const SessionCrypto& crypto);

// Takes the next sequence of the type's stream from `crypto` and seals with
// it, for a caller that holds the session alone. The sequence is used up even
// if sealing fails, so it is never handed out twice.
struct SealedDatagram {
    size_t byteCount;
    uint64_t sequence;
};
SealedDatagram sealNextInto(PacketType type, uint64_t sessionID, uint32_t timestampMicros,
                            std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                            SessionCrypto& crypto, std::span<uint8_t> out);

// Opens a received datagram whose header was parsed already. Fails with
// unknownSuite (not marked encrypted or not aes256GCM) before any decryption,
// then openFailed or replayed; a failed open leaves the replay window as it
// was. The plaintext (datagram.size() - 48 bytes) goes into `out`.
CryptoResult tryOpenInto(std::span<const uint8_t> datagram, const PacketHeader& header, uint8_t streamID,
                         SessionCrypto& crypto, std::span<uint8_t> out) noexcept;
size_t openInto(std::span<const uint8_t> datagram, const PacketHeader& header, uint8_t streamID, SessionCrypto& crypto,
                std::span<uint8_t> out);
std::vector<uint8_t> open(std::span<const uint8_t> datagram, const PacketHeader& header, uint8_t streamID,
                          SessionCrypto& crypto);

}  // namespace rudodivo::SecureWire
