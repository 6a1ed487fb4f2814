/*
 * Turns one complete group of sent wires into its parity packets. The wires are framed into blocks
 * of one common size, the Reed-Solomon code computes the parity blocks from them, and each parity
 * block leaves in a packet that also names the group and its members. Any step that fails gives up
 * the whole group, so a partial set is never returned.
 */
#include "link/korvel_transmit_fec.h"

#include <algorithm>

#include "fec/korvel_reed_solomon.h"
#include "link/korvel_fec_framing.h"

namespace rudodivo::link::KorvelTransmitFEC {

std::optional<std::vector<KorvelFECParityPacket>> encodeGroup(const std::vector<SourceWire>& wires, uint32_t streamID,
                                                              uint32_t groupID, KorvelFECProfile profile)
{
    if (wires.size() != profile.k())
        return std::nullopt;
    const auto code = KorvelReedSolomon::make(profile.k(), profile.m());
    if (!code)
        return std::nullopt;
    size_t longest = 0;
    for (const auto& wire : wires)
        longest = std::max(longest, wire.bytes.size());
    const size_t blockBytes = longest + KorvelFECFraming::lengthPrefix;
    // The packet stores the block size in 16 bits, so a larger one would be cut by the cast below.
    if (blockBytes > UINT16_MAX)
        return std::nullopt;
    std::vector<KorvelReedSolomon::Block> blocks;
    blocks.reserve(wires.size());
    for (const auto& wire : wires) {
        auto block = KorvelFECFraming::frame(wire.bytes, blockBytes);
        if (!block)
            return std::nullopt;
        blocks.push_back(std::move(*block));
    }
    auto parity = code->encode(blocks, blockBytes);
    if (!parity)
        return std::nullopt;
    KorvelFECParityPacket common{streamID, groupID, profile.k(), profile.m(), 0, static_cast<uint16_t>(blockBytes),
                                 {},       {}};
    // The manifest lists the IDs in the same order as the blocks given to the encoder.
    for (const auto& wire : wires)
        common.manifest.push_back(wire.id);
    std::vector<KorvelFECParityPacket> packets;
    for (size_t i = 0; i < parity->size(); ++i) {
        KorvelFECParityPacket packet = common;
        packet.parityIndex = static_cast<uint8_t>(i);
        packet.parityBlock = std::move((*parity)[i]);
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace rudodivo::link::KorvelTransmitFEC
