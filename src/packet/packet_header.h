#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "packet/cipher_suite.h"
#include "packet/packet_flags.h"
#include "packet/packet_type.h"

namespace rudodivo {

// The fixed 32-byte header that begins every media datagram (big-endian):
//   0  magic "KVRN"      4  version 1         5  packet type   6  flags
//   8  session id (8)   16  sequence (8)     24  timestamp µs (4)
//  28  payload length (2)                    30  cipher suite  31  reserved 0
// For sealed packets these 32 bytes are the associated data of the cipher.
struct PacketHeader {
    static constexpr size_t byteCount = 32;
    static constexpr uint32_t magic = 0x4B56524Eu;  // "KVRN"
    static constexpr uint8_t version = 1;
    // Largest sequence accepted (2^43 itself is valid).
    static constexpr uint64_t maxSequence = uint64_t{1} << 43;

    using Bytes = std::array<uint8_t, byteCount>;

    uint8_t packetTypeRaw = 0;  // kept as received, even when it names no type
    PacketFlags flags;
    CipherSuite cipherSuite = CipherSuite::none;
    uint64_t sessionID = 0;
    uint64_t sequence = 0;
    uint32_t timestampMicros = 0;
    uint16_t payloadLength = 0;  // for sealed packets: ciphertext plus the 16-byte tag

    // Parses the first 32 bytes of a datagram; throws WireError. The first
    // failing check decides: truncated, badMagic, unsupportedVersion,
    // sequenceOutOfRange, unknownCipherSuite, nonzeroReservedByte. The payload
    // is not looked at.
    static PacketHeader parse(std::span<const uint8_t> datagram);

    // The 32-byte wire form. Does not check sequence against maxSequence.
    Bytes encoded() const noexcept;
    void encodeInto(std::span<uint8_t, byteCount> out) const noexcept;

    // The type named by packetTypeRaw, or nothing.
    std::optional<PacketType> packetType() const noexcept { return packetTypeFromRaw(packetTypeRaw); }

    // True exactly when the datagram is 32 + payloadLength bytes long.
    bool hasExactPayloadLength(std::span<const uint8_t> datagram) const noexcept
    {
        return datagram.size() == byteCount + payloadLength;
    }

    friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

}  // namespace rudodivo
