#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/codec.h"

namespace rudodivo::link {

// One outgoing audio session of the client app. A value the app owns and
// changes; only construction normalises the active channels.
struct PCMTransmitSessionConfig {
    std::string sessionID;
    uint32_t streamID = 0;
    std::optional<uint32_t> destinationStreamID;
    std::optional<std::string> endpointKey;
    std::vector<int> sendMap;                 // entry >= 1: the transmit channel is routed
    std::vector<float> sendGains;             // linear gain per sendMap entry
    std::vector<int> activeTransmitChannels;  // 0-based sendMap indices, at most 128
    Codec codec = Codec::pcm;
    int64_t packetFrameCount = 0;
    int64_t sampleRate = 0;  // Hz
    bool voiceMode = false;
    bool opusEnabled = false;
    int64_t opusBitratePerChannel = 0;  // bit/s

    // Absent gains are 1.0 per sendMap entry. Active channels keep, in the
    // given order, each routed in-range index once; absent, every routed
    // index among the first 128.
    static PCMTransmitSessionConfig
    make(std::string sessionID, uint32_t streamID, std::optional<uint32_t> destinationStreamID,
         std::optional<std::string> endpointKey, std::vector<int> sendMap, std::optional<std::vector<float>> sendGains,
         const std::optional<std::vector<int>>& activeTransmitChannels, Codec codec, int64_t packetFrameCount,
         int64_t sampleRate, bool voiceMode, bool opusEnabled, int64_t opusBitratePerChannel);

    friend bool operator==(const PCMTransmitSessionConfig&, const PCMTransmitSessionConfig&) = default;
};

std::vector<int> normalizedActiveTransmitChannels(const std::vector<int>& sendMap,
                                                  const std::optional<std::vector<int>>& requested);

}  // namespace rudodivo::link
