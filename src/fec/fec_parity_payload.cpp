/*
 * Converts a parity payload to and from its big-endian wire form. Encoding computes the full size
 * first and then fills the buffer front to back through one moving pointer. Decoding validates
 * every field into locals and writes to the output last, which is what keeps the output untouched
 * on failure.
 */
#include "fec/fec_parity_payload.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "packet/packet_header.h"

namespace rudodivo {
namespace {

// Writes `value` big-endian at `at` and returns the byte after it.
uint8_t* putUInt16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
    return at + 2;
}

uint16_t readUInt16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

}  // namespace

std::vector<uint8_t> FECParityPayload::encoded() const
{
    std::vector<uint8_t> out;
    encodeInto(out);
    return out;
}

void FECParityPayload::encodeInto(std::vector<uint8_t>& out) const
{
    // The asserts guard the narrowing casts below and vanish in builds with NDEBUG, so callers
    // must meet these ranges themselves.
    assert(k >= 0 && k <= 255 && m >= 0 && m <= 255 && parityIndex >= 0 && parityIndex <= 255);
    assert(lengths.size() == static_cast<size_t>(k));
    // Sized once and written in place: the downlink encodes a parity
    // payload for every eighth frame of every listener, into reused storage.
    out.resize(fixedBytes + 2 * lengths.size() + parityBlock.size());
    // From here the writes must add up to the size set above: 4 members with a longest of 120
    // bytes give 14 + 8 + 120 = 142.
    uint8_t* at = out.data();
    *at++ = rawValue(protectedType);
    *at++ = static_cast<uint8_t>(k);
    *at++ = static_cast<uint8_t>(m);
    *at++ = static_cast<uint8_t>(parityIndex);
    // Eight bytes, highest first, at offsets 4 to 11, where decodeInto() reads them back.
    for (int shift = 56; shift >= 0; shift -= 8)
        *at++ = static_cast<uint8_t>(groupBaseSequence >> shift);
    at = putUInt16(at, keyedBits);
    for (int length : lengths)
        at = putUInt16(at, static_cast<uint16_t>(length));
    std::copy(parityBlock.begin(), parityBlock.end(), at);
}

std::optional<FECParityPayload> FECParityPayload::decode(std::span<const uint8_t> bytes)
{
    FECParityPayload payload;
    if (!decodeInto(bytes, payload))
        return std::nullopt;
    return payload;
}

bool FECParityPayload::decodeInto(std::span<const uint8_t> bytes, FECParityPayload& out)
{
    if (bytes.size() < fixedBytes)
        return false;
    const std::optional<PacketType> type = packetTypeFromRaw(bytes[0]);
    if (!type)
        return false;
    const int k = bytes[1];
    const int m = bytes[2];
    const int parityIndex = bytes[3];
    if (k < 1 || k > maxK)
        return false;
    if (m < 1 || m > maxM)
        return false;
    if (parityIndex >= m)
        return false;
    // k is already limited to maxK, so this is at most 14 + 2 * 16 = 46, and the size check that
    // follows covers every length read in the loop.
    const size_t lengthsEnd = fixedBytes + 2 * static_cast<size_t>(k);
    if (bytes.size() < lengthsEnd)
        return false;
    uint64_t base = 0;
    for (size_t i = 4; i < 12; ++i)
        base = (base << 8) | bytes[i];
    if (base > PacketHeader::maxSequence)
        return false;

    // Everything is checked against the bounds above before anything is
    // allocated from the peer's numbers.
    std::array<int, maxK> lengths{};
    // The longest length is gathered along the way because the parity block must have exactly that
    // size.
    int longest = 0;
    for (int i = 0; i < k; ++i) {
        lengths[static_cast<size_t>(i)] = readUInt16(bytes, fixedBytes + 2 * static_cast<size_t>(i));
        longest = std::max(longest, lengths[static_cast<size_t>(i)]);
    }
    const std::span<const uint8_t> block = bytes.subspan(lengthsEnd);
    // Trailing bytes are refused as well as missing ones. A group whose members are all empty is
    // refused too; FECGroupEncoder yields no parity for such a group.
    if (longest < 1 || block.size() != static_cast<size_t>(longest))
        return false;

    // Nothing below can reject the input, so out is never left half replaced by malformed bytes.
    out.protectedType = *type;
    out.k = k;
    out.m = m;
    out.parityIndex = parityIndex;
    out.groupBaseSequence = base;
    out.keyedBits = readUInt16(bytes, 12);
    out.lengths.assign(lengths.begin(), lengths.begin() + k);
    out.parityBlock.assign(block.begin(), block.end());
    return true;
}

}  // namespace rudodivo
