/*
 * Translates between the 32 header bytes and a PacketHeader. parse and encodeInto use the same
 * offsets, so a change to the layout must be made in both. parse stops at the first failed check
 * by throwing, and a header is returned just when every check has passed; encodeInto checks
 * nothing.
 */
#include "packet/packet_header.h"

#include "base/big_endian_reader.h"
#include "base/wire_error.h"

namespace rudodivo {

PacketHeader PacketHeader::parse(std::span<const uint8_t> datagram)
{
    // Every datagram passes here, so the fields are loaded in place once the
    // length is known; the checks keep their order.
    if (datagram.size() < byteCount)
        throw WireError::truncated();
    const uint8_t* p = datagram.data();
    if (loadBigEndian32(p) != magic)
        throw WireError::badMagic();
    if (p[4] != version)
        throw WireError::unsupportedVersion(p[4]);

    PacketHeader header;
    header.packetTypeRaw = p[5];
    header.flags = PacketFlags(loadBigEndian16(p + 6));
    header.sessionID = loadBigEndian64(p + 8);
    header.sequence = loadBigEndian64(p + 16);
    if (header.sequence > maxSequence)
        throw WireError::sequenceOutOfRange(header.sequence);
    header.timestampMicros = loadBigEndian32(p + 24);
    header.payloadLength = loadBigEndian16(p + 28);
    // Raw values 3 to 255 are refused here. chaCha20Poly1305 gets through, so a parsed header does
    // not yet mean that the payload can be opened.
    const std::optional<CipherSuite> suite = cipherSuiteFromRaw(p[30]);
    if (!suite)
        throw WireError::unknownCipherSuite(p[30]);
    header.cipherSuite = *suite;
    // encodeInto writes 0 here, so this check is what makes an accepted header encode back to the
    // very bytes received. Opening a sealed packet relies on that for its associated data.
    if (p[31] != 0)
        throw WireError::nonzeroReservedByte(p[31]);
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
