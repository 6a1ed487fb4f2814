#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace rudodivo::link {

// Which of the link's channels 1 to 128 carry signal, as two 64-bit words.
// A value; numbers outside 1 to 128 are never stored.
struct ChannelActivityMask {
    static constexpr int maxChannel = 128;

    uint64_t channels1_64 = 0;    // bit i - 1 for channel i
    uint64_t channels65_128 = 0;  // bit i - 65 for channel i

    ChannelActivityMask() = default;
    explicit ChannelActivityMask(std::span<const int> activeChannelsOneBased);
    explicit ChannelActivityMask(const std::vector<int>& activeChannelsOneBased)
        : ChannelActivityMask(std::span<const int>(activeChannelsOneBased))
    {
    }
    ChannelActivityMask(std::initializer_list<int> activeChannelsOneBased);
    // Channel i + 1 is active when levels[i] > threshold; levels past the
    // 128th are ignored.
    ChannelActivityMask(std::span<const float> levels, float threshold);

    void set(int channel, bool active) noexcept;
    bool contains(int channel) const noexcept;
    std::vector<int> activeChannels() const;
    bool isSilent() const noexcept { return channels1_64 == 0 && channels65_128 == 0; }

    friend bool operator==(const ChannelActivityMask&, const ChannelActivityMask&) = default;
};

// JSON: {"channels1_64": n, "channels65_128": n}; both keys required when
// reading, as unsigned numbers (throws nlohmann::json's errors otherwise).
void to_json(nlohmann::json& json, const ChannelActivityMask& mask);
void from_json(const nlohmann::json& json, ChannelActivityMask& mask);

}  // namespace rudodivo::link
