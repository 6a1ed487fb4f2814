/*
 * Keeps one bit per channel in two 64-bit words, with channels counted from 1. The constructors
 * start from zeroed words and go through set, which ignores numbers out of range. The reading
 * side, contains and activeChannels, relies on the same bit layout, so set and contains must
 * change together. The JSON functions carry the two words as they are.
 */
#include "link/channel_activity_mask.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace rudodivo::link {
namespace {

constexpr int wordBits = 64;

}  // namespace

ChannelActivityMask::ChannelActivityMask(std::span<const int> activeChannelsOneBased)
{
    for (int channel : activeChannelsOneBased)
        set(channel, true);
}

ChannelActivityMask::ChannelActivityMask(std::initializer_list<int> activeChannelsOneBased)
    : ChannelActivityMask(std::span<const int>(activeChannelsOneBased.begin(), activeChannelsOneBased.size()))
{
}

ChannelActivityMask::ChannelActivityMask(std::span<const float> levels, float threshold)
{
    const size_t count = std::min<size_t>(levels.size(), maxChannel);
    for (size_t i = 0; i < count; ++i) {
        // A NaN level compares false and leaves its channel inactive.
        if (levels[i] > threshold)
            set(static_cast<int>(i) + 1, true);
    }
}

void ChannelActivityMask::set(int channel, bool active) noexcept
{
    if (channel < 1 || channel > maxChannel)
        return;
    uint64_t& word = channel <= wordBits ? channels1_64 : channels65_128;
    // Channel 64 gives bit 63 of the first word and channel 65 bit 0 of the second. The one must
    // be 64 bits wide, since a plain int cannot be shifted that far.
    const uint64_t bit = uint64_t{1} << ((channel - 1) % wordBits);
    word = active ? (word | bit) : (word & ~bit);
}

bool ChannelActivityMask::contains(int channel) const noexcept
{
    if (channel < 1 || channel > maxChannel)
        return false;
    const uint64_t word = channel <= wordBits ? channels1_64 : channels65_128;
    return (word >> ((channel - 1) % wordBits)) & 1;
}

std::vector<int> ChannelActivityMask::activeChannels() const
{
    std::vector<int> channels;
    for (int channel = 1; channel <= maxChannel; ++channel) {
        if (contains(channel))
            channels.push_back(channel);
    }
    return channels;
}

void to_json(nlohmann::json& json, const ChannelActivityMask& mask)
{
    json = nlohmann::json{{"channels1_64", mask.channels1_64}, {"channels65_128", mask.channels65_128}};
}

void from_json(const nlohmann::json& json, ChannelActivityMask& mask)
{
    const auto word = [&](const char* key) {
        const auto& value = json.at(key);
        // The conversion to uint64_t would accept a negative or fractional number without an
        // error, so the stored type is checked first.
        if (!value.is_number_unsigned())
            throw nlohmann::json::type_error::create(302, std::string(key) + " must be an unsigned number", &value);
        return value.get<uint64_t>();
    };
    mask.channels1_64 = word("channels1_64");
    mask.channels65_128 = word("channels65_128");
}

}  // namespace rudodivo::link
