#include "link/korvel_fec_profile.h"

#include <algorithm>

#include "link/korvel_pcm_packet_chunk_policy.h"

namespace rudodivo::link {
namespace {

// A Reed-Solomon code over GF(256) has at most 256 blocks.
constexpr long long maxBlocks = 256;
// Raw PCM streams wider than this go unprotected: their wires are many
// and large, and parity would add more load than it saves.
constexpr long long maxProtectedRawPCMChannels = 64;
constexpr uint8_t narrowStreamParity = 3;
constexpr uint8_t wideStreamParity = 2;
// Bytes a parity datagram adds around its manifest and the wire: secure
// frame 29, link header 36, parity header 13 and one of the block's two
// length bytes, as both ends of the link count them.
constexpr long long parityPacketOverhead = 79;
constexpr long long memberIDBytes = 8;

}  // namespace

std::optional<KorvelFECProfile> KorvelFECProfile::make(long long k, long long m) noexcept
{
    if (k < 1 || m < 1 || k + m > maxBlocks)
        return std::nullopt;
    return KorvelFECProfile(static_cast<uint8_t>(k), static_cast<uint8_t>(m));
}

std::optional<KorvelFECProfile> KorvelFECProfile::negotiate(std::optional<KorvelFECProfile> local,
                                                            std::optional<KorvelFECProfile> remote) noexcept
{
    if (!local || !remote || *local != *remote)
        return std::nullopt;
    return local;
}

uint8_t KorvelFECProfile::parityForStream(long long channelCount, bool isRawPCM, uint8_t maxParity) noexcept
{
    if (isRawPCM && channelCount > maxProtectedRawPCMChannels)
        return 0;
    if (channelCount >= 1 && channelCount <= maxProtectedRawPCMChannels)
        return std::min(maxParity, narrowStreamParity);
    return std::min(maxParity, wideStreamParity);
}

bool KorvelFECProfile::isParityOfSomeStream(uint8_t m, uint8_t maxParity) noexcept
{
    return m != 0 && (m == std::min(maxParity, narrowStreamParity) || m == std::min(maxParity, wideStreamParity));
}

long long KorvelFECProfile::maxProtectedWireBytes(long long k) noexcept
{
    return KorvelPCMPacketChunkPolicy::maxDatagramPacketBytes -
           (memberIDBytes * std::max(k, 1LL) + parityPacketOverhead);
}

std::optional<KorvelFECProfile> KorvelFECProfile::decode(std::span<const uint8_t> bytes) noexcept
{
    if (bytes.size() < 2)
        return std::nullopt;
    return make(bytes[0], bytes[1]);
}

}  // namespace rudodivo::link
