#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/push_platform.h"

// Vocabulary of the media payloads: field tags, the small enumerations carried
// in fields, trim encoding, protocol constants and the payload builders shared
// by the server and the consoles. Texts are UTF-8 delimited by the field
// length; flags are one byte 1 or 0; numbers are big-endian.
namespace rudodivo::MediaDispatcher {

namespace TLVTag {
inline constexpr uint16_t username = 0x01;           // text
inline constexpr uint16_t secret = 0x02;             // text: password or cloud ticket
inline constexpr uint16_t status = 0x03;             // LoginStatus or ErrorCode byte
inline constexpr uint16_t message = 0x04;            // text
inline constexpr uint16_t role = 0x05;               // text
inline constexpr uint16_t talk = 0x06;               // flag
inline constexpr uint16_t echoBack = 0x07;           // flag
inline constexpr uint16_t displayName = 0x08;        // named only; never built or read
inline constexpr uint16_t talkMask = 0x0A;           // u16
inline constexpr uint16_t listenMask = 0x0B;         // u16
inline constexpr uint16_t groupIndex = 0x0C;         // u16
inline constexpr uint16_t channelsLocked = 0x0D;     // flag
inline constexpr uint16_t settingsLocked = 0x0E;     // flag
inline constexpr uint16_t adminCommand = 0x0F;       // AdminCommand byte
inline constexpr uint16_t slotVolumes = 0x13;        // ten bytes (read from consoles)
inline constexpr uint16_t privateTalkTarget = 0x10;  // text
inline constexpr uint16_t privateFrom = 0x11;        // text
inline constexpr uint16_t privateDuckDB = 0x12;      // one byte
inline constexpr uint16_t alert = 0x13;              // one byte 1 (sent to consoles; shares 0x13)
inline constexpr uint16_t feedIndex = 0x14;          // u16; noFeedIndex means none
inline constexpr uint16_t slotTrims = 0x1A;          // ten trim bytes
inline constexpr uint16_t adminUserCommand = 0x18;   // command, signed param, target text
inline constexpr uint16_t adminUserPassword = 0x19;  // n, n bytes of target, password text
inline constexpr uint16_t pushToken = 0x1B;          // PushPlatform byte, token text
inline constexpr uint16_t alertUser = 0x1C;          // text
inline constexpr uint16_t alertStandby = 0x1D;       // flag
inline constexpr uint16_t configEpoch = 0x1E;        // u64
}  // namespace TLVTag

enum class LoginStatus : uint8_t {
    ok = 0,
    badCredentials = 1,
    foregroundActive = 3
};
enum class ErrorCode : uint8_t {
    sessionDisplaced = 1,
    kickedByAdmin = 2
};
enum class AdminCommand : uint8_t {
    unlatchAll = 1,
    alertAll = 2
};
enum class AdminUserCommand : uint8_t {
    unlatchUser = 1,
    kickUser = 2,
    setMicTrim = 3,
    setSettingsLock = 4,
    setChannelsLock = 5,
    setDisabled = 6,
};

constexpr uint8_t rawValue(LoginStatus value) noexcept
{
    return static_cast<uint8_t>(value);
}
constexpr uint8_t rawValue(ErrorCode value) noexcept
{
    return static_cast<uint8_t>(value);
}
constexpr uint8_t rawValue(AdminCommand value) noexcept
{
    return static_cast<uint8_t>(value);
}
constexpr uint8_t rawValue(AdminUserCommand value) noexcept
{
    return static_cast<uint8_t>(value);
}

constexpr std::optional<LoginStatus> loginStatusFromRaw(uint8_t raw) noexcept
{
    if (raw == 0 || raw == 1 || raw == 3)
        return static_cast<LoginStatus>(raw);
    return std::nullopt;
}
constexpr std::optional<ErrorCode> errorCodeFromRaw(uint8_t raw) noexcept
{
    if (raw == 1 || raw == 2)
        return static_cast<ErrorCode>(raw);
    return std::nullopt;
}
constexpr std::optional<AdminCommand> adminCommandFromRaw(uint8_t raw) noexcept
{
    if (raw == 1 || raw == 2)
        return static_cast<AdminCommand>(raw);
    return std::nullopt;
}
constexpr std::optional<AdminUserCommand> adminUserCommandFromRaw(uint8_t raw) noexcept
{
    if (raw >= 1 && raw <= 6)
        return static_cast<AdminUserCommand>(raw);
    return std::nullopt;
}

inline constexpr size_t maxPushTokenBytes = 2048;
inline constexpr uint16_t noFeedIndex = 0xFFFF;
inline constexpr int trimOffset = 40;
inline constexpr int8_t trimFloorHalfDB = -40;   // -20 dB
inline constexpr int8_t trimCeilingHalfDB = 24;  // +12 dB
inline constexpr double sessionTimeoutSeconds = 15;

// A trim in half decibels as its byte: clamped to -40...24, plus 40 (0 to 64).
uint8_t trimByte(int8_t halfDB) noexcept;
// A trim byte as half decibels: 0...63 give byte - 40; 64 and above give 24.
int8_t trimHalfDB(uint8_t byte) noexcept;
// Eight bytes, most significant first.
std::array<uint8_t, 8> bigEndianBytes(uint64_t value) noexcept;

// The builders never fail. A text too long for a field (over 65,535 bytes)
// leaves that field out instead of being cut or written with a wrapped length.

// [alert = 1]
std::vector<uint8_t> alertPayload();
// [alert = 1, message = sender name]
std::vector<uint8_t> alertPayload(std::string_view from);
// [privateFrom = talker's user name]
std::vector<uint8_t> privateFromPayload(std::string_view from);
// [channelsLocked, settingsLocked]
std::vector<uint8_t> locksPayload(bool channelsLocked, bool settingsLocked);

// The optional parts of a user-state payload, in the order the builder takes
// them (designated initializers keep call sites readable).
struct UserStateParts {
    struct PasswordChange {
        std::string target;
        std::string password;
    };
    struct PushTokenPart {
        PushPlatform platform;
        std::string token;
    };

    std::optional<bool> talk{};
    std::optional<bool> echoBack{};
    std::optional<uint16_t> talkMask{};
    std::optional<uint16_t> listenMask{};
    std::optional<uint16_t> groupIndex{};
    std::optional<uint64_t> configEpoch{};
    std::optional<AdminCommand> adminCommand{};
    std::optional<AdminUserCommand> adminUserCommand{};
    std::optional<std::string> adminUserTarget{};
    int64_t adminUserParam = 0;  // sent clamped to -128...127
    std::optional<PasswordChange> adminSetPassword{};
    std::optional<std::string> privateTalkTarget{};
    std::optional<uint8_t> privateDuckDB{};
    std::optional<uint16_t> feedIndex{};
    std::optional<std::vector<uint8_t>> slotVolumes{};  // sent only with exactly 10 entries
    std::optional<std::vector<int8_t>> slotTrims{};     // half decibels; sent only with exactly 10 entries
    std::optional<PushTokenPart> pushToken{};
    std::optional<std::string> alertUser{};
    std::optional<bool> alertStandby{};
};

// Fields in fixed order: slotVolumes, slotTrims, adminCommand, adminUserCommand,
// adminUserPassword, privateTalkTarget, privateDuckDB, feedIndex, talk,
// echoBack, talkMask, listenMask, groupIndex, configEpoch, pushToken,
// alertUser, alertStandby. configEpoch goes out only together with one of
// slotVolumes, slotTrims, talkMask, talk, listenMask or groupIndex (a passed
// slot list counts even when its length kept it out).
std::vector<uint8_t> userStatePayload(const UserStateParts& parts);

}  // namespace rudodivo::MediaDispatcher
