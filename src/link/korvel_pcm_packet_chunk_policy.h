#pragma once

#include <cstdint>

namespace rudodivo::link::KorvelPCMPacketChunkPolicy {

// Sizes in bytes. A sealed datagram should stay within networkSafePacketBytes.
inline constexpr int64_t preparedPacketCapacityBytes = 8213;
inline constexpr int64_t networkSafePacketBytes = 1200;
inline constexpr int64_t secureFrameOverheadBytes = 29;  // marker, nonce and tag
// 1200 - 29 - 36 (link header) - 32 (audio header): sample bytes per packet.
inline constexpr int64_t networkSafePayloadBytes = 1103;
inline constexpr int64_t maxDatagramPacketBytes = 1452;
// 1452 - 29 - 36 - 32: sample bytes when one channel fills a datagram.
inline constexpr int64_t maxSingleChannelPayloadBytes = 1355;

// Counts are clamped, never refused: a bytesPerSample or frameCount below 1
// counts as 1, negative channel counts as 0.
int64_t maxFramesPerChannelPacket(int64_t bytesPerSample) noexcept;
int64_t maxPayloadChannelsPerNetworkPacket(int64_t frameCount, int64_t bytesPerSample) noexcept;
// Packets for one packet period of all active channels.
int64_t packetsPerSequence(int64_t activeChannels, int64_t frameCount, int64_t bytesPerSample) noexcept;
int64_t expectedPacketsPerSecond(int64_t activeChannels, int64_t frameCount, int64_t sampleRate,
                                 int64_t bytesPerSample) noexcept;

}  // namespace rudodivo::link::KorvelPCMPacketChunkPolicy
