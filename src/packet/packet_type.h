#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo {

// The packet type byte of the media header. Bytes that name no type are kept
// as raw bytes by the header (see PacketHeader::packetTypeRaw).
enum class PacketType : uint8_t {
    login = 0x01,
    loginResult = 0x02,
    keepalive = 0x03,
    audioFrame = 0x10,
    userState = 0x11,
    channelState = 0x12,
    levels = 0x13,
    presenceDelta = 0x14,
    feedFrame = 0x15,
    fecParity = 0x16,
    keyExchange = 0x20,
    encrypted = 0x21,
    error = 0x40,
};

constexpr uint8_t rawValue(PacketType type) noexcept
{
    return static_cast<uint8_t>(type);
}

// The type named by a byte, or nothing for any of the other 243 bytes.
constexpr std::optional<PacketType> packetTypeFromRaw(uint8_t raw) noexcept
{
    switch (raw) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x20:
    case 0x21:
    case 0x40:
        return static_cast<PacketType>(raw);
    default:
        return std::nullopt;
    }
}

}  // namespace rudodivo
