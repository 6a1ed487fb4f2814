/*
 * Splits a period of PCM into packets of at most 1103 sample bytes, by frames and by channels, and
 * counts the packets that result. Caller counts are clamped before any division or product. The
 * per-second estimate multiplies the packets of one period by the periods in a second.
 */
#include "link/korvel_pcm_packet_chunk_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rudodivo::link::KorvelPCMPacketChunkPolicy {
namespace {

// Below this many payload bytes per channel the channel count, not the
// size, limits a packet: 128 is the link's channel limit.
constexpr int64_t tinyChannelBytes = 8;
constexpr int64_t maxChannels = 128;

// Rounds up for a >= 0 and b >= 1, which the clamped arguments ensure; 0 gives 0.
int64_t ceilDiv(int64_t a, int64_t b) noexcept
{
    return (a + b - 1) / b;
}

// Products of clamped caller counts stay far below overflow when each
// factor is first limited to this.
constexpr int64_t countLimit = int64_t{1} << 30;

int64_t atLeastOne(int64_t value) noexcept
{
    return std::clamp<int64_t>(value, 1, countLimit);
}

}  // namespace

int64_t maxFramesPerChannelPacket(int64_t bytesPerSample) noexcept
{
    return std::max<int64_t>(networkSafePayloadBytes / atLeastOne(bytesPerSample), 1);
}

int64_t maxPayloadChannelsPerNetworkPacket(int64_t frameCount, int64_t bytesPerSample) noexcept
{
    const int64_t bytes = atLeastOne(frameCount) * atLeastOne(bytesPerSample);
    // At 8 bytes the division below would give 137, over the channel limit; at 9 it gives 122.
    if (bytes <= tinyChannelBytes)
        return maxChannels;
    if (bytes <= networkSafePayloadBytes)
        return networkSafePayloadBytes / bytes;
    return 1;
}

int64_t packetsPerSequence(int64_t activeChannels, int64_t frameCount, int64_t bytesPerSample) noexcept
{
    const int64_t bps = atLeastOne(bytesPerSample);
    const int64_t maxFrames = maxFramesPerChannelPacket(bps);
    const int64_t frames = atLeastOne(frameCount);
    const int64_t frameChunks = ceilDiv(frames, maxFrames);
    // Each chunk is counted at the size of the largest one. For 480 frames of 3 bytes, 367 frames
    // fit, giving 2 chunks; 1101 bytes leave room for one channel per packet, so 64 channels need
    // 128 packets.
    const int64_t chunkFrames = frameCount < 2 ? 1 : std::min(maxFrames, frameCount);
    const int64_t channelsPerPacket = maxPayloadChannelsPerNetworkPacket(chunkFrames, bps);
    const int64_t channels = std::clamp<int64_t>(activeChannels, 0, countLimit);
    return ceilDiv(channels, channelsPerPacket) * frameChunks;
}

int64_t expectedPacketsPerSecond(int64_t activeChannels, int64_t frameCount, int64_t sampleRate,
                                 int64_t bytesPerSample) noexcept
{
    // 8 channels of 48 three-byte frames at 48000 Hz take 2 packets, 1000 times a second: 2000.
    const double perSecond = static_cast<double>(std::max<int64_t>(sampleRate, 1)) /
                             static_cast<double>(std::max<int64_t>(frameCount, 1)) *
                             static_cast<double>(packetsPerSequence(activeChannels, frameCount, bytesPerSample));
    return static_cast<int64_t>(std::round(perSecond));
}

}  // namespace rudodivo::link::KorvelPCMPacketChunkPolicy
