/*
 * Converts a stream's channel levels to and from a packet of fixed size. There is no count field:
 * a shorter list is padded by the constructor, and decode accepts only the full length. Levels
 * travel as the bit patterns of floats, so they are not rounded.
 */
#include "link/native_level_message.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "link/little_endian.h"

namespace rudodivo::link {
namespace {

// One marker byte and three 4-byte fields put the levels at 13; 128 floats of 4 bytes then end at
// 13 + 512 = 525, which is byteCount.
constexpr size_t levelStreamOffset = 1;
constexpr size_t levelSequenceOffset = 5;
constexpr size_t levelSampleRateOffset = 9;
constexpr size_t levelsOffset = 13;

}  // namespace

NativeLevelMessage::NativeLevelMessage(uint32_t streamID, uint32_t sequenceNumber, long long sampleRate,
                                       std::span<const float> levels) noexcept
    : streamID(streamID), sequenceNumber(sequenceNumber), sampleRate(sampleRate)
{
    // The parameter hides the member, hence this->levels. Places that are not copied keep the
    // zeros of the member's initialiser.
    std::copy_n(levels.begin(), std::min(levels.size(), levelCount), this->levels.begin());
}

std::array<uint8_t, NativeLevelMessage::byteCount> NativeLevelMessage::encode() const noexcept
{
    std::array<uint8_t, byteCount> out{};
    out[0] = packetMarker;
    storeLittleEndian<uint32_t>(out.data() + levelStreamOffset, streamID);
    storeLittleEndian<uint32_t>(out.data() + levelSequenceOffset, sequenceNumber);
    // Keeps the rate within 32 bits: 0 and negative rates become 1, larger ones the maximum.
    const auto rate = std::clamp<long long>(sampleRate, 1, std::numeric_limits<uint32_t>::max());
    storeLittleEndian<uint32_t>(out.data() + levelSampleRateOffset, static_cast<uint32_t>(rate));
    for (size_t i = 0; i < levelCount; ++i)
        storeLittleEndian<uint32_t>(out.data() + levelsOffset + 4 * i, std::bit_cast<uint32_t>(levels[i]));
    return out;
}

std::optional<NativeLevelMessage> NativeLevelMessage::decode(std::span<const uint8_t> payload) noexcept
{
    if (payload.size() != byteCount || payload[0] != packetMarker)
        return std::nullopt;
    NativeLevelMessage message;
    message.streamID = loadLittleEndian<uint32_t>(payload.data() + levelStreamOffset);
    message.sequenceNumber = loadLittleEndian<uint32_t>(payload.data() + levelSequenceOffset);
    // Not clamped here, so a received 0 stays 0 in the message but would be encoded again as 1.
    message.sampleRate = loadLittleEndian<uint32_t>(payload.data() + levelSampleRateOffset);
    for (size_t i = 0; i < levelCount; ++i)
        message.levels[i] = std::bit_cast<float>(loadLittleEndian<uint32_t>(payload.data() + levelsOffset + 4 * i));
    return message;
}

}  // namespace rudodivo::link
