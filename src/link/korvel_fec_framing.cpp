/*
 * Packs a wire of varying length into a block of fixed size and recovers it, using the length
 * prefix to tell the wire from the padding.
 */
#include "link/korvel_fec_framing.h"

#include <algorithm>

#include "base/big_endian_reader.h"

namespace rudodivo::link::KorvelFECFraming {

std::optional<std::vector<uint8_t>> frame(std::span<const uint8_t> wire, size_t blockBytes)
{
    if (wire.size() > UINT16_MAX || blockBytes < wire.size() + lengthPrefix)
        return std::nullopt;
    // The vector starts zeroed, which supplies the padding.
    std::vector<uint8_t> block(blockBytes);
    storeBigEndian16(block.data(), static_cast<uint16_t>(wire.size()));
    std::copy(wire.begin(), wire.end(), block.begin() + lengthPrefix);
    return block;
}

std::optional<std::vector<uint8_t>> unframe(std::span<const uint8_t> block)
{
    if (block.size() < lengthPrefix)
        return std::nullopt;
    const size_t length = loadBigEndian16(block.data());
    // The length comes from the block itself, so it must be checked before the slice is taken.
    if (block.size() < length + lengthPrefix)
        return std::nullopt;
    const auto wire = block.subspan(lengthPrefix, length);
    return std::vector<uint8_t>(wire.begin(), wire.end());
}

}  // namespace rudodivo::link::KorvelFECFraming
