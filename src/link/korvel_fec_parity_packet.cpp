/*
 * Serialises a parity packet and parses it back. The fixed header is stored by offset, followed by
 * the member IDs and the parity block, whose sizes follow from k and blockBytes. Encoding writes
 * those two fields as they stand, so the caller must keep them equal to the manifest's entry count
 * and the block's size.
 */
#include "link/korvel_fec_parity_packet.h"

#include "base/big_endian_reader.h"

namespace rudodivo::link {
namespace {

constexpr size_t groupOffset = 4;
constexpr size_t kOffset = 8;
constexpr size_t mOffset = 9;
constexpr size_t parityIndexOffset = 10;
constexpr size_t blockBytesOffset = 11;

}  // namespace

std::vector<uint8_t> KorvelFECParityPacket::encoded() const
{
    // Sized to the header at once so that its fields can be stored by offset; the rest is appended
    // behind it.
    std::vector<uint8_t> out(headerByteCount);
    out.reserve(headerByteCount + KorvelFECMemberID::byteCount * manifest.size() + parityBlock.size());
    storeBigEndian32(out.data(), streamID);
    storeBigEndian32(out.data() + groupOffset, groupID);
    out[kOffset] = k;
    out[mOffset] = m;
    out[parityIndexOffset] = parityIndex;
    storeBigEndian16(out.data() + blockBytesOffset, blockBytes);
    for (const auto& id : manifest)
        id.encode(out);
    out.insert(out.end(), parityBlock.begin(), parityBlock.end());
    return out;
}

std::optional<KorvelFECParityPacket> KorvelFECParityPacket::decode(std::span<const uint8_t> payload)
{
    if (payload.size() < headerByteCount)
        return std::nullopt;
    KorvelFECParityPacket packet;
    packet.streamID = loadBigEndian32(payload.data());
    packet.groupID = loadBigEndian32(payload.data() + groupOffset);
    packet.k = payload[kOffset];
    packet.m = payload[mOffset];
    packet.parityIndex = payload[parityIndexOffset];
    packet.blockBytes = loadBigEndian16(payload.data() + blockBytesOffset);
    // With k = 10 the manifest takes 80 bytes, so the block starts at byte 93.
    const size_t manifestBytes = KorvelFECMemberID::byteCount * packet.k;
    // This check has to come before the loop: it ensures that each member ID has its 8 bytes, so
    // decode below yields a value.
    if (packet.k == 0 || packet.parityIndex >= packet.m ||
        payload.size() < headerByteCount + manifestBytes + packet.blockBytes)
        return std::nullopt;
    packet.manifest.reserve(packet.k);
    for (size_t i = 0; i < packet.k; ++i) {
        const auto at = headerByteCount + KorvelFECMemberID::byteCount * i;
        packet.manifest.push_back(*KorvelFECMemberID::decode(payload.subspan(at)));
    }
    const auto block = payload.subspan(headerByteCount + manifestBytes, packet.blockBytes);
    packet.parityBlock.assign(block.begin(), block.end());
    return packet;
}

}  // namespace rudodivo::link
