#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo::MediaDispatcher {

// The push service a device token belongs to. Carried as one byte in the
// pushToken field and stored by the configuration as its raw number.
enum class PushPlatform : uint8_t {
    apnsIOSProduction = 1,
    fcm = 2,
    apnsMacProduction = 3,
    apnsIOSSandbox = 4,
    apnsMacSandbox = 5,
    wns = 6,
};

constexpr uint8_t rawValue(PushPlatform platform) noexcept
{
    return static_cast<uint8_t>(platform);
}

constexpr std::optional<PushPlatform> pushPlatformFromRaw(uint8_t raw) noexcept
{
    if (raw >= 1 && raw <= 6)
        return static_cast<PushPlatform>(raw);
    return std::nullopt;
}

constexpr bool isApple(PushPlatform platform) noexcept
{
    return platform == PushPlatform::apnsIOSProduction || platform == PushPlatform::apnsMacProduction ||
           platform == PushPlatform::apnsIOSSandbox || platform == PushPlatform::apnsMacSandbox;
}

constexpr bool isAppleSandbox(PushPlatform platform) noexcept
{
    return platform == PushPlatform::apnsIOSSandbox || platform == PushPlatform::apnsMacSandbox;
}

}  // namespace rudodivo::MediaDispatcher
