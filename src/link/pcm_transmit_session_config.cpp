/*
 * Builds the settings of an outgoing audio session and works out which of its channels are active.
 * make moves its arguments into the config and passes the send map and the requested channels
 * through normalizedActiveTransmitChannels, which admits an index only if isRouted accepts it.
 */
#include "link/pcm_transmit_session_config.h"

#include <algorithm>
#include <utility>

namespace rudodivo::link {
namespace {

// The link carries at most this many channels.
constexpr int maxTransmitChannels = 128;

// The negative test must precede the cast to size_t, and the size test must precede the element
// access.
bool isRouted(const std::vector<int>& sendMap, int index)
{
    return index >= 0 && index < maxTransmitChannels && static_cast<size_t>(index) < sendMap.size() &&
           sendMap[static_cast<size_t>(index)] >= 1;
}

}  // namespace

std::vector<int> normalizedActiveTransmitChannels(const std::vector<int>& sendMap,
                                                  const std::optional<std::vector<int>>& requested)
{
    std::vector<int> active;
    // An absent request means every routed channel, while a present but empty one leaves none
    // active.
    if (!requested) {
        for (int i = 0; i < maxTransmitChannels; ++i) {
            if (isRouted(sendMap, i))
                active.push_back(i);
        }
        return active;
    }
    // With sendMap {1, 0, 2}, a request of {2, 0, 2, 1, 5} gives {2, 0}: the second 2 is a
    // duplicate, 1 is unrouted and 5 lies past the map.
    for (int index : *requested) {
        if (isRouted(sendMap, index) && std::find(active.begin(), active.end(), index) == active.end())
            active.push_back(index);
    }
    return active;
}

PCMTransmitSessionConfig PCMTransmitSessionConfig::make(
    std::string sessionID, uint32_t streamID, std::optional<uint32_t> destinationStreamID,
    std::optional<std::string> endpointKey, std::vector<int> sendMap, std::optional<std::vector<float>> sendGains,
    const std::optional<std::vector<int>>& activeTransmitChannels, Codec codec, int64_t packetFrameCount,
    int64_t sampleRate, bool voiceMode, bool opusEnabled, int64_t opusBitratePerChannel)
{
    PCMTransmitSessionConfig config;
    config.sessionID = std::move(sessionID);
    config.streamID = streamID;
    config.destinationStreamID = destinationStreamID;
    config.endpointKey = std::move(endpointKey);
    // This line and the next read sendMap, so both must run before it is moved into the config.
    config.sendGains = sendGains ? std::move(*sendGains) : std::vector<float>(sendMap.size(), 1.0f);
    config.activeTransmitChannels = normalizedActiveTransmitChannels(sendMap, activeTransmitChannels);
    config.sendMap = std::move(sendMap);
    config.codec = codec;
    config.packetFrameCount = packetFrameCount;
    config.sampleRate = sampleRate;
    config.voiceMode = voiceMode;
    config.opusEnabled = opusEnabled;
    config.opusBitratePerChannel = opusBitratePerChannel;
    return config;
}

}  // namespace rudodivo::link
