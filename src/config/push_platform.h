#pragma once

// The push service through which a console's device is woken; carried as a
// one-byte raw value in the media protocol and in the configuration.

#include <cstdint>
#include <optional>

namespace rudodivo {

enum class PushPlatform : std::uint8_t {
    apnsIOSProduction = 1,
    fcm = 2,
    apnsMacProduction = 3,
    apnsIOSSandbox = 4,
    apnsMacSandbox = 5,
    wns = 6,
};

constexpr std::uint8_t rawValue(PushPlatform platform)
{
    return static_cast<std::uint8_t>(platform);
}

// The platform of raw value 1...6, or none.
constexpr std::optional<PushPlatform> pushPlatformFromRawValue(std::int64_t raw)
{
    if (raw < 1 || raw > 6) {
        return std::nullopt;
    }
    return static_cast<PushPlatform>(raw);
}

constexpr bool isApple(PushPlatform platform)
{
    return platform == PushPlatform::apnsIOSProduction || platform == PushPlatform::apnsMacProduction
           || platform == PushPlatform::apnsIOSSandbox || platform == PushPlatform::apnsMacSandbox;
}

constexpr bool isAppleSandbox(PushPlatform platform)
{
    return platform == PushPlatform::apnsIOSSandbox || platform == PushPlatform::apnsMacSandbox;
}

} // namespace rudodivo
