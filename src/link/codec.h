#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rudodivo::link {

// The link's audio codecs. The raw texts are what settings store; the wire
// identifier is the codec byte of an audio payload.
enum class Codec : uint8_t {
    pcm = 1,
    voice = 2,
    opus = 3,
    pcm16 = 4,
    pcm24 = 5
};

inline constexpr std::array<Codec, 5> allCodecs = {Codec::pcm, Codec::voice, Codec::opus, Codec::pcm16, Codec::pcm24};

std::string_view rawValue(Codec codec) noexcept;
// Exact, lower-case raw text; none for any other text.
std::optional<Codec> codecFromRawValue(std::string_view text) noexcept;
// 1 to 5; none for 0 and 6 up.
std::optional<Codec> codecFromWireID(uint8_t wireID) noexcept;
inline constexpr uint8_t wireID(Codec codec) noexcept
{
    return static_cast<uint8_t>(codec);
}
inline constexpr bool isRawPCM(Codec codec) noexcept
{
    return codec == Codec::pcm || codec == Codec::pcm16 || codec == Codec::pcm24;
}
// Bytes per sample on the wire: 4 (float) for pcm and voice, 2 for pcm16, 3
// for pcm24; 0 for Opus, which carries one Opus packet per channel.
inline constexpr size_t bytesPerSample(Codec codec) noexcept
{
    switch (codec) {
    case Codec::pcm:
    case Codec::voice:
        return 4;
    case Codec::pcm16:
        return 2;
    case Codec::pcm24:
        return 3;
    case Codec::opus:
        break;
    }
    return 0;
}

}  // namespace rudodivo::link
