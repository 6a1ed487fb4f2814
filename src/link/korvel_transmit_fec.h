#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "link/korvel_fec_member_id.h"
#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_fec_profile.h"

namespace rudodivo::link::KorvelTransmitFEC {

// One sent audio wire (link header and payload, before encryption) with its identity.
struct SourceWire {
    KorvelFECMemberID id;
    std::vector<uint8_t> bytes;
};

// The m parity packets of one group of exactly k wires, each wire framed
// into a block of (longest wire + 2) bytes. None for another wire count or
// a block of 65,536 bytes or more. Pure; the send path's thread.
std::optional<std::vector<KorvelFECParityPacket>> encodeGroup(const std::vector<SourceWire>& wires, uint32_t streamID,
                                                              uint32_t groupID, KorvelFECProfile profile);

}  // namespace rudodivo::link::KorvelTransmitFEC
