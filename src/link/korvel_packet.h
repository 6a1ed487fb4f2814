#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rudodivo::link {

// Header fields shared by a link packet and its zero-copy view. All values,
// no threads or ownership involved; `timestampMillis` is the sender's
// monotonic clock in milliseconds, `sampleRate` in Hz (0 where it does not
// apply).
enum class KorvelPacketType : uint8_t {
    audio = 1,
    control = 2,
    level = 3,
    heartbeat = 4,
    presence = 5,
    pilot = 6,
    nack = 8,  // 7 is unassigned
    fecParity = 9,
};

// Flag bits of the header's status byte; every 8-bit value is a valid set.
struct KorvelPacketStatus {
    static constexpr uint8_t encrypted = 0x01;
    static constexpr uint8_t fec = 0x02;
    static constexpr uint8_t voice = 0x04;
    static constexpr uint8_t partial = 0x08;
    static constexpr uint8_t partialEnd = 0x10;
    static constexpr uint8_t quenta = 0x20;
    static constexpr uint8_t sampleRateMismatch = 0x40;
    static constexpr uint8_t audioPresent = 0x80;

    uint8_t rawValue = 0;

    constexpr bool contains(uint8_t bits) const noexcept { return (rawValue & bits) == bits; }
    constexpr KorvelPacketStatus operator|(KorvelPacketStatus o) const noexcept
    {
        return {uint8_t(rawValue | o.rawValue)};
    }
    constexpr KorvelPacketStatus operator&(KorvelPacketStatus o) const noexcept
    {
        return {uint8_t(rawValue & o.rawValue)};
    }
    constexpr KorvelPacketStatus operator^(KorvelPacketStatus o) const noexcept
    {
        return {uint8_t(rawValue ^ o.rawValue)};
    }
    constexpr KorvelPacketStatus subtracting(KorvelPacketStatus o) const noexcept
    {
        return {uint8_t(rawValue & ~o.rawValue)};
    }
    constexpr bool isSubset(KorvelPacketStatus o) const noexcept { return (rawValue & ~o.rawValue) == 0; }
    constexpr bool isSuperset(KorvelPacketStatus o) const noexcept { return o.isSubset(*this); }
    friend constexpr bool operator==(KorvelPacketStatus, KorvelPacketStatus) = default;
};

// The packet type for a raw byte, or none for 0, 7 and 10 to 255.
std::optional<KorvelPacketType> packetTypeFromRaw(uint8_t raw) noexcept;
// Every packet type, in raw-value order.
inline constexpr std::array<KorvelPacketType, 8> allPacketTypes = {
    KorvelPacketType::audio,    KorvelPacketType::control, KorvelPacketType::level, KorvelPacketType::heartbeat,
    KorvelPacketType::presence, KorvelPacketType::pilot,   KorvelPacketType::nack,  KorvelPacketType::fecParity,
};

struct KorvelHeaderFields {
    KorvelPacketType packetType = KorvelPacketType::audio;
    KorvelPacketStatus status;
    uint16_t channel = 0;  // audio: the payload's channel offset 0 to 127
    uint64_t timestampMillis = 0;
    uint32_t sourceIndex = 0;
    uint32_t destinationIndex = 0;
    uint32_t sampleRate = 0;
    uint32_t sequenceNumber = 0;
    friend bool operator==(const KorvelHeaderFields&, const KorvelHeaderFields&) = default;
};

// A decoded datagram that still points into the buffer it came from:
// the payload is bytes [payloadBegin, payloadEnd) of that buffer, which the
// caller keeps alive while it uses the view.
struct KorvelPacketView : KorvelHeaderFields {
    size_t payloadBegin = 0;
    size_t payloadEnd = 0;

    std::span<const uint8_t> payloadIn(std::span<const uint8_t> datagram) const noexcept
    {
        return datagram.subspan(payloadBegin, payloadEnd - payloadBegin);
    }
    friend bool operator==(const KorvelPacketView&, const KorvelPacketView&) = default;
};

// One link datagram: the 36-byte little-endian header ("KVR1") and its
// payload, owned by value.
struct KorvelPacket : KorvelHeaderFields {
    using PacketType = KorvelPacketType;
    using Status = KorvelPacketStatus;

    static constexpr uint32_t magic = 0x3152564B;  // "KVR1" in little-endian byte order
    static constexpr size_t headerSize = 36;
    static constexpr std::array<uint8_t, headerSize> zeroHeader{};

    std::vector<uint8_t> payload;

    std::vector<uint8_t> encode() const;

    // A whole datagram; none for a short buffer, another magic, an unknown
    // type, or a length other than exactly 36 plus the stated payload.
    static std::optional<KorvelPacket> decode(std::span<const uint8_t> datagram);
    static std::optional<KorvelPacketView> decodeView(std::span<const uint8_t> datagram) noexcept;
    // Cheap pre-check: at least a header's length and the magic.
    static bool isLikelyKorvel(std::span<const uint8_t> datagram) noexcept;

    // Appends a complete header to `buffer`; the caller appends the payload.
    // A negative payload length is written as 0.
    static void buildRTPHeader(const KorvelHeaderFields& fields, long long payloadLength, std::vector<uint8_t>& buffer);
    // Appends 36 zero bytes and returns where they start.
    static long long reserveRTPHeader(std::vector<uint8_t>& buffer);
    // Writes a header over 36 bytes at `offset`; does nothing for a negative
    // offset or a buffer shorter than offset + 36.
    static void writeRTPHeader(const KorvelHeaderFields& fields, long long payloadLength, long long offset,
                               std::vector<uint8_t>& buffer) noexcept;

    friend bool operator==(const KorvelPacket&, const KorvelPacket&) = default;
};

}  // namespace rudodivo::link
