/*
 * Decides how many channels a stream advertises, runs or reserves, and which outputs it is patched
 * to. Counts are held between 0 and the channel limit, and the patch range applies the same limit
 * to a device's outputs.
 */
#include "link_client/korvel_receive_channel_capacity_policy.h"

#include <algorithm>

namespace rudodivo::link::KorvelReceiveChannelCapacityPolicy {

int64_t normalized(int64_t count) noexcept
{
    return std::clamp<int64_t>(count, 0, maxChannels);
}

int64_t advertisedTransmitChannelCount(bool transmitEnabled,
                                       const std::vector<int64_t>& activeDestinationChannelsOneBased)
{
    // The empty test also protects the dereference below, as an empty list has no largest element.
    if (!transmitEnabled || activeDestinationChannelsOneBased.empty())
        return 0;
    return normalized(
        *std::max_element(activeDestinationChannelsOneBased.begin(), activeDestinationChannelsOneBased.end()));
}

int64_t advertisedTransmitChannelCount(const std::vector<int64_t>& activeDestinationChannelsOneBased)
{
    return advertisedTransmitChannelCount(true, activeDestinationChannelsOneBased);
}

int64_t liveReceiveChannelCount(bool streamActive, std::optional<int64_t> advertisedRuntimeCount,
                                int64_t observedRuntimeCount, int64_t labelMax, int64_t presetCount) noexcept
{
    if (!streamActive)
        return 0;
    // Tested for presence, not for size: an advertised 0 ends the search, and a negative count
    // becomes 0.
    if (advertisedRuntimeCount)
        return normalized(*advertisedRuntimeCount);
    if (observedRuntimeCount >= 1)
        return std::min(observedRuntimeCount, maxChannels);
    return normalized(std::max(labelMax, presetCount));
}

int64_t monotonicCapacity(int64_t previous, int64_t incoming, int64_t preset) noexcept
{
    return std::max({normalized(previous), normalized(incoming), normalized(preset)});
}

}  // namespace rudodivo::link::KorvelReceiveChannelCapacityPolicy

namespace rudodivo::link::KorvelReceiveAutoPatchPolicy {

int64_t defaultPatchCount(int64_t outputChannelCount) noexcept
{
    return KorvelReceiveChannelCapacityPolicy::normalized(outputChannelCount);
}

std::optional<OutputRange> patchRange(int64_t outputStart, int64_t requestedCount, int64_t outputChannelCount) noexcept
{
    // Leaves limit at 1 or more below, which both the start and the clamp's bounds rely on.
    if (outputChannelCount < 1)
        return std::nullopt;
    const int64_t limit = std::min(outputChannelCount, KorvelReceiveChannelCapacityPolicy::maxChannels);
    const int64_t start = std::min(std::max<int64_t>(outputStart, 1), limit);
    // Counts past the limit cannot reach beyond it; capping first keeps
    // start + count free of overflow.
    const int64_t count = std::clamp<int64_t>(requestedCount, 1, limit);
    // The last channel is inclusive, hence the minus 1: start 120 and count 20 on 200 outputs give
    // 120 to 128.
    return OutputRange{start, std::min(limit, start + count - 1)};
}

}  // namespace rudodivo::link::KorvelReceiveAutoPatchPolicy
