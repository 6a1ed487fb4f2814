/*
 * Converts a list of missing sequence numbers of one stream to and from a header followed by 4
 * bytes per number. The header's count and the payload's length must agree, which encode ensures
 * and decode checks.
 */
#include "link/native_nack_message.h"

#include <algorithm>

#include "link/little_endian.h"

namespace rudodivo::link {
namespace {

constexpr size_t nackStreamOffset = 4;
constexpr size_t countOffset = 8;
constexpr size_t sequenceBytes = 4;

}  // namespace

std::vector<uint8_t> NativeNACKMessage::encode() const
{
    // Numbers past the limit are left out, and the size, the count field and the loop all use this
    // shortened n.
    const size_t n = std::min(missingSequences.size(), maxSequencesPerMessage);
    std::vector<uint8_t> out(headerBytes + sequenceBytes * n);
    storeLittleEndian<uint32_t>(out.data(), magic);
    storeLittleEndian<uint32_t>(out.data() + nackStreamOffset, streamID);
    storeLittleEndian<uint16_t>(out.data() + countOffset, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i)
        storeLittleEndian<uint32_t>(out.data() + headerBytes + sequenceBytes * i, missingSequences[i]);
    return out;
}

std::optional<NativeNACKMessage> NativeNACKMessage::decode(std::span<const uint8_t> payload)
{
    if (payload.size() < headerBytes || loadLittleEndian<uint32_t>(payload.data()) != magic)
        return std::nullopt;
    const size_t n = loadLittleEndian<uint16_t>(payload.data() + countOffset);
    // With a count of 3, exactly 12 bytes must follow the header; a shorter or longer payload is
    // refused. This comes before the resize, so a false count allocates nothing.
    if (n > maxSequencesPerMessage || payload.size() != headerBytes + sequenceBytes * n)
        return std::nullopt;
    NativeNACKMessage message;
    message.streamID = loadLittleEndian<uint32_t>(payload.data() + nackStreamOffset);
    message.missingSequences.resize(n);
    for (size_t i = 0; i < n; ++i)
        message.missingSequences[i] = loadLittleEndian<uint32_t>(payload.data() + headerBytes + sequenceBytes * i);
    return message;
}

}  // namespace rudodivo::link
