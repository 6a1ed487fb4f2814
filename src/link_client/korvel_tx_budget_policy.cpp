/*
 * Estimates how many datagrams per second a sender emits. The frame count is derived from latency
 * and rate, the codec decides how many packets one period needs, and a redundancy factor and the
 * periods per second scale that up. Opus is planned by how many channel blobs fit one datagram,
 * PCM by the shared chunking rule. The arithmetic that could overflow runs in double and is
 * rounded back with saturation.
 */
#include "link_client/korvel_tx_budget_policy.h"

#include <algorithm>
#include <cmath>

#include "link/korvel_codec_policy.h"
#include "link/korvel_pcm_packet_chunk_policy.h"
#include "link/korvel_redundancy_policy.h"
#include "link_client/korvel_transmit_cadence_policy.h"

namespace rudodivo::link::KorvelTXBudgetPolicy {
namespace {

// Each Opus blob travels with a 2-byte length in the audio payload.
constexpr int64_t opusBlobLengthBytes = 2;
// Smaller blobs are not worth planning for, bytes.
constexpr int64_t minOpusBlobBytes = 8;

// Opus blobs of one channel and packet period that fit one safe datagram.
int64_t opusChannelsPerPacket(int64_t bitratePerChannel, int64_t frameCount, int64_t sampleRate) noexcept
{
    // Bits per second times seconds per packet, divided by 8. At 96000 bit/s and 120 frames at 48
    // kHz this is 96000 * 120 / 384000 = 30 bytes, or 32 with its length prefix.
    const double blob = static_cast<double>(bitratePerChannel) * static_cast<double>(frameCount) /
                        (static_cast<double>(sampleRate) * 8.0);
    const int64_t blobBytes = KorvelTransmitCadencePolicy::roundedAtLeast(blob, minOpusBlobBytes);
    // At least one channel per packet, even when a single blob exceeds the payload; callers divide
    // by this result, so it must not be 0.
    return std::max<int64_t>(KorvelPCMPacketChunkPolicy::networkSafePayloadBytes / (blobBytes + opusBlobLengthBytes),
                             1);
}

int64_t packetsPerPeriod(Codec codec, int64_t activeChannels, int64_t bitratePerChannel, int64_t frameCount,
                         int64_t sampleRate) noexcept
{
    using KorvelPCMPacketChunkPolicy::packetsPerSequence;
    switch (codec) {
    case Codec::pcm16:
        return packetsPerSequence(activeChannels, frameCount, 2);
    case Codec::pcm24:
        return packetsPerSequence(activeChannels, frameCount, 3);
    case Codec::pcm:
    case Codec::voice:
        return packetsPerSequence(activeChannels, frameCount, 4);
    case Codec::opus:
        // Without a usable bitrate no blob size can be planned, so each channel counts as one
        // packet.
        if (bitratePerChannel < 1)
            return activeChannels;
        return opusWiresPerSequence(activeChannels, bitratePerChannel, frameCount, sampleRate);
    }
    return activeChannels;
}

}  // namespace

int64_t opusWiresPerSequence(int64_t activeChannels, int64_t opusBitratePerChannel, int64_t frameCount,
                             int64_t sampleRate) noexcept
{
    if (activeChannels < 1 || opusBitratePerChannel < 1 || frameCount < 1 || sampleRate < 1)
        return std::max<int64_t>(activeChannels, 1);
    const int64_t perPacket = opusChannelsPerPacket(opusBitratePerChannel, frameCount, sampleRate);
    // Division rounded up: 5 channels at 2 per packet give (5 + 2 - 1) / 2 = 3 datagrams, the last
    // one partly filled.
    return (activeChannels + perPacket - 1) / perPacket;
}

int64_t expectedPacketsPerSecond(Codec codec, double latencyMs, int64_t activeChannels, int64_t opusBitratePerChannel,
                                 bool /*voiceMode*/, int64_t sampleRate) noexcept
{
    // The negated comparison also turns away NaN, which a plain latencyMs <= 0 would let through.
    if (activeChannels < 1 || !(latencyMs > 0) || sampleRate < 1)
        return 0;
    const int64_t frameCount = KorvelCodecPolicy::frameCount(static_cast<double>(sampleRate), latencyMs);
    const int64_t packets = packetsPerPeriod(codec, activeChannels, opusBitratePerChannel, frameCount, sampleRate);
    const int64_t factor = KorvelRedundancyPolicy::fixed(latencyMs, codec == Codec::opus);
    // Kept in double so that a fractional period rate survives: 44100 Hz with 120 frames is 367.5
    // periods, and 2 packets each make 735, where integer division would give 734.
    const double perSecond = static_cast<double>(factor) * static_cast<double>(sampleRate) /
                             static_cast<double>(frameCount) * static_cast<double>(packets);
    return KorvelTransmitCadencePolicy::roundedAtLeast(perSecond, 0);
}

}  // namespace rudodivo::link::KorvelTXBudgetPolicy
