/*
 * Writes and reads the ID with the sequence at byte 0, the channel offset at 4 and the frame
 * offset at 6.
 */
#include "link/korvel_fec_member_id.h"

#include "base/big_endian_reader.h"

namespace rudodivo::link {

void KorvelFECMemberID::encode(std::vector<uint8_t>& out) const
{
    // The ID is appended, so several can follow one another in the same buffer.
    const size_t at = out.size();
    out.resize(at + byteCount);
    storeBigEndian32(out.data() + at, sequence);
    storeBigEndian16(out.data() + at + 4, channelOffset);
    storeBigEndian16(out.data() + at + 6, frameOffset);
}

std::optional<KorvelFECMemberID> KorvelFECMemberID::decode(std::span<const uint8_t> bytes) noexcept
{
    if (bytes.size() < byteCount)
        return std::nullopt;
    return KorvelFECMemberID{loadBigEndian32(bytes.data()), loadBigEndian16(bytes.data() + 4),
                             loadBigEndian16(bytes.data() + 6)};
}

}  // namespace rudodivo::link
