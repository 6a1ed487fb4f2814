/*
 * Converts link packets to and from their fixed 36-byte header followed by the payload. One
 * private writer fills the header for both encode and the in-place functions, while decode goes
 * through decodeView, which does the validation, and then copies the payload. The in-place route
 * suits a payload whose length is not known yet: reserve the header, append the payload, then
 * write the header at the returned offset.
 */
#include "link/korvel_packet.h"

#include <algorithm>
#include <limits>

#include "link/little_endian.h"

namespace rudodivo::link {
namespace {

// Byte offsets of the header fields.
constexpr size_t typeOffset = 4;
constexpr size_t statusOffset = 5;
constexpr size_t channelOffset = 6;
constexpr size_t korvelTimestampOffset = 8;
constexpr size_t sourceOffset = 16;
constexpr size_t destinationOffset = 20;
constexpr size_t korvelSampleRateOffset = 24;
constexpr size_t korvelSequenceOffset = 28;
constexpr size_t lengthOffset = 32;

// Does no bounds check: the caller provides headerSize writable bytes at out. The fields cover
// bytes 0 to 35 without a gap, so whatever stood there before is fully overwritten.
void writeHeader(uint8_t* out, const KorvelHeaderFields& fields, long long payloadLength) noexcept
{
    storeLittleEndian<uint32_t>(out, KorvelPacket::magic);
    out[typeOffset] = static_cast<uint8_t>(fields.packetType);
    out[statusOffset] = fields.status.rawValue;
    storeLittleEndian<uint16_t>(out + channelOffset, fields.channel);
    storeLittleEndian<uint64_t>(out + korvelTimestampOffset, fields.timestampMillis);
    storeLittleEndian<uint32_t>(out + sourceOffset, fields.sourceIndex);
    storeLittleEndian<uint32_t>(out + destinationOffset, fields.destinationIndex);
    storeLittleEndian<uint32_t>(out + korvelSampleRateOffset, fields.sampleRate);
    storeLittleEndian<uint32_t>(out + korvelSequenceOffset, fields.sequenceNumber);
    // Clamped before the narrowing cast: -5 is written as 0, and 2^32 as 4294967295 instead of
    // wrapping to 0.
    const long long clamped = std::clamp<long long>(payloadLength, 0, std::numeric_limits<uint32_t>::max());
    storeLittleEndian<uint32_t>(out + lengthOffset, static_cast<uint32_t>(clamped));
}

}  // namespace

std::optional<KorvelPacketType> packetTypeFromRaw(uint8_t raw) noexcept
{
    // The cast below would accept any byte, so this test alone keeps unassigned values out. A new
    // enumerator needs it changed too.
    if (raw == 0 || raw == 7 || raw > 9)
        return std::nullopt;
    return static_cast<KorvelPacketType>(raw);
}

std::vector<uint8_t> KorvelPacket::encode() const
{
    std::vector<uint8_t> out;
    out.reserve(headerSize + payload.size());
    // reserve gives capacity but no elements; the 36 zero bytes must exist before writeHeader
    // writes through data().
    out.assign(zeroHeader.begin(), zeroHeader.end());
    writeHeader(out.data(), *this, static_cast<long long>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool KorvelPacket::isLikelyKorvel(std::span<const uint8_t> datagram) noexcept
{
    return datagram.size() >= headerSize && loadLittleEndian<uint32_t>(datagram.data()) == magic;
}

std::optional<KorvelPacketView> KorvelPacket::decodeView(std::span<const uint8_t> datagram) noexcept
{
    if (!isLikelyKorvel(datagram))
        return std::nullopt;
    const uint8_t* in = datagram.data();
    const auto type = packetTypeFromRaw(in[typeOffset]);
    if (!type)
        return std::nullopt;
    const uint64_t statedLength = loadLittleEndian<uint32_t>(in + lengthOffset);
    // isLikelyKorvel has already ensured at least 36 bytes, so the subtraction cannot wrap. A
    // 100-byte datagram must state exactly 64; trailing bytes are refused just like missing ones.
    if (datagram.size() - headerSize != statedLength)
        return std::nullopt;
    KorvelPacketView view;
    view.packetType = *type;
    view.status = KorvelPacketStatus{in[statusOffset]};
    view.channel = loadLittleEndian<uint16_t>(in + channelOffset);
    view.timestampMillis = loadLittleEndian<uint64_t>(in + korvelTimestampOffset);
    view.sourceIndex = loadLittleEndian<uint32_t>(in + sourceOffset);
    view.destinationIndex = loadLittleEndian<uint32_t>(in + destinationOffset);
    view.sampleRate = loadLittleEndian<uint32_t>(in + korvelSampleRateOffset);
    view.sequenceNumber = loadLittleEndian<uint32_t>(in + korvelSequenceOffset);
    view.payloadBegin = headerSize;
    view.payloadEnd = datagram.size();
    return view;
}

std::optional<KorvelPacket> KorvelPacket::decode(std::span<const uint8_t> datagram)
{
    const auto view = decodeView(datagram);
    if (!view)
        return std::nullopt;
    KorvelPacket packet;
    // Copies just the header base that both types share; the view's offsets have no place in a
    // packet that owns its payload.
    static_cast<KorvelHeaderFields&>(packet) = *view;
    const auto payload = view->payloadIn(datagram);
    packet.payload.assign(payload.begin(), payload.end());
    return packet;
}

void KorvelPacket::buildRTPHeader(const KorvelHeaderFields& fields, long long payloadLength,
                                  std::vector<uint8_t>& buffer)
{
    const long long start = reserveRTPHeader(buffer);
    writeRTPHeader(fields, payloadLength, start, buffer);
}

// The result is an offset, not a pointer, because appending the payload may reallocate the buffer.
long long KorvelPacket::reserveRTPHeader(std::vector<uint8_t>& buffer)
{
    const auto start = static_cast<long long>(buffer.size());
    buffer.insert(buffer.end(), zeroHeader.begin(), zeroHeader.end());
    return start;
}

void KorvelPacket::writeRTPHeader(const KorvelHeaderFields& fields, long long payloadLength, long long offset,
                                  std::vector<uint8_t>& buffer) noexcept
{
    // The tests run in this order so that neither the cast of a negative offset nor the
    // subtraction on a short buffer can wrap. With a 40-byte buffer, offsets 0 to 4 pass.
    if (offset < 0 || buffer.size() < headerSize || static_cast<size_t>(offset) > buffer.size() - headerSize)
        return;
    writeHeader(buffer.data() + offset, fields, payloadLength);
}

}  // namespace rudodivo::link
