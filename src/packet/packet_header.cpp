#include "packet/packet_header.h"

#include "base/big_endian_reader.h"
#include "base/wire_error.h"

namespace rudodivo {

PacketHeader PacketHeader::parse(std::span<const uint8_t> datagram)
{
    if (datagram.size() < byteCount)
        throw WireError::truncated();
    BigEndianReader reader(datagram.first(byteCount));
    if (reader.readUInt32() != magic)
        throw WireError::badMagic();
    const uint8_t versionByte = reader.readUInt8();
    if (versionByte != version)
        throw WireError::unsupportedVersion(versionByte);

    PacketHeader header;
    header.packetTypeRaw = reader.readUInt8();
    header.flags = PacketFlags(reader.readUInt16());
    header.sessionID = reader.readUInt64();
    header.sequence = reader.readUInt64();
    if (header.sequence > maxSequence)
        throw WireError::sequenceOutOfRange(header.sequence);
    header.timestampMicros = reader.readUInt32();
    header.payloadLength = reader.readUInt16();
    const uint8_t suiteByte = reader.readUInt8();
    const std::optional<CipherSuite> suite = cipherSuiteFromRaw(suiteByte);
    if (!suite)
        throw WireError::unknownCipherSuite(suiteByte);
    header.cipherSuite = *suite;
    const uint8_t reserved = reader.readUInt8();
    if (reserved != 0)
        throw WireError::nonzeroReservedByte(reserved);
    return header;
}

void PacketHeader::encodeInto(std::span<uint8_t, byteCount> out) const noexcept
{
    uint8_t* p = out.data();
    storeBigEndian32(p, magic);
    p[4] = version;
    p[5] = packetTypeRaw;
    storeBigEndian16(p + 6, flags.rawValue);
    storeBigEndian64(p + 8, sessionID);
    storeBigEndian64(p + 16, sequence);
    storeBigEndian32(p + 24, timestampMicros);
    storeBigEndian16(p + 28, payloadLength);
    p[30] = rawValue(cipherSuite);
    p[31] = 0;
}

PacketHeader::Bytes PacketHeader::encoded() const noexcept
{
    Bytes bytes;
    encodeInto(bytes);
    return bytes;
}

}  // namespace rudodivo
