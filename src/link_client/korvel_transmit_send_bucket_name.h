#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace rudodivo::link {

// The send timers of a transmit loop, named by their interval: 2.5, 5, 10
// and 20 ms.
enum class KorvelTransmitSendBucketName {
    send2_5,
    send5,
    send10,
    send20
};

inline constexpr std::array<KorvelTransmitSendBucketName, 4> allTransmitSendBuckets = {
    KorvelTransmitSendBucketName::send2_5, KorvelTransmitSendBucketName::send5, KorvelTransmitSendBucketName::send10,
    KorvelTransmitSendBucketName::send20};

// "send2_5", "send5", "send10", "send20".
std::string_view rawValue(KorvelTransmitSendBucketName bucket) noexcept;
std::optional<KorvelTransmitSendBucketName> transmitSendBucketFromRawValue(std::string_view text) noexcept;

}  // namespace rudodivo::link
